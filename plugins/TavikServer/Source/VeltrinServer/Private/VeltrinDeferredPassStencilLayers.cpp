// The stencil layers of the deferred pass: which actors have a layer, which
// components hide a layer's actor, and each layer's images, rendered with
// everything but its actor cut away.
#include "Content/Material.h"
#include "Engine/GameFramework.h"
#include "Engine/World.h"
#include "MovieRenderPipeline/MoviePipeline.h"
#include "VeltrinCustomDeferredPass.h"
#include "VeltrinServerLog.h"
#include "VeltrinStencilLayerScopes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr const char* DefaultPawnName = "DefaultPawn_0";
}

// Rebuilds all four lists from scratch by walking every actor of the pipeline's world.
// StencilPrimitives is one flat list of every rendered component of every kept actor, and each
// FStencilActor holds indices into it: an actor whose rendered components were appended third and
// fourth holds [2, 3]. Actors hidden in the editor, the default pawn and actors with no rendered
// component are not kept. ComputeLayerOccluders and RenderStencilLayers index these lists, so this
// must run before them.
void UVeltrinCustomDeferredPass::CollectStencilActors()
{
    StencilLayerNames.clear();
    LayerActorIndices.clear();
    StencilActors.clear();
    StencilPrimitives.clear();
    UMoviePipeline* Pipeline = GetPipeline();
    for (TActorIterator<AActor> It(Pipeline ? Pipeline->GetWorld() : nullptr); It; ++It)
    {
        AActor* Actor = *It;
        if (Actor->IsHiddenEd() || EngineString::EqualsIgnoreCase(Actor->GetName(), DefaultPawnName))
        {
            continue;
        }
        FStencilActor Record{Actor, {}};
        std::vector<UPrimitiveComponent*> Components;
        Actor->GetComponents(Components);
        for (UPrimitiveComponent* Component : Components)
        {
            // A component that does not render is left out of StencilPrimitives, so it can neither
            // be an occluder nor be hidden for a layer.
            if (!Component->ShouldRender())
            {
                continue;
            }
            // The index is taken before the push, so it is the position the component is about to
            // occupy.
            Record.PrimitiveIndices.push_back(static_cast<int32>(StencilPrimitives.size()));
            StencilPrimitives.push_back(Component);
            // Materials are prepared for every kept component, whether or not its actor gets a
            // layer, since any of them may show up in another layer's image.
            PrepareTranslucentMaterials(Component);
        }
        // An actor left without components is not kept, so it can never have a layer even when it
        // is named.
        if (Record.PrimitiveIndices.empty())
        {
            continue;
        }
        StencilActors.push_back(std::move(Record));
        // One layer per actor however often it is named: a second layer of
        // the same name would feed its images into the first one's
        // accumulators.
        const bool bNamed = std::any_of(StencilActorNames.begin(), StencilActorNames.end(),
            [Actor](const std::string& Name) { return EngineString::EqualsIgnoreCase(Actor->GetName(), Name); });
        if (bNamed)
        {
            StencilLayerNames.push_back(Actor->GetName());
            // The layer's actor is the record just pushed, at size() - 1. Each entry is a list,
            // but this code only ever puts one actor in it.
            LayerActorIndices.push_back({static_cast<int32>(StencilActors.size()) - 1});
        }
    }
}

// Turns on translucent custom depth for each translucent base material the component uses, so
// translucent surfaces write the custom stencil the layer cut-out relies on. Particle components
// are skipped. Each base material switched on is recorded in ModifiedTranslucentMaterials, so a
// material shared by many components is changed and refreshed only once. A material that already
// has the flag is neither recorded nor changed, but its clip-value warning is logged again on
// every later call that meets it.
void UVeltrinCustomDeferredPass::PrepareTranslucentMaterials(UPrimitiveComponent* Component)
{
    if (!Component || Cast<UParticleSystemComponent>(Component))
    {
        return;
    }
    std::vector<UMaterialInterface*> Used;
    Component->GetUsedMaterials(Used);
    for (UMaterialInterface* Material : Used)
    {
        UMaterial* Base = Material->GetBaseMaterial();
        if (!Base || Base->Data.BlendMode != EBlendMode::Translucent || ModifiedTranslucentMaterials.count(Base))
        {
            continue;
        }
        if (Base->Data.OpacityMaskClipValue > 0.f)
        {
            VLOG(VeltrinServerLog, Warning,
                "Stencil Layer: The translucent material '{}' may not be captured properly in a stencil layer. Make "
                "sure to set "
                "the 'Opacity Mask Clip Value' to zero to make sure it shows up as it should. You may need to set the "
                "'Cast "
                "Shadow as Masked' to true to be able to change it, but you can reset it afterwards. The Material can "
                "be found "
                "here: {}",
                Base->GetName(), Base->GetPathName());
        }
        if (Base->Data.bTranslucentCustomDepth)
        {
            continue;
        }
        // Recorded before the change, so the set holds exactly the materials this code switched on
        // and never those that already had the flag.
        ModifiedTranslucentMaterials.insert(Base);
        Base->Data.bTranslucentCustomDepth = true;
        Base->RefreshRenderState();
    }
}

// Fills OutOccluders with one list per layer, in the order of LayerActorIndices, of
// StencilPrimitives indices that may stand in front of that layer's actors in this view. The first
// pass gives each component a depth interval from its bounding box; the second lists a visible
// component R of another visible actor when R's nearest depth is less than the farthest depth of a
// visible component Q of the layer's actor. For example, Q spanning 100..300 and R spanning
// 250..400 gives 250 < 300, so R is listed; R spanning 350..400 is not.
void UVeltrinCustomDeferredPass::ComputeLayerOccluders(
    const FSceneView& View, std::vector<std::vector<int32>>& OutOccluders) const
{
    const FTransform Camera(View.ViewRotation.Quaternion(), View.ViewLocation);
    // The inverse rotation takes world offsets into camera space, where X is the forward depth
    // read below.
    const FQuat ToCamera = Camera.Rotation.Inverse();
    // The depth interval of each component along the camera's forward axis;
    // a component without bounds occludes nothing and is occluded by nothing.
    constexpr double Infinity = std::numeric_limits<double>::infinity();
    std::vector<std::pair<double, double>> Ranges(StencilPrimitives.size(), {Infinity, -Infinity});
    // Each index writes only its own entry of Ranges, so the workers share nothing they write.
    ParallelFor(
        static_cast<int32>(StencilPrimitives.size()),
        [&](int32 Index) {
            const FBox Bounds = StencilPrimitives[static_cast<size_t>(Index)]->GetBounds();
            if (!Bounds.IsValid())
            {
                return;
            }
            std::pair<double, double>& Range = Ranges[static_cast<size_t>(Index)];
            for (int Corner = 0; Corner < 8; ++Corner)
            {
                // Bits 0, 1 and 2 of Corner pick Min or Max on X, Y and Z, so 0 to 7 visit all
                // eight corners; Corner 5 (binary 101) is (Max.X, Min.Y, Max.Z).
                const FVector Point((Corner & 1) ? Bounds.Max.X : Bounds.Min.X,
                    (Corner & 2) ? Bounds.Max.Y : Bounds.Min.Y, (Corner & 4) ? Bounds.Max.Z : Bounds.Min.Z);
                const double Depth = ToCamera.RotateVector(Point - Camera.Translation).X;
                Range.first = std::min(Range.first, Depth);
                Range.second = std::max(Range.second, Depth);
            }
        },
        EParallelForFlags::Unbalanced);

    OutOccluders.assign(LayerActorIndices.size(), {});
    ParallelFor(
        static_cast<int32>(LayerActorIndices.size()),
        [&](int32 Layer) {
            const std::vector<int32>& LayerActors = LayerActorIndices[static_cast<size_t>(Layer)];
            std::vector<int32>& Out = OutOccluders[static_cast<size_t>(Layer)];
            // Marks components already in Out, so each occluder is listed once per layer even when
            // it overlaps several of the layer's components.
            std::vector<char> Listed(StencilPrimitives.size(), 0);
            const auto InLayer = [&LayerActors](int32 ActorIndex) {
                return std::find(LayerActors.begin(), LayerActors.end(), ActorIndex) != LayerActors.end();
            };
            for (int32 A : LayerActors)
            {
                const FStencilActor& LayerActor = StencilActors[static_cast<size_t>(A)];
                const FBox Box = LayerActor.Actor->GetComponentsBoundingBox();
                if (!Box.IsValid() || (Box.Max - Box.Min).Size() == 0.0)
                {
                    // Nothing tells where the actor is: everything else may hide it.
                    for (int32 Index = 0; Index < static_cast<int32>(StencilPrimitives.size()); ++Index)
                    {
                        // Unlike the depth test below, this fallback leaves out only the actor's
                        // own components, so hidden components and those of other actors in the
                        // same layer are listed too.
                        const auto& Own = LayerActor.PrimitiveIndices;
                        if (!Listed[static_cast<size_t>(Index)] &&
                            std::find(Own.begin(), Own.end(), Index) == Own.end())
                        {
                            Listed[static_cast<size_t>(Index)] = 1;
                            Out.push_back(Index);
                        }
                    }
                    continue;
                }
                for (int32 B = 0; B < static_cast<int32>(StencilActors.size()); ++B)
                {
                    const FStencilActor& Other = StencilActors[static_cast<size_t>(B)];
                    // Actors of the same layer never occlude it, and hidden actors cannot.
                    if (InLayer(B) || Other.Actor->IsHidden())
                    {
                        continue;
                    }
                    for (int32 Q : LayerActor.PrimitiveIndices)
                    {
                        // A hidden component of the layer's actor draws nothing, so nothing can
                        // cover it.
                        if (StencilPrimitives[static_cast<size_t>(Q)]->IsHiddenInGame())
                        {
                            continue;
                        }
                        for (int32 R : Other.PrimitiveIndices)
                        {
                            if (Listed[static_cast<size_t>(R)] ||
                                StencilPrimitives[static_cast<size_t>(R)]->IsHiddenInGame())
                            {
                                continue;
                            }
                            if (Ranges[static_cast<size_t>(R)].first < Ranges[static_cast<size_t>(Q)].second)
                            {
                                Listed[static_cast<size_t>(R)] = 1;
                                Out.push_back(R);
                            }
                        }
                    }
                }
            }
        },
        EParallelForFlags::Unbalanced);
}

// For every face, then every layer, sets the custom stencil to 1 on the layer's actor and 0 on all
// other visible actors, hides that layer's occluders plus particles and late translucency of other
// actors, and renders the layer once with StencilLayerMaterial. It then renders once more for each
// post-process entry that has a material, pairing it with StencilBackgroundMaterial. Images go out
// one sort position after the main output. CurrentLayerIndex runs over faces times layers: 2 faces
// and 3 layers give 0 to 5. bRenderingStencilLayer stays true until the last face is done.
void UVeltrinCustomDeferredPass::RenderStencilLayers(
    const FMoviePipelineRenderPassMetrics& InSampleState, int32 Faces, const std::vector<float>& MainExposures)
{
    // One working copy for every face and layer: the layer images are
    // submitted with the overlap margin and metadata the face view set on it,
    // as the main images are, so they line up with them.
    FMoviePipelineRenderPassMetrics Working = InSampleState;
    UMoviePipeline* Pipeline = GetPipeline();
    UWorld* World = Pipeline ? Pipeline->GetWorld() : nullptr;

    const FVeltrinSavedStencils SavedStencils(World);

    std::vector<UMaterialInterface*> UsedMaterials;
    // Reports whether any material the component uses has a base that is neither opaque nor masked
    // and is drawn as late translucency. UsedMaterials is reused as a buffer for every call; a
    // null base counts as not drawn late.
    const auto DrawnAfterPostProcess = [&UsedMaterials](UPrimitiveComponent* Component) {
        UsedMaterials.clear();
        Component->GetUsedMaterials(UsedMaterials);
        return std::any_of(UsedMaterials.begin(), UsedMaterials.end(), [](UMaterialInterface* Material) {
            const UMaterial* Base = Material->GetBaseMaterial();
            return Base && Base->Data.BlendMode != EBlendMode::Opaque && Base->Data.BlendMode != EBlendMode::Masked &&
                   Base->Data.bLateTranslucency;
        });
    };

    // Occluders and what the cut-out cannot mask, for the current layer.
    std::vector<UPrimitiveComponent*> ToHide;
    CurrentLayerIndex = 0;
    for (int32 Face = 0; Face < Faces; ++Face)
    {
        bRenderingStencilLayer = true;
        std::vector<std::vector<int32>> Occluders;
        // Occluders are worked out once per face and serve all layers of that face. When removal
        // is off, or the view family has no view, the list stays empty and the check further down
        // adds no occluders.
        if (bRemoveOcclusionFromStencils)
        {
            std::shared_ptr<FSceneViewFamily> Family = CalculateFaceViewFamily(Working, Face, false);
            if (!Family->Views.empty())
            {
                ComputeLayerOccluders(*Family->Views.front(), Occluders);
            }
        }
        for (size_t Layer = 0; Layer < StencilLayerNames.size(); ++Layer)
        {
            const std::string& LayerName = StencilLayerNames[Layer];
            ToHide.clear();
            if (Layer < Occluders.size())
            {
                for (int32 Index : Occluders[Layer])
                {
                    ToHide.push_back(StencilPrimitives[static_cast<size_t>(Index)]);
                }
            }
            // Every visible actor is visited, not only the collected ones, so each layer rewrites
            // every stencil value and clears the 1 that the previous layer set.
            for (TActorIterator<AActor> It(World); It; ++It)
            {
                if (It->IsHidden())
                {
                    continue;
                }
                // Matched by name, like the layer itself, so any visible actor with the layer's
                // name is marked as part of it.
                const bool bInLayer = EngineString::EqualsIgnoreCase(It->GetName(), LayerName);
                std::vector<UPrimitiveComponent*> Components;
                It->GetComponents(Components);
                for (UPrimitiveComponent* Component : Components)
                {
                    Component->SetCustomDepthStencilValue(bInLayer ? 1 : 0);
                    Component->SetCustomDepthStencilWriteMask(ERendererStencilMask::ERSM_Default);
                    Component->SetRenderCustomDepth(true);
                    // The cut-out cannot mask particles or surfaces drawn
                    // after it, so those of other actors go for the layer.
                    if (!bInLayer && !Component->IsHiddenInGame() &&
                        (Cast<UParticleSystemComponent>(Component) || DrawnAfterPostProcess(Component)))
                    {
                        ToHide.push_back(Component);
                    }
                }
            }
            // Built inside the layer loop, so it is destroyed at the end of this layer's
            // iteration, before the next layer builds its own. The second argument is the opposite
            // of bRemoveOccludingLayerShadows.
            const FVeltrinHiddenComponents Hidden(ToHide, !bRemoveOccludingLayerShadows);

            if (StencilLayerMaterial && StencilBackgroundMaterial)
            {
                std::shared_ptr<FSceneViewFamily> Family = CalculateFaceViewFamily(Working, Face, true);
                if (!Family->Views.empty())
                {
                    FSceneView& View = *Family->Views.front();
                    // Each face uses the exposure of its main image, or 1 when none was given. The
                    // bias is its base-2 log, so exposure 4 gives bias 2; a value of zero or below
                    // gives 0, since the log is undefined there.
                    const float Exposure = static_cast<size_t>(Face) < MainExposures.size()
                                               ? MainExposures[static_cast<size_t>(Face)]
                                               : 1.f;
                    View.FinalPostProcessSettings.bOverride_AutoExposureBias = true;
                    View.FinalPostProcessSettings.AutoExposureBias = Exposure > 0.f ? std::log2(Exposure) : 0.f;
                    // Set on both the settings and the blendable manager, then removed from both
                    // after the render, so the entry renders below start without the layer
                    // material.
                    View.FinalPostProcessSettings.AddBlendable(StencilLayerMaterial, 1.f);
                    View.BlendableManager.Add(StencilLayerMaterial, 1.f);
                    RenderAndSubmit(*Family, Working,
                        MakePassName(LayerName, PassIdentifier.Name, bRenderCubemap, Face),
                        GetOutputFileSortingOrder() + 1);
                    View.FinalPostProcessSettings.RemoveBlendable(StencilLayerMaterial);
                    View.BlendableManager = FBlendableManager();

                    // Entries without a material are dropped first, so the loop below knows which
                    // entry is the last.
                    std::vector<const FPostProcessEntry*> Entries;
                    for (const FPostProcessEntry& Entry : PostProcessEntries)
                    {
                        if (Entry.Material)
                        {
                            Entries.push_back(&Entry);
                        }
                    }
                    for (size_t I = 0; I < Entries.size(); ++I)
                    {
                        // Each entry's material is rendered together with the background material.
                        for (UMaterialInterface* Material : {Entries[I]->Material, StencilBackgroundMaterial})
                        {
                            View.FinalPostProcessSettings.AddBlendable(Material, 1.f);
                            View.BlendableManager.Add(Material, 1.f);
                        }
                        RenderAndSubmit(*Family, Working,
                            MakePassName(LayerName, Entries[I]->Name, bRenderCubemap, Face),
                            GetOutputFileSortingOrder() + 1);
                        // After the last entry the materials stay on the view. The family is local
                        // to this layer and is built again for the next one.
                        if (I + 1 < Entries.size())
                        {
                            View.FinalPostProcessSettings.RemoveBlendable(Entries[I]->Material);
                            View.FinalPostProcessSettings.RemoveBlendable(StencilBackgroundMaterial);
                            View.BlendableManager = FBlendableManager();
                        }
                    }
                }
            }
            // Advances even when a material is missing or no view was built, so it stays equal to
            // face × layer count + layer.
            ++CurrentLayerIndex;
        }
    }
    bRenderingStencilLayer = false;
}
