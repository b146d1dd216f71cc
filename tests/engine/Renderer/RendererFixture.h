/*
 * The fixture binds the game thread and builds a fresh world before each test, and its teardown
 * releases every render scene before destroying that world, so no scene built in one test carries
 * into the next. The mesh builders return shared geometry with its bounds already computed.
 * MakeMesh wraps that geometry in a mesh owned by the world, and AddMesh spawns an actor whose
 * single component places the mesh. Render calls Update on the world's render scene before it asks
 * for the G-buffer, so actors added since an earlier render are picked up. Camera fills in only
 * size and field of view and leaves origin and rotation at their defaults.
 */
#pragma once
// Small worlds made in code for renderer tests: quads, boxes and spheres
// with materials, a camera, and the G-buffer of one view.
#include "Content/GltfImport.h"
#include "Core/GameThread.h"
#include "Core/Logging.h"
#include "Engine/World.h"
#include "Renderer/GBuffer.h"
#include "Renderer/RenderScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

// A square of side 2 x Half facing -X (towards a camera on the -X side),
// centred on the origin.
inline std::shared_ptr<FStaticMeshGeometry> MakeQuad(double Half)
{
    auto Geometry = std::make_shared<FStaticMeshGeometry>();
    FStaticMeshSection& Section = Geometry->Sections.emplace_back();
    const FVector Corners[4] = {{0, -Half, -Half}, {0, Half, -Half}, {0, Half, Half}, {0, -Half, Half}};
    // V is 0 along the top edge (Z = +Half) and 1 along the bottom, and U grows with Y.
    const FVector2D UVs[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    for (int I = 0; I < 4; ++I) Section.AddVertex(Corners[I], FVector(-1, 0, 0), UVs[I]);
    // The two triangles share the diagonal from corner 0 to corner 2, and each lists its corners
    // in the reverse of their order above.
    Section.Indices = {0, 2, 1, 0, 3, 2};
    Section.MaterialIndex = 0;
    // Called once every vertex is in, so the bounds cover the whole quad.
    Geometry->UpdateBounds();
    return Geometry;
}

// A UV sphere with smooth normals, centred on the origin.
inline std::shared_ptr<FStaticMeshGeometry> MakeSphere(double Radius, int Segments = 96, int Rings = 48)
{
    auto Geometry = std::make_shared<FStaticMeshGeometry>();
    FStaticMeshSection& Section = Geometry->Sections.emplace_back();
    for (int J = 0; J <= Rings; ++J)
    {
        for (int I = 0; I <= Segments; ++I)
        {
            // Theta runs from 0 at the +Z pole to pi at the -Z pole, and Phi goes once around Z.
            // For example, J = Rings gives N = (0, 0, -1). The column I = Segments repeats the
            // positions of I = 0 with U = 1, so the texture closes without a jump.
            const double Theta = PI * J / Rings, Phi = 2 * PI * I / Segments;
            const FVector N(std::sin(Theta) * std::cos(Phi), std::sin(Theta) * std::sin(Phi), std::cos(Theta));
            // The normal is the unit position, which is what makes the shading smooth.
            Section.AddVertex(N * Radius, N, {static_cast<double>(I) / Segments, static_cast<double>(J) / Rings});
        }
    }
    for (int J = 0; J < Rings; ++J)
    {
        for (int I = 0; I < Segments; ++I)
        {
            // Each ring holds Segments + 1 vertices because of the repeated seam column, so B is
            // the vertex straight below A on the next ring. With 96 segments, A = J x 97 + I.
            const uint32 A = J * (Segments + 1) + I, B = A + Segments + 1;
            // That is two triangles per cell, or Rings x Segments x 6 indices in all: 48 x 96 x 6
            // = 27648 with the defaults.
            Section.Indices.insert(Section.Indices.end(), {A, A + 1, B, A + 1, B + 1, B});
        }
    }
    Geometry->UpdateBounds();
    return Geometry;
}

class FRendererTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The game thread is bound before any object is created in the test.
        FGameThread::Get().BindToCurrentThread();
        World = NewObject<UWorld>(nullptr, "RendererTestWorld");
    }
    void TearDown() override
    {
        // Every render scene is released before the world it was built from is destroyed.
        FRenderScene::ReleaseAll();
        DestroyObject(World);
    }

    UMaterial* MakeMaterial(const std::function<void(FMaterialData&)>& Setup)
    {
        UMaterial* Material = NewObject<UMaterial>(World);
        Setup(Material->Data);
        return Material;
    }

    UStaticMesh* MakeMesh(std::shared_ptr<const FStaticMeshGeometry> Geometry)
    {
        UStaticMesh* Mesh = NewObject<UStaticMesh>(World);
        Mesh->SetGeometry(std::move(Geometry));
        return Mesh;
    }

    // An actor at the origin with one mesh component at Transform.
    UStaticMeshComponent* AddMesh(
        const std::string& Name, UStaticMesh* Mesh, const FTransform& Transform, UMaterialInterface* Material = nullptr)
    {
        AActor* Actor = World->SpawnActor<AStaticMeshActor>(Name);
        UStaticMeshComponent* Component = Actor->CreateComponent<UStaticMeshComponent>("Mesh");
        Component->SetRelativeTransform(Transform);
        Component->SetStaticMesh(Mesh);
        // Without a Material argument, slot 0 is left as it is.
        if (Material) Component->SetMaterial(0, Material);
        return Component;
    }

    // A perspective camera at the origin looking down +X.
    static FViewProjection Camera(int32 Width = 64, int32 Height = 48, double Fov = 90)
    {
        FViewProjection View;
        View.Width = Width;
        View.Height = Height;
        View.HorizontalFieldOfView = Fov;
        return View;
    }

    // PreviousView is set to the same view, so there is no camera motion between the two frames.
    // On failure the error text goes into the test output, and Out is still returned.
    FGBuffer Render(const FViewProjection& View, uint32 Channels = EGBufferChannel::All)
    {
        FRenderScene& Scene = FRenderScene::Get(World);
        Scene.Update();
        FGBufferRequest Request;
        Request.View = View;
        Request.PreviousView = View;
        Request.Channels = Channels;
        FGBuffer Out;
        std::string Error;
        EXPECT_TRUE(RenderGBuffer(Scene, Request, Out, Error)) << Error;
        return Out;
    }

    // Null until SetUp runs, and replaced on each SetUp.
    UWorld* World = nullptr;
};
