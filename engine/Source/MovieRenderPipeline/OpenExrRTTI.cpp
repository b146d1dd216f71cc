#include "MovieRenderPipeline/OpenExrRTTI.h"

#include <ImfFloatAttribute.h>
#include <ImfHeader.h>
#include <ImfIntAttribute.h>
#include <ImfStringAttribute.h>

#include <limits>
#include <set>
#include <string>

namespace {
// A metadata key that named one of these would corrupt the file's layout.
const std::set<std::string>& RequiredAttributes()
{
    static const std::set<std::string> Names = {"channels", "compression", "dataWindow", "displayWindow", "lineOrder",
        "pixelAspectRatio", "screenWindowCenter", "screenWindowWidth", "tiles", "type", "name", "version",
        "chunkCount"};
    return Names;
}

int ClampToInt(long double Value)
{
    if (Value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    if (Value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(Value);
}
}

void IUEOpenExrRTTIModule::AddFileMetadata(const FStringFormatNamedArguments& InMetadata, Imf::Header& InHeader)
{
    // insert() refuses to change an attribute's type, and erase() leaks the
    // attribute it removes in the OpenEXR we build against: so the header is
    // rebuilt once without the attributes the metadata replaces, which frees
    // them with the old header.
    std::set<std::string> Replaced;
    for (const auto& Entry : InMetadata)
    {
        const std::string& Key = Entry.first;
        if (!Key.empty() && !RequiredAttributes().count(Key) && InHeader.find(Key) != InHeader.end())
            Replaced.insert(Key);
    }
    if (!Replaced.empty())
    {
        Imf::Header Kept;
        for (auto It = InHeader.begin(); It != InHeader.end(); ++It)
        {
            if (!Replaced.count(It.name())) Kept.insert(It.name(), It.attribute());
        }
        InHeader = Kept;
    }
    for (const auto& [Key, Value] : InMetadata)
    {
        if (Key.empty() || RequiredAttributes().count(Key)) continue;
        switch (Value.Type)
        {
        case FStringFormatArg::Int: InHeader.insert(Key, Imf::IntAttribute(ClampToInt(Value.IntValue))); break;
        case FStringFormatArg::UInt: InHeader.insert(Key, Imf::IntAttribute(ClampToInt(Value.UIntValue))); break;
        case FStringFormatArg::Double:
            InHeader.insert(Key, Imf::FloatAttribute(static_cast<float>(Value.DoubleValue)));
            break;
        case FStringFormatArg::String: InHeader.insert(Key, Imf::StringAttribute(Value.StringValue)); break;
        case FStringFormatArg::StringLiteral:
            InHeader.insert(Key, Imf::StringAttribute(Value.StringLiteralValue));
            break;
        }
    }
}

void RegisterOpenExrRTTIModule()
{
    FModuleManager& Modules = FModuleManager::Get();
    if (!Modules.IsModuleRegistered(IUEOpenExrRTTIModule::ModuleName))
    {
        Modules.RegisterModule(IUEOpenExrRTTIModule::ModuleName, [] { return new IUEOpenExrRTTIModule(); });
    }
}
