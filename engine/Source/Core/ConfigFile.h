#pragma once
// INI configuration files: sections of key=value lines. Reading keeps the
// order of sections and keys; writing rewrites the whole file atomically, so
// keys this program does not know survive a save.
#include <optional>
#include <string>
#include <utility>
#include <vector>

class FConfigFile
{
public:
    // Loads Path; a missing file is an empty configuration (true). False only
    // when the file exists but cannot be read.
    bool Load(const std::string& Path);
    // Writes to a temporary file beside Path and renames it over Path.
    bool Save(const std::string& Path) const;

    std::optional<std::string> GetString(const std::string& Section, const std::string& Key) const;
    // The elements of the list Key: the values of its "+Key=" lines, in order.
    std::vector<std::string> GetArray(const std::string& Section, const std::string& Key) const;
    void SetString(const std::string& Section, const std::string& Key, const std::string& Value);
    bool RemoveKey(const std::string& Section, const std::string& Key);

    std::string ToString() const;
    void Parse(const std::string& Text);

private:
    struct FSection
    {
        std::string Name;
        std::vector<std::pair<std::string, std::string>> Values;
    };
    std::vector<FSection> Sections;
};
