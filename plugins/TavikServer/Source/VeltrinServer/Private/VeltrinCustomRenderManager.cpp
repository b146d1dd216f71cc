#include "VeltrinCustomRenderManager.h"

IMPLEMENT_UCLASS(UVeltrinCustomRenderManager, "VeltrinCustomRenderManager", "/Script/VeltrinServer", NoClassSetup)

void UVeltrinCustomRenderManager::SetupExecutor()
{
    // The play-session executor arrives with map opening; until then there
    // is no session to set up and no map is ever open.
}

bool UVeltrinCustomRenderManager::IsMapOpenInPIE(const std::string&) const
{
    return false;
}
