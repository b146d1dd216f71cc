// Reading a connection's one request: the frame within its deadlines and the
// server's budget, then the parse, handed to the game thread.
#include "Core/GameThread.h"
#include "VeltrinRequestArena.h"
#include "VeltrinTcpServer.h"
#include "VeltrinTcpWorker.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

using namespace VeltrinTransport;

namespace {
using FClock = std::chrono::steady_clock;

// The transport's own answer when a request's estimated parse cost is over MaxParseCost; the
// connection stays open long enough to send it.
const char* const RequestTooCostlyText =
    "The request is too large for the server to handle: it holds too many parts. Send fewer items per request.";

// Fractional seconds, for the deadline arithmetic and for the log lines that report a time-out.
double ToSeconds(std::chrono::milliseconds Duration)
{
    return std::chrono::duration<double>(Duration).count();
}
}

// The deadline starts as the header time-out from accept. Once the header is complete it is
// replaced by a body deadline measured from that moment.
bool FTcpWorker::ReadRequest()
{
    using EStatus = WireFrame::FFrameReader::EStatus;
    WireFrame::FFrameReader Reader(Limits.MaxRequestSize);
    // Body bytes beyond a small request's are counted against the server's
    // budget as they arrive.
    FBudgetCharge BodyCharge(std::shared_ptr<FRequestBudget>(Shared, &Shared->Budget));
    const auto Accepted = FClock::now();
    auto Deadline = Accepted + Limits.HeaderTimeout;
    auto LastProgress = Accepted;
    double BodySeconds = 0.0;

    while (Reader.GetStatus() == EStatus::NeedMore)
    {
        // A client that keeps bytes coming never lets the read wait, so the
        // stop is looked at on every pass, not only when waiting.
        if (bRunning.load() == 0)
        {
            return false;
        }
        const bool bHeader = !Reader.HasHeader();
        // An empty span ends the loop early. The status check after the loop then refuses an
        // OutOfMemory reader.
        const std::span<char> Room = Reader.Prepare(ChunkSize);
        if (Room.empty())
        {
            break;
        }
        int32 Read = 0;
        const int32 Ask = static_cast<int32>(Room.size());
        // A failed receive, or one claiming more bytes than were asked for, ends the connection.
        // The log line depends on how far the header had got: none of it, part of it, or all of
        // it.
        if (!Socket->Recv(reinterpret_cast<uint8*>(Room.data()), Ask, Read) || Read > Ask)
        {
            PostLog(!bHeader                       ? "Unable to read full message"
                    : Reader.GetHeaderBytes() == 0 ? "Client closed the connection without a request"
                                                   : "Client closed the connection in the middle of a request header");
            bPeerGone = true;
            return false;
        }
        const auto Now = FClock::now();
        // Any bytes received skip the time-out checks and the wait through the continue below.
        // Zero bytes fall through to them.
        if (Read > 0)
        {
            Reader.Commit(static_cast<size_t>(Read));
            LastProgress = Now;
            if (bHeader && Reader.HasHeader())
            {
                const int64 Length = Reader.GetAnnouncedLength();
                PostLog(fmt::format("Received request of size: {}", Length));
                if (Reader.GetStatus() == EStatus::BadLength)
                {
                    PostLog(fmt::format(
                        "Refused request of size {}: a request must be between 0 and {} bytes; closing the connection",
                        Length, Limits.MaxRequestSize));
                    bPeerGone = true;
                    return false;
                }
                // The body gets the header time-out plus its length at the minimum rate. For
                // example, a 10 s header time-out, a length of 1,000,000 and 100,000 bytes/s give
                // 20 s.
                BodySeconds =
                    ToSeconds(Limits.HeaderTimeout) +
                    static_cast<double>(Length) / static_cast<double>(std::max<int64>(Limits.MinBodyBytesPerSecond, 1));
                Deadline =
                    Now + std::chrono::duration_cast<FClock::duration>(std::chrono::duration<double>(BodySeconds));
            }
            else if (!bHeader)
            {
                // A request announcing more than a small one's size is counted
                // from its first byte; a small one never is.
                const bool bLarge = Reader.GetAnnouncedLength() > Limits.SmallRequestSize;
                // Only bytes not yet charged are added, so each body byte is counted once. With
                // 8192 received and 4096 already charged, 4096 is added.
                const int64 Chargeable = bLarge ? Reader.GetBodyReceived() - BodyCharge.GetCharged() : 0;
                if (!BodyCharge.TryAdd(Chargeable, Limits.RequestBudget))
                {
                    PostLog(fmt::format(
                        "Refused request of size {}: the server's budget of {} bytes for requests being read is "
                        "spent; closing the connection",
                        Reader.GetAnnouncedLength(), Limits.RequestBudget));
                    bPeerGone = true;
                    return false;
                }
            }
            continue;
        }
        if (Now >= Deadline)
        {
            PostLog(bHeader ? fmt::format("No request header within {:g} s; closing the connection",
                                  ToSeconds(Limits.HeaderTimeout))
                            : fmt::format("Request of size {} not complete within {:.0f} s; closing the connection",
                                  Reader.GetAnnouncedLength(), BodySeconds));
            bPeerGone = true;
            return false;
        }
        // The progress time-out applies only to the body; the header has only its overall
        // deadline.
        if (!bHeader && Now - LastProgress >= Limits.ProgressTimeout)
        {
            PostLog("Unable to read full message");
            bPeerGone = true;
            return false;
        }
        // The wait lasts until the nearer of the overall deadline and the progress deadline. While
        // the header is being read, only the overall deadline counts.
        const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::min(Deadline - Now, bHeader ? Deadline - Now : LastProgress + Limits.ProgressTimeout - Now));
        // The extra millisecond ends the wait just past the deadline rather than just short of it.
        // The clamp keeps the wait between 1 ms and PollIntervalMs so a stop is noticed promptly:
        // 37 ms left gives 38, and 5 s left gives 200.
        const int32 WaitMs = static_cast<int32>(std::clamp<int64>(Left.count() + 1, 1, PollIntervalMs));
        // A stop ends the read without marking the peer as gone.
        if (WaitForSocket(ESocketEvent::Readable, WaitMs) == EWait::Stopped)
        {
            return false;
        }
    }

    if (Reader.GetStatus() == EStatus::OutOfMemory)
    {
        PostLog(fmt::format(
            "Unable to hold a request of size {}: out of memory; closing the connection", Reader.GetAnnouncedLength()));
        bPeerGone = true;
        return false;
    }
    return HandOver(Reader, BodyCharge);
}

bool FTcpWorker::HandOver(const WireFrame::FFrameReader& Reader, FBudgetCharge& BodyCharge)
{
    const uint8* Body = reinterpret_cast<const uint8*>(Reader.GetBody());
    const int64 Size = Reader.GetAnnouncedLength();
    // Millions of tiny sub-messages make a small body costly once parsed:
    // the cost is measured on the bytes before anything is built.
    const int64 Cost = EstimateRequestParseCost(Body, Size);
    // Returning true with LocalAnswer set makes Run send the error instead of waiting for the game
    // thread.
    if (Cost > Limits.MaxParseCost)
    {
        PostLog(
            fmt::format("Refused request of size {}: parsing it would take about {} bytes, more than the limit of {}",
                Size, Cost, Limits.MaxParseCost));
        AnswerError(RequestTooCostlyText);
        return true;
    }
    FBudgetCharge ParseCharge(std::shared_ptr<FRequestBudget>(Shared, &Shared->Budget));
    // A request counts as small only when both its size and its parse cost are within the small
    // limits. Small requests skip the budget entirely.
    const bool bSmall = Size <= Limits.SmallRequestSize && Cost <= Limits.SmallParseCost;
    if (!bSmall && !ParseCharge.TryAdd(Cost, Limits.RequestBudget))
    {
        PostLog(
            fmt::format("Refused request of size {}: the server's budget of {} bytes for requests being read is spent; "
                        "closing the connection",
                Size, Limits.RequestBudget));
        bPeerGone = true;
        return false;
    }

    // The parse result is deliberately not looked at: whatever was filled in
    // is dispatched, and handlers cope with unset fields.
    auto Request = std::make_unique<FParsedRequest>(std::move(ParseCharge));
    Request->Parse(Body, Size);
    // The body charge is released only after the parse has finished reading the body.
    BodyCharge.Release();
    PostLog("Read message successfully");

    // The request is queued before the game-thread task is posted, so DequeueRequest finds it when
    // the task runs. The task captures the id and a weak pointer rather than the worker, and it
    // does nothing if the manager is gone.
    Requests.Enqueue(std::move(Request));
    const int32 Id = ConnectionId;
    const TWeakObjectPtr<UNetworkManager> Manager = Owner;
    AsyncTask(ENamedThreads::GameThread, [Id, Manager] {
        if (UNetworkManager* Target = Manager.Get())
        {
            Target->ExecuteOnMessageReceived(Id, Manager);
        }
    });
    return true;
}
