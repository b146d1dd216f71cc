/*
 * Clamps viewport sizes and stamps each image handed to a viewport client with a fresh version.
 */
#include "Engine/GameViewport.h"

#include <algorithm>

IMPLEMENT_UCLASS(UGameViewportClient, "GameViewportClient", "/Script/Engine", NoClassSetup)
IMPLEMENT_UCLASS(UInputSettings, "InputSettings", "/Script/Engine", NoClassSetup)

void FViewport::SetSize(int32 InSizeX, int32 InSizeY)
{
    // A request of 0 by -5 gives 1 by 1.
    SizeX = std::max(InSizeX, 1);
    SizeY = std::max(InSizeY, 1);
}

void UGameViewportClient::SetLastRenderedImage(std::shared_ptr<const IViewportImage> Image)
{
    // A single counter serves all clients and starts at 1, so 0 means no image yet; setting a null
    // image also takes a new version.
    static uint64 NextVersion = 1; // game thread only, as every viewport call
    LastRenderedImage = std::move(Image);
    LastRenderedImageVersion = NextVersion++;
}
