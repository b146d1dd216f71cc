#pragma once
// Level sequences (*.sequence.json): a movie scene with a display rate, a
// tick resolution, a playback range in ticks (either bound may be open), a
// timecode source, a read-only flag, bindings (an actor of the world by name,
// or a camera the sequence spawns) with keyed tracks, and a camera-cut track.
// Channels are evaluated here; players that drive worlds build on this.
#include "Core/FrameRate.h"
#include "Core/Math.h"
#include "CoreUObject/Object.h"

#include <optional>
#include <string>
#include <vector>

enum class ERichCurveInterpMode
{
    Linear,
    Constant,
    Cubic,
};

struct FMovieSceneFloatValue
{
    FFrameNumber Time; // ticks
    double Value = 0;
    ERichCurveInterpMode InterpMode = ERichCurveInterpMode::Linear;
};

// Keys sorted by time. Before the first key the first value holds, after the
// last the last; between keys the left key's interpolation decides (cubic
// uses Catmull-Rom tangents, flat at the ends).
struct FMovieSceneFloatChannel
{
    std::vector<FMovieSceneFloatValue> Keys;

    bool HasKeys() const { return !Keys.empty(); }
    // False when the channel has no keys.
    bool Evaluate(FFrameTime Time, double& OutValue) const;
    void AddKey(FFrameNumber Time, double Value, ERichCurveInterpMode Mode);
};

enum class EMovieSceneTrackType
{
    Transform,   // channels: location X Y Z (cm), rotation Pitch Yaw Roll (degrees), scale X Y Z
    FocalLength, // one channel, millimetres
    FieldOfView, // one channel, horizontal degrees
    Filmback,    // channels: sensor width, sensor height (mm)
};

const char* LexToString(EMovieSceneTrackType Type);

struct FMovieSceneTrack
{
    EMovieSceneTrackType Type = EMovieSceneTrackType::Transform;
    std::vector<FMovieSceneFloatChannel> Channels;

    static int32 NumChannels(EMovieSceneTrackType Type);
    // A transform track's value at Time; channels without keys keep Default's
    // part.
    FTransform EvaluateTransform(FFrameTime Time, const FTransform& Default) const;
};

enum class EMovieSceneBindingKind
{
    Possessable, // an actor of the world, by name
    Spawnable,   // a camera actor the sequence spawns while it plays
};

struct FMovieSceneBinding
{
    std::string Name;
    EMovieSceneBindingKind Kind = EMovieSceneBindingKind::Possessable;
    std::string ActorName;  // possessables
    std::string SpawnClass; // spawnables: "CameraActor" or "CineCameraActor"
    std::vector<FMovieSceneTrack> Tracks;

    const FMovieSceneTrack* FindTrack(EMovieSceneTrackType Type) const;
};

struct FMovieSceneCameraCutSection
{
    FFrameNumberRange Range; // ticks
    std::string BindingName;
};

// What a movie scene holds: its rates and range, its bindings and cuts. The
// file's parse fills it before the scene object exists.
struct FMovieSceneData
{
    FFrameRate DisplayRate{24, 1};
    FFrameRate TickResolution{24000, 1};
    FFrameNumberRange PlaybackRange;
    FTimecode TimecodeSource;
    bool bReadOnly = false;
    std::vector<FMovieSceneBinding> Bindings;
    bool bHasCameraCutTrack = false;
    std::vector<FMovieSceneCameraCutSection> CameraCuts;
};

class UMovieScene : public UObject, public FMovieSceneData
{
    DECLARE_UCLASS(UMovieScene, UObject)

public:
    FFrameRate GetDisplayRate() const { return DisplayRate; }
    FFrameRate GetTickResolution() const { return TickResolution; }
    const FFrameNumberRange& GetPlaybackRange() const { return PlaybackRange; }
    bool IsReadOnly() const { return bReadOnly; }
    void SetReadOnly(bool bInReadOnly) { bReadOnly = bInReadOnly; }
    bool HasCameraCutTrack() const { return bHasCameraCutTrack; }
    const FMovieSceneBinding* FindBinding(const std::string& Name) const;
    // The camera cut whose range holds Time (ticks), or null.
    const FMovieSceneCameraCutSection* FindCameraCutAt(FFrameNumber Time) const;
};

class ULevelSequence : public UObject
{
    DECLARE_UCLASS(ULevelSequence, UObject)

public:
    UMovieScene* GetMovieScene() const { return MovieScene; }
    // The name shown to users: the "displayName" of the file, else the
    // asset's name.
    std::string GetDisplayName() const { return DisplayName.empty() ? GetName() : DisplayName; }

    UMovieScene* MovieScene = nullptr;
    std::string DisplayName;
};

// Everything a *.sequence.json file says, before objects are made.
struct FLevelSequenceData : FMovieSceneData
{
    std::string DisplayName;
};

bool ParseLevelSequenceJson(const std::string& Text, FLevelSequenceData& OutData, std::string& OutReason);
// Makes the sequence object (with its movie scene) in Package.
ULevelSequence* CreateLevelSequence(FLevelSequenceData Data, UObject* Outer, const std::string& Name);
// Registers the factory of *.sequence.json assets.
void RegisterLevelSequenceFactory();
