#pragma once
// What one connection, and all of them together, may cost the server.
#include "Core/CoreTypes.h"

#include "WireFrame.h"

#include <chrono>

// The defaults are the documented ones (docs/protocol.md); a new limit
// applies to the connections accepted after it is set.
struct FTransportLimits
{
    // Connections served at once; the excess is refused at accept.
    int32 MaxConnections = 256;
    // The largest request body read, and the largest answer body sent.
    int64 MaxRequestSize = WireFrame::MaxRequestSize;
    int64 MaxAnswerSize = WireFrame::MaxAnswerSize;
    // Request memory of all connections together, counted as bytes arrive
    // and as requests are parsed. A request whose body is at most
    // SmallRequestSize and whose parse costs at most SmallParseCost is never
    // counted, so it is never refused because large ones are pending.
    int64 RequestBudget = 256ll << 20;
    int64 SmallRequestSize = 64 * 1024;
    int64 SmallParseCost = 256 * 1024;
    // The most one request's parse may take (its objects, strings and
    // unknown fields); more is answered with an error.
    int64 MaxParseCost = 64ll << 20;
    // The header must be in this long after the connection is accepted.
    std::chrono::milliseconds HeaderTimeout{10000};
    // A body that makes no progress for this long is given up.
    std::chrono::milliseconds ProgressTimeout{10000};
    // And the whole body must be in within HeaderTimeout plus its announced
    // length at this rate.
    int64 MinBodyBytesPerSecond = 32 * 1024;
};
