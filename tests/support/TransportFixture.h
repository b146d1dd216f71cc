#pragma once
// In-process transport fixture: a UNetworkManager listening on an ephemeral
// loopback port, with the test's thread as the game thread.
#include "Core/GameThread.h"
#include "Core/Logging.h"
#include "VeltrinTcpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

// Number of threads of this process right now.
int CountThreads();
// Open descriptors of this process right now.
int CountDescriptors();
// Resident memory of this process, in KiB.
long ResidentKiB();
// Lines of Log whose message contains Part.
size_t LogCount(const FLogCapture& Log, const std::string& Part);
// The frame of a version request.
std::string VersionFrame();

class FTransportTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Pumps the game thread until Predicate holds or Timeout passes.
    bool PumpUntil(
        const std::function<bool()>& Predicate, std::chrono::milliseconds Timeout = std::chrono::seconds(10));
    // Runs Work on another thread while pumping the game thread.
    template <typename T>
    T PumpWhile(std::function<T()> Work, std::chrono::milliseconds Timeout = std::chrono::seconds(30))
    {
        std::future<T> Future = std::async(std::launch::async, std::move(Work));
        PumpUntil([&] { return Future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, Timeout);
        return Future.get();
    }

    struct FReceived
    {
        orsem::RequestWrapper Request;
        int32 ConnectionId;
    };

    UNetworkManager* Manager = nullptr;
    int Port = 0;
    std::vector<FReceived> Received;
    // When true, each request is answered with an error whose message is
    // "id=<connection id>" followed by AnswerPadding.
    bool bAnswer = true;
    std::string AnswerPadding;
    // When false, requests are answered but not kept in Received.
    bool bKeepRequests = true;
    FLogCapture Log;
};
