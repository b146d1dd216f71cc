#pragma once
// What the game thread hands a connection to send: a message, or an answer
// produced while it is sent.
#include "Core/CoreTypes.h"

#include "message.pb.h"

#include <memory>
#include <span>

// An answer whose frame is produced while it is sent, by a thread of its
// connection: a large answer (an image) never exists whole in memory, and
// producing it (encryption) overlaps writing it to the socket.
class FAnswerStream
{
public:
    virtual ~FAnswerStream() = default;
    // Bytes of the whole frame, header included.
    virtual int64 GetFrameSize() const = 0;
    // Writes the next bytes of the frame to Out and returns their count: at
    // least one while the frame is not complete (Out holds at least 64
    // bytes), 0 once it is. -1 when the rest cannot be produced (the stream
    // logs why); the connection then ends.
    virtual int64 Produce(std::span<uint8> Out) = 0;
};

struct FOutgoingAnswer
{
    orsem::RespondWrapper Message;
    std::unique_ptr<FAnswerStream> Stream;
};
