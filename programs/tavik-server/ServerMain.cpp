#include "ServerMain.h"

#include "Content/ContentFiles.h"
#include "Core/CancelFlag.h"
#include "Core/GameThread.h"
#include "Core/Logging.h"
#include "Core/ModuleManager.h"
#include "Core/Paths.h"
#include "Core/PluginManager.h"
#include "Editor/EditorModules.h"
#include "Editor/LevelEditor.h"
#include "Editor/PlaySession.h"
#include "Editor/WebFrontEnd/EditorWebServer.h"
#include "Engine/EngineContent.h"
#include "MovieRenderPipeline/OpenExrRTTI.h"
#include "Renderer/RendererStartup.h"
#include "VeltrinCryptomattePassModule.h"
#include "VeltrinServerModule.h"
#include "VeltrinUE4Server.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <pthread.h>
#include <thread>

#ifndef TAVIK_SOURCE_ROOT
#define TAVIK_SOURCE_ROOT "."
#endif

DEFINE_LOG_CATEGORY(LogInit, Log);

namespace {

std::string EnvOr(const char* Name, const std::string& Fallback)
{
    const char* Value = std::getenv(Name);
    return (Value && *Value) ? Value : Fallback;
}

// The project file of a project folder: the one file ending in .tavikproject.
std::string FindProjectFile(const std::string& ProjectDir, std::string& Error)
{
    std::error_code Code;
    if (!std::filesystem::is_directory(ProjectDir, Code))
    {
        Error = "project folder " + ProjectDir + " does not exist";
        return {};
    }
    std::string Found;
    for (const auto& Entry : std::filesystem::directory_iterator(ProjectDir, Code))
    {
        if (Entry.is_regular_file() && Entry.path().extension() == ".tavikproject")
        {
            if (!Found.empty())
            {
                Error = "project folder " + ProjectDir + " holds more than one .tavikproject file";
                return {};
            }
            Found = Entry.path().string();
        }
    }
    if (Found.empty())
    {
        Error = "project folder " + ProjectDir + " has no .tavikproject file";
    }
    return Found;
}

} // namespace

int ParseServerOptions(int argc, char** argv, FServerOptions& Options)
{
    Options.ProjectDir = EnvOr("TAVIK_PROJECT", std::string(TAVIK_SOURCE_ROOT) + "/examples/DemoProject");
    Options.EngineDir = EnvOr("TAVIK_ENGINE_DIR", std::string(TAVIK_SOURCE_ROOT) + "/engine");
    Options.PluginsDir = EnvOr("TAVIK_PLUGINS_DIR", std::string(TAVIK_SOURCE_ROOT) + "/plugins");

    CLI::App App{"tavik-server: opens a project and serves its maps, sequences and rendered passes to the compositor."};
    App.add_option("--project", Options.ProjectDir, "Project folder (a .tavikproject file, Config/, Content/)")
        ->capture_default_str();
    App.add_option("--port", Options.Port,
           "Port to listen on, for this run only: the project's settings keep their port "
           "(default: the project's setting, 9000 when unset)")
        ->check(CLI::Range(1, 65535));
    App.add_flag("--start", Options.bStart, "Start the server at launch, as pressing Start in the panel would");
    App.add_option("--panel-port", Options.PanelPort, "Port of the editor page with the server panel")
        ->capture_default_str()
        ->check(CLI::Range(1, 65535));
    App.add_option("--panel-bind", Options.PanelBind,
           "Address the editor page listens on; anything but loopback lets other hosts start and stop the server")
        ->capture_default_str();
    App.add_flag("--no-panel", Options.bNoPanel, "Do not serve the editor page");
    App.add_option(
           "--log-level", Options.LogLevel, "Most verbose lines shown: Fatal, Error, Warning, Display, Log, Verbose")
        ->capture_default_str()
        ->check([](const std::string& Text) {
            return ParseLogVerbosity(Text) ? std::string() : "unknown log level " + Text;
        });
    App.add_option("--engine-dir", Options.EngineDir, "Engine folder with its content")->capture_default_str();
    App.add_option("--plugins-dir", Options.PluginsDir, "Folder of plugins")->capture_default_str();
    App.add_option("--max-content-file-mib", Options.MaxContentFileMiB,
           "Largest content file read (a map, one of its buffers, a sequence, a material), in MiB")
        ->capture_default_str()
        ->check(CLI::Range(1, 4095));
    App.footer("Stop with Ctrl-C (SIGINT) or SIGTERM. Logs go to the console and to <project>/Saved/Logs/.");
    try
    {
        App.parse(argc, argv);
        Options.bPanelPortGiven = App.count("--panel-port") > 0;
    }
    catch (const CLI::ParseError& Error)
    {
        const int Code = App.exit(Error);
        return Code == 0 ? 0 : 2;
    }
    return -1;
}

void BlockStopSignals()
{
    sigset_t Signals;
    sigemptyset(&Signals);
    sigaddset(&Signals, SIGINT);
    sigaddset(&Signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &Signals, nullptr);
}

namespace {

// Takes SIGINT and SIGTERM for the whole process (every other thread has
// them blocked), cancels the render under way (the renderer stops within
// the row or tile it is drawing, and nothing of an unfinished frame is
// written) and asks the editor loop to finish. It runs from the first
// moment of start-up, so a signal that arrives while the project, the
// modules or the listeners are still coming up is not lost: start-up skips
// what is left and the loop ends at once.
class FStopSignalThread
{
public:
    FStopSignalThread()
    {
        sigemptyset(&Signals);
        sigaddset(&Signals, SIGINT);
        sigaddset(&Signals, SIGTERM);
        Thread = std::thread([this] {
            int Signal = 0;
            sigwait(&Signals, &Signal);
            if (bLeaving)
            {
                return;
            }
            FCancelFlag::RaiseAll();
            FGameThread::Get().RequestExit();
            AsyncTask(ENamedThreads::GameThread,
                [Signal] { VLOG(LogInit, Display, "Signal {} received, shutting down", Signal); });
        });
    }

    ~FStopSignalThread()
    {
        // When the loop ended by other means the thread still waits; hand it
        // the signal it waits for.
        bLeaving = true;
        pthread_kill(Thread.native_handle(), SIGTERM);
        Thread.join();
    }

    FStopSignalThread(const FStopSignalThread&) = delete;
    FStopSignalThread& operator=(const FStopSignalThread&) = delete;

private:
    sigset_t Signals;
    std::atomic<bool> bLeaving{false};
    std::thread Thread;
};

} // namespace

int RunServer(const FServerOptions& Options)
{
    BlockStopSignals();
    std::signal(SIGPIPE, SIG_IGN);
    FStopSignalThread SignalThread;
    FGameThread& GameThread = FGameThread::Get();

    FLog::Get().SetGlobalVerbosity(*ParseLogVerbosity(Options.LogLevel));

    std::string Error;
    const std::string ProjectFile = FindProjectFile(Options.ProjectDir, Error);
    if (ProjectFile.empty())
    {
        std::fprintf(stderr, "tavik-server: %s\n", Error.c_str());
        return 2;
    }
    FPaths::SetProject(ProjectFile);
    FPaths::SetEngineDir(Options.EngineDir);
    FPaths::SetPluginsDir(Options.PluginsDir);
    const std::string LogFile = FPaths::ProjectLogDir() + FPaths::GetProjectName() + ".log";
    if (!FLog::Get().OpenFile(LogFile))
    {
        VLOG(LogInit, Warning, "Cannot open the log file {}; logging to the console only", LogFile);
    }

    GameThread.BindToCurrentThread();
    VLOG(LogInit, Display, "Project {}", FPaths::GetProjectFilePath());

    if (!IPluginManager::Get().FindPlugin("TavikServer"))
    {
        VLOG(LogInit, Error, "The plugin TavikServer is not under {}", FPaths::PluginsDir());
        return 1;
    }
    // Content first: the modules load materials and query the registry.
    ContentFiles::SetMaxFileBytes(static_cast<uint64>(Options.MaxContentFileMiB) << 20);
    FEngineContent::Initialize();
    // Real images: the Embree renderer draws every view family.
    StartupEmbreeRenderer();
    UEditorEngine::Initialize();
    RegisterEditorModules();
    RegisterOpenExrRTTIModule();
    FLevelEditorModule& LevelEditor = FModuleManager::LoadModuleChecked<FLevelEditorModule>("LevelEditor");
    FModuleManager::Get().RegisterModule("VeltrinCryptomattePass", &VeltrinCryptomattePass_InitializeModule);
    FModuleManager::Get().LoadModuleChecked("VeltrinCryptomattePass");
    FModuleManager::Get().RegisterModule("VeltrinServer", &VeltrinServer_InitializeModule);
    FModuleManager::Get().LoadModuleChecked("VeltrinServer");
    // With every module loaded, the level editor announces its tab manager
    // and the modules register their tabs.
    LevelEditor.CreateLevelEditor();

    if (Options.Port > 0)
    {
        GetMutableDefault<UServerSettings>()->SetPortForThisRun(Options.Port);
    }
    // Start-up failures that leave nothing to serve end the run; the status
    // is returned once everything started so far is shut down again.
    int ExitCode = 0;
    // A stop that arrived during start-up skips what is left of it.
    if (Options.bStart && !GameThread.IsExitRequested())
    {
        if (!FVeltrinUE4Server::Get().StartServer() && Options.bNoPanel)
        {
            // Without a panel nobody could start it later: a process that
            // stays up serving nothing only hides the failure from whoever
            // launched it.
            std::string Reason;
            FVeltrinUE4Server::Get().HasError(Reason);
            VLOG(LogInit, Error, "The server could not start{}{}; with no panel to start it from, exiting",
                Reason.empty() ? "" : ": ", Reason);
            ExitCode = 1;
        }
    }
    else if (!Options.bStart)
    {
        VLOG(LogInit, Display, "The server is Offline; start it from the panel or run with --start");
    }

    FEditorWebServer PanelServer;
    if (ExitCode == 0 && !Options.bNoPanel && !GameThread.IsExitRequested())
    {
        FEditorWebServer::FOptions PanelOptions;
        PanelOptions.BindAddress = Options.PanelBind;
        PanelOptions.Port = Options.PanelPort;
        if (PanelServer.Start(PanelOptions))
        {
            VLOG(LogInit, Display, "Server panel: {} (Window > Veltrin > Tavik Server)", PanelServer.GetUrl());
        }
        else if (Options.bPanelPortGiven)
        {
            // The panel port was asked for by name: running without it is
            // not what was asked.
            ExitCode = 1;
        }
    }

    if (ExitCode == 0)
    {
        GameThread.Run();
    }

    PanelServer.Stop();
    FVeltrinUE4Server::Get().StopServer();
    FModuleManager::Get().UnloadAllModules();
    UEditorEngine::Shutdown();
    ShutdownEmbreeRenderer();
    FEngineContent::Shutdown();
    // Drain the log lines the transport posted while stopping.
    GameThread.RunOnce(std::chrono::milliseconds(0));
    VLOG(LogInit, Display, "Exit");
    FLog::Get().CloseFile();
    return ExitCode;
}
