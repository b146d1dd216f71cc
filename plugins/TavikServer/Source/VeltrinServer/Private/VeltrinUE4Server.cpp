/*
 * Runs the plugin's server as one shared instance. It owns a render manager and a network manager,
 * roots both, and wires the network's events to its handlers. StartServer reloads the settings,
 * passphrase, memory budget and content limits before opening the port. StopServer closes the port
 * and clears queued and cached work. Incoming requests are routed by a table: renders are checked
 * and handed to the render manager, and other requests either wait until their map is open or are
 * answered at once. Two settings classes keep the port, limits and image passphrase in the
 * editor's config.
 */
#include "VeltrinUE4Server.h"

#include "Content/ContentLimits.h"
#include "Core/ConsoleManager.h"
#include "Core/EngineString.h"
#include "Core/Paths.h"
#include "Core/PluginManager.h"
#include "Editor/PlaySession.h"
#include "Engine/EngineContent.h"
#include "ImageCipher.h"
#include "VeltrinCustomPIEExecutor.h"
#include "VeltrinCustomRenderManager.h"
#include "VeltrinOutputPaths.h"
#include "VeltrinRenderJobStatus.h"
#include "VeltrinRenderWork.h"
#include "VeltrinRequestRoutes.h"
#include "VeltrinServerLog.h"
#include "VeltrinTcpServer.h"

#include <cstdlib>

// Sent as the error for any request that no route matches.
const char* const FVeltrinUE4Server::UnknownRequestText =
    "The TavikServer plugin does not know how to handle your request. You may need to update to the latest "
    "TavikServer version to access this feature.";
// Sent when a render's output file lies in a directory that does not exist.
const char* const FVeltrinUE4Server::MissingDirectoryText =
    "The directory does not exist on the machine running Unreal. Please choose a valid directory.";
// Reported as the engine version in every version answer.
const char* const FVeltrinUE4Server::EngineVersionText = "Unreal Engine 4.27.1";

namespace {
constexpr const char* DefaultImagePassphrase = ImageCipher::DefaultPassphrase;
}

// Registers these settings in the Editor config. Only the port is editable in a panel; the limits
// are read from config only.
IMPLEMENT_UCLASS(UServerSettings, "ServerSettings", "/Script/VeltrinServer", [](UClass& Class) {
    Class.SetConfig("Editor", true);
    Class.AddProperty("PortNumber", &UServerSettings::PortNumber, CPF_Edit | CPF_Config, "Server Options",
        "The port number to use for the server.");
    Class.AddProperty("RenderMemoryBudgetMiB", &UServerSettings::RenderMemoryBudgetMiB, CPF_Config, "Server Limits",
        "The memory one render may need at its peak, in MiB (0: a share of what the machine and the process may use).");
    Class.AddProperty("RenderTimeBudgetSeconds", &UServerSettings::RenderTimeBudgetSeconds, CPF_Config, "Server Limits",
        "How long a render for a waiting client may run, in seconds (0: no limit).");
    Class.AddProperty("TextureMemoryBudgetMiB", &UServerSettings::TextureMemoryBudgetMiB, CPF_Config, "Server Limits",
        "The decoded textures of one map, in MiB.");
    Class.AddProperty("MaxSequenceKeys", &UServerSettings::MaxSequenceKeys, CPF_Config, "Server Limits",
        "The keys one level sequence may hold, all its tracks together.");
})

UServerSettings::UServerSettings()
    : PortNumber(9000), RenderMemoryBudgetMiB(0), RenderTimeBudgetSeconds(0.0),
      TextureMemoryBudgetMiB(static_cast<int32>(FContentLimits::DefaultTextureMemoryBudgetMiB)),
      MaxSequenceKeys(static_cast<int32>(FContentLimits::DefaultMaxSequenceKeys))
{}

void UServerSettings::SetPortForThisRun(int32 Port)
{
    // Only the first override records the project's port, so later overrides do not replace it.
    // With 9000 saved, runs on 9100 and then 9200 still remember 9000.
    if (!PortForThisRun) ProjectPortNumber = PortNumber;
    PortForThisRun = Port;
    PortNumber = Port;
}

bool UServerSettings::SaveSettings()
{
    // A port that differs from the run's override was chosen in the panel, so it is saved as the
    // project's and the override is dropped.
    if (!PortForThisRun || PortNumber != *PortForThisRun)
    {
        // The panel chose a port: from now on it is the project's.
        PortForThisRun.reset();
        return SaveConfig();
    }
    const int32 RunPort = PortNumber;
    // Otherwise the project's port is saved in place of the run's, and the run's port is put back
    // afterwards. With 9000 saved and 9100 for this run, the file keeps 9000 and the server keeps
    // 9100.
    PortNumber = ProjectPortNumber;
    const bool bSaved = SaveConfig();
    PortNumber = RunPort;
    return bSaved;
}

IMPLEMENT_UCLASS(UVeltrinImageSettings, "VeltrinImageSettings", "/Script/VeltrinServer", [](UClass& Class) {
    Class.SetConfig("Editor", true);
    Class.AddProperty("ImagePassphrase", &UVeltrinImageSettings::ImagePassphrase, CPF_Config, "Image Encryption",
        "The pass phrase image answers are encrypted with; clients must use the same.");
})

UVeltrinImageSettings::UVeltrinImageSettings() : ImagePassphrase(DefaultImagePassphrase)
{}

namespace {
// The engine's content limits from the settings. A limit that is not a
// positive number keeps the engine's default: zero textures or keys would
// leave every map bare and every sequence refused.
FContentLimits ContentLimitsOf(const UServerSettings& Settings)
{
    FContentLimits Limits;
    if (Settings.TextureMemoryBudgetMiB > 0)
    {
        // The value is widened before the shift so large budgets do not overflow a 32-bit int:
        // 4096 MiB becomes 4294967296 bytes.
        Limits.TextureMemoryBudgetBytes = static_cast<uint64>(Settings.TextureMemoryBudgetMiB) << 20;
    }
    else
    {
        VLOG(VeltrinServerLog, Warning, "TextureMemoryBudgetMiB={} is not a positive number of MiB; using {}",
            Settings.TextureMemoryBudgetMiB, FContentLimits::DefaultTextureMemoryBudgetMiB);
    }
    if (Settings.MaxSequenceKeys > 0)
    {
        Limits.MaxSequenceKeys = Settings.MaxSequenceKeys;
    }
    else
    {
        VLOG(VeltrinServerLog, Warning, "MaxSequenceKeys={} is not a positive number of keys; using {}",
            Settings.MaxSequenceKeys, FContentLimits::DefaultMaxSequenceKeys);
    }
    return Limits;
}

// The environment first, then the project's setting, then the protocol's
// default.
std::string ResolveImagePassphrase()
{
    // A variable that is set but empty counts as unset.
    if (const char* FromEnvironment = std::getenv(ImageCipher::PassphraseVariable); FromEnvironment && *FromEnvironment)
    {
        return FromEnvironment;
    }
    UVeltrinImageSettings* Settings = GetMutableDefault<UVeltrinImageSettings>();
    // The project may have changed since the default object was made.
    Settings->ImagePassphrase = DefaultImagePassphrase;
    Settings->LoadConfig();
    // An empty configured passphrase also falls back to the default.
    return Settings->ImagePassphrase.empty() ? std::string(DefaultImagePassphrase) : Settings->ImagePassphrase;
}
}

FVeltrinUE4Server& FVeltrinUE4Server::Get()
{
    // Created on the first call and destroyed at program exit.
    static FVeltrinUE4Server Instance;
    return Instance;
}

FVeltrinUE4Server::FVeltrinUE4Server()
{
    // The passphrase is resolved again on each StartServer, so the value found here only serves
    // until then.
    EncryptionKey = ResolveImagePassphrase();

    RenderManager = NewObject<UVeltrinCustomRenderManager>(GetTransientPackage());
    // Both managers are rooted so the garbage collector keeps them while the server holds raw
    // pointers to them.
    RenderManager->AddToRoot();
    NetworkManager = NewObject<UNetworkManager>(GetTransientPackage());
    NetworkManager->AddToRoot();
    if (const char* MaxConnections = std::getenv("TAVIK_MAX_CONNECTIONS"); MaxConnections && *MaxConnections)
    {
        FTransportLimits Limits = NetworkManager->GetLimits();
        char* End = nullptr;
        const long Value = std::strtol(MaxConnections, &End, 10);
        // The whole string must be the number: "64" is taken, while "64k" stops strtol at the k
        // and is refused. Anything outside 1 to 100000, including values beyond the range of long,
        // keeps the current limit.
        if (*End == '\0' && Value >= 1 && Value <= 100000)
        {
            Limits.MaxConnections = static_cast<int32>(Value);
            NetworkManager->SetLimits(Limits);
        }
        else
        {
            VLOG(VeltrinServerLog, Warning, "TAVIK_MAX_CONNECTIONS={} is not a number from 1 to 100000; keeping {}",
                MaxConnections, Limits.MaxConnections);
        }
    }

    NetworkManager->OnReceived().AddRaw(this, &FVeltrinUE4Server::HandleRequest);
    NetworkManager->OnError().AddRaw(this, &FVeltrinUE4Server::HandleError);
    NetworkManager->OnConnection().AddRaw(this, &FVeltrinUE4Server::HandleConnection);
    // A client leaving is passed straight to the render manager rather than through this class.
    NetworkManager->OnClientLeft().AddRaw(RenderManager, &UVeltrinCustomRenderManager::OnClientLeft);

    if (const auto Plugin = IPluginManager::Get().FindPlugin("TavikServer"))
    {
        PluginVersionName = Plugin->GetDescriptor().VersionName;
    }
    else
    {
        VLOG(VeltrinServerLog, Error, "The plugin TavikServer was not found under {}; its version is unknown",
            FPaths::PluginsDir());
    }
}

FVeltrinUE4Server::~FVeltrinUE4Server()
{
    if (IsValid(NetworkManager))
    {
        DestroyObject(NetworkManager);
    }
    if (IsValid(RenderManager))
    {
        DestroyObject(RenderManager);
    }
}

// Nothing happens per tick; work arrives through the network manager's events.
void FVeltrinUE4Server::Tick(float)
{}

bool FVeltrinUE4Server::StartServer()
{
    LastError.clear();
    UServerSettings* Settings = GetMutableDefault<UServerSettings>();
    // Settings are reloaded on every start, so edits made between a stop and a start take effect:
    // the passphrase, output roots, memory budget and content limits are all read again.
    RenderManager->SetupExecutor();
    EncryptionKey = ResolveImagePassphrase();
    Settings->OutputRoots = Settings->LoadConfigArray("OutputRoots");
    const FRenderMemoryLimits Limits = ReadRenderMemoryLimits();
    // A positive RenderMemoryBudgetMiB is used as configured; otherwise the budget comes from the
    // machine's limits. The log line below names which source applied.
    RenderMemoryBudgetMiB = ResolveRenderMemoryBudgetMiB(Settings->RenderMemoryBudgetMiB, Limits);
    constexpr int64 MiB = 1024 * 1024;
    VLOG(VeltrinServerLog, Display,
        "Render memory budget: {} MiB ({}; physical memory {} MiB, address space left {}, control group limit {})",
        RenderMemoryBudgetMiB, Settings->RenderMemoryBudgetMiB > 0 ? "RenderMemoryBudgetMiB" : "half the smallest",
        Limits.PhysicalBytes / MiB,
        Limits.AddressSpaceLeftBytes > 0 ? fmt::format("{} MiB", Limits.AddressSpaceLeftBytes / MiB) : "unlimited",
        Limits.ControlGroupBytes > 0 ? fmt::format("{} MiB", Limits.ControlGroupBytes / MiB) : "none");
    // Limits are set before the port opens, so the first request already loads content under them.
    FEngineContent::SetContentLimits(ContentLimitsOf(*Settings));
    const bool bStarted = NetworkManager->Start(Settings->PortNumber);
    if (!bStarted)
    {
        VLOG(VeltrinServerLog, Warning, "Failed to start network server");
    }
    // Settings are saved whether or not the start succeeded, with the run's port kept out of the
    // file as SaveSettings arranges.
    Settings->SaveSettings();
    return bStarted;
}

// The stored budget is zero until StartServer resolves one. Until then, each call works the budget
// out afresh from the settings and the machine.
int64 FVeltrinUE4Server::GetRenderMemoryBudgetMiB() const
{
    // Renders driven without a start (tests, tools) meet the same budget.
    return RenderMemoryBudgetMiB > 0
               ? RenderMemoryBudgetMiB
               : ResolveRenderMemoryBudgetMiB(
                     GetDefault<UServerSettings>()->RenderMemoryBudgetMiB, ReadRenderMemoryLimits());
}

bool FVeltrinUE4Server::StopServer()
{
    // The network stops first, so no new request arrives while queued work and the image cache are
    // cleared.
    NetworkManager->Stop();
    // Their connections are gone: nothing queued is started after the stop.
    RenderManager->DropPendingRequests();
    // A server started again may serve other content; its first renders
    // render.
    RenderManager->EmptyImageCache();
    if (UVeltrinCustomPIEExecutor* Executor = RenderManager->GetExecutor())
    {
        if (GEditor)
        {
            GEditor->RequestEndPlayMap();
        }
        // Play is asked to end, and the executor learns of it through EndPIE.
        FEditorDelegates::EndPIE.AddRaw(Executor, &UVeltrinCustomPIEExecutor::OnPIEEnded);
    }
    LastError.clear();
    // Stopping always reports success.
    return true;
}

bool FVeltrinUE4Server::IsRunning() const
{
    // A null network manager counts as not running.
    return NetworkManager && NetworkManager->IsRunning();
}

bool FVeltrinUE4Server::HasError(std::string& OutError) const
{
    // OutError is always overwritten, with an empty string when there is no error.
    OutError = LastError;
    return !LastError.empty();
}

void FVeltrinUE4Server::HandleRequest(const orsem::RequestWrapper& Request, int32 ConnectionId)
{
    const FVeltrinRequestRoute* Route = FindRequestRoute(Request);
    if (!Route)
    {
        // A request that no route knows still gets an answer: the unknown-request error.
        SendErrorMessage(UnknownRequestText, ConnectionId);
        return;
    }
    VLOG(VeltrinServerLog, Log, "[{}] {}", ConnectionId, Route->LogLabel);
    if (Route->bRender)
    {
        StartRender(Request, ConnectionId);
        return;
    }
    // Open routes always wait for the map. IfItExists routes wait only when the named map exists
    // and are answered at once otherwise, so a missing map is never waited for.
    bool bWaitsForMap = Route->MapNeed == EVeltrinMapNeed::Open;
    if (Route->MapNeed == EVeltrinMapNeed::IfItExists)
    {
        bWaitsForMap = MapExists(EngineString::FromWireBytes(Route->MapName(Request)));
    }
    if (bWaitsForMap)
    {
        RenderManager->ExecuteRequestWhenMapIsOpen(Request, ConnectionId);
    }
    else
    {
        (this->*Route->Answer)(Request, ConnectionId);
    }
}

void FVeltrinUE4Server::StartRender(const orsem::RequestWrapper& Request, int32 ConnectionId) const
{
    const orsem::RequestRender& Render = Request.render();
    // The path checks run only for renders that write a file; other renders go straight to the
    // render manager.
    if (Render.has_output_parameters())
    {
        const std::string FilePath = EngineString::FromWireBytes(Render.output_parameters().file_path());
        // A path outside the allowed roots is refused before the file system is asked about its
        // directory.
        if (std::string PathError =
                VeltrinOutputPaths::CheckOutputPath(FilePath, GetDefault<UServerSettings>()->OutputRoots);
            !PathError.empty())
        {
            VLOG(VeltrinServerLog, Error, "{}", PathError);
            SendErrorMessage(PathError, ConnectionId);
            return;
        }
        // Only the file's directory must exist; the file itself need not.
        if (!FPaths::DirectoryExists(FPaths::GetPath(FilePath)))
        {
            SendErrorMessage(MissingDirectoryText, ConnectionId);
            return;
        }
        // Refused now rather than queued: it would take over the file the
        // running job's client is following.
        if (std::string HeldError = FVeltrinRenderJobStatus::CheckNotHeld(Render); !HeldError.empty())
        {
            VLOG(VeltrinServerLog, Error, "{}", HeldError);
            SendErrorMessage(HeldError, ConnectionId);
            return;
        }
    }
    // A render to disk is acknowledged when its job is accepted, once its
    // map is open: a request refused then still gets its error.
    RenderManager->InitializeTavikMovieRender(Request, ConnectionId);
}

void FVeltrinUE4Server::SendClientPacket(orsem::RespondWrapper&& Response, int32 ConnectionId) const
{
    NetworkManager->SendPacket(std::move(Response), ConnectionId);
}

// An empty message leaves the error field unset, so the client gets an error answer with no text.
void FVeltrinUE4Server::SendErrorMessage(const std::string& Message, int32 ConnectionId) const
{
    orsem::RespondWrapper Response;
    orsem::RespondError* Error = Response.mutable_error();
    if (!Message.empty())
    {
        Error->set_error_message(Message);
    }
    SendClientPacket(std::move(Response), ConnectionId);
}

void FVeltrinUE4Server::SendRenderToDiskResponse(const orsem::RequestWrapper&, int32 ConnectionId) const
{
    orsem::RespondWrapper Response;
    // The empty render_to_disk body alone marks what kind of answer this is.
    Response.mutable_render_to_disk();
    SendClientPacket(std::move(Response), ConnectionId);
}

void FVeltrinUE4Server::HandleConnection(const std::string& Endpoint, int32 ConnectionId)
{
    UNetworkManager::PrintToConsole("Connected to " + Endpoint, ConnectionId);
}

void FVeltrinUE4Server::HandleError(const std::string& Message, int32)
{
    // Only the latest error is kept, whichever connection it came from; StartServer and StopServer
    // clear it.
    LastError = Message;
}

void FVeltrinUE4Server::SendServerVersion(const orsem::RequestWrapper&, int32 ConnectionId) const
{
    orsem::RespondWrapper Response;
    orsem::RespondVersion* Version = Response.mutable_version();
    Version->set_engine_version(EngineVersionText);
    // The version name is passed through ToWire7Bit before it is sent.
    Version->set_version(EngineString::ToWire7Bit(PluginVersionName));
    SendClientPacket(std::move(Response), ConnectionId);
}

void FVeltrinUE4Server::SendConsoleCommandsVerification(const orsem::RequestWrapper& Request, int32 ConnectionId) const
{
    const orsem::ConsoleCommands& Commands = Request.console_commands().commands();
    orsem::RespondWrapper Response;
    orsem::RespondConsoleCommandsVerification* Verification = Response.mutable_console_commands();
    // The first variable not found sets the message and ends the check. When every variable is
    // found, the answer carries no message.
    for (const orsem::ConsoleVariable& Variable : Commands.variables())
    {
        // Names arrive as wire bytes and are converted before the lookup, while the message quotes
        // the raw name.
        if (!IConsoleManager::Get().FindConsoleVariable(EngineString::FromWireBytes(Variable.name())))
        {
            Verification->set_error_message(
                "Failed to find a console variable named " + Variable.name() + ". Make sure the spelling is correct.");
            break;
        }
    }
    SendClientPacket(std::move(Response), ConnectionId);
}
