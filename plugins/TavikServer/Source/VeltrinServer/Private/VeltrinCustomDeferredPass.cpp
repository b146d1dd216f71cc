#include "VeltrinCustomDeferredPass.h"

namespace
{
void DescribeDeferredPass(UClass& Class)
{
    Class.SetDisplayName("Deferred Rendering (Veltrin)");
    Class.AddProperty("RenderMode", &UVeltrinCustomDeferredPass::RenderMode, CPF_Edit, "General",
             "Specifies how post process materials should be added and if stencil layers should be available or not")
        .EnumNames = {"RenderPass", "StencilLayer"};
    Class.AddProperty("bRenderCubemap", &UVeltrinCustomDeferredPass::bRenderCubemap, CPF_Edit, "General",
        "Specifies whether to render the six sides of a cubemap instead of a regular camera render");
    Class.AddProperty("PixelOverdraw", &UVeltrinCustomDeferredPass::PixelOverdraw, CPF_Edit, "General",
        "Specifies the amount of pixels of overdraw to render for each cubemap side (top, bottom, left & right).\n"
        "This can be necessary for avoiding seams when creating a latlong from cubemap in Tavik");
    Class.AddProperty("bRemoveOcclusionFromStencils", &UVeltrinCustomDeferredPass::bRemoveOcclusionFromStencils,
             CPF_Edit, "Stencil Layers",
             "Whether to remove occlusion from the stencil layer renders. This hides all actors that occlude the actor "
             "being rendered.")
        .EditCondition = "RenderMode==ERenderMode::StencilLayer";
    Class.AddProperty("bRemoveOccludingLayerShadows", &UVeltrinCustomDeferredPass::bRemoveOccludingLayerShadows,
             CPF_Edit, "Stencil Layers", "Whether to remove shadows cast by the hidden occluding actors.")
        .EditCondition = "RenderMode==ERenderMode::StencilLayer && bRemoveOcclusionFromStencils";
}
}

IMPLEMENT_UCLASS(UVeltrinCustomDeferredPass, "VeltrinCustomDeferredPass", "/Script/VeltrinServer", DescribeDeferredPass)

UVeltrinCustomDeferredPass::UVeltrinCustomDeferredPass()
{
    PassIdentifier = FMoviePipelinePassIdentifier("rgba");
}

UVeltrinCustomDeferredPass::~UVeltrinCustomDeferredPass() = default;

std::string UVeltrinCustomDeferredPass::GetDisplayText() const
{
    return "Deferred Rendering (Veltrin)";
}
