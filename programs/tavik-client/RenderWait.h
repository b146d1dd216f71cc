#pragma once
// Following a render to disk from the client: the file each frame of the
// client's pattern becomes on the server's disk, and a wait that watches
// those files until every one has come or the time is up.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace RenderWait {
// The main file of Frame for a client pattern ("/r/shot.####.exr"): the first
// "#" run or "%Nd" field of the file name (without its extension) becomes the
// frame number padded to its width, every copy of that token too; a name
// without one gets ".<frame>"; the file ends in ".exr".
std::string FramePath(const std::string& Pattern, int32_t Frame);

struct FOptions
{
    std::string Pattern;
    int32_t FirstFrame = 0;
    int32_t LastFrame = 0;
    std::chrono::milliseconds Timeout{std::chrono::seconds(600)};
    std::chrono::milliseconds PollInterval{100};
    // Files written before this (an earlier render's) do not count.
    std::filesystem::file_time_type NotBefore = std::filesystem::file_time_type::min();
};

struct FResult
{
    std::vector<std::string> Written;
    std::vector<std::string> Missing;
};

// Files appear whole (the server renames them into place), so a file that
// exists and is new enough is complete. Progress, when given, gets a bar
// redrawn on one line.
FResult WaitForFrames(const FOptions& Options, std::FILE* Progress);
}
