// Writing a connection's answer: the queued message as one frame, or an
// error in place of one over the limit.
#include "VeltrinTcpWorker.h"

#include <fmt/format.h>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

using namespace VeltrinTransport;

namespace {
const char* const AnswerTooLargeText = "The answer is too large to send. Ask for fewer channels or a smaller image.";

double SecondsSince(std::chrono::steady_clock::time_point Start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}
}

FTcpWorker::ESendResult FTcpWorker::SendBytes(const uint8* Data, int64 Count, int64& Sent)
{
    const auto Start = std::chrono::steady_clock::now();
    Sent = 0;
    while (Sent < Count)
    {
        const int64 Left = Count - Sent;
        const int32 Ask = static_cast<int32>(std::min<int64>(Left, SendChunkSize));
        int32 Done = 0;
        while (!Socket->Send(Data + Sent, Ask, Done))
        {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            {
                return ESendResult::Failed;
            }
            const double Elapsed = SecondsSince(Start);
            if (Elapsed > SendTimeoutSeconds)
            {
                PostLog(fmt::format("Unable to send packet, Time ran out, {} of maximum {}",
                    static_cast<int64>(Elapsed), static_cast<int>(SendTimeoutSeconds)));
                return ESendResult::TimedOut;
            }
            if (WaitForSocket(ESocketEvent::Writable, PollIntervalMs) == EWait::Stopped)
            {
                return ESendResult::Stopped;
            }
        }
        if (Done < 1 || Done > Left)
        {
            PostLog(fmt::format("Sent wrong amount of bytes, {} of {} left", Done, Left));
            return ESendResult::Failed;
        }
        Sent += Done;
    }
    return ESendResult::Ok;
}

void FTcpWorker::AnswerError(const std::string& Message)
{
    orsem::RespondWrapper Answer;
    Answer.mutable_error()->set_error_message(Message);
    LocalAnswer = std::move(Answer);
}

bool FTcpWorker::SendResponse()
{
    FOutgoingAnswer Answer;
    bool bHaveResponse = false;
    if (LocalAnswer)
    {
        Answer.Message = std::move(*LocalAnswer);
        LocalAnswer.reset();
        bHaveResponse = true;
    }
    while (!bHaveResponse && !(bHaveResponse = Responses.Dequeue(Answer)))
    {
        // Woken by a queued response or a stop. A client that closes its
        // sending side has most likely given up: the server is told, so that
        // work done only for it stops. The worker still waits for the answer
        // (a client may half-close its end after the request and still read
        // it); once told, the socket is watched for errors only.
        const EWait Wait =
            WaitForSocket(HasClientLeft() ? ESocketEvent::ErrorOnly : ESocketEvent::PeerClose, PollIntervalMs);
        if (Wait == EWait::Stopped)
        {
            return false;
        }
        if (Wait == EWait::Ready && Socket->HasFailed())
        {
            bPeerGone = true;
            NoteClientLeft();
            return false;
        }
        if (Wait == EWait::Ready && (LastSocketEvents & POLLRDHUP))
        {
            NoteClientLeft();
        }
    }

    std::string Frame;
    if (Answer.Stream)
    {
        const int64 BodySize = Answer.Stream->GetFrameSize() - WireFrame::HeaderSize;
        if (BodySize <= Limits.MaxAnswerSize)
        {
            return SendStream(*Answer.Stream);
        }
        PostLog(fmt::format("Answer of {} bytes is larger than the limit of {}; sending an error instead", BodySize,
            Limits.MaxAnswerSize));
        orsem::RespondWrapper Error;
        Error.mutable_error()->set_error_message(AnswerTooLargeText);
        WireFrame::AppendFrame(Error, Limits.MaxAnswerSize, Frame);
    }
    // Header and body leave as one buffer: one segment for a small answer
    // instead of two. The bytes on the wire are the same.
    else if (!WireFrame::AppendFrame(Answer.Message, Limits.MaxAnswerSize, Frame))
    {
        const size_t Size = Answer.Message.ByteSizeLong();
        PostLog(fmt::format(
            "Answer of {} bytes is larger than the limit of {}; sending an error instead", Size, Limits.MaxAnswerSize));
        orsem::RespondWrapper Error;
        Error.mutable_error()->set_error_message(AnswerTooLargeText);
        WireFrame::AppendFrame(Error, Limits.MaxAnswerSize, Frame);
    }
    Answer.Message.Clear();
    const size_t BodySize = Frame.size() - WireFrame::HeaderSize;

    int64 SentBytes = 0;
    const auto Result =
        SendBytes(reinterpret_cast<const uint8*>(Frame.data()), static_cast<int64>(Frame.size()), SentBytes);
    if (Result != ESendResult::Ok)
    {
        if (Result != ESendResult::Stopped)
        {
            PostLog(SentBytes < WireFrame::HeaderSize ? "Unable to send packet header" : "Unable to send packet");
            // Part of a frame may be on the wire; nothing after it could be read.
            bPeerGone = Result == ESendResult::Failed || SentBytes > 0;
        }
        return false;
    }
    PostLog(fmt::format("Successfully sent message of size: {}", BodySize));
    return true;
}
