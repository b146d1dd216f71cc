// The object-id pass rendering the LivingRoom in process: three rank images
// of 32-bit floats whose ids are all named by the frame's manifest, with
// coverages from the spatial samples, ranked, summing to at most one; and
// the per-frame camera it is handed.
#include "Engine/World.h"
#include "PassRenderFixture.h"
#include "VeltrinCryptomatteMetadata.h"
#include "VeltrinObjectIdRenderPass.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <set>

namespace {
struct FDecodedFrame
{
    // Per pixel, the six (id, coverage) ranks.
    std::vector<std::array<std::pair<uint32, float>, 6>> Ranks;
    std::set<uint32> ManifestIds;
};

FDecodedFrame Decode(const UPassTestRecordingOutput::FFrame& Frame)
{
    FDecodedFrame Out;
    const std::string Key = "cryptomatte/" + VeltrinCryptomatte::LayerKey(VeltrinCryptomatte::LayerName) + "/manifest";
    const auto Manifest = nlohmann::json::parse(Frame.State.FileMetadata.at(Key));
    for (const auto& [Name, Hex] : Manifest.items())
    {
        const uint32 Id = static_cast<uint32>(std::stoul(Hex.get<std::string>(), nullptr, 16));
        EXPECT_EQ(Id, VeltrinCryptomatte::ObjectId(Name));
        Out.ManifestIds.insert(Id);
    }
    for (size_t Image = 0; Image < 3; ++Image)
    {
        const FImagePixelData* Data = Frame.Find(UVeltrinObjectIdRenderPass::GetMaskPassNames()[Image]);
        EXPECT_NE(Data, nullptr);
        if (!Data) return Out;
        // Ids are float bits: anything but 32-bit floats would change them.
        EXPECT_EQ(Data->GetType(), EImagePixelType::Float32);
        const auto& Pixels = static_cast<const TImagePixelData<FLinearColor>&>(*Data).Pixels;
        Out.Ranks.resize(Pixels.size());
        for (size_t P = 0; P < Pixels.size(); ++P)
        {
            Out.Ranks[P][Image * 2] = {std::bit_cast<uint32>(Pixels[P].R), Pixels[P].G};
            Out.Ranks[P][Image * 2 + 1] = {std::bit_cast<uint32>(Pixels[P].B), Pixels[P].A};
        }
    }
    return Out;
}
}

class FObjectIdPassTest : public FPassRenderTest
{
protected:
    FDecodedFrame Render(const std::function<void(UVeltrinObjectIdRenderPass&)>& Configure = {})
    {
        UPassTestRecordingOutput::Frames().clear();
        UMoviePipelineQueue* Queue = MakeQueue();
        Setting<UMoviePipelineAntiAliasingSetting>(Queue)->SpatialSampleCount = 4;
        auto* Pass = Setting<UVeltrinObjectIdRenderPass>(Queue);
        if (Configure) Configure(*Pass);
        EXPECT_TRUE(Run(Queue));
        EXPECT_EQ(UPassTestRecordingOutput::Frames().size(), 1u);
        if (UPassTestRecordingOutput::Frames().size() != 1u) return {};
        const auto& Frame = UPassTestRecordingOutput::Frames()[0];
        EXPECT_THAT(
            Frame.PassNames, testing::ElementsAre("ActorHitProxyMask00", "ActorHitProxyMask01", "ActorHitProxyMask02"));
        return Decode(Frame);
    }
};

TEST_F(FObjectIdPassTest, RanksManifestIdsByCoverage)
{
    const FDecodedFrame Frame = Render();
    ASSERT_EQ(Frame.Ranks.size(), 160u * 90u);
    // The manifest names every actor of the world (the sequence's spawned
    // camera too, which lives only while the render runs).
    EXPECT_GE(Frame.ManifestIds.size(), World->GetActors().size());

    std::set<uint32> Seen;
    size_t Whole = 0, Shared = 0;
    for (size_t P = 0; P < Frame.Ranks.size(); ++P)
    {
        SCOPED_TRACE(P);
        const auto& Ranks = Frame.Ranks[P];
        float Sum = 0.f;
        for (size_t R = 0; R < Ranks.size(); ++R)
        {
            const auto [Id, Coverage] = Ranks[R];
            // An unused rank is empty; a used one names an actor of the manifest.
            EXPECT_EQ(Id == 0, Coverage == 0.f);
            if (Id != 0)
            {
                EXPECT_TRUE(Frame.ManifestIds.count(Id)) << std::hex << Id;
                Seen.insert(Id);
            }
            // Four spatial samples: coverage comes in quarters.
            EXPECT_FLOAT_EQ(Coverage * 4.f, std::round(Coverage * 4.f));
            if (R > 0)
            {
                EXPECT_LE(Coverage, Ranks[R - 1].second);
            }
            Sum += Coverage;
        }
        EXPECT_LE(Sum, 1.f + 1e-6f);
        Whole += Ranks[0].second == 1.f;
        Shared += Ranks[1].second > 0.f;
    }
    // Most pixels lie inside one object; along edges the samples split.
    EXPECT_GT(Whole, Frame.Ranks.size() / 2);
    EXPECT_GT(Shared, 0u);
    EXPECT_GE(Seen.size(), 3u);
}

TEST_F(FObjectIdPassTest, RendersFromTheFrameCameraItIsHanded)
{
    const FDecodedFrame Sequence = Render();
    const FDecodedFrame Handed = Render(
        [](UVeltrinObjectIdRenderPass& Pass) { Pass.AddFrameCamera(10, FVector(0, 0, 150), FRotator(-30, 135, 0)); });
    // A camera for another frame changes nothing.
    const FDecodedFrame Elsewhere = Render(
        [](UVeltrinObjectIdRenderPass& Pass) { Pass.AddFrameCamera(11, FVector(0, 0, 150), FRotator(-30, 135, 0)); });
    ASSERT_EQ(Sequence.Ranks.size(), Handed.Ranks.size());
    ASSERT_EQ(Sequence.Ranks.size(), Elsewhere.Ranks.size());
    size_t Moved = 0, Same = 0;
    for (size_t P = 0; P < Sequence.Ranks.size(); ++P)
    {
        Moved += Sequence.Ranks[P][0].first != Handed.Ranks[P][0].first;
        Same += Sequence.Ranks[P] == Elsewhere.Ranks[P];
    }
    EXPECT_GT(Moved, Sequence.Ranks.size() / 4);
    EXPECT_EQ(Same, Sequence.Ranks.size());
}
