#pragma once
// Cameras between the engine and the client: engine cameras sampled from a
// sequence go out in the client's axes, angles and units; the client's
// cameras of a render come back as per-frame overrides on the passes.
//
// The client's axes are Y up; its rotations are (X, Y, Z) angles in degrees
// of a camera looking down its -Z. Engine cameras look down +X, Z up.
#include "Core/CoreTypes.h"
#include "Core/Math.h"
#include "Core/StringFormatArg.h"

#include "message.pb.h"

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

class AActor;
class UCameraComponent;
class ULevelSequence;
class UObject;
class UWorld;

namespace VeltrinSequenceHelpers {
// Engine world orientation to the client's rotation (degrees).
std::array<float, 3> ToClientRotation(const FQuat& EngineRotation);
// The client's rotation (degrees) to an engine rotator; inverse of the above.
FRotator ToEngineRotator(float RotationX, float RotationY, float RotationZ);

// Appends Camera at Frame to OutInfo in the client's conventions (metres
// when bConvert, else centimetres). False, appending nothing, without a
// camera.
bool AddCameraInfo(orsem::RespondSequenceInfo& OutInfo, const UCameraComponent* Camera, int32 Frame, bool bConvert);

// Sequence answers of one play session, by the serialised request.
using FSequenceInfoCache = std::unordered_map<std::string, orsem::RespondSequenceInfo>;

// The level sequence at a client's object path (UTF-8), or null with the
// error the client is answered with: for a file that was refused, its name
// (from the project's folder) and why.
ULevelSequence* LoadLevelSequence(const std::string& SequenceName, std::string& OutError);

// The sequence answer for Request in World, from Cache or computed and
// cached. The sequence is loaded on every call, so a sequence that went away
// is not answered from the cache. A sequence that does not load, or whose
// range cannot be read, is an error (OutError) and nothing is cached.
bool LookUpSequenceInfo(FSequenceInfoCache& Cache, UWorld* World, const orsem::RequestSequenceInfo& Request,
    orsem::RespondSequenceInfo& OutInfo, std::string& OutError);

// The playback range of Sequence in display frames, [OutStart,
// OutEndExclusive). False, setting nothing, when a bound is open or the
// sequence has no movie scene.
bool GetDisplayFrameRange(const ULevelSequence& Sequence, int32& OutStart, int32& OutEndExclusive);

// Sets the frame range of Sequence (display frames) and samples the active
// camera at every frame of it in World. False when the range has an open
// bound (nothing is set then). Sampling stops at the first frame without a
// camera, with an error line.
bool FillSequenceInfo(orsem::RespondSequenceInfo& OutInfo, UWorld* World, ULevelSequence* Sequence, bool bConvert);

// "input/starttimecode" and "input/frame_rate" of Sequence.
void AppendSequenceMetadata(orsem::RespondMetadata& OutMetadata, const ULevelSequence& Sequence);
// One attribute per entry, by the entry's type; unsigned entries have no
// wire type and are left out.
void AppendFormatMetadata(orsem::RespondMetadata& OutMetadata, const FStringFormatNamedArguments& Entries);

// The metadata answer: the sequence's attributes when the request names a
// sequence, then the object-id metadata of Actors (which may be empty).
// False, with the sequence request's error, when the named sequence does
// not load: the map's attributes alone would read as the sequence's.
bool BuildMetadata(const orsem::RequestMetadata& Request, const std::vector<AActor*>& Actors,
    orsem::RespondMetadata& OutMetadata, std::string& OutError);

// Installs the request's cameras as per-frame camera overrides on every
// deferred pass and object-id pass of Settings (null entries skipped).
// The farthest from the origin a request camera may stand, in engine units
// (centimetres): 1,000 km. The ray tracer works in single precision; past
// this, a camera's rays no longer resolve the scene and, far enough out,
// its intersector fails outright.
inline constexpr double MaxRequestCameraDistance = 1e8;

// Why the request's cameras cannot be rendered, or empty when they can: a
// translation or rotation that is not a finite number, or a camera farther
// than MaxRequestCameraDistance once converted (bConvert as for
// ApplyRequestCameras). The reason names the camera by its frame.
std::string CheckRequestCameras(const orsem::RequestRender& Request, bool bConvert);

void ApplyRequestCameras(const orsem::RequestRender& Request, const std::vector<UObject*>& Settings, bool bConvert);
}
