// Configuration files: what the engine does not know survives a save.
#include "Core/ConfigFile.h"
#include "TestProject.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A fresh object reloads the saved file, so the checks after the save see only what the written
// text carries.
TEST(ConfigFile, KeepsUnknownSectionsAndKeysAcrossASave)
{
    FTempDir Temp;
    const std::string Path = Temp.Path() + "/Config/DefaultEditor.ini";
    // The folder must exist before the ofstream can create the file in it.
    std::filesystem::create_directories(Temp.Path() + "/Config");
    {
        std::ofstream Out(Path);
        // The text mixes a comment, a section the test never touches, a blank line and a key
        // written with spaces around the equals sign.
        Out << "; a "
               "comment\n[/Script/Other.Settings]\nKeep=yes\n\n[/Script/"
               "VeltrinServer.ServerSettings]\nPortNumber=9000\nExtra = 1\n";
    }
    FConfigFile Config;
    ASSERT_TRUE(Config.Load(Path));
    // Spaces around the equals sign are dropped, so the value reads back as "1".
    EXPECT_EQ(Config.GetString("/Script/VeltrinServer.ServerSettings", "Extra"), "1");
    Config.SetString("/Script/VeltrinServer.ServerSettings", "PortNumber", "9100");
    ASSERT_TRUE(Config.Save(Path));

    FConfigFile Reloaded;
    ASSERT_TRUE(Reloaded.Load(Path));
    EXPECT_EQ(Reloaded.GetString("/Script/VeltrinServer.ServerSettings", "PortNumber"), "9100");
    EXPECT_EQ(Reloaded.GetString("/Script/Other.Settings", "Keep"), "yes");
    EXPECT_EQ(Reloaded.GetString("/Script/VeltrinServer.ServerSettings", "Extra"), "1");
    // An absent section gives an empty optional rather than an empty string.
    EXPECT_FALSE(Reloaded.GetString("/Script/Missing", "Key").has_value());

    FConfigFile Missing;
    // A file that does not exist still loads, as an empty configuration.
    EXPECT_TRUE(Missing.Load(Temp.Path() + "/nothing.ini"));
}

// Each "+Key=" line is one element of a list, and a save keeps them all.
TEST(ConfigFile, KeepsEveryElementOfAListAcrossASave)
{
    FTempDir Temp;
    const std::string Path = Temp.Path() + "/DefaultEditor.ini";
    const std::string Section = "/Script/VeltrinServer.ServerSettings";
    FConfigFile Config;
    Config.Parse("[" + Section + "]\n+OutputRoots=/a\nPortNumber=1\n+OutputRoots = /b\n+Other=/c\n");
    // Elements come back in file order; the plain key between them and the other list do not break
    // the sequence.
    EXPECT_EQ(Config.GetArray(Section, "OutputRoots"), (std::vector<std::string>{"/a", "/b"}));
    Config.SetString(Section, "PortNumber", "2");
    ASSERT_TRUE(Config.Save(Path));

    FConfigFile Reloaded;
    ASSERT_TRUE(Reloaded.Load(Path));
    EXPECT_EQ(Reloaded.GetArray(Section, "OutputRoots"), (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(Reloaded.GetArray(Section, "Other"), std::vector<std::string>{"/c"});
    EXPECT_TRUE(Reloaded.GetArray(Section, "Missing").empty());
}

} // namespace
