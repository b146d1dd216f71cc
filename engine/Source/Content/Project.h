#pragma once
// The open project: a folder with <Name>.tavikproject (JSON), Config/,
// Content/ and Saved/. Mounting its content with the engine's and the
// plugins' makes every asset reachable by long package name.
#include <string>
#include <vector>

struct FProjectDescriptor
{
    int FileVersion = 1;
    std::string Description;
    struct FPluginReference
    {
        std::string Name;
        bool bEnabled = true;
    };
    std::vector<FPluginReference> Plugins;

    // False with a reason when the file is missing or malformed.
    bool Load(const std::string& Filename, std::string& OutReason);
};

class FProjectContent
{
public:
    // /Game -> the project's Content/, /Engine -> the engine's Content/,
    // /MovieRenderPipeline -> the engine's Plugins/MovieRenderPipeline/Content/,
    // /<Plugin> -> each discovered plugin's Content/ (when it has one).
    static void MountContent();
    // The factories of the content layer's own assets (materials, level
    // sequences); map factories belong to the engine layer.
    static void RegisterContentFactories();
};
