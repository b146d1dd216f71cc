// Sending an answer produced while it is sent: a producer thread fills a few
// slots in turn while the worker writes the ones filled before.
#include "VeltrinTcpWorker.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace VeltrinTransport;

namespace {
// Slots between the thread that produces a streamed answer and the worker
// that sends it: the producer fills free slots in turn, the worker sends
// filled ones in the same turn.
class FStreamSlots
{
public:
    // Slots are no larger than the frame: a small answer neither zeroes nor
    // holds megabytes it never fills (freed blocks of that size stay with the
    // allocator of each connection's thread).
    explicit FStreamSlots(int64 FrameSize)
    {
        const int64 SlotSize = std::clamp<int64>(FrameSize, 4096, StreamSlotSize);
        for (FSlot& Slot : Slots)
        {
            Slot.Bytes.resize(static_cast<size_t>(SlotSize));
        }
    }

    // Producer: fills slots until the frame is complete, it fails, or the
    // consumer gives up.
    void Produce(FAnswerStream& Stream)
    {
        for (int64 Turn = 0;; ++Turn)
        {
            FSlot& Slot = Slots[Turn % StreamSlotCount];
            {
                std::unique_lock Lock(Mutex);
                Changed.wait(Lock, [this] { return bCancelled || Filled < StreamSlotCount; });
                if (bCancelled)
                {
                    return;
                }
            }
            const int64 Count = Stream.Produce(std::span<uint8>(Slot.Bytes.data(), Slot.Bytes.size()));
            std::lock_guard Lock(Mutex);
            Slot.Count = Count;
            ++Filled;
            Changed.notify_all();
            if (Count <= 0)
            {
                return;
            }
        }
    }

    // Consumer: the next filled slot's bytes (count 0 at the end, -1 on
    // failure), or nullopt when none is ready within the wait.
    std::optional<std::span<const uint8>> Next(std::chrono::milliseconds Wait, int64& OutCount)
    {
        std::unique_lock Lock(Mutex);
        if (!Changed.wait_for(Lock, Wait, [this] { return Filled > 0; }))
        {
            return std::nullopt;
        }
        const FSlot& Slot = Slots[ConsumeTurn % StreamSlotCount];
        OutCount = Slot.Count;
        return std::span<const uint8>(Slot.Bytes.data(), static_cast<size_t>(std::max<int64>(Slot.Count, 0)));
    }

    void Release()
    {
        std::lock_guard Lock(Mutex);
        ++ConsumeTurn;
        --Filled;
        Changed.notify_all();
    }

    void Cancel()
    {
        std::lock_guard Lock(Mutex);
        bCancelled = true;
        Changed.notify_all();
    }

private:
    struct FSlot
    {
        std::vector<uint8> Bytes;
        int64 Count = 0;
    };
    std::mutex Mutex;
    std::condition_variable Changed;
    FSlot Slots[StreamSlotCount];
    int32 Filled = 0;
    int64 ConsumeTurn = 0;
    bool bCancelled = false;
};
}

bool FTcpWorker::SendStream(FAnswerStream& Stream)
{
    const int64 FrameSize = Stream.GetFrameSize();
    FStreamSlots Slots(FrameSize);
    std::thread Producer([&Slots, &Stream] { Slots.Produce(Stream); });
    int64 SentBytes = 0;
    ESendResult Result = ESendResult::Ok;
    bool bProduced = true;
    while (SentBytes < FrameSize)
    {
        if (bRunning.load() == 0)
        {
            Result = ESendResult::Stopped;
            break;
        }
        int64 Count = 0;
        const std::optional<std::span<const uint8>> Bytes =
            Slots.Next(std::chrono::milliseconds(PollIntervalMs), Count);
        if (!Bytes)
        {
            continue;
        }
        if (Count <= 0 || SentBytes + Count > FrameSize)
        {
            bProduced = false;
            break;
        }
        int64 Sent = 0;
        Result = SendBytes(Bytes->data(), Count, Sent);
        SentBytes += Sent;
        Slots.Release();
        if (Result != ESendResult::Ok)
        {
            break;
        }
    }
    Slots.Cancel();
    Producer.join();

    if (Result == ESendResult::Stopped)
    {
        return false;
    }
    if (Result != ESendResult::Ok || !bProduced)
    {
        PostLog(SentBytes < WireFrame::HeaderSize ? "Unable to send packet header" : "Unable to send packet");
        // The frame's length is on the wire: whatever follows could not be
        // read as a frame, so the connection ends.
        bPeerGone = true;
        return false;
    }
    PostLog(fmt::format("Successfully sent message of size: {}", FrameSize - WireFrame::HeaderSize));
    return true;
}
