// Building a render's job from its request: the sequence and map, and a
// configuration holding the engine settings, the selected passes, the knobs,
// cameras, console variables and the output.
#include "Content/LevelSequence.h"
#include "Content/Material.h"
#include "Core/EngineString.h"
#include "MovieRenderPipeline/MoviePipelineEngineSettings.h"
#include "MovieRenderPipeline/MoviePipelineQueue.h"
#include "VeltrinCacheImageOutput.h"
#include "VeltrinCustomDeferredPass.h"
#include "VeltrinCustomPIEExecutor.h"
#include "VeltrinCustomRenderManager.h"
#include "VeltrinCustomRenderSettings.h"
#include "VeltrinMoviePipelineEXROutput.h"
#include "VeltrinRenderJobStatus.h"
#include "VeltrinRenderWork.h"
#include "VeltrinServerLog.h"
#include "VeltrinUE4SequenceHelpers.h"
#include "VeltrinUE4Server.h"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

// Returns 0 with OutQueue set when the job is ready, or 2 with OutError set and OutQueue null;
// every refusal is also logged as an error.
uint8 UVeltrinCustomRenderManager::LoadMovieRenderData(UVeltrinCustomPIEExecutor* InExecutor,
    const orsem::RequestWrapper& Request, UMoviePipelineQueue*& OutQueue, std::string& OutError)
{
    OutQueue = nullptr;
    auto Refuse = [&OutError](std::string Message) -> uint8 {
        VLOG(VeltrinServerLog, Error, "{}", Message);
        OutError = std::move(Message);
        return 2;
    };
    const orsem::RequiredRenderInfo& Info = Request.render().info();
    // A camera the renderer would refuse (or fail on) gets its reason here,
    // instead of a success whose image holds nothing.
    if (std::string CameraError =
            VeltrinSequenceHelpers::CheckRequestCameras(Request.render(), Info.convert_to_tavik_units());
        !CameraError.empty())
    {
        return Refuse(std::move(CameraError));
    }
    // Strings arrive as wire bytes and are converted before any path use.
    const std::string SequencePath = EngineString::FromWireBytes(Info.unreal_sequence_name());
    if (SequencePath.empty())
    {
        return Refuse("No Level Sequence was specified to use.");
    }
    // TryLoad may load the asset if it is not in memory.
    ULevelSequence* Sequence = Cast<ULevelSequence>(FSoftObjectPath(SequencePath).TryLoad());
    if (!Sequence)
    {
        return Refuse("Failed to find Level sequence asset to render. Please note that the /Content/ part of the "
                      "on-disk structure is omitted. Looked for: " +
                      SequencePath);
    }
    // A frame the sequence does not play has no shot to render: evaluated
    // past its ends, its cameras and animation are not what the client saw.
    if (int32 First = 0, EndExclusive = 0; VeltrinSequenceHelpers::GetDisplayFrameRange(*Sequence, First, EndExclusive))
    {
        // For a disk render both ends come from the output parameters; otherwise the single
        // requested frame is both ends. For example, a sequence playing 0 to 99 has EndExclusive
        // 100, so a disk range 90 to 100 is refused because 100 >= 100.
        const bool bToDisk = Request.render().has_output_parameters();
        const int64 From = bToDisk ? Request.render().output_parameters().start_frame() : Info.frame();
        const int64 To = bToDisk ? Request.render().output_parameters().end_frame() : Info.frame();
        if (From < First || To >= EndExclusive)
        {
            return Refuse(fmt::format("The level sequence {} plays frames {} to {}; {} {} lies outside them.",
                SequencePath, First, EndExclusive - 1, bToDisk ? "the frame range" : "frame",
                bToDisk ? fmt::format("{} to {}", From, To) : std::to_string(From)));
        }
    }
    if (UMovieScene* MovieScene = Sequence->GetMovieScene())
    {
        // The original flag and path are kept in members, and the sequence is made writable here,
        // ahead of the remaining checks.
        bSavedSequenceReadOnly = MovieScene->IsReadOnly();
        RenderedSequencePath = SequencePath;
        if (bSavedSequenceReadOnly)
        {
            VLOG(VeltrinServerLog, Warning, "Setting read only to false");
            MovieScene->SetReadOnly(false);
        }
    }
    const std::string MapPath = EngineString::FromWireBytes(Info.unreal_map_name());
    if (MapPath.empty())
    {
        return Refuse("No map was specified to use.");
    }
    // The queue's outer is the executor; the job and its config are built under it.
    UMoviePipelineQueue* Queue = NewObject<UMoviePipelineQueue>(InExecutor);
    UMoviePipelineExecutorJob* Job = Queue->AllocateNewJob(UMoviePipelineExecutorJob::StaticClass());
    Job->Sequence = FSoftObjectPath(SequencePath);
    Job->Map = FSoftObjectPath(MapPath);

    // Created under the job, then moved into the transient package under a unique name, so a
    // second config does not collide with the first.
    UMoviePipelineMasterConfig* Config = NewObject<UMoviePipelineMasterConfig>(Job);
    Config->DisplayName = "ConfigFromTavik";
    Config->Rename(
        MakeUniqueObjectName(GetTransientPackage(), UMoviePipelineMasterConfig::StaticClass(), "ConfigFromTavik"),
        GetTransientPackage());
    if (LoadRenderArguments(Request, Config) != 0)
    {
        // Every refusal after the queue exists destroys both the queue and the config, so no
        // half-built job is left behind.
        DestroyObject(Queue);
        DestroyObject(Config);
        return Refuse("There was a failure parsing the render settings and a movie render cannot be started. Check "
                      "the log for more details.");
    }
    // Catalogue bounds allow billions of samples; a render that would run
    // for years is refused before it starts.
    if (std::string WorkError;
        !CheckRenderWork(*Config, Info.output_width(), Info.output_height(), GetMaxRenderWork(), WorkError) ||
        !CheckRenderMemory(*Config, Info.output_width(), Info.output_height(),
            FVeltrinUE4Server::Get().GetRenderMemoryBudgetMiB(), WorkError))
    {
        DestroyObject(Queue);
        DestroyObject(Config);
        return Refuse(WorkError);
    }
    if (Request.render().has_output_parameters())
    {
        // Accepted from here on: the job's status file says so before the
        // client is answered.
        std::string StatusError;
        std::shared_ptr<FVeltrinRenderJobStatus> Status =
            FVeltrinRenderJobStatus::Begin(Request.render(), RenderedPassNames(Request.render()), StatusError);
        auto* Exr = Config->FindSetting<UVeltrinMoviePipelineImageSequenceOutput_EXR>();
        if (!Status || !Exr)
        {
            DestroyObject(Queue);
            DestroyObject(Config);
            // The status error is used when Begin failed; the fixed text is used when the status
            // exists but the EXR output is missing.
            return Refuse(Status ? "The render to disk has no EXR output." : StatusError);
        }
        // The EXR output takes ownership of the status from here on.
        Exr->JobStatus = std::move(Status);
    }
    Job->SetConfiguration(Config);
    VLOG(VeltrinServerLog, Log, "Initializing render. Sequence: {}, Map: {}, Frame: {}", SequencePath, MapPath,
        Info.frame());
    OutQueue = Queue;
    return 0;
}

// Names come in table order: deferred passes, then object-id passes, then post-process materials;
// a name found in two tables appears twice.
std::vector<std::string> UVeltrinCustomRenderManager::RenderedPassNames(const orsem::RequestRender& Render) const
{
    FVeltrinSelectedPasses Selection;
    CollectSelectedRenderPasses(Render.render_options(), Selection);
    std::vector<std::string> Names;
    const auto AddSelected = [&](const auto& Table) {
        for (const auto& Entry : Table)
        {
            if (Selection.Contains(Entry.first)) Names.push_back(Entry.first);
        }
    };
    AddSelected(DeferredPassClasses);
    AddSelected(ObjectIdPassClasses);
    AddSelected(PostProcessMaterials);
    return Names;
}

// Every path in this body returns 0.
uint8 UVeltrinCustomRenderManager::LoadRenderArguments(
    const orsem::RequestWrapper& Request, UMoviePipelineMasterConfig* Config)
{
    const orsem::RequestRender& Render = Request.render();
    const orsem::RequiredRenderInfo& Info = Render.info();

    FKnobSettingMap Settings;
    const std::pair<EKnobSettingGroup, UClass*> SettingClasses[] = {
        {EKnobSettingGroup::AntiAliasing, UMoviePipelineAntiAliasingSetting::StaticClass()},
        {EKnobSettingGroup::Camera, UMoviePipelineCameraSetting::StaticClass()},
        {EKnobSettingGroup::Color, UMoviePipelineColorSetting::StaticClass()},
        {EKnobSettingGroup::GameOverride, UMoviePipelineGameOverrideSetting::StaticClass()},
        {EKnobSettingGroup::HighRes, UMoviePipelineHighResSetting::StaticClass()},
        {EKnobSettingGroup::MotionBlur, UMotionBlurSetting::StaticClass()},
        {EKnobSettingGroup::Output, UMoviePipelineOutputSetting::StaticClass()},
    };
    for (const auto& Entry : SettingClasses)
    {
        // FindOrAdd reuses a setting already in the config, so each group maps to exactly one
        // object.
        Settings[Entry.first] = Config->FindOrAddSettingByClass(Entry.second);
    }

    // The base pass always heads DeferredPasses, so knobs and cameras reach it even when no other
    // deferred pass is selected.
    auto* BasePass =
        Cast<UVeltrinCustomDeferredPass>(Config->FindOrAddSettingByClass(UVeltrinCustomDeferredPass::StaticClass()));
    std::vector<UMoviePipelineSetting*> DeferredPasses{BasePass};
    std::vector<UMoviePipelineSetting*> ObjectIdPasses;

    FVeltrinSelectedPasses Selection;
    CollectSelectedRenderPasses(Render.render_options(), Selection);
    for (const auto& [Name, Class] : DeferredPassClasses)
    {
        if (Selection.Contains(Name))
        {
            DeferredPasses.push_back(Config->FindOrAddSettingByClass(Class));
        }
    }
    for (const auto& [Name, Class] : ObjectIdPassClasses)
    {
        if (Selection.Contains(Name))
        {
            ObjectIdPasses.push_back(Config->FindOrAddSettingByClass(Class));
        }
    }

    // 0.01 when converting to Tavik units, 1 otherwise; only the WorldPosition and WorldDepth
    // materials receive it.
    const float UnitScale = Info.convert_to_tavik_units() ? 0.01f : 1.0f;
    for (const auto& [Name, Material] : PostProcessMaterials)
    {
        // Without a base pass there is nowhere to attach post-process passes, so they are all
        // skipped.
        if (!Selection.Contains(Name) || !BasePass)
        {
            continue;
        }
        FVeltrinPostProcessPass Pass;
        Pass.Name = Name;
        if (Name == "WorldPosition" || Name == "WorldDepth")
        {
            // These two show world units; the client may want them in its own.
            if (auto* Dynamic = Cast<UMaterialInstanceDynamic>(Material))
            {
                Dynamic->SetScalarParameterValue("UnitScale", UnitScale);
                Pass.Material = FSoftObjectPath(Dynamic);
            }
            else
            {
                VLOG(VeltrinServerLog, Error, "Couldn't add the render pass correctly. The material for {} is nullptr",
                    Name);
            }
        }
        else if (Material)
        {
            Pass.Material = FSoftObjectPath(Material);
        }
        // The pass is added even when no material was set, for example when WorldDepth's material
        // is not dynamic.
        BasePass->PostProcessPasses.push_back(std::move(Pass));
    }

    if (auto* HighRes = Cast<UMoviePipelineHighResSetting>(Settings[EKnobSettingGroup::HighRes]))
    {
        // One tile with no overlap, so each frame is rendered in a single piece.
        HighRes->TileCount = 1;
        HighRes->OverlapRatio = 0.f;
    }
    if (auto* Output = Cast<UMoviePipelineOutputSetting>(Settings[EKnobSettingGroup::Output]))
    {
        Output->bUseCustomFrameRate = false;
        Output->OutputFrameRate.Numerator = 24;
        Output->bOverrideExistingOutput = true;
        Output->HandleFrameCount = 0;
        Output->OutputFrameStep = 1;
        Output->VersionNumber = 1;
        Output->bAutoVersion = false;
        Output->FrameNumberOffset = 0;
    }

    // Both lists: a knob may come in either, and one sent in both is applied twice.
    ApplyKnobs(Render.render_options().knobs_trigger_rerender(), Settings, DeferredPasses);
    ApplyKnobs(Render.render_options().knobs_no_trigger_rerender(), Settings, DeferredPasses);
    // Given the output setting, the request and the deferred passes.
    ApplyOutputSettings(Settings[EKnobSettingGroup::Output], Render, DeferredPasses);

    // Cameras are applied to the deferred and the object-id passes as two separate lists.
    if (Render.cameras_size() > 0)
    {
        const bool bConvert = Info.convert_to_tavik_units();
        VeltrinSequenceHelpers::ApplyRequestCameras(
            Render, std::vector<UObject*>(DeferredPasses.begin(), DeferredPasses.end()), bConvert);
        VeltrinSequenceHelpers::ApplyRequestCameras(
            Render, std::vector<UObject*>(ObjectIdPasses.begin(), ObjectIdPasses.end()), bConvert);
    }
    if (Render.has_commands())
    {
        // The console-variable setting is added only when the request carries commands.
        ApplyConsoleCommands(
            Render.commands(), Config->FindOrAddSettingByClass(UMoviePipelineConsoleVariableSetting::StaticClass()));
    }

    if (Render.has_output_parameters())
    {
        if (auto* Exr = Cast<UVeltrinMoviePipelineImageSequenceOutput_EXR>(
                Config->FindOrAddSettingByClass(UVeltrinMoviePipelineImageSequenceOutput_EXR::StaticClass())))
        {
            Exr->bMultilayer = true;
            Exr->Overscan = Info.overscan();
            // By name: the wire numbers ZIP 1 and PIZ 2, the output PIZ 1 and ZIP 2.
            switch (Render.output_parameters().compression())
            {
            case orsem::OutputParameters::ZIP: Exr->Compression = EVeltrinEXRCompressionFormat::ZIP; break;
            case orsem::OutputParameters::PIZ: Exr->Compression = EVeltrinEXRCompressionFormat::PIZ; break;
            // Any other value, including an unset one, leaves the output uncompressed.
            default: Exr->Compression = EVeltrinEXRCompressionFormat::None; break;
            }
        }
    }
    else
    {
        // Without output parameters, images go to the in-memory cache output instead of EXR files.
        Config->FindOrAddSettingByClass(UVeltrinCacheImageOutput::StaticClass());
    }
    return 0;
}
