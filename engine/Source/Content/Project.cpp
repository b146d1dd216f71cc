/*
 * Reads the project descriptor from JSON, mounts the project's, the engine's and the plugins'
 * content folders, and registers the content layer's asset factories. Load fills a local
 * descriptor and assigns it to the object only after every field has been read. A failed load
 * therefore leaves the previous values untouched, and any exception thrown while parsing ends up
 * as OutReason.
 */
#include "Content/Project.h"

#include "Content/JsonContent.h"
#include "Content/LevelSequence.h"
#include "Content/Material.h"
#include "Content/PackageName.h"
#include "Core/Paths.h"
#include "Core/PluginManager.h"

bool FProjectDescriptor::Load(const std::string& Filename, std::string& OutReason)
{
    using namespace JsonContent;
    std::string Text;
    // On a read failure, OutReason comes from LoadTextFile.
    if (!LoadTextFile(Filename, Text, OutReason))
    {
        return false;
    }
    try
    {
        const json Root = ParseText(Text);
        if (!Root.is_object())
        {
            throw FJsonContentError("the project file must hold a JSON object");
        }
        // Built apart from *this so that a throw halfway through changes nothing.
        FProjectDescriptor Out;
        Out.FileVersion = static_cast<int>(Integer(Root, "FileVersion", 1, 1, 1000, ""));
        Out.Description = String(Root, "Description", "", "");
        // "Plugins" is optional; when it is absent the list stays empty.
        if (const auto Plugins = Root.find("Plugins"); Plugins != Root.end())
        {
            if (!Plugins->is_array())
            {
                throw FJsonContentError("\"Plugins\" must be an array");
            }
            for (const json& Plugin : *Plugins)
            {
                if (!Plugin.is_object()) throw FJsonContentError("every entry of \"Plugins\" must be an object");
                Out.Plugins.push_back(
                    {String(Plugin, "Name", "", "Plugins"), Bool(Plugin, "Enabled", true, "Plugins")});
            }
        }
        *this = std::move(Out);
        return true;
    }
    catch (const std::exception& Error)
    {
        // Exceptions from parsing and from the field helpers alike become the reason text.
        OutReason = Error.what();
        return false;
    }
}

void FProjectContent::MountContent()
{
    // The project folder is mounted only when a project file is known; the engine mounts likewise
    // need a known engine folder.
    if (!FPaths::GetProjectFilePath().empty())
    {
        FPackageName::RegisterMountPoint("/Game/", FPaths::ProjectContentDir());
    }
    if (!FPaths::EngineDir().empty())
    {
        FPackageName::RegisterMountPoint("/Engine/", FPaths::EngineContentDir());
        FPackageName::RegisterMountPoint(
            "/MovieRenderPipeline/", FPaths::EngineDir() + "Plugins/MovieRenderPipeline/Content/");
    }
    if (!FPaths::PluginsDir().empty())
    {
        for (const auto& Plugin : IPluginManager::Get().GetDiscoveredPlugins())
        {
            // Plugins without a Content folder get no mount. Registering replaces by root, so a
            // plugin whose asset path equals an earlier root takes over that root's folder.
            if (FPaths::DirectoryExists(Plugin->GetContentDir()))
            {
                FPackageName::RegisterMountPoint(Plugin->GetMountedAssetPath(), Plugin->GetContentDir());
            }
        }
    }
}

void FProjectContent::RegisterContentFactories()
{
    RegisterMaterialFactory();
    RegisterLevelSequenceFactory();
}
