// Golden images: every folder under Golden/ is one case, a case.json (the
// map, the camera, the size, what to show and how, a tolerance) beside its
// reference.exr. The case is rendered through the renderer interface as the
// movie pipeline drives it (view family, buffer-visualisation pipes routed
// by material name, weighted blendables) and compared pixel by pixel.
//
// TAVIK_UPDATE_GOLDEN=1 writes the references instead of comparing (look
// at them before committing: a reference can be wrong too);
// TAVIK_GOLDEN_PNG=DIR also writes an 8-bit preview of each case there,
// rendered three times as large and mapped into view by the case's
// "preview" scale and offset (the pictures of docs/images).
#include "Content/PackageLoader.h"
#include "Core/ConsoleManager.h"
#include "Engine/World.h"
#include "ExrImage.h"
#include "LightingScenes.h"
#include "ProjectContent.h"
#include "Renderer/EmbreeRenderer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {
// Renders each golden case folder and compares it with its stored reference, or rewrites that
// reference. GoldenCases lists the case folders for the parameterised suite. For each case, the
// test reads case.json, and RenderCase builds or loads the world, applies console variables, show
// flags, camera and blendables, then renders one view family through the Embree renderer and
// flattens the RGBA floats into an FExrImage. The test then compares those floats with the
// reference within the case's tolerance. The fixture opens the example project content before each
// case, and afterwards releases render scenes and closes the content.
const std::string GoldenDir = std::string(TAVIK_SOURCE_ROOT) + "/tests/engine/Renderer/Golden";

// Only folders holding a case.json count. Sorting fixes the order of the cases no matter how the
// directory iterator lists them.
std::vector<std::string> GoldenCases()
{
    std::vector<std::string> Names;
    for (const auto& Entry : std::filesystem::directory_iterator(GoldenDir))
    {
        if (std::filesystem::exists(Entry.path() / "case.json")) Names.push_back(Entry.path().filename().string());
    }
    std::sort(Names.begin(), Names.end());
    return Names;
}

FVector VectorOf(const nlohmann::json& Value)
{
    // Needs a JSON array of at least three numbers; at() throws if it is shorter, and extra
    // elements are ignored.
    return {Value.at(0).get<double>(), Value.at(1).get<double>(), Value.at(2).get<double>()};
}

// Console variables set for one case and put back after it.
class FScopedConsoleValues
{
public:
    // Names the console manager does not know are skipped without error. For each known one, the
    // previous string and set-by priority are saved before ForceSet at console priority, so the
    // destructor can restore both. Each value must be a JSON string; get<std::string> throws on a
    // number.
    explicit FScopedConsoleValues(const nlohmann::json& Values)
    {
        for (const auto& [Name, Value] : Values.items())
        {
            IConsoleVariable* Variable = IConsoleManager::Get().FindConsoleVariable(Name);
            if (!Variable) continue;
            Saved.emplace_back(Variable, Variable->GetString(), Variable->GetSetBy());
            Variable->ForceSet(Value.get<std::string>(), EConsoleVariableSetBy::Console);
        }
    }
    ~FScopedConsoleValues()
    {
        for (auto& [Variable, Value, SetBy] : Saved) Variable->ForceSet(Value, SetBy);
    }

private:
    std::vector<std::tuple<IConsoleVariable*, std::string, EConsoleVariableSetBy>> Saved;
};

class GoldenImage : public testing::TestWithParam<std::string>
{
protected:
    void SetUp() override { OpenExampleProjectContent(); }
    void TearDown() override
    {
        FRenderScene::ReleaseAll();
        CloseProjectContent();
    }
};

// The material a case shows: an asset, or a transient post-process material
// of a named output.
UMaterialInterface* CaseMaterial(const nlohmann::json& Case)
{
    // "material" takes precedence over "output". With neither, RenderCase reads the view's own
    // picture from the render target. An output name that does not parse falls back to SceneColor.
    if (Case.contains("material")) return LoadObject<UMaterialInterface>(Case["material"].get<std::string>());
    if (!Case.contains("output")) return nullptr;
    // Its name matters: the pipe is keyed by GetName() in RenderCase, so the buffer visualisation
    // finds its pipe through this name.
    UMaterial* Material = NewObject<UMaterial>(nullptr, "GoldenOutput");
    Material->Data.Domain = EMaterialDomain::PostProcess;
    Material->Data.Output =
        ParseMaterialOutput(Case["output"].get<std::string>()).value_or(EMaterialOutput::SceneColor);
    return Material;
}

// Renders the case; the picture of the view, or the image its material
// showed through its buffer-visualisation pipe.
bool RenderCase(const nlohmann::json& Case, FExrImage& Out, std::string& OutError, int Scale = 1)
{
    // A case shows a map of the example project or a scene made in code.
    std::optional<FLightingScene> Built;
    if (Case.contains("scene"))
    {
        // Build returns nullopt for an unknown scene name or light kind, and has already destroyed
        // the world it made.
        Built = LightingScenes::Build(Case);
        if (!Built)
        {
            OutError = "no scene " + Case["scene"].dump();
            return false;
        }
    }
    // Owns only a world built in code; for a loaded map it holds null and destroys nothing. Its
    // destructor runs on every return below, releasing render scenes before destroying the world.
    struct FWorldRelease
    {
        UWorld* World;
        ~FWorldRelease()
        {
            if (!World) return;
            FRenderScene::ReleaseAll();
            DestroyObject(World);
        }
    } Release{Built ? Built->World : nullptr};
    // With a built scene, "map" is never read; otherwise at() throws if the case has no "map".
    UWorld* World = Built ? Built->World : LoadObject<UWorld>(Case.at("map").get<std::string>());
    if (!World)
    {
        OutError = "the map does not load";
        return false;
    }
    // Each hidden actor keeps its earlier hidden state, which is put back right after the render
    // is issued.
    std::vector<std::pair<AActor*, bool>> Hidden;
    for (const auto& Name : Case.value("hide", nlohmann::json::array()))
    {
        AActor* Actor = World->FindActor(Name.get<std::string>());
        if (!Actor) continue;
        Hidden.emplace_back(Actor, Actor->IsHidden());
        Actor->SetActorHiddenInGame(true);
    }
    // Buffer visualisations in full floats, as the deferred passes ask for them.
    nlohmann::json ConsoleValues = {
        {"r.BufferVisualizationDumpFramesAsHDR", "1"}, {"r.PostProcessingColorFormat", "1"}};
    // update() overrides the two defaults key by key, so a case can still set either of them in
    // "console".
    ConsoleValues.update(Case.value("console", nlohmann::json::object()));
    FScopedConsoleValues Console(ConsoleValues);

    // Scale multiplies the case's size; the preview passes 3, so a 64 x 48 case renders at 192 x
    // 144.
    Out.Width = Case.at("size").at(0).get<int>() * Scale;
    Out.Height = Case.at("size").at(1).get<int>() * Scale;
    UTextureRenderTarget2D* Target = NewObject<UTextureRenderTarget2D>();
    // A 32-bit float RGBA target, so values above 1 survive the readback.
    Target->InitCustomFormat(Out.Width, Out.Height, PF_A32B32G32R32F, true);
    FTextureRenderTargetResource* Resource = Target->GameThread_GetRenderTargetResource();

    FEngineShowFlags ShowFlags(ESFIM_Game);
    // Compared with LexToString of each of six modes; a name matching none leaves Unlit without
    // any error.
    const std::string ModeName = Case.value("viewMode", "Unlit");
    EViewModeIndex Mode = VMI_Unlit;
    for (const EViewModeIndex Candidate :
        {VMI_Unlit, VMI_Lit, VMI_Lit_DetailLighting, VMI_LightingOnly, VMI_ReflectionOverride, VMI_PathTracing})
    {
        if (ModeName == LexToString(Candidate)) Mode = Candidate;
    }
    // The mode's flags come first, so a case's "showFlags" entries override them. A flag name that
    // is not found fails the case.
    EngineShowFlagOverride(ESFIM_Game, Mode, ShowFlags, false);
    const nlohmann::json Flags = Case.value("showFlags", nlohmann::json::object());
    for (const auto& [Flag, bOn] : Flags.items())
    {
        if (!SetShowFlagByName(ShowFlags, Flag, bOn.get<bool>()))
        {
            OutError = "no show flag " + Flag;
            return false;
        }
    }
    FSceneViewFamily Family(FSceneViewFamily::ConstructionValues(Resource, World, ShowFlags));
    Family.ViewMode = Mode;
    Family.SamplesPerPixel = Case.value("samplesPerPixel", 1);
    auto View = std::make_unique<FSceneView>();
    View->Family = &Family;
    const nlohmann::json Camera = Case.value("camera", nlohmann::json());
    // The camera is chosen in this order: a built scene's own camera, ignoring "camera"; a string
    // naming a camera actor; or an object with location, rotation and fov. A case with none of
    // these makes Camera null, and at() throws.
    if (Built)
    {
        View->ViewLocation = Built->CameraLocation;
        View->ViewRotation = Built->CameraRotation;
        View->FOV = Built->FieldOfView;
    }
    else if (Camera.is_string())
    {
        const ACameraActor* Actor = Cast<ACameraActor>(World->FindActor(Camera.get<std::string>()));
        if (!Actor)
        {
            OutError = "no camera " + Camera.get<std::string>();
            return false;
        }
        View->ViewLocation = Actor->GetCameraComponent()->GetComponentLocation();
        View->ViewRotation = Actor->GetCameraComponent()->GetComponentRotation();
        View->FOV = Actor->GetCameraComponent()->FieldOfView;
    }
    else
    {
        View->ViewLocation = VectorOf(Camera.at("location"));
        const FVector Rotation = VectorOf(Camera.at("rotation"));
        // The three rotation numbers go to the FRotator constructor in array order.
        View->ViewRotation = FRotator(Rotation.X, Rotation.Y, Rotation.Z);
        View->FOV = Camera.at("fov").get<float>();
    }
    // The previous view equals the current one, so nothing moves unless "previousCameraOffset" is
    // given. For example, [10, 0, 0] puts the previous location 10 units further along X.
    View->PrevViewLocation = View->ViewLocation;
    View->PrevViewRotation = View->ViewRotation;
    if (Case.contains("previousCameraOffset"))
        View->PrevViewLocation = View->ViewLocation + VectorOf(Case["previousCameraOffset"]);
    // A bias switches exposure to manual, so the image does not depend on automatic exposure.
    if (Case.contains("exposureBias"))
    {
        View->FinalPostProcessSettings.AutoExposureMethod = AEM_Manual;
        View->FinalPostProcessSettings.AutoExposureBias = Case["exposureBias"].get<float>();
    }
    View->UnpaddedSize = FIntPoint(Out.Width, Out.Height);
    View->ViewRect = FIntRect(FIntPoint(0, 0), FIntPoint(Out.Width, Out.Height));
    // Every blendable gets weight 1.
    for (const auto& Path : Case.value("blendables", nlohmann::json::array()))
    {
        View->FinalPostProcessSettings.AddBlendable(LoadObject<UMaterialInterface>(Path.get<std::string>()), 1.f);
    }
    std::vector<FLinearColor> Shown;
    UMaterialInterface* Material = CaseMaterial(Case);
    if (Material)
    {
        // The endpoint copies the dumped pixels into Shown. The cast assumes FLinearColor data,
        // which the HDR dump console variable set above asks for.
        auto Pipe = std::make_shared<FImagePixelPipe>();
        Pipe->AddEndpoint([&Shown](std::unique_ptr<FImagePixelData>&& Data) {
            Shown = static_cast<TImagePixelData<FLinearColor>&>(*Data).Pixels;
        });
        View->FinalPostProcessSettings.BufferVisualizationOverviewMaterials.push_back(Material);
        View->FinalPostProcessSettings.BufferVisualizationPipes[Material->GetName()] = Pipe;
        View->FinalPostProcessSettings.bBufferVisualizationDumpRequired = true;
    }
    // The family takes the view; View is empty after this move, so it must be filled in completely
    // before this line.
    Family.AddView(std::move(View));
    FCanvas Canvas(Resource, nullptr, World, ERHIFeatureLevel::SM5);
    GetEmbreeRenderer().BeginRenderingViewFamily(&Canvas, &Family);
    for (auto& [Actor, bWasHidden] : Hidden) Actor->SetActorHiddenInGame(bWasHidden);

    // Without a material, no pipe was made, so the picture is read straight from the render
    // target.
    if (!Material)
    {
        Resource->ReadLinearColorPixels(Shown, FIntRect(FIntPoint(0, 0), FIntPoint(Out.Width, Out.Height)));
    }
    // Catches a pipe that was never called, which leaves Shown empty, as well as a readback of the
    // wrong size.
    if (Shown.size() != static_cast<size_t>(Out.Width) * Out.Height)
    {
        OutError = "the renderer produced no image of the case";
        return false;
    }
    Out.Pixels.clear();
    // Four floats per pixel, R G B A, in the order Shown holds them.
    for (const FLinearColor& C : Shown) Out.Pixels.insert(Out.Pixels.end(), {C.R, C.G, C.B, C.A});
    return true;
}
}

TEST_P(GoldenImage, MatchesItsReference)
{
    const std::string Folder = GoldenDir + "/" + GetParam();
    std::ifstream File(Folder + "/case.json");
    const nlohmann::json Case = nlohmann::json::parse(File);
    FExrImage Rendered;
    std::string Error;
    // The case is rendered at scale 1 first; this image is compared or written as the reference.
    ASSERT_TRUE(RenderCase(Case, Rendered, Error)) << Error;

    // The preview is a separate render at three times the size. Scale and offset apply to colour
    // channels only (index % 4 != 3 skips alpha); a scale of 0.5 and an offset of 0.1 map 1.2 to
    // 0.7.
    if (const char* Png = std::getenv("TAVIK_GOLDEN_PNG"))
    {
        FExrImage Large;
        ASSERT_TRUE(RenderCase(Case, Large, Error, 3)) << Error;
        const nlohmann::json Preview = Case.value("preview", nlohmann::json::object());
        const float Scale = Preview.value("scale", 1.f), Offset = Preview.value("offset", 0.f);
        for (size_t I = 0; I < Large.Pixels.size(); ++I)
        {
            if (I % 4 != 3) Large.Pixels[I] = Large.Pixels[I] * Scale + Offset;
        }
        EXPECT_TRUE(WritePngPreview(std::string(Png) + "/" + GetParam() + ".png", Large, Error)) << Error;
    }
    // In update mode, the reference is written and the test returns without comparing; any preview
    // has already been written.
    if (std::getenv("TAVIK_UPDATE_GOLDEN"))
    {
        ASSERT_TRUE(WriteExrImage(Folder + "/reference.exr", Rendered, Error)) << Error;
        return;
    }
    FExrImage Reference;
    ASSERT_TRUE(ReadExrImage(Folder + "/reference.exr", Reference, Error)) << Error;
    ASSERT_EQ(Reference.Width, Rendered.Width);
    ASSERT_EQ(Reference.Height, Rendered.Height);
    // Silhouettes may land on the other side of a pixel centre on another
    // compiler; everything else must agree within the tolerance (relative
    // to the value's size above 1).
    const float Tolerance = Case.value("tolerance", 0.01f);
    const double MaxBadShare = Case.value("maxBadPixels", 0.01);
    // FirstBad starts at the largest size_t and is read only when Bad is above zero.
    size_t Bad = 0, FirstBad = ~size_t(0);
    for (size_t P = 0; P < Reference.Pixels.size() / 4; ++P)
    {
        for (int C = 0; C < 4; ++C)
        {
            const float Want = Reference.Pixels[P * 4 + C], Got = Rendered.Pixels[P * 4 + C];
            // The negated <= counts NaN as bad. The allowance grows with the value above 1: at a
            // tolerance of 0.01, a wanted 5 allows 0.05 while a wanted 0.2 allows 0.01. The break
            // counts each pixel once.
            if (!(std::abs(Want - Got) <= Tolerance * std::max(1.f, std::abs(Want))))
            {
                if (Bad == 0) FirstBad = P * 4 + C;
                ++Bad;
                break;
            }
        }
    }
    // This is a share of pixels, not of values. On a 64 x 64 case with a limit of 0.01, 40 bad
    // pixels (0.00977) pass and 41 (0.01001) fail.
    const double Share = static_cast<double>(Bad) / (Reference.Width * Reference.Height);
    EXPECT_LE(Share, MaxBadShare) << Bad << " pixels differ; the first at value " << FirstBad << ": "
                                  << (Bad ? Reference.Pixels[FirstBad] : 0.f) << " expected, "
                                  << (Bad ? Rendered.Pixels[FirstBad] : 0.f) << " rendered";
    // A case that renders nothing must not pass against a blank reference.
    float Largest = 0;
    // Only colour channels count, so a render that is black with an opaque alpha still fails.
    for (size_t I = 0; I < Rendered.Pixels.size(); ++I)
    {
        if (I % 4 != 3) Largest = std::max(Largest, std::abs(Rendered.Pixels[I]));
    }
    EXPECT_GT(Largest, 0.f);
}

// Each folder name becomes the test name, so it must be a name gtest accepts.
INSTANTIATE_TEST_SUITE_P(Cases, GoldenImage, testing::ValuesIn(GoldenCases()),
    [](const testing::TestParamInfo<std::string>& Info) { return Info.param; });
