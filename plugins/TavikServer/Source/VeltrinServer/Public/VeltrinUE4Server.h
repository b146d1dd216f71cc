#pragma once
// The process-wide server: owns the transport and the render manager, starts
// and stops listening on the configured port, and answers every request on
// the game thread.
#include "Core/CoreTypes.h"
#include "Core/GameThread.h"
#include "CoreUObject/Object.h"

#include "message.pb.h"

#include <optional>
#include <string>
#include <vector>

class AActor;
class UNetworkManager;
class UVeltrinCustomRenderManager;
class UWorld;

// The name of the stencil-layer table knob ("stencilLayers").
extern const std::string StencilLayersKnobName;

// The module's settings, kept in the project's Config/DefaultEditor.ini.
class UServerSettings : public UObject
{
    DECLARE_UCLASS(UServerSettings, UObject)

public:
    UServerSettings();

    int32 PortNumber;

    // A port given for this run only (the server's --port): it is served and
    // shown, but saving the settings keeps the project's own port, unless
    // the panel changed the port since.
    void SetPortForThisRun(int32 Port);
    // Saves the settings (the panel's editable ones) as the project holds
    // them, the run's port left out.
    bool SaveSettings();
    // The folders renders to disk may write into ("+OutputRoots=/abs/folder"
    // lines, read when the server starts); none: any absolute path. A list,
    // so not a panel property: the panel's save never rewrites it.
    std::vector<std::string> OutputRoots;

    // Limits a hostile or mistaken request or file meets. Read from the
    // project's configuration only (not panel properties, never written back).
    // The memory a render may need at its peak; 0: a share of the smallest of
    // physical memory, the address-space limit and the control group's limit.
    int32 RenderMemoryBudgetMiB;
    // How long a render for a waiting client may run; 0: no limit.
    double RenderTimeBudgetSeconds;
    // Decoded textures of one map.
    int32 TextureMemoryBudgetMiB;
    // Keys of one level sequence, all its tracks together.
    int32 MaxSequenceKeys;

private:
    std::optional<int32> PortForThisRun;
    int32 ProjectPortNumber = 0;
};

// The pass phrase image answers are encrypted with, read from the project's
// Config/DefaultEditor.ini when the server starts. Secret: not editable in
// the panel, never written back, logged or sent; TAVIK_IMAGE_PASSPHRASE in
// the environment overrides it.
class UVeltrinImageSettings : public UObject
{
    DECLARE_UCLASS(UVeltrinImageSettings, UObject)

public:
    UVeltrinImageSettings();

    std::string ImagePassphrase;
};

class FVeltrinUE4Server : public FTickableGameObject
{
public:
    static FVeltrinUE4Server& Get();
    ~FVeltrinUE4Server() override;

    void Tick(float DeltaTime) override;
    const char* GetStatId() const override { return "FVeltrinUE4Server"; }

    bool StartServer();
    bool StopServer();
    bool IsRunning() const;
    bool HasError(std::string& OutError) const;

    UVeltrinCustomRenderManager* GetRenderManager() const { return RenderManager; }
    UNetworkManager* GetNetworkManager() const { return NetworkManager; }
    bool MapExists(const std::string& MapPath) const;

    // Taken by move: an image answer is handed to the connection's worker,
    // never copied on the game thread.
    void SendClientPacket(orsem::RespondWrapper&& Response, int32 ConnectionId) const;
    void SendErrorMessage(const std::string& Message, int32 ConnectionId) const;
    void SendRenderToDiskResponse(const orsem::RequestWrapper& Request, int32 ConnectionId) const;

    void SendProjectInfo(const orsem::RequestWrapper& Request, int32 ConnectionId) const;
    void SendMapInfo(const orsem::RequestWrapper& Request, int32 ConnectionId) const;
    // Answered once the request's map is open: its cameras, or its
    // attributes and the open world's object ids.
    void SendSequenceInfo(const orsem::RequestWrapper& Request, int32 ConnectionId) const;
    void SendMetadata(const orsem::RequestWrapper& Request, int32 ConnectionId) const;
    void SendServerVersion(const orsem::RequestWrapper& Request, int32 ConnectionId) const;
    void SendConsoleCommandsVerification(const orsem::RequestWrapper& Request, int32 ConnectionId) const;
    void SendRenderPassInfo(const orsem::RequestWrapper& Request, int32 ConnectionId) const;
    void SendAvailableChannels(const orsem::RequestWrapper& Request, int32 ConnectionId) const;
    // The image answer: the request's channels out of the image cache, as
    // one encrypted buffer of floats.
    void SendImages(const orsem::RequestWrapper& Request, int32 ConnectionId) const;
    // The knobs of the render-info answer to Request: the pass knobs (with
    // the stencil-layer block in stencil-layer mode, its table filled from
    // the open map) and the setting knobs.
    void FillRenderPassInfo(const orsem::RequestWrapper& Request, orsem::RespondRenderInfo& OutInfo) const;

    const std::string& GetPluginVersionName() const { return PluginVersionName; }
    // The peak memory one render may need (RenderMemoryBudgetMiB, resolved
    // when the server starts).
    int64 GetRenderMemoryBudgetMiB() const;

    // Appends the names of the renderable actors of the map at MapPath when
    // it is the map open in the play session.
    void GetAllRenderableActors(const std::string& MapPath, std::vector<std::string>& OutNames) const;
    // The renderable-actor rule on a given world: not hidden in the editor,
    // not the default pawn, and a primitive component that renders.
    void GetRenderableActorNames(UWorld* World, std::vector<std::string>& OutNames) const;

    // The request dispatcher, bound to the transport's received event: the
    // request's route (VeltrinRequestRoutes.h) says whether it is answered at
    // once or once its map is open.
    // Public so that tools driving the dispatcher without sockets (the fuzz
    // target) reach the same code path.
    void HandleRequest(const orsem::RequestWrapper& Request, int32 ConnectionId);

    static const char* const UnknownRequestText;
    static const char* const MissingDirectoryText;
    static const char* const EngineVersionText;

private:
    FVeltrinUE4Server();

    void HandleError(const std::string& Message, int32 ConnectionId);
    void HandleConnection(const std::string& Endpoint, int32 ConnectionId);
    void StartRender(const orsem::RequestWrapper& Request, int32 ConnectionId) const;
    // Appends every actor of World (nothing when it is null).
    void GetAllActors(UWorld* World, std::vector<AActor*>& OutActors) const;
    // The world of the running play session, null when there is none.
    UWorld* GetOpenWorld() const;

    UNetworkManager* NetworkManager = nullptr;
    UVeltrinCustomRenderManager* RenderManager = nullptr;
    std::string PluginVersionName;
    // Pass phrase from which image encryption derives its key
    // (UVeltrinImageSettings), taken when the server starts.
    std::string EncryptionKey;
    std::string LastError;
    int64 RenderMemoryBudgetMiB = 0;
};
