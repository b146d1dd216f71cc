#pragma once
// The object-id render pass: a render setting whose images carry, per pixel,
// the ids of the actors seen there (layers "ActorHitProxyMask00" to "02"),
// with the metadata that names each id. The server names its class in
// render configurations, hands it per-frame cameras and asks it for the
// metadata of a world's actors.
#include "Core/Math.h"
#include "Core/StringFormatArg.h"
#include "MovieRenderPipeline/MoviePipelineRenderPass.h"

#include <map>
#include <vector>

class AActor;

// Its images come with the first-frame render; until then it lists no
// output and renders nothing.
class UVeltrinObjectIdRenderPass : public UMoviePipelineImagePassBase
{
    DECLARE_UCLASS(UVeltrinObjectIdRenderPass, UMoviePipelineImagePassBase)

public:
    UVeltrinObjectIdRenderPass();
    std::string GetDisplayText() const override { return "Object Ids (Veltrin)"; }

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

protected:
    // An announced image that never arrives would hold the outputs waiting.
    void GatherOutputPassesImpl(std::vector<FMoviePipelinePassIdentifier>& ExpectedRenderPasses) override
    {
        (void)ExpectedRenderPasses;
    }
    void RenderSample_GameThreadImpl(const FMoviePipelineRenderPassMetrics& InSampleState) override
    {
        (void)InSampleState;
    }

private:
    std::map<int32, FFrameCamera> FrameCameras;
};
