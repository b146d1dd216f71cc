/*
 * Converts cameras between the engine's conventions and the client's. ToClientRotation and
 * ToEngineRotator mirror each other through a Y/Z axis swap and a quarter turn about Y.
 * AddCameraInfo and ApplyRequestCameras use them for sequence cameras going out and render cameras
 * coming in. LoadLevelSequence feeds both LookUpSequenceInfo, which caches sampled answers by
 * request, and BuildMetadata. FillSequenceInfo plays a sequence frame by frame to sample its
 * active camera. CheckRequestCameras tests a render's cameras with the same unit scale that
 * ApplyRequestCameras applies.
 */
#include "VeltrinUE4SequenceHelpers.h"

#include "Content/LevelSequence.h"
#include "Content/PackageLoader.h"
#include "Content/SoftObjectPath.h"
#include "Core/Paths.h"
#include "Engine/Components.h"
#include "Engine/LevelSequencePlayer.h"
#include "Engine/World.h"
#include "VeltrinCustomDeferredPass.h"
#include "VeltrinObjectIdRenderPass.h"
#include "VeltrinServerLog.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace {
// 180/pi as the single-precision constant both directions use, so a round
// trip lands on the same float.
constexpr double RadiansToDegrees = 57.2957763671875;
// pi/360 in single precision: degrees to half-angle radians.
constexpr float DegreesToHalfRadians = 0.008726646f;
// This value is both the sine and the cosine of 45 degrees, so a quaternion (0, ±HalfSqrt2, 0,
// HalfSqrt2) is a quarter turn about Y. Each conversion uses one sign, so the two undo each other.
constexpr double HalfSqrt2 = 0.70710677;
// Below this cosine of the first angle the other two are rounding noise
// divided by rounding noise (the matrix is exact to about 1e-16, its entries
// there are about the cosine's size), so the straight-up/down form is used;
// the orientation it gives differs by less than 1e-7 radians.
constexpr double GimbalCosine = 1e-7;
}

namespace VeltrinSequenceHelpers {
// Swaps the axes, turns the camera's forward onto the client's -Z, then reads the three angles
// back from the rotation matrix of the result. ToEngineRotator runs the same steps in reverse.
std::array<float, 3> ToClientRotation(const FQuat& EngineRotation)
{
    // Engine Y (right) and Z (up) swap places in the client; the swap flips
    // handedness, which the sign of the new Y component carries.
    FQuat Swapped(EngineRotation.X, -EngineRotation.Z, EngineRotation.Y, EngineRotation.W);
    const double LengthSquared =
        Swapped.X * Swapped.X + Swapped.Y * Swapped.Y + Swapped.Z * Swapped.Z + Swapped.W * Swapped.W;
    // A quaternion of near-zero length has no direction to normalise, so it is read as no rotation
    // instead of dividing by almost nothing.
    Swapped = LengthSquared < 1e-8 ? FQuat::Identity() : Swapped.GetNormalized();
    // A client camera looks down -Z; turning -90 degrees about Y first makes
    // the engine's +X forward line up with it.
    const FQuat Client = Swapped * FQuat(0, -HalfSqrt2, 0, HalfSqrt2);
    const FRotationMatrix Matrix(Client.Rotator());
    const auto& M = Matrix.M;
    double A, B, C;
    // Row 2 is a unit vector, so S equals sqrt(1 - M[2][1]^2), the cosine of A. A therefore stays
    // within -90 to 90 degrees, and the other two angles are divided out by S. For example,
    // M[2][1] = 0.6 gives S = 0.8 and A = atan2(0.6, 0.8), about 36.87 degrees.
    const double S = std::sqrt(M[2][0] * M[2][0] + M[2][2] * M[2][2]);
    if (S > GimbalCosine)
    {
        A = std::atan2(M[2][1], S);
        B = std::atan2(M[2][0] / S, M[2][2] / S);
        C = -std::atan2(M[0][1] / S, M[1][1] / S);
    }
    else
    {
        // Looking straight up or down only the difference (up) or the sum
        // (down) of the other two angles is defined: it goes into B.
        A = M[2][1] > 0 ? PI / 2 : -PI / 2;
        // The sign of M[2][1] picks the straight-up or straight-down case. Both take the angle
        // from the same two entries, with M[1][0] of opposite sign.
        B = M[2][1] > 0 ? std::atan2(-M[1][0], M[0][0]) : std::atan2(M[1][0], M[0][0]);
        C = 0;
    }
    // The conversion to degrees is done in double, and the angles are narrowed to float only after
    // it.
    return {static_cast<float>(A * RadiansToDegrees), static_cast<float>(B * RadiansToDegrees),
        static_cast<float>(C * RadiansToDegrees)};
}

// Builds one quaternion per client angle, composes them, adds back the quarter turn that
// ToClientRotation took off, and reads pitch, yaw and roll from the engine matrix.
FRotator ToEngineRotator(float RotationX, float RotationY, float RotationZ)
{
    float SinX, CosX, SinY, CosY, SinZ, CosZ;
    // DegreesToHalfRadians gives the half angle a quaternion needs directly: 90 degrees becomes
    // about 0.785 radians, whose sine and cosine are both about 0.707.
    FMath::SinCos(&SinX, &CosX, RotationX * DegreesToHalfRadians);
    FMath::SinCos(&SinY, &CosY, RotationY * DegreesToHalfRadians);
    FMath::SinCos(&SinZ, &CosZ, RotationZ * DegreesToHalfRadians);
    // The X and Z components are negated where Y is not, matching the handedness flip of the axis
    // swap in ToClientRotation.
    const FQuat QX(-SinX, 0, 0, CosX);
    const FQuat QY(0, SinY, 0, CosY);
    const FQuat QZ(0, 0, -SinZ, CosZ);
    // Read right to left, the quarter turn about Y is applied first, then QZ, then QX, then QY.
    const FQuat Engine = (QY * (QX * QZ)) * FQuat(0, HalfSqrt2, 0, HalfSqrt2);
    const FRotationMatrix Matrix(Engine.Rotator());
    const auto& M = Matrix.M;
    double Pitch, Yaw, Roll;
    // Row 0 is a unit vector, so S is the cosine of the pitch, and the gimbal test matches the one
    // in ToClientRotation.
    const double S = std::sqrt(M[0][0] * M[0][0] + M[0][2] * M[0][2]);
    if (S > GimbalCosine)
    {
        Pitch = std::atan2(-M[0][1], S);
        Yaw = std::atan2(M[0][2] / S, M[0][0] / S);
        Roll = std::atan2(M[2][1] / S, M[1][1] / S);
    }
    else
    {
        // With the camera pointing straight up or down, roll is folded into yaw, which is read
        // from row 2 and shifted by a quarter turn.
        Pitch = M[0][1] < 0 ? PI / 2 : -PI / 2;
        Yaw = std::atan2(M[2][2], M[2][0]) - PI / 2;
        Roll = 0;
    }
    return FRotator(Pitch * RadiansToDegrees, Yaw * RadiansToDegrees, Roll * RadiansToDegrees);
}

// Nothing is appended for a null camera, so the caller can stop at the first frame without one.
bool AddCameraInfo(orsem::RespondSequenceInfo& OutInfo, const UCameraComponent* Camera, int32 Frame, bool bConvert)
{
    if (!Camera)
    {
        return false;
    }
    orsem::CameraInfo* Info = OutInfo.add_camera_infos();
    Info->set_frame(Frame);
    const FTransform Transform = Camera->GetComponentTransform();
    const float Scale = bConvert ? 0.01f : 1.0f;
    // Engine Y and Z are written in swapped order to give the client's Y-up axes. With bConvert,
    // the 0.01 scale turns centimetres into metres, so 250 engine units become 2.5.
    Info->add_translation(static_cast<float>(Transform.Translation.X) * Scale);
    Info->add_translation(static_cast<float>(Transform.Translation.Z) * Scale);
    Info->add_translation(static_cast<float>(Transform.Translation.Y) * Scale);
    for (const float Angle : ToClientRotation(Transform.Rotation))
    {
        Info->add_rotation(Angle);
    }
    const bool bOrthographic = Camera->ProjectionMode == ECameraProjectionMode::Orthographic;
    Info->set_projection_mode(bOrthographic ? orsem::ORTHOGRAPHIC : orsem::PERSPECTIVE);
    // A cine camera takes this branch whatever its projection mode and reports lens and sensor
    // values. Other cameras report either an orthographic width with a focal length of 1, or a
    // field of view.
    if (const UCineCameraComponent* Cine = Cast<UCineCameraComponent>(Camera))
    {
        Info->set_aspect_ratio(Cine->Filmback.SensorAspectRatio());
        Info->set_focal_length(Cine->CurrentFocalLength);
        Info->set_aperture(Cine->Filmback.SensorWidth);
    }
    else if (bOrthographic)
    {
        Info->set_aspect_ratio(Camera->AspectRatio);
        Info->set_focal_length(1.0f);
        Info->set_aperture(Camera->OrthoWidth);
    }
    else
    {
        Info->set_aspect_ratio(Camera->AspectRatio);
        Info->set_field_of_view(Camera->FieldOfView);
    }
    return true;
}

ULevelSequence* LoadLevelSequence(const std::string& SequenceName, std::string& OutError)
{
    // Engine strings hold UTF-8, so the client's name is used as it came.
    const FSoftObjectPath Path(SequenceName);
    // An empty name is never handed to the loader. A path that loads something other than a level
    // sequence also gives null through the cast.
    ULevelSequence* Sequence = SequenceName.empty() ? nullptr : Cast<ULevelSequence>(Path.TryLoad());
    std::string Filename, Reason;
    // The loader is asked why the package was refused only when the load failed and the path is
    // not null; otherwise the generic not-found message is used.
    if (!Sequence && !Path.IsNull() && FPackageLoader::Get().GetRefusal(Path.GetLongPackageName(), Filename, Reason))
    {
        // The file is there but was refused (malformed, or past a limit):
        // "not found" would send its author looking in the wrong place.
        const std::string ProjectDir = FPaths::ProjectDir();
        // The project folder is stripped only when it is a prefix of the file name (rfind at
        // position 0), so a file elsewhere is shown with its whole path.
        if (Filename.rfind(ProjectDir, 0) == 0) Filename.erase(0, ProjectDir.size());
        OutError = fmt::format("The level sequence {} cannot be loaded: {}: {}", SequenceName, Filename, Reason);
    }
    else if (!Sequence)
    {
        OutError = fmt::format("Failed to find Level sequence asset to render. Please note that the /Content/ part of "
                               "the on-disk structure is omitted. Looked for: {}",
            SequenceName);
    }
    return Sequence;
}

bool LookUpSequenceInfo(FSequenceInfoCache& Cache, UWorld* World, const orsem::RequestSequenceInfo& Request,
    orsem::RespondSequenceInfo& OutInfo, std::string& OutError)
{
    // The sequence is loaded before the cache is consulted, so its load error is reported even for
    // a request seen before.
    ULevelSequence* Sequence = LoadLevelSequence(Request.sequence_name(), OutError);
    if (!Sequence)
    {
        return false;
    }
    std::string Key;
    // The serialised request is the cache key, so requests that differ in any field, such as the
    // unit conversion flag, are cached apart.
    Request.SerializePartialToString(&Key);
    if (const auto Found = Cache.find(Key); Found != Cache.end())
    {
        OutInfo = Found->second;
        return true;
    }
    orsem::RespondSequenceInfo Info;
    if (!FillSequenceInfo(Info, World, Sequence, Request.convert_to_tavik_units()))
    {
        OutError = fmt::format("The level sequence {} has no bounded playback range.", Request.sequence_name());
        return false;
    }
    // After a missed find, emplace always inserts. The answer is copied out of the new cache
    // entry, which keeps its own copy.
    OutInfo = Cache.emplace(std::move(Key), std::move(Info)).first->second;
    return true;
}

bool GetDisplayFrameRange(const ULevelSequence& Sequence, int32& OutStart, int32& OutEndExclusive)
{
    const UMovieScene* MovieScene = Sequence.GetMovieScene();
    if (!MovieScene)
    {
        return false;
    }
    const FFrameNumberRange& Range = MovieScene->GetPlaybackRange();
    if (!Range.HasLowerBound() || !Range.HasUpperBound())
    {
        return false;
    }
    // Converts a tick to the display rate, then adds the sub-frame and truncates toward zero:
    // frame 12 with sub-frame 0.5 gives 12.5, stored as 12.
    const auto ToDisplayFrame = [MovieScene](FFrameNumber Tick) {
        const FFrameTime Time =
            ConvertFrameTime(FFrameTime(Tick), MovieScene->GetTickResolution(), MovieScene->GetDisplayRate());
        return static_cast<int32>(static_cast<double>(Time.FrameNumber.Value) + static_cast<double>(Time.SubFrame));
    };
    OutStart = ToDisplayFrame(*Range.Lower);
    // The upper bound is kept as it is, as the end of a half-open range.
    OutEndExclusive = ToDisplayFrame(*Range.Upper);
    return true;
}

bool FillSequenceInfo(orsem::RespondSequenceInfo& OutInfo, UWorld* World, ULevelSequence* Sequence, bool bConvert)
{
    int32 Start = 0;
    int32 EndExclusive = 0;
    if (!World || !Sequence || !GetDisplayFrameRange(*Sequence, Start, EndExclusive))
    {
        return false;
    }
    OutInfo.set_start_frame(Start);
    // The wire's end frame is inclusive, so a range of [0, 120) is sent as 0 to 119.
    OutInfo.set_end_frame(EndExclusive - 1);

    FMovieSceneSequencePlaybackSettings Settings;
    Settings.bAutoPlay = false;
    Settings.LoopCount = 0;
    Settings.PlayRate = 1.f;
    // With bRestoreState set, Stop puts back what the sequence changed in the world.
    Settings.bRestoreState = true;
    ULevelSequencePlayer* Player = ULevelSequencePlayer::CreateLevelSequencePlayer(World, Sequence, Settings);
    if (!Player)
    {
        // Without a player, the answer still carries the range but no camera entries, and the call
        // counts as a success.
        return true;
    }
    Player->Play();
    for (int32 Frame = Start; Frame < EndExclusive; ++Frame)
    {
        // Each frame is reached by a jump, so the camera sampled is the one active at exactly that
        // frame.
        Player->SetPlaybackPosition(FMovieSceneSequencePlaybackParams(FFrameTime(Frame), EUpdatePositionMethod::Jump));
        if (!AddCameraInfo(OutInfo, Player->GetActiveCameraComponent(), Frame, bConvert))
        {
            VLOG(VeltrinServerLog, Error,
                "No valid camera found when trying to get the camera data for level sequence {}.",
                Sequence->GetDisplayName());
            break;
        }
    }
    Player->Stop();
    // The player and what it spawned go now, not with the play session, so
    // that repeated answers hold flat memory.
    DestroyObject(Player);
    return true;
}

void AppendSequenceMetadata(orsem::RespondMetadata& OutMetadata, const ULevelSequence& Sequence)
{
    const UMovieScene* MovieScene = Sequence.GetMovieScene();
    if (!MovieScene)
    {
        return;
    }
    orsem::MetadataAttribute* Timecode = OutMetadata.add_attributes();
    Timecode->set_key("input/starttimecode");
    Timecode->set_type(orsem::MetadataAttribute::STRING);
    // The timecode source is sent as its string form, not as separate fields.
    Timecode->set_string_value(MovieScene->TimecodeSource.ToString());
    orsem::MetadataAttribute* Rate = OutMetadata.add_attributes();
    Rate->set_key("input/frame_rate");
    Rate->set_type(orsem::MetadataAttribute::FLOAT);
    // The display rate is sent as a decimal float, for example 30000/1001 as about 29.97.
    Rate->set_float_value(static_cast<float>(MovieScene->GetDisplayRate().AsDecimal()));
}

void AppendFormatMetadata(orsem::RespondMetadata& OutMetadata, const FStringFormatNamedArguments& Entries)
{
    for (const auto& [Key, Value] : Entries)
    {
        // Unsigned entries are skipped before an attribute is added, so no attribute is left
        // without a type.
        if (Value.Type == FStringFormatArg::UInt)
        {
            continue;
        }
        orsem::MetadataAttribute* Attribute = OutMetadata.add_attributes();
        Attribute->set_key(Key);
        switch (Value.Type)
        {
        case FStringFormatArg::Int:
            Attribute->set_type(orsem::MetadataAttribute::INT);
            // Keeps the low 32 bits of the 64-bit value as a signed number: -1 stays -1, while
            // 4294967301 becomes 5.
            Attribute->set_integer_value(static_cast<int32>(static_cast<uint32>(static_cast<uint64>(Value.IntValue))));
            break;
        case FStringFormatArg::Double:
            Attribute->set_type(orsem::MetadataAttribute::FLOAT);
            Attribute->set_float_value(static_cast<float>(Value.DoubleValue));
            break;
        case FStringFormatArg::String:
            Attribute->set_type(orsem::MetadataAttribute::STRING);
            Attribute->set_string_value(Value.StringValue);
            break;
        // Every other type is sent as its string literal value.
        default:
            Attribute->set_type(orsem::MetadataAttribute::STRING);
            Attribute->set_string_value(Value.StringLiteralValue);
            break;
        }
    }
}

bool BuildMetadata(const orsem::RequestMetadata& Request, const std::vector<AActor*>& Actors,
    orsem::RespondMetadata& OutMetadata, std::string& OutError)
{
    // A request with no sequence name gets only the object-id attributes.
    if (!Request.sequence_name().empty())
    {
        const ULevelSequence* Sequence = LoadLevelSequence(Request.sequence_name(), OutError);
        // OutError has already been set by LoadLevelSequence.
        if (!Sequence) return false;
        AppendSequenceMetadata(OutMetadata, *Sequence);
    }
    FStringFormatNamedArguments Entries;
    UVeltrinObjectIdRenderPass::GenerateMetadata(Entries, Actors);
    AppendFormatMetadata(OutMetadata, Entries);
    return true;
}

std::string CheckRequestCameras(const orsem::RequestRender& Request, bool bConvert)
{
    const double Scale = bConvert ? 100.0 : 1.0;
    for (const orsem::CameraInfo& Camera : Request.cameras())
    {
        // NaN compares false with anything, so without this finiteness check first, a NaN
        // translation would pass the distance test below.
        const auto AllFinite = [](const google::protobuf::RepeatedField<float>& List) {
            return std::all_of(List.begin(), List.end(), [](float Value) { return std::isfinite(Value); });
        };
        if (!AllFinite(Camera.translation()) || !AllFinite(Camera.rotation()))
        {
            return fmt::format("The camera for frame {} has a translation or rotation that is not a finite number; "
                               "it cannot be rendered.",
                Camera.frame());
        }
        double SquaredDistance = 0.0;
        for (const float Value : Camera.translation())
        {
            // Every translation value counts, each scaled to engine units first. With bConvert,
            // (1000000, 0, 0) metres is exactly 1e8 cm and passes, while 1000001 is refused.
            SquaredDistance += (Value * Scale) * (Value * Scale);
        }
        if (std::sqrt(SquaredDistance) > MaxRequestCameraDistance)
        {
            return fmt::format("The camera for frame {} stands {:.3g} cm from the origin; cameras are rendered up to "
                               "{:.3g} cm (1,000 km) from it.",
                Camera.frame(), std::sqrt(SquaredDistance), MaxRequestCameraDistance);
        }
    }
    // Only the first failing camera is reported; an empty string means every camera passed.
    return {};
}

void ApplyRequestCameras(const orsem::RequestRender& Request, const std::vector<UObject*>& Settings, bool bConvert)
{
    const double Scale = bConvert ? 100.0 : 1.0;
    for (const orsem::CameraInfo& Camera : Request.cameras())
    {
        // A camera with fewer than three values is taken with zeros for the
        // missing ones rather than read past its list.
        const auto Value = [](const google::protobuf::RepeatedField<float>& List, int Index) {
            return Index < List.size() ? List.Get(Index) : 0.0f;
        };
        // Client Y (up) goes back to engine Z, the inverse of the order AddCameraInfo writes. With
        // bConvert, 1.5 metres becomes 150 engine units.
        const FVector Location(Value(Camera.translation(), 0) * Scale, Value(Camera.translation(), 2) * Scale,
            Value(Camera.translation(), 1) * Scale);
        const FRotator Rotation =
            ToEngineRotator(Value(Camera.rotation(), 0), Value(Camera.rotation(), 1), Value(Camera.rotation(), 2));
        // Both pass-type tests run on every setting, one after the other, not as alternatives.
        for (UObject* Setting : Settings)
        {
            if (UVeltrinCustomDeferredPass* Deferred = Cast<UVeltrinCustomDeferredPass>(Setting))
            {
                Deferred->SetCameraOverride(Camera.frame(), FCameraData{Location, Rotation});
            }
            if (UVeltrinObjectIdRenderPass* ObjectId = Cast<UVeltrinObjectIdRenderPass>(Setting))
            {
                ObjectId->AddFrameCamera(Camera.frame(), Location, Rotation);
            }
        }
    }
}
}
