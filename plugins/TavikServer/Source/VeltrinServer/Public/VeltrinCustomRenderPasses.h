#pragma once
// The engine's render variants (unlit, detail lighting, lighting only,
// reflections only, path tracer) as the module's own deferred pass, so each
// gets its post-process images, cubemaps, stencil layers and camera
// overrides. A variant differs from the base only in its view mode, the show
// flag that mode needs, its pass name and its display name.
#include "Renderer/RendererInterface.h"
#include "VeltrinCustomDeferredPass.h"

#define VELTRIN_DEFERRED_PASS_VARIANT(Variant)                                                                         \
    class UVeltrinDeferredPass_##Variant : public UVeltrinCustomDeferredPass                                           \
    {                                                                                                                  \
        DECLARE_UCLASS(UVeltrinDeferredPass_##Variant, UVeltrinCustomDeferredPass)                                     \
                                                                                                                       \
    public:                                                                                                            \
        UVeltrinDeferredPass_##Variant();                                                                              \
        ~UVeltrinDeferredPass_##Variant() override;                                                                    \
        std::string GetDisplayText() const override;                                                                   \
        int32 GetOutputFileSortingOrder() const override { return 2; }                                                 \
        /* The game's show flags with the flag the view mode relies on. */                                             \
        void GetViewShowFlags(FEngineShowFlags& OutShowFlag, EViewModeIndex& OutViewModeIndex) const override;         \
    };

VELTRIN_DEFERRED_PASS_VARIANT(Unlit)
VELTRIN_DEFERRED_PASS_VARIANT(DetailLighting)
VELTRIN_DEFERRED_PASS_VARIANT(LightingOnly)
VELTRIN_DEFERRED_PASS_VARIANT(ReflectionsOnly)
VELTRIN_DEFERRED_PASS_VARIANT(PathTracer)

#undef VELTRIN_DEFERRED_PASS_VARIANT
