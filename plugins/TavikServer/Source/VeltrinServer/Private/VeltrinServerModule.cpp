#include "VeltrinServerModule.h"

#include "VeltrinServerLog.h"

DEFINE_LOG_CATEGORY(VeltrinServerLog, Log);

void FVeltrinServerModule::StartupModule()
{
}

void FVeltrinServerModule::ShutdownModule()
{
}

IModuleInterface* VeltrinServer_InitializeModule()
{
    return new FVeltrinServerModule();
}
