// Multicast events: handlers that change the list during a broadcast, bound
// object methods with payloads.
#include "Core/Delegates.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// The handles are declared first because the first handler's lambda captures them by reference to
// remove itself and the third.
TEST(Delegates, HandlersMayRemoveThemselvesAndOthersDuringABroadcast)
{
    TMulticastDelegate<int> Event;
    std::vector<std::string> Calls;
    FDelegateHandle First, Second, Third;
    First = Event.AddLambda([&](int) {
        Calls.push_back("first");
        Event.Remove(First); // itself
        Event.Remove(Third); // a later one: not called in this broadcast
    });
    Second = Event.AddLambda([&](int) {
        Calls.push_back("second");
        Event.AddLambda([&](int) { Calls.push_back("added"); }); // first called next time
    });
    Third = Event.AddLambda([&](int) { Calls.push_back("third"); });

    Event.Broadcast(1);
    // "third" is absent because the first handler removed it before its turn, and "added" is
    // absent because additions wait for the next broadcast.
    EXPECT_EQ(Calls, (std::vector<std::string>{"first", "second"}));
    Calls.clear();
    Event.Broadcast(2);
    // The first handler is gone, and the one added during broadcast 1 runs after "second".
    EXPECT_EQ(Calls, (std::vector<std::string>{"second", "added"}));
    EXPECT_FALSE(Event.Remove(First));
}

TEST(Delegates, RawBindingsWithPayloadAndRemoveAll)
{
    struct FListener
    {
        std::vector<std::pair<int, std::string>> Seen;
        void OnEvent(int Value, std::string Payload) { Seen.emplace_back(Value, Payload); }
    };
    FListener A, B;
    TMulticastDelegate<int> Event;
    // A target may be bound more than once, and each binding keeps its own payload, passed after
    // the broadcast argument.
    Event.AddRaw(&A, &FListener::OnEvent, std::string("a1"));
    Event.AddRaw(&A, &FListener::OnEvent, std::string("a2"));
    Event.AddRaw(&B, &FListener::OnEvent, std::string("b"));
    Event.Broadcast(7);
    EXPECT_EQ(A.Seen.size(), 2u);
    EXPECT_EQ(B.Seen[0], std::make_pair(7, std::string("b")));
    // RemoveAll drops both bindings of A and returns how many it removed, leaving B's binding in
    // place.
    EXPECT_EQ(Event.RemoveAll(&A), 2);
    Event.Broadcast(8);
    EXPECT_EQ(A.Seen.size(), 2u);
    EXPECT_EQ(B.Seen.size(), 2u);
}

} // namespace
