#pragma once
// The surface model every lit mode shares: metallic workflow, a Lambert
// diffuse lobe and a GGX specular lobe (height-correlated Smith visibility,
// Schlick Fresnel). The specular input scales the reflectance of
// dielectrics: F0 = 0.08 x specular (0.04 at the default 0.5); metals
// reflect their base colour.
#include "Core/CoreTypes.h"

#include <algorithm>
#include <cmath>

struct FVec3
{
    float X = 0, Y = 0, Z = 0;

    FVec3() = default;
    constexpr FVec3(float InX, float InY, float InZ) : X(InX), Y(InY), Z(InZ) {}
    static FVec3 Load(const float* P) { return {P[0], P[1], P[2]}; }
    static constexpr FVec3 Splat(float V) { return {V, V, V}; }

    FVec3 operator+(const FVec3& B) const { return {X + B.X, Y + B.Y, Z + B.Z}; }
    FVec3 operator-(const FVec3& B) const { return {X - B.X, Y - B.Y, Z - B.Z}; }
    FVec3 operator*(const FVec3& B) const { return {X * B.X, Y * B.Y, Z * B.Z}; }
    FVec3 operator*(float S) const { return {X * S, Y * S, Z * S}; }
    FVec3 operator-() const { return {-X, -Y, -Z}; }
    FVec3& operator+=(const FVec3& B)
    {
        X += B.X;
        Y += B.Y;
        Z += B.Z;
        return *this;
    }
    bool IsFinite() const { return std::isfinite(X) && std::isfinite(Y) && std::isfinite(Z); }
    bool IsZero() const { return X == 0 && Y == 0 && Z == 0; }
};

inline float Dot(const FVec3& A, const FVec3& B)
{
    return A.X * B.X + A.Y * B.Y + A.Z * B.Z;
}
inline FVec3 Cross(const FVec3& A, const FVec3& B)
{
    return {A.Y * B.Z - A.Z * B.Y, A.Z * B.X - A.X * B.Z, A.X * B.Y - A.Y * B.X};
}
inline float Length(const FVec3& A)
{
    return std::sqrt(Dot(A, A));
}
inline FVec3 Normalized(const FVec3& A)
{
    const float L = Length(A);
    return L > 0 ? A * (1.f / L) : A;
}
inline FVec3 Lerp(const FVec3& A, const FVec3& B, float T)
{
    return A + (B - A) * T;
}
inline float Luminance(const FVec3& C)
{
    return 0.2126f * C.X + 0.7152f * C.Y + 0.0722f * C.Z;
}
// Mirror of the incoming direction I about N.
inline FVec3 Reflect(const FVec3& I, const FVec3& N)
{
    return I - N * (2.f * Dot(I, N));
}

inline constexpr float InvPi = 0.31830988618f;
inline constexpr float TwoPi = 6.28318530718f;

// An orthonormal frame around a unit normal (tangent, bitangent).
inline void MakeFrame(const FVec3& N, FVec3& T, FVec3& B)
{
    const float Sign = std::copysign(1.f, N.Z);
    const float A = -1.f / (Sign + N.Z);
    const float C = N.X * N.Y * A;
    T = {1.f + Sign * N.X * N.X * A, Sign * C, -Sign * N.X};
    B = {C, Sign + N.Y * N.Y * A, -N.Y};
}

// A surface's inputs to the model, resolved once per shading point.
struct FShadingSurface
{
    FVec3 Position;
    FVec3 Normal;        // unit, on the viewer's side
    FVec3 DiffuseColor;  // base colour x (1 - metallic)
    FVec3 SpecularColor; // F0
    float Alpha = 0.25f; // GGX width: roughness squared, kept above a floor
    float Roughness = 0.5f;

    static FShadingSurface Make(const FVec3& Position, const FVec3& Normal, const FVec3& BaseColor, float Metallic,
        float Roughness, float Specular)
    {
        FShadingSurface S;
        S.Position = Position;
        S.Normal = Normal;
        Metallic = std::clamp(Metallic, 0.f, 1.f);
        S.DiffuseColor = BaseColor * (1.f - Metallic);
        S.SpecularColor = Lerp(FVec3::Splat(0.08f * std::clamp(Specular, 0.f, 1.f)), BaseColor, Metallic);
        S.Roughness = std::clamp(Roughness, 0.f, 1.f);
        S.Alpha = std::max(S.Roughness * S.Roughness, 0.002f);
        return S;
    }
};

// Schlick's Fresnel; the grazing reflectance fades out below F0 = 0.02,
// so a specular input of 0 leaves a pure diffuse surface.
inline FVec3 FresnelSchlick(const FVec3& F0, float Cosine)
{
    const float M = std::clamp(1.f - Cosine, 0.f, 1.f);
    const float M5 = M * M * M * M * M;
    const float F90 = std::clamp(50.f * F0.Y, 0.f, 1.f);
    return F0 + (FVec3::Splat(F90) - F0) * M5;
}

inline float GgxDistribution(float Alpha, float NoH)
{
    const float A2 = Alpha * Alpha;
    const float D = NoH * NoH * (A2 - 1.f) + 1.f;
    return A2 * InvPi / (D * D);
}

// Smith visibility (G / (4 NoL NoV)), height-correlated.
inline float SmithVisibility(float Alpha, float NoV, float NoL)
{
    const float A2 = Alpha * Alpha;
    const float GV = NoL * std::sqrt(NoV * NoV * (1.f - A2) + A2);
    const float GL = NoV * std::sqrt(NoL * NoL * (1.f - A2) + A2);
    return 0.5f / std::max(GV + GL, 1e-7f);
}

// The BRDF (diffuse + specular) for unit view V and light L; zero below
// the surface.
inline FVec3 EvaluateBrdf(const FShadingSurface& S, const FVec3& V, const FVec3& L)
{
    const float NoL = Dot(S.Normal, L);
    const float NoV = std::max(Dot(S.Normal, V), 1e-4f);
    if (NoL <= 0) return {};
    const FVec3 H = Normalized(V + L);
    const float NoH = std::max(Dot(S.Normal, H), 0.f);
    const float VoH = std::max(Dot(V, H), 0.f);
    const FVec3 Specular =
        FresnelSchlick(S.SpecularColor, VoH) * (GgxDistribution(S.Alpha, NoH) * SmithVisibility(S.Alpha, NoV, NoL));
    return S.DiffuseColor * InvPi + Specular;
}

// The specular lobe's reflectance integrated over the hemisphere for a
// uniform surround (an analytic fit), for ambient and reflected light.
inline FVec3 EnvironmentBrdf(const FVec3& F0, float Roughness, float NoV)
{
    const float C0[4] = {-1.f, -0.0275f, -0.572f, 0.022f};
    const float C1[4] = {1.f, 0.0425f, 1.04f, -0.04f};
    float R[4];
    for (int I = 0; I < 4; ++I) R[I] = Roughness * C0[I] + C1[I];
    const float A004 = std::min(R[0] * R[0], std::exp2(-9.28f * NoV)) * R[0] + R[1];
    const float Scale = A004 * -1.04f + R[2];
    const float Bias = A004 * 1.04f + R[3];
    return F0 * Scale + FVec3::Splat(Bias * std::clamp(50.f * F0.Y, 0.f, 1.f));
}
