#include "VeltrinObjectIdRenderPass.h"

#include "Engine/Actor.h"
#include "VeltrinCryptomatteMetadata.h"

#include <string>

IMPLEMENT_UCLASS(UVeltrinObjectIdRenderPass, "VeltrinObjectIdRenderPass", "/Script/VeltrinCryptomattePass",
    [](UClass& Class) { Class.SetDisplayName("Object Ids (Veltrin)"); })

UVeltrinObjectIdRenderPass::UVeltrinObjectIdRenderPass()
{
    PassIdentifier = FMoviePipelinePassIdentifier(VeltrinCryptomatte::LayerName);
}

void UVeltrinObjectIdRenderPass::AddFrameCamera(int32 Frame, const FVector& Location, const FRotator& Rotation)
{
    FrameCameras[Frame] = FFrameCamera{Location, Rotation};
}

void UVeltrinObjectIdRenderPass::GenerateMetadata(FStringFormatNamedArguments& OutMetadata,
    const std::vector<AActor*>& Actors)
{
    std::vector<std::string> Names;
    Names.reserve(Actors.size());
    for (const AActor* Actor : Actors)
    {
        if (Actor)
        {
            Names.push_back(Actor->GetName());
        }
    }
    const std::string Prefix = std::string("cryptomatte/") + VeltrinCryptomatte::LayerKey(VeltrinCryptomatte::LayerName) + "/";
    OutMetadata.insert_or_assign(Prefix + "name", FStringFormatArg(VeltrinCryptomatte::LayerName));
    OutMetadata.insert_or_assign(Prefix + "hash", FStringFormatArg("MurmurHash3_32"));
    OutMetadata.insert_or_assign(Prefix + "conversion", FStringFormatArg("uint32_to_float32"));
    OutMetadata.insert_or_assign(Prefix + "manifest", FStringFormatArg(VeltrinCryptomatte::Manifest(std::move(Names))));
}
