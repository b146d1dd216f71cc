/*
 * Renders a path-traced image: each pixel sample seeds its own random stream, builds a camera ray
 * and follows one path with TracePath, and RenderPathTraced averages the samples. At each surface
 * TracePath adds direct light through AddDirectLight, samples the sky in one uniform direction,
 * then picks the next direction from the BSDF. The sky is reached by both routes, so each route's
 * contribution is weighted by the power heuristic against the other's pdf. BsdfPdf must describe
 * exactly the mix SampleBsdf draws from, or the throughput and the weights go wrong.
 */
#include "Renderer/PathTracer.h"

#include "Renderer/Lighting.h"
#include "Renderer/RandomHash.h"
#include "Renderer/RayQueries.h"
#include "Renderer/RenderCancel.h"
#include "Renderer/RenderScene.h"

#include "Core/TaskPool.h"

#include <cmath>

namespace {
// Random numbers of one sample: a stream seeded by pixel and sample index.
class FSampleRandom
{
public:
    // Pixel and sample are hashed together so that neighbouring pixels and successive samples
    // start from unrelated states.
    FSampleRandom(uint32 Pixel, uint32 Sample)
        : State(HashUint32(HashUint32(Pixel * 0x9E3779B9u + 0x632BE5ABu) ^ (Sample * 0x85EBCA77u + 0xC2B2AE3Du)))
    {}
    float Next()
    {
        // A linear congruential step advances the state; the shifts and multiply that follow
        // scramble it for output.
        State = State * 747796405u + 2891336453u;
        const uint32 Word = ((State >> ((State >> 28u) + 4u)) ^ State) * 277803737u;
        // The top 24 bits of the scrambled word, scaled by 2⁻²⁴, give a float in [0, 1) with 1
        // excluded, and every value is exact in float.
        return static_cast<float>(((Word >> 22u) ^ Word) >> 8) * (1.f / 16777216.f);
    }

private:
    uint32 State;
};

float PowerHeuristic(float A, float B)
{
    const float A2 = A * A, B2 = B * B;
    // Returns A² / (A² + B²): pdfs 2 and 1 give 0.8, equal pdfs give 0.5, and two zero pdfs give 0
    // rather than NaN.
    return A2 + B2 > 0 ? A2 / (A2 + B2) : 0.f;
}

// The pdf of a uniform direction over the whole sphere, 1/(4π) per steradian.
constexpr float SkyPdf = 1.f / (4.f * 3.14159265f);

// How often the specular lobe is sampled rather than the diffuse one.
float SpecularShare(const FShadingSurface& S, float NoV)
{
    const float Specular = Luminance(FresnelSchlick(S.SpecularColor, NoV));
    const float Diffuse = Luminance(S.DiffuseColor);
    // A lobe with no reflectance is never sampled; otherwise each lobe keeps at least 10 %.
    // Specular 0.04 against diffuse 0.5 gives 0.074, which is raised to 0.1.
    if (Specular <= 0) return 0.f;
    if (Diffuse <= 0) return 1.f;
    return std::clamp(Specular / (Specular + Diffuse), 0.1f, 0.9f);
}

float BsdfPdf(const FShadingSurface& S, float Share, const FVec3& V, const FVec3& L)
{
    const float NoL = Dot(S.Normal, L);
    if (NoL <= 0) return 0.f;
    // The cosine-weighted diffuse pdf, NoL/π, scaled by the diffuse lobe's share.
    float Pdf = (1.f - Share) * NoL * InvPi;
    if (Share > 0)
    {
        const FVec3 H = Normalized(V + L);
        const float NoH = std::max(Dot(S.Normal, H), 0.f);
        const float VoH = std::max(Dot(V, H), 1e-6f);
        // The GGX half-vector pdf D·NoH, divided by 4·VoH to turn it into a pdf over reflected
        // directions.
        Pdf += Share * GgxDistribution(S.Alpha, NoH) * NoH / (4.f * VoH);
    }
    return Pdf;
}

// A direction from the lobes; false when it falls below the surface.
bool SampleBsdf(const FShadingSurface& S, float Share, const FVec3& V, FSampleRandom& Random, FVec3& OutL)
{
    FVec3 T, B;
    MakeFrame(S.Normal, T, B);
    // Three numbers are drawn whichever lobe is chosen, so later draws stay at the same positions
    // in the stream.
    const float Choice = Random.Next(), U1 = Random.Next(), U2 = Random.Next();
    if (Choice < Share)
    {
        const float A2 = S.Alpha * S.Alpha;
        // Inverts the GGX distribution's CDF for the half-vector angle: U1 = 0 gives the normal
        // itself.
        const float CosTheta = std::sqrt((1.f - U1) / (1.f + (A2 - 1.f) * U1));
        const float SinTheta = std::sqrt(std::max(0.f, 1.f - CosTheta * CosTheta));
        const float Phi = TwoPi * U2;
        const FVec3 H = T * (SinTheta * std::cos(Phi)) + B * (SinTheta * std::sin(Phi)) + S.Normal * CosTheta;
        OutL = Reflect(-V, H);
    }
    else
    {
        // Samples a disk uniformly and lifts it onto the hemisphere, which gives cosine-weighted
        // directions.
        const float R = std::sqrt(U1), Phi = TwoPi * U2;
        OutL = T * (R * std::cos(Phi)) + B * (R * std::sin(Phi)) + S.Normal * std::sqrt(std::max(0.f, 1.f - U1));
    }
    // A reflected specular direction can point below the surface, and the path then ends.
    return Dot(S.Normal, OutL) > 0;
}

FVec3 UniformSphere(FSampleRandom& Random)
{
    // A uniform z with a uniform azimuth covers the sphere with constant density, matching SkyPdf.
    const float Z = 1.f - 2.f * Random.Next();
    const float R = std::sqrt(std::max(0.f, 1.f - Z * Z)), Phi = TwoPi * Random.Next();
    return {R * std::cos(Phi), R * std::sin(Phi), Z};
}

// One path; Covered tells whether the camera ray met a surface.
FVec3 TracePath(const FRenderScene& Scene, const FLightEnvironment& Lights, FVec3 Origin, FVec3 Direction,
    int32 MaxBounces, FSampleRandom& Random, bool& bCovered)
{
    FVec3 Radiance;
    FVec3 Throughput = FVec3::Splat(1.f);
    float LastBsdfPdf = 0;
    const bool bSky = !Lights.Sky.IsZero();
    bCovered = false;
    for (int32 Bounce = 0;; ++Bounce)
    {
        FSurfaceSample Hit;
        if (!TraceSurface(Scene, Origin, Direction, Hit))
        {
            // The camera ray had no sky sample to share with, so its sky counts whole; later
            // misses are weighted against the sky sample taken at the previous surface.
            const float Weight = Bounce == 0 ? 1.f : PowerHeuristic(LastBsdfPdf, SkyPdf);
            Radiance += Throughput * Lights.Sky * Weight;
            break;
        }
        if (Bounce == 0) bCovered = true;
        // Emission is added at full weight on every hit, since no light sample ever aims at
        // emissive surfaces.
        Radiance += Throughput * FVec3(Hit.Emissive.R, Hit.Emissive.G, Hit.Emissive.B);
        // A hit at Bounce == MaxBounces still adds its emission but gets no lighting; with
        // MaxBounces 0, the camera hit gives emission only.
        if (Bounce >= MaxBounces) break;

        const FShadingSurface S = FShadingSurface::Make(FVec3::Load(Hit.WorldPosition), FVec3::Load(Hit.Normal),
            {Hit.BaseColor.R, Hit.BaseColor.G, Hit.BaseColor.B}, Hit.Metallic, Hit.Roughness, Hit.Specular);
        const FVec3 V = -Direction;
        const float NoV = std::max(Dot(S.Normal, V), 1e-4f);
        const float Share = SpecularShare(S, NoV);
        const float Offset = SurfaceOffset(S.Position);
        const FVec3 Above = S.Position + S.Normal * Offset;

        // Direct light here always casts shadows and is scaled by the throughput so far.
        AddDirectLight(Scene, Lights, S, V, true, Throughput, Radiance);
        if (bSky)
        {
            const FVec3 L = UniformSphere(Random);
            const float NoL = Dot(S.Normal, L);
            // The sky sample counts only when nothing blocks the direction all the way out.
            if (NoL > 0 && !IsShadowed(Scene, Above, L, INFINITY))
            {
                const float Weight = PowerHeuristic(SkyPdf, BsdfPdf(S, Share, V, L));
                // Dividing by SkyPdf makes the single direction an estimate over the sphere; the
                // weight removes the share that the BSDF route adds when it misses.
                Radiance += Throughput * EvaluateBrdf(S, V, L) * Lights.Sky * (NoL * Weight / SkyPdf);
            }
        }
        else
        {
            // Two draws are discarded so the stream stays in the same place as when a sky is
            // present.
            Random.Next();
            Random.Next();
        }

        FVec3 L;
        if (!SampleBsdf(S, Share, V, Random, L)) break;
        const float Pdf = BsdfPdf(S, Share, V, L);
        if (!(Pdf > 0)) break;
        // Each bounce multiplies in BRDF × cosine / pdf.
        Throughput = Throughput * EvaluateBrdf(S, V, L) * (Dot(S.Normal, L) / Pdf);
        LastBsdfPdf = Pdf;
        if (Bounce >= 2)
        {
            // Russian roulette keeps long paths unbiased at a fraction of
            // their cost.
            const float Survive = std::min(0.95f, std::max({Throughput.X, Throughput.Y, Throughput.Z}));
            if (!(Random.Next() < Survive)) break;
            Throughput = Throughput * (1.f / Survive);
        }
        if (!Throughput.IsFinite() || Throughput.IsZero()) break;
        // The next ray starts from the offset point so it does not hit the surface it leaves.
        Origin = Above;
        Direction = L;
    }
    return Radiance;
}
}

void RenderPathTraced(const FRenderScene& Scene, const FLightEnvironment& Lights, const FViewProjection& Camera,
    const FPathTracingSettings& Settings, FColorImage& Out)
{
    const int32 Width = Camera.Width, Height = Camera.Height;
    // Rows that a cancelled render skips stay black at alpha 0.
    Out.Reset(Width, Height, FLinearColor{0, 0, 0, 0});
    // At least one sample is taken even when the setting is zero or negative.
    const int32 Samples = std::max(1, Settings.SamplesPerPixel);
    const FRayBasis Basis = Camera.MakeRayBasis();
    ParallelFor(Height, [&](int32 Y) {
        if (IsRenderCancelled()) return;
        for (int32 X = 0; X < Width; ++X)
        {
            const size_t P = static_cast<size_t>(Y) * Width + X;
            FVec3 Sum;
            float Coverage = 0;
            for (int32 I = 0; I < Samples; ++I)
            {
                // The seed uses the global sample index FirstSample + I, so a later render with
                // the following indices draws new samples rather than repeating these.
                FSampleRandom Random(static_cast<uint32>(P), Settings.FirstSample + static_cast<uint32>(I));
                // Without anti-aliasing no numbers are drawn here, so the path's stream starts at
                // its first value.
                const float SX = Settings.bAntiAliasing ? Random.Next() : 0.5f;
                const float SY = Settings.bAntiAliasing ? Random.Next() : 0.5f;
                float Origin[3], Direction[3];
                Basis.Ray(static_cast<float>(X) + SX, static_cast<float>(Y) + SY, Origin, Direction);
                bool bCovered = false;
                const FVec3 Value = TracePath(Scene, Lights, FVec3::Load(Origin), Normalized(FVec3::Load(Direction)),
                    Settings.MaxBounces, Random, bCovered);
                // A non-finite sample is dropped but still counted in the divisor below, so it
                // adds zero to the mean.
                if (!Value.IsFinite()) continue;
                Sum += Value;
                Coverage += bCovered ? 1.f : 0.f;
            }
            const float Inverse = 1.f / static_cast<float>(Samples);
            Out[P] = {Sum.X * Inverse, Sum.Y * Inverse, Sum.Z * Inverse, Coverage * Inverse};
        }
    });
}
