#pragma once
// glTF's transforms: its column-major 4x4 matrices (a node's local matrix,
// their products down the hierarchy) and their conversion into engine
// transforms, in the axes and units GltfImport.h describes.
#include "Core/Math.h"

#include <array>
#include <optional>

namespace tinygltf {
class Node;
}

namespace Gltf {

// Column-major 4x4, as glTF stores matrices.
struct FMat4
{
    std::array<double, 16> M{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    double& At(int Row, int Col) { return M[static_cast<size_t>(Col * 4 + Row)]; }
    double At(int Row, int Col) const { return M[static_cast<size_t>(Col * 4 + Row)]; }

    FMat4 operator*(const FMat4& B) const
    {
        FMat4 Out;
        for (int R = 0; R < 4; ++R)
            for (int C = 0; C < 4; ++C)
            {
                double Sum = 0;
                for (int K = 0; K < 4; ++K) Sum += At(R, K) * B.At(K, C);
                Out.At(R, C) = Sum;
            }
        return Out;
    }
    FVector TransformPoint(const FVector& P) const
    {
        return {At(0, 0) * P.X + At(0, 1) * P.Y + At(0, 2) * P.Z + At(0, 3),
            At(1, 0) * P.X + At(1, 1) * P.Y + At(1, 2) * P.Z + At(1, 3),
            At(2, 0) * P.X + At(2, 1) * P.Y + At(2, 2) * P.Z + At(2, 3)};
    }
    double Det3() const
    {
        return At(0, 0) * (At(1, 1) * At(2, 2) - At(1, 2) * At(2, 1)) -
               At(0, 1) * (At(1, 0) * At(2, 2) - At(1, 2) * At(2, 0)) +
               At(0, 2) * (At(1, 0) * At(2, 1) - At(1, 1) * At(2, 0));
    }
    // Normals go through the cofactor matrix (the inverse transpose up to
    // the determinant), signed so that mirroring keeps them outward.
    FVector TransformNormal(const FVector& N) const
    {
        const double A = At(0, 0), B = At(0, 1), C = At(0, 2), D = At(1, 0), E = At(1, 1), F = At(1, 2), G = At(2, 0),
                     H = At(2, 1), I = At(2, 2);
        const double C00 = E * I - F * H, C01 = -(D * I - F * G), C02 = D * H - E * G;
        const double C10 = -(B * I - C * H), C11 = A * I - C * G, C12 = -(A * H - B * G);
        const double C20 = B * F - C * E, C21 = -(A * F - C * D), C22 = A * E - B * D;
        const double Sign = Det3() < 0 ? -1.0 : 1.0;
        return FVector(C00 * N.X + C01 * N.Y + C02 * N.Z, C10 * N.X + C11 * N.Y + C12 * N.Z,
                   C20 * N.X + C21 * N.Y + C22 * N.Z) *
               Sign;
    }
};

FMat4 LocalMatrix(const tinygltf::Node& Node);

// Translation, rotation and scale of a matrix in glTF space, converted to
// the engine's axes and units. Shear, if any, is dropped.
FTransform ToEngineTransform(const FMat4& Matrix);

// The transform of a camera or light: glTF's look down local -Z, the
// engine's down +X.
FTransform ToEngineViewTransform(const FMat4& Matrix);

FVector GltfToEngineDirection(const FVector& V);

// The engine transform of a matrix when it is exactly a translation, a
// rotation and a positive scale: no shear, no mirroring.
std::optional<FTransform> ExactEngineTransform(const FMat4& Matrix);

} // namespace Gltf
