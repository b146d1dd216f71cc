#pragma once
// Finds the plugins under the plugins folder: every <Name>/<Name>.uplugin
// descriptor (JSON) found there is a plugin.
#include <memory>
#include <string>
#include <vector>

struct FPluginDescriptor
{
    int Version = 0;
    std::string VersionName;
    std::string FriendlyName;
    std::string Description;
    std::vector<std::string> Modules;
};

class IPlugin
{
public:
    const std::string& GetName() const { return Name; }
    const FPluginDescriptor& GetDescriptor() const { return Descriptor; }
    const std::string& GetBaseDir() const { return BaseDir; } // with a trailing '/'
    std::string GetContentDir() const { return BaseDir + "Content/"; }
    // The mount point of its content, "/<Name>/".
    std::string GetMountedAssetPath() const { return "/" + Name + "/"; }

    std::string Name;
    std::string BaseDir;
    FPluginDescriptor Descriptor;
};

class IPluginManager
{
public:
    static IPluginManager& Get();

    // Scans the plugins folder (FPaths::PluginsDir) again.
    void Refresh();
    std::shared_ptr<IPlugin> FindPlugin(const std::string& Name);
    std::vector<std::shared_ptr<IPlugin>> GetDiscoveredPlugins();

private:
    IPluginManager() = default;
    bool bScanned = false;
    std::vector<std::shared_ptr<IPlugin>> Plugins;
};
