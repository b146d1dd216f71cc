// The engine host's core: events, the game-thread loop, text conversions,
// configuration files, objects and weak references.
#include "Core/ConfigFile.h"
#include "Core/ConsoleManager.h"
#include "Core/Delegates.h"
#include "Core/EngineString.h"
#include "Core/GameThread.h"
#include "Core/Logging.h"
#include "Core/Paths.h"
#include "Core/RunnableThread.h"
#include "CoreUObject/Object.h"
#include "CoreUObject/WeakObjectPtr.h"
#include "TestProject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Removal during a broadcast takes effect at once, so Third, removed by First, is skipped. A
// handler added during a broadcast first runs in the next one, which is why "added" shows up only
// in the second broadcast.
TEST(Delegates, HandlersMayRemoveThemselvesAndOthersDuringABroadcast)
{
    TMulticastDelegate<int> Event;
    std::vector<std::string> Calls;
    FDelegateHandle First, Second, Third;
    // The handles are captured by reference and assigned after AddLambda returns, so each lambda
    // reads the real handle by the time it runs.
    First = Event.AddLambda([&](int) {
        Calls.push_back("first");
        Event.Remove(First);  // itself
        Event.Remove(Third);  // a later one: not called in this broadcast
    });
    Second = Event.AddLambda([&](int) {
        Calls.push_back("second");
        Event.AddLambda([&](int) { Calls.push_back("added"); }); // first called next time
    });
    Third = Event.AddLambda([&](int) { Calls.push_back("third"); });

    Event.Broadcast(1);
    EXPECT_EQ(Calls, (std::vector<std::string>{"first", "second"}));
    Calls.clear();
    Event.Broadcast(2);
    EXPECT_EQ(Calls, (std::vector<std::string>{"second", "added"}));
    EXPECT_FALSE(Event.Remove(First));
}

// Each AddRaw is a separate binding whose payload follows the broadcast argument. A is therefore
// called twice per broadcast, and RemoveAll on A removes both bindings and returns 2.
TEST(Delegates, RawBindingsWithPayloadAndRemoveAll)
{
    struct FListener
    {
        std::vector<std::pair<int, std::string>> Seen;
        void OnEvent(int Value, std::string Payload) { Seen.emplace_back(Value, Payload); }
    };
    FListener A, B;
    TMulticastDelegate<int> Event;
    Event.AddRaw(&A, &FListener::OnEvent, std::string("a1"));
    Event.AddRaw(&A, &FListener::OnEvent, std::string("a2"));
    Event.AddRaw(&B, &FListener::OnEvent, std::string("b"));
    Event.Broadcast(7);
    EXPECT_EQ(A.Seen.size(), 2u);
    EXPECT_EQ(B.Seen[0], std::make_pair(7, std::string("b")));
    EXPECT_EQ(Event.RemoveAll(&A), 2);
    Event.Broadcast(8);
    EXPECT_EQ(A.Seen.size(), 2u);
    EXPECT_EQ(B.Seen.size(), 2u);
}

// BindToCurrentThread makes this test thread the game thread. Posted tasks therefore run here
// inside RunOnce, and Order needs no lock.
TEST(GameThread, TasksFromOtherThreadsWakeTheLoopAndRunInOrder)
{
    FGameThread& Loop = FGameThread::Get();
    Loop.BindToCurrentThread();
    std::vector<int> Order;
    std::atomic<bool> bPosted{false};
    std::thread Poster([&] {
        for (int I = 0; I < 100; ++I)
        {
            AsyncTask(ENamedThreads::GameThread, [&Order, I] {
                EXPECT_TRUE(IsInGameThread());
                Order.push_back(I);
            });
        }
        bPosted = true;
    });
    // A long wait that a posted task cuts short.
    const auto Start = std::chrono::steady_clock::now();
    while (Order.size() < 100)
    {
        Loop.RunOnce(std::chrono::milliseconds(30'000));
    }
    // This is far below the 30 s wait of each RunOnce, so posting a task must wake a loop that is
    // waiting.
    EXPECT_LT(std::chrono::steady_clock::now() - Start, 5s);
    Poster.join();
    for (int I = 0; I < 100; ++I) ASSERT_EQ(Order[I], I);
}

// The tickable is never registered by hand, so Ticks grows only if constructing it hooks it into
// the loop. The true argument makes the 10 ms timer repeat.
TEST(GameThread, TimersAndTickables)
{
    FGameThread& Loop = FGameThread::Get();
    Loop.BindToCurrentThread();
    struct FCounter : FTickableGameObject
    {
        int Ticks = 0;
        void Tick(float) override { ++Ticks; }
    };
    auto Counter = std::make_unique<FCounter>();
    int NextTick = 0;
    int Delayed = 0;
    int Looped = 0;
    Loop.SetTimerForNextTick([&] { ++NextTick; });
    Loop.SetTimer([&] { ++Delayed; }, 0.05);
    FTimerHandle Repeating = Loop.SetTimer([&] { ++Looped; }, 0.01, true);
    // One iteration without waiting: the next-tick timer is due, but the 50 ms one is not yet.
    Loop.RunOnce(0ms);
    EXPECT_EQ(NextTick, 1);
    EXPECT_EQ(Delayed, 0);
    EXPECT_TRUE(Loop.PumpUntil([&] { return Delayed == 1 && Looped >= 3; }, 5s));
    Loop.ClearTimer(Repeating);
    const int LoopedAtClear = Looped;
    // 30 ms spans three periods of the 10 ms timer, so a timer still firing would change Looped.
    Loop.RunOnce(30ms);
    EXPECT_EQ(Looped, LoopedAtClear);
    EXPECT_GT(Counter->Ticks, 0);
    Counter.reset(); // unregisters: the next iteration must not touch it
    Loop.RunOnce(0ms);
    EXPECT_EQ(NextTick, 1);
}

TEST(EngineString, WireConversions)
{
    struct FCase
    {
        std::string Input;
        std::string FromWire;
        std::string To7Bit;
    };
    const FCase Cases[] = {
        {"plain", "plain", "plain"},
        {"caf\xc3\xa9", "caf??", "caf?"},                   // one two-byte character
        {"\xe2\x82\xac" "5", "???5", "?5"},                 // a three-byte character
        {"\xf0\x9f\x8e\xac", "????", "?"},                  // four bytes
        {"bad\xff" "x", "bad?x", "bad?x"},                  // a stray byte
        {"cut\xe2\x82", "cut??", "cut??"},                  // a sequence cut short
    };
    for (const FCase& Case : Cases)
    {
        EXPECT_EQ(EngineString::FromWireBytes(Case.Input), Case.FromWire) << Case.Input;
        EXPECT_EQ(EngineString::ToWire7Bit(Case.Input), Case.To7Bit) << Case.Input;
    }
    // The hash must agree with EqualsIgnoreCase, or a map keyed this way would keep "ABC" and
    // "abc" apart.
    EXPECT_TRUE(EngineString::EqualsIgnoreCase("DefaultPawn_0", "defaultpawn_0"));
    EXPECT_EQ(EngineString::FCaseInsensitiveHash()("ABC"), EngineString::FCaseInsensitiveHash()("abc"));
}

// Set refuses and returns false when its setter ranks below the one behind the current value, as
// Code does below Console. ForceSet ignores rank and restores the saved value and setter.
TEST(ConsoleManager, VariablesAreFoundWithoutRegardToCaseAndHonourPriority)
{
    IConsoleManager& Manager = IConsoleManager::Get();
    for (const char* Name : {"r.ScreenPercentage", "r.CustomDepth", "r.MotionBlurQuality", "r.MotionBlur.Amount",
             "r.MotionBlur.Max", "r.BufferVisualizationDumpFramesAsHDR", "r.PostProcessingColorFormat"})
    {
        EXPECT_NE(Manager.FindConsoleVariable(Name), nullptr) << Name;
    }
    IConsoleVariable* Variable = Manager.FindConsoleVariable("R.SCREENPERCENTAGE");
    ASSERT_NE(Variable, nullptr);
    // Value and setter are saved together; restoring only the value would leave the Console rank
    // in place and block later Code sets.
    const std::string Saved = Variable->GetString();
    const EConsoleVariableSetBy SavedBy = Variable->GetSetBy();
    EXPECT_TRUE(Variable->Set(50.0f, EConsoleVariableSetBy::Console));
    EXPECT_FLOAT_EQ(Variable->GetFloat(), 50.0f);
    EXPECT_FALSE(Variable->Set(75.0f, EConsoleVariableSetBy::Code)); // lower priority
    EXPECT_FLOAT_EQ(Variable->GetFloat(), 50.0f);
    Variable->ForceSet(Saved, SavedBy);
    EXPECT_EQ(Manager.FindConsoleVariable("stat"), nullptr);
    EXPECT_TRUE(Manager.IsConsoleCommand("stat"));
}

TEST(ConfigFile, KeepsUnknownSectionsAndKeysAcrossASave)
{
    FTempDir Temp;
    const std::string Path = Temp.Path() + "/Config/DefaultEditor.ini";
    std::filesystem::create_directories(Temp.Path() + "/Config");
    {
        std::ofstream Out(Path);
        // A leading comment, an unrelated section and a key with spaces around = are what the save
        // must carry through to the reload.
        Out << "; a comment\n[/Script/Other.Settings]\nKeep=yes\n\n[/Script/VeltrinServer.ServerSettings]\nPortNumber=9000\nExtra = 1\n";
    }
    FConfigFile Config;
    ASSERT_TRUE(Config.Load(Path));
    EXPECT_EQ(Config.GetString("/Script/VeltrinServer.ServerSettings", "Extra"), "1");
    Config.SetString("/Script/VeltrinServer.ServerSettings", "PortNumber", "9100");
    ASSERT_TRUE(Config.Save(Path));

    FConfigFile Reloaded;
    ASSERT_TRUE(Reloaded.Load(Path));
    EXPECT_EQ(Reloaded.GetString("/Script/VeltrinServer.ServerSettings", "PortNumber"), "9100");
    EXPECT_EQ(Reloaded.GetString("/Script/Other.Settings", "Keep"), "yes");
    EXPECT_EQ(Reloaded.GetString("/Script/VeltrinServer.ServerSettings", "Extra"), "1");
    // GetString returns an empty optional for a missing section or key, not an empty string.
    EXPECT_FALSE(Reloaded.GetString("/Script/Missing", "Key").has_value());

    FConfigFile Missing;
    // A file that does not exist loads as an empty configuration and counts as success.
    EXPECT_TRUE(Missing.Load(Temp.Path() + "/nothing.ini"));
}

// The macros register the class as TestThing in /Script/EngineTests. The lambda adds Count and
// bFlag as editable properties in category Things.
class UTestThing : public UObject
{
    DECLARE_UCLASS(UTestThing, UObject)
public:
    int32 Count = 3;
    bool bFlag = false;
    // Counts BeginDestroy calls over all instances. It is static because the objects are already
    // gone when it is read.
    static int Destroyed;
    void BeginDestroy() override { ++Destroyed; }
};
int UTestThing::Destroyed = 0;
IMPLEMENT_UCLASS(UTestThing, "TestThing", "/Script/EngineTests", [](UClass& Class) {
    Class.AddProperty("Count", &UTestThing::Count, CPF_Edit, "Things", "How many");
    Class.AddProperty("bFlag", &UTestThing::bFlag, CPF_Edit, "Things", "A flag");
})

TEST(Objects, NamesOutersWeakReferencesAndGarbage)
{
    // The counter is static and outlives each test, so it is reset before counting.
    UTestThing::Destroyed = 0;
    UTestThing* Outer = NewObject<UTestThing>(nullptr, "Outer");
    UTestThing* InnerA = NewObject<UTestThing>(Outer);
    UTestThing* InnerB = NewObject<UTestThing>(Outer);
    EXPECT_EQ(Outer->GetOuter(), GetTransientPackage());
    EXPECT_NE(InnerA->GetName(), InnerB->GetName());
    // The second request for "Outer" in the same transient package must come back under another
    // name.
    EXPECT_EQ(NewObject<UTestThing>(nullptr, "Outer")->GetName() == "Outer", false); // taken names get a suffix
    EXPECT_TRUE(Outer->IsA<UObject>());
    EXPECT_EQ(Cast<UPackage>(Outer), nullptr);

    TWeakObjectPtr<UTestThing> WeakOuter(Outer);
    TWeakObjectPtr<UTestThing> WeakInner(InnerA);
    Outer->AddToRoot();
    // Rooted yet marked as garbage: the first collection must keep Outer, and with it its inner
    // objects.
    Outer->MarkAsGarbage();
    CollectGarbage();
    EXPECT_TRUE(IsValid(InnerA)); // a rooted object survives collection
    // Once unrooted, the still-marked Outer goes in the next collection, taking InnerA and InnerB
    // with it.
    Outer->RemoveFromRoot();
    CollectGarbage();
    EXPECT_EQ(WeakOuter.Get(), nullptr);
    EXPECT_EQ(WeakInner.Get(), nullptr); // inner objects go with their outer
    // Outer, InnerA and InnerB make 3; other unrooted TestThings from this test may add to the
    // count, hence GE.
    EXPECT_GE(UTestThing::Destroyed, 3);

    // A new object in a reused slot does not revive an old weak reference.
    UTestThing* Fresh = NewObject<UTestThing>();
    EXPECT_EQ(WeakOuter.Get(), nullptr);
    DestroyObject(Fresh);
}

TEST(Objects, ReflectedPropertiesReadAndWriteText)
{
    UTestThing* Thing = NewObject<UTestThing>();
    const FProperty* Count = UTestThing::StaticClass()->FindProperty("Count");
    ASSERT_NE(Count, nullptr);
    EXPECT_EQ(Count->Category, "Things");
    EXPECT_EQ(Count->ExportText(Thing), "3");
    EXPECT_TRUE(Count->ImportText(Thing, "42"));
    EXPECT_EQ(Thing->Count, 42);
    // A partly numeric text is refused whole, so Count keeps 42.
    EXPECT_FALSE(Count->ImportText(Thing, "4x2"));
    EXPECT_EQ(Thing->Count, 42);
    const FProperty* Flag = UTestThing::StaticClass()->FindProperty("bFlag");
    EXPECT_TRUE(Flag->ImportText(Thing, "True"));
    EXPECT_TRUE(Thing->bFlag);
    // The class is found by its package path and name joined with a dot.
    EXPECT_EQ(UClass::FindClass("/Script/EngineTests.TestThing"), UTestThing::StaticClass());
    DestroyObject(Thing);
}

// The category passes only lines at or above Display: Warning reaches the capture, while Log never
// does. ParseLogVerbosity accepts lower case and yields an empty optional for an unknown name.
TEST(Logging, SinksSeeLinesAtOrAboveTheCategoryVerbosity)
{
    FLogCategory LogTestCategory("LogTestCategory", ELogVerbosity::Display);
    FLogCapture Capture;
    VLOG(LogTestCategory, Warning, "warned {}", 1);
    VLOG(LogTestCategory, Log, "dropped");
    EXPECT_TRUE(Capture.Contains("LogTestCategory", ELogVerbosity::Warning, "warned 1"));
    EXPECT_FALSE(Capture.Contains("dropped"));
    EXPECT_EQ(ParseLogVerbosity("verbose"), ELogVerbosity::Verbose);
    EXPECT_FALSE(ParseLogVerbosity("loud").has_value());
}

TEST(Paths, DirectoryPartAndExistence)
{
    // GetPath keeps everything before the last slash and gives an empty string when there is none.
    EXPECT_EQ(FPaths::GetPath("/a/b/c.exr"), "/a/b");
    EXPECT_EQ(FPaths::GetPath("c.exr"), "");
    EXPECT_EQ(FPaths::GetBaseFilename("/x/Room.sequence.json"), "Room");
    EXPECT_TRUE(FPaths::DirectoryExists("/tmp"));
    EXPECT_FALSE(FPaths::DirectoryExists(""));
    EXPECT_FALSE(FPaths::DirectoryExists("/no/such/dir"));
}

} // namespace

namespace {

int CountOwnThreads()
{
    int Count = 0;
    for ([[maybe_unused]] const auto& Entry : std::filesystem::directory_iterator("/proc/self/task")) ++Count;
    return Count;
}

// Records that Run and Exit were called. Both fields are atomic because the worker writes them and
// the test thread reads them.
struct FRecordingRunnable : FRunnable
{
    std::atomic<int> Runs{0};
    std::atomic<bool> bExited{false};
    uint32 Run() override
    {
        ++Runs;
        return 0;
    }
    void Exit() override { bExited = true; }
};

TEST(RunnableThread, FinishedThreadsServeTheNextRunnableThenEnd)
{
    FRunnableThread::SetParkedThreadLifetime(std::chrono::milliseconds(2000));
    const int Before = CountOwnThreads();
    FRecordingRunnable First;
    auto Thread = FRunnableThread::Create(&First, "TestThread", 96 * 1024);
    ASSERT_NE(Thread, nullptr);
    Thread->WaitForCompletion();
    EXPECT_EQ(First.Runs.load(), 1);
    EXPECT_TRUE(First.bExited.load());
    // Releasing the handle leaves the finished thread parked, so the process has one thread more
    // than before.
    Thread.reset();
    const int WithParked = CountOwnThreads();
    EXPECT_EQ(WithParked, Before + 1);

    // The parked thread takes the next runnable: no new thread.
    FRecordingRunnable Second;
    auto Again = FRunnableThread::Create(&Second, "TestThread", 96 * 1024);
    Again->WaitForCompletion();
    EXPECT_EQ(Second.Runs.load(), 1);
    EXPECT_EQ(CountOwnThreads(), WithParked);
    Again.reset();

    // Without work, it ends.
    FRunnableThread::SetParkedThreadLifetime(std::chrono::milliseconds(20));
    FRecordingRunnable Third;
    // With a 20 ms lifetime, the parked thread runs Third and then ends. The temporary handle is
    // released at the end of this statement.
    FRunnableThread::Create(&Third, "TestThread", 96 * 1024)->WaitForCompletion();
    const auto Deadline = std::chrono::steady_clock::now() + 5s;
    // The thread ends on its own, so the count is polled for up to 5 s.
    while (CountOwnThreads() > Before && std::chrono::steady_clock::now() < Deadline)
    {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(CountOwnThreads(), Before);
    FRunnableThread::SetParkedThreadLifetime(std::chrono::milliseconds(2000));
}

// A parked thread whose lifetime runs out just as it is handed a runnable
// must run it, not leave.
TEST(RunnableThread, HandOverRacingTheEndOfAParkedThread)
{
    // With a 1 ms lifetime, the parked thread often expires close to the moment the next Create
    // hands it a runnable.
    FRunnableThread::SetParkedThreadLifetime(std::chrono::milliseconds(1));
    int Ran = 0;
    for (int I = 0; I < 2000; ++I)
    {
        FRecordingRunnable Runnable;
        auto Thread = FRunnableThread::Create(&Runnable, "RaceThread", 80 * 1024);
        ASSERT_NE(Thread, nullptr);
        Thread->WaitForCompletion();
        Ran += Runnable.Runs.load();
        if (I % 3 == 0)
        {
            // Every third round sleeps 900 to 1200 µs (I % 7 from 0 to 6, in 50 µs steps), around
            // the 1 ms lifetime, to hit the hand-over at varied offsets.
            std::this_thread::sleep_for(std::chrono::microseconds(900 + (I % 7) * 50));
        }
    }
    // A runnable dropped in the race shows up as a total below 2000.
    EXPECT_EQ(Ran, 2000);
    FRunnableThread::SetParkedThreadLifetime(std::chrono::milliseconds(2000));
}

} // namespace
