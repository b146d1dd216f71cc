#pragma once
// The render orchestrator: opens maps in a play session through its executor,
// queues render requests, keeps the image cache. The server core owns it.
#include "CoreUObject/Object.h"

#include <string>

class UVeltrinCustomRenderManager : public UObject
{
    DECLARE_UCLASS(UVeltrinCustomRenderManager, UObject)

public:
    // Creates and roots the play-session executor on first call.
    void SetupExecutor();
    // Whether MapPath is the map open in the play session.
    bool IsMapOpenInPIE(const std::string& MapPath) const;
    // The play-session executor, or null before SetupExecutor.
    UObject* GetExecutor() const { return Executor; }

private:
    UObject* Executor = nullptr;
};
