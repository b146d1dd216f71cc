#pragma once
// The render orchestrator: turns requests that need a map open in a play
// session into work on the game thread. It owns the executor, decides per
// request whether the map is open, whether the request can go now or waits
// its turn, and answers through the server singleton. After a render the
// session stays open and the manager watches the editor: a dirty package
// empties the image cache, a click outside the game closes the session.
//
// Requests that cannot go now wait in one first-in first-out queue: renders
// while a map opens or a render runs, and requests for another map while
// either is under way (switching maps would cut the running work short).
// A render for a waiting client is cancelled when that client leaves or
// when it runs past the render time budget; a client that leaves takes its
// queued requests with it. A render to disk runs on: nobody waits for it.
//
// Its members are defined by concept: the request scheduler, building a
// job, a render's run and the editor watchers each in a file of their own
// (VeltrinCustomRenderManager*.cpp); the image cache is FVeltrinImageCache.
#include "Core/CancelFlag.h"
#include "Core/Delegates.h"
#include "Core/GameThread.h"
#include "CoreUObject/Object.h"
#include "Renderer/ImagePixelData.h"
#include "VeltrinImageCache.h"
#include "VeltrinRenderPassUtils.h"

#include "message.pb.h"

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

class UMaterialInterface;
class UMoviePipeline;
class UMoviePipelineExecutorBase;
class UMoviePipelineMasterConfig;
class UVeltrinCustomPIEExecutor;
class UPackage;
class UWorld;
struct FPointerEvent;

// A request as the manager keeps it: a full copy and its connection id.
struct FVeltrinRequestPair
{
    orsem::RequestWrapper Request;
    int32 ClientId = -1;
};

enum class EVeltrinRenderState : uint8
{
    Idle,          // nothing waits for a map, nothing renders
    WaitingForMap, // requests wait for the play session to start
    Rendering,     // a render runs
    Watching,      // a render finished; its session stays open, listeners on
};

const char* LexToString(EVeltrinRenderState State);

class UVeltrinCustomRenderManager : public UObject
{
    DECLARE_UCLASS(UVeltrinCustomRenderManager, UObject)

public:
    ~UVeltrinCustomRenderManager() override;

    // Fills the pass tables.
    void PostInitProperties() override;

    // Creates and roots the executor on first call.
    void SetupExecutor();
    // Entry for a render request (after the server's directory check).
    void InitializeTavikMovieRender(const orsem::RequestWrapper& Request, int32 ClientId);
    // Runs the request now when its map is open, else once it is.
    void ExecuteRequestWhenMapIsOpen(const orsem::RequestWrapper& Request, int32 ClientId);
    // Ends the play session.
    void ClosePIE();
    // Forgets every queued request (their connections are gone when the
    // server stops).
    void DropPendingRequests();
    // The client of ClientId closed its end before its answer: its queued
    // requests are dropped and its running render (not one to disk) is
    // cancelled.
    void OnClientLeft(int32 ClientId);

    // Whether MapPath is the map of the running play session (not one being
    // switched away from), compared without regard to case.
    bool IsMapOpenInPIE(const std::string& MapPath) const;
    UWorld* GetRenderingWorld() const;
    // The executor's sequence answer; false with an error without one.
    bool GetSequenceInfo(
        const orsem::RequestWrapper& Request, orsem::RespondSequenceInfo* OutInfo, std::string& OutError) const;
    UVeltrinCustomPIEExecutor* GetExecutor() const { return Executor; }

    EVeltrinRenderState GetRenderState() const;
    // Some request waits for its map, or a render runs.
    bool IsBusy() const;
    size_t GetNumPendingRenders() const { return PendingRenders.size(); }
    size_t GetNumRequestsWaitingForMap() const { return MapOpenHandles.size(); }

    // The map path named by the request's route (the member the dispatcher
    // serves); false when that kind needs no map.
    static bool GetRequestMapPath(const orsem::RequestWrapper& Request, std::string& OutMapPath);

    static const char* const NoExecutorText;
    // The answer of a render cancelled because its client left (read by a
    // client that only closed its sending side).
    static const char* const ClientLeftText;

    // Stores Image under PassName (compared without regard to case),
    // replacing and freeing an older image of that name.
    void CacheImage(const std::string& PassName, std::shared_ptr<const FImagePixelData> Image);
    // The cached image of PassName, or null.
    const FImagePixelData* FindCachedImage(const std::string& PassName) const;
    size_t GetNumCachedImages() const { return ImageCache.GetNum(); }
    void EmptyImageCache();
    const std::string& GetCurrentCacheKey() const { return ImageCache.GetKey(); }
    // Gives Source the cached image of each selected pass, from which it
    // copies the selected channels as the answer is sent; a pass the cache
    // lacks leaves its channels at zero, with an Error.
    void FillImageFromCache(
        VeltrinImageTransfer::FImageAnswerSource& Source, const FVeltrinChannelSelection& Selection) const;
    // The key of a render request: the knobs that trigger a render, the
    // render info, every camera and the console commands.
    static std::string MakeCacheKey(const orsem::RequestWrapper& Request);

    // What produces each pass of the catalogue, by pass name: a deferred-pass
    // class, the object-id pass class, or a post-process material (null when
    // it did not load).
    const TVeltrinPassTable<UClass*>& GetDeferredPassClasses() const { return DeferredPassClasses; }
    const TVeltrinPassTable<UClass*>& GetObjectIdPassClasses() const { return ObjectIdPassClasses; }
    const TVeltrinPassTable<UMaterialInterface*>& GetPostProcessMaterials() const { return PostProcessMaterials; }

private:
    void OnMapOpened(UVeltrinCustomPIEExecutor* InExecutor, FVeltrinRequestPair Pair);
    void OnMapOpenFailed(UVeltrinCustomPIEExecutor* InExecutor);
    void StartRender(UVeltrinCustomPIEExecutor* InExecutor, FVeltrinRequestPair Pair);
    // Builds the queue of one job and its configuration into OutQueue. Byte
    // status: 0 success, 2 refused (OutError holds the logged text).
    uint8 LoadMovieRenderData(UVeltrinCustomPIEExecutor* InExecutor, const orsem::RequestWrapper& Request,
        class UMoviePipelineQueue*& OutQueue, std::string& OutError);
    // Fills Config from the request: the engine settings, the selected
    // passes and materials, the knobs, cameras, console variables and the
    // output (the cache, or EXR files for a render to disk). Always 0.
    uint8 LoadRenderArguments(const orsem::RequestWrapper& Request, UMoviePipelineMasterConfig* Config);
    // The passes Render selects that the catalogue renders, for the job's
    // status file.
    std::vector<std::string> RenderedPassNames(const orsem::RequestRender& Render) const;
    // The knob application is checked on its own, without a play session.
    friend struct FVeltrinRenderManagerTestAccess;
    void OnTavikMovieRenderCompleted(UVeltrinCustomPIEExecutor* InExecutor, FVeltrinRequestPair Pair);
    void OnTavikMovieRenderErrored(
        UMoviePipelineExecutorBase* InExecutor, UMoviePipeline* Pipeline, bool bFatal, std::string Message);
    // The executor has no job left: queued requests may go.
    void OnExecutorFinished(UMoviePipelineExecutorBase* InExecutor, bool bSuccess);
    // Puts back what a render changed outside its own objects.
    void RestoreAfterRender(const std::string& SequencePath);
    bool IsRenderRunning() const;
    void OnPIEEnded(UVeltrinCustomPIEExecutor* InExecutor);
    // Watches the render just started for ClientId: cancelled when the
    // client leaves, or past the render time budget.
    void WatchRender(int32 ClientId);
    void StopWatchingRender();
    // Cancels the running render; Reason is its client's error answer.
    void CancelRender(std::string Reason);
    static void LogClientLeftCancel(int32 ClientId);

    // Starts queued requests, oldest first, for as long as nothing is busy.
    void ProcessPendingRequests();
    void EndPlaySession();

    void StartWorldListener();
    void StopWorldListener();
    void OnDirtyWorld(UPackage* Package, bool bWasDirty);
    void StartClickListener();
    void StopClickListener();
    void OnClick(const FPointerEvent& Event);

    UVeltrinCustomPIEExecutor* Executor = nullptr;
    std::deque<FVeltrinRequestPair> PendingRenders;
    std::map<int32, FDelegateHandle> MapOpenHandles;
    FVeltrinImageCache ImageCache;
    uint8 SavedMouseLockMode = 0;
    bool bSavedSequenceReadOnly = false;
    // The sequence whose read-only flag the running render cleared.
    std::string RenderedSequencePath;
    // The client of the running render.
    int32 RenderingClientId = -1;
    bool bRenderingToDisk = false;
    // The running render's cancel flag, and why it was cancelled (empty:
    // it was not, or only by its client's leaving, noticed elsewhere).
    std::shared_ptr<FCancelFlag> RenderCancelFlag;
    std::string CancelReason;
    FTimerHandle BudgetTimer;
    bool bWatching = false;
    bool bProcessingPending = false;
    // Queued requests go on the tick after the executor let go of a job,
    // never inside its events (a session may be tearing down there).
    FTimerHandle PendingTimer;

    // The material at Path; with bDynamic, a dynamic instance of it owned by
    // this manager, named after it with "Dynamic". Null when it does not load.
    UMaterialInterface* CreateMaterial(const std::string& Path, bool bDynamic);

    TVeltrinPassTable<UClass*> DeferredPassClasses;
    TVeltrinPassTable<UClass*> ObjectIdPassClasses;
    TVeltrinPassTable<UMaterialInterface*> PostProcessMaterials;
};
