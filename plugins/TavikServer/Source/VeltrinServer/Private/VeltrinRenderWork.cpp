#include "VeltrinRenderWork.h"

#include "MovieRenderPipeline/MoviePipelineConfig.h"
#include "MovieRenderPipeline/MoviePipelineEngineSettings.h"
#include "MovieRenderPipeline/MoviePipelineTypes.h"
#include "VeltrinCustomDeferredPass.h"
#include "VeltrinServerLog.h"

#include <algorithm>
#include <cstdlib>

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
