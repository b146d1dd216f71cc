// Fuzz target: one frame as a client would send it (12-byte length header and
// body) through the frame reader, the parse-cost walk, the request parse into
// its arena and the server's dispatcher. The answer goes to a connection that
// does not exist, so the dispatcher runs whole without any socket.
#include "Core/GameThread.h"
#include "Core/Logging.h"
#include "Core/Paths.h"
#include "VeltrinRequestArena.h"
#include "VeltrinUE4Server.h"
#include "WireFrame.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {
bool Initialise()
{
    FLog::Get().SetConsoleEnabled(false);
    FPaths::SetProject(std::string(TAVIK_SOURCE_ROOT) + "/examples/DemoProject/DemoProject.tavikproject");
    FPaths::SetEngineDir(std::string(TAVIK_SOURCE_ROOT) + "/engine");
    FPaths::SetPluginsDir(std::string(TAVIK_SOURCE_ROOT) + "/plugins");
    FGameThread::Get().BindToCurrentThread();
    FVeltrinUE4Server::Get();
    return true;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    static const bool bReady = Initialise();
    (void)bReady;
    // The bytes arrive in uneven pieces, as from a socket.
    WireFrame::FFrameReader Reader(WireFrame::MaxRequestSize);
    size_t Offset = 0;
    while (Offset < Size && Reader.GetStatus() == WireFrame::FFrameReader::EStatus::NeedMore)
    {
        const std::span<char> Room = Reader.Prepare(1 + (Offset * 7919) % 4096);
        const size_t Count = std::min(Room.size(), Size - Offset);
        std::memcpy(Room.data(), Data + Offset, Count);
        Reader.Commit(Count);
        Offset += Count;
    }
    if (!Reader.HasHeader() || Reader.GetStatus() == WireFrame::FFrameReader::EStatus::BadLength)
    {
        return 0; // refused before anything is allocated
    }
    // A body cut short is parsed as far as it came.
    const uint8_t* Body = reinterpret_cast<const uint8_t*>(Reader.GetBody());
    const int64_t BodySize = Reader.GetBodyReceived();
    if (EstimateRequestParseCost(Body, BodySize) < 0)
    {
        __builtin_trap();
    }
    FParsedRequest Request{FBudgetCharge()};
    Request.Parse(Body, BodySize);
    FVeltrinUE4Server::Get().HandleRequest(Request.Get(), 1 << 30);
    // Whatever the handlers posted runs too.
    FGameThread::Get().RunOnce(std::chrono::milliseconds(0));
    return 0;
}
