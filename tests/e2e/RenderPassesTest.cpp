// Every pass of the catalogue over a socket, as a client sees it: one
// request asks for all of them, the answer decodes with the channel layout
// the server lists for those knobs, and the object-id images hold only ids
// of the metadata manifest with coverages summing to at most one. Then what
// a request's cameras (for its frame or another) and cube faces do to the
// picture.
#include "ImageAnswer.h"
#include "RenderCommand.h"
#include "TestProject.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <cmath>
#include <functional>
#include <map>
#include <set>

namespace {

const char* const Map = "/Game/Maps/LivingRoom";
const char* const Shot = "/Game/Sequences/Shot_0010";

TavikClient::FRenderArguments Arguments(const std::string& Size)
{
    TavikClient::FRenderArguments Out;
    Out.Map = Map;
    Out.Sequence = Shot;
    Out.Size = Size;
    return Out;
}

// The decrypted image of a render request, per pass name the four channel
// indices of the channel list (-1 for a channel not listed).
struct FDecoded
{
    int Width = 0, Height = 0, Channels = 0;
    std::vector<float> Pixels;
    std::map<std::string, std::array<int, 4>> Layout;

    float At(const std::string& Pass, int Channel, size_t Pixel) const
    {
        return Pixels[Pixel * static_cast<size_t>(Channels) +
                      static_cast<size_t>(Layout.at(Pass)[static_cast<size_t>(Channel)])];
    }
};

FDecoded Render(const FServerUnderTest& Server, const TavikClient::FRenderArguments& Args,
    const std::function<void(orsem::RequestRender&)>& Edit = {})
{
    FDecoded Out;
    orsem::RequestWrapper Request;
    std::string Error;
    EXPECT_TRUE(
        TavikClient::PrepareRenderRequest(Server.ClientOptions(std::chrono::seconds(120)), Args, Request, Error))
        << Error;
    if (Edit) Edit(*Request.mutable_render());
    TavikClient::FOptions Options = Server.ClientOptions(std::chrono::seconds(300));
    const TavikClient::FResult Result = TavikClient::Send(Options, Request);
    EXPECT_EQ(Result.Status, TavikClient::EStatus::Ok) << Result.Detail;
    EXPECT_TRUE(Result.Response.has_render()) << Result.Response.ShortDebugString().substr(0, 300);
    if (!Result.Response.has_render()) return Out;
    const orsem::RespondRender& Answer = Result.Response.render();
    Out.Width = Answer.width();
    Out.Height = Answer.height();
    Out.Channels = Answer.channels();
    EXPECT_EQ(Out.Channels, Request.render().channel_list_size());
    EXPECT_TRUE(ImageAnswer::Decrypt(Answer, ImageAnswer::DefaultPassphrase, Out.Pixels, Error)) << Error;
    for (int I = 0; I < Request.render().channel_list_size(); ++I)
    {
        const orsem::ChannelPair& Pair = Request.render().channel_list(I);
        auto [It, bNew] = Out.Layout.try_emplace(Pair.pass_name(), std::array<int, 4>{-1, -1, -1, -1});
        It->second[static_cast<size_t>(Pair.channel())] = I;
    }
    return Out;
}

std::vector<std::string> CataloguePasses(const FServerUnderTest& Server)
{
    orsem::RequestWrapper Request;
    Request.mutable_render_info();
    const TavikClient::FResult Result = Server.Send(Request);
    std::vector<std::string> Passes;
    for (const orsem::KnobAttribute& Knob : Result.Response.render_info().render_pass_knobs())
    {
        if (Knob.name() != "renderPasses") continue;
        for (const orsem::TableEntry& Row : Knob.table().entries()) Passes.push_back(Row.column_entries(0));
    }
    return Passes;
}

std::set<uint32_t> ManifestIds(const FServerUnderTest& Server)
{
    orsem::RequestWrapper Request;
    Request.mutable_metadata()->set_map_name(Map);
    Request.mutable_metadata()->set_sequence_name(Shot);
    const TavikClient::FResult Result = Server.Send(Request);
    std::set<uint32_t> Ids;
    for (const orsem::MetadataAttribute& Attribute : Result.Response.metadata().attributes())
    {
        if (Attribute.key().size() < 9 || Attribute.key().compare(Attribute.key().size() - 9, 9, "/manifest") != 0)
            continue;
        const nlohmann::json Manifest = nlohmann::json::parse(Attribute.string_value());
        for (const auto& Entry : Manifest.items())
        {
            Ids.insert(static_cast<uint32_t>(std::stoul(Entry.value().get<std::string>(), nullptr, 16)));
        }
    }
    return Ids;
}

TEST(RenderPasses, EveryCataloguePassArrivesInTheChannelsListedForIt)
{
    FServerUnderTest Server;
    ASSERT_TRUE(Server.IsUp()) << Server.Log();
    const std::vector<std::string> Passes = CataloguePasses(Server);
    ASSERT_EQ(Passes.size(), 24u);

    TavikClient::FRenderArguments Args = Arguments("160x90");
    Args.Passes = Passes;
    const FDecoded Image = Render(Server, Args);
    ASSERT_EQ(Image.Pixels.size(), 160u * 90u * static_cast<size_t>(Image.Channels));
    // Every pass but the object-id selection is listed under its own name,
    // the object ids as their three rank images; all with R, G, B, A.
    std::set<std::string> Expected(Passes.begin(), Passes.end());
    Expected.insert("rgba");
    Expected.erase("Cryptomatte");
    for (const char* Mask : {"ActorHitProxyMask00", "ActorHitProxyMask01", "ActorHitProxyMask02"})
        Expected.insert(Mask);
    std::set<std::string> Listed;
    for (const auto& [Pass, Channels] : Image.Layout)
    {
        Listed.insert(Pass);
        for (int C = 0; C < 4; ++C) EXPECT_GE(Channels[static_cast<size_t>(C)], 0) << Pass << " " << C;
    }
    EXPECT_EQ(Listed, Expected);
    // Each pass was rendered: none is missing from the cache (its channels
    // would be zeros with an Error), and none holds a value that is not a
    // number.
    EXPECT_EQ(Server.Log().find("ImageCache does not include the channel"), std::string::npos);
    for (const std::string& Pass : Listed)
    {
        if (Pass.rfind("ActorHitProxyMask", 0) == 0) continue;
        size_t Finite = 0;
        for (size_t P = 0; P < 160u * 90u; ++P)
            for (int C = 0; C < 4; ++C) Finite += std::isfinite(Image.At(Pass, C, P)) ? 1 : 0;
        EXPECT_EQ(Finite, 160u * 90u * 4u) << Pass;
    }
    // The surfaces of the room show in the passes that show surfaces.
    for (const char* Pass : {"rgba", "BaseColor", "WorldNormal", "WorldDepth", "Unlit"})
    {
        std::set<float> Values;
        for (size_t P = 0; P < 160u * 90u; P += 7) Values.insert(Image.At(Pass, 0, P));
        EXPECT_GT(Values.size(), 10u) << Pass;
    }

    // The object ids: float bits of manifest hashes, ranked by coverage.
    const std::set<uint32_t> Manifest = ManifestIds(Server);
    ASSERT_FALSE(Manifest.empty());
    std::set<uint32_t> Seen;
    size_t Whole = 0;
    for (size_t P = 0; P < 160u * 90u; ++P)
    {
        float Sum = 0.f;
        float Previous = 1.f;
        for (const char* Mask : {"ActorHitProxyMask00", "ActorHitProxyMask01", "ActorHitProxyMask02"})
        {
            for (int Rank = 0; Rank < 2; ++Rank)
            {
                const uint32_t Id = std::bit_cast<uint32_t>(Image.At(Mask, Rank * 2, P));
                const float Coverage = Image.At(Mask, Rank * 2 + 1, P);
                if (Id != 0)
                {
                    EXPECT_TRUE(Manifest.count(Id)) << std::hex << Id << " at pixel " << std::dec << P;
                    Seen.insert(Id);
                }
                EXPECT_LE(Coverage, Previous + 1e-6f) << P;
                Previous = Coverage;
                Sum += Coverage;
            }
        }
        EXPECT_LE(Sum, 1.f + 1e-5f) << P;
        Whole += Image.At("ActorHitProxyMask00", 1, P) == 1.f ? 1 : 0;
    }
    EXPECT_GE(Seen.size(), 3u);
    EXPECT_GT(Whole, 160u * 90u / 2);
}

TEST(RenderPasses, ARequestCameraMovesThePictureAndCubemapsGiveSixFaces)
{
    FServerUnderTest Server;
    ASSERT_TRUE(Server.IsUp()) << Server.Log();
    // The sequence's own camera at frame 0, then the same moved sideways.
    orsem::RequestWrapper SequenceRequest;
    SequenceRequest.mutable_sequence()->set_map_name(Map);
    SequenceRequest.mutable_sequence()->set_sequence_name(Shot);
    SequenceRequest.mutable_sequence()->set_convert_to_tavik_units(false);
    const TavikClient::FResult Sequence = Server.Send(SequenceRequest);
    ASSERT_TRUE(Sequence.Response.has_sequence()) << Sequence.Response.ShortDebugString().substr(0, 300);
    const orsem::CameraInfo& Camera = Sequence.Response.sequence().camera_infos(0);
    ASSERT_EQ(Camera.translation_size(), 3);
    ASSERT_EQ(Camera.rotation_size(), 3);
    auto CameraText = [&Camera](float Sideways) {
        std::string Text;
        for (int I = 0; I < 3; ++I) Text += std::to_string(Camera.translation(I) + (I == 0 ? Sideways : 0.f)) + ",";
        for (int I = 0; I < 3; ++I) Text += std::to_string(Camera.rotation(I)) + (I < 2 ? "," : "");
        return Text;
    };

    const FDecoded Plain = Render(Server, Arguments("64x36"));
    TavikClient::FRenderArguments Moved = Arguments("64x36");
    Moved.Camera = CameraText(150.f);
    const FDecoded Elsewhere = Render(Server, Moved);
    ASSERT_EQ(Plain.Pixels.size(), Elsewhere.Pixels.size());
    ASSERT_FALSE(Plain.Pixels.empty());
    size_t Differ = 0;
    for (size_t I = 0; I < Plain.Pixels.size(); ++I) Differ += std::fabs(Plain.Pixels[I] - Elsewhere.Pixels[I]) > 1e-3f;
    EXPECT_GT(Differ, Plain.Pixels.size() / 4);
    // A camera for another frame of the shot leaves this frame's picture alone.
    const FDecoded OtherFrame =
        Render(Server, Moved, [](orsem::RequestRender& R) { R.mutable_cameras(0)->set_frame(5); });
    ASSERT_EQ(OtherFrame.Pixels.size(), Plain.Pixels.size());
    size_t Moves = 0;
    for (size_t I = 0; I < Plain.Pixels.size(); ++I) Moves += std::fabs(Plain.Pixels[I] - OtherFrame.Pixels[I]) > 1e-3f;
    EXPECT_EQ(Moves, 0u);

    TavikClient::FRenderArguments Cube = Arguments("32x32");
    Cube.bCubemap = true;
    Cube.Passes = {"WorldNormal"};
    const FDecoded Faces = Render(Server, Cube);
    const char* const Names[] = {"front", "back", "right", "left", "bottom", "top"};
    for (const char* Pass : {"rgba", "WorldNormal"})
    {
        std::vector<std::vector<float>> Normals;
        for (const char* Face : Names)
        {
            const std::string Name = std::string(Pass) + "_cubemap_" + Face;
            ASSERT_TRUE(Faces.Layout.count(Name)) << Name;
            std::vector<float> Values;
            for (size_t P = 0; P < 32u * 32u; ++P) Values.push_back(Faces.At(Name, 0, P));
            Normals.push_back(std::move(Values));
        }
        // Six directions, six pictures.
        for (size_t A = 0; A < 6; ++A)
            for (size_t B = A + 1; B < 6; ++B)
                EXPECT_NE(Normals[A], Normals[B]) << Pass << " " << Names[A] << " " << Names[B];
    }
    EXPECT_EQ(Faces.Layout.size(), 12u);
}

} // namespace

// The main image is the same whatever passes are asked beside it: the image
// cache keys renders without the pass selection, so a main image that
// depended on it could be answered to a request that asked for other passes.
TEST(RenderPasses, TheMainImageDoesNotDependOnThePassesAskedFor)
{
    std::map<std::string, std::vector<float>> MainImages;
    for (const std::vector<std::string>& Passes :
        {std::vector<std::string>{}, std::vector<std::string>{"AmbientOcclusion"}})
    {
        // A server each: nothing answered from the other's image cache.
        FServerUnderTest Server;
        ASSERT_TRUE(Server.IsUp()) << Server.Log();
        TavikClient::FRenderArguments Args = Arguments("96x54");
        Args.Passes = Passes;
        const FDecoded Out = Render(Server, Args);
        ASSERT_EQ(Out.Width * Out.Height, 96 * 54);
        std::vector<float>& Main = MainImages[Passes.empty() ? "alone" : "with AmbientOcclusion"];
        for (size_t P = 0; P < size_t(96 * 54); ++P)
            for (int C = 0; C < 4; ++C) Main.push_back(Out.At("rgba", C, P));
    }
    ASSERT_EQ(MainImages.size(), 2u);
    EXPECT_TRUE(MainImages["alone"] == MainImages["with AmbientOcclusion"]);
}
