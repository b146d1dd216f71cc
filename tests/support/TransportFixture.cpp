/*
 * Gives transport tests process counters read from /proc/self, plus a fixture around
 * UNetworkManager. SetUp binds the test thread as the game thread, then starts the manager on an
 * ephemeral port. It also installs a handler that records requests, answers them, or both. Tests
 * advance the game thread through PumpUntil or PumpWhile. TearDown stops and destroys the manager,
 * then runs the game thread once more.
 */
#include "TransportFixture.h"

#include "WireFrame.h"

#include <filesystem>
#include <fstream>
#include <string>

int CountThreads()
{
    int Count = 0;
    // Each entry under /proc/self/task is one thread of this process, the caller included.
    for ([[maybe_unused]] const auto& Entry : std::filesystem::directory_iterator("/proc/self/task"))
    {
        ++Count;
    }
    return Count;
}

int CountDescriptors()
{
    int Count = 0;
    // The iterator's own open directory is among the descriptors listed, so it is counted too.
    for ([[maybe_unused]] const auto& Entry : std::filesystem::directory_iterator("/proc/self/fd"))
    {
        ++Count;
    }
    return Count;
}

long ResidentKiB()
{
    std::ifstream In("/proc/self/status");
    for (std::string Line; std::getline(In, Line);)
    {
        if (Line.rfind("VmRSS:", 0) == 0)
        {
            // The rest of the line is spaces, a number and "kB". stol skips the spaces and stops
            // at the unit, so "   5120 kB" gives 5120.
            return std::stol(Line.substr(6));
        }
    }
    return -1;
}

size_t LogCount(const FLogCapture& Log, const std::string& Part)
{
    size_t Count = 0;
    for (const FLogLine& Line : Log.Lines())
    {
        Count += Line.Message.find(Part) != std::string::npos ? 1 : 0;
    }
    return Count;
}

std::string VersionFrame()
{
    orsem::RequestWrapper Request;
    Request.mutable_version();
    return WireFrame::MakeFrame(Request.SerializeAsString());
}

void FTransportTest::SetUp()
{
    FGameThread::Get().BindToCurrentThread();
    Manager = NewObject<UNetworkManager>();
    Manager->AddToRoot();
    Manager->OnReceived().AddLambda([this](const orsem::RequestWrapper& Request, int32 Id) {
        if (bKeepRequests)
        {
            Received.push_back({Request, Id});
        }
        if (bAnswer)
        {
            orsem::RespondWrapper Response;
            // The answer goes back to the same connection id, with a message such as "id=3"
            // followed by AnswerPadding.
            Response.mutable_error()->set_error_message("id=" + std::to_string(Id) + AnswerPadding);
            Manager->SendPacket(std::move(Response), Id);
        }
    });
    // Starting on port 0 takes an ephemeral port, which GetListeningPort then reports.
    ASSERT_TRUE(Manager->Start(0));
    Port = Manager->GetListeningPort();
    ASSERT_GT(Port, 0);
}

void FTransportTest::TearDown()
{
    Manager->Stop();
    // Stop comes first, then DestroyObject releases the manager that SetUp rooted.
    DestroyObject(Manager);
    // Log lines posted by workers that are gone are still in the queue.
    FGameThread::Get().RunOnce(std::chrono::milliseconds(0));
}

bool FTransportTest::PumpUntil(const std::function<bool()>& Predicate, std::chrono::milliseconds Timeout)
{
    return FGameThread::Get().PumpUntil(Predicate, Timeout);
}
