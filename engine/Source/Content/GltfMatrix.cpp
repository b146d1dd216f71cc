/*
 * Builds glTF node matrices and turns them into engine transforms. LocalMatrix takes a node's
 * explicit matrix or composes translation, rotation and scale; ToEngineTransform splits a matrix
 * back into scale, rotation and translation and maps each into engine axes; ToEngineViewTransform
 * and ExactEngineTransform build on that split, the latter rejecting any matrix it cannot
 * reproduce.
 */
#include "Content/GltfMatrix.h"

#include "Content/GltfImport.h"
#include "Content/GltfModel.h"

#include <cmath>

namespace Gltf {

FMat4 LocalMatrix(const tinygltf::Node& Node)
{
    FMat4 Out;
    // An explicit 16-value matrix is copied verbatim, since glTF and FMat4 both store
    // column-major; any TRS fields are then ignored.
    if (Node.matrix.size() == 16)
    {
        for (size_t I = 0; I < 16; ++I) Out.M[I] = Node.matrix[I];
        return Out;
    }
    double T[3] = {0, 0, 0}, S[3] = {1, 1, 1}, Q[4] = {0, 0, 0, 1};
    if (Node.translation.size() == 3)
        for (size_t I = 0; I < 3; ++I) T[I] = Node.translation[I];
    if (Node.scale.size() == 3)
        for (size_t I = 0; I < 3; ++I) S[I] = Node.scale[I];
    if (Node.rotation.size() == 4)
        for (size_t I = 0; I < 4; ++I) Q[I] = Node.rotation[I];
    // The rotation is normalised when non-zero; an all-zero quaternion yields the identity in R
    // below.
    const double Len = std::sqrt(Q[0] * Q[0] + Q[1] * Q[1] + Q[2] * Q[2] + Q[3] * Q[3]);
    if (Len > 1e-12)
        for (double& V : Q) V /= Len;
    const double X = Q[0], Y = Q[1], Z = Q[2], W = Q[3];
    const double R[3][3] = {{1 - 2 * (Y * Y + Z * Z), 2 * (X * Y - Z * W), 2 * (X * Z + Y * W)},
        {2 * (X * Y + Z * W), 1 - 2 * (X * X + Z * Z), 2 * (Y * Z - X * W)},
        {2 * (X * Z - Y * W), 2 * (Y * Z + X * W), 1 - 2 * (X * X + Y * Y)}};
    for (int Row = 0; Row < 3; ++Row)
    {
        for (int Col = 0; Col < 3; ++Col) Out.At(Row, Col) = R[Row][Col] * S[Col];
        Out.At(Row, 3) = T[Row];
    }
    return Out;
}

FTransform ToEngineTransform(const FMat4& Matrix)
{
    FVector Cols[3];
    double Scale[3];
    for (int C = 0; C < 3; ++C)
    {
        Cols[C] = FVector(Matrix.At(0, C), Matrix.At(1, C), Matrix.At(2, C));
        // Column lengths are the scale factors; a negative determinant means a mirror, folded into
        // the X scale so the remaining axes form a proper rotation.
        Scale[C] = Cols[C].Size();
    }
    if (Matrix.Det3() < 0) Scale[0] = -Scale[0];
    double R[3][3];
    for (int C = 0; C < 3; ++C)
    {
        // A collapsed axis, with scale about zero, falls back to the matching unit vector so the
        // rotation stays finite.
        const FVector Axis = std::abs(Scale[C]) > 1e-12 ? Cols[C] / Scale[C] : FVector(C == 0, C == 1, C == 2);
        R[0][C] = Axis.X;
        R[1][C] = Axis.Y;
        R[2][C] = Axis.Z;
    }
    // Rotation matrix to quaternion.
    double X, Y, Z, W;
    const double Trace = R[0][0] + R[1][1] + R[2][2];
    // Each branch divides by the largest of the four candidate terms, keeping S away from zero;
    // e.g. a half turn about X has trace -1 and takes the R[0][0] branch with S = 4, giving X = 1
    // and W = 0.
    if (Trace > 0)
    {
        const double S = std::sqrt(Trace + 1.0) * 2;
        W = 0.25 * S;
        X = (R[2][1] - R[1][2]) / S;
        Y = (R[0][2] - R[2][0]) / S;
        Z = (R[1][0] - R[0][1]) / S;
    }
    else if (R[0][0] > R[1][1] && R[0][0] > R[2][2])
    {
        const double S = std::sqrt(1.0 + R[0][0] - R[1][1] - R[2][2]) * 2;
        W = (R[2][1] - R[1][2]) / S;
        X = 0.25 * S;
        Y = (R[0][1] + R[1][0]) / S;
        Z = (R[0][2] + R[2][0]) / S;
    }
    else if (R[1][1] > R[2][2])
    {
        const double S = std::sqrt(1.0 + R[1][1] - R[0][0] - R[2][2]) * 2;
        W = (R[0][2] - R[2][0]) / S;
        X = (R[0][1] + R[1][0]) / S;
        Y = 0.25 * S;
        Z = (R[1][2] + R[2][1]) / S;
    }
    else
    {
        const double S = std::sqrt(1.0 + R[2][2] - R[0][0] - R[1][1]) * 2;
        W = (R[1][0] - R[0][1]) / S;
        X = (R[0][2] + R[2][0]) / S;
        Y = (R[1][2] + R[2][1]) / S;
        Z = 0.25 * S;
    }
    FTransform Out;
    Out.Translation = GltfToEnginePosition(Matrix.At(0, 3), Matrix.At(1, 3), Matrix.At(2, 3));
    Out.Rotation = GltfToEngineRotation(X, Y, Z, W);
    // Scale follows the axis mapping of GltfToEngineDirection: engine X takes glTF Z, engine Y
    // takes glTF X and engine Z takes glTF Y.
    Out.Scale3D = FVector(Scale[2], Scale[0], Scale[1]);
    return Out;
}

// glTF cameras and lights look down local -Z, which the axis change turns
// into the engine's local -X; the engine's look down +X, so a half turn
// about Z is applied first.
FTransform ToEngineViewTransform(const FMat4& Matrix)
{
    FTransform Out = ToEngineTransform(Matrix);
    Out.Rotation = Out.Rotation * FQuat(0, 0, 1, 0);
    Out.Scale3D = FVector::OneVector();
    return Out;
}

FVector GltfToEngineDirection(const FVector& V)
{
    // Swizzles axes only, with no unit change, since directions have no length to scale; e.g. glTF
    // +X becomes engine -Y.
    return {V.Z, -V.X, V.Y};
}

std::optional<FTransform> ExactEngineTransform(const FMat4& Matrix)
{
    // Written as !(> 0) so that a zero, negative or NaN determinant all give no transform.
    if (!(Matrix.Det3() > 0)) return std::nullopt;
    const FTransform Transform = ToEngineTransform(Matrix);
    // Mapping the origin and three unit points through both forms and comparing them catches
    // shear, which the split drops; the tolerance is relative, 1e-6 times one plus the expected
    // point's distance.
    for (const FVector& P : {FVector(0, 0, 0), FVector(1, 0, 0), FVector(0, 1, 0), FVector(0, 0, 1)})
    {
        const FVector Moved = Matrix.TransformPoint(P);
        const FVector Expected = GltfToEnginePosition(Moved.X, Moved.Y, Moved.Z);
        const FVector Got = Transform.TransformPosition(GltfToEnginePosition(P.X, P.Y, P.Z));
        if (!((Got - Expected).Size() <= 1e-6 * (1.0 + Expected.Size()))) return std::nullopt;
    }
    return Transform;
}

} // namespace Gltf
