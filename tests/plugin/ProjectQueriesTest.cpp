// The project-level queries of the server core on the example project:
// which actors are renderable, and which map paths exist.
#include "Content/AssetRegistry.h"
#include "Content/PackageLoader.h"
#include "Content/PackageName.h"
#include "Content/SoftObjectPath.h"
#include "Core/GameThread.h"
#include "Core/Paths.h"
#include "Core/PluginManager.h"
#include "Engine/EngineContent.h"
#include "Engine/World.h"
#include "ProjectContent.h"
#include "VeltrinUE4Server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

class ProjectQueries : public testing::Test
{
protected:
    void SetUp() override { OpenExampleProjectContent(); }
    void TearDown() override { CloseProjectContent(); }
};

TEST_F(ProjectQueries, RenderableActorsOfTheLivingRoom)
{
    UWorld* Room = Cast<UWorld>(FSoftObjectPath("/Game/Maps/LivingRoom.LivingRoom").TryLoad());
    ASSERT_NE(Room, nullptr);
    // A default pawn with a visible mesh is never listed.
    AActor* Pawn = Room->SpawnActor<AActor>("DefaultPawn_0");
    UStaticMeshComponent* PawnMesh = Pawn->CreateComponent<UStaticMeshComponent>("Mesh");
    PawnMesh->SetStaticMesh(
        Cast<UStaticMeshComponent>(Room->FindActor("Floor")->FindComponentByClass<UStaticMeshComponent>())
            ->GetStaticMesh());
    ASSERT_TRUE(PawnMesh->ShouldRender());

    std::vector<std::string> Names;
    FVeltrinUE4Server::Get().GetRenderableActorNames(Room, Names);
    // Hidden in the editor (EditorOnlyMarker), an invisible mesh
    // (InvisibleBlocker), no mesh (RoomCenter, lights, cameras, the sequence
    // actor) are left out; Walls has four meshes and is listed once.
    EXPECT_THAT(Names, testing::ElementsAre("Floor", "Walls", "Table", "Chair", "Chair_2", "Glass", "ChromeBall",
                           "ClayBall", "Torus", "LatticeScreen", "Lamp", "DustParticles"));

    // Nothing is open in a play session, so the map answer's list is empty.
    std::vector<std::string> Open;
    FVeltrinUE4Server::Get().GetAllRenderableActors("/Game/Maps/LivingRoom", Open);
    EXPECT_TRUE(Open.empty());
    Room->DestroyActor(Pawn);
}

TEST_F(ProjectQueries, MapExists)
{
    const FVeltrinUE4Server& Server = FVeltrinUE4Server::Get();
    EXPECT_TRUE(Server.MapExists("/Game/Maps/LivingRoom"));
    EXPECT_TRUE(Server.MapExists("/Game/Maps/Outdoor/Courtyard"));
    EXPECT_TRUE(Server.MapExists("/TavikServer/Maps/ServerTestMap"));
    EXPECT_FALSE(Server.MapExists(""));
    EXPECT_FALSE(Server.MapExists("/Game/Maps/NoSuchMap"));
    EXPECT_FALSE(Server.MapExists("Game/Maps/LivingRoom"));
    EXPECT_FALSE(Server.MapExists("/Game/Maps/LivingRoom.LivingRoom"));
    EXPECT_FALSE(Server.MapExists("/Nowhere/Maps/LivingRoom"));
    EXPECT_FALSE(Server.MapExists("/Game/Sequences/Shot_0010"));
    EXPECT_FALSE(Server.MapExists("/Game/Maps/Living?Room"));
    EXPECT_EQ(StencilLayersKnobName, "stencilLayers");
}

} // namespace
