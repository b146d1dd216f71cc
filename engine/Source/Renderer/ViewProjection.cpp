/*
 * Implements the camera maths declared in ViewProjection.h. Validate rejects views the other
 * methods cannot handle. HalfWidthExtent sets the image-plane scale that PixelRay, ProjectToNdc
 * and MakeRayBasis all share. PixelRay builds one ray in double precision, while MakeRayBasis
 * packs the same terms into floats for FRayBasis::Ray. Validate is meant to run first, since the
 * other methods divide by Width, Height and the extents without checks of their own.
 */
#include "Renderer/ViewProjection.h"

#include <cmath>
#include <fmt/format.h>

bool FViewProjection::Validate(std::string& OutError) const
{
    // A zero width or height would divide by zero in PixelRay, HalfHeightExtent and MakeRayBasis.
    if (Width <= 0 || Height <= 0)
    {
        OutError = fmt::format("a view of {}x{} pixels cannot be rendered", Width, Height);
        return false;
    }
    // Orthographic views are checked only on their width and perspective views only on their field
    // of view. At 180 degrees the tangent of the half angle diverges, and at 0 the image plane
    // collapses to a point.
    if (bOrthographic)
    {
        if (!std::isfinite(OrthoWidth) || OrthoWidth <= 0)
        {
            OutError = fmt::format("an orthographic view {} cm wide cannot be rendered", OrthoWidth);
            return false;
        }
    }
    else if (!std::isfinite(HorizontalFieldOfView) || HorizontalFieldOfView <= 0 || HorizontalFieldOfView >= 180)
    {
        OutError = fmt::format("a field of view of {} degrees cannot be rendered", HorizontalFieldOfView);
        return false;
    }
    // A single non-finite origin, rotation or jitter component would turn every ray into NaN.
    const auto Finite = [](const FVector& V) { return std::isfinite(V.X) && std::isfinite(V.Y) && std::isfinite(V.Z); };
    if (!Finite(Origin) || !std::isfinite(Rotation.X) || !std::isfinite(Rotation.Y) || !std::isfinite(Rotation.Z) ||
        !std::isfinite(Rotation.W) || !std::isfinite(JitterX) || !std::isfinite(JitterY))
    {
        OutError = "a view whose camera is not placed by finite numbers cannot be rendered";
        return false;
    }
    if (const double Distance = Origin.Size(); Distance > MaxViewDistance)
    {
        OutError = fmt::format("the camera stands {:.3g} cm from the origin; views are rendered with the camera up to "
                               "{:.3g} cm (1,000 km) from it",
            Distance, MaxViewDistance);
        return false;
    }
    return true;
}

double FViewProjection::HalfWidthExtent() const
{
    // For example, 90 degrees gives tan(45°) = 1, so at unit depth the image spans -1 to 1
    // sideways; an orthographic width of 512 cm gives 256.
    return bOrthographic ? OrthoWidth / 2 : std::tan(HorizontalFieldOfView * PI / 360.0);
}

void FViewProjection::PixelRay(double X, double Y, FVector& OutOrigin, FVector& OutDirection) const
{
    // For example, with Width 4, X = 2 and no jitter, NdcX = 2·2/4 − 1 = 0, the centre. Y is
    // flipped so that the top row maps to NdcY near +1.
    const double NdcX = 2.0 * (X + JitterX) / Width - 1.0;
    const double NdcY = 1.0 - 2.0 * (Y + JitterY) / Height;
    const FVector Side = Right() * (NdcX * HalfWidthExtent()) + Up() * (NdcY * HalfHeightExtent());
    if (bOrthographic)
    {
        OutOrigin = Origin + Side;
        OutDirection = Forward();
    }
    else
    {
        OutOrigin = Origin;
        // Only this path normalises the direction; FRayBasis::Ray keeps a forward component of 1.
        OutDirection = (Forward() + Side).GetSafeNormal();
    }
}

bool FViewProjection::ProjectToNdc(const FVector& World, double& OutX, double& OutY) const
{
    // Brings the point into the camera frame: local X is depth, Y is right, Z is up. Jitter is
    // left out here.
    const FVector Local = Rotation.Inverse().RotateVector(World - Origin);
    if (bOrthographic)
    {
        OutX = Local.Y / HalfWidthExtent();
        OutY = Local.Z / HalfHeightExtent();
        return true;
    }
    // Points within 1e-6 of the camera plane or behind it are not projected; both outputs are set
    // to zero.
    if (Local.X <= 1e-6)
    {
        OutX = OutY = 0;
        return false;
    }
    OutX = Local.Y / (Local.X * HalfWidthExtent());
    OutY = Local.Z / (Local.X * HalfHeightExtent());
    return true;
}

FRayBasis FViewProjection::MakeRayBasis() const
{
    FRayBasis Basis;
    // Right and Up are pre-scaled by the extents, so Ray needs only one multiply per NDC axis.
    const FVector F = Forward(), R = Right() * HalfWidthExtent(), U = Up() * HalfHeightExtent();
    for (int K = 0; K < 3; ++K)
    {
        Basis.Origin[K] = static_cast<float>(Origin[K]);
        Basis.Forward[K] = static_cast<float>(F[K]);
        Basis.Right[K] = static_cast<float>(R[K]);
        Basis.Up[K] = static_cast<float>(U[K]);
    }
    // For a width of 1920 this is about 0.00104 NDC per pixel.
    Basis.NdcPerPixelX = 2.f / static_cast<float>(Width);
    Basis.NdcPerPixelY = 2.f / static_cast<float>(Height);
    Basis.JitterX = static_cast<float>(JitterX);
    Basis.JitterY = static_cast<float>(JitterY);
    Basis.bOrthographic = bOrthographic;
    return Basis;
}
