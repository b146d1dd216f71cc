#pragma once
// The in-memory output of a render for the client: every pass image of a
// merged frame is copied into the render manager's image cache under its
// pass name, so that the answer (and later identical requests) read it from
// there instead of from files.
#include "MovieRenderPipeline/MoviePipelineOutput.h"

class UVeltrinCustomRenderManager;

class UVeltrinCacheImageOutput : public UMoviePipelineOutputBase
{
    DECLARE_UCLASS(UVeltrinCacheImageOutput, UMoviePipelineOutputBase)

public:
    // Takes the server singleton's render manager.
    UVeltrinCacheImageOutput();
    ~UVeltrinCacheImageOutput() override;

    std::string GetDisplayText() const override { return "Image Cache (Veltrin)"; }

protected:
    void OnReceiveImageDataImpl(FMoviePipelineMergerOutputFrame* InMergedOutputFrame) override;

private:
    UVeltrinCustomRenderManager* RenderManager = nullptr;
};
