#pragma once
// The object-id render pass: a render setting whose images carry, per pixel,
// the ids of the actors seen there (layers "ActorHitProxyMask00" to "02"),
// with the metadata that names each id. The server names its class in
// render configurations, hands it per-frame cameras and asks it for the
// metadata of a world's actors.
#include "Core/Math.h"
#include "Core/StringFormatArg.h"
#include "MovieRenderPipeline/MoviePipelineRenderPass.h"
#include "VeltrinObjectIdCoverage.h"

#include <array>
#include <map>
#include <string>
#include <vector>

class AActor;

// Per sample it asks the renderer which object each pixel sees and counts
// the ids over the frame's samples itself (the averaging accumulator would
// blend ids into ids of nothing); after the frame's last sample it hands the
// pipeline three 32-bit float images of six ranks, ordered by coverage:
// RGBA = id, coverage, id, coverage.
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

    // The pass names of the three rank images, two ranks each.
    static const std::array<std::string, 3>& GetMaskPassNames();

protected:
    void SetupImpl(const FMoviePipelineRenderPassInitSettings& InInitSettings) override;
    void TeardownImpl() override;
    void GatherOutputPassesImpl(std::vector<FMoviePipelinePassIdentifier>& ExpectedRenderPasses) override;
    void RenderSample_GameThreadImpl(const FMoviePipelineRenderPassMetrics& InSampleState) override;
    // Ids need no lighting, post-processing or translucency: unlit is enough.
    void GetViewShowFlags(FEngineShowFlags& OutShowFlag, EViewModeIndex& OutViewModeIndex) const override;

private:
    // The ranks of the frame as three images, handed to the pipeline.
    void DeliverFrame(const FMoviePipelineRenderPassMetrics& InSampleState);

    std::map<int32, FFrameCamera> FrameCameras;
    FVeltrinObjectIdCoverage Coverage;
    // The output frame Coverage counts (-1: none yet).
    int32 CoverageFrame = -1;
};
