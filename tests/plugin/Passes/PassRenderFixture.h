#pragma once
// Renders one frame of Shot_0010 over a copy of the example LivingRoom world,
// in process, through the world executor, with the passes a test adds, and
// keeps every merged frame the pipeline hands its outputs.
#include "Engine/World.h"
#include "MovieRenderPipeline/MoviePipelineEngineSettings.h"
#include "MovieRenderPipeline/MoviePipelineExecutor.h"
#include "MovieRenderPipeline/MoviePipelineOutput.h"
#include "MovieRenderPipeline/MoviePipelineQueue.h"
#include "PipelineRun.h"
#include "Renderer/TestPatternRenderer.h"
#include "TestProject.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using UPassTestRecordingOutput = UTestRecordingOutput;

// The float RGBA pixels of an image, rows from the top.
std::vector<FLinearColor> PixelsOf(const FImagePixelData& Image);

class FPassRenderTest : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Renders with the Embree renderer unless a test pattern is asked for.
    void UseTestPattern()
    {
        // The scope in use goes first: it puts back the renderer it replaced.
        RendererScope.reset();
        RendererScope = std::make_unique<FScopedRendererModule>(Pattern);
    }

    // A queue with one Shot_0010 job on the LivingRoom map: a Width x Height
    // output, the single frame Frame, no warm-up, the recording output.
    UMoviePipelineQueue* MakeQueue(int32 Width = 160, int32 Height = 90, int32 Frame = 10);
    template <typename T>
    static T* Setting(UMoviePipelineQueue* Queue)
    {
        return FirstJobSetting<T>(Queue);
    }
    // Runs the queue to its end; true when it succeeded.
    bool Run(UMoviePipelineQueue* Queue);

    FTempDir Output;
    FTestPatternRenderer Pattern;
    std::unique_ptr<FScopedRendererModule> RendererScope;
    UWorld* World = nullptr;
    UMoviePipelineWorldExecutor* Executor = nullptr;
};
