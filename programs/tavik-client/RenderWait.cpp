#include "RenderWait.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <thread>

namespace RenderWait {
namespace {
// Case-insensitive replacement of every occurrence of Token.
std::string ReplaceAllNoCase(const std::string& Text, const std::string& Token, const std::string& With)
{
    const auto Lower = [](std::string S) {
        std::transform(
            S.begin(), S.end(), S.begin(), [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
        return S;
    };
    const std::string LowerText = Lower(Text), LowerToken = Lower(Token);
    std::string Out;
    size_t From = 0;
    for (size_t At = LowerText.find(LowerToken); At != std::string::npos; At = LowerText.find(LowerToken, From))
    {
        Out += Text.substr(From, At - From) + With;
        From = At + Token.size();
    }
    return Out + Text.substr(From);
}

std::string Padded(int32_t Frame, int Digits)
{
    const std::string Number = std::to_string(Frame < 0 ? -static_cast<int64_t>(Frame) : Frame);
    const std::string Zeros(Number.size() < static_cast<size_t>(Digits) ? Digits - Number.size() : 0, '0');
    return (Frame < 0 ? "-" : "") + Zeros + Number;
}
}

std::string FramePath(const std::string& Pattern, int32_t Frame)
{
    const size_t Slash = Pattern.find_last_of("/\\");
    const std::string Directory = Slash == std::string::npos ? std::string() : Pattern.substr(0, Slash + 1);
    std::string Base = Slash == std::string::npos ? Pattern : Pattern.substr(Slash + 1);
    const size_t Dot = Base.rfind('.');
    if (Dot != std::string::npos) Base.resize(Dot);

    std::smatch Match;
    static const std::regex Token("(#+|%(\\d+)d)");
    if (std::regex_search(Base, Match, Token))
    {
        const std::string Text = Match[1].str();
        const int Digits = Text[0] == '#' ? static_cast<int>(Text.size()) : std::min(std::stoi(Match[2].str()), 32);
        Base = ReplaceAllNoCase(Base, Text, Padded(Frame, Digits));
    }
    else
    {
        Base += "." + Padded(Frame, 0);
    }
    return Directory + Base + ".exr";
}

FResult WaitForFrames(const FOptions& Options, std::FILE* Progress)
{
    std::vector<std::string> Pending;
    for (int64_t Frame = Options.FirstFrame; Frame <= Options.LastFrame; ++Frame)
    {
        Pending.push_back(FramePath(Options.Pattern, static_cast<int32_t>(Frame)));
    }
    const size_t Total = Pending.size();
    FResult Result;
    const auto Deadline = std::chrono::steady_clock::now() + Options.Timeout;
    for (;;)
    {
        std::erase_if(Pending, [&](const std::string& Path) {
            std::error_code Error;
            const auto Time = std::filesystem::last_write_time(Path, Error);
            if (Error || Time < Options.NotBefore || !std::filesystem::is_regular_file(Path, Error)) return false;
            Result.Written.push_back(Path);
            return true;
        });
        if (Progress)
        {
            constexpr size_t Width = 30;
            const size_t Done = Total - Pending.size();
            const size_t Filled = Total ? Done * Width / Total : Width;
            fmt::print(Progress, "\r[{}{}] {}/{} frames", std::string(Filled, '#'), std::string(Width - Filled, '.'),
                Done, Total);
            std::fflush(Progress);
        }
        if (Pending.empty() || std::chrono::steady_clock::now() >= Deadline) break;
        std::this_thread::sleep_for(Options.PollInterval);
    }
    if (Progress) fmt::print(Progress, "\n");
    std::sort(Result.Written.begin(), Result.Written.end());
    Result.Missing = std::move(Pending);
    return Result;
}
}
