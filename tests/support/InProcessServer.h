#pragma once
// The server singleton started in the test's process on a temporary copy of
// the example project, with the test's thread as the game thread and an
// editor engine for play sessions; requests go over real loopback sockets
// from client threads while the test pumps the editor loop.
#include "Core/Delegates.h"
#include "TavikClient.h"
#include "TestProject.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <vector>

class FVeltrinUE4Server;
class UEditorEngine;

class FInProcessServerTest : public ::testing::Test
{
public:
    // An answer on its way: the request has been dispatched on the game
    // thread when Send returns.
    using FCall = std::shared_future<TavikClient::FResult>;

protected:
    void SetUp() override;
    void TearDown() override;

    bool PumpUntil(
        const std::function<bool()>& Predicate, std::chrono::milliseconds Timeout = std::chrono::seconds(10));
    // Sends Request from another thread and pumps until the server has
    // dispatched it.
    FCall Send(const orsem::RequestWrapper& Request);
    // Sends the requests one after another from their own threads, each
    // dispatched before the next is sent, all within one iteration of the
    // editor loop (nothing scheduled for the next tick runs meanwhile).
    std::vector<FCall> SendTogether(const std::vector<orsem::RequestWrapper>& Requests);
    // Pumps until the answer is in.
    TavikClient::FResult Wait(const FCall& Call);
    // Pumps the loop for a while and tells whether the answer came.
    bool AnsweredWithin(const FCall& Call, std::chrono::milliseconds Time = std::chrono::milliseconds(100));
    void Tick();

    static orsem::RequestWrapper MapRequest(const std::string& Map);
    static orsem::RequestWrapper RenderRequest(const std::string& Map, const std::string& Sequence);

    std::unique_ptr<FTestProjectCopy> Project;
    FVeltrinUE4Server* Server = nullptr;
    UEditorEngine* Editor = nullptr;
    int Port = 0;
    int Dispatched = 0;

private:
    FDelegateHandle DispatchCounter;
};
