// Content services: the registry's queries, glTF import, level sequences,
// materials, the content watcher, and bad files.
#include "ContentFixture.h"

#include "Content/LevelSequence.h"
#include "Content/Material.h"
#include "Content/SoftObjectPath.h"
#include "Core/FrameRate.h"
#include "Core/Logging.h"
#include "Engine/World.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace {

using nlohmann::json;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

// One Cube node holding a box of half-size 0.5 m, written as glTF text and reused by the tests as
// a valid map.
std::string SimpleMap()
{
    FGltfWriter Writer;
    Writer.AddNode({{"name", "Cube"}, {"mesh", Writer.AddBox(0.5f)}});
    return Writer.ToString();
}

// A sequence with only a display rate and a playback range of frames 0 to 10, no bindings; Rate is
// written as a string.
std::string SimpleSequence(const std::string& Rate = "24")
{
    return json{{"displayRate", Rate}, {"playbackRange", {{"startFrame", 0}, {"endFrame", 10}}}}.dump();
}

class ContentTest : public FContentTestBase, public testing::Test
{
};

TEST_F(ContentTest, RegistryQueriesByClassPathAndRecursion)
{
    WriteTextFile(Game("Maps/Level1.gltf"), SimpleMap());
    // A name ending in .notamap is not a map file, so in Sub only Level2.gltf should be listed.
    WriteTextFile(Game("Maps/Sub/Level2.glb.notamap"), "ignored");
    WriteTextFile(Game("Maps/Sub/Level2.gltf"), SimpleMap());
    WriteTextFile(Game("Sequences/Shot.sequence.json"), SimpleSequence());
    WriteTextFile(Game("Materials/Red.material.json"), R"({"baseColor": [1, 0, 0]})");
    // readme.json has none of the asset suffixes; no class query below returns it.
    WriteTextFile(Game("Notes/readme.json"), "{}");
    // Engine and plugin roots are mounted too, so a query without paths spans all three roots.
    WriteTextFile(EngineContent("Sequences/EngineShot.sequence.json"), SimpleSequence());
    WriteTextFile(PluginContent("Maps/PluginMap.gltf"), SimpleMap());
    WriteTextFile(PluginContent("Sequences/PluginShot.sequence.json"), SimpleSequence());
    Mount();

    FARFilter Maps;
    Maps.ClassNames = {"World"};
    Maps.PackagePaths = {"/Game"};
    Maps.bRecursivePaths = true;
    Maps.bRecursiveClasses = true;
    // Recursive paths take /Game down into Maps/Sub, and the files outside Maps are filtered out
    // by class.
    EXPECT_THAT(PackageNames(Maps), ElementsAre("/Game/Maps/Level1", "/Game/Maps/Sub/Level2"));

    Maps.bRecursivePaths = false;
    Maps.PackagePaths = {"/Game/Maps"};
    // Without recursion only packages directly in /Game/Maps count, so Sub/Level2 drops out.
    EXPECT_THAT(PackageNames(Maps), ElementsAre("/Game/Maps/Level1"));

    FARFilter Sequences;
    Sequences.ClassNames = {"LevelSequence"};
    Sequences.bRecursiveClasses = true;
    // No PackagePaths means every mounted root; the three results are compared without regard to
    // order.
    EXPECT_THAT(PackageNames(Sequences), UnorderedElementsAre("/Game/Sequences/Shot", "/Engine/Sequences/EngineShot",
        "/TestPlugin/Sequences/PluginShot"));

    // Recursive classes: a material is a material interface.
    FARFilter Interfaces;
    Interfaces.ClassNames = {"MaterialInterface"};
    // Red's class is Material, so an exact match on MaterialInterface finds nothing until
    // subclasses are allowed.
    EXPECT_TRUE(PackageNames(Interfaces).empty());
    Interfaces.bRecursiveClasses = true;
    EXPECT_THAT(PackageNames(Interfaces), ElementsAre("/Game/Materials/Red"));

    // An object path is the package name, a dot, and the asset name, which equals the file's base
    // name.
    const FAssetData Map = IAssetRegistry::Get().GetAssetByObjectPath("/Game/Maps/Level1.Level1");
    EXPECT_EQ(Map.AssetClass, "World");
    EXPECT_EQ(Map.PackagePath, "/Game/Maps");
    EXPECT_EQ(Map.GetObjectPathString(), "/Game/Maps/Level1.Level1");
}

TEST_F(ContentTest, PackageNamesAndSoftObjectPaths)
{
    WriteTextFile(Game("Maps/Level1.gltf"), SimpleMap());
    WriteTextFile(Game("Sequences/Shot.sequence.json"), SimpleSequence());
    Mount();

    std::string Reason;
    EXPECT_TRUE(FPackageName::IsValidLongPackageName("/Game/Maps/Level1"));
    // The rejected forms: empty, no leading slash, an unmounted root, an object path with a dot, a
    // trailing slash, an empty segment, a space, and a root with nothing under it.
    EXPECT_FALSE(FPackageName::IsValidLongPackageName("", false, &Reason));
    EXPECT_FALSE(FPackageName::IsValidLongPackageName("Game/Maps/Level1", false, &Reason));
    EXPECT_FALSE(FPackageName::IsValidLongPackageName("/Nowhere/Level1", false, &Reason));
    // Only the unmounted root's reason is checked; it must name the mounted roots as what is
    // expected.
    EXPECT_NE(Reason.find("mounted root"), std::string::npos) << Reason;
    EXPECT_FALSE(FPackageName::IsValidLongPackageName("/Game/Maps/Level1.Level1", false, &Reason));
    EXPECT_FALSE(FPackageName::IsValidLongPackageName("/Game/Maps/", false, &Reason));
    EXPECT_FALSE(FPackageName::IsValidLongPackageName("/Game//Level1", false, &Reason));
    EXPECT_FALSE(FPackageName::IsValidLongPackageName("/Game/My Map", false, &Reason));
    EXPECT_FALSE(FPackageName::IsValidLongPackageName("/Game", false, &Reason));

    const FSoftObjectPath Path("/Game/Maps/Level1.Level1");
    EXPECT_EQ(Path.GetLongPackageName(), "/Game/Maps/Level1");
    EXPECT_EQ(Path.GetAssetName(), "Level1");
    // ResolveObject only finds objects already in memory, so it gives null until TryLoad has
    // loaded the package.
    EXPECT_EQ(Path.ResolveObject(), nullptr);
    UWorld* World = Cast<UWorld>(Path.TryLoad());
    ASSERT_NE(World, nullptr);
    EXPECT_EQ(World->GetPathName(), "/Game/Maps/Level1.Level1");
    EXPECT_EQ(Path.ResolveObject(), World);
    // A path with only the package name resolves to the asset named like its last segment, the
    // same World.
    EXPECT_EQ(FSoftObjectPath("/Game/Maps/Level1").TryLoad(), World);

    // Loading with a class test.
    EXPECT_EQ(LoadObject<UWorld>("/Game/Maps/Level1.Level1"), World);
    // The object exists but is a World, so the class-checked load gives null instead of a pointer
    // of the wrong type.
    EXPECT_EQ(LoadObject<ULevelSequence>("/Game/Maps/Level1.Level1"), nullptr);
    EXPECT_NE(LoadObject<ULevelSequence>("/Game/Sequences/Shot.Shot"), nullptr);
    // Right package but an asset name that does not exist in it: null.
    EXPECT_EQ(LoadObject<UWorld>("/Game/Maps/Level1.Other"), nullptr);
    EXPECT_EQ(LoadObject<UWorld>("/Game/Maps/Missing.Missing"), nullptr);
}

TEST_F(ContentTest, GltfImportConvertsAxesNamesFlagsCamerasLightsAndMaterials)
{
    FGltfWriter W;
    // AddBox returns a mesh index that several nodes below reuse, so they share one box.
    const int Box = W.AddBox(0.5f);
    // alphaMode BLEND makes the material translucent, baseColorFactor's fourth value, 0.3, becomes
    // Opacity, and the extras set fields the core glTF material has no place for.
    const int Glass = W.AddMaterial({{"name", "Glass"}, {"alphaMode", "BLEND"},
        {"pbrMetallicRoughness", {{"baseColorFactor", {0.2, 0.4, 0.6, 0.3}}, {"metallicFactor", 0.0}, {"roughnessFactor", 0.1}}},
        {"extras", {{"specular", 0.9}, {"lateTranslucency", true}, {"translucentCustomDepth", true}}}});
    // One triangle in glTF's XY plane, wound so its face points +Z, drawn with the Glass material.
    const int Tri = W.AddMesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, Glass);
    W.AddNode({{"name", "Box"}, {"translation", {1, 2, 3}}, {"mesh", Box}});
    // A second node named Box: its actor gets the unique name Box_2.
    W.AddNode({{"name", "Box"}, {"mesh", Box}});
    W.AddNode({{"name", "Hidden"}, {"mesh", Box}, {"extras", {{"hiddenInEditor", true}}}});
    W.AddNode({{"name", "Ghost"}, {"mesh", Box}, {"extras", {{"visible", false}}}});
    // Extras map onto primitive-component flags: stencil value 7, custom depth on, shadows off but
    // hidden shadow on, hidden in game, and stencil write mask 4.
    W.AddNode({{"name", "Flags"}, {"mesh", Box}, {"extras", {{"customStencil", 7}, {"renderCustomDepth", true}, {"castShadow", false},
        {"castHiddenShadow", true}, {"hiddenInGame", true}, {"stencilWriteMask", 4}}}});
    W.AddNode({{"name", "Triangle"}, {"mesh", Tri}});
    // Part is added with false and reached only through Parent's children; it becomes a component
    // of Parent's actor rather than an actor, as the actor list below shows.
    const int Child = W.AddNode({{"name", "Part"}, {"translation", {0, 1, 0}}, {"mesh", Box}}, false);
    W.AddNode({{"name", "Parent"}, {"children", {Child}}});
    // Camera 0 has a 60° vertical field of view, given in radians, and aspect 1.5; camera 1 has no
    // aspect and its node's extras make it a cine camera.
    W.Doc["cameras"] = {{{"type", "perspective"}, {"perspective", {{"yfov", 60.0 * PI / 180.0}, {"aspectRatio", 1.5}, {"znear", 0.1}}}},
        {{"type", "perspective"}, {"perspective", {{"yfov", 0.5}, {"znear", 0.1}}}}};
    W.AddNode({{"name", "Cam"}, {"camera", 0}, {"translation", {0, 1, 0}}});
    W.AddNode({{"name", "Cine"}, {"camera", 1}, {"extras", {{"cine", true}, {"focalLength", 50}, {"sensorWidth", 36}, {"sensorHeight", 24}}}});
    W.Doc["extensionsUsed"] = {"KHR_lights_punctual"};
    // Light 0 is a point light with a range of 5 m; light 1 is a spot light with an outer cone of
    // 0.5 rad.
    W.Doc["extensions"] = {{"KHR_lights_punctual", {{"lights", {{{"type", "point"}, {"intensity", 100}, {"range", 5}, {"color", {1, 0.5, 0.25}}},
        {{"type", "spot"}, {"intensity", 10}, {"spot", {{"innerConeAngle", 0.1}, {"outerConeAngle", 0.5}}}}}}}}};
    W.AddNode({{"name", "Bulb"}, {"extensions", {{"KHR_lights_punctual", {{"light", 0}}}}}});
    W.AddNode({{"name", "Spot"}, {"extensions", {{"KHR_lights_punctual", {{"light", 1}}}}}});
    // A node naming a sequence by object path becomes a level sequence actor set to play on its
    // own.
    W.AddNode({{"name", "Sequence"}, {"extras", {{"levelSequence", "/Game/Sequences/Shot.Shot"}, {"autoPlay", true}}}});
    // The particleSystem flag makes the node an emitter actor with a particle system component.
    W.AddNode({{"name", "Sparks"}, {"extras", {{"particleSystem", true}}}});
    // A node with nothing but a name still becomes an actor, one with no primitive component.
    W.AddNode({{"name", "Empty"}});
    WriteTextFile(Game("Maps/Fixture.gltf"), W.ToString());
    Mount();

    UWorld* World = LoadObject<UWorld>("/Game/Maps/Fixture.Fixture");
    ASSERT_NE(World, nullptr);
    std::vector<std::string> Names;
    for (FActorIterator It(World); It; ++It) Names.push_back(It->GetName());
    // Actors iterate in the order their nodes were written, without Part, which is a component.
    EXPECT_THAT(Names, ElementsAre("Box", "Box_2", "Hidden", "Ghost", "Flags", "Triangle", "Parent", "Cam", "Cine", "Bulb", "Spot",
        "Sequence", "Sparks", "Empty"));

    // A node at glTF (1, 2, 3) m stands at engine (300, -100, 200) cm.
    AActor* Box1 = World->FindActor("Box");
    // Positions go from glTF (x, y, z) in metres to engine (100·z, -100·x, 100·y) in centimetres:
    // (1, 2, 3) gives (300, -100, 200).
    EXPECT_TRUE(Box1->GetActorLocation().Equals(FVector(300, -100, 200))) << Box1->GetActorLocation().X;
    EXPECT_TRUE(Box1->IsA<AStaticMeshActor>());
    const FBox Bounds = Box1->GetComponentsBoundingBox();
    // The box's half-size of 0.5 m is 50 cm, so its bounds are the location ± 50 on each axis.
    EXPECT_TRUE(Bounds.Min.Equals(FVector(250, -150, 150)));
    EXPECT_TRUE(Bounds.Max.Equals(FVector(350, -50, 250)));

    // hiddenInEditor sets only the editor flag; Box, with no extras, stays shown.
    EXPECT_TRUE(World->FindActor("Hidden")->IsHiddenEd());
    EXPECT_FALSE(World->FindActor("Box")->IsHiddenEd());
    UPrimitiveComponent* Ghost = World->FindActor("Ghost")->FindComponentByClass<UPrimitiveComponent>();
    // visible false turns off both visibility and rendering.
    EXPECT_FALSE(Ghost->IsVisible());
    EXPECT_FALSE(Ghost->ShouldRender());
    EXPECT_TRUE(World->FindActor("Box")->FindComponentByClass<UPrimitiveComponent>()->ShouldRender());

    UPrimitiveComponent* Flags = World->FindActor("Flags")->FindComponentByClass<UPrimitiveComponent>();
    EXPECT_EQ(Flags->CustomDepthStencilValue, 7);
    EXPECT_TRUE(Flags->bRenderCustomDepth);
    EXPECT_FALSE(Flags->CastShadow);
    EXPECT_TRUE(Flags->bCastHiddenShadow);
    EXPECT_TRUE(Flags->bHiddenInGame);
    // Being hidden in game stops rendering even though visibility was left on.
    EXPECT_FALSE(Flags->ShouldRender());
    // The number 4 in stencilWriteMask maps to the mask value ERSM_4.
    EXPECT_EQ(Flags->CustomDepthStencilWriteMask, ERendererStencilMask::ERSM_4);

    // Winding and normals: a glTF triangle facing +Z faces engine +X.
    UStaticMeshComponent* Triangle = World->FindActor("Triangle")->FindComponentByClass<UStaticMeshComponent>();
    const FMeshSection& Section = Triangle->GetStaticMesh()->Geometry->Sections.at(0);
    // Vertices are read through the index list, so the winding as imported is what gets tested.
    const FVector& P0 = Section.Positions[Section.Indices[0]];
    const FVector& P1 = Section.Positions[Section.Indices[1]];
    const FVector& P2 = Section.Positions[Section.Indices[2]];
    // The axis change has determinant -1 and mirrors space, so this cross product points engine +X
    // only if the import reverses each triangle's winding; kept in glTF order it would point -X.
    const FVector Face = FVector::CrossProduct(P1 - P0, P2 - P0).GetSafeNormal();
    EXPECT_TRUE(Face.Equals(FVector(1, 0, 0))) << Face.X << " " << Face.Y << " " << Face.Z;
    // Normals are converted by the same axis change, from glTF +Z to engine +X.
    EXPECT_TRUE(Section.Normals[0].Equals(FVector(1, 0, 0)));

    // Materials: glTF values and extras.
    UMaterialInterface* GlassMaterial = Triangle->GetMaterial(0);
    ASSERT_NE(GlassMaterial, nullptr);
    const FMaterialData& Data = GlassMaterial->GetMaterial()->Data;
    EXPECT_EQ(Data.BlendMode, EBlendMode::Translucent);
    // Opacity comes from the alpha of baseColorFactor; there is no separate opacity value in the
    // glTF material.
    EXPECT_FLOAT_EQ(Data.Opacity, 0.3f);
    EXPECT_FLOAT_EQ(Data.BaseColor.G, 0.4f);
    EXPECT_FLOAT_EQ(Data.Specular, 0.9f);
    EXPECT_FLOAT_EQ(Data.Roughness, 0.1f);
    EXPECT_TRUE(Data.bLateTranslucency);
    EXPECT_TRUE(Data.bTranslucentCustomDepth);
    // A mesh with no material is given the engine's default material.
    EXPECT_EQ(World->FindActor("Box")->FindComponentByClass<UPrimitiveComponent>()->GetMaterial(0), UMaterial::GetDefaultMaterial());

    // Children are components of their root's actor, in the actor's space.
    UStaticMeshComponent* Part = World->FindActor("Parent")->FindComponentByClass<UStaticMeshComponent>();
    ASSERT_NE(Part, nullptr);
    EXPECT_EQ(Part->GetName(), "Part");
    // Part's glTF offset (0, 1, 0) m becomes (0, 0, 100) cm in the actor's space; Parent has no
    // translation, so the box centre sits there.
    EXPECT_TRUE(Part->GetBounds().GetCenter().Equals(FVector(0, 0, 100)));

    // Cameras look down engine +X: a glTF camera without rotation looks
    // down glTF -Z, which is engine -X.
    ACameraActor* Cam = Cast<ACameraActor>(World->FindActor("Cam"));
    ASSERT_NE(Cam, nullptr);
    EXPECT_FALSE(Cam->IsA<ACineCameraActor>());
    // A glTF camera faces -Z with +Y up; after the axis change that is engine -X forward and +Z
    // up.
    EXPECT_TRUE(Cam->GetCameraComponent()->GetComponentQuat().GetForwardVector().Equals(FVector(-1, 0, 0)));
    EXPECT_TRUE(Cam->GetCameraComponent()->GetComponentQuat().GetUpVector().Equals(FVector(0, 0, 1)));
    EXPECT_TRUE(Cam->GetActorLocation().Equals(FVector(0, 0, 100)));
    // glTF yfov is vertical, the engine's FieldOfView horizontal: 2·atan(tan(30°)·1.5) =
    // 2·atan(0.866) ≈ 81.8°.
    EXPECT_NEAR(Cam->GetCameraComponent()->FieldOfView, 2 * std::atan(std::tan(PI / 6) * 1.5) * 180 / PI, 1e-3);
    EXPECT_NEAR(Cam->GetCameraComponent()->AspectRatio, 1.5, 1e-6);
    ACineCameraActor* Cine = Cast<ACineCameraActor>(World->FindActor("Cine"));
    ASSERT_NE(Cine, nullptr);
    EXPECT_FLOAT_EQ(Cine->GetCineCameraComponent()->CurrentFocalLength, 50.f);
    EXPECT_FLOAT_EQ(Cine->GetCineCameraComponent()->Filmback.SensorHeight, 24.f);
    // A cine camera's field of view comes from sensor width and focal length, 2·atan(36 / 100) ≈
    // 39.6°, not from the camera's yfov of 0.5 rad (about 28.6°).
    EXPECT_NEAR(Cine->GetCineCameraComponent()->FieldOfView, 2 * std::atan(36.0 / 100.0) * 180 / PI, 1e-3);

    APointLight* Bulb = Cast<APointLight>(World->FindActor("Bulb"));
    ASSERT_NE(Bulb, nullptr);
    EXPECT_FLOAT_EQ(Bulb->GetLightComponent()->Intensity, 100.f);
    // The range of 5 m becomes an attenuation radius of 500 cm.
    EXPECT_FLOAT_EQ(static_cast<UPointLightComponent*>(Bulb->GetLightComponent())->AttenuationRadius, 500.f);
    EXPECT_FLOAT_EQ(Bulb->GetLightComponent()->LightColor.G, 0.5f);
    ASpotLight* Spot = Cast<ASpotLight>(World->FindActor("Spot"));
    ASSERT_NE(Spot, nullptr);
    // An unrotated glTF spot light shines down -Z, which is engine -X, as for cameras.
    EXPECT_TRUE(Spot->GetLightComponent()->GetDirection().Equals(FVector(-1, 0, 0)));
    // Cone angles go from radians to degrees: 0.5 rad ≈ 28.65°.
    EXPECT_NEAR(static_cast<USpotLightComponent*>(Spot->GetLightComponent())->OuterConeAngle, 0.5 * 180 / PI, 1e-4);

    ALevelSequenceActor* Sequence = Cast<ALevelSequenceActor>(World->FindActor("Sequence"));
    ASSERT_NE(Sequence, nullptr);
    // The sequence path from extras is kept as given.
    EXPECT_EQ(Sequence->LevelSequence.ToString(), "/Game/Sequences/Shot.Shot");
    EXPECT_TRUE(Sequence->PlaybackSettings.bAutoPlay);
    EXPECT_TRUE(World->FindActor("Sparks")->IsA<AEmitter>());
    EXPECT_NE(World->FindActor("Sparks")->FindComponentByClass<UParticleSystemComponent>(), nullptr);
    // Empty has no primitive component at all.
    EXPECT_EQ(World->FindActor("Empty")->FindComponentByClass<UPrimitiveComponent>(), nullptr);

    // Destroyed actors leave the iteration; the order of the others stays.
    World->DestroyActor(World->FindActor("Box_2"));
    std::vector<std::string> After;
    for (FActorIterator It(World); It; ++It) After.push_back(It->GetName());
    EXPECT_EQ(After.size(), Names.size() - 1);
    EXPECT_EQ(After[1], "Hidden");
    EXPECT_EQ(World->SpawnActor<AActor>("Box")->GetName(), "Box_2");
}

TEST_F(ContentTest, SequencesConvertRatesKeepOpenBoundsAndTimecodes)
{
    // With 60000 ticks per second at 30000/1001 fps a frame is 2002 ticks, so keys given as frames
    // and as ticks meet on one grid: frame 10 is tick 20020.
    WriteTextFile(Game("Sequences/Ntsc.sequence.json"), R"({
        "displayRate": "30000/1001", "tickResolution": "60000",
        "playbackRange": {"startFrame": 0, "endFrame": 100},
        "timecodeSource": {"timecode": "01:00:00:00", "dropFrame": true},
        "readOnly": true,
        "bindings": [{"name": "Cam", "spawnable": "CineCameraActor", "tracks": [
            {"type": "transform", "keys": [{"frame": 0, "location": [0, 0, 0]},
                                           {"frame": 10, "location": [100, 0, 0], "interp": "constant"}]},
            {"type": "focalLength", "keys": [{"tick": 0, "value": 20}, {"tick": 20020, "value": 40}]}]}],
        "cameraCuts": [{"binding": "Cam", "startFrame": 0, "endFrame": 100}]})");
    WriteTextFile(Game("Sequences/Open.sequence.json"), R"({
        "displayRate": 25, "playbackRange": {"startTick": 1000, "endTick": null},
        "timecodeSource": {"timecode": "-00:00:00:05"},
        "bindings": [{"actor": "Chair"}]})");
    Mount();

    ULevelSequence* Ntsc = LoadObject<ULevelSequence>("/Game/Sequences/Ntsc.Ntsc");
    ASSERT_NE(Ntsc, nullptr);
    const UMovieScene* Scene = Ntsc->GetMovieScene();
    EXPECT_EQ(Scene->GetDisplayRate(), FFrameRate(30000, 1001));
    EXPECT_EQ(Scene->GetTickResolution(), FFrameRate(60000, 1));
    ASSERT_TRUE(Scene->GetPlaybackRange().HasLowerBound() && Scene->GetPlaybackRange().HasUpperBound());
    EXPECT_EQ(Scene->GetPlaybackRange().Lower->Value, 0);
    EXPECT_EQ(Scene->GetPlaybackRange().Upper->Value, 200200); // 100 frames of 2002 ticks
    // 200200 ticks × (30000/1001) frames per second / 60000 ticks per second = 100 frames exactly.
    const FFrameTime End = ConvertFrameTime(FFrameTime(*Scene->GetPlaybackRange().Upper), Scene->GetTickResolution(), Scene->GetDisplayRate());
    EXPECT_EQ(End.FrameNumber.Value, 100);
    EXPECT_FLOAT_EQ(End.SubFrame, 0.f);
    // 1001 ticks is half a frame, hence frame 0 and sub-frame 0.5.
    const FFrameTime Half = ConvertFrameTime(FFrameTime(1001), Scene->GetTickResolution(), Scene->GetDisplayRate());
    EXPECT_EQ(Half.FrameNumber.Value, 0);
    EXPECT_FLOAT_EQ(Half.SubFrame, 0.5f);
    // 30000 / 1001 ≈ 29.97003.
    EXPECT_NEAR(Scene->GetDisplayRate().AsDecimal(), 29.97003, 1e-5);
    // Drop frame shows as a semicolon before the frame field.
    EXPECT_EQ(Scene->TimecodeSource.ToString(), "01:00:00;00");
    EXPECT_TRUE(Scene->IsReadOnly());
    EXPECT_TRUE(Scene->HasCameraCutTrack());
    ASSERT_NE(Scene->FindCameraCutAt(FFrameNumber(5000)), nullptr);
    EXPECT_EQ(Scene->FindCameraCutAt(FFrameNumber(5000))->BindingName, "Cam");
    // The cut's end at tick 200200 is excluded.
    EXPECT_EQ(Scene->FindCameraCutAt(FFrameNumber(200200)), nullptr);

    const FMovieSceneBinding* Cam = Scene->FindBinding("Cam");
    ASSERT_NE(Cam, nullptr);
    EXPECT_EQ(Cam->Kind, EMovieSceneBindingKind::Spawnable);
    const FMovieSceneTrack* Transform = Cam->FindTrack(EMovieSceneTrackType::Transform);
    ASSERT_NE(Transform, nullptr);
    // Linear between X 0 at tick 0 and X 100 at tick 20020 gives 50 at tick 10010, and X stays 100
    // past the last key.
    EXPECT_NEAR(Transform->EvaluateTransform(FFrameTime(10010), FTransform()).Translation.X, 50.0, 1e-9);
    EXPECT_NEAR(Transform->EvaluateTransform(FFrameTime(30000), FTransform()).Translation.X, 100.0, 1e-9);
    double Focal = 0;
    ASSERT_TRUE(Cam->FindTrack(EMovieSceneTrackType::FocalLength)->Channels[0].Evaluate(FFrameTime(10010), Focal));
    // Midway from 20 to 40 is 30.
    EXPECT_NEAR(Focal, 30.0, 1e-9);

    ULevelSequence* Open = LoadObject<ULevelSequence>("/Game/Sequences/Open.Open");
    ASSERT_NE(Open, nullptr);
    EXPECT_EQ(Open->GetMovieScene()->GetDisplayRate(), FFrameRate(25, 1));
    EXPECT_TRUE(Open->GetMovieScene()->GetPlaybackRange().HasLowerBound());
    // A null endTick leaves the range open at the top.
    EXPECT_FALSE(Open->GetMovieScene()->GetPlaybackRange().HasUpperBound());
    EXPECT_FALSE(Open->GetMovieScene()->HasCameraCutTrack());
    EXPECT_FALSE(Open->GetMovieScene()->IsReadOnly());
    // The negative sign prints as "- " ahead of the timecode.
    EXPECT_EQ(Open->GetMovieScene()->TimecodeSource.ToString(), "- 00:00:00:05");
    // A binding to a placed actor takes the actor's name as its Name.
    EXPECT_EQ(Open->GetMovieScene()->Bindings.at(0).Name, "Chair");
}

TEST_F(ContentTest, MaterialsAndPostProcessMaterials)
{
    // Post-process domain, WorldDepth output, and one UnitScale parameter with the value 1.
    WriteTextFile(Game("Materials/Depth.material.json"),
        R"({"domain": "PostProcess", "output": "WorldDepth", "scalarParameters": {"UnitScale": 1.0}})");
    WriteTextFile(Game("Materials/Glass.material.json"), R"({"blendMode": "Translucent", "opacity": 0.2, "lateTranslucency": true})");
    Mount();

    UMaterial* Depth = LoadObject<UMaterial>("/Game/Materials/Depth.Depth");
    ASSERT_NE(Depth, nullptr);
    EXPECT_TRUE(Depth->IsPostProcessMaterial());
    EXPECT_EQ(Depth->Data.Output, EMaterialOutput::WorldDepth);
    // The dynamic instance reads UnitScale from Depth until it is set on the instance itself.
    UMaterialInstanceDynamic* Dynamic = UMaterialInstanceDynamic::Create(Depth, nullptr, "Orsem_WorldDepthDynamic");
    float Scale = 0;
    ASSERT_TRUE(Dynamic->GetScalarParameterValue("UnitScale", Scale));
    EXPECT_FLOAT_EQ(Scale, 1.f);
    Dynamic->SetScalarParameterValue("UnitScale", 0.01f);
    ASSERT_TRUE(Dynamic->GetScalarParameterValue("UnitScale", Scale));
    EXPECT_FLOAT_EQ(Scale, 0.01f);
    EXPECT_EQ(Dynamic->GetMaterial(), Depth);
    EXPECT_EQ(Dynamic->GetName(), "Orsem_WorldDepthDynamic");

    UMaterialInterface* Glass = LoadObject<UMaterialInterface>("/Game/Materials/Glass.Glass");
    ASSERT_NE(Glass, nullptr);
    EXPECT_EQ(Glass->GetBlendMode(), EBlendMode::Translucent);
    // The late translucency flag is read through GetMaterial on the interface pointer.
    EXPECT_TRUE(Glass->GetMaterial()->Data.bLateTranslucency);
    // A path with no file behind it gives null.
    EXPECT_EQ(LoadObject<UMaterialInterface>("/Game/Materials/Missing.Missing"), nullptr);
}

TEST_F(ContentTest, MalformedFilesAreSkippedWithOneErrorLine)
{
    WriteTextFile(Game("Maps/Good.gltf"), SimpleMap());
    WriteTextFile(Game("Maps/Broken.gltf"), "{ this is not json");
    FGltfWriter BadIndex;
    // Index 7 points past the triangle's three vertices, 0 to 2.
    BadIndex.AddNode({{"name", "Tri"}, {"mesh", BadIndex.AddMesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 7})}});
    WriteTextFile(Game("Maps/BadIndex.gltf"), BadIndex.ToString());
    // A count whose byte size wraps around 64 bits: it must be refused, not
    // believed to fit its buffer.
    json HugeCount = json::parse(SimpleMap());
    for (json& Accessor : HugeCount["accessors"])
    {
        // Every VEC3 accessor gets the huge count; a three-float element takes 12 bytes, and 12 ×
        // 6148914691236517206 = 4 × (2^64 + 2), which wraps to 8 in 64 bits.
        if (Accessor["type"] == "VEC3") Accessor["count"] = 6148914691236517206ull;
    }
    WriteTextFile(Game("Maps/HugeCount.gltf"), HugeCount.dump());
    // A chain of nodes far deeper than any scene.
    json Deep = json::parse(SimpleMap());
    // Links are appended after the map's own nodes, and FirstChained is the index of the first
    // link.
    const size_t FirstChained = Deep["nodes"].size();
    // Node 0 (the Cube) gets the first link as its child and each later link becomes the child of
    // the one before, giving a single chain 200001 nodes deep.
    for (size_t I = 0; I < 200000; ++I)
    {
        Deep["nodes"].push_back(json{{"name", "Link"}});
        (I == 0 ? Deep["nodes"][0] : Deep["nodes"][FirstChained + I - 1])["children"] = json::array({FirstChained + I});
    }
    WriteTextFile(Game("Maps/Deep.gltf"), Deep.dump());
    // "fast" is no rate.
    WriteTextFile(Game("Sequences/BadRate.sequence.json"), R"({"displayRate": "fast"})");
    WriteTextFile(Game("Sequences/Good.sequence.json"), SimpleSequence());
    // "Glowing" is no known blend mode.
    WriteTextFile(Game("Materials/BadBlend.material.json"), R"({"blendMode": "Glowing"})");

    FLogCapture Capture;
    Mount();

    // Keeps only Error lines whose text contains File, so warnings and lines about other files do
    // not count.
    auto ErrorsAbout = [&Capture](const std::string& File) {
        std::vector<std::string> Found;
        for (const FLogLine& Line : Capture.Lines())
        {
            if (Line.Verbosity == ELogVerbosity::Error && Line.Message.find(File) != std::string::npos) Found.push_back(Line.Message);
        }
        return Found;
    };
    // Each bad file gets exactly one Error line at mount, naming it and saying why.
    const auto Broken = ErrorsAbout("Maps/Broken.gltf");
    ASSERT_EQ(Broken.size(), 1u);
    EXPECT_NE(Broken[0].find("not a valid glTF"), std::string::npos) << Broken[0];
    const auto Index = ErrorsAbout("Maps/BadIndex.gltf");
    ASSERT_EQ(Index.size(), 1u);
    EXPECT_NE(Index[0].find("index 7"), std::string::npos) << Index[0];
    const auto Huge = ErrorsAbout("Maps/HugeCount.gltf");
    ASSERT_EQ(Huge.size(), 1u);
    EXPECT_NE(Huge[0].find("past the end"), std::string::npos) << Huge[0];
    const auto DeepErrors = ErrorsAbout("Maps/Deep.gltf");
    ASSERT_EQ(DeepErrors.size(), 1u);
    EXPECT_NE(DeepErrors[0].find("levels deep"), std::string::npos) << DeepErrors[0];
    const auto Rate = ErrorsAbout("BadRate.sequence.json");
    ASSERT_EQ(Rate.size(), 1u);
    EXPECT_NE(Rate[0].find("displayRate"), std::string::npos) << Rate[0];
    const auto Blend = ErrorsAbout("BadBlend.material.json");
    ASSERT_EQ(Blend.size(), 1u);
    EXPECT_NE(Blend[0].find("blendMode"), std::string::npos) << Blend[0];

    FARFilter All;
    // Only the two good assets are listed; every bad file is left out of the registry.
    EXPECT_THAT(PackageNames(All), ElementsAre("/Game/Maps/Good", "/Game/Sequences/Good"));

    // Loading a skipped asset fails without a second report.
    EXPECT_EQ(LoadObject<UWorld>("/Game/Maps/Broken.Broken"), nullptr);
    EXPECT_EQ(LoadObject<UMaterial>("/Game/Materials/BadBlend.BadBlend"), nullptr);
    // Still one line each: failed loads of skipped assets log no new Error.
    EXPECT_EQ(ErrorsAbout("Maps/Broken.gltf").size(), 1u);
    EXPECT_EQ(ErrorsAbout("BadBlend.material.json").size(), 1u);
    EXPECT_NE(LoadObject<UWorld>("/Game/Maps/Good.Good"), nullptr);
}

TEST_F(ContentTest, ChangedFileMarksItsPackageDirtyAndReloads)
{
    WriteTextFile(Game("Sequences/Shot.sequence.json"), SimpleSequence("24"));
    // Watching makes the loader follow file changes, which the test waits for by pumping the game
    // thread.
    Mount(/*bWatch=*/true);

    ULevelSequence* Before = LoadObject<ULevelSequence>("/Game/Sequences/Shot.Shot");
    ASSERT_NE(Before, nullptr);
    EXPECT_EQ(Before->GetMovieScene()->GetDisplayRate(), FFrameRate(24, 1));
    std::vector<std::string> Dirtied;
    // Records each package marked dirty; the lambda holds a reference to the local Dirtied, so it
    // is removed before that vector goes out of scope.
    const FDelegateHandle Handle = FPackageLoader::Get().PackageMarkedDirtyEvent.AddLambda(
        [&Dirtied](UPackage* Package, bool) { Dirtied.push_back(Package->GetName()); });

    WriteTextFile(Game("Sequences/Shot.sequence.json"), SimpleSequence("30"));
    // File events arrive asynchronously; PumpUntil runs the game thread until the package is dirty
    // or 10 seconds have passed.
    EXPECT_TRUE(FGameThread::Get().PumpUntil([] { return FPackageLoader::Get().IsPackageDirty("/Game/Sequences/Shot"); },
        std::chrono::seconds(10)));
    EXPECT_THAT(Dirtied, testing::Contains("/Game/Sequences/Shot"));
    FPackageLoader::Get().PackageMarkedDirtyEvent.Remove(Handle);

    // Loading again reads the changed file, giving 30 fps, and clears the dirty mark.
    ULevelSequence* After = LoadObject<ULevelSequence>("/Game/Sequences/Shot.Shot");
    ASSERT_NE(After, nullptr);
    EXPECT_EQ(After->GetMovieScene()->GetDisplayRate(), FFrameRate(30, 1));
    EXPECT_FALSE(FPackageLoader::Get().IsPackageDirty("/Game/Sequences/Shot"));
}

TEST_F(ContentTest, AddedAndRemovedFilesUpdateTheRegistry)
{
    Mount(/*bWatch=*/true);
    FARFilter Maps;
    Maps.ClassNames = {"World"};
    // No files exist yet, so no World is listed.
    EXPECT_TRUE(PackageNames(Maps).empty());

    // Written into a folder that did not exist when watching began.
    WriteTextFile(Game("Maps/New/Dropped.gltf"), SimpleMap());
    // Waits until the watcher has picked up both the new folder and the file in it.
    EXPECT_TRUE(FGameThread::Get().PumpUntil([&Maps] { return !PackageNames(Maps).empty(); }, std::chrono::seconds(10)));
    EXPECT_THAT(PackageNames(Maps), ElementsAre("/Game/Maps/New/Dropped"));
    // A package name with no asset part loads the asset of the same name.
    EXPECT_NE(LoadObject<UWorld>("/Game/Maps/New/Dropped"), nullptr);

    std::filesystem::remove(Game("Maps/New/Dropped.gltf"));
    // Deleting the file unlists the package, and loading it then fails.
    EXPECT_TRUE(FGameThread::Get().PumpUntil([&Maps] { return PackageNames(Maps).empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(LoadObject<UWorld>("/Game/Maps/New/Dropped"), nullptr);
}

TEST(ExampleProject, EveryMapAndSequenceLoadsWithoutAnError)
{
    FLogCapture Capture;
    // Mounts the example project for this plain test, which has no fixture; CloseProjectContent at
    // the end is its pair.
    OpenExampleProjectContent();

    size_t Maps = 0, Sequences = 0;
    // Loads every listed asset by its object path and counts the worlds and sequences among them:
    // three maps and four sequences.
    for (const FAssetData& Asset : IAssetRegistry::Get().GetAllAssets())
    {
        UObject* Object = StaticLoadObject(nullptr, Asset.GetObjectPathString());
        EXPECT_NE(Object, nullptr) << Asset.PackageName;
        Maps += Cast<UWorld>(Object) != nullptr;
        Sequences += Cast<ULevelSequence>(Object) != nullptr;
    }
    EXPECT_EQ(Maps, 3u);
    EXPECT_EQ(Sequences, 4u);
    for (const FLogLine& Line : Capture.Lines())
    {
        // Every captured line must be less severe than a Warning, so neither warnings nor errors
        // pass; this relies on less severe verbosities having larger values.
        EXPECT_GT(static_cast<int>(Line.Verbosity), static_cast<int>(ELogVerbosity::Warning)) << Line.Message;
    }

    UWorld* Room = LoadObject<UWorld>("/Game/Maps/LivingRoom.LivingRoom");
    ASSERT_NE(Room, nullptr);
    for (const char* Name : {"Floor", "Walls", "Table", "Chair", "Chair_2", "Lamp", "LampLight", "Glass", "Sun", "ViewCamera",
             "EditorOnlyMarker", "InvisibleBlocker", "RoomCenter", "DustParticles", "ShotPlayer"})
    {
        // Each named actor must be present in the living room map, including the second chair
        // under its unique name.
        EXPECT_NE(Room->FindActor(Name), nullptr) << Name;
    }
    EXPECT_TRUE(Room->FindActor("EditorOnlyMarker")->IsHiddenEd());
    EXPECT_TRUE(Room->FindActor("ViewCamera")->IsA<ACineCameraActor>());
    // The glass mesh's material is the standalone material asset, found under its own path.
    UMaterialInterface* Glass = Room->FindActor("Glass")->FindComponentByClass<UPrimitiveComponent>()->GetMaterial(0);
    EXPECT_EQ(Glass->GetBlendMode(), EBlendMode::Translucent);
    EXPECT_EQ(Glass->GetPathName(), "/Game/Materials/Glass.Glass");

    // Loaded by package name only; the upper end of its range converts to frame 100.
    const UMovieScene* Shot = LoadObject<ULevelSequence>("/Game/Sequences/Shot_0010")->GetMovieScene();
    const FFrameTime End = ConvertFrameTime(FFrameTime(*Shot->GetPlaybackRange().Upper), Shot->GetTickResolution(), Shot->GetDisplayRate());
    EXPECT_EQ(End.FrameNumber.Value, 100);
    // Without drop frame the frame field is separated by a colon.
    EXPECT_EQ(Shot->TimecodeSource.ToString(), "01:00:00:00");
    EXPECT_TRUE(LoadObject<ULevelSequence>("/Game/Sequences/Approved/Shot_0020_ReadOnly")->GetMovieScene()->IsReadOnly());
    EXPECT_FALSE(LoadObject<ULevelSequence>("/Game/Sequences/ChairSlide_NoCamera")->GetMovieScene()->HasCameraCutTrack());
    // Post-process materials under the engine and plugin roots must load as materials too.
    for (const char* Path : {"/Engine/BufferVisualization/BaseColor.BaseColor", "/MovieRenderPipeline/Materials/MovieRenderQueue_MotionVectors.MovieRenderQueue_MotionVectors",
             "/TavikServer/Materials/Orsem_WorldPos.Orsem_WorldPos"})
    {
        UMaterial* Material = LoadObject<UMaterial>(Path);
        ASSERT_NE(Material, nullptr) << Path;
        EXPECT_TRUE(Material->IsPostProcessMaterial()) << Path;
    }

    CloseProjectContent();
}

} // namespace
