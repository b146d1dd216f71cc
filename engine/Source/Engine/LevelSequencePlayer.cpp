/*
 * Drives a level sequence from the world's tick: Initialize subscribes OnWorldTick, which calls
 * Update, which advances Position and calls Evaluate. Evaluate converts the display-rate time into
 * ticks, resolves each binding (world actors by name, or cameras spawned once and kept by binding
 * name in Spawned), writes transform and camera tracks, then chooses the camera from the cut
 * track. Stop and BeginDestroy destroy what was spawned. The world is held weakly, and calls that
 * need it do nothing once it is gone.
 */
#include "Engine/LevelSequencePlayer.h"

#include "Core/EngineString.h"
#include "Engine/World.h"

#include <cmath>

IMPLEMENT_UCLASS(ULevelSequencePlayer, "LevelSequencePlayer", "/Script/LevelSequence", NoClassSetup)

namespace {
// The playback range is stored in ticks; this rounds to the nearest display frame, e.g. tick 12600
// at 24000 ticks per second and 24 fps is frame 12.6, which rounds to 13.
FFrameNumber TicksToDisplay(const UMovieScene& Scene, FFrameNumber Ticks)
{
    return ConvertFrameTime(FFrameTime(Ticks), Scene.GetTickResolution(), Scene.GetDisplayRate()).RoundToFrame();
}

// Value starts at Default, so a missing track or a channel index past the end returns Default.
double ChannelValue(const FMovieSceneTrack* Track, size_t Channel, FFrameTime Ticks, double Default)
{
    double Value = Default;
    if (Track && Channel < Track->Channels.size()) Track->Channels[Channel].Evaluate(Ticks, Value);
    return Value;
}
}

ULevelSequencePlayer* ULevelSequencePlayer::CreateLevelSequencePlayer(
    UWorld* World, ULevelSequence* Sequence, const FMovieSceneSequencePlaybackSettings& Settings)
{
    // A sequence without a movie scene also gets no player.
    if (!World || !Sequence || !Sequence->GetMovieScene()) return nullptr;
    auto* Player = NewObject<ULevelSequencePlayer>(World);
    Player->Initialize(Sequence, World, Settings);
    return Player;
}

void ULevelSequencePlayer::Initialize(
    ULevelSequence* InSequence, UWorld* InWorld, const FMovieSceneSequencePlaybackSettings& InSettings)
{
    // Unhooks from the previous world first, so initializing again does not leave two tick
    // handlers running Update.
    if (UWorld* Old = World.Get()) Old->OnWorldTick.Remove(TickHandle);
    Sequence = InSequence;
    World = InWorld;
    Settings = InSettings;
    // A range narrowed by SetFrameRange belonged to the previous setup and is dropped.
    RangeStart.reset();
    RangeEnd.reset();
    Position =
        FFrameTime(HasBoundedRange() || (Sequence && Sequence->GetMovieScene()->GetPlaybackRange().HasLowerBound())
                       ? GetStartFrame()
                       : FFrameNumber(0));
    if (InWorld) TickHandle = InWorld->OnWorldTick.AddRaw(this, &ULevelSequencePlayer::OnWorldTick);
}

FFrameRate ULevelSequencePlayer::GetFrameRate() const
{
    return Sequence && Sequence->GetMovieScene() ? Sequence->GetMovieScene()->GetDisplayRate() : FFrameRate();
}

bool ULevelSequencePlayer::HasBoundedRange() const
{
    if (!Sequence || !Sequence->GetMovieScene()) return false;
    const FFrameNumberRange& Range = Sequence->GetMovieScene()->GetPlaybackRange();
    // Bounded only when both ends exist, each from SetFrameRange or the sequence; with an open end
    // Update never finishes.
    return (RangeStart || Range.HasLowerBound()) && (RangeEnd || Range.HasUpperBound());
}

FFrameNumber ULevelSequencePlayer::GetStartFrame() const
{
    if (RangeStart) return *RangeStart;
    const UMovieScene* Scene = Sequence ? Sequence->GetMovieScene() : nullptr;
    return Scene && Scene->GetPlaybackRange().HasLowerBound() ? TicksToDisplay(*Scene, *Scene->GetPlaybackRange().Lower)
                                                              : FFrameNumber(0);
}

FFrameNumber ULevelSequencePlayer::GetEndFrame() const
{
    if (RangeEnd) return *RangeEnd;
    const UMovieScene* Scene = Sequence ? Sequence->GetMovieScene() : nullptr;
    // With no upper bound the end equals the start, so the range is empty.
    return Scene && Scene->GetPlaybackRange().HasUpperBound() ? TicksToDisplay(*Scene, *Scene->GetPlaybackRange().Upper)
                                                              : GetStartFrame();
}

void ULevelSequencePlayer::SetFrameRange(int32 StartFrame, int32 Duration)
{
    RangeStart = FFrameNumber(StartFrame);
    // A negative duration counts as 0: SetFrameRange(10, -5) gives [10, 10).
    RangeEnd = FFrameNumber(StartFrame + std::max(0, Duration));
    // A playhead outside [start, end] goes back to the start; a position exactly at the end is
    // kept here.
    if (Position.AsDecimal() < StartFrame || Position.AsDecimal() > RangeEnd->Value) Position = FFrameTime(*RangeStart);
}

void ULevelSequencePlayer::Play()
{
    // A second Play does nothing, so OnPlay fires once per start; evaluating at once shows the
    // current frame before the first tick.
    if (bPlaying) return;
    bPlaying = true;
    OnPlay.Broadcast();
    Evaluate(Position);
}

void ULevelSequencePlayer::Pause()
{
    bPlaying = false;
}

void ULevelSequencePlayer::Stop()
{
    // OnStop fires only if playback was running, but the return to the start, the destruction of
    // spawned cameras and the clearing of the active camera happen either way, without an
    // OnCameraCut broadcast.
    const bool bWasPlaying = bPlaying;
    bPlaying = false;
    Position = FFrameTime(GetStartFrame());
    DestroySpawned();
    ActiveCamera.Reset();
    if (bWasPlaying) OnStop.Broadcast();
}

void ULevelSequencePlayer::SetPlaybackPosition(const FMovieSceneSequencePlaybackParams& Params)
{
    Position = Params.Frame;
    // Play and Jump leave the playing state as it was; only Scrub pauses.
    if (Params.UpdateMethod == EUpdatePositionMethod::Scrub) bPlaying = false;
    Evaluate(Position);
}

void ULevelSequencePlayer::Update(double DeltaSeconds)
{
    if (!bPlaying || !Sequence) return;
    // Advances in display frames: 0.5 s at play rate 1 and 24 fps adds 12 frames.
    const double Next = Position.AsDecimal() + DeltaSeconds * Settings.PlayRate * GetFrameRate().AsDecimal();
    const double End = GetEndFrame().Value;
    // Reaching the end clamps instead of overshooting: with [0, 100) and Next at 100.4 the
    // position becomes frame 99, is evaluated, playback stops and OnFinished fires. The max keeps
    // an empty range such as [10, 10) at 10.
    if (HasBoundedRange() && Next >= End)
    {
        // The last frame shown is the one before the exclusive end.
        Position = FFrameTime(FFrameNumber(std::max(GetStartFrame().Value, GetEndFrame().Value - 1)));
        Evaluate(Position);
        bPlaying = false;
        OnFinished.Broadcast();
        return;
    }
    // Keeps the fractional part, so sub-frame positions are evaluated.
    Position = FFrameTime::FromDecimal(Next);
    Evaluate(Position);
}

void ULevelSequencePlayer::OnWorldTick(UWorld*, double DeltaSeconds)
{
    Update(DeltaSeconds);
}

AActor* ULevelSequencePlayer::ResolveBinding(const FMovieSceneBinding& Binding, bool bSpawn)
{
    UWorld* InWorld = World.Get();
    if (!InWorld) return nullptr;
    // Possessables are looked up by actor name on every call, without regard to case, and are
    // never spawned or cached.
    if (Binding.Kind == EMovieSceneBindingKind::Possessable) return InWorld->FindActor(Binding.ActorName);
    const auto Found = Spawned.find(Binding.Name);
    // A spawned actor destroyed elsewhere fails IsValid and is spawned again when bSpawn is true.
    if (Found != Spawned.end() && Found->second.IsValid()) return Found->second.Get();
    if (!bSpawn) return nullptr;
    // Any spawn class other than CameraActor, compared without regard to case, spawns a cine
    // camera.
    UClass* Class = EngineString::EqualsIgnoreCase(Binding.SpawnClass, "CameraActor") ? ACameraActor::StaticClass()
                                                                                      : ACineCameraActor::StaticClass();
    // SpawnActor may give the actor a suffixed name on a clash, so Spawned is keyed by binding
    // name, not by actor name.
    AActor* Actor = InWorld->SpawnActor(Class, Binding.Name);
    Spawned[Binding.Name] = Actor;
    return Actor;
}

AActor* ULevelSequencePlayer::FindBoundActor(const std::string& BindingName) const
{
    const UMovieScene* Scene = Sequence ? Sequence->GetMovieScene() : nullptr;
    const FMovieSceneBinding* Binding = Scene ? Scene->FindBinding(BindingName) : nullptr;
    // Resolves with bSpawn false, so a lookup never creates an actor.
    return Binding ? const_cast<ULevelSequencePlayer*>(this)->ResolveBinding(*Binding, false) : nullptr;
}

void ULevelSequencePlayer::Evaluate(FFrameTime Time)
{
    const UMovieScene* Scene = Sequence ? Sequence->GetMovieScene() : nullptr;
    if (!Scene || !World.IsValid()) return;
    // Track keys are in ticks, so the time is converted once for all bindings: frame 12.5 at 24
    // fps with 24000 ticks per second is tick 12500.
    const FFrameTime Ticks = ConvertFrameTime(Time, Scene->GetDisplayRate(), Scene->GetTickResolution());
    for (const FMovieSceneBinding& Binding : Scene->Bindings)
    {
        AActor* Actor = ResolveBinding(Binding, true);
        if (!Actor) continue;
        if (const FMovieSceneTrack* Transform = Binding.FindTrack(EMovieSceneTrackType::Transform))
        {
            Actor->SetActorTransform(Transform->EvaluateTransform(Ticks, Actor->GetActorTransform()));
        }
        // Camera tracks apply only to camera actors with a camera component; filmback and focal
        // length also need a cine camera component, while field of view works on any camera
        // component.
        auto* Camera = Cast<ACameraActor>(Actor);
        UCameraComponent* Component = Camera ? Camera->GetCameraComponent() : nullptr;
        if (!Component) continue;
        auto* Cine = Cast<UCineCameraComponent>(Component);
        if (const FMovieSceneTrack* Filmback = Binding.FindTrack(EMovieSceneTrackType::Filmback); Filmback && Cine)
        {
            // Starts from the current filmback, so a channel the track lacks keeps its value;
            // channel 0 is the width and channel 1 the height.
            FCameraFilmbackSettings Settings = Cine->Filmback;
            Settings.SensorWidth = static_cast<float>(ChannelValue(Filmback, 0, Ticks, Settings.SensorWidth));
            Settings.SensorHeight = static_cast<float>(ChannelValue(Filmback, 1, Ticks, Settings.SensorHeight));
            Cine->SetFilmback(Settings);
        }
        if (const FMovieSceneTrack* Focal = Binding.FindTrack(EMovieSceneTrackType::FocalLength); Focal && Cine)
        {
            Cine->SetCurrentFocalLength(static_cast<float>(ChannelValue(Focal, 0, Ticks, Cine->CurrentFocalLength)));
        }
        if (const FMovieSceneTrack* Fov = Binding.FindTrack(EMovieSceneTrackType::FieldOfView))
        {
            Component->SetFieldOfView(static_cast<float>(ChannelValue(Fov, 0, Ticks, Component->FieldOfView)));
        }
    }

    AActor* NewCamera = nullptr;
    // The cut is looked up at the whole tick at or below the time.
    const FMovieSceneCameraCutSection* Cut = Scene->FindCameraCutAt(Ticks.FloorToFrame());
    if (Cut)
    {
        if (const FMovieSceneBinding* Binding = Scene->FindBinding(Cut->BindingName))
            NewCamera = ResolveBinding(*Binding, true);
    }
    // OnCameraCut fires only when the camera changes, including to null when no cut covers the
    // time; the component passed is null when the cut's actor is not a camera actor.
    if (NewCamera != ActiveCamera.Get())
    {
        ActiveCamera = NewCamera;
        OnCameraCut.Broadcast(GetActiveCameraComponent());
    }
}

ACameraActor* ULevelSequencePlayer::GetActiveCameraActor() const
{
    return Cast<ACameraActor>(ActiveCamera.Get());
}

UCameraComponent* ULevelSequencePlayer::GetActiveCameraComponent() const
{
    ACameraActor* Camera = GetActiveCameraActor();
    return Camera ? Camera->GetCameraComponent() : nullptr;
}

void ULevelSequencePlayer::DestroySpawned()
{
    UWorld* InWorld = World.Get();
    // Only live actors in a live world are destroyed, but the map is cleared in every case.
    for (auto& [Name, Actor] : Spawned)
    {
        if (InWorld && Actor.IsValid()) InWorld->DestroyActor(Actor.Get());
    }
    Spawned.clear();
}

void ULevelSequencePlayer::BeginDestroy()
{
    // Unhooks from the world tick first, so no Update runs on a player that is being destroyed.
    if (UWorld* InWorld = World.Get())
    {
        InWorld->OnWorldTick.Remove(TickHandle);
    }
    DestroySpawned();
}
