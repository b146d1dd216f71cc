#pragma once
// The plugin's version name as its descriptor gives it, for tests that check
// what the server reports.
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

inline std::string TestPluginVersionName()
{
    std::ifstream In(std::string(TAVIK_SOURCE_ROOT) + "/plugins/TavikServer/TavikServer.uplugin");
    return nlohmann::json::parse(In).value("VersionName", std::string());
}
