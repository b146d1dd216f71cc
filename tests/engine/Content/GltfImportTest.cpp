// Maps read from glTF files.
#include "ContentFixture.h"

#include "Content/ContentFiles.h"
#include "Content/GltfImport.h"
#include "ExrImage.h"

#include "Engine/World.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using nlohmann::json;
using testing::ElementsAre;

// Fixture pairing the content helpers used below (Game paths, Root, Mount) with gtest; it adds no
// members of its own.
class GltfImportTest : public FContentTestBase, public testing::Test
{};

// One map with a node of every kind the importer knows.
UWorld* LoadFixtureMap(FContentTestBase& Test)
{
    // Builds one glTF document holding boxes, a translucent triangle, a parent with a child, two
    // cameras, two lights and nodes carrying sequence and particle extras. It writes the document
    // under the game folder, mounts, and loads it as /Game/Maps/Fixture. Several tests share this
    // map and rely on the names and values set here.
    FGltfWriter W;
    const int Box = W.AddBox(0.5f);
    const int Glass = W.AddMaterial({{"name", "Glass"}, {"alphaMode", "BLEND"},
        {"pbrMetallicRoughness",
            {{"baseColorFactor", {0.2, 0.4, 0.6, 0.3}}, {"metallicFactor", 0.0}, {"roughnessFactor", 0.1}}},
        {"extras", {{"specular", 0.9}, {"lateTranslucency", true}, {"translucentCustomDepth", true}}}});
    const int Tri = W.AddMesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, Glass);
    // Two nodes share the name Box; the importer keeps the first as Box and names the second
    // Box_2.
    W.AddNode({{"name", "Box"}, {"translation", {1, 2, 3}}, {"mesh", Box}});
    W.AddNode({{"name", "Box"}, {"mesh", Box}});
    W.AddNode({{"name", "Hidden"}, {"mesh", Box}, {"extras", {{"hiddenInEditor", true}}}});
    W.AddNode({{"name", "Ghost"}, {"mesh", Box}, {"extras", {{"visible", false}}}});
    W.AddNode({{"name", "Flags"}, {"mesh", Box},
        {"extras", {{"customStencil", 7}, {"renderCustomDepth", true}, {"castShadow", false},
                       {"castHiddenShadow", true}, {"hiddenInGame", true}, {"stencilWriteMask", 4}}}});
    W.AddNode({{"name", "Triangle"}, {"mesh", Tri}});
    // Passing false keeps this node out of the scene's roots, so it appears only through Parent's
    // children list and becomes a component rather than an actor.
    const int Child = W.AddNode({{"name", "Part"}, {"translation", {0, 1, 0}}, {"mesh", Box}}, false);
    W.AddNode({{"name", "Parent"}, {"children", {Child}}});
    // Camera 0 gives a 60 degree vertical field at aspect 1.5, which the camera test expects as
    // 81.79 degrees horizontal; camera 1 has no aspect ratio, and the Cine node's filmback extras
    // supply it.
    W.Doc["cameras"] = {
        {{"type", "perspective"}, {"perspective", {{"yfov", 60.0 * PI / 180.0}, {"aspectRatio", 1.5}, {"znear", 0.1}}}},
        {{"type", "perspective"}, {"perspective", {{"yfov", 0.5}, {"znear", 0.1}}}}};
    W.AddNode({{"name", "Cam"}, {"camera", 0}, {"translation", {0, 1, 0}}});
    W.AddNode({{"name", "Cine"}, {"camera", 1},
        {"extras", {{"cine", true}, {"focalLength", 50}, {"sensorWidth", 36}, {"sensorHeight", 24}}}});
    W.Doc["extensionsUsed"] = {"KHR_lights_punctual"};
    // The point light's range of 5 metres becomes a 500 cm attenuation radius and its colour's
    // green 0.5; the spot light's outer cone of 0.5 radians is 28.65 degrees.
    W.Doc["extensions"] = {{"KHR_lights_punctual",
        {{"lights", {{{"type", "point"}, {"intensity", 100}, {"range", 5}, {"color", {1, 0.5, 0.25}}},
                        {{"type", "spot"}, {"intensity", 10},
                            {"spot", {{"innerConeAngle", 0.1}, {"outerConeAngle", 0.5}}}}}}}}};
    W.AddNode({{"name", "Bulb"}, {"extensions", {{"KHR_lights_punctual", {{"light", 0}}}}}});
    W.AddNode({{"name", "Spot"}, {"extensions", {{"KHR_lights_punctual", {{"light", 1}}}}}});
    W.AddNode({{"name", "Sequence"}, {"extras", {{"levelSequence", "/Game/Sequences/Shot.Shot"}, {"autoPlay", true}}}});
    W.AddNode({{"name", "Sparks"}, {"extras", {{"particleSystem", true}}}});
    W.AddNode({{"name", "Empty"}});
    // The file must exist before Mount so the map is listed; LoadObject then imports it by package
    // path.
    WriteTextFile(Test.Game("Maps/Fixture.gltf"), W.ToString());
    Test.Mount();
    return LoadObject<UWorld>("/Game/Maps/Fixture.Fixture");
}

std::vector<std::string> ActorNames(UWorld* World)
{
    std::vector<std::string> Names;
    // Collects names in the iterator's order, which the tests below compare as the scene's node
    // order.
    for (FActorIterator It(World); It; ++It) Names.push_back(It->GetName());
    return Names;
}

TEST_F(GltfImportTest, RootNodesBecomeActorsOfTheirKindInSceneOrder)
{
    UWorld* World = LoadFixtureMap(*this);
    ASSERT_NE(World, nullptr);
    // Part is absent: only root nodes become actors.
    EXPECT_THAT(ActorNames(World), ElementsAre("Box", "Box_2", "Hidden", "Ghost", "Flags", "Triangle", "Parent", "Cam",
                                       "Cine", "Bulb", "Spot", "Sequence", "Sparks", "Empty"));
    // Each node's kind decides its actor class; a node with no mesh, camera, light or recognised
    // extras, like Empty, stays a plain AActor without a primitive component.
    const std::pair<const char*, UClass*> Kinds[] = {
        {"Box", AStaticMeshActor::StaticClass()},
        {"Parent", AStaticMeshActor::StaticClass()}, // its meshes are those of the nodes below it
        {"Cam", ACameraActor::StaticClass()},
        {"Cine", ACineCameraActor::StaticClass()},
        {"Bulb", APointLight::StaticClass()},
        {"Spot", ASpotLight::StaticClass()},
        {"Sequence", ALevelSequenceActor::StaticClass()},
        {"Sparks", AEmitter::StaticClass()},
        {"Empty", AActor::StaticClass()},
    };
    for (const auto& [Name, Class] : Kinds)
    {
        EXPECT_EQ(World->FindActor(Name)->GetClass(), Class) << Name;
    }
    // The levelSequence and autoPlay extras become the actor's sequence path and auto-play
    // setting.
    ALevelSequenceActor* Sequence = Cast<ALevelSequenceActor>(World->FindActor("Sequence"));
    EXPECT_EQ(Sequence->LevelSequence.ToString(), "/Game/Sequences/Shot.Shot");
    EXPECT_TRUE(Sequence->PlaybackSettings.bAutoPlay);
    EXPECT_NE(World->FindActor("Sparks")->FindComponentByClass<UParticleSystemComponent>(), nullptr);
    EXPECT_EQ(World->FindActor("Empty")->FindComponentByClass<UPrimitiveComponent>(), nullptr);

    // Destroyed actors leave the iteration; the order of the others stays.
    World->DestroyActor(World->FindActor("Box_2"));
    const std::vector<std::string> After = ActorNames(World);
    EXPECT_EQ(After.size(), 13u);
    EXPECT_EQ(After[1], "Hidden");
    // Spawning another actor named Box gets Box_2 again: the name freed by the destroyed actor is
    // reused.
    EXPECT_EQ(World->SpawnActor<AActor>("Box")->GetName(), "Box_2");
}

TEST_F(GltfImportTest, PlacesActorsAndComponentsInEngineUnitsAndAxes)
{
    UWorld* World = LoadFixtureMap(*this);
    ASSERT_NE(World, nullptr);
    // glTF metres, Y up, +Z forward, -X right; engine centimetres, Z up.
    struct FCase
    {
        const char* Actor;
        FVector Location;
        FVector BoundsMin, BoundsMax;
    };
    // Box sits at glTF (1, 2, 3) metres: forward Z 3 becomes engine X 300, right -X 1 becomes
    // engine Y -100, up Y 2 becomes engine Z 200; the box's 0.5 m half-extent spans 50 cm either
    // side.
    const FCase Cases[] = {
        {"Box", {300, -100, 200}, {250, -150, 150}, {350, -50, 250}},
        {"Box_2", {0, 0, 0}, {-50, -50, -50}, {50, 50, 50}},
        // A child node is a component of its root's actor, in its space.
        {"Parent", {0, 0, 0}, {-50, -50, 50}, {50, 50, 150}},
    };
    for (const FCase& Case : Cases)
    {
        AActor* Actor = World->FindActor(Case.Actor);
        const FBox Bounds = Actor->GetComponentsBoundingBox();
        EXPECT_TRUE(Actor->GetActorLocation().Equals(Case.Location)) << Case.Actor;
        EXPECT_TRUE(Bounds.Min.Equals(Case.BoundsMin) && Bounds.Max.Equals(Case.BoundsMax)) << Case.Actor;
    }
    // The child component keeps its node's name, Part.
    EXPECT_EQ(World->FindActor("Parent")->FindComponentByClass<UStaticMeshComponent>()->GetName(), "Part");

    // A glTF triangle facing +Z faces engine +X, and so does its normal.
    const FStaticMeshSection& Section = World->FindActor("Triangle")
                                            ->FindComponentByClass<UStaticMeshComponent>()
                                            ->GetStaticMesh()
                                            ->GetGeometry()
                                            ->Sections.at(0);
    // Positions are taken in index order, so the face direction depends on the winding the
    // importer writes.
    const auto At = [&](size_t I) { return Section.Vertices[Section.Indices[I]].GetPosition(); };
    // The axis change is a mirror: mapping the corners alone gives edges (0, -100, 0) and (0, 0,
    // 100), whose cross product points along -X, so a +X result means the importer also reversed
    // the winding.
    const FVector Face = FVector::CrossProduct(At(1) - At(0), At(2) - At(0));
    EXPECT_TRUE(Face.GetSafeNormal().Equals(FVector(1, 0, 0)));
    EXPECT_TRUE(Section.Vertices[0].GetNormal().Equals(FVector(1, 0, 0)));
}

TEST_F(GltfImportTest, NodesShowingOneMeshShareItsAssetWherePlacementAllows)
{
    FGltfWriter W;
    const int Box = W.AddBox(0.5f);
    // A and B differ only by translation, so both components can use one mesh asset.
    W.AddNode({{"name", "A"}, {"mesh", Box}});
    W.AddNode({{"name", "B"}, {"translation", {4, 0, 0}}, {"mesh", Box}});
    // The quaternion turns 90 degrees about glTF Y; a cube turned that way fills the same box, so
    // Tree's bounds match Parent's in the fixture map.
    const int Turned = W.AddNode(
        {{"name", "Turned"}, {"translation", {0, 1, 0}}, {"rotation", {0, 0.7071068, 0, 0.7071068}}, {"mesh", Box}},
        false);
    W.AddNode({{"name", "Tree"}, {"children", {Turned}}});
    // A turned child below a non-uniform scale is sheared: no component
    // transform places it, so it keeps a copy of its own.
    const int Leaning =
        W.AddNode({{"name", "Leaning"}, {"rotation", {0, 0.3826834, 0, 0.9238795}}, {"mesh", Box}}, false);
    // Leaning turns 45 degrees about glTF Y, its quaternion's y and w being sin and cos of 22.5
    // degrees, and Sheared stretches glTF X by 2.
    W.AddNode({{"name", "Sheared"}, {"scale", {2, 1, 1}}, {"children", {Leaning}}});
    WriteTextFile(Game("Maps/Shared.gltf"), W.ToString());
    Mount();
    UWorld* World = LoadObject<UWorld>("/Game/Maps/Shared.Shared");
    ASSERT_NE(World, nullptr);
    const auto MeshOf = [&](const char* Actor) {
        return World->FindActor(Actor)->FindComponentByClass<UStaticMeshComponent>()->GetStaticMesh();
    };
    // Mesh assets compare by pointer: equal means one shared asset.
    EXPECT_EQ(MeshOf("A"), MeshOf("B"));
    EXPECT_EQ(MeshOf("A"), MeshOf("Tree"));
    EXPECT_NE(MeshOf("A"), MeshOf("Sheared"));
    const FBox Tree = World->FindActor("Tree")->GetComponentsBoundingBox();
    EXPECT_TRUE(Tree.Min.Equals({-50, -50, 50}, 1e-3) && Tree.Max.Equals({50, 50, 150}, 1e-3));
    // The cube turned by 45 degrees, then stretched along glTF X (engine Y).
    const FBox Sheared = World->FindActor("Sheared")->GetComponentsBoundingBox();
    // Turned 45 degrees, the cube reaches 0.7071 m along glTF X and Z; doubling X gives 1.4142 m,
    // so engine Y spans ±141.42 cm, engine X ±70.71 cm from glTF Z, and engine Z ±50 cm from the
    // untouched Y.
    EXPECT_TRUE(Sheared.Min.Equals({-70.71, -141.42, -50}, 0.01) && Sheared.Max.Equals({70.71, 141.42, 50}, 0.01));
}

TEST_F(GltfImportTest, MaterialsSampleTheFilesImagesOrKeepTheirFactors)
{
    // A 2x2 PNG: red, green / blue, white.
    static const char Checker[] = "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00"
                                  "\x00\x00\x02\x08\x02\x00\x00\x00\xfd\xd4"
                                  "\x9a\x73\x00\x00\x00\x12\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\xc0\x00\xc2\x0c\xff"
                                  "\x81\x00\x00\x1f\xee\x05\xfb\x0b\xd9\x68"
                                  "\x8b\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
    // Only the header of a PNG 9000 pixels wide: refused before decoding.
    const std::string Huge = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAIygAAAAQCAIAAAD0y0MsAAAAAElFTkSuQmCC";
    FGltfWriter W;
    // sizeof minus one drops the literal's terminating NUL, so the view holds exactly the PNG
    // bytes; the file written below does the same.
    const int View = W.AddView(Checker, sizeof(Checker) - 1);
    // Image 0 lives in the buffer and image 1 beside the map file; images 2 to 4 are unusable: a
    // file that does not exist, data that decodes as no image, and a header too large to accept.
    W.Doc["images"] = {{{"name", "Checker"}, {"bufferView", View}, {"mimeType", "image/png"}}, {{"uri", "Beside.png"}},
        {{"uri", "Missing.png"}}, {{"name", "Garbage"}, {"uri", "data:image/png;base64,AAAA"}},
        {{"name", "Huge"}, {"uri", Huge}}};
    // These are glTF's standard sampler codes; the assertions below show them mapped to nearest
    // magnification, no mips, clamp on U and mirror on V.
    W.Doc["samplers"] = {{{"magFilter", 9728}, {"minFilter", 9729}, {"wrapS", 33071}, {"wrapT", 33648}}};
    // Textures 0 and 1 both sample image 0, with and without the sampler; textures 2 to 5 sample
    // images 1 to 4 in turn.
    W.Doc["textures"] = {{{"source", 0}, {"sampler", 0}}, {{"source", 0}}, {{"source", 1}}, {{"source", 2}},
        {{"source", 3}}, {{"source", 4}}};
    const auto Textured = [](nlohmann::json Material, int Texture) {
        Material["pbrMetallicRoughness"] = {
            {"baseColorFactor", {0.5, 0.25, 1, 1}}, {"baseColorTexture", {{"index", Texture}}}};
        return Material;
    };
    W.AddMaterial(Textured({{"name", "Embedded"}, {"normalTexture", {{"index", 1}, {"scale", 0.5}}}}, 0));
    W.AddMaterial(Textured({{"name", "Beside"}}, 2));
    // Materials 2 to 4 each sample one of the unusable images through textures 3 to 5.
    for (int Texture = 3; Texture <= 5; ++Texture) W.AddMaterial(Textured({{"name", "Broken"}}, Texture));
    W.AddNode({{"name", "Box"}, {"mesh", W.AddBox(0.5f)}});
    WriteTextFile(Game("Maps/Textured.gltf"), W.ToString());
    WriteTextFile(Game("Maps/Beside.png"), std::string(Checker, sizeof(Checker) - 1));
    Mount();
    FLogCapture Log;
    FGltfScene Scene;
    std::string Reason;
    ASSERT_TRUE(ImportGltfFile(Game("Maps/Textured.gltf"), Scene, Reason)) << Reason;
    // Unusable images do not drop their materials: all five are present.
    ASSERT_EQ(Scene.Materials.size(), 5u);

    const FMaterialData& Embedded = Scene.Materials[0].Data;
    ASSERT_TRUE(Embedded.BaseColorTexture);
    const FTextureData& Base = *Embedded.BaseColorTexture.Texture;
    ASSERT_EQ(Base.Width(), 2);
    ASSERT_EQ(Base.Height(), 2);
    // Four RGBA bytes per texel, rows top to bottom, in the colour order listed on Checker.
    const std::vector<uint8> Expected = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    EXPECT_EQ(Base.Mips[0].Pixels, Expected);
    EXPECT_EQ(Base.Sampler.WrapU, ETextureWrap::Clamp);
    EXPECT_EQ(Base.Sampler.WrapV, ETextureWrap::Mirror);
    EXPECT_TRUE(Base.Sampler.bNearestMagnification);
    EXPECT_TRUE(Base.Sampler.bNoMips);
    // The same image through a texture without a sampler: glTF's defaults.
    ASSERT_TRUE(Embedded.NormalTexture);
    EXPECT_EQ(Embedded.NormalTexture.Texture->Mips[0].Pixels, Expected);
    EXPECT_EQ(Embedded.NormalTexture.Texture->Sampler, FTextureSampler());
    EXPECT_FLOAT_EQ(Embedded.NormalScale, 0.5f);

    // Beside.png is found relative to the map's folder and decodes to the same texels.
    ASSERT_TRUE(Scene.Materials[1].Data.BaseColorTexture);
    EXPECT_EQ(Scene.Materials[1].Data.BaseColorTexture.Texture->Mips[0].Pixels, Expected);

    // Unusable images leave their materials to their factors, each with an
    // error line naming the image; the map loads.
    for (size_t M = 2; M < 5; ++M)
    {
        EXPECT_FALSE(Scene.Materials[M].Data.BaseColorTexture) << M;
        EXPECT_EQ(Scene.Materials[M].Data.BaseColor, (FLinearColor{0.5f, 0.25f, 1.f, 1.f})) << M;
    }
    // Each error reads as the map path, then the image by name or by URI when unnamed, its
    // problem, and the fallback sentence.
    const std::string Map = Game("Maps/Textured.gltf") + ": image ";
    const std::string Fallback = "; materials sampling it use their factors alone";
    for (const std::string Error : {"\"Missing.png\" cannot be read: the external file \"Missing.png\": cannot open "
                                    "the file: No such file or directory",
             "\"Garbage\" is not a PNG or JPEG image that can be read (Image not of any known type, or corrupt)",
             "\"Huge\" is 9000x16 pixels; textures are limited to 8192 on a side"})
    {
        EXPECT_TRUE(Log.Contains("LogContent", ELogVerbosity::Error, Map + Error + Fallback)) << Error;
    }
}

TEST_F(GltfImportTest, TexturesPastTheMapsMemoryBudgetAreRefusedAndTheMapStillLoads)
{
    // 64x64 texels and their mip chain: 4 * (4096 + 1024 + 256 + 64 + 16 + 4 + 1) bytes.
    constexpr uint64 OneTexture = 21844;
    FGltfWriter W;
    // Three distinct 64x64 images, each decoding to 21844 bytes with its mip chain.
    W.Doc["images"] = {{{"uri", "Red.png"}}, {{"uri", "Green.png"}}, {{"uri", "Blue.png"}}};
    W.Doc["samplers"] = {{{"wrapS", 33071}}};
    // The last samples the first image with another sampler: its own copy.
    W.Doc["textures"] = {{{"source", 0}}, {{"source", 1}}, {{"source", 2}}, {{"source", 0}, {"sampler", 0}}};
    for (int Texture = 0; Texture < 4; ++Texture)
    {
        W.AddMaterial({{"pbrMetallicRoughness",
            {{"baseColorFactor", {0.5, 0.25, 1, 1}}, {"baseColorTexture", {{"index", Texture}}}}}});
    }
    W.AddNode({{"name", "Box"}, {"mesh", W.AddBox(0.5f)}});
    WriteTextFile(Game("Maps/Budget.gltf"), W.ToString());
    WriteTextFile(Game("Maps/Red.png"), EncodeSolidPng(64, 64, 255, 0, 0));
    WriteTextFile(Game("Maps/Green.png"), EncodeSolidPng(64, 64, 0, 255, 0));
    WriteTextFile(Game("Maps/Blue.png"), EncodeSolidPng(64, 64, 0, 0, 255));
    Mount();
    // Room for two textures exactly.
    FContentLimitsScope Limits({.TextureMemoryBudgetBytes = 2 * OneTexture});
    FLogCapture Log;
    FGltfScene Scene;
    std::string Reason;
    ASSERT_TRUE(ImportGltfFile(Game("Maps/Budget.gltf"), Scene, Reason)) << Reason;
    ASSERT_EQ(Scene.Materials.size(), 4u);
    ASSERT_TRUE(Scene.Materials[0].Data.BaseColorTexture);
    ASSERT_TRUE(Scene.Materials[1].Data.BaseColorTexture);
    // Texel 0's green byte being 255 shows material 1 kept the Green image, so the accepted
    // textures are the first two.
    EXPECT_EQ(Scene.Materials[1].Data.BaseColorTexture.Texture->Mips[0].Pixels[1], 255);
    for (size_t M = 2; M < 4; ++M)
    {
        EXPECT_FALSE(Scene.Materials[M].Data.BaseColorTexture) << M;
        EXPECT_EQ(Scene.Materials[M].Data.BaseColor, (FLinearColor{0.5f, 0.25f, 1.f, 1.f})) << M;
    }
    const std::string Budget = "more than the 0 bytes left of the map's texture memory budget of 43688 bytes "
                               "(TextureMemoryBudgetMiB); materials sampling it use their factors alone";
    EXPECT_TRUE(Log.Contains("LogContent", ELogVerbosity::Error,
        Game("Maps/Budget.gltf") + ": image \"Blue.png\" (64x64) would take 21844 bytes decoded, " + Budget));
    EXPECT_TRUE(Log.Contains("LogContent", ELogVerbosity::Error,
        Game("Maps/Budget.gltf") +
            ": texture 3 (image \"Red.png\" with another sampler, so a copy of its texels) would take 21844 bytes "
            "decoded, " +
            Budget));

    // The budget is the map's: the next import starts from nothing again.
    FGltfScene Again;
    // Limits is still in scope, so this second import runs under the same 43688-byte budget and
    // again keeps the first two textures.
    ASSERT_TRUE(ImportGltfFile(Game("Maps/Budget.gltf"), Again, Reason)) << Reason;
    EXPECT_TRUE(Again.Materials[0].Data.BaseColorTexture);
    EXPECT_TRUE(Again.Materials[1].Data.BaseColorTexture);
}

TEST_F(GltfImportTest, NodeExtrasSetActorAndComponentFlags)
{
    UWorld* World = LoadFixtureMap(*this);
    ASSERT_NE(World, nullptr);
    struct FCase
    {
        const char* Actor;
        bool bHiddenEd, bVisible, bRendered, bHiddenInGame, bCastShadow, bCastHiddenShadow, bCustomDepth;
        int32 Stencil;
        ERendererStencilMask Mask;
    };
    // Hidden only marks its actor hidden in the editor. Ghost's visible=false makes the component
    // invisible and unrendered, while Flags stays visible but hiddenInGame stops it rendering.
    // Flags' extras also set stencil 7, write mask 4, custom depth and hidden shadow, and turn
    // cast shadow off.
    const FCase Cases[] = {
        {"Box", false, true, true, false, true, false, false, 0, ERendererStencilMask::ERSM_Default},
        {"Hidden", true, true, true, false, true, false, false, 0, ERendererStencilMask::ERSM_Default},
        {"Ghost", false, false, false, false, true, false, false, 0, ERendererStencilMask::ERSM_Default},
        {"Flags", false, true, false, true, false, true, true, 7, ERendererStencilMask::ERSM_4},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Actor);
        AActor* Actor = World->FindActor(Case.Actor);
        const UPrimitiveComponent* Component = Actor->FindComponentByClass<UPrimitiveComponent>();
        EXPECT_EQ(Actor->IsHiddenEd(), Case.bHiddenEd);
        EXPECT_EQ(Component->IsVisible(), Case.bVisible);
        EXPECT_EQ(Component->ShouldRender(), Case.bRendered);
        EXPECT_EQ(Component->IsHiddenInGame(), Case.bHiddenInGame);
        EXPECT_EQ(Component->GetCastShadow(), Case.bCastShadow);
        EXPECT_EQ(Component->GetCastHiddenShadow(), Case.bCastHiddenShadow);
        EXPECT_EQ(Component->GetRenderCustomDepth(), Case.bCustomDepth);
        EXPECT_EQ(Component->GetCustomDepthStencilValue(), Case.Stencil);
        EXPECT_EQ(Component->GetCustomDepthStencilWriteMask(), Case.Mask);
    }
}

TEST_F(GltfImportTest, CamerasAndLightsLookWhereTheFileSays)
{
    UWorld* World = LoadFixtureMap(*this);
    ASSERT_NE(World, nullptr);
    // Without rotation glTF cameras and lights look down glTF -Z: engine -X.
    struct FCameraCase
    {
        const char* Actor;
        float FieldOfView; // horizontal, degrees
        float AspectRatio;
        float FocalLength; // cine cameras only
    };
    // Horizontal field = 2·atan(tan(yfov/2)·aspect): 2·atan(tan 30°·1.5) = 81.787°. For the cine
    // camera it is 2·atan(18/50) = 39.598°, half the 36 mm sensor over the 50 mm lens, and 36/24
    // gives its 1.5 aspect.
    const FCameraCase Cameras[] = {
        {"Cam", 81.78679f, 1.5f, 0.f},   // yfov 60 degrees at 3:2
        {"Cine", 39.59775f, 1.5f, 50.f}, // a 50 mm lens on a 36 x 24 mm filmback
    };
    for (const FCameraCase& Case : Cameras)
    {
        SCOPED_TRACE(Case.Actor);
        ACameraActor* Camera = Cast<ACameraActor>(World->FindActor(Case.Actor));
        ASSERT_NE(Camera, nullptr);
        UCameraComponent* Component = Camera->GetCameraComponent();
        // Neither node has a rotation, so both cameras face engine -X with Z up.
        EXPECT_TRUE(Component->GetComponentQuat().GetForwardVector().Equals(FVector(-1, 0, 0)));
        EXPECT_TRUE(Component->GetComponentQuat().GetUpVector().Equals(FVector(0, 0, 1)));
        EXPECT_NEAR(Component->FieldOfView, Case.FieldOfView, 1e-3);
        if (UCineCameraComponent* Cine = Cast<UCineCameraComponent>(Component))
        {
            EXPECT_FLOAT_EQ(Cine->CurrentFocalLength, Case.FocalLength);
            EXPECT_FLOAT_EQ(Cine->Filmback.SensorWidth / Cine->Filmback.SensorHeight, Case.AspectRatio);
        }
        else
        {
            EXPECT_NEAR(Component->AspectRatio, Case.AspectRatio, 1e-6);
        }
    }
    // Cam's glTF translation (0, 1, 0) is 1 m up: engine Z 100.
    EXPECT_TRUE(World->FindActor("Cam")->GetActorLocation().Equals(FVector(0, 0, 100)));

    struct FLightCase
    {
        const char* Actor;
        float Intensity;
        float AttenuationRadius; // point lights: cm
        float OuterConeAngle;    // spot lights: degrees
        float Green;
    };
    // Bulb's range of 5 m becomes 500 cm and Spot's outer cone of 0.5 rad is 28.648°; a spot's
    // radius is not checked, and Spot has no colour, so its green stays 1.
    const FLightCase Lights[] = {
        {"Bulb", 100.f, 500.f, 0.f, 0.5f},
        {"Spot", 10.f, 0.f, 28.64789f, 1.f},
    };
    for (const FLightCase& Case : Lights)
    {
        SCOPED_TRACE(Case.Actor);
        ALight* Light = Cast<ALight>(World->FindActor(Case.Actor));
        ASSERT_NE(Light, nullptr);
        ULightComponent* Component = Light->GetLightComponent();
        EXPECT_FLOAT_EQ(Component->Intensity, Case.Intensity);
        EXPECT_FLOAT_EQ(Component->LightColor.G, Case.Green);
        EXPECT_TRUE(Component->GetDirection().Equals(FVector(-1, 0, 0)));
        if (auto* Spot = Cast<USpotLightComponent>(Component))
        {
            EXPECT_NEAR(Spot->OuterConeAngle, Case.OuterConeAngle, 1e-4);
        }
        else if (auto* Point = Cast<UPointLightComponent>(Component))
        {
            EXPECT_FLOAT_EQ(Point->AttenuationRadius, Case.AttenuationRadius);
        }
    }
}

TEST_F(GltfImportTest, MaterialsTakeGltfValuesAndExtras)
{
    UWorld* World = LoadFixtureMap(*this);
    ASSERT_NE(World, nullptr);
    UMaterialInterface* Glass =
        World->FindActor("Triangle")->FindComponentByClass<UPrimitiveComponent>()->GetMaterial(0);
    ASSERT_NE(Glass, nullptr);
    // Opacity 0.3 is the alpha of baseColorFactor and BLEND maps to Translucent; specular and the
    // two translucency flags come from the material's extras.
    const FMaterialData& Data = Glass->GetMaterial()->Data;
    EXPECT_EQ(Data.BlendMode, EBlendMode::Translucent);
    EXPECT_FLOAT_EQ(Data.Opacity, 0.3f);
    EXPECT_FLOAT_EQ(Data.BaseColor.G, 0.4f);
    EXPECT_FLOAT_EQ(Data.Specular, 0.9f);
    EXPECT_FLOAT_EQ(Data.Roughness, 0.1f);
    EXPECT_TRUE(Data.bLateTranslucency);
    EXPECT_TRUE(Data.bTranslucentCustomDepth);
    // The box mesh is added without a material, so it gets the engine default material.
    EXPECT_EQ(World->FindActor("Box")->FindComponentByClass<UPrimitiveComponent>()->GetMaterial(0),
        UMaterial::GetDefaultMaterial());
}

TEST_F(GltfImportTest, ExternalFilesMustBeRegularFilesInsideTheMounts)
{
    namespace fs = std::filesystem;
    FGltfWriter W;
    W.AddNode({{"name", "Cube"}, {"mesh", W.AddBox(0.5f)}});
    const std::string& Bytes = W.GetBuffer();
    // Secret.bin sits in Root, outside the game content folder, and is the file every escape case
    // tries to reach.
    WriteTextFile(Root + "/Secret.bin", Bytes);
    WriteTextFile(Game("Maps/Beside.bin"), Bytes);
    WriteTextFile(Game("Buffers/Shared.bin"), Bytes);
    WriteTextFile(Game("Maps/Short.bin"), Bytes.substr(0, Bytes.size() - 4));
    // Big.bin is the buffer plus 128 KiB of zeros, past the 64 KiB cap set below.
    WriteTextFile(Game("Maps/Big.bin"), Bytes + std::string(128 << 10, '\0'));
    // Link.bin lies inside the mount but resolves to the file outside it.
    fs::create_symlink(Root + "/Secret.bin", Game("Maps/Link.bin"));
    // A FIFO is not a regular file; opening one for reading can block until a writer appears,
    // which the guard below covers.
    ASSERT_EQ(::mkfifo(Game("Maps/Pipe.bin").c_str(), 0600), 0);
    // A name found only in the working directory must not be read from there.
    const std::string CwdName = "tavik-cwd-" + std::to_string(::getpid()) + ".bin";
    // The process id keeps the name distinct between test processes; the destructor removes the
    // file even when an assertion returns early.
    struct FRemoveOnExit
    {
        std::string Path;
        ~FRemoveOnExit() { std::filesystem::remove(Path); }
    } CwdFile{fs::current_path().string() + "/" + CwdName};
    WriteTextFile(CwdFile.Path, Bytes);

    json Big = json::parse(W.WithBufferUri("Big.bin"));
    // byteLength is raised to the file's real size so that only the size cap, not a length
    // mismatch, rejects Big.
    Big["buffers"][0]["byteLength"] = Bytes.size() + (128 << 10);
    json Image = json::parse(W.ToString());
    // The image URI climbs out of the mount and is checked the same way as buffer URIs.
    Image["images"] = {{{"uri", "../../../Secret.png"}}};

    struct FCase
    {
        std::string Map;
        std::string Document;
        bool bListed;
        bool bLoads;
        std::string Reason;
    };
    const FCase Cases[] = {
        {"Beside", W.WithBufferUri("Beside.bin"), true, true, ""},
        {"Shared", W.WithBufferUri("../Buffers/Shared.bin"), true, true, ""},
        {"Escape", W.WithBufferUri("../../../Secret.bin"), false, false, "outside the project's content folders"},
        {"Encoded", W.WithBufferUri("..%2F..%2F..%2FSecret.bin"), false, false,
            "outside the project's content folders"},
        {"Link", W.WithBufferUri("Link.bin"), false, false, "outside the project's content folders"},
        {"Image", Image.dump(), false, false, "outside the project's content folders"},
        {"Cwd", W.WithBufferUri(CwdName), false, false, "No such file"},
        {"Pipe", W.WithBufferUri("Pipe.bin"), false, false, "FIFO"},
        {"Big", Big.dump(), false, false, "cap"},
        // Buffers are read when the map is opened, not when it is listed.
        {"Short", W.WithBufferUri("Short.bin"), true, false, "size mismatch"},
    };
    for (const FCase& Case : Cases) WriteTextFile(Game("Maps/" + Case.Map + ".gltf"), Case.Document);

    const uint64 SavedCap = ContentFiles::GetMaxFileBytes();
    // A 64 KiB cap for the test's duration; the saved value is restored after the loop.
    ContentFiles::SetMaxFileBytes(64 << 10);
    FLogCapture Capture;
    {
        // If Mount blocks opening the FIFO, after 10 seconds the callback opens it read-write and
        // closes it, giving the blocked open a writer so it returns; Finish reports whether Mount
        // ended before that.
        FHangGuard Guard(std::chrono::seconds(10), [this] { ::close(::open(Game("Maps/Pipe.bin").c_str(), O_RDWR)); });
        Mount();
        EXPECT_TRUE(Guard.Finish()) << "listing the maps waited on a FIFO";
    }
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Map);
        const std::string File = "Maps/" + Case.Map + ".gltf";
        const std::string Package = "/Game/Maps/" + Case.Map;
        FARFilter Filter;
        Filter.PackageNames = {Package};
        // Listing rejects every map except Beside, Shared and Short, logging exactly one error
        // naming each rejected file.
        EXPECT_EQ(PackageNames(Filter).size(), Case.bListed ? 1u : 0u);
        EXPECT_EQ(ErrorsAbout(Capture, File).size(), Case.bListed ? 0u : 1u);
        EXPECT_EQ(LoadObject<UWorld>(Package) != nullptr, Case.bLoads);
        // Opening checks again, whatever the listing found.
        FGltfScene Scene;
        std::string Reason;
        // ImportGltfFile is called directly on the file, so these checks hold even for maps the
        // listing already dropped; the reason must contain the case's fragment.
        EXPECT_EQ(ImportGltfFile(Game(File), Scene, Reason), Case.bLoads);
        EXPECT_NE(Reason.find(Case.Reason), std::string::npos) << Reason;
        if (!Case.bLoads)
        {
            // Across listing, LoadObject and the direct import, each failing map gathers exactly
            // one error line about it, carrying the same reason.
            const auto Errors = ErrorsAbout(Capture, File);
            ASSERT_EQ(Errors.size(), 1u);
            EXPECT_NE(Errors[0].find(Case.Reason), std::string::npos) << Errors[0];
        }
    }
    ContentFiles::SetMaxFileBytes(SavedCap);
}

TEST_F(GltfImportTest, SparseAccessorsReadLikeTheirDenseEquivalents)
{
    // A triangle in a buffer, and the same triangle written sparsely.
    const std::vector<float> Dense = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const std::vector<uint32_t> Indices = {0, 1, 2};
    struct FCase
    {
        const char* Name;
        std::vector<float> Base; // positions in the view; empty: no view (zeros)
        int IndexType;           // 5121, 5123, 5125
        std::vector<uint32_t> Targets;
        std::vector<float> Values;
        const char* Error; // empty: reads as Dense
    };
    // OverAView patches element 1 of a view holding 9s there, and WithoutAView starts from zeros
    // and sets elements 1 and 2. UnsignedIntIndices replaces all three elements. The failing cases
    // name index 3 of a three-element accessor, use float indices, or give two indices with values
    // for only one element.
    const FCase Cases[] = {
        {"OverAView", {0, 0, 0, 9, 9, 9, 0, 1, 0}, 5123, {1}, {1, 0, 0}, ""},
        {"WithoutAView", {}, 5121, {1, 2}, {1, 0, 0, 0, 1, 0}, ""},
        {"UnsignedIntIndices", {9, 9, 9, 9, 9, 9, 9, 9, 9}, 5125, {0, 1, 2}, Dense, ""},
        {"IndexPastTheEnd", {}, 5125, {1, 3}, {1, 0, 0, 0, 1, 0}, "substitutes the element 3"},
        {"FloatIndices", {}, 5126, {1}, {1, 0, 0}, "not unsigned integers"},
        {"ShortValues", {}, 5121, {1, 2}, {1, 0, 0}, "reads past the end"},
    };
    auto Positions = [](const FGltfScene& Scene) {
        std::vector<FVector> Out;
        for (const FStaticMeshVertex& V : Scene.Actors.at(0).Components.at(0).Mesh->Sections.at(0).Vertices)
            Out.push_back(V.GetPosition());
        return Out;
    };

    FGltfWriter Reference;
    // The dense triangle imported once supplies the expected positions, already in engine units
    // and axes, for every passing case.
    Reference.AddNode({{"name", "Tri"}, {"mesh", Reference.AddMesh(Dense, Indices)}});
    WriteTextFile(Game("Dense.gltf"), Reference.ToString());
    FGltfScene Expected;
    std::string Reason;
    ASSERT_TRUE(ImportGltfFile(Game("Dense.gltf"), Expected, Reason)) << Reason;

    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FGltfWriter W;
        // Without a base, the dense positions still build the view, only for the accessor to lose
        // it on the next line, so its elements start as zeros.
        W.AddNode({{"name", "Tri"}, {"mesh", W.AddMesh(Case.Base.empty() ? Dense : Case.Base, Indices)}});
        json& Accessor = W.Doc["accessors"][0];
        if (Case.Base.empty()) Accessor.erase("bufferView");
        std::string Packed;
        for (const uint32_t Target : Case.Targets)
        {
            // 5121, 5123 and 5125 are glTF's unsigned byte, short and int index types, one, two
            // and four bytes wide; 5126 is float.
            const size_t Size = Case.IndexType == 5121 ? 1 : Case.IndexType == 5123 ? 2 : 4;
            if (Case.IndexType == 5126)
            {
                const float F = static_cast<float>(Target);
                Packed.append(reinterpret_cast<const char*>(&F), 4);
            }
            else
            {
                // Takes the first Size bytes of the 32-bit target, which are its low-order bytes
                // on a little-endian host, matching glTF's little-endian buffers.
                Packed.append(reinterpret_cast<const char*>(&Target), Size);
            }
        }
        // count is the number of targets; each target index replaces that element of the base with
        // the matching vec3 from values.
        Accessor["sparse"] = {{"count", Case.Targets.size()},
            {"indices", {{"bufferView", W.AddView(Packed.data(), Packed.size())}, {"componentType", Case.IndexType}}},
            {"values", {{"bufferView", W.AddView(Case.Values.data(), Case.Values.size() * 4)}}}};
        WriteTextFile(Game("Sparse.gltf"), W.ToString());

        FGltfScene Scene;
        Reason.clear();
        const bool bImported = ImportGltfFile(Game("Sparse.gltf"), Scene, Reason);
        if (*Case.Error)
        {
            EXPECT_FALSE(bImported);
            EXPECT_NE(Reason.find(Case.Error), std::string::npos) << Reason;
            continue;
        }
        ASSERT_TRUE(bImported) << Reason;
        const auto Got = Positions(Scene), Want = Positions(Expected);
        ASSERT_EQ(Got.size(), Want.size());
        // Compares vertex by vertex against the dense import, within Equals' default tolerance.
        for (size_t I = 0; I < Got.size(); ++I) EXPECT_TRUE(Got[I].Equals(Want[I])) << I;
    }
}

TEST_F(GltfImportTest, ASkinnedNodeIsLoggedWithItsFile)
{
    FGltfWriter W;
    // The joint is not a root; Body names it both as its skin joint and as its child.
    const int Joint = W.AddNode({{"name", "Joint"}}, false);
    W.Doc["skins"] = {{{"joints", {Joint}}}};
    W.AddNode({{"name", "Body"}, {"mesh", W.AddBox(0.5f)}, {"skin", 0}, {"children", {Joint}}});
    WriteTextFile(Game("Maps/Skinned.gltf"), W.ToString());
    FLogCapture Capture;
    FGltfScene Scene;
    std::string Reason;
    // A skinned node does not fail the import; the test only needs some log line naming both
    // skinning and the file.
    ASSERT_TRUE(ImportGltfFile(Game("Maps/Skinned.gltf"), Scene, Reason)) << Reason;
    bool bFound = false;
    for (const FLogLine& Line : Capture.Lines())
    {
        bFound |= Line.Message.find("skinned") != std::string::npos &&
                  Line.Message.find(Game("Maps/Skinned.gltf")) != std::string::npos;
    }
    EXPECT_TRUE(bFound);
}

TEST_F(GltfImportTest, BadLightsAreLeftOutWithAWarningAndTheSkyComesFromTheSceneExtras)
{
    FGltfWriter W;
    W.Doc["extensionsUsed"] = {"KHR_lights_punctual"};
    // Dark has a negative intensity, and Pale and Tinted a negative colour channel; Tinted also
    // sits on a child node, so children are checked too.
    W.Doc["extensions"] = {{"KHR_lights_punctual",
        {{"lights", {
                        {{"name", "Good"}, {"type", "point"}, {"intensity", 5}},
                        {{"name", "Dark"}, {"type", "point"}, {"intensity", -1}},
                        {{"name", "Pale"}, {"type", "directional"}, {"intensity", 3}, {"color", {-1, 1, 1}}},
                        {{"name", "Tinted"}, {"type", "spot"}, {"intensity", 2}, {"color", {1, -0.5, 1}},
                            {"spot", {{"outerConeAngle", 0.5}}}},
                    }}}}};
    W.AddNode({{"name", "Floor"}, {"mesh", W.AddBox(0.5f)}});
    W.AddNode({{"name", "GoodNode"}, {"extensions", {{"KHR_lights_punctual", {{"light", 0}}}}}});
    W.AddNode({{"name", "DarkNode"}, {"extensions", {{"KHR_lights_punctual", {{"light", 1}}}}}});
    W.AddNode({{"name", "PaleNode"}, {"extensions", {{"KHR_lights_punctual", {{"light", 2}}}}}});
    const int Child =
        W.AddNode({{"name", "TintedNode"}, {"extensions", {{"KHR_lights_punctual", {{"light", 3}}}}}}, false);
    W.AddNode({{"name", "Holder"}, {"children", {Child}}});
    // The sky colour is scaled by intensity: (0.5, 1, 2) × 0.5 = (0.25, 0.5, 1) with alpha 1, as
    // checked below.
    W.Doc["scenes"][0]["extras"] = {{"ambientSky", {{"color", {0.5, 1, 2}}, {"intensity", 0.5}}}};
    WriteTextFile(Game("Maps/Lights.gltf"), W.ToString());

    FLogCapture Capture;
    FGltfScene Scene;
    std::string Reason;
    ASSERT_TRUE(ImportGltfFile(Game("Maps/Lights.gltf"), Scene, Reason)) << Reason;
    std::vector<std::string> Lights;
    for (const FImportedActor& Actor : Scene.Actors)
    {
        if (Actor.Kind == EImportedActorKind::PointLight || Actor.Kind == EImportedActorKind::SpotLight ||
            Actor.Kind == EImportedActorKind::DirectionalLight)
        {
            Lights.push_back(Actor.Name);
        }
    }
    // Only GoodNode survives as a light actor; Floor and Holder are other kinds.
    EXPECT_THAT(Lights, ElementsAre("GoodNode"));
    for (const char* Name : {"Dark", "Pale", "Tinted"})
    {
        bool bWarned = false;
        for (const FLogLine& Line : Capture.Lines())
        {
            // Warnings are matched by the light's name from the file, not the node's.
            bWarned |= Line.Verbosity == ELogVerbosity::Warning && Line.Message.find(Name) != std::string::npos;
        }
        EXPECT_TRUE(bWarned) << Name;
    }
    EXPECT_EQ(Scene.AmbientSky, (FLinearColor{0.25f, 0.5f, 1.f, 1.f}));

    // A sky that is not an object is a broken file.
    W.Doc["scenes"][0]["extras"] = {{"ambientSky", 3}};
    WriteTextFile(Game("Maps/Lights.gltf"), W.ToString());
    // Scene is reused; only the false result and the reason matter here.
    EXPECT_FALSE(ImportGltfFile(Game("Maps/Lights.gltf"), Scene, Reason));
    EXPECT_THAT(Reason, testing::HasSubstr("ambientSky"));
}

} // namespace
