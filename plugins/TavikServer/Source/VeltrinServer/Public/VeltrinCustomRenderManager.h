#pragma once
// The render orchestrator: opens maps in a play session through its executor,
// queues render requests, keeps the image cache. The server core owns it.
#include "CoreUObject/Object.h"
#include "VeltrinRenderPassUtils.h"

#include <string>

class UMaterialInterface;

class UVeltrinCustomRenderManager : public UObject
{
    DECLARE_UCLASS(UVeltrinCustomRenderManager, UObject)

public:
    // Fills the pass tables.
    void PostInitProperties() override;

    // Creates and roots the play-session executor on first call.
    void SetupExecutor();
    // Whether MapPath is the map open in the play session.
    bool IsMapOpenInPIE(const std::string& MapPath) const;
    // The play-session executor, or null before SetupExecutor.
    UObject* GetExecutor() const { return Executor; }

    // What produces each pass of the catalogue, by pass name: a deferred-pass
    // class, the object-id pass class, or a post-process material (null when
    // it did not load).
    const TVeltrinPassTable<UClass*>& GetDeferredPassClasses() const { return DeferredPassClasses; }
    const TVeltrinPassTable<UClass*>& GetObjectIdPassClasses() const { return ObjectIdPassClasses; }
    const TVeltrinPassTable<UMaterialInterface*>& GetPostProcessMaterials() const { return PostProcessMaterials; }

private:
    // The material at Path; with bDynamic, a dynamic instance of it owned by
    // this manager, named after it with "Dynamic". Null when it does not load.
    UMaterialInterface* CreateMaterial(const std::string& Path, bool bDynamic);

    TVeltrinPassTable<UClass*> DeferredPassClasses;
    TVeltrinPassTable<UClass*> ObjectIdPassClasses;
    TVeltrinPassTable<UMaterialInterface*> PostProcessMaterials;
    UObject* Executor = nullptr;
};
