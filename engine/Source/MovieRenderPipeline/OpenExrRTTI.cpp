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
        "pixelAspectRatio", "screenWindowCenter", "screenWindowWidth", "tiles", "type", "name", "version", "chunkCount"};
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
    for (const auto& [Key, Value] : InMetadata)
    {
        if (Key.empty() || RequiredAttributes().count(Key)) continue;
        // insert() refuses to change an attribute's type; erase first so a
        // later entry of another kind still wins.
        if (InHeader.find(Key) != InHeader.end()) InHeader.erase(Key);
        switch (Value.Type)
        {
        case FStringFormatArg::Int: InHeader.insert(Key, Imf::IntAttribute(ClampToInt(Value.IntValue))); break;
        case FStringFormatArg::UInt: InHeader.insert(Key, Imf::IntAttribute(ClampToInt(Value.UIntValue))); break;
        case FStringFormatArg::Double: InHeader.insert(Key, Imf::FloatAttribute(static_cast<float>(Value.DoubleValue))); break;
        case FStringFormatArg::String: InHeader.insert(Key, Imf::StringAttribute(Value.StringValue)); break;
        case FStringFormatArg::StringLiteral: InHeader.insert(Key, Imf::StringAttribute(Value.StringLiteralValue)); break;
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
