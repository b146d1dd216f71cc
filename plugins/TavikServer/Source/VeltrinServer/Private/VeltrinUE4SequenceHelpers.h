#pragma once
// Cameras between the engine and the client: engine cameras sampled from a
// sequence go out in the client's axes, angles and units; the client's
// cameras of a render come back as per-frame overrides on the passes.
//
// The client's axes are Y up; its rotations are (X, Y, Z) angles in degrees
// of a camera looking down its -Z. Engine cameras look down +X, Z up.
#include "Core/CoreTypes.h"
#include "Core/Math.h"

#include "message.pb.h"

#include <array>
#include <vector>

class UCameraComponent;
class ULevelSequence;
class UObject;
class UWorld;

namespace VeltrinSequenceHelpers
{
// Engine world orientation to the client's rotation (degrees).
std::array<float, 3> ToClientRotation(const FQuat& EngineRotation);
// The client's rotation (degrees) to an engine rotator; inverse of the above.
FRotator ToEngineRotator(float RotationX, float RotationY, float RotationZ);

// Appends Camera at Frame to OutInfo in the client's conventions (metres
// when bConvert, else centimetres). False, appending nothing, without a
// camera.
bool AddCameraInfo(orsem::RespondSequenceInfo& OutInfo, const UCameraComponent* Camera, int32 Frame, bool bConvert);

// Installs the request's cameras as per-frame camera overrides on every
// deferred pass and object-id pass of Settings (null entries skipped).
void ApplyRequestCameras(const orsem::RequestRender& Request, const std::vector<UObject*>& Settings, bool bConvert);
}
