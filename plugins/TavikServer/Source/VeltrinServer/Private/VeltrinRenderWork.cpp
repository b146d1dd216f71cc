#include "VeltrinRenderWork.h"

#include "MovieRenderPipeline/MoviePipelineConfig.h"
#include "MovieRenderPipeline/MoviePipelineEngineSettings.h"
#include "MovieRenderPipeline/MoviePipelineRenderPass.h"
#include "MovieRenderPipeline/MoviePipelineTypes.h"
#include "VeltrinCustomDeferredPass.h"
#include "VeltrinServerLog.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sys/resource.h>
#include <unistd.h>

int64 GetMaxRenderWork()
{
    const char* Text = std::getenv("TAVIK_MAX_RENDER_WORK");
    if (!Text || !*Text)
    {
        return DefaultMaxRenderWork;
    }
    char* End = nullptr;
    const long long Value = std::strtoll(Text, &End, 10);
    if (*End != '\0' || Value < 1)
    {
        VLOG(VeltrinServerLog, Warning, "TAVIK_MAX_RENDER_WORK={} is not a positive number; keeping {}", Text,
            DefaultMaxRenderWork);
        return DefaultMaxRenderWork;
    }
    return Value;
}

namespace {
int64 OverdrawPad(const UMoviePipelineMasterConfig& Configuration)
{
    int64 Pad = 0;
    for (const auto* Pass : Configuration.FindSettings<UVeltrinCustomDeferredPass>())
    {
        Pad = std::max<int64>(Pad, Pass->PixelOverdraw);
    }
    return Pad;
}
}

bool CheckRenderWork(
    const UMoviePipelineMasterConfig& Configuration, int32 Width, int32 Height, int64 MaxWork, std::string& OutError)
{
    // Sums and products of 31-bit counts; doubles hold them without
    // overflow and exactly enough to compare against the cap.
    double Samples = 1.0;
    if (const auto* AntiAliasing = Configuration.FindSetting<UMoviePipelineAntiAliasingSetting>())
    {
        Samples = static_cast<double>(AntiAliasing->GetEffectiveSpatialSampleCount()) *
                      AntiAliasing->GetEffectiveTemporalSampleCount() +
                  std::max(0, AntiAliasing->RenderWarmUpCount) + std::max(0, AntiAliasing->EngineWarmUpCount);
    }
    double Faces = 1.0;
    // The overdraw pad comes straight from the request and widens every image
    // on both sides; unbounded, it would size render targets without limit.
    int64 Pad = 0;
    for (const auto* Pass : Configuration.FindSettings<UVeltrinCustomDeferredPass>())
    {
        if (Pass->bRenderCubemap)
        {
            Faces = 6.0;
        }
        if (Pass->PixelOverdraw < 0)
        {
            OutError = fmt::format("The overscan {} is negative; it must be 0 or more pixels.", Pass->PixelOverdraw);
            return false;
        }
        Pad = std::max<int64>(Pad, Pass->PixelOverdraw);
    }
    const int64 PaddedWidth = std::max(0, Width) + 2 * Pad;
    const int64 PaddedHeight = std::max(0, Height) + 2 * Pad;
    if (Pad > 0 && (PaddedWidth > MaxOutputResolution || PaddedHeight > MaxOutputResolution))
    {
        OutError = fmt::format("The output size {} x {} with an overscan of {} makes images of {} x {} pixels, larger "
                               "than the largest size the server renders, {} x {}.",
            Width, Height, Pad, PaddedWidth, PaddedHeight, MaxOutputResolution, MaxOutputResolution);
        return false;
    }
    const double Pixels = static_cast<double>(PaddedWidth) * static_cast<double>(PaddedHeight) * Faces;
    const double Work = Samples * Pixels;
    if (Work <= static_cast<double>(MaxWork))
    {
        return true;
    }
    OutError = fmt::format(
        "The render asks for {:.0f} samples of {:.0f} pixels, more than the server's limit of {} sample-pixels per "
        "frame. Lower the sample or warm-up counts or the output size.",
        Samples, Pixels, MaxWork);
    return false;
}

namespace {
// A limit file's number ("max" or anything unreadable: none).
int64 ReadLimitFile(const std::string& Path)
{
    std::ifstream File(Path);
    std::string Text;
    if (!(File >> Text) || Text == "max")
    {
        return 0;
    }
    char* End = nullptr;
    const unsigned long long Value = std::strtoull(Text.c_str(), &End, 10);
    // cgroup v1 writes "no limit" as a number near 2^63.
    return *End == '\0' && Value > 0 && Value < (1ULL << 62) ? static_cast<int64>(Value) : 0;
}

// The smallest memory limit of the process's control group and of the
// groups above it (a parent's limit binds its children too).
int64 ReadControlGroupLimit()
{
    std::ifstream Groups("/proc/self/cgroup");
    int64 Smallest = 0;
    for (std::string Line; std::getline(Groups, Line);)
    {
        // "0::/path" under cgroup v2, "N:memory:/path" under v1.
        const size_t First = Line.find(':');
        const size_t Second = First == std::string::npos ? First : Line.find(':', First + 1);
        if (Second == std::string::npos)
        {
            continue;
        }
        const std::string Controllers = Line.substr(First + 1, Second - First - 1);
        std::string Root;
        std::string File;
        if (Controllers.empty())
        {
            Root = "/sys/fs/cgroup";
            File = "/memory.max";
        }
        else if (Controllers == "memory")
        {
            Root = "/sys/fs/cgroup/memory";
            File = "/memory.limit_in_bytes";
        }
        else
        {
            continue;
        }
        for (std::string Group = Line.substr(Second + 1);; Group = Group.substr(0, Group.rfind('/')))
        {
            if (const int64 Limit = ReadLimitFile(Root + Group + File); Limit > 0)
            {
                Smallest = Smallest > 0 ? std::min(Smallest, Limit) : Limit;
            }
            if (Group.empty() || Group == "/")
            {
                break;
            }
        }
    }
    return Smallest;
}

// Bytes the process has mapped (the address-space limit counts them all).
int64 ReadMappedBytes()
{
    std::ifstream Status("/proc/self/status");
    for (std::string Line; std::getline(Status, Line);)
    {
        if (Line.rfind("VmSize:", 0) == 0)
        {
            return std::strtoll(Line.c_str() + 7, nullptr, 10) * 1024;
        }
    }
    return 0;
}
}

FRenderMemoryLimits ReadRenderMemoryLimits()
{
    FRenderMemoryLimits Limits;
    const long Pages = sysconf(_SC_PHYS_PAGES);
    const long PageSize = sysconf(_SC_PAGE_SIZE);
    if (Pages > 0 && PageSize > 0)
    {
        Limits.PhysicalBytes = static_cast<int64>(Pages) * PageSize;
    }
    rlimit AddressSpace{};
    if (getrlimit(RLIMIT_AS, &AddressSpace) == 0 && AddressSpace.rlim_cur != RLIM_INFINITY)
    {
        // At least one byte: a limit that is all used up still is a limit.
        Limits.AddressSpaceLeftBytes =
            std::max<int64>(1, static_cast<int64>(AddressSpace.rlim_cur) - ReadMappedBytes());
    }
    Limits.ControlGroupBytes = ReadControlGroupLimit();
    return Limits;
}

int64 ResolveRenderMemoryBudgetMiB(int32 SettingMiB, const FRenderMemoryLimits& Limits)
{
    if (SettingMiB > 0)
    {
        return SettingMiB;
    }
    int64 Smallest = 0;
    for (const int64 Limit : {Limits.PhysicalBytes, Limits.AddressSpaceLeftBytes, Limits.ControlGroupBytes})
    {
        if (Limit > 0)
        {
            Smallest = Smallest > 0 ? std::min(Smallest, Limit) : Limit;
        }
    }
    // Nothing readable: no automatic bound beyond what allocation failure
    // already catches.
    return Smallest > 0 ? std::max<int64>(1, Smallest / 2 / (1024 * 1024)) : std::numeric_limits<int32>::max();
}

double EstimateRenderMemoryBytes(const UMoviePipelineMasterConfig& Configuration, int32 Width, int32 Height)
{
    // Bytes per padded pixel, fitted to peak resident sizes (VmHWM after a
    // small first render) of renders of the demo map from 512x512 to
    // 2048x2048, and of 64x36 with an overscan of 1000, each rounded up:
    // - the main image: 152 to 156 (targets, the G-buffers the renderer
    //   keeps, the lit picture's stages, the accumulated image and the
    //   answer's copy of it), taken as 160;
    // - another deferred pass (lighting only, path tracing, ...): 48 to 84,
    //   taken as 96;
    // - a post-process image: 14 to 28 (its half-float copy, its float
    //   image, its accumulation and its part of the answer), taken as 32;
    // - an object-id pass: 40 (ids, coverage, hit proxies), taken as 48;
    // - accumulating more than one sample: 20, taken as 24;
    // - each cube face after the first: about 28 plus the face's own
    //   images, taken as 32 plus 16 per image.
    // Stencil layers render every image again for each layer.
    constexpr double MainImage = 160, DeferredPass = 96, PostProcessImage = 32, ObjectIdPass = 48, Accumulation = 24,
                     CubeFace = 32, ImagePerFace = 16;
    const auto Deferred = Configuration.FindSettings<UVeltrinCustomDeferredPass>();
    const double AllPasses = static_cast<double>(Configuration.FindSettings<UMoviePipelineRenderPass>().size());
    double Faces = 1, PostProcess = 0, Layers = 0;
    for (const auto* Pass : Deferred)
    {
        Faces = Pass->bRenderCubemap ? 6 : Faces;
        PostProcess += static_cast<double>(Pass->PostProcessPasses.size());
        Layers = std::max(Layers, static_cast<double>(Pass->StencilActorNames.size()));
    }
    const double DeferredCount = std::max<double>(1, static_cast<double>(Deferred.size()));
    const double Images = DeferredCount + PostProcess;
    bool bAccumulates = false;
    if (const auto* AntiAliasing = Configuration.FindSetting<UMoviePipelineAntiAliasingSetting>())
    {
        bAccumulates = static_cast<int64>(AntiAliasing->GetEffectiveSpatialSampleCount()) *
                           AntiAliasing->GetEffectiveTemporalSampleCount() >
                       1;
    }
    const double PerPixel = MainImage + DeferredPass * (DeferredCount - 1) + PostProcessImage * PostProcess +
                            ObjectIdPass * std::max(0.0, AllPasses - static_cast<double>(Deferred.size())) +
                            (bAccumulates ? Accumulation : 0) + (Faces - 1) * (CubeFace + ImagePerFace * Images) +
                            Layers * Faces * ImagePerFace * Images;
    const int64 Pad = std::max<int64>(0, OverdrawPad(Configuration));
    const double Pixels = static_cast<double>(std::max(0, Width) + 2 * Pad) * (std::max(0, Height) + 2 * Pad);
    return Pixels * PerPixel;
}

bool CheckRenderMemory(
    const UMoviePipelineMasterConfig& Configuration, int32 Width, int32 Height, int64 BudgetMiB, std::string& OutError)
{
    const double NeedMiB = EstimateRenderMemoryBytes(Configuration, Width, Height) / (1024.0 * 1024.0);
    if (NeedMiB <= static_cast<double>(BudgetMiB))
    {
        return true;
    }
    OutError = fmt::format("The render of {} x {} pixels (overscan {}) needs about {:.0f} MiB of memory, above the "
                           "render memory budget of {} MiB (RenderMemoryBudgetMiB). Lower the output size, the "
                           "overscan or the passes.",
        Width, Height, OverdrawPad(Configuration), std::ceil(NeedMiB), BudgetMiB);
    return false;
}
