// Answers produced while they are sent: the frame arrives whole and in
// order across the transport's slots whatever the pieces it is produced in,
// a stream that fails part-way ends the connection instead of leaving a
// short frame behind, and a stream over the answer limit becomes the error
// answer.
#include "RawClient.h"
#include "TransportFixture.h"
#include "WireFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

using namespace std::chrono_literals;

// Produces Frame in pieces of at most Piece bytes; fails (-1) once FailAt
// bytes are out when FailAt is not negative.
class FScriptedStream : public FAnswerStream
{
public:
    FScriptedStream(std::string InFrame, size_t InPiece, int64 InFailAt)
        : Frame(std::move(InFrame)), Piece(InPiece), FailAt(InFailAt)
    {}
    int64 GetFrameSize() const override { return static_cast<int64>(Frame.size()); }
    int64 Produce(std::span<uint8> Out) override
    {
        if (FailAt >= 0 && static_cast<int64>(Done) >= FailAt)
        {
            return -1;
        }
        const size_t Count = std::min({Piece, Out.size(), Frame.size() - Done});
        std::memcpy(Out.data(), Frame.data() + Done, Count);
        Done += Count;
        return static_cast<int64>(Count);
    }

private:
    std::string Frame;
    size_t Piece;
    int64 FailAt;
    size_t Done = 0;
};

class FTransportStreamTest : public FTransportTest
{
protected:
    void SetUp() override
    {
        FTransportTest::SetUp();
        bAnswer = false;
        Manager->OnReceived().AddLambda([this](const orsem::RequestWrapper&, int32 Id) {
            Manager->SendStream(std::make_unique<FScriptedStream>(Frame, Piece, FailAt), Id);
        });
    }

    // An error answer whose message is Size bytes of a pattern.
    static std::string AnswerFrame(size_t Size)
    {
        orsem::RespondWrapper Answer;
        std::string Message(Size, ' ');
        for (size_t I = 0; I < Size; ++I) Message[I] = static_cast<char>('a' + I % 23);
        Answer.mutable_error()->set_error_message(Message);
        return WireFrame::MakeFrame(Answer.SerializeAsString());
    }

    std::string Frame;
    size_t Piece = 0;
    int64 FailAt = -1;
};

TEST_F(FTransportStreamTest, AStreamedFrameArrivesWholeWhateverItsPieces)
{
    struct FCase
    {
        size_t Size;
        size_t Piece;
    };
    // Small pieces, pieces of a whole slot, and a frame of several slots.
    for (const FCase Case : {FCase{100, 7}, FCase{3 << 20, 1 << 20}, FCase{(7 << 20) / 2, 100000}})
    {
        SCOPED_TRACE(Case.Size);
        Frame = AnswerFrame(Case.Size);
        Piece = Case.Piece;
        FRawClient Client(Port);
        ASSERT_TRUE(Client.SendBytes(VersionFrame()));
        std::string Body;
        ASSERT_TRUE(PumpWhile<bool>([&] { return Client.ReadFrame(Body, 10s); }));
        EXPECT_TRUE(Body == Frame.substr(WireFrame::HeaderSize));
        EXPECT_TRUE(PumpUntil(
            [&] { return LogCount(Log, "Successfully sent message of size: " + std::to_string(Body.size())) > 0; },
            5s));
    }
}

TEST_F(FTransportStreamTest, AStreamThatFailsPartWayEndsTheConnection)
{
    Frame = AnswerFrame(3 << 20);
    Piece = 1 << 20;
    FailAt = 2 << 20;
    FRawClient Client(Port);
    ASSERT_TRUE(Client.SendBytes(VersionFrame()));
    std::string Body;
    EXPECT_FALSE(PumpWhile<bool>([&] { return Client.ReadFrame(Body, 10s); }));
    EXPECT_TRUE(PumpUntil([&] { return Log.Count("[0] Unable to send packet") > 0; }, 5s));
    EXPECT_EQ(LogCount(Log, "Successfully sent message"), 0u);
}

TEST_F(FTransportStreamTest, AStreamOverTheAnswerLimitBecomesTheErrorAnswer)
{
    FTransportLimits Limits = Manager->GetLimits();
    Limits.MaxAnswerSize = 1000;
    Manager->SetLimits(Limits);
    Frame = AnswerFrame(5000);
    Piece = 1 << 20;
    FRawClient Client(Port);
    ASSERT_TRUE(Client.SendBytes(VersionFrame()));
    std::string Body;
    ASSERT_TRUE(PumpWhile<bool>([&] { return Client.ReadFrame(Body, 5s); }));
    orsem::RespondWrapper Response;
    ASSERT_TRUE(Response.ParseFromString(Body));
    EXPECT_EQ(Response.error().error_message(),
        "The answer is too large to send. Ask for fewer channels or a smaller image.");
}

} // namespace
