#include "VeltrinOutputPaths.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {
namespace fs = std::filesystem;

// The existing part's links resolved, the rest normalised: a symlinked folder
// counts as where it points, and "root/new/../../x" as "x".
fs::path Resolved(const fs::path& Path)
{
    std::error_code Error;
    fs::path Canonical = fs::weakly_canonical(Path, Error);
    return Error ? Path.lexically_normal() : Canonical;
}

bool IsInside(const fs::path& Path, const fs::path& Root)
{
    auto PathPart = Path.begin();
    for (auto RootPart = Root.begin(); RootPart != Root.end(); ++RootPart, ++PathPart)
    {
        // A root written with a trailing slash ends in an empty part.
        if (RootPart->empty() && std::next(RootPart) == Root.end()) return true;
        if (PathPart == Path.end() || *PathPart != *RootPart) return false;
    }
    return true;
}
}

namespace VeltrinOutputPaths {
std::string CheckOutputPath(const std::string& Path, const std::vector<std::string>& Roots)
{
    if (!fs::path(Path).is_absolute())
    {
        return fmt::format("The output path {} is relative, and the server's working directory is not the client's: "
                           "give an absolute path.",
            Path);
    }
    if (Roots.empty())
    {
        return {};
    }
    const fs::path Target = Resolved(Path);
    const bool bInside = std::any_of(
        Roots.begin(), Roots.end(), [&Target](const std::string& Root) { return IsInside(Target, Resolved(Root)); });
    if (bInside)
    {
        return {};
    }
    return fmt::format("The output path {} lies outside the folders this server writes to (OutputRoots): {}.", Path,
        fmt::join(Roots, ", "));
}
}
