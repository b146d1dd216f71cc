#include "VeltrinCryptomattePassModule.h"

#include "VeltrinObjectIdRenderPass.h"

IModuleInterface* VeltrinCryptomattePass_InitializeModule()
{
    // Referencing the class keeps its registration in a statically linked
    // program.
    UVeltrinObjectIdRenderPass::StaticClass();
    return new FVeltrinCryptomattePassModule();
}
