#pragma once
#include "Core/ModuleManager.h"

// The module object of VeltrinServer.
class FVeltrinServerModule : public IModuleInterface
{
public:
    void StartupModule() override;
    void ShutdownModule() override;
};

// The module's entry point: a new module object, for the module manager.
IModuleInterface* VeltrinServer_InitializeModule();
