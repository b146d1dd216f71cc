// Stencil layers of the LivingRoom rendered in process: which actors become
// layers and in which order, what a layer image holds (its actor as the main
// image shows it, transparent black elsewhere), occluders and their shadows
// removed, post-process images restricted to the layer, translucent
// materials, and a world given back as it was.
#include "Content/Material.h"
#include "Core/ConsoleManager.h"
#include "Core/Logging.h"
#include "ExrImage.h"
#include "MovieRenderPipeline/MoviePipelineTypes.h"
#include "PassRenderFixture.h"
#include "VeltrinCustomDeferredPass.h"

#include <gmock/gmock.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

using testing::ElementsAre;

namespace {
constexpr const char* WorldNormalMaterial = "/TavikServer/Materials/Orsem_WorldNormal.Orsem_WorldNormal";

// Where an image has anything at all (any channel not zero).
std::vector<bool> Coverage(const std::vector<FLinearColor>& Pixels)
{
    std::vector<bool> Out(Pixels.size());
    for (size_t I = 0; I < Pixels.size(); ++I)
    {
        const FLinearColor& C = Pixels[I];
        Out[I] = C.R != 0.f || C.G != 0.f || C.B != 0.f || C.A != 0.f;
    }
    return Out;
}

size_t CountOf(const std::vector<bool>& Mask)
{
    return static_cast<size_t>(std::count(Mask.begin(), Mask.end(), true));
}

bool IsSubset(const std::vector<bool>& Inner, const std::vector<bool>& Outer, size_t Slack = 0)
{
    size_t Outside = 0;
    for (size_t I = 0; I < Inner.size(); ++I) Outside += Inner[I] && !Outer[I];
    return Outside <= Slack;
}

float Luminance(const FLinearColor& C)
{
    return 0.2126f * C.R + 0.7152f * C.G + 0.0722f * C.B;
}

FVeltrinPostProcessPass Entry(const std::string& Name, const std::string& Path)
{
    FVeltrinPostProcessPass Pass;
    Pass.Name = Name;
    Pass.Material.SetPath(Path);
    return Pass;
}

// Every flag and stencil setting of every primitive component of the world.
struct FComponentFlags
{
    std::string Name;
    bool bHiddenInGame, bCastHiddenShadow, bCastShadow, bRenderCustomDepth;
    int32 Stencil;
    ERendererStencilMask WriteMask;
    bool operator==(const FComponentFlags&) const = default;
};

std::vector<FComponentFlags> FlagsOf(const UWorld* World)
{
    std::vector<FComponentFlags> Out;
    for (const AActor* Actor : World->GetActors())
    {
        std::vector<UPrimitiveComponent*> Components;
        Actor->GetComponents(Components);
        for (const UPrimitiveComponent* C : Components)
        {
            Out.push_back({Actor->GetName() + "." + C->GetName(), C->IsHiddenInGame(), C->GetCastHiddenShadow(),
                C->GetCastShadow(), C->GetRenderCustomDepth(), C->GetCustomDepthStencilValue(),
                C->GetCustomDepthStencilWriteMask()});
        }
    }
    return Out;
}

UMaterial* GlassMaterial(UWorld* World)
{
    std::vector<UPrimitiveComponent*> Components;
    World->FindActor("Glass")->GetComponents(Components);
    return Components.at(0)->GetMaterial(0)->GetBaseMaterial();
}
}

class FStencilLayerTest : public FPassRenderTest
{
protected:
    void SetUp() override
    {
        FPassRenderTest::SetUp();
        // As a project sets it: a value set from the console outranks the
        // pass's override, and other tests of this process set one.
        IConsoleManager::Get()
            .FindConsoleVariable("r.CustomDepth")
            ->ForceSet("1", EConsoleVariableSetBy::ProjectSetting);
    }

    struct FOptions
    {
        std::vector<std::string> Names = {};
        bool bRemoveOcclusion = false;
        bool bRemoveShadows = false;
        std::vector<FVeltrinPostProcessPass> PostProcess = {};
        bool bCubemap = false;
        int32 Width = 160, Height = 90;
    };

    // Renders one frame in stencil-layer mode; the recorded frame.
    const UPassTestRecordingOutput::FFrame& Render(const FOptions& Options)
    {
        UPassTestRecordingOutput::Frames().clear();
        UMoviePipelineQueue* Queue = MakeQueue(Options.Width, Options.Height);
        auto* Pass = Setting<UVeltrinCustomDeferredPass>(Queue);
        Pass->RenderMode = ERenderMode::StencilLayer;
        Pass->StencilActorNames = Options.Names;
        Pass->bRemoveOcclusionFromStencils = Options.bRemoveOcclusion;
        Pass->bRemoveOccludingLayerShadows = Options.bRemoveShadows;
        Pass->PostProcessPasses = Options.PostProcess;
        Pass->bRenderCubemap = Options.bCubemap;
        EXPECT_TRUE(Run(Queue));
        static const UPassTestRecordingOutput::FFrame Empty;
        EXPECT_EQ(UPassTestRecordingOutput::Frames().size(), 1u);
        return UPassTestRecordingOutput::Frames().empty() ? Empty : UPassTestRecordingOutput::Frames()[0];
    }

    std::vector<FLinearColor> Image(const UPassTestRecordingOutput::FFrame& Frame, const std::string& Pass)
    {
        const FImagePixelData* Found = Frame.Find(Pass);
        EXPECT_NE(Found, nullptr) << Pass;
        return Found ? PixelsOf(*Found) : std::vector<FLinearColor>();
    }

    // The main image with every actor but Name hidden in game, alpha kept:
    // where the actor alone covers the frame.
    std::vector<bool> AloneCoverage(const std::string& Name)
    {
        for (AActor* Actor : World->GetActors())
        {
            if (Actor->GetName() != Name) Actor->SetActorHiddenInGame(true);
        }
        UPassTestRecordingOutput::Frames().clear();
        UMoviePipelineQueue* Queue = MakeQueue();
        Setting<UVeltrinCustomDeferredPass>(Queue)->bAccumulatorIncludesAlpha = true;
        EXPECT_TRUE(Run(Queue));
        for (AActor* Actor : World->GetActors()) Actor->SetActorHiddenInGame(false);
        std::vector<bool> Mask;
        for (const FLinearColor& C : Image(UPassTestRecordingOutput::Frames().at(0), "rgba")) Mask.push_back(C.A > 0.f);
        return Mask;
    }
};

TEST_F(FStencilLayerTest, LayersComeInWorldOrderAndOnlyForRenderableActors)
{
    // The table comes before the chair in the map, whatever the order of the
    // names; names of no actor, of an actor without anything drawn, of one
    // hidden in the editor and of the player pawn give no layer; names
    // compare without regard to case, and the layer takes the actor's name.
    const auto& Frame = Render({.Names = {"chair", "Nobody", "RoomCenter", "InvisibleBlocker", "EditorOnlyMarker",
                                    "DefaultPawn_0", "Table", "Chair"}});
    EXPECT_THAT(Frame.PassNames, ElementsAre("rgba", "stencil_Table_rgba", "stencil_Chair_rgba"));
    for (size_t I = 0; I < Frame.Images.size(); ++I)
    {
        const auto* Payload = Frame.Images[I]->GetPayload<FImagePixelDataPayload>();
        ASSERT_NE(Payload, nullptr);
        // Layer images sort after the main image.
        EXPECT_EQ(Payload->SortingOrder, I == 0 ? 2 : 3) << Frame.PassNames[I];
    }
}

TEST_F(FStencilLayerTest, ALayerHoldsItsActorAsTheMainImageShowsItAndTransparentBlackElsewhere)
{
    const std::vector<bool> ChairAlone = AloneCoverage("Chair_2");
    const std::vector<bool> TableAlone = AloneCoverage("Table");
    const auto& Frame = Render({.Names = {"Chair_2", "Table"}});
    const auto Main = Image(Frame, "rgba");
    const auto Chair = Image(Frame, "stencil_Chair_2_rgba");
    const auto Table = Image(Frame, "stencil_Table_rgba");
    ASSERT_EQ(Chair.size(), 160u * 90u);
    ASSERT_EQ(Table.size(), Chair.size());

    const std::vector<bool> ChairMask = Coverage(Chair), TableMask = Coverage(Table);
    EXPECT_GT(CountOf(ChairMask), 200u);
    EXPECT_GT(CountOf(TableMask), 200u);
    // Only the actor: its pixels lie where it alone would be drawn, and
    // the two layers never share a pixel.
    EXPECT_TRUE(IsSubset(ChairMask, ChairAlone));
    EXPECT_TRUE(IsSubset(TableMask, TableAlone));
    for (size_t I = 0; I < ChairMask.size(); ++I) ASSERT_FALSE(ChairMask[I] && TableMask[I]) << I;
    // The chair stands in front of the table: all of it that the frame
    // shows is in its layer, up to silhouette pixels.
    EXPECT_GE(CountOf(ChairMask) + 8, CountOf(ChairAlone));
    for (size_t I = 0; I < Chair.size(); ++I)
    {
        if (!ChairMask[I]) continue;
        // Inside, the layer is the lit picture, opaque.
        EXPECT_NEAR(Chair[I].R, Main[I].R, 2e-3f + 2e-3f * Main[I].R) << I;
        EXPECT_NEAR(Chair[I].G, Main[I].G, 2e-3f + 2e-3f * Main[I].G) << I;
        EXPECT_NEAR(Chair[I].B, Main[I].B, 2e-3f + 2e-3f * Main[I].B) << I;
        EXPECT_GT(Chair[I].A, 0.f) << I;
    }
}

TEST_F(FStencilLayerTest, RemovingOccludersUncoversTheActorAndRemovingTheirShadowsLightsIt)
{
    // Seen from the camera the table stands in front of Chair.
    const std::vector<bool> ChairAlone = AloneCoverage("Chair");
    const auto Occluded = Image(Render({.Names = {"Chair"}}), "stencil_Chair_rgba");
    const auto Uncovered = Image(Render({.Names = {"Chair"}, .bRemoveOcclusion = true}), "stencil_Chair_rgba");
    const auto Unshadowed =
        Image(Render({.Names = {"Chair"}, .bRemoveOcclusion = true, .bRemoveShadows = true}), "stencil_Chair_rgba");
    const std::vector<bool> OccludedMask = Coverage(Occluded), UncoveredMask = Coverage(Uncovered);

    EXPECT_TRUE(IsSubset(OccludedMask, UncoveredMask, 2));
    EXPECT_GT(CountOf(UncoveredMask), CountOf(OccludedMask) + 20);
    EXPECT_TRUE(IsSubset(UncoveredMask, ChairAlone, 2));
    EXPECT_GE(CountOf(UncoveredMask) + 8, CountOf(ChairAlone));
    EXPECT_EQ(Coverage(Unshadowed), UncoveredMask);

    // The hidden table still shadows the chair unless its shadow goes too.
    double Shadowed = 0, Lit = 0;
    for (size_t I = 0; I < Uncovered.size(); ++I)
    {
        if (!UncoveredMask[I]) continue;
        Shadowed += Luminance(Uncovered[I]);
        Lit += Luminance(Unshadowed[I]);
    }
    EXPECT_GT(Lit, Shadowed * 1.02);
}

TEST_F(FStencilLayerTest, PostProcessImagesAreRestrictedToTheLayer)
{
    const auto& Frame = Render({.Names = {"Table"},
        .PostProcess = {Entry("WorldNormal", WorldNormalMaterial), Entry("Missing", "/Game/Nothing.Nothing")}});
    // In stencil-layer mode post-process images belong to layers only.
    EXPECT_THAT(Frame.PassNames, ElementsAre("rgba", "stencil_Table_rgba", "stencil_Table_WorldNormal"));
    const std::vector<bool> LayerMask = Coverage(Image(Frame, "stencil_Table_rgba"));
    const auto Normals = Image(Frame, "stencil_Table_WorldNormal");
    EXPECT_EQ(Coverage(Normals), LayerMask);
    for (size_t I = 0; I < Normals.size(); ++I)
    {
        if (!LayerMask[I]) continue;
        const FLinearColor& N = Normals[I];
        EXPECT_NEAR(std::sqrt(N.R * N.R + N.G * N.G + N.B * N.B), 1.f, 1e-2f) << I;
    }
}

TEST_F(FStencilLayerTest, TranslucentMaterialsWriteCustomDepthForTheRenderOnly)
{
    UMaterial* Glass = GlassMaterial(World);
    ASSERT_EQ(Glass->Data.BlendMode, EBlendMode::Translucent);
    const FMaterialData Original = Glass->Data;
    const std::string Warning = "Stencil Layer: The translucent material '" + Glass->GetName() +
                                "' may not be captured properly in a stencil layer. Make sure to set the 'Opacity Mask "
                                "Clip Value' to zero to make sure it "
                                "shows up as it should. You may need to set the 'Cast Shadow as Masked' to true to be "
                                "able to change it, but you can reset "
                                "it afterwards. The Material can be found here: " +
                                Glass->GetPathName();
    struct FCase
    {
        bool bOptionOn;
        float ClipValue;
        bool bWarned, bShown;
    };
    // The glass (opacity 0.25) writes custom stencil only where its opacity
    // exceeds the clip value, which is what the warning is about.
    for (const FCase& Case : {FCase{false, 0.f, false, true}, FCase{true, 0.f, false, true},
             FCase{false, 0.3333f, true, false}, FCase{true, 0.3333f, true, false}})
    {
        SCOPED_TRACE(testing::Message() << "option " << Case.bOptionOn << ", clip value " << Case.ClipValue);
        Glass->Data.bTranslucentCustomDepth = Case.bOptionOn;
        Glass->Data.OpacityMaskClipValue = Case.ClipValue;
        Glass->RefreshRenderState();
        std::optional<bool> During;
        UPassTestRecordingOutput::OnFrame() = [&] { During = Glass->Data.bTranslucentCustomDepth; };
        FLogCapture Log;
        const auto Layer = Image(Render({.Names = {"Glass"}}), "stencil_Glass_rgba");
        UPassTestRecordingOutput::OnFrame() = nullptr;

        EXPECT_EQ(During, std::optional<bool>(true));
        EXPECT_EQ(Glass->Data.bTranslucentCustomDepth, Case.bOptionOn);
        EXPECT_EQ(CountOf(Coverage(Layer)) > 10, Case.bShown);
        EXPECT_EQ(Log.Count(Warning), Case.bWarned ? 1u : 0u);
    }
    Glass->Data = Original;
    Glass->RefreshRenderState();
}

TEST_F(FStencilLayerTest, TheWorldAndCustomDepthAreGivenBackAfterTheRender)
{
    // Flags of the world's own that the pass must keep: a component hidden
    // in game (never shown by the pass), one that casts a hidden shadow,
    // stencil values and write masks of the map.
    std::vector<UPrimitiveComponent*> Table, Chair;
    World->FindActor("Table")->GetComponents(Table);
    World->FindActor("Chair_2")->GetComponents(Chair);
    Table.at(1)->SetHiddenInGame(true);
    Table.at(2)->SetCastHiddenShadow(true);
    Chair.at(0)->SetCustomDepthStencilWriteMask(ERendererStencilMask::ERSM_4);
    Chair.at(0)->SetCustomDepthStencilValue(7);

    for (const auto& [bOcclusion, bShadows] : {std::pair{false, false}, {true, false}, {true, true}})
    {
        SCOPED_TRACE(testing::Message() << "remove occlusion " << bOcclusion << ", shadows " << bShadows);
        const std::vector<FComponentFlags> Before = FlagsOf(World);
        std::optional<int32> CustomDepthDuring;
        UPassTestRecordingOutput::OnFrame() = [&] {
            CustomDepthDuring = IConsoleManager::Get().FindConsoleVariable("r.CustomDepth")->GetInt();
        };
        FLogCapture Log;
        // The particles' layer has no bounds: every other component is hidden for it.
        Render({.Names = {"Chair", "DustParticles", "Chair_2"},
            .bRemoveOcclusion = bOcclusion,
            .bRemoveShadows = bShadows,
            .Width = 48,
            .Height = 27});
        UPassTestRecordingOutput::OnFrame() = nullptr;

        EXPECT_EQ(FlagsOf(World), Before);
        EXPECT_EQ(CustomDepthDuring, std::optional<int32>(3));
        EXPECT_EQ(IConsoleManager::Get().FindConsoleVariable("r.CustomDepth")->GetInt(), 1);
        EXPECT_TRUE(Log.Contains("VeltrinServerLog", ELogVerbosity::Log,
            "Overriding project custom depth/stencil value to support a stencil pass."));
        EXPECT_TRUE(Log.Contains("VeltrinServerLog", ELogVerbosity::Log, "Restoring custom depth/stencil value to: 1"));
    }
}

TEST_F(FStencilLayerTest, CubemapLayersHaveSixFaces)
{
    const auto& Frame = Render({.Names = {"Table"}, .bCubemap = true, .Width = 16, .Height = 16});
    std::vector<std::string> Expected;
    for (const char* Face : {"front", "back", "right", "left", "bottom", "top"})
    {
        Expected.push_back(std::string("rgba_cubemap_") + Face);
        Expected.push_back(std::string("stencil_Table_rgba_cubemap_") + Face);
    }
    EXPECT_EQ(Frame.PassNames, Expected);
    // The table is below and around the camera: some face shows it.
    size_t Covered = 0;
    for (const char* Face : {"front", "back", "right", "left", "bottom", "top"})
    {
        Covered += CountOf(Coverage(Image(Frame, std::string("stencil_Table_rgba_cubemap_") + Face)));
    }
    EXPECT_GT(Covered, 0u);
}

// Reference layer images: tests/plugin/Passes/Golden/<case>/<pass>.exr.
// TAVIK_UPDATE_GOLDEN=1 writes them instead of comparing (look at them
// before committing); TAVIK_GOLDEN_PNG=DIR also writes previews there.
TEST_F(FStencilLayerTest, LayerImagesMatchTheirReferences)
{
    const struct
    {
        const char* Case;
        FOptions Options;
        std::vector<std::string> Layers;
    } Cases[] = {
        {"TwoLayers", {.Names = {"Chair_2", "Table"}}, {"stencil_Table_rgba", "stencil_Chair_2_rgba"}},
        {"OneLayerWithoutOccluders", {.Names = {"Chair"}, .bRemoveOcclusion = true, .bRemoveShadows = true},
            {"stencil_Chair_rgba"}},
    };
    const std::string Golden = std::string(TAVIK_SOURCE_ROOT) + "/tests/plugin/Passes/Golden/";
    for (const auto& Case : Cases)
    {
        const auto& Frame = Render(Case.Options);
        for (const std::string& Pass : Case.Layers)
        {
            SCOPED_TRACE(std::string(Case.Case) + "/" + Pass);
            FExrImage Rendered{160, 90, {}};
            for (const FLinearColor& C : Image(Frame, Pass))
                Rendered.Pixels.insert(Rendered.Pixels.end(), {C.R, C.G, C.B, C.A});
            ASSERT_EQ(Rendered.Pixels.size(), 160u * 90u * 4u);
            const std::string Path = Golden + Case.Case + "/" + Pass + ".exr";
            std::string Error;
            if (const char* Png = std::getenv("TAVIK_GOLDEN_PNG"))
            {
                EXPECT_TRUE(WritePngPreview(std::string(Png) + "/" + Case.Case + "_" + Pass + ".png", Rendered, Error))
                    << Error;
            }
            if (std::getenv("TAVIK_UPDATE_GOLDEN"))
            {
                std::filesystem::create_directories(Golden + Case.Case);
                ASSERT_TRUE(WriteExrImage(Path, Rendered, Error)) << Error;
                continue;
            }
            FExrImage Reference;
            ASSERT_TRUE(ReadExrImage(Path, Reference, Error)) << Error;
            ASSERT_EQ(Reference.Pixels.size(), Rendered.Pixels.size());
            // Silhouette pixels may fall either way on another compiler.
            size_t Bad = 0;
            for (size_t P = 0; P < Reference.Pixels.size(); P += 4)
            {
                for (size_t C = P; C < P + 4; ++C)
                {
                    if (!(std::abs(Reference.Pixels[C] - Rendered.Pixels[C]) <=
                            0.01f * std::max(1.f, std::abs(Reference.Pixels[C]))))
                    {
                        ++Bad;
                        break;
                    }
                }
            }
            EXPECT_LE(Bad, 160u * 90u / 100u);
            EXPECT_GT(CountOf(Coverage(Image(Frame, Pass))), 100u);
        }
    }
}
