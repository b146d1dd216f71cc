#pragma once
// Where a render to disk may write. The client names the path, but it cannot
// know the server's working directory, and a server may confine every write
// to a few folders (the setting OutputRoots).
#include <string>
#include <vector>

namespace VeltrinOutputPaths {
// Empty when Path may be written; otherwise the reason, for the error answer.
// Path must be absolute. With Roots, it must lie inside one of them once the
// links of its existing part (and of each root) are resolved; no roots: any
// absolute path.
std::string CheckOutputPath(const std::string& Path, const std::vector<std::string>& Roots);
}
