#pragma once
// A request parsed into an arena of its own, and the bound on what a parse
// may cost. A body of a few megabytes can describe millions of tiny
// sub-messages, each an object of its own once parsed; one arena per request
// keeps them together and gives all of it back to the system at once.
#include "Core/CoreTypes.h"
#include "VeltrinRequestBudget.h"

#include "message.pb.h"

#include <google/protobuf/arena.h>

#include <memory>

// Memory a parse of Body would take, estimated from the wire bytes alone
// (objects, repeated slots, strings, unknown fields), without allocating.
// Malformed bytes are walked up to where the parser would stop.
int64 EstimateRequestParseCost(const uint8* Body, int64 Size);

class FParsedRequest
{
public:
    // Charge: what the request holds of the server's budget, released with it.
    explicit FParsedRequest(FBudgetCharge InCharge);
    FParsedRequest(const FParsedRequest&) = delete;
    FParsedRequest& operator=(const FParsedRequest&) = delete;

    // Parses Body; the result is not looked at (handlers cope with unset
    // fields), as before arenas.
    void Parse(const uint8* Body, int64 Size);
    const orsem::RequestWrapper& Get() const { return *Request; }
    // Bytes the arena holds.
    int64 GetSpaceAllocated() const { return static_cast<int64>(Arena.SpaceAllocated()); }

private:
    FBudgetCharge Charge;
    google::protobuf::Arena Arena;
    orsem::RequestWrapper* Request;
};
