// The G-buffer against closed forms: a plane at a known distance, a sphere's
// normals, an object's motion; cut-out, translucent, custom-depth and hidden
// surfaces; refused views and unusable meshes.
#include "RendererFixture.h"

#include <gmock/gmock.h>

namespace {
// Index of pixel (X, Y) in a row-major plane. Planes with several channels scale it by their
// count: 3 for position and normal, 2 for velocity, 4 for translucency.
size_t PixelAt(const FGBuffer& G, int32 X, int32 Y)
{
    return static_cast<size_t>(Y) * G.Width + X;
}
}

TEST_F(FRendererTest, PlaneAtAKnownDistance)
{
    // A wall 500 cm ahead fills the view: depth is the distance along the
    // view axis at every pixel (not the ray length), the position lies on
    // the wall under its pixel, the normal faces the camera.
    AddMesh("Wall", MakeMesh(MakeQuad(5000)), FTransform(FQuat(), FVector(500, 0, 0)));
    // 32x24 pixels with a 90-degree field of view. Only every fifth pixel in each axis is checked.
    const FViewProjection View = Camera(32, 24, 90);
    const FGBuffer G = Render(View);
    for (int32 Y = 0; Y < G.Height; Y += 5)
    {
        for (int32 X = 0; X < G.Width; X += 5)
        {
            const size_t P = PixelAt(G, X, Y);
            EXPECT_NEAR(G.Depth[P], 500.f, 0.01f);
            FVector Origin, Direction;
            // The ray through the pixel centre is scaled until its X reaches 500, which is the
            // point on the wall under that pixel.
            View.PixelRay(X + 0.5, Y + 0.5, Origin, Direction);
            const FVector Expected = Direction * (500.0 / Direction.X);
            EXPECT_NEAR(G.Position[P * 3], Expected.X, 0.01);
            EXPECT_NEAR(G.Position[P * 3 + 1], Expected.Y, 0.05);
            EXPECT_NEAR(G.Position[P * 3 + 2], Expected.Z, 0.05);
            // The camera looks down +X, so a wall facing it has a normal of -X.
            EXPECT_NEAR(G.Normal[P * 3], -1.f, 1e-5f);
            EXPECT_EQ(G.Opacity[P], 1.f);
        }
    }
    // Pixel (0, 0) is the top-left: it looks left (-Y) and up (+Z).
    EXPECT_LT(G.Position[1], 0.f);
    EXPECT_GT(G.Position[2], 0.f);
}

TEST_F(FRendererTest, OrthographicDepthAndBackground)
{
    AddMesh("Wall", MakeMesh(MakeQuad(100)), FTransform(FQuat(), FVector(300, 0, 0)));
    // An 8x8 translucent front is not used here. This is 40 pixels over 400 cm, 10 cm each, so
    // column 12's centre lies at 12.5 * 10 - 200 = -75 cm.
    FViewProjection View = Camera(40, 40);
    View.bOrthographic = true;
    View.OrthoWidth = 400; // the 200 cm wall covers the middle half
    const FGBuffer G = Render(View);
    EXPECT_NEAR(G.Depth[PixelAt(G, 20, 20)], 300.f, 1e-3f);
    EXPECT_NEAR(G.Position[PixelAt(G, 12, 20) * 3 + 1], -75.f, 1e-3f);
    // Outside the wall nothing is hit: background depth, no coverage.
    const size_t Corner = PixelAt(G, 2, 2);
    EXPECT_EQ(G.Depth[Corner], BackgroundDepth);
    EXPECT_EQ(G.Opacity[Corner], 0.f);
    // A pixel with no hit has every bit of its instance id set.
    EXPECT_EQ(G.InstanceId[Corner], ~0u);
}

TEST_F(FRendererTest, SphereNormalsPointAwayFromItsCentre)
{
    const FVector Centre(400, 20, -10);
    AddMesh("Ball", MakeMesh(MakeSphere(100)), FTransform(FQuat(), Centre));
    const FGBuffer G = Render(Camera(64, 64, 60));
    int32 Checked = 0;
    for (size_t P = 0; P < G.NumPixels(); ++P)
    {
        // Background pixels are skipped. Only pixels that hit the ball are checked.
        if (G.Depth[P] >= BackgroundDepth) continue;
        const FVector Position(G.Position[P * 3], G.Position[P * 3 + 1], G.Position[P * 3 + 2]);
        const FVector Expected = (Position - Centre).GetSafeNormal();
        const FVector Normal(G.Normal[P * 3], G.Normal[P * 3 + 1], G.Normal[P * 3 + 2]);
        ASSERT_NEAR(FVector::DotProduct(Normal, Expected), 1.0, 2e-3) << "pixel " << P;
        // Positions lie on the radius within 0.2 cm, which allows for the tessellated sphere.
        ASSERT_NEAR((Position - Centre).Size(), 100.0, 0.2);
        ++Checked;
    }
    // The ball must cover enough pixels that the checks above carry weight.
    EXPECT_GT(Checked, 500);
}

TEST_F(FRendererTest, VelocityOfAMovingObjectMatchesItsMotion)
{
    // A wall 400 cm ahead moves 30 cm to the right between the frames; its
    // pixels move right by 30 / (400 tan 45°) in NDC, the background does
    // not move at all.
    UStaticMeshComponent* Wall = AddMesh("Wall", MakeMesh(MakeQuad(100)), FTransform(FQuat(), FVector(400, -30, 0)));
    FRenderScene& Scene = FRenderScene::Get(World);
    // The scene is updated before the transform is captured, so Before is the wall's transform at
    // Y -30.
    Scene.Update();
    const FAffine3f Before = Scene.FindPrimitive(Wall)->LocalToWorld;
    Wall->SetRelativeTransform(FTransform(FQuat(), FVector(400, 0, 0)));
    Scene.Update();

    FGBufferRequest Request;
    Request.View = Camera(40, 40);
    // Both frames use the same view, so only the object's motion can produce velocity.
    Request.PreviousView = Request.View;
    Request.Channels = EGBufferChannel::Velocity;
    // The callback returns the old transform for any primitive. The background has no primitive,
    // so its velocity stays 0.
    Request.PreviousLocalToWorld = [&](const FPrimitiveSceneInfo&) { return &Before; };
    FGBuffer G;
    std::string Error;
    ASSERT_TRUE(RenderGBuffer(Scene, Request, G, Error)) << Error;
    const size_t Centre = PixelAt(G, 20, 20);
    // 30 cm at 400 cm with a 90-degree field of view: 30 / (400 * tan 45) = 0.075 in NDC.
    EXPECT_NEAR(G.Velocity[Centre * 2], 30.0 / 400.0, 1e-4);
    EXPECT_NEAR(G.Velocity[Centre * 2 + 1], 0.0, 1e-5);
    EXPECT_EQ(G.Velocity[PixelAt(G, 1, 1) * 2], 0.f);

    // A camera that turned left makes everything move right on the image.
    Request.PreviousLocalToWorld = nullptr;
    Request.PreviousView.Rotation = FRotator(0, 5, 0).Quaternion();
    ASSERT_TRUE(RenderGBuffer(Scene, Request, G, Error)) << Error;
    EXPECT_GT(G.Velocity[PixelAt(G, 1, 1) * 2], 0.05f);
    EXPECT_GT(G.Velocity[Centre * 2], 0.05f);
}

TEST_F(FRendererTest, TranslucentAndMaskedSurfaces)
{
    // Behind everything: an opaque blue wall at 600 cm.
    AddMesh(
        "Back", MakeMesh(MakeQuad(1000)), FTransform(FQuat(), FVector(600, 0, 0)), MakeMaterial([](FMaterialData& M) {
            M.BaseColor = {0, 0, 1, 1};
        }));
    struct FCase
    {
        const char* Name;
        EBlendMode Mode;
        float Opacity;
        float ExpectedDepth;
        float ExpectedAlpha;
    };
    // The clip value is 0.5. Masked at 0.2 is discarded, so depth sees the back wall at 600.
    // Masked at 0.8 and opaque stay at 300. Translucent leaves depth at 600 and puts 0.25
    // coverage, with premultiplied red 1 * 0.25, into translucency.
    const FCase Cases[] = {
        {"translucent", EBlendMode::Translucent, 0.25f, 600.f, 0.25f},
        {"masked, below the clip value", EBlendMode::Masked, 0.2f, 600.f, 0.f},
        {"masked, above the clip value", EBlendMode::Masked, 0.8f, 300.f, 0.f},
        {"opaque", EBlendMode::Opaque, 1.f, 300.f, 0.f},
    };
    UStaticMesh* Pane = MakeMesh(MakeQuad(1000));
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        UStaticMeshComponent* Front =
            AddMesh("Front", Pane, FTransform(FQuat(), FVector(300, 0, 0)), MakeMaterial([&](FMaterialData& M) {
                M.BaseColor = {1, 0, 0, 1};
                M.BlendMode = Case.Mode;
                M.Opacity = Case.Opacity;
                M.OpacityMaskClipValue = 0.5f;
            }));
        const FGBuffer G = Render(Camera(8, 8));
        const size_t P = PixelAt(G, 4, 4);
        EXPECT_NEAR(G.Depth[P], Case.ExpectedDepth, 0.01f);
        // Translucency keeps colour (premultiplied) and coverage apart; the
        // base colour is the opaque surface's.
        EXPECT_NEAR(G.Translucency[P * 4], Case.ExpectedAlpha, 1e-6f);
        EXPECT_NEAR(G.Translucency[P * 4 + 3], Case.ExpectedAlpha, 1e-6f);
        // The base colour is the back wall's blue only when depth reached it.
        EXPECT_EQ(G.BaseColor[P * 3 + 2], Case.ExpectedDepth == 600.f ? 1.f : 0.f);
        // The front wall is destroyed after each case, so the next case starts with only the back
        // wall.
        World->DestroyActor(Front->GetOwner());
    }
}

TEST_F(FRendererTest, TranslucentSurfacesWriteCustomDepthOnlyWithTheirOption)
{
    UMaterial* Glass = MakeMaterial([](FMaterialData& M) { M.BlendMode = EBlendMode::Translucent; });
    UStaticMeshComponent* Pane =
        AddMesh("Glass", MakeMesh(MakeQuad(100)), FTransform(FQuat(), FVector(300, 0, 0)), Glass);
    Pane->SetRenderCustomDepth(true);
    Pane->SetCustomDepthStencilValue(5);
    const struct
    {
        bool bOption;
        float Opacity;
        uint8 Stencil;
    } Cases[] = {{false, 0.6f, 0}, {true, 0.6f, 5}, {true, 0.3f, 0}, {false, 0.6f, 0}};
    for (const auto& Case : Cases)
    {
        SCOPED_TRACE(testing::Message() << "option " << Case.bOption << ", opacity " << Case.Opacity);
        // Only the material changes: its refresh is what tells the scene.
        Glass->Data.bTranslucentCustomDepth = Case.bOption;
        Glass->Data.Opacity = Case.Opacity;
        Glass->Data.OpacityMaskClipValue = 0.5f;
        // Without this refresh, the scene would keep the material as it was at the previous
        // render.
        Glass->RefreshRenderState();
        const FGBuffer G = Render(Camera(8, 8));
        EXPECT_EQ(G.CustomStencil[PixelAt(G, 4, 4)], Case.Stencil);
    }
}

TEST_F(FRendererTest, CustomDepthSeesThroughOccluders)
{
    UStaticMesh* Pane = MakeMesh(MakeQuad(100));
    // A marked wall hidden behind an unmarked one, and a marked one beside.
    UStaticMeshComponent* Hidden = AddMesh("Marked", Pane, FTransform(FQuat(), FVector(500, -100, 0)));
    AddMesh("Occluder", Pane, FTransform(FQuat(), FVector(300, -100, 0)));
    UStaticMeshComponent* Beside = AddMesh("Beside", Pane, FTransform(FQuat(), FVector(400, 150, 0)));
    Hidden->SetRenderCustomDepth(true);
    Hidden->SetCustomDepthStencilValue(3);
    Beside->SetRenderCustomDepth(true);
    Beside->SetCustomDepthStencilValue(0x1F);
    Beside->SetCustomDepthStencilWriteMask(ERendererStencilMask::ERSM_4);
    // 600 cm over 40 pixels is 15 cm each. Column 13's centre is at -97.5 cm, behind the occluder.
    // Column 30's is at +157.5 cm, on the wall beside. Row 2 is at +262.5 cm, above every wall.
    FViewProjection View = Camera(40, 40);
    View.bOrthographic = true;
    View.OrthoWidth = 600;
    const FGBuffer G = Render(View);
    const size_t Left = PixelAt(G, 13, 20), Right = PixelAt(G, 30, 20), Top = PixelAt(G, 20, 2);
    EXPECT_NEAR(G.Depth[Left], 300.f, 1e-3f);
    EXPECT_NEAR(G.CustomDepth[Left], 500.f, 1e-3f);
    EXPECT_EQ(G.CustomStencil[Left], 3);
    // The write mask keeps only its bit of the value.
    EXPECT_NEAR(G.CustomDepth[Right], 400.f, 1e-3f);
    // 0x1F through the write mask leaves only the single bit 4.
    EXPECT_EQ(G.CustomStencil[Right], 4);
    EXPECT_EQ(G.CustomStencil[Top], 0);
    EXPECT_EQ(G.CustomDepth[Top], BackgroundDepth);
}

TEST_F(FRendererTest, HiddenComponentsAreMaskedNotRebuilt)
{
    UStaticMesh* Pane = MakeMesh(MakeQuad(1000));
    UStaticMeshComponent* Back = AddMesh("Back", Pane, FTransform(FQuat(), FVector(600, 0, 0)));
    UStaticMeshComponent* Front = AddMesh("Front", Pane, FTransform(FQuat(), FVector(300, 0, 0)));
    FRenderScene& Scene = FRenderScene::Get(World);
    // Depth only, on a 4x4 view. Index 5 is pixel (1, 1), which lies on both walls.
    const auto DepthNow = [&] { return Render(Camera(4, 4), EGBufferChannel::Depth).Depth[5]; };
    EXPECT_NEAR(DepthNow(), 300.f, 0.01f);
    // One mesh serves both components.
    EXPECT_EQ(Scene.GetStats().NumMeshes, 1u);
    EXPECT_EQ(Scene.GetStats().NumInstances, 2u);
    // The build count is taken before any flips, so a rebuild during hiding, showing or moving
    // would change it.
    const uint64 Built = Scene.GetStats().MeshesBuilt;

    struct FFlip
    {
        const char* Name;
        std::function<void(bool)> Hide;
    };
    const FFlip Flips[] = {
        {"hidden in game", [&](bool b) { Front->SetHiddenInGame(b); }},
        {"not visible", [&](bool b) { Front->SetVisibility(!b); }},
        {"actor hidden", [&](bool b) { Front->GetOwner()->SetActorHiddenInGame(b); }},
    };
    for (const FFlip& Flip : Flips)
    {
        SCOPED_TRACE(Flip.Name);
        Flip.Hide(true);
        EXPECT_NEAR(DepthNow(), 600.f, 0.01f);
        Flip.Hide(false);
        EXPECT_NEAR(DepthNow(), 300.f, 0.01f);
    }
    // Moving it is a new transform for the same instance.
    Front->SetRelativeTransform(FTransform(FQuat(), FVector(200, 0, 0)));
    EXPECT_NEAR(DepthNow(), 200.f, 0.01f);
    EXPECT_EQ(Scene.GetStats().MeshesBuilt, Built);
    EXPECT_EQ(Scene.FindPrimitive(Front)->Mesh, Scene.FindPrimitive(Back)->Mesh);
}

TEST_F(FRendererTest, UnusableMeshesAreSkippedWithAWarning)
{
    auto NotFinite = MakeQuad(100);
    // A NaN coordinate makes the whole mesh unusable.
    NotFinite->Sections[0].Vertices[2].Position[1] = std::nanf("");
    auto Flat = MakeQuad(100);
    // Every vertex at the origin leaves no triangle with an area.
    for (FStaticMeshVertex& V : Flat->Sections[0].Vertices) V.Position[0] = V.Position[1] = V.Position[2] = 0;
    // A usable mesh with one triangle folded onto a line: the rest is drawn.
    auto Folded = MakeQuad(100);
    // Appending indices 0, 1, 1 adds a triangle with two equal corners. The quad's real triangles
    // remain.
    Folded->Sections[0].Indices.insert(Folded->Sections[0].Indices.end(), {0, 1, 1});
    FLogCapture Log;
    AddMesh("Broken", MakeMesh(NotFinite), FTransform(FQuat(), FVector(300, 0, 0)));
    AddMesh("Flat", MakeMesh(Flat), FTransform(FQuat(), FVector(200, 0, 0)));
    const FGBuffer G = Render(Camera(4, 4));
    // Both the broken and the flat mesh are skipped, so pixel (1, 1) sees the background.
    EXPECT_EQ(G.Depth[5], BackgroundDepth);
    EXPECT_TRUE(Log.Contains("LogRenderer", ELogVerbosity::Warning,
        "Mesh of Broken.Mesh has a vertex that is not a finite number; it is not drawn"));
    EXPECT_TRUE(Log.Contains(
        "LogRenderer", ELogVerbosity::Warning, "Mesh of Flat.Mesh has no triangle with an area; it is not drawn"));
    AddMesh("Folded", MakeMesh(Folded), FTransform(FQuat(), FVector(400, 0, 0)));
    // The folded mesh draws at 400 cm despite its degenerate triangle, and that triangle is only
    // logged.
    EXPECT_NEAR(Render(Camera(4, 4)).Depth[5], 400.f, 0.01f);
    EXPECT_TRUE(Log.Contains(
        "LogRenderer", ELogVerbosity::Log, "Mesh of Folded.Mesh has 1 degenerate triangles; they are not drawn"));
}

TEST(ViewProjection, RefusesViewsThatCannotBeRendered)
{
    struct FCase
    {
        const char* Name;
        std::function<void(FViewProjection&)> Break;
        const char* Error;
    };
    const FCase Cases[] = {
        {"zero width", [](FViewProjection& V) { V.Width = 0; }, "a view of 0x48 pixels cannot be rendered"},
        {"negative height", [](FViewProjection& V) { V.Height = -1; }, "a view of 64x-1 pixels cannot be rendered"},
        {"zero field of view", [](FViewProjection& V) { V.HorizontalFieldOfView = 0; },
            "a field of view of 0 degrees cannot be rendered"},
        {"non-finite field of view", [](FViewProjection& V) { V.HorizontalFieldOfView = std::nan(""); },
            "a field of view of nan degrees"},
        {"180 degrees", [](FViewProjection& V) { V.HorizontalFieldOfView = 180; }, "a field of view of 180 degrees"},
        {"zero ortho width",
            [](FViewProjection& V) {
                V.bOrthographic = true;
                V.OrthoWidth = 0;
            },
            "an orthographic view 0 cm wide"},
        {"non-finite origin", [](FViewProjection& V) { V.Origin.X = INFINITY; }, "not placed by finite numbers"},
    };
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Name);
        FViewProjection View;
        View.Width = 64;
        View.Height = 48;
        std::string Error;
        // The default 64x48 view must pass first, so each failure comes from that case's change
        // alone.
        EXPECT_TRUE(View.Validate(Error));
        Case.Break(View);
        EXPECT_FALSE(View.Validate(Error));
        EXPECT_THAT(Error, testing::HasSubstr(Case.Error));
    }
}
