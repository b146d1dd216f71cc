// Evaluating a packet's first hits four at a time gives, lane by lane, the
// very samples that evaluating them one at a time gives.
#include "Renderer/SurfaceShading.h"
#include "Content/GltfImport.h"
#include "Content/PackageName.h"
#include "Core/GameThread.h"
#include "Engine/Actor.h"
#include "Engine/EngineContent.h"
#include "Engine/World.h"
#include "Renderer/RayQueries.h"
#include "Renderer/RenderScene.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

namespace {

// Compares raw bits, so +0 and -0 count as different and identical NaN patterns count as equal,
// where == would decide otherwise.
bool SameBits(const float* A, const float* B, size_t Count)
{
    return std::memcmp(A, B, Count * sizeof(float)) == 0;
}

// The example living room: a textured floor, a normal-mapped wall, masked
// and translucent materials, curved smooth-shaded objects.
class SurfacePacketTest : public testing::Test
{
protected:
    void SetUp() override
    {
        FGameThread::Get().BindToCurrentThread();
        const std::filesystem::path Map =
            std::filesystem::path(TAVIK_SOURCE_ROOT) / "examples/DemoProject/Content/Maps/LivingRoom.gltf";
        // The mount point is the map's own folder, so package paths under /SurfacePacketTest/
        // resolve next to the glTF file.
        FPackageName::RegisterMountPoint("/SurfacePacketTest/", Map.parent_path().string());
        FGltfScene Imported;
        std::string Reason;
        // A failed ASSERT in SetUp returns early and leaves World null, which is why TearDown
        // checks it.
        ASSERT_TRUE(ImportGltfFile(Map.string(), Imported, Reason)) << Reason;
        World = FEngineContent::CreateWorld(Imported, nullptr, "SurfacePacketWorld");
        ASSERT_NE(World, nullptr);
    }
    void TearDown() override
    {
        FRenderScene::ReleaseAll();
        if (World) DestroyObject(World);
    }

    UWorld* World = nullptr;
};

TEST_F(SurfacePacketTest, LanesMatchOneAtATimeEvaluationBitForBit)
{
    FRenderScene& Scene = FRenderScene::Get(World);
    // Update runs before any ray is traced, so the Embree scene matches the imported world.
    Scene.Update();
    const ACameraActor* Camera = Cast<ACameraActor>(World->FindActor("ViewCamera"));
    ASSERT_NE(Camera, nullptr);
    struct FCase
    {
        int32 Width, Height;
        bool bNormalMaps;
        uint32 Needs;
    };
    // Small and large images (textures minified and magnified), with and
    // without normal maps, and with only what depth needs.
    const FCase Cases[] = {{96, 54, true, ESurfaceNeeds::All}, {640, 360, true, ESurfaceNeeds::All},
        {640, 360, false, ESurfaceNeeds::Normal | ESurfaceNeeds::BaseColor}, {320, 180, true, 0}};
    // The four cases are small and large images (textures minified and magnified), one case
    // without normal maps and with only normal and base colour, and one case with Needs at zero.
    for (const FCase& Case : Cases)
    {
        FViewProjection View;
        View.Width = Case.Width;
        View.Height = Case.Height;
        View.Origin = Camera->GetCameraComponent()->GetComponentLocation();
        View.Rotation = Camera->GetCameraComponent()->GetComponentQuat();
        View.HorizontalFieldOfView = Camera->GetCameraComponent()->FieldOfView;
        const FRayBasis Basis = View.MakeRayBasis();
        FPixelFootprint Footprint;
        // The width one pixel covers per unit of distance. For example, a half-width extent of 1
        // across 640 pixels gives 2 / 640.
        Footprint.PerDistance = static_cast<float>(2.0 * View.HalfWidthExtent() / View.Width);
        // A single cache is reset once per case and shared by every packet, so reuse across
        // packets is exercised too.
        FSurfaceTriangleCache Triangles;
        Triangles.Reset();
        int32 Evaluated = 0, Declined = 0, Mapped = 0, Textured = 0, Mismatched = 0;
        // Packets tile the image in steps of PrimaryPacketSide. Tiles at the right and bottom
        // edges carry invalid lanes past the image.
        for (int32 PY = 0; PY < View.Height; PY += PrimaryPacketSide)
        {
            for (int32 PX = 0; PX < View.Width; PX += PrimaryPacketSide)
            {
                alignas(64) RTCRayHit16 Packet;
                alignas(64) int Valid[16];
                MakePrimaryPacket(Basis, PX, PY, View.Width, View.Height, ERenderMask::Primary, Packet, Valid);
                RTCIntersectContext Context;
                rtcInitIntersectContext(&Context);
                // Only valid lanes are traced, and lanes that meet nothing keep
                // RTC_INVALID_GEOMETRY_ID.
                rtcIntersect16(Valid, Scene.GetEmbreeScene(), &Context, &Packet);
                FSurfaceRow Rows[4];
                bool bRowEvaluated[4];
                EvaluateOpaqueRows(
                    Scene, Packet, Valid, Footprint, Case.bNormalMaps, Case.Needs, Triangles, Rows, bRowEvaluated);
                for (int32 I = 0; I < 16; ++I)
                {
                    // Packet evaluation is all or nothing per row of four lanes, so each lane
                    // takes its row's flag.
                    const bool bEvaluated = bRowEvaluated[I / 4];
                    // Lanes that are invalid or that hit nothing must never be marked evaluated.
                    if (!Valid[I] || Packet.hit.geomID[I] == RTC_INVALID_GEOMETRY_ID)
                    {
                        EXPECT_FALSE(bEvaluated);
                        continue;
                    }
                    const RTCHit Hit = HitOfLane(Packet, I);
                    const FRay3f Ray = RayOfLane(Packet, I);
                    FSurfaceSample Reference;
                    // The reference evaluation gets the same hit, ray, hit distance, footprint and
                    // flags that the packet path had.
                    const bool bKnown = EvaluateSurface(
                        Scene, Hit, Ray, Packet.ray.tfar[I], Footprint, Reference, Case.bNormalMaps, Case.Needs);
                    if (!bEvaluated)
                    {
                        // Declined: only what the packet leaves to one-at-a-time
                        // evaluation (a row meeting more than one triangle, a
                        // surface that is not opaque).
                        const int32 Row = I & ~3;
                        bool bOneTriangle = true;
                        for (int32 K = Row; K < Row + 4; ++K)
                        {
                            bOneTriangle = bOneTriangle && Valid[K] && Packet.hit.geomID[K] == Hit.geomID &&
                                           Packet.hit.primID[K] == Hit.primID &&
                                           Packet.hit.instID[0][K] == Hit.instID[0];
                        }
                        // A declined lane is accepted only if the reference also failed, or its
                        // material is not opaque, or the row is not four valid lanes on the same
                        // geometry, primitive and instance.
                        EXPECT_TRUE(!bKnown || !Reference.Material->IsOpaque() || !bOneTriangle)
                            << "pixel " << PX + I % 4 << ", " << PY + I / 4;
                        ++Declined;
                        continue;
                    }
                    // A row that the packet path evaluated must be one that one-at-a-time
                    // evaluation can also evaluate.
                    ASSERT_TRUE(bKnown);
                    ++Evaluated;
                    const FRenderMaterial& Material = *Reference.Material;
                    Textured += Material.BaseColorTexture ? 1 : 0;
                    Mapped += Material.NormalTexture ? 1 : 0;
                    FSurfaceSample S;
                    Rows[I / 4].GetLane(I % 4, S);
                    // Each field must match bit for bit. Local position is compared only when the
                    // case asks for it, since otherwise it may not be filled.
                    const bool bSame = S.Primitive == Reference.Primitive && S.Material == Reference.Material &&
                                       SameBits(S.WorldPosition, Reference.WorldPosition, 3) &&
                                       (!(Case.Needs & ESurfaceNeeds::LocalPosition) ||
                                           SameBits(S.LocalPosition, Reference.LocalPosition, 3)) &&
                                       SameBits(S.Normal, Reference.Normal, 3) &&
                                       SameBits(&S.BaseColor.R, &Reference.BaseColor.R, 4) &&
                                       SameBits(&S.Emissive.R, &Reference.Emissive.R, 4) &&
                                       SameBits(&S.Metallic, &Reference.Metallic, 1) &&
                                       SameBits(&S.Roughness, &Reference.Roughness, 1) &&
                                       SameBits(&S.Specular, &Reference.Specular, 1) &&
                                       SameBits(&S.AmbientOcclusion, &Reference.AmbientOcclusion, 1) &&
                                       SameBits(&S.Opacity, &Reference.Opacity, 1);
                    // Only the first five mismatches are reported, to keep the output short. The
                    // counter still counts every mismatch for the check below.
                    if (!bSame && Mismatched++ < 5)
                    {
                        ADD_FAILURE() << Case.Width << "x" << Case.Height << " pixel " << PX + I % 4 << ", "
                                      << PY + I / 4 << ": normal " << S.Normal[0] << " " << S.Normal[1] << " "
                                      << S.Normal[2] << " against " << Reference.Normal[0] << " " << Reference.Normal[1]
                                      << " " << Reference.Normal[2] << ", base colour " << S.BaseColor.R << " against "
                                      << Reference.BaseColor.R;
                    }
                }
            }
        }
        EXPECT_EQ(Mismatched, 0) << Case.Width << "x" << Case.Height;
        // The view shows every kind of lane.
        EXPECT_GT(Evaluated, Case.Width * Case.Height / 2);
        EXPECT_GT(Textured, 0);
        EXPECT_GT(Mapped, 0);
        EXPECT_GT(Declined, 0);
    }
}

// Primary packets carry, lane by lane, the rays the basis makes one at a
// time, and mark the lanes past the image's edge invalid.
TEST(PrimaryPacket, LanesAreTheRaysMadeOneAtATime)
{
    struct FCase
    {
        bool bOrthographic;
        double JitterX, JitterY;
        int32 PX, PY, EndX, EndY;
    };
    // The first case is a full packet at the top-left. The second, at (60, 32) with its end at
    // (62, 35), leaves 2 columns x 3 rows = 6 valid lanes. The third is orthographic with jitter.
    const FCase Cases[] = {
        {false, 0, 0, 0, 0, 64, 36}, {false, 0.3, -0.2, 60, 32, 62, 35}, {true, -0.4, 0.1, 8, 4, 64, 36}};
    for (const FCase& Case : Cases)
    {
        FViewProjection View;
        View.Width = 64;
        View.Height = 36;
        View.Origin = FVector(120, -35, 80);
        View.Rotation = FRotator(-12, 33, 0).Quaternion();
        View.HorizontalFieldOfView = 70;
        View.bOrthographic = Case.bOrthographic;
        View.JitterX = Case.JitterX;
        View.JitterY = Case.JitterY;
        const FRayBasis Basis = View.MakeRayBasis();
        alignas(64) RTCRayHit16 Packet;
        alignas(64) int Valid[16];
        // The mask is passed through unchanged, and each lane is checked for it.
        MakePrimaryPacket(Basis, Case.PX, Case.PY, Case.EndX, Case.EndY, 0x5u, Packet, Valid);
        for (int32 I = 0; I < 16; ++I)
        {
            const int32 X = Case.PX + I % 4, Y = Case.PY + I / 4;
            // A lane is valid exactly when its pixel lies before both end coordinates.
            EXPECT_EQ(Valid[I] != 0, X < Case.EndX && Y < Case.EndY) << X << ", " << Y;
            float Origin[3], Direction[3];
            // Rays go through pixel centres, so 0.5 is added to each coordinate.
            Basis.Ray(static_cast<float>(X) + 0.5f, static_cast<float>(Y) + 0.5f, Origin, Direction);
            const FRay3f Lane = RayOfLane(Packet, I);
            EXPECT_TRUE(SameBits(Lane.Origin, Origin, 3) && SameBits(Lane.Direction, Direction, 3)) << X << ", " << Y;
            // Every lane, invalid ones included, starts with tnear 0, tfar infinity, its lane
            // number as id, and no hit.
            EXPECT_EQ(Packet.ray.tnear[I], 0.f);
            EXPECT_EQ(Packet.ray.tfar[I], std::numeric_limits<float>::infinity());
            EXPECT_EQ(Packet.ray.mask[I], 0x5u);
            EXPECT_EQ(Packet.ray.id[I], static_cast<unsigned>(I));
            EXPECT_EQ(Packet.hit.geomID[I], RTC_INVALID_GEOMETRY_ID);
            EXPECT_EQ(Packet.hit.instID[0][I], RTC_INVALID_GEOMETRY_ID);
        }
    }
}

} // namespace
