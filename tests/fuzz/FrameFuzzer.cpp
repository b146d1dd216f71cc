// Fuzz target: one frame as a client would send it (12-byte length header and
// body) through the transport's header reading, the request parse and the
// server's dispatcher. The answer goes to a connection that does not exist,
// so the dispatcher runs whole without any socket.
#include "Core/GameThread.h"
#include "Core/Logging.h"
#include "Core/Paths.h"
#include "VeltrinTcpServer.h"
#include "VeltrinUE4Server.h"

#include <cstddef>
#include <cstdint>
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
    if (Size < VeltrinTransport::HeaderSize)
    {
        return 0;
    }
    const int64_t Length = VeltrinTransport::ParseFrameLength(reinterpret_cast<const char*>(Data));
    if (Length < 0 || Length > VeltrinTransport::MaxRequestSize)
    {
        return 0; // refused before anything is allocated
    }
    const size_t Available = Size - VeltrinTransport::HeaderSize;
    const size_t BodySize = static_cast<size_t>(Length) < Available ? static_cast<size_t>(Length) : Available;
    orsem::RequestWrapper Request;
    Request.ParsePartialFromArray(Data + VeltrinTransport::HeaderSize, static_cast<int>(BodySize));
    FVeltrinUE4Server::Get().HandleRequest(Request, 1 << 30);
    // Whatever the handlers posted runs too.
    FGameThread::Get().RunOnce(std::chrono::milliseconds(0));
    return 0;
}
