/*
 * Holds the engine's plain math value types and the conversions between them, all inline except
 * FMath::SinCos. Rotators become quaternions to rotate vectors and compose transforms, and
 * quaternions turn back into rotators with a separate branch near straight up or down. FTransform
 * rests on FQuat and FVector, and FBox uses FTransform to move bounds. Floating-point comparisons
 * go through the tolerance-based Equals methods, while the defaulted operator== compares fields
 * exactly.
 */
#pragma once
// Vectors, rotators, quaternions, transforms and boxes in the engine's
// conventions: centimetres, X forward, Y right, Z up (left-handed); rotators
// in degrees (Pitch about Y, Yaw about Z, Roll about X); quaternion products
// apply the right factor first.
#include <algorithm>
#include <cmath>
#include <limits>

inline constexpr double PI = 3.14159265358979323846;

struct FVector
{
    // Components default to zero, so FVector() is the origin.
    double X = 0, Y = 0, Z = 0;

    constexpr FVector() = default;
    constexpr FVector(double InX, double InY, double InZ) : X(InX), Y(InY), Z(InZ) {}
    static constexpr FVector ZeroVector() { return {0, 0, 0}; }
    static constexpr FVector OneVector() { return {1, 1, 1}; }

    FVector operator+(const FVector& V) const { return {X + V.X, Y + V.Y, Z + V.Z}; }
    FVector operator-(const FVector& V) const { return {X - V.X, Y - V.Y, Z - V.Z}; }
    FVector operator-() const { return {-X, -Y, -Z}; }
    FVector operator*(double S) const { return {X * S, Y * S, Z * S}; }
    // Multiplies each component by its partner rather than taking a dot or cross product; this is
    // how FTransform applies a per-axis Scale3D.
    FVector operator*(const FVector& V) const { return {X * V.X, Y * V.Y, Z * V.Z}; }
    FVector operator/(double S) const { return {X / S, Y / S, Z / S}; }
    FVector& operator+=(const FVector& V)
    {
        X += V.X;
        Y += V.Y;
        Z += V.Z;
        return *this;
    }
    bool operator==(const FVector&) const = default;
    // Any index other than 0 or 1 reads Z, so the index is never bounds-checked.
    double operator[](int I) const { return I == 0 ? X : (I == 1 ? Y : Z); }

    double Size() const { return std::sqrt(X * X + Y * Y + Z * Z); }
    double SizeSquared() const { return X * X + Y * Y + Z * Z; }
    FVector GetSafeNormal() const
    {
        const double S = Size();
        // Lengths at or below 1e-12 give the zero vector instead of dividing by almost nothing, so
        // callers must be ready for a zero result.
        return S > 1e-12 ? *this / S : FVector();
    }
    bool Equals(const FVector& V, double Tolerance = 1e-4) const
    {
        // Tests each axis against an absolute tolerance, which makes this a box test rather than a
        // distance test: (0,0,0) and (1e-4,1e-4,1e-4) compare equal.
        return std::abs(X - V.X) <= Tolerance && std::abs(Y - V.Y) <= Tolerance && std::abs(Z - V.Z) <= Tolerance;
    }
    static double DotProduct(const FVector& A, const FVector& B) { return A.X * B.X + A.Y * B.Y + A.Z * B.Z; }
    static FVector CrossProduct(const FVector& A, const FVector& B)
    {
        return {A.Y * B.Z - A.Z * B.Y, A.Z * B.X - A.X * B.Z, A.X * B.Y - A.Y * B.X};
    }
    static FVector Min(const FVector& A, const FVector& B)
    {
        return {std::min(A.X, B.X), std::min(A.Y, B.Y), std::min(A.Z, B.Z)};
    }
    static FVector Max(const FVector& A, const FVector& B)
    {
        return {std::max(A.X, B.X), std::max(A.Y, B.Y), std::max(A.Z, B.Z)};
    }
};

struct FVector2D
{
    double X = 0, Y = 0;
    bool operator==(const FVector2D&) const = default;
};

struct FLinearColor
{
    float R = 0, G = 0, B = 0, A = 1;
    bool operator==(const FLinearColor&) const = default;
    static constexpr FLinearColor White() { return {1, 1, 1, 1}; }
};

// Brings an angle in degrees into (-180, 180].
inline double NormalizeAxis(double Angle)
{
    // std::fmod keeps the sign of Angle, so negative inputs need the +360 step. For example, -190
    // stays -190 and then becomes 170, while 540 gives 180 and stays there. For the same reason
    // -180 becomes 180, which keeps 180 inside the range.
    Angle = std::fmod(Angle, 360.0);
    if (Angle < 0) Angle += 360.0;
    if (Angle > 180.0) Angle -= 360.0;
    return Angle;
}

struct FQuat;

struct FRotator
{
    double Pitch = 0, Yaw = 0, Roll = 0;

    constexpr FRotator() = default;
    constexpr FRotator(double InPitch, double InYaw, double InRoll) : Pitch(InPitch), Yaw(InYaw), Roll(InRoll) {}
    static constexpr FRotator ZeroRotator() { return {}; }

    FQuat Quaternion() const;
    FRotator GetNormalized() const { return {NormalizeAxis(Pitch), NormalizeAxis(Yaw), NormalizeAxis(Roll)}; }
    bool Equals(const FRotator& R, double Tolerance = 1e-3) const
    {
        // Differences are normalised before comparing, so 359 and -1 count as equal, unlike
        // operator== below, which compares the raw fields exactly.
        return std::abs(NormalizeAxis(Pitch - R.Pitch)) <= Tolerance &&
               std::abs(NormalizeAxis(Yaw - R.Yaw)) <= Tolerance && std::abs(NormalizeAxis(Roll - R.Roll)) <= Tolerance;
    }
    bool operator==(const FRotator&) const = default;
};

struct FQuat
{
    // W = 1 with zero X, Y and Z is the identity rotation.
    double X = 0, Y = 0, Z = 0, W = 1;

    constexpr FQuat() = default;
    constexpr FQuat(double InX, double InY, double InZ, double InW) : X(InX), Y(InY), Z(InZ), W(InW) {}
    static constexpr FQuat Identity() { return {}; }
    static FQuat FromAxisAngle(const FVector& Axis, double AngleRadians)
    {
        // The axis is normalised first, so an axis of any non-zero length gives a unit quaternion.
        const FVector N = Axis.GetSafeNormal();
        const double S = std::sin(AngleRadians / 2);
        return {N.X * S, N.Y * S, N.Z * S, std::cos(AngleRadians / 2)};
    }

    // Hamilton product: (A * B) applies B first, then A.
    FQuat operator*(const FQuat& Q) const
    {
        return {W * Q.X + X * Q.W + Y * Q.Z - Z * Q.Y, W * Q.Y - X * Q.Z + Y * Q.W + Z * Q.X,
            W * Q.Z + X * Q.Y - Y * Q.X + Z * Q.W, W * Q.W - X * Q.X - Y * Q.Y - Z * Q.Z};
    }
    // This is the conjugate, which equals the inverse only for unit quaternions, so callers must
    // keep quaternions normalised.
    FQuat Inverse() const { return {-X, -Y, -Z, W}; }
    FQuat GetNormalized() const
    {
        const double S = std::sqrt(X * X + Y * Y + Z * Z + W * W);
        return S > 1e-12 ? FQuat(X / S, Y / S, Z / S, W / S) : FQuat();
    }
    FVector RotateVector(const FVector& V) const
    {
        const FVector Q(X, Y, Z);
        const FVector T = FVector::CrossProduct(Q, V) * 2.0;
        // Rotates V by the unit quaternion without building a matrix: with t = 2(q x v), the
        // result is v + W t + q x t. Worked example: yaw 90 gives q = (0,0,0.7071,0.7071). For V =
        // (1,0,0), t = (0,1.414,0), V + W t = (1,1,0), q x t = (-1,0,0), and the result is
        // (0,1,0), so forward turns to the right.
        return V + T * W + FVector::CrossProduct(Q, T);
    }
    FVector GetForwardVector() const { return RotateVector({1, 0, 0}); }
    FVector GetRightVector() const { return RotateVector({0, 1, 0}); }
    FVector GetUpVector() const { return RotateVector({0, 0, 1}); }

    FRotator Rotator() const;
    // Spherical interpolation along the shorter arc.
    static FQuat Slerp(const FQuat& A, const FQuat& B, double Alpha);
    bool Equals(const FQuat& Q, double Tolerance = 1e-5) const
    {
        const auto Near = [Tolerance](const FQuat& P, const FQuat& R) {
            return std::abs(P.X - R.X) <= Tolerance && std::abs(P.Y - R.Y) <= Tolerance &&
                   std::abs(P.Z - R.Z) <= Tolerance && std::abs(P.W - R.W) <= Tolerance;
        };
        // Q and its negation describe the same rotation, so a match with either sign counts as
        // equal.
        return Near(*this, Q) || Near(*this, FQuat(-Q.X, -Q.Y, -Q.Z, -Q.W));
    }
};

inline FQuat FRotator::Quaternion() const
{
    // Each factor needs the sine and cosine of half the rotator angle, as a quaternion does, so
    // this converts degrees to radians and halves them in one step.
    const double R = PI / 360.0;
    const double SP = std::sin(Pitch * R), CP = std::cos(Pitch * R);
    const double SY = std::sin(Yaw * R), CY = std::cos(Yaw * R);
    const double SR = std::sin(Roll * R), CR = std::cos(Roll * R);
    // Yaw 90 alone gives (0,0,0.7071,0.7071). Pitch 90 alone gives Y = -0.7071, and that negative
    // sign makes positive pitch turn forward (1,0,0) up to (0,0,1), matching row 0 of
    // FRotationMatrix.
    return {CR * SP * SY - SR * CP * CY, -CR * SP * CY - SR * CP * SY, CR * CP * SY - SR * SP * CY,
        CR * CP * CY + SR * SP * SY};
}

inline FRotator FQuat::Rotator() const
{
    const double RadToDeg = 180.0 / PI;
    // This value is half the sine of the pitch; for Pitch 90 it is 0.5, since Z*X - W*Y = 0 -
    // 0.7071*(-0.7071).
    const double SingularityTest = Z * X - W * Y;
    const double YawY = 2.0 * (W * Z + X * Y);
    const double YawX = 1.0 - 2.0 * (Y * Y + Z * Z);
    // Past this threshold the pitch is within about 0.08 degrees of +/-90, where yaw and roll turn
    // about the same axis and asin loses precision. In that case pitch is pinned and roll takes
    // whatever yaw does not explain.
    constexpr double Threshold = 0.4999995;
    FRotator Result;
    if (SingularityTest < -Threshold)
    {
        Result.Pitch = -90.0;
        Result.Yaw = std::atan2(YawY, YawX) * RadToDeg;
        Result.Roll = NormalizeAxis(-Result.Yaw - 2.0 * std::atan2(X, W) * RadToDeg);
    }
    else if (SingularityTest > Threshold)
    {
        Result.Pitch = 90.0;
        Result.Yaw = std::atan2(YawY, YawX) * RadToDeg;
        Result.Roll = NormalizeAxis(Result.Yaw - 2.0 * std::atan2(X, W) * RadToDeg);
    }
    else
    {
        // Between the thresholds the plain Euler extraction is well conditioned. atan2 gives yaw
        // and roll in [-180, 180] degrees, and asin gives pitch in [-90, 90].
        Result.Pitch = std::asin(2.0 * SingularityTest) * RadToDeg;
        Result.Yaw = std::atan2(YawY, YawX) * RadToDeg;
        Result.Roll = std::atan2(-2.0 * (W * X + Y * Z), 1.0 - 2.0 * (X * X + Y * Y)) * RadToDeg;
    }
    return Result;
}

inline FQuat FQuat::Slerp(const FQuat& A, const FQuat& B, double Alpha)
{
    double Cos = A.X * B.X + A.Y * B.Y + A.Z * B.Z + A.W * B.W;
    // q and -q are the same rotation, so flipping B's weight when the dot product is negative
    // takes the shorter arc.
    const double Sign = Cos < 0 ? -1.0 : 1.0;
    Cos *= Sign;
    double S0 = 1.0 - Alpha, S1 = Alpha * Sign;
    // For nearly equal rotations sin(Omega) approaches zero, so the linear weights set above are
    // kept instead, and the final normalisation turns that lerp into a unit quaternion.
    if (Cos < 0.9999)
    {
        const double Omega = std::acos(Cos);
        const double InvSin = 1.0 / std::sin(Omega);
        S0 = std::sin((1.0 - Alpha) * Omega) * InvSin;
        // Worked example: from identity to yaw 90, Cos = 0.7071 and Omega = pi/4. At Alpha 0.5
        // both weights are 0.5412, which gives (0,0,0.3827,0.9239), a yaw of 45.
        S1 = Sign * std::sin(Alpha * Omega) * InvSin;
    }
    return FQuat(S0 * A.X + S1 * B.X, S0 * A.Y + S1 * B.Y, S0 * A.Z + S1 * B.Z, S0 * A.W + S1 * B.W).GetNormalized();
}

// The rotation of a rotator as a row-major 3x3 matrix whose rows are the
// rotated X, Y and Z axes (a row vector times M rotates it).
struct FRotationMatrix
{
    double M[3][3];

    explicit FRotationMatrix(const FRotator& Rotation)
    {
        // Converts the full angle per degree here, unlike the half angle used in
        // FRotator::Quaternion.
        const double D = PI / 180.0;
        const double SP = std::sin(Rotation.Pitch * D), CP = std::cos(Rotation.Pitch * D);
        const double SY = std::sin(Rotation.Yaw * D), CY = std::cos(Rotation.Yaw * D);
        const double SR = std::sin(Rotation.Roll * D), CR = std::cos(Rotation.Roll * D);
        // Row 0 is the forward vector (CP*CY, CP*SY, SP). With Pitch 90 it is (0,0,1), the same
        // result RotateVector gives for that rotator.
        M[0][0] = CP * CY;
        M[0][1] = CP * SY;
        M[0][2] = SP;
        M[1][0] = SR * SP * CY - CR * SY;
        M[1][1] = SR * SP * SY + CR * CY;
        M[1][2] = -SR * CP;
        M[2][0] = -(CR * SP * CY + SR * SY);
        M[2][1] = CY * SR - CR * SP * SY;
        M[2][2] = CR * CP;
    }
};

namespace FMath {
// Sine and cosine of Value (radians) in single precision, from one shared
// range reduction and two short polynomials: the same inputs give the same
// bits on every platform, which the standard library does not promise.
void SinCos(float* OutSin, float* OutCos, float Value);
}

// Scale, then rotation, then translation. (A * B) applies A first, then B,
// as the engine's transforms do.
struct FTransform
{
    FQuat Rotation;
    FVector Translation;
    FVector Scale3D = FVector::OneVector();

    FTransform() = default;
    FTransform(const FQuat& InRotation, const FVector& InTranslation, const FVector& InScale = FVector::OneVector())
        : Rotation(InRotation), Translation(InTranslation), Scale3D(InScale)
    {}
    FTransform(const FRotator& InRotation, const FVector& InTranslation, const FVector& InScale = FVector::OneVector())
        : Rotation(InRotation.Quaternion()), Translation(InTranslation), Scale3D(InScale)
    {}
    static FTransform Identity() { return {}; }

    FVector GetLocation() const { return Translation; }
    FRotator Rotator() const { return Rotation.Rotator(); }
    // Worked example: with Scale3D (2,2,2), yaw 90 and Translation (10,0,0), P = (1,0,0) goes to
    // (2,0,0), then (0,2,0), then (10,2,0).
    FVector TransformPosition(const FVector& P) const { return Rotation.RotateVector(P * Scale3D) + Translation; }
    FVector TransformVector(const FVector& V) const { return Rotation.RotateVector(V * Scale3D); }
    // Skips both Scale3D and Translation, for directions that must keep their length.
    FVector TransformVectorNoScale(const FVector& V) const { return Rotation.RotateVector(V); }
    FTransform operator*(const FTransform& Parent) const
    {
        FTransform Out;
        // Under the Hamilton product, Parent.Rotation * Rotation applies this transform's rotation
        // first, so the child's own rotation happens before the parent's.
        Out.Rotation = Parent.Rotation * Rotation;
        Out.Scale3D = Scale3D * Parent.Scale3D;
        // Carries the child's translation into the parent's frame through the parent's scale,
        // rotation and translation.
        Out.Translation = Parent.TransformPosition(Translation);
        return Out;
    }
};

struct FBox
{
    // The default box is inverted (Min at +max, Max at -max), so it is invalid and the first point
    // added becomes both of its corners.
    FVector Min{
        std::numeric_limits<double>::max(), std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
    FVector Max{
        -std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()};

    FBox() = default;
    FBox(const FVector& InMin, const FVector& InMax) : Min(InMin), Max(InMax) {}
    bool IsValid() const { return Min.X <= Max.X && Min.Y <= Max.Y && Min.Z <= Max.Z; }
    FBox& operator+=(const FVector& P)
    {
        Min = FVector::Min(Min, P);
        Max = FVector::Max(Max, P);
        return *this;
    }
    FBox& operator+=(const FBox& B)
    {
        // Adding an invalid box, such as a default one, leaves this box unchanged.
        if (B.IsValid())
        {
            Min = FVector::Min(Min, B.Min);
            Max = FVector::Max(Max, B.Max);
        }
        return *this;
    }
    FVector GetCenter() const { return (Min + Max) * 0.5; }
    FVector GetExtent() const { return (Max - Min) * 0.5; }
    // The axis-aligned box around this box moved by Transform.
    FBox TransformBy(const FTransform& Transform) const
    {
        FBox Out;
        // An invalid box stays invalid instead of having its sentinel corners transformed.
        if (!IsValid()) return Out;
        for (int I = 0; I < 8; ++I)
        {
            Out += Transform.TransformPosition(
                {(I & 1) ? Max.X : Min.X, (I & 2) ? Max.Y : Min.Y, (I & 4) ? Max.Z : Min.Z});
        }
        return Out;
    }
};

// Integer pixel sizes and rectangles (Min inclusive, Max exclusive).
struct FIntPoint
{
    int32_t X = 0, Y = 0;
    constexpr FIntPoint() = default;
    constexpr FIntPoint(int32_t InX, int32_t InY) : X(InX), Y(InY) {}
    FIntPoint operator+(const FIntPoint& P) const { return {X + P.X, Y + P.Y}; }
    FIntPoint operator-(const FIntPoint& P) const { return {X - P.X, Y - P.Y}; }
    FIntPoint operator*(int32_t S) const { return {X * S, Y * S}; }
    bool operator==(const FIntPoint&) const = default;
};

struct FIntRect
{
    FIntPoint Min, Max;
    constexpr FIntRect() = default;
    constexpr FIntRect(FIntPoint InMin, FIntPoint InMax) : Min(InMin), Max(InMax) {}
    // Max is exclusive, so Min (0,0) and Max (4,3) give a Width of 4 and a Height of 3.
    int32_t Width() const { return Max.X - Min.X; }
    int32_t Height() const { return Max.Y - Min.Y; }
    FIntPoint Size() const { return {Width(), Height()}; }
    bool operator==(const FIntRect&) const = default;
};
