#pragma once
// The object-id render pass: a render setting whose images carry, per pixel,
// the ids of the actors seen there (layers "ActorHitProxyMask00" to "02"),
// with the metadata that names each id. The server names its class in
// render configurations, hands it per-frame cameras and asks it for the
// metadata of a world's actors.
#include "Core/Math.h"
#include "Core/StringFormatArg.h"
#include "CoreUObject/Object.h"

#include <map>
#include <vector>

class AActor;

// Until the movie pipeline's pass bases are in the host, the pass is a plain
// object; its images come with those bases.
class UVeltrinObjectIdRenderPass : public UObject
{
    DECLARE_UCLASS(UVeltrinObjectIdRenderPass, UObject)

public:
    struct FFrameCamera
    {
        FVector Location;
        FRotator Rotation;
        bool operator==(const FFrameCamera&) const = default;
    };

    // The camera this pass renders Frame (a display frame) from, in place of
    // the sequence's; a later call for the same frame replaces it.
    void AddFrameCamera(int32 Frame, const FVector& Location, const FRotator& Rotation);
    const std::map<int32, FFrameCamera>& GetFrameCameras() const { return FrameCameras; }

    // Fills OutMetadata with the layer's entries: under "cryptomatte/<key>/",
    // "name", "hash", "conversion" and "manifest" (every actor's name with its
    // id). Null actors are skipped; an empty list gives an empty manifest.
    static void GenerateMetadata(FStringFormatNamedArguments& OutMetadata, const std::vector<AActor*>& Actors);

private:
    std::map<int32, FFrameCamera> FrameCameras;
};
