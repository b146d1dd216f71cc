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
#include "Core/Delegates.h"
#include "CoreUObject/Object.h"
#include "VeltrinRenderPassUtils.h"

#include "message.pb.h"

#include <deque>
#include <map>
#include <string>

class UMaterialInterface;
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
    Idle,           // nothing waits for a map, nothing renders
    WaitingForMap,  // requests wait for the play session to start
    Rendering,      // a render runs
    Watching,       // a render finished; its session stays open, listeners on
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

    // Whether MapPath is the map of the running play session (not one being
    // switched away from), compared without regard to case.
    bool IsMapOpenInPIE(const std::string& MapPath) const;
    UWorld* GetRenderingWorld() const;
    // The executor's sequence answer; false with an error without one.
    bool GetSequenceInfo(const orsem::RequestWrapper& Request, orsem::RespondSequenceInfo* OutInfo,
        std::string& OutError) const;
    UVeltrinCustomPIEExecutor* GetExecutor() const { return Executor; }

    EVeltrinRenderState GetRenderState() const;
    // Some request waits for its map, or a render runs.
    bool IsBusy() const;
    size_t GetNumPendingRenders() const { return PendingRenders.size(); }
    size_t GetNumRequestsWaitingForMap() const { return MapOpenHandles.size(); }

    // The map path a request names (map, sequence, metadata, render, render
    // info, the first present); false when it names none.
    static bool GetRequestMapPath(const orsem::RequestWrapper& Request, std::string& OutMapPath);

    static const char* const NoExecutorText;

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
    // Byte status: 0 success, 2 refused (OutError holds the logged text).
    uint8 LoadMovieRenderData(UVeltrinCustomPIEExecutor* InExecutor, const orsem::RequestWrapper& Request,
        std::string& OutError);
    void OnPIEEnded(UVeltrinCustomPIEExecutor* InExecutor);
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
    bool bRenderRunning = false;
    bool bWatching = false;
    bool bProcessingPending = false;

    // The material at Path; with bDynamic, a dynamic instance of it owned by
    // this manager, named after it with "Dynamic". Null when it does not load.
    UMaterialInterface* CreateMaterial(const std::string& Path, bool bDynamic);

    TVeltrinPassTable<UClass*> DeferredPassClasses;
    TVeltrinPassTable<UClass*> ObjectIdPassClasses;
    TVeltrinPassTable<UMaterialInterface*> PostProcessMaterials;
};
