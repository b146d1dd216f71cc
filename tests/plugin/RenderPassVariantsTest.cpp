// The five render variants of the module's deferred pass: what each names
// its images, how it is listed, and how it renders.
#include "Renderer/RendererInterface.h"
#include "VeltrinCustomRenderPasses.h"

#include <gtest/gtest.h>

namespace {

// Checks the class's parent, script path and display name, then checks a new instance's
// identifier, display text, sort order, and the show flags and view mode it writes.
template <typename PassClass>
void ExpectVariant(
    const char* PassName, const char* DisplayName, EViewModeIndex ViewMode, void (FEngineShowFlags::*ShowFlag)(bool))
{
    SCOPED_TRACE(PassName);
    EXPECT_TRUE(PassClass::StaticClass()->IsChildOf(UVeltrinCustomDeferredPass::StaticClass()));
    EXPECT_EQ(
        PassClass::StaticClass()->GetPathName(), std::string("/Script/VeltrinServer.VeltrinDeferredPass_") + PassName);
    EXPECT_EQ(PassClass::StaticClass()->DisplayName, DisplayName);

    PassClass* Pass = NewObject<PassClass>();
    EXPECT_EQ(Pass->PassIdentifier.Name, PassName);
    EXPECT_EQ(Pass->GetDisplayText(), DisplayName);
    EXPECT_EQ(Pass->GetOutputFileSortingOrder(), 2);

    // Flags start all off and the mode starts as lit, so a match afterwards shows the pass
    // overwrote both.
    FEngineShowFlags Flags(ESFIM_All0);
    EViewModeIndex Mode = VMI_Lit;
    Pass->GetViewShowFlags(Flags, Mode);
    FEngineShowFlags Expected(ESFIM_Game);
    // A null ShowFlag, as for Unlit, expects the game flags with nothing added.
    if (ShowFlag)
    {
        (Expected.*ShowFlag)(true);
    }
    EXPECT_TRUE(Flags == Expected);
    EXPECT_EQ(Mode, ViewMode);
    DestroyObject(Pass);
}

TEST(RenderPassVariants, NamesViewModesAndShowFlags)
{
    ExpectVariant<UVeltrinDeferredPass_Unlit>("Unlit", "Unlit (Veltrin)", VMI_Unlit, nullptr);
    ExpectVariant<UVeltrinDeferredPass_DetailLighting>("DetailLighting", "Detail Lighting (Veltrin)",
        VMI_Lit_DetailLighting, &FEngineShowFlags::SetLightingOnlyOverride);
    ExpectVariant<UVeltrinDeferredPass_LightingOnly>(
        "LightingOnly", "Lighting Only (Veltrin)", VMI_LightingOnly, &FEngineShowFlags::SetLightingOnlyOverride);
    ExpectVariant<UVeltrinDeferredPass_ReflectionsOnly>("ReflectionsOnly", "Reflections Only (Veltrin)",
        VMI_ReflectionOverride, &FEngineShowFlags::SetReflectionOverride);
    ExpectVariant<UVeltrinDeferredPass_PathTracer>(
        "PathTracer", "Path Tracer (Veltrin)", VMI_PathTracing, &FEngineShowFlags::SetPathTracing);

    UVeltrinCustomDeferredPass* Base = NewObject<UVeltrinCustomDeferredPass>();
    // The base pass is named rgba, while each variant takes its own pass name.
    EXPECT_EQ(Base->PassIdentifier.Name, "rgba");
    DestroyObject(Base);
}

} // namespace
