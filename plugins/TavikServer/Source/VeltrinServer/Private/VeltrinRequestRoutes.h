#pragma once
// Every request kind once: how it is recognised, the map it needs open and
// how it is answered. The dispatcher, the render manager's look-up of a
// request's map and its answer once that map is open all read these rows,
// so they agree on every kind, requests with several members included.
#include "Core/CoreTypes.h"
#include "VeltrinUE4Server.h"

#include "message.pb.h"

#include <string>

// What a request kind needs of the play session before it is answered.
enum class EVeltrinMapNeed : uint8
{
    None,       // answered at once
    Open,       // answered once the map it names is open in the play session
    IfItExists, // the same when it names a map that exists; at once otherwise
};

struct FVeltrinRequestRoute
{
    bool (orsem::RequestWrapper::*IsPresent)() const;
    const char* LogLabel;
    EVeltrinMapNeed MapNeed;
    // The wire bytes naming the map; null when the kind needs none.
    const std::string& (*MapName)(const orsem::RequestWrapper& Request);
    // A render is checked, waits its turn behind running work or is answered
    // from the image cache, and runs once its map is open; the render manager
    // answers it when the render ends. Answer is then null.
    bool bRender;
    // The answer, given at once or once the map is open.
    void (FVeltrinUE4Server::*Answer)(const orsem::RequestWrapper& Request, int32 ConnectionId) const;
};

// The route of the first member present, in the order docs/protocol.md
// gives; null when the request holds none.
const FVeltrinRequestRoute* FindRequestRoute(const orsem::RequestWrapper& Request);
