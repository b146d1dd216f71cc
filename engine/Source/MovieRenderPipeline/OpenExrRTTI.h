#pragma once
// The module "UEOpenExrRTTI": it turns named metadata into EXR header
// attributes, so writers of EXR files share one idea of how a metadata value
// is typed in a file.
#include "Core/ModuleManager.h"
#include "Core/StringFormatArg.h"

#include <OpenEXR/ImfForward.h>

class IUEOpenExrRTTIModule : public IModuleInterface
{
public:
    static constexpr const char* ModuleName = "UEOpenExrRTTI";

    // Adds one attribute per entry: text becomes a string attribute, whole
    // numbers int attributes, decimals float attributes. An entry replaces an
    // attribute of the same name, except the header's required ones
    // (channels, windows, compression, ...), which it never touches.
    virtual void AddFileMetadata(const FStringFormatNamedArguments& InMetadata, Imf::Header& InHeader);
};

// Makes "UEOpenExrRTTI" known to the module manager; programs call it once.
void RegisterOpenExrRTTIModule();
