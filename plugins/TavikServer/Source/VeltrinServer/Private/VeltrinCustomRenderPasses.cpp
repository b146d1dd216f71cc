/*
 * Defines one deferred-pass class for each entry of the variant list. Each entry becomes a
 * constant FVariant and a registered class whose display name and display text come from it, whose
 * constructor sets the pass identifier to the variant's name, and whose view reports the game's
 * default show flags with the variant's one flag turned on, together with the variant's view mode.
 */
#include "VeltrinCustomRenderPasses.h"

namespace {

// What sets a variant apart.
struct FVariant
{
    const char* PassName;
    const char* DisplayName;
    EViewModeIndex ViewMode;
    // Pointer to a show-flag setter member; a null pointer keeps the game defaults unchanged.
    void (FEngineShowFlags::*ShowFlag)(bool);
};

void GetVariantShowFlags(const FVariant& Variant, FEngineShowFlags& OutShowFlag, EViewModeIndex& OutViewModeIndex)
{
    // The flags are reset to the game defaults on each call, so the only flag set beyond the
    // defaults is the variant's own.
    OutShowFlag = FEngineShowFlags(ESFIM_Game);
    if (Variant.ShowFlag)
    {
        (OutShowFlag.*Variant.ShowFlag)(true);
    }
    OutViewModeIndex = Variant.ViewMode;
}

} // namespace

// The Kind token names everything: for a Kind X it defines UVeltrinDeferredPass_X, registers it as
// "VeltrinDeferredPass_X", and sets the pass name to "X".
#define VELTRIN_DEFINE_DEFERRED_PASS_VARIANT(Kind, Display, Mode, Flag)                                                \
    namespace {                                                                                                        \
    constexpr FVariant Variant##Kind{#Kind, Display, Mode, Flag};                                                      \
    }                                                                                                                  \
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

// Expands the definition macro once for each variant in the list.
VELTRIN_DEFERRED_PASS_VARIANTS(VELTRIN_DEFINE_DEFERRED_PASS_VARIANT)
