// Bilinear lookups at the edges of a texture, for each wrap mode, on a
// power-of-two width and on one that is not.
#include "Renderer/TextureSampling.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <utility>

namespace {

// One row of texels whose red channels are the given bytes (a single row,
// so only the horizontal wrap matters).
FTextureData Row(std::initializer_list<uint8> Reds, ETextureWrap Wrap, bool bNearest = false)
{
    FTextureData Texture;
    Texture.Sampler.WrapU = Texture.Sampler.WrapV = Wrap;
    Texture.Sampler.bNearestMagnification = bNearest;
    FTextureMip& Mip = Texture.Mips.emplace_back();
    Mip.Width = static_cast<int32>(Reds.size());
    Mip.Height = 1;
    for (const uint8 Red : Reds) Mip.Pixels.insert(Mip.Pixels.end(), {Red, 0, 0, 255});
    return Texture;
}

TEST(TextureSampling, BilinearFootprintsWrapAtTheEdges)
{
    // Reds 0, 1/3, 2/3, 1 across four texels; 0, 1/3, 2/3 across three.
    const FTextureData Four[] = {Row({0, 85, 170, 255}, ETextureWrap::Repeat),
        Row({0, 85, 170, 255}, ETextureWrap::Clamp), Row({0, 85, 170, 255}, ETextureWrap::Mirror)};
    const FTextureData Three[] = {Row({0, 85, 170}, ETextureWrap::Repeat), Row({0, 85, 170}, ETextureWrap::Clamp),
        Row({0, 85, 170}, ETextureWrap::Mirror)};
    enum
    {
        Repeat,
        Clamp,
        Mirror
    };
    struct FCase
    {
        const FTextureData& Texture;
        float U;
        float Red;
    };
    const FCase Cases[] = {
        // The left edge blends the first texel with what lies beyond it.
        {Four[Repeat], 0.f, 0.5f},
        {Four[Clamp], 0.f, 0.f},
        {Four[Mirror], 0.f, 0.f},
        {Three[Repeat], 0.f, 1.f / 3},
        {Three[Clamp], 0.f, 0.f},
        // The right edge.
        {Four[Repeat], 1.f, 0.5f},
        {Four[Clamp], 1.f, 1.f},
        {Three[Repeat], 1.f, 1.f / 3},
        {Three[Mirror], 1.f, 2.f / 3},
        {Three[Clamp], 1.2f, 2.f / 3},
        // Texel centres outside [0, 1], below zero and far beyond one.
        {Four[Repeat], -0.375f, 2.f / 3},
        {Four[Mirror], -0.375f, 1.f / 3},
        {Three[Repeat], -0.5f, 1.f / 3},
        {Four[Repeat], 1000.125f, 0.f},
        {Four[Repeat], 1000.625f, 2.f / 3},
        // Between centres, away from the edges.
        {Four[Clamp], 0.5f, 0.5f},
        {Three[Mirror], 0.5f, 1.f / 3},
    };
    for (const FCase& Case : Cases)
    {
        const FLinearColor C = SampleTexture(Case.Texture, Case.U, 0.5f, 0.f, false);
        EXPECT_NEAR(C.R, Case.Red, 1e-5f) << "u " << Case.U << ", " << Case.Texture.Mips[0].Width << " texels, wrap "
                                          << static_cast<int>(Case.Texture.Sampler.WrapU);
        EXPECT_FLOAT_EQ(C.A, 1.f);
    }
}

TEST(TextureSampling, NearestMagnificationTakesTheTexelUnderTheCoordinate)
{
    const FTextureData Texture = Row({0, 85, 170, 255}, ETextureWrap::Repeat, true);
    for (const auto& [U, Red] :
        {std::pair{0.3f, 1.f / 3}, std::pair{0.74f, 2.f / 3}, std::pair{-0.01f, 1.f}, std::pair{2.01f, 0.f}})
    {
        EXPECT_NEAR(SampleTexture(Texture, U, 0.5f, 0.f, false).R, Red, 1e-6f) << "u " << U;
    }
}

} // namespace

TEST(TextureSampling, FloatTexelsSampleAsTheBytesDo)
{
    // Every byte value in a 16 x 16 image with its mips, read as sRGB and
    // as linear, between texels and across levels.
    auto Texture = std::make_shared<FTextureData>();
    for (int32 Size = 16; Size >= 1; Size /= 2)
    {
        FTextureMip& Mip = Texture->Mips.emplace_back();
        Mip.Width = Mip.Height = Size;
        for (int32 I = 0; I < Size * Size * 4; ++I) Mip.Pixels.push_back(static_cast<uint8>((I * 37 + Size) & 255));
    }
    for (const bool bSRGB : {true, false})
    {
        const std::shared_ptr<const FFloatTexels> Texels = GetFloatTexels(Texture, bSRGB);
        ASSERT_NE(Texels, nullptr);
        EXPECT_EQ(GetFloatTexels(Texture, bSRGB), Texels) << "shared while held";
        for (const float Lod : {-1.f, 0.f, 0.4f, 1.5f, 3.f, 9.f})
        {
            for (const auto& [U, V] :
                {std::pair{0.03f, 0.9f}, std::pair{0.51f, 0.27f}, std::pair{-1.3f, 2.2f}, std::pair{0.999f, 0.001f}})
            {
                const FLinearColor A = SampleTexture(*Texture, U, V, Lod, bSRGB);
                const FLinearColor B = SampleTexture(*Texture, U, V, Lod, bSRGB, Texels.get());
                EXPECT_EQ(std::memcmp(&A, &B, sizeof(A)), 0) << "srgb " << bSRGB << " lod " << Lod << " at " << U
                                                             << ", " << V << ": " << A.R << " against " << B.R;
            }
        }
    }
    // Four lanes together, each at its own place and level (levels below
    // zero, between two, past the last; coordinates far out and negative),
    // and a lane with no number, which takes every lane one at a time.
    const std::shared_ptr<const FFloatTexels> Texels = GetFloatTexels(Texture, true);
    ASSERT_TRUE(Texels->bLaneFriendly);
    const float Lanes[][3][4] = {
        {{0.03f, 0.51f, -1.3f, 3e7f}, {0.9f, 0.27f, 2.2f, -5e6f}, {-1.f, 0.4f, 1.5f, 9.f}},
        {{0.25f, 0.75f, 0.126f, 0.999f}, {0.5f, 0.5f, 0.874f, 0.001f}, {2.7f, 0.f, 3.99f, 1e-3f}},
        {{0.1f, 0.2f, 0.3f, std::numeric_limits<float>::quiet_NaN()}, {0.1f, 0.2f, 0.3f, 0.4f},
            {0.5f, 1.5f, 2.5f, 3.5f}},
    };
    for (const auto& [U, V, Lod] : Lanes)
    {
        FFloat4 Channels[4];
        SampleTexture4(*Texture, U, V, Lod, true, Texels.get(), Channels);
        alignas(16) float Together[4][4];
        for (int C = 0; C < 4; ++C) Lanes::Store(Together[C], Channels[C]);
        for (int K = 0; K < 4; ++K)
        {
            const FLinearColor Alone = SampleTexture(*Texture, U[K], V[K], Lod[K], true, Texels.get());
            const float Lane[4] = {Together[0][K], Together[1][K], Together[2][K], Together[3][K]};
            EXPECT_EQ(std::memcmp(&Alone.R, Lane, sizeof(Lane)), 0)
                << "lane " << K << " at " << U[K] << ", " << V[K] << " lod " << Lod[K] << ": " << Lane[0] << " against "
                << Alone.R;
        }
    }

    // Too large for float texels: sampled from its bytes.
    auto Large = std::make_shared<FTextureData>();
    FTextureMip& Mip = Large->Mips.emplace_back();
    Mip.Width = MaxFloatTexelsSide * 2;
    Mip.Height = 1;
    Mip.Pixels.assign(static_cast<size_t>(Mip.Width) * 4, 200);
    EXPECT_EQ(GetFloatTexels(Large, false), nullptr);
}

TEST(TextureSampling, FloatTexelsStayWithinTheirBudget)
{
    const auto Make = [] {
        auto Texture = std::make_shared<FTextureData>();
        FTextureMip& Mip = Texture->Mips.emplace_back();
        Mip.Width = Mip.Height = 8;
        Mip.Pixels.assign(8 * 8 * 4, 128);
        return Texture;
    };
    const size_t Each = 8 * 8 * 4 * sizeof(float);
    const auto First = Make(), Second = Make();
    const size_t Budget = GetFloatTexelBytes() + Each + Each / 2;
    std::shared_ptr<const FFloatTexels> Kept = GetFloatTexels(First, false, Budget);
    ASSERT_NE(Kept, nullptr);
    EXPECT_EQ(GetFloatTexels(Second, false, Budget), nullptr) << "past the budget";
    // Released texels give their bytes back.
    Kept.reset();
    EXPECT_NE(GetFloatTexels(Second, false, Budget), nullptr);
    EXPECT_EQ(GetFloatTexelBytes(), Budget - Each - Each / 2) << "nothing held once every holder is gone";
}
