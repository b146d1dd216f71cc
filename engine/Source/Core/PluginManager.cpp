/*
 * Discovers plugins by scanning the plugins folder, either lazily on the first query or whenever
 * Refresh is called, and caches one shared IPlugin per readable descriptor. FindPlugin and
 * GetDiscoveredPlugins only read that cache. Each plugin folder must hold a descriptor named after
 * itself, which is parsed as JSON into a version, names, a description and module names.
 */
#include "Core/PluginManager.h"

#include "Core/EngineString.h"
#include "Core/JsonNesting.h"
#include "Core/Logging.h"
#include "Core/Paths.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>

IPluginManager& IPluginManager::Get()
{
    static IPluginManager Instance;
    return Instance;
}

void IPluginManager::Refresh()
{
    Plugins.clear();
    // Marked as scanned before the folder check, so a missing folder yields an empty list without
    // rescanning on every query.
    bScanned = true;
    const std::string Root = FPaths::PluginsDir();
    std::error_code Error;
    if (Root.empty() || !std::filesystem::is_directory(Root, Error))
    {
        return;
    }
    for (const auto& Entry : std::filesystem::directory_iterator(Root, Error))
    {
        if (!Entry.is_directory())
        {
            continue;
        }
        const std::string Name = Entry.path().filename().string();
        // Folder "Foo" needs "Foo/Foo.uplugin"; folders without a readable descriptor are skipped
        // silently.
        const std::filesystem::path DescriptorPath = Entry.path() / (Name + ".uplugin");
        std::ifstream In(DescriptorPath);
        if (!In)
        {
            continue;
        }
        const std::string Text(std::istreambuf_iterator<char>(In), {});
        // Text that nests too deeply is refused before the parser sees it.
        if (JsonNesting::Exceeds(Text))
        {
            VLOG(LogCore, Error, "Plugin descriptor {}: {}; the plugin is skipped", DescriptorPath.string(),
                JsonNesting::Refusal());
            continue;
        }
        // With exceptions off, bad JSON comes back as a discarded value instead of throwing.
        const nlohmann::json Json = nlohmann::json::parse(Text, nullptr, false);
        if (Json.is_discarded() || !Json.is_object())
        {
            VLOG(LogCore, Error, "Plugin descriptor {} is not valid JSON; the plugin is skipped",
                DescriptorPath.string());
            continue;
        }
        auto Plugin = std::make_shared<IPlugin>();
        Plugin->Name = Name;
        Plugin->BaseDir = Entry.path().generic_string() + "/";
        // Missing keys take defaults, and FriendlyName falls back to the folder name.
        Plugin->Descriptor.Version = Json.value("Version", 0);
        Plugin->Descriptor.VersionName = Json.value("VersionName", std::string());
        Plugin->Descriptor.FriendlyName = Json.value("FriendlyName", Name);
        Plugin->Descriptor.Description = Json.value("Description", std::string());
        if (Json.contains("Modules") && Json["Modules"].is_array())
        {
            for (const auto& Module : Json["Modules"])
            {
                // Module entries without a string Name are skipped.
                if (Module.is_object() && Module.contains("Name") && Module["Name"].is_string())
                {
                    Plugin->Descriptor.Modules.push_back(Module["Name"].get<std::string>());
                }
            }
        }
        Plugins.push_back(std::move(Plugin));
    }
}

std::shared_ptr<IPlugin> IPluginManager::FindPlugin(const std::string& Name)
{
    if (!bScanned)
    {
        Refresh();
    }
    for (const auto& Plugin : Plugins)
    {
        // The match ignores case, and the first match in scan order wins.
        if (EngineString::EqualsIgnoreCase(Plugin->Name, Name))
        {
            return Plugin;
        }
    }
    return nullptr;
}

std::vector<std::shared_ptr<IPlugin>> IPluginManager::GetDiscoveredPlugins()
{
    if (!bScanned)
    {
        Refresh();
    }
    // Returns a copy of the list, but the IPlugin records themselves are shared with the cache.
    return Plugins;
}
