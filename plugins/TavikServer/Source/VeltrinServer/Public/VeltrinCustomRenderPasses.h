#pragma once
// The engine's render variants (unlit, detail lighting, lighting only,
// reflections only, path tracer) as the module's own deferred pass, so each
// gets its post-process images, cubemaps, stencil layers and camera
// overrides. A variant differs from the base only in its view mode, the show
// flag that mode needs, its pass name and its display name.
#include "Renderer/RendererInterface.h"
#include "VeltrinCustomDeferredPass.h"

// One line per variant: the class suffix, which is also the pass name its
// images take, the display name, the view mode it renders with and the one
// show flag that mode relies on (none for unlit, which only switches
// lighting off).
// clang-format off
#define VELTRIN_DEFERRED_PASS_VARIANTS(Variant)                                                                        \
    Variant(Unlit, "Unlit (Veltrin)", VMI_Unlit, nullptr)                                                              \
    Variant(DetailLighting, "Detail Lighting (Veltrin)", VMI_Lit_DetailLighting,                                       \
        &FEngineShowFlags::SetLightingOnlyOverride)                                                                    \
    Variant(LightingOnly, "Lighting Only (Veltrin)", VMI_LightingOnly, &FEngineShowFlags::SetLightingOnlyOverride)     \
    Variant(ReflectionsOnly, "Reflections Only (Veltrin)", VMI_ReflectionOverride,                                     \
        &FEngineShowFlags::SetReflectionOverride)                                                                      \
    Variant(PathTracer, "Path Tracer (Veltrin)", VMI_PathTracing, &FEngineShowFlags::SetPathTracing)
// clang-format on

#define VELTRIN_DECLARE_DEFERRED_PASS_VARIANT(Kind, ...)                                                               \
    class UVeltrinDeferredPass_##Kind : public UVeltrinCustomDeferredPass                                              \
    {                                                                                                                  \
        DECLARE_UCLASS(UVeltrinDeferredPass_##Kind, UVeltrinCustomDeferredPass)                                        \
                                                                                                                       \
    public:                                                                                                            \
        UVeltrinDeferredPass_##Kind();                                                                                 \
        ~UVeltrinDeferredPass_##Kind() override;                                                                       \
        std::string GetDisplayText() const override;                                                                   \
        int32 GetOutputFileSortingOrder() const override { return 2; }                                                 \
        /* The game's show flags with the flag the view mode relies on. */                                             \
        void GetViewShowFlags(FEngineShowFlags& OutShowFlag, EViewModeIndex& OutViewModeIndex) const override;         \
    };

VELTRIN_DEFERRED_PASS_VARIANTS(VELTRIN_DECLARE_DEFERRED_PASS_VARIANT)

#undef VELTRIN_DECLARE_DEFERRED_PASS_VARIANT
