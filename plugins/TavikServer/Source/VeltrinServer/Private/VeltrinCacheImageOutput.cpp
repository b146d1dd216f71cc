#include "VeltrinCacheImageOutput.h"

#include "Core/Check.h"
#include "VeltrinCustomRenderManager.h"
#include "VeltrinUE4Server.h"

IMPLEMENT_UCLASS(UVeltrinCacheImageOutput, "VeltrinCacheImageOutput", "/Script/VeltrinServer",
    [](UClass& Class) { Class.SetDisplayName("Image Cache (Veltrin)"); })

UVeltrinCacheImageOutput::UVeltrinCacheImageOutput() : RenderManager(FVeltrinUE4Server::Get().GetRenderManager())
{}

UVeltrinCacheImageOutput::~UVeltrinCacheImageOutput() = default;

void UVeltrinCacheImageOutput::OnReceiveImageDataImpl(FMoviePipelineMergerOutputFrame* InMergedOutputFrame)
{
    CHECK(InMergedOutputFrame != nullptr);
    if (!RenderManager)
    {
        return;
    }
    // The frame's images are read-only: the cache shares them with the other
    // outputs. A render of several frames leaves each pass's last frame
    // behind.
    for (const auto& [PassIdentifier, Image] : InMergedOutputFrame->ImageOutputData)
    {
        if (Image)
        {
            RenderManager->CacheImage(PassIdentifier.Name, Image);
        }
    }
}
