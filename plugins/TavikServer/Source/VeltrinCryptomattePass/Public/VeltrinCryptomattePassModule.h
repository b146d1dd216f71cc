#pragma once
#include "Core/ModuleManager.h"

// The object-id pass module: its classes register themselves when the
// program links it, so loading it only has to exist for the module manager.
class FVeltrinCryptomattePassModule : public IModuleInterface
{};

IModuleInterface* VeltrinCryptomattePass_InitializeModule();
