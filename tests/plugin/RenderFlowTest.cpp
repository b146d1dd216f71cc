// Render requests through the render manager with the pipeline's test
// renderer, over real loopback connections: the image answer, the cache that
// answers identical requests, and what a render puts back when it ends.
#include "Content/LevelSequence.h"
#include "Content/SoftObjectPath.h"
#include "Core/Logging.h"
#include "Editor/PlaySession.h"
#include "ImageAnswer.h"
#include "InProcessServer.h"
#include "VeltrinCustomPIEExecutor.h"
#include "VeltrinCustomRenderManager.h"
#include "VeltrinUE4Server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

const char* const LivingRoom = "/Game/Maps/LivingRoom";
const char* const Shot = "/Game/Sequences/Shot_0010";
const char* const StartedRender = "Initializing render. Sequence: /Game/Sequences/Shot_0010, Map: /Game/Maps/LivingRoom, Frame: 0";

class RenderFlow : public FInProcessServerTest
{
protected:
    UVeltrinCustomRenderManager* Manager() const { return Server->GetRenderManager(); }

    static orsem::RequestWrapper ImageRequest(int Width, int Height, std::vector<std::pair<std::string, orsem::Channel>> Channels)
    {
        orsem::RequestWrapper Request = RenderRequest(LivingRoom, Shot);
        Request.mutable_render()->mutable_info()->set_output_width(Width);
        Request.mutable_render()->mutable_info()->set_output_height(Height);
        for (const auto& [Pass, Channel] : Channels)
        {
            orsem::ChannelPair* Entry = Request.mutable_render()->add_channel_list();
            Entry->set_pass_name(Pass);
            Entry->set_channel(Channel);
        }
        return Request;
    }
    static std::vector<float> PixelsOf(const TavikClient::FResult& Result)
    {
        std::vector<float> Pixels;
        std::string Error;
        EXPECT_TRUE(Result.Response.has_render()) << Result.Response.ShortDebugString().substr(0, 300);
        EXPECT_TRUE(ImageAnswer::Decrypt(Result.Response.render(), ImageAnswer::DefaultPassphrase, Pixels, Error)) << Error;
        return Pixels;
    }
    static std::string ErrorOf(const TavikClient::FResult& Result)
    {
        return Result.Response.has_error() ? Result.Response.error().error_message() : "<no error>";
    }
    FLogCapture Log;
};

TEST_F(RenderFlow, ARenderIsAnsweredWithItsPixelsBottomRowFirst)
{
    constexpr int W = 6, H = 3;
    const auto Result = Wait(Send(ImageRequest(W, H, {{"rgba", orsem::R}, {"rgba", orsem::G}, {"", orsem::B}, {"RGBA", orsem::A}})));
    ASSERT_EQ(Result.Status, TavikClient::EStatus::Ok) << Result.Detail;
    const orsem::RespondRender& Answer = Result.Response.render();
    EXPECT_EQ(Answer.width(), W);
    EXPECT_EQ(Answer.height(), H);
    EXPECT_EQ(Answer.channels(), 4);
    // 288 bytes: whole blocks, every float arrives.
    EXPECT_EQ(Answer.image_size(), W * H * 4 * 4);
    const std::vector<float> Pixels = PixelsOf(Result);
    ASSERT_EQ(Pixels.size(), static_cast<size_t>(W * H * 4));
    // The test pattern (kept as halves): R grows to the right, G downwards; the buffer's
    // first row is the image's bottom row.
    for (int Row = 0; Row < H; ++Row)
    {
        const int ImageY = H - 1 - Row;
        for (int X = 0; X < W; ++X)
        {
            const float* Pixel = &Pixels[static_cast<size_t>((Row * W + X) * 4)];
            EXPECT_NEAR(Pixel[0], (X + 0.5f) / W, 2e-3f) << X << "," << ImageY;
            EXPECT_NEAR(Pixel[1], (ImageY + 0.5f) / H, 2e-3f) << X << "," << ImageY;
            EXPECT_EQ(Pixel[2], 0.f) << "an empty pass name leaves its channel at zero";
            EXPECT_NEAR(Pixel[3], 1.f, 1e-6f);
        }
    }
    EXPECT_EQ(Manager()->GetRenderState(), EVeltrinRenderState::Watching);
    EXPECT_EQ(Log.Count(StartedRender), 1u);
}

} // namespace
