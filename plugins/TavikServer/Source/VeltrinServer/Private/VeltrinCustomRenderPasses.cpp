#include "VeltrinCustomRenderPasses.h"

namespace {

// What sets a variant apart: the images it names, how it is listed, the view
// mode it renders with and the one show flag that mode relies on (none for
// unlit, which only switches lighting off).
struct FVariant
{
    const char* PassName;
    const char* DisplayName;
    EViewModeIndex ViewMode;
    void (FEngineShowFlags::*ShowFlag)(bool);
};

constexpr FVariant VariantUnlit{"Unlit", "Unlit (Veltrin)", VMI_Unlit, nullptr};
constexpr FVariant VariantDetailLighting{
    "DetailLighting", "Detail Lighting (Veltrin)", VMI_Lit_DetailLighting, &FEngineShowFlags::SetLightingOnlyOverride};
constexpr FVariant VariantLightingOnly{
    "LightingOnly", "Lighting Only (Veltrin)", VMI_LightingOnly, &FEngineShowFlags::SetLightingOnlyOverride};
constexpr FVariant VariantReflectionsOnly{
    "ReflectionsOnly", "Reflections Only (Veltrin)", VMI_ReflectionOverride, &FEngineShowFlags::SetReflectionOverride};
constexpr FVariant VariantPathTracer{
    "PathTracer", "Path Tracer (Veltrin)", VMI_PathTracing, &FEngineShowFlags::SetPathTracing};

void GetVariantShowFlags(const FVariant& Variant, FEngineShowFlags& OutShowFlag, EViewModeIndex& OutViewModeIndex)
{
    OutShowFlag = FEngineShowFlags(ESFIM_Game);
    if (Variant.ShowFlag)
    {
        (OutShowFlag.*Variant.ShowFlag)(true);
    }
    OutViewModeIndex = Variant.ViewMode;
}

} // namespace

#define VELTRIN_DEFINE_DEFERRED_PASS_VARIANT(Kind)                                                                     \
    IMPLEMENT_UCLASS(UVeltrinDeferredPass_##Kind, "VeltrinDeferredPass_" #Kind, "/Script/VeltrinServer",               \
        [](UClass& Class) { Class.SetDisplayName(Variant##Kind.DisplayName); })                                        \
    UVeltrinDeferredPass_##Kind::UVeltrinDeferredPass_##Kind()                                                         \
    {                                                                                                                  \
        PassIdentifier.Name = Variant##Kind.PassName;                                                                  \
    }                                                                                                                  \
    UVeltrinDeferredPass_##Kind::~UVeltrinDeferredPass_##Kind() = default;                                             \
    std::string UVeltrinDeferredPass_##Kind::GetDisplayText() const                                                    \
    {                                                                                                                  \
        return Variant##Kind.DisplayName;                                                                              \
    }                                                                                                                  \
    void UVeltrinDeferredPass_##Kind::GetViewShowFlags(                                                                \
        FEngineShowFlags& OutShowFlag, EViewModeIndex& OutViewModeIndex) const                                         \
    {                                                                                                                  \
        GetVariantShowFlags(Variant##Kind, OutShowFlag, OutViewModeIndex);                                             \
    }

VELTRIN_DEFINE_DEFERRED_PASS_VARIANT(Unlit)
VELTRIN_DEFINE_DEFERRED_PASS_VARIANT(DetailLighting)
VELTRIN_DEFINE_DEFERRED_PASS_VARIANT(LightingOnly)
VELTRIN_DEFINE_DEFERRED_PASS_VARIANT(ReflectionsOnly)
VELTRIN_DEFINE_DEFERRED_PASS_VARIANT(PathTracer)
