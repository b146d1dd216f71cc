/*
 * Holds an INI file as an ordered list of sections, each an ordered list of key/value pairs; Parse
 * and ToString convert between that list and text. Load reads the whole file and hands it to
 * Parse, and Save writes ToString's text to a temporary file and renames it into place. Lookups
 * and edits scan the lists linearly with case-sensitive name matches. Keys starting with '+' are
 * list elements: they are kept side by side rather than merged.
 */
#include "Core/ConfigFile.h"

#include "Core/Logging.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {
std::string Trim(const std::string& Text)
{
    // Strips spaces, tabs and carriage returns, so files with CRLF line endings parse like LF
    // ones; an all-blank line yields an empty string.
    const size_t First = Text.find_first_not_of(" \t\r");
    if (First == std::string::npos)
    {
        return {};
    }
    const size_t Last = Text.find_last_not_of(" \t\r");
    return Text.substr(First, Last - First + 1);
}
}

bool FConfigFile::Load(const std::string& Path)
{
    // Cleared before the existence check, so a missing file leaves an empty configuration rather
    // than the previous one.
    Sections.clear();
    std::error_code Error;
    if (!std::filesystem::exists(Path, Error))
    {
        return true;
    }
    std::ifstream In(Path, std::ios::binary);
    if (!In)
    {
        VLOG(LogConfig, Error, "Cannot read configuration file {}", Path);
        return false;
    }
    std::stringstream Buffer;
    Buffer << In.rdbuf();
    Parse(Buffer.str());
    return true;
}

void FConfigFile::Parse(const std::string& Text)
{
    Sections.clear();
    std::istringstream Stream(Text);
    FSection* Current = nullptr;
    for (std::string Line; std::getline(Stream, Line);)
    {
        // Comment markers count only at the start of a trimmed line; a ';' after a value stays
        // part of the value.
        const std::string Trimmed = Trim(Line);
        if (Trimmed.empty() || Trimmed[0] == ';' || Trimmed[0] == '#')
        {
            continue;
        }
        if (Trimmed.front() == '[' && Trimmed.back() == ']')
        {
            const std::string Name = Trimmed.substr(1, Trimmed.size() - 2);
            Current = nullptr;
            // A repeated header reopens the existing section, so its keys merge into it instead of
            // creating a second section with the same name.
            for (FSection& Section : Sections)
            {
                if (Section.Name == Name) Current = &Section;
            }
            if (!Current)
            {
                Sections.push_back({Name, {}});
                Current = &Sections.back();
            }
            continue;
        }
        const size_t Equals = Trimmed.find('=');
        // Key lines before the first header and lines with no '=' are dropped. Comment lines are
        // skipped too, so a save does not write them back.
        if (!Current || Equals == std::string::npos)
        {
            continue;
        }
        const std::string Key = Trim(Trimmed.substr(0, Equals));
        const std::string Value = Trim(Trimmed.substr(Equals + 1));
        // "+Key=" lines each add one element to the list Key; every one is
        // kept, so a save writes the list back whole.
        bool bReplaced = false;
        // A repeated plain key overwrites the earlier value in its first position: "a=1" followed
        // by "a=2" leaves one pair, a=2.
        for (auto& [ExistingKey, ExistingValue] : Current->Values)
        {
            if (ExistingKey == Key && !Key.starts_with('+'))
            {
                ExistingValue = Value;
                bReplaced = true;
            }
        }
        if (!bReplaced)
        {
            Current->Values.emplace_back(Key, Value);
        }
    }
}

std::string FConfigFile::ToString() const
{
    std::string Out;
    for (const FSection& Section : Sections)
    {
        if (!Out.empty())
        {
            Out += "\n";
        }
        Out += "[" + Section.Name + "]\n";
        for (const auto& [Key, Value] : Section.Values)
        {
            Out += Key + "=" + Value + "\n";
        }
    }
    return Out;
}

bool FConfigFile::Save(const std::string& Path) const
{
    std::error_code Error;
    std::filesystem::create_directories(std::filesystem::path(Path).parent_path(), Error);
    // The process id in the name keeps two processes saving the same file from sharing one
    // temporary.
    const std::string Temporary = Path + ".tmp" + std::to_string(::getpid());
    {
        // The stream's scope ends before the rename, so the file is closed and fully written by
        // the time it replaces Path.
        std::ofstream Out(Temporary, std::ios::binary | std::ios::trunc);
        if (!Out)
        {
            VLOG(LogConfig, Error, "Cannot write configuration file {}", Temporary);
            return false;
        }
        Out << ToString();
        Out.flush();
        if (!Out)
        {
            VLOG(LogConfig, Error, "Cannot write configuration file {}", Temporary);
            std::filesystem::remove(Temporary, Error);
            return false;
        }
    }
    // rename replaces Path in one step, so a reader sees either the old file or the whole new one.
    std::filesystem::rename(Temporary, Path, Error);
    if (Error)
    {
        VLOG(LogConfig, Error, "Cannot replace configuration file {}: {}", Path, Error.message());
        std::filesystem::remove(Temporary, Error);
        return false;
    }
    return true;
}

std::optional<std::string> FConfigFile::GetString(const std::string& Section, const std::string& Key) const
{
    for (const FSection& Candidate : Sections)
    {
        // Parse and SetString keep section names unique, so the first match is the only one. A
        // list key such as "+Paths" yields its first element.
        if (Candidate.Name != Section) continue;
        for (const auto& [ExistingKey, Value] : Candidate.Values)
        {
            if (ExistingKey == Key) return Value;
        }
    }
    return std::nullopt;
}

std::vector<std::string> FConfigFile::GetArray(const std::string& Section, const std::string& Key) const
{
    std::vector<std::string> Elements;
    for (const FSection& Candidate : Sections)
    {
        if (Candidate.Name != Section) continue;
        for (const auto& [ExistingKey, Value] : Candidate.Values)
        {
            // Matches exactly '+' followed by Key. For Key "Paths", "+Paths" (6 = 5 + 1) counts,
            // but "+MyPaths" does not.
            if (ExistingKey.size() == Key.size() + 1 && ExistingKey[0] == '+' && ExistingKey.ends_with(Key))
            {
                Elements.push_back(Value);
            }
        }
    }
    return Elements;
}

void FConfigFile::SetString(const std::string& Section, const std::string& Key, const std::string& Value)
{
    FSection* Target = nullptr;
    for (FSection& Candidate : Sections)
    {
        if (Candidate.Name == Section) Target = &Candidate;
    }
    if (!Target)
    {
        Sections.push_back({Section, {}});
        Target = &Sections.back();
    }
    // Only an exact key is replaced, so SetString with "Paths" never touches the "+Paths"
    // elements. A new key goes to the end of its section, and a new section goes to the end of the
    // file.
    for (auto& [ExistingKey, ExistingValue] : Target->Values)
    {
        if (ExistingKey == Key)
        {
            ExistingValue = Value;
            return;
        }
    }
    Target->Values.emplace_back(Key, Value);
}

bool FConfigFile::RemoveKey(const std::string& Section, const std::string& Key)
{
    for (FSection& Candidate : Sections)
    {
        if (Candidate.Name != Section) continue;
        // Removes every pair with exactly this key, so passing "+Key" drops all elements of that
        // list. Returns true when at least one pair was removed.
        return std::erase_if(Candidate.Values, [&](const auto& Entry) { return Entry.first == Key; }) > 0;
    }
    return false;
}
