// How the client reads an answer: an image answer's pixels go straight into
// the answer's image field, every other answer is parsed whole, and both
// give the message the server serialised.
#include "TavikClient.h"
#include "VeltrinImageTransfer.h"
#include "WireFrame.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::string Pattern(size_t Size)
{
    std::string Bytes(Size, '\0');
    for (size_t I = 0; I < Size; ++I) Bytes[I] = static_cast<char>((I * 131 + 7) % 251);
    return Bytes;
}

// A render answer whose image_size equals the length of its image. The other fields are set first,
// so in the serialised body the image comes after them, which is the layout the client's image
// path expects.
orsem::RespondWrapper ImageAnswer(int32 Width, int32 Height, int32 Channels, size_t ImageBytes)
{
    orsem::RespondWrapper Answer;
    orsem::RespondRender* Render = Answer.mutable_render();
    Render->set_width(Width);
    Render->set_height(Height);
    Render->set_channels(Channels);
    Render->set_image_size(static_cast<int32>(ImageBytes));
    Render->set_image(Pattern(ImageBytes));
    return Answer;
}

// A peer that answers one connection with fixed bytes, a few at a time,
// then closes.
class FPeer
{
public:
    // The address has port zero, so the kernel picks a free port, and getsockname reads it back
    // for the client. The thread serves exactly one connection. It reads the request with a single
    // recv of at most 64 bytes and ignores it. It then sends Bytes in sends of at most Piece bytes
    // and closes, and that close is the end the client sees.
    FPeer(std::string InBytes, size_t InPiece) : Bytes(std::move(InBytes)), Piece(InPiece)
    {
        Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in Address{};
        Address.sin_family = AF_INET;
        Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof(Address));
        ::listen(Fd, 4);
        socklen_t Length = sizeof(Address);
        ::getsockname(Fd, reinterpret_cast<sockaddr*>(&Address), &Length);
        PeerPort = ntohs(Address.sin_port);
        Thread = std::thread([this] {
            const int Client = ::accept(Fd, nullptr, nullptr);
            if (Client < 0) return;
            char Request[64];
            ::recv(Client, Request, sizeof(Request), 0);
            for (size_t Sent = 0; Sent < Bytes.size();)
            {
                const ssize_t N =
                    ::send(Client, Bytes.data() + Sent, std::min(Piece, Bytes.size() - Sent), MSG_NOSIGNAL);
                if (N <= 0) break;
                Sent += static_cast<size_t>(N);
            }
            ::close(Client);
        });
    }
    // Shutting down the listening socket makes an accept that is still waiting return an error, so
    // join cannot hang when no client ever connected.
    ~FPeer()
    {
        ::shutdown(Fd, SHUT_RDWR);
        Thread.join();
        ::close(Fd);
    }
    int Port() const { return PeerPort; }

private:
    std::string Bytes;
    size_t Piece;
    int Fd = -1;
    int PeerPort = 0;
    std::thread Thread;
};

// The request is a version request, but the peer answers with AnswerBytes whatever was asked. The
// peer lives until Send has returned.
TavikClient::FResult Ask(const std::string& AnswerBytes, size_t Piece)
{
    FPeer Peer(AnswerBytes, Piece);
    TavikClient::FOptions Options;
    Options.Port = Peer.Port();
    Options.Timeout = 10s;
    orsem::RequestWrapper Version;
    Version.mutable_version();
    return TavikClient::Send(Options, Version);
}

// FindTrailingImage takes the body without its 12-byte header, plus the full body length.
// Found.RenderStart up to Found.ImageTagStart holds the render's other fields; the image itself is
// not among them.
TEST(AnswerRead, TheServersImageLayoutIsFoundAndNothingElse)
{
    using TavikClient::FindTrailingImage;
    // The server's own frame prefix: the image starts right after it.
    for (const int32 ImageSize : {16, 4096, 33177600})
    {
        SCOPED_TRACE(ImageSize);
        const std::string Prefix = VeltrinImageTransfer::MakeImageAnswerPrefix(1920, 1080, 4, ImageSize);
        // The body is the prefix minus its header, followed by ImageSize bytes of pixels that the
        // prefix only announces.
        const int64 BodySize = static_cast<int64>(Prefix.size()) - WireFrame::HeaderSize + ImageSize;
        ASSERT_EQ(WireFrame::ParseLength(Prefix.data()), BodySize);
        TavikClient::FTrailingImage Found;
        ASSERT_TRUE(FindTrailingImage(std::string_view(Prefix).substr(WireFrame::HeaderSize), BodySize, Found));
        EXPECT_EQ(Found.ImageStart, static_cast<int64>(Prefix.size()) - WireFrame::HeaderSize);
        orsem::RespondRender Fields;
        ASSERT_TRUE(Fields.ParsePartialFromArray(Prefix.data() + WireFrame::HeaderSize + Found.RenderStart,
            static_cast<int>(Found.ImageTagStart - Found.RenderStart)));
        EXPECT_EQ(Fields.width(), 1920);
        EXPECT_EQ(Fields.image_size(), ImageSize);
        EXPECT_FALSE(Fields.has_image());
        // One byte short of the body, or one more: not that layout.
        EXPECT_FALSE(FindTrailingImage(std::string_view(Prefix).substr(WireFrame::HeaderSize), BodySize - 1, Found));
        EXPECT_FALSE(FindTrailingImage(std::string_view(Prefix).substr(WireFrame::HeaderSize), BodySize + 1, Found));
    }
    // Too little of the body to tell.
    const std::string Body = ImageAnswer(2, 2, 1, 16).SerializeAsString();
    TavikClient::FTrailingImage Found;
    // Three bytes of a body are not enough to find the layout. The whole body is.
    EXPECT_FALSE(FindTrailingImage(std::string_view(Body).substr(0, 3), static_cast<int64>(Body.size()), Found));
    EXPECT_TRUE(FindTrailingImage(Body, static_cast<int64>(Body.size()), Found));
}

TEST(AnswerRead, EveryAnswerArrivesAsTheServerSerialisedIt)
{
    struct FCase
    {
        const char* Name;
        std::string Body;
    };
    orsem::RespondWrapper Error;
    Error.mutable_error()->set_error_message(Pattern(10000));
    // The image written before the other fields: parsed whole.
    orsem::RespondRender Tail;
    Tail.set_width(3);
    Tail.set_height(5);
    Tail.set_channels(7);
    Tail.set_image_size(4000);
    orsem::RespondWrapper Shuffled;
    const std::string ShuffledRender = std::string("\x32\xa0\x1f", 3) + Pattern(4000) + Tail.SerializePartialAsString();
    Shuffled.mutable_render()->ParsePartialFromString(ShuffledRender);
    ASSERT_EQ(Shuffled.render().image().size(), 4000u);
    // The last case writes the wrapper's length as a two-byte varint: the low seven bits with the
    // continuation bit set, then size >> 7. This works only while ShuffledRender stays under 16384
    // bytes; at about 4000 bytes it does.
    const FCase Cases[] = {
        {"image answer", ImageAnswer(100, 30, 4, 48000).SerializeAsString()},
        // Received over several pieces of the image field, the last one
        // short, into memory large enough for huge pages.
        {"image answer of megabytes", ImageAnswer(1021, 307, 4, size_t{5} * 1024 * 1024 + 48).SerializeAsString()},
        {"image of one block", ImageAnswer(1, 1, 1, 16).SerializeAsString()},
        {"image answer without pixels", ImageAnswer(160, 90, 0, 0).SerializeAsString()},
        {"error answer", Error.SerializeAsString()},
        {"image before the other fields", std::string("\x32") +
                                              static_cast<char>(0x80 | (ShuffledRender.size() & 0x7f)) +
                                              static_cast<char>(ShuffledRender.size() >> 7) + ShuffledRender},
    };
    for (const FCase& Case : Cases)
    {
        // Each body is sent in 7-byte pieces and in 1 MiB pieces. Small pieces make the reader
        // stop inside the header, the fields and the image; large pieces deliver most bodies in
        // one send.
        for (const size_t Piece : {size_t{7}, size_t{1} << 20})
        {
            if (Case.Body.size() > (size_t{1} << 20) && Piece < 4096)
            {
                continue; // a million sends of a few bytes show nothing more
            }
            SCOPED_TRACE(::testing::Message() << Case.Name << ", pieces of " << Piece);
            const TavikClient::FResult Result = Ask(WireFrame::MakeFrame(Case.Body), Piece);
            ASSERT_EQ(Result.Status, TavikClient::EStatus::Ok) << Result.Detail;
            orsem::RespondWrapper Expected;
            ASSERT_TRUE(Expected.ParsePartialFromString(Case.Body));
            // The serialised forms are compared, because the image path rebuilds the message and
            // must match, byte for byte, the parse of the whole body.
            EXPECT_TRUE(Result.Response.SerializePartialAsString() == Expected.SerializePartialAsString());
        }
    }
}

TEST(AnswerRead, AnImageAnswerCutShortIsAClosedConnection)
{
    const std::string Frame = WireFrame::MakeFrame(ImageAnswer(100, 30, 4, 48000).SerializeAsString());
    // Cut inside the fields before the image, and inside the image.
    for (const size_t Cut : {size_t{20}, size_t{300}, Frame.size() - 1})
    {
        SCOPED_TRACE(Cut);
        // Sending in pieces of 1 MiB hands over the whole cut frame at once. The peer's close then
        // arrives before the announced length has been reached.
        const TavikClient::FResult Result = Ask(Frame.substr(0, Cut), 1 << 20);
        // Cuts at 20 and 300 bytes stop inside the fields or the pixels, and the last cut is one
        // byte short. Each of them must end as Closed, with no partial render left in the
        // response.
        EXPECT_EQ(Result.Status, TavikClient::EStatus::Closed);
        EXPECT_FALSE(Result.Response.has_render());
    }
}

} // namespace
