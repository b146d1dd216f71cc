// Configuration files: what the engine does not know survives a save.
#include "Core/ConfigFile.h"
#include "TestProject.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

TEST(ConfigFile, KeepsUnknownSectionsAndKeysAcrossASave)
{
    FTempDir Temp;
    const std::string Path = Temp.Path() + "/Config/DefaultEditor.ini";
    std::filesystem::create_directories(Temp.Path() + "/Config");
    {
        std::ofstream Out(Path);
        Out << "; a "
               "comment\n[/Script/Other.Settings]\nKeep=yes\n\n[/Script/"
               "VeltrinServer.ServerSettings]\nPortNumber=9000\nExtra = 1\n";
    }
    FConfigFile Config;
    ASSERT_TRUE(Config.Load(Path));
    EXPECT_EQ(Config.GetString("/Script/VeltrinServer.ServerSettings", "Extra"), "1");
    Config.SetString("/Script/VeltrinServer.ServerSettings", "PortNumber", "9100");
    ASSERT_TRUE(Config.Save(Path));

    FConfigFile Reloaded;
    ASSERT_TRUE(Reloaded.Load(Path));
    EXPECT_EQ(Reloaded.GetString("/Script/VeltrinServer.ServerSettings", "PortNumber"), "9100");
    EXPECT_EQ(Reloaded.GetString("/Script/Other.Settings", "Keep"), "yes");
    EXPECT_EQ(Reloaded.GetString("/Script/VeltrinServer.ServerSettings", "Extra"), "1");
    EXPECT_FALSE(Reloaded.GetString("/Script/Missing", "Key").has_value());

    FConfigFile Missing;
    EXPECT_TRUE(Missing.Load(Temp.Path() + "/nothing.ini"));
}

} // namespace
