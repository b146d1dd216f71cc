/*
 * Shared fixture for the pass tests. SetUp opens the example project, installs the Embree
 * renderer, starts recording and duplicates the LivingRoom map into a world that a world executor
 * renders. MakeQueue builds a one-frame Shot_0010 queue that writes to the output path, and Run
 * drives it to its end. TearDown undoes SetUp in reverse order.
 */
#include "PassRenderFixture.h"

#include "Content/PackageLoader.h"
#include "Core/GameThread.h"
#include "CoreUObject/Object.h"
#include "Engine/Engine.h"
#include "MovieRenderPipeline/MoviePipelineFilenames.h"
#include "ProjectContent.h"
#include "Renderer/EmbreeRenderer.h"

#include <chrono>

std::vector<FLinearColor> PixelsOf(const FImagePixelData& Image)
{
    return UE::MoviePipeline::GetLinearPixels(Image);
}

void FPassRenderTest::SetUp()
{
    OpenExampleProjectContent();
    RendererScope = std::make_unique<FScopedRendererModule>(GetEmbreeRenderer());
    Pattern.SetRecording(true);
    UTestRecordingOutput::Reset();
    // Play sessions copy the map's world; renders run in such a copy.
    const UWorld* Map = LoadObject<UWorld>("/Game/Maps/LivingRoom.LivingRoom");
    ASSERT_NE(Map, nullptr);
    World = DuplicateWorld(Map, nullptr, "LivingRoomPassCopy");
    ASSERT_NE(World, nullptr);
    Executor = NewObject<UMoviePipelineWorldExecutor>();
    Executor->SetWorld(World);
}

void FPassRenderTest::TearDown()
{
    UTestRecordingOutput::OnFrame() = nullptr;
    DestroyObject(Executor);
    DestroyObject(World);
    // Gives the game thread one turn without waiting, so work queued by the destructions runs
    // while the renderer is still installed.
    FGameThread::Get().RunOnce(std::chrono::milliseconds(0));
    RendererScope.reset();
    CloseProjectContent();
}

UMoviePipelineQueue* FPassRenderTest::MakeQueue(int32 Width, int32 Height, int32 Frame)
{
    // A range from Frame to Frame + 1 renders exactly one frame, which is why each test expects a
    // single recorded frame.
    return MakeTestQueue(
        Executor, {"PassTest", "/Game/Sequences/Shot_0010.Shot_0010", "/Game/Maps/LivingRoom.LivingRoom",
                      {Width, Height}, Frame, Frame + 1, Output.Path()});
}

bool FPassRenderTest::Run(UMoviePipelineQueue* Queue)
{
    const FPipelineRun Result = RunTestQueue(Executor, Queue, std::chrono::seconds(120));
    // A run that fails, or that does not finish within 120 seconds, returns false.
    return Result.bFinished && Result.bSuccess;
}
