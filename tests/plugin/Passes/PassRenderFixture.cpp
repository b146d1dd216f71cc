#include "PassRenderFixture.h"

#include "Content/PackageLoader.h"
#include "Core/GameThread.h"
#include "Engine/Engine.h"
#include "CoreUObject/Object.h"
#include "MovieRenderPipeline/MoviePipelineFilenames.h"
#include "ProjectContent.h"
#include "Renderer/EmbreeRenderer.h"

#include <chrono>

IMPLEMENT_UCLASS(UPassTestRecordingOutput, "PassTestRecordingOutput", "/Script/PassTests", NoClassSetup)

std::vector<UPassTestRecordingOutput::FFrame>& UPassTestRecordingOutput::Frames()
{
    static std::vector<FFrame> Instance;
    return Instance;
}

std::function<void()>& UPassTestRecordingOutput::OnFrame()
{
    static std::function<void()> Instance;
    return Instance;
}

const FImagePixelData* UPassTestRecordingOutput::FFrame::Find(const std::string& Pass) const
{
    for (size_t I = 0; I < PassNames.size(); ++I)
    {
        if (PassNames[I] == Pass) return Images[I].get();
    }
    return nullptr;
}

void UPassTestRecordingOutput::OnReceiveImageDataImpl(FMoviePipelineMergerOutputFrame* InFrame)
{
    FFrame Frame;
    Frame.State = InFrame->FrameOutputState;
    for (const auto& [Pass, Image] : InFrame->ImageOutputData)
    {
        Frame.PassNames.push_back(Pass.Name);
        Frame.Images.push_back(Image->CopyImageData());
    }
    Frames().push_back(std::move(Frame));
    if (OnFrame()) OnFrame()();
}

std::vector<FLinearColor> PixelsOf(const FImagePixelData& Image)
{
    return UE::MoviePipeline::GetLinearPixels(Image);
}

void FPassRenderTest::SetUp()
{
    OpenExampleProjectContent();
    RendererScope = std::make_unique<FScopedRendererModule>(GetEmbreeRenderer());
    Pattern.SetRecording(true);
    UPassTestRecordingOutput::Frames().clear();
    UPassTestRecordingOutput::OnFrame() = nullptr;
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
    UPassTestRecordingOutput::OnFrame() = nullptr;
    DestroyObject(Executor);
    DestroyObject(World);
    FGameThread::Get().RunOnce(std::chrono::milliseconds(0));
    RendererScope.reset();
    CloseProjectContent();
}

UMoviePipelineQueue* FPassRenderTest::MakeQueue(int32 Width, int32 Height, int32 Frame)
{
    auto* Queue = NewObject<UMoviePipelineQueue>(Executor);
    UMoviePipelineExecutorJob* Job = Queue->AllocateNewJob();
    Job->JobName = "PassTest";
    Job->Sequence.SetPath("/Game/Sequences/Shot_0010.Shot_0010");
    Job->Map.SetPath("/Game/Maps/LivingRoom.LivingRoom");
    auto* OutputSetting = Setting<UMoviePipelineOutputSetting>(Queue);
    OutputSetting->OutputResolution = {Width, Height};
    OutputSetting->bUseCustomPlaybackRange = true;
    OutputSetting->CustomStartFrame = Frame;
    OutputSetting->CustomEndFrame = Frame + 1;
    OutputSetting->OutputDirectory.Path = Output.Path();
    Setting<UMoviePipelineAntiAliasingSetting>(Queue)->RenderWarmUpCount = 0;
    Setting<UPassTestRecordingOutput>(Queue);
    return Queue;
}

bool FPassRenderTest::Run(UMoviePipelineQueue* Queue)
{
    bool bFinished = false;
    bool bSuccess = false;
    const FDelegateHandle Finished = Executor->OnExecutorFinished().AddLambda([&](UMoviePipelineExecutorBase*, bool bOk) {
        bFinished = true;
        bSuccess = bOk;
    });
    Executor->Execute(Queue);
    FGameThread::Get().PumpUntil([&bFinished] { return bFinished; }, std::chrono::seconds(120));
    Executor->OnExecutorFinished().Remove(Finished);
    FGameThread::Get().RunOnce(std::chrono::milliseconds(0));
    return bFinished && bSuccess;
}
