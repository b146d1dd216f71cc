// The node import: every root node of the scene an actor, its subtree's
// meshes its components, cameras and lights actors of their own. The
// matrices, extras, accessors, meshes, materials and files it reads through
// live beside it (Gltf*.h).
#include "Content/GltfImport.h"

#include "Content/ContentFiles.h"
#include "Content/GltfExtras.h"
#include "Content/GltfFiles.h"
#include "Content/GltfMaterials.h"
#include "Content/GltfMatrix.h"
#include "Content/GltfMesh.h"
#include "Content/GltfTextures.h"
#include "Content/PackageLoader.h"
#include "Core/EngineString.h"
#include "Core/JsonNesting.h"
#include "Core/Logging.h"

#include <cmath>
#include <limits>
#include <set>

// tinygltf is compiled here, once, without image decoding or reading: the
// importer decodes the images materials sample itself (GltfTextures), and
// reads image files through the same checks as buffers.
#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include "Content/GltfModel.h"

using namespace Gltf;
using JsonContent::json;

namespace {

// Depth counts from 0 at the root, so a chain may be at most 1001 nodes long before CollectSubtree
// throws.
constexpr int MaxNodeDepth = 1000;

// Object names may not hold the path separators of object paths.
std::string SanitizeName(const std::string& Name)
{
    // Each control byte and each '.', ':', '/' or '\' becomes '_', so "Lamp.001" becomes
    // "Lamp_001"; bytes of 0x80 and above pass through unchanged, because of the unsigned cast.
    std::string Out;
    for (const char C : Name)
    {
        Out.push_back(
            (static_cast<unsigned char>(C) < 0x20 || C == '.' || C == ':' || C == '/' || C == '\\') ? '_' : C);
    }
    return Out;
}

class FNameTable
{
public:
    // Name as given when free, else Name_2, Name_3, ...
    std::string MakeUnique(const std::string& Wanted)
    {
        // Names clash regardless of case, and each generated candidate is reserved too: "Cube",
        // then "cube", gives "cube_2", and a later "Cube_2" gives "Cube_2_2".
        if (Taken.insert(EngineString::ToLower(Wanted)).second)
        {
            return Wanted;
        }
        for (int N = 2;; ++N)
        {
            const std::string Candidate = Wanted + "_" + std::to_string(N);
            if (Taken.insert(EngineString::ToLower(Candidate)).second)
            {
                return Candidate;
            }
        }
    }

private:
    std::set<std::string> Taken;
};

// Unnamed nodes take the name of their actor's kind, made unique by the name table.
const char* DefaultActorName(EImportedActorKind Kind)
{
    switch (Kind)
    {
    case EImportedActorKind::Empty: return "Actor";
    case EImportedActorKind::StaticMesh: return "StaticMeshActor";
    case EImportedActorKind::Camera: return "CameraActor";
    case EImportedActorKind::CineCamera: return "CineCameraActor";
    case EImportedActorKind::PointLight: return "PointLight";
    case EImportedActorKind::SpotLight: return "SpotLight";
    case EImportedActorKind::DirectionalLight: return "DirectionalLight";
    case EImportedActorKind::Emitter: return "Emitter";
    case EImportedActorKind::LevelSequence: return "LevelSequenceActor";
    }
    return "Actor";
}

class FImporter
{
public:
    FImporter(
        const tinygltf::Model& InModel, FGltfScene& InScene, const std::string& InFilename, FGltfTextures& InTextures)
        : Model(InModel), Scene(InScene), Filename(InFilename), Textures(InTextures)
    {}

    void Run()
    {
        // Materials are converted in glTF order, so a glTF material index is also the index into
        // Scene.Materials.
        for (size_t M = 0; M < Model.materials.size(); ++M)
        {
            Scene.Materials.push_back(ConvertMaterial(Model.materials[M], M, Textures));
        }
        for (size_t N = 0; N < Model.nodes.size(); ++N)
        {
            // Every child index is validated before any walk, so later indexing by child, in
            // IsChild and CollectSubtree, stays in range.
            for (const int Child : Model.nodes[N].children)
            {
                if (Child < 0 || Child >= static_cast<int>(Model.nodes.size()))
                {
                    throw FImportError("node " + std::to_string(N) + " has the missing child " + std::to_string(Child));
                }
            }
        }
        std::vector<int> Roots;
        if (!Model.scenes.empty())
        {
            // A negative defaultScene means none is set, and the first scene is used.
            const int SceneIndex = Model.defaultScene >= 0 ? Model.defaultScene : 0;
            if (SceneIndex >= static_cast<int>(Model.scenes.size()))
            {
                throw FImportError("the default scene " + std::to_string(SceneIndex) + " does not exist");
            }
            Roots = Model.scenes[static_cast<size_t>(SceneIndex)].nodes;
            Scene.AmbientSky =
                ReadAmbientSky(Model.scenes[static_cast<size_t>(SceneIndex)].extras_json_string, Filename);
        }
        else
        {
            // Without scenes, the roots are the nodes no node lists as a child: with node 0
            // parenting node 1 and node 2 alone, the roots are 0 and 2.
            std::vector<bool> IsChild(Model.nodes.size(), false);
            for (const tinygltf::Node& Node : Model.nodes)
                for (const int Child : Node.children) IsChild[static_cast<size_t>(Child)] = true;
            for (size_t N = 0; N < Model.nodes.size(); ++N)
                if (!IsChild[N]) Roots.push_back(static_cast<int>(N));
        }
        for (const int Root : Roots)
        {
            // A bad root throws after earlier roots were imported, but the caller discards the
            // partial Scene.
            if (Root < 0 || Root >= static_cast<int>(Model.nodes.size()))
            {
                throw FImportError("the scene names the missing node " + std::to_string(Root));
            }
            ImportRoot(Root);
        }
    }

private:
    const tinygltf::Model& Model;
    FGltfScene& Scene;
    const std::string& Filename;
    FGltfTextures& Textures;
    FNameTable ActorNames;
    // Visited is reset for each root, so a node under two roots is imported under each; a second
    // visit within one root throws.
    std::vector<bool> Visited;
    // Each glTF mesh in its own space, converted once.
    std::vector<std::shared_ptr<const FStaticMeshGeometry>> SharedMeshes;
    // Whether the current root's components may be placed by transforms
    // composed with the actor's: its scale is uniform (so a rotated child
    // composes without shear) and it is not a camera or light, whose actor
    // transform turns away from the node's.
    bool bRootPlacesComponents = true;
    // Both flags are set by ImportRoot before its subtree walk, which reads them for every mesh
    // component.
    bool bRootScaleUniform = true;

    std::string NodeWhere(int Node) const
    {
        const std::string& Name = Model.nodes[static_cast<size_t>(Node)].name;
        // For example "node 3 (Chair)", or just "node 3" when unnamed.
        return "node " + std::to_string(Node) + (Name.empty() ? std::string() : " (" + Name + ")");
    }

    // Returns -1 when the node has no KHR_lights_punctual light; an index that is not an integer
    // in range aborts the whole import.
    int LightOf(const tinygltf::Node& Node, const std::string& Where) const
    {
        const json Extensions = ParseExtras(Node.extensions_json_string);
        const auto Punctual = Extensions.find("KHR_lights_punctual");
        if (Punctual == Extensions.end() || !Punctual->is_object() || !Punctual->contains("light"))
        {
            return -1;
        }
        const json& Index = (*Punctual)["light"];
        if (!Index.is_number_integer() || Index.get<int64_t>() < 0 ||
            Index.get<int64_t>() >= static_cast<int64_t>(Model.lights.size()))
        {
            throw FImportError(Where + " names a missing KHR_lights_punctual light");
        }
        return Index.get<int>();
    }

    void FillCamera(FImportedActor& Actor, int CameraIndex, const FNodeExtras& Extras, const std::string& Where) const
    {
        // Callers pass only a non-negative index, so the upper bound is the only check needed.
        if (CameraIndex >= static_cast<int>(Model.cameras.size()))
        {
            throw FImportError(Where + " names the missing camera " + std::to_string(CameraIndex));
        }
        const tinygltf::Camera& Camera = Model.cameras[static_cast<size_t>(CameraIndex)];
        FImportedCamera& Out = Actor.Camera;
        const bool bCine = Extras.bCine.value_or(false);
        Actor.Kind = bCine ? EImportedActorKind::CineCamera : EImportedActorKind::Camera;
        if (Camera.type == "orthographic")
        {
            const auto& Ortho = Camera.orthographic;
            if (!(Ortho.xmag != 0) || !(Ortho.ymag != 0))
            {
                throw FImportError("camera " + std::to_string(CameraIndex) + " has a zero xmag or ymag");
            }
            Out.bOrthographic = true;
            // Ortho width doubles the half-width xmag and turns metres into centimetres: xmag 5
            // gives 1000 cm.
            Out.OrthoWidth = 2.0 * std::abs(Ortho.xmag) * 100.0;
            Out.AspectRatio = std::abs(Ortho.xmag / Ortho.ymag);
        }
        else
        {
            const auto& Persp = Camera.perspective;
            // The negated comparisons also reject a NaN yfov, for which both comparisons are
            // false.
            if (!(Persp.yfov > 0) || !(Persp.yfov < PI))
            {
                throw FImportError("camera " + std::to_string(CameraIndex) + " has a yfov outside (0, pi)");
            }
            Out.bConstrainAspectRatio = Persp.aspectRatio > 0;
            Out.AspectRatio = Persp.aspectRatio > 0 ? Persp.aspectRatio : 16.0 / 9.0;
            // Horizontal angle from the vertical one: yfov 0.8 rad at 16/9 gives
            // 2·atan(tan(0.4)·1.778) ≈ 1.289 rad ≈ 73.9°.
            Out.FieldOfView = 2.0 * std::atan(std::tan(Persp.yfov / 2.0) * Out.AspectRatio) * 180.0 / PI;
            Out.SensorWidth = Extras.SensorWidth.value_or(36.0);
            Out.SensorHeight = Extras.SensorHeight.value_or(Out.SensorWidth / Out.AspectRatio);
            // Defaults are a 36 mm wide sensor and a height from the aspect, 36 / 1.778 = 20.25
            // mm; the focal length matches yfov, 20.25 / (2·tan 0.4) ≈ 23.9 mm.
            Out.FocalLength = Extras.FocalLength.value_or(Out.SensorHeight / (2.0 * std::tan(Persp.yfov / 2.0)));
            if (bCine)
            {
                // A cine camera's view follows its lens and filmback.
                Out.FieldOfView = 2.0 * std::atan(Out.SensorWidth / (2.0 * Out.FocalLength)) * 180.0 / PI;
                Out.AspectRatio = Out.SensorWidth / Out.SensorHeight;
            }
        }
        Out.Aperture = Extras.Aperture.value_or(2.8);
        // Metres to centimetres; 0 stays 0, which the camera reads as infinity.
        Out.FocusDistance = Extras.FocusDistance.value_or(0.0) * 100.0;
    }

    // False, with a Warning naming the light, when its intensity or
    // colour is negative or not a number: such a light is left out and
    // the rest of the map still loads.
    bool FillLight(
        FImportedActor& Actor, int LightIndex, const FPrimitiveFlags& Flags, const std::string& NodeName) const
    {
        const tinygltf::Light& Light = Model.lights[static_cast<size_t>(LightIndex)];
        const std::string Where =
            "light " + std::to_string(LightIndex) + (Light.name.empty() ? std::string() : " (" + Light.name + ")");
        // An unknown type aborts the import, whereas a bad intensity or colour only drops this
        // light.
        if (Light.type == "point")
            Actor.Kind = EImportedActorKind::PointLight;
        else if (Light.type == "spot")
            Actor.Kind = EImportedActorKind::SpotLight;
        else if (Light.type == "directional")
            Actor.Kind = EImportedActorKind::DirectionalLight;
        else
            throw FImportError(Where + " has the unknown type \"" + Light.type + "\"");
        bool bGood = std::isfinite(Light.intensity) && Light.intensity >= 0;
        // The colour is taken only when it has exactly three components; otherwise the default
        // stays.
        if (Light.color.size() == 3)
        {
            for (const double C : Light.color) bGood = bGood && std::isfinite(C) && C >= 0;
            Actor.Light.Color = {static_cast<float>(Light.color[0]), static_cast<float>(Light.color[1]),
                static_cast<float>(Light.color[2]), 1.f};
        }
        if (!bGood)
        {
            VLOG(LogContent, Warning,
                "{}: {} of node {} has a negative or non-finite intensity or colour; it is left out", Filename, Where,
                NodeName);
            return false;
        }
        // Written negated so that a NaN range also throws.
        if (!(Light.range >= 0))
        {
            throw FImportError(Where + " has a negative range");
        }
        Actor.Light.Intensity = Light.intensity;
        // Range in metres becomes centimetres; a 0 range stays 0.
        Actor.Light.AttenuationRadius = Light.range * 100.0;
        Actor.Light.InnerConeAngle = Light.spot.innerConeAngle * 180.0 / PI;
        Actor.Light.OuterConeAngle = Light.spot.outerConeAngle * 180.0 / PI;
        // Shadows follow the flags inherited down to the node.
        Actor.Light.bCastShadows = Flags.bCastShadow;
        return true;
    }

    void ImportRoot(int Root)
    {
        Visited.assign(Model.nodes.size(), false);
        // resize keeps meshes converted for earlier roots, so one glTF mesh is shared across roots
        // too.
        SharedMeshes.resize(Model.meshes.size());
        const tinygltf::Node& Node = Model.nodes[static_cast<size_t>(Root)];
        const std::string Where = NodeWhere(Root);
        const FNodeExtras Extras = ReadNodeExtras(Node, Where);
        // A root has no parent, so its local matrix is also its world matrix.
        const FMat4 Local = LocalMatrix(Node);

        FImportedActor Actor;
        Actor.Transform = ToEngineTransform(Local);
        const FVector& RootScale = Actor.Transform.Scale3D;
        const double Sx = std::abs(RootScale.X), Sy = std::abs(RootScale.Y), Sz = std::abs(RootScale.Z);
        // Scales count as uniform when their absolute values agree within 1e-9 of X: (2, 2, -2)
        // passes and (1, 2, 1) does not.
        bRootScaleUniform = std::abs(Sx - Sy) <= 1e-9 * Sx && std::abs(Sx - Sz) <= 1e-9 * Sx;
        // Set before the walk, because CollectSubtree decides component placement from it.
        bRootPlacesComponents = Node.camera < 0 && LightOf(Node, Where) < 0;
        Actor.bHiddenEd = Extras.bHiddenInEditor.value_or(false);
        Actor.bHiddenInGame = Extras.bActorHiddenInGame.value_or(false);
        FPrimitiveFlags Flags;
        ApplyFlags(Extras, Flags);

        std::vector<FImportedActor> Extra;
        FNameTable ComponentNames;
        // Relative starts at identity, so the root's own mesh sits at the actor's origin; World
        // starts at the root's matrix.
        CollectSubtree(Root, FMat4(), Local, Flags, Actor, ComponentNames, Extra, true, 0);

        // Order of precedence: camera, then light, particle system, level sequence, and finally
        // mesh or empty. A light that FillLight rejects falls through, so the actor stays under
        // another kind.
        if (Node.camera >= 0)
        {
            FillCamera(Actor, Node.camera, Extras, Where);
            // Camera and light actors take the view transform, which turns glTF's -Z view axis to
            // the engine's +X.
            Actor.Transform = ToEngineViewTransform(Local);
        }
        else if (const int Light = LightOf(Node, Where); Light >= 0 && FillLight(Actor, Light, Flags, Node.name))
        {
            Actor.Transform = ToEngineViewTransform(Local);
        }
        else if (Extras.bParticleSystem.value_or(false))
        {
            Actor.Kind = EImportedActorKind::Emitter;
        }
        else if (Extras.LevelSequence)
        {
            Actor.Kind = EImportedActorKind::LevelSequence;
            Actor.LevelSequence = *Extras.LevelSequence;
            Actor.bAutoPlay = Extras.bAutoPlay.value_or(false);
        }
        else
        {
            Actor.Kind = Actor.Components.empty() ? EImportedActorKind::Empty : EImportedActorKind::StaticMesh;
        }
        // The root actor is named before its extra actors, so it gets the plain name: a child
        // light also called "Lamp" becomes "Lamp_2".
        Actor.Name = ActorNames.MakeUnique(Node.name.empty() ? DefaultActorName(Actor.Kind) : SanitizeName(Node.name));
        Scene.Actors.push_back(std::move(Actor));
        for (FImportedActor& Other : Extra)
        {
            // Extra actors were sanitized when made; unnamed ones take their kind's default name.
            Other.Name = ActorNames.MakeUnique(Other.Name.empty() ? DefaultActorName(Other.Kind) : Other.Name);
            Scene.Actors.push_back(std::move(Other));
        }
    }

    // Relative: from this node to the actor's root; World: glTF world matrix.
    void CollectSubtree(int NodeIndex, const FMat4& Relative, const FMat4& World, FPrimitiveFlags Flags,
        FImportedActor& Actor, FNameTable& ComponentNames, std::vector<FImportedActor>& Extra, bool bRoot, int Depth)
    {
        // The walk recurses once per level: a hierarchy deeper than any
        // scene needs is a broken file, not a reason to run out of stack.
        if (Depth > MaxNodeDepth)
        {
            throw FImportError(
                NodeWhere(NodeIndex) + " lies more than " + std::to_string(MaxNodeDepth) + " levels deep");
        }
        if (Visited[static_cast<size_t>(NodeIndex)])
        {
            throw FImportError(NodeWhere(NodeIndex) + " is reached twice below one root (a cycle or a shared child)");
        }
        Visited[static_cast<size_t>(NodeIndex)] = true;
        const tinygltf::Node& Node = Model.nodes[static_cast<size_t>(NodeIndex)];
        const std::string Where = NodeWhere(NodeIndex);
        const FNodeExtras Extras = ReadNodeExtras(Node, Where);
        // Flags arrives by value, so a node's extras affect its own subtree and never its
        // siblings.
        ApplyFlags(Extras, Flags);
        if (Node.skin >= 0)
        {
            VLOG(LogContent, Log, "{}: {} is skinned; it is imported in its bind pose", Filename, Where);
        }

        if (Node.mesh >= 0)
        {
            if (Node.mesh >= static_cast<int>(Model.meshes.size()))
            {
                throw FImportError(Where + " names the missing mesh " + std::to_string(Node.mesh));
            }
            FImportedComponent Component;
            const std::string& MeshName = Model.meshes[static_cast<size_t>(Node.mesh)].name;
            // The root node's name belongs to the actor, so its component takes the mesh's name
            // instead, or "StaticMeshComponent".
            Component.Name = ComponentNames.MakeUnique(SanitizeName(
                !bRoot && !Node.name.empty() ? Node.name
                                             : (!MeshName.empty() ? MeshName : std::string("StaticMeshComponent"))));
            Component.MeshName = SanitizeName(!MeshName.empty() ? MeshName : "Mesh" + std::to_string(Node.mesh));
            // When no exact transform is found for Relative, the mesh is baked below.
            std::optional<FTransform> Placement = bRootPlacesComponents ? ExactEngineTransform(Relative) : std::nullopt;
            // Under a non-uniform root scale a rotated child would shear, so it is baked: root
            // scale (1, 2, 1) with a child turned 90° is baked.
            if (Placement && !bRootScaleUniform && !Placement->Rotation.Equals(FQuat::Identity(), 1e-12))
                Placement.reset();
            if (Placement)
            {
                std::shared_ptr<const FStaticMeshGeometry>& Shared = SharedMeshes[static_cast<size_t>(Node.mesh)];
                // The shared copy is converted once in the mesh's own space and reused by every
                // placed component that shows that mesh.
                if (!Shared) Shared = ConvertMesh(Model, Node.mesh, FMat4(), Model.materials.size());
                Component.Mesh = Shared;
                Component.RelativeTransform = *Placement;
            }
            else
            {
                // Baked geometry is converted with Relative applied, one copy per component, and
                // its RelativeTransform stays the identity.
                Component.Mesh = ConvertMesh(Model, Node.mesh, Relative, Model.materials.size());
            }
            Component.Flags = Flags;
            Component.bParticleSystem = Extras.bParticleSystem.value_or(false);
            Actor.Components.push_back(std::move(Component));
        }
        else if (Extras.bParticleSystem.value_or(false))
        {
            // A particle system without a mesh gets a component whose Mesh stays null.
            FImportedComponent Component;
            Component.Name =
                ComponentNames.MakeUnique(Node.name.empty() ? "ParticleSystemComponent" : SanitizeName(Node.name));
            Component.Flags = Flags;
            Component.bParticleSystem = true;
            Actor.Components.push_back(std::move(Component));
        }
        // Cameras and lights below the root become actors of their own, placed at their world
        // transforms, while their meshes still join the root actor. The root's own camera or light
        // is handled in ImportRoot.
        if (!bRoot)
        {
            if (Node.camera >= 0)
            {
                FImportedActor Camera;
                Camera.Name = SanitizeName(Node.name);
                FillCamera(Camera, Node.camera, Extras, Where);
                Camera.Transform = ToEngineViewTransform(World);
                Extra.push_back(std::move(Camera));
            }
            else if (const int Light = LightOf(Node, Where); Light >= 0)
            {
                FImportedActor LightActor;
                LightActor.Name = SanitizeName(Node.name);
                // A dropped light is not added, and the warning has already been logged.
                if (FillLight(LightActor, Light, Flags, Node.name))
                {
                    LightActor.Transform = ToEngineViewTransform(World);
                    Extra.push_back(std::move(LightActor));
                }
            }
        }
        for (const int Child : Node.children)
        {
            // Child indices were validated in Run, and the child's local matrix extends both the
            // actor-relative and the world matrix.
            const FMat4 ChildLocal = LocalMatrix(Model.nodes[static_cast<size_t>(Child)]);
            CollectSubtree(Child, Relative * ChildLocal, World * ChildLocal, Flags, Actor, ComponentNames, Extra, false,
                Depth + 1);
        }
    }
};

// Keeps the encoded bytes of an image embedded as data. An image in a buffer
// view is left alone: the loader hands its range over unchecked, and the
// importer reads it from the buffer with the range checked.
bool AcceptImage(tinygltf::Image* Image, const int, std::string*, std::string*, int, int, const unsigned char* Bytes,
    int Size, void*)
{
    // Returning true for every image means the loader never fails a file over image content;
    // decoding is left to the texture code.
    if (Image && Image->bufferView < 0 && Bytes && Size > 0) Image->image.assign(Bytes, Bytes + Size);
    return true;
}

std::string FirstLine(std::string Text)
{
    while (!Text.empty() && (Text.back() == '\n' || Text.back() == ' ')) Text.pop_back();
    const size_t Newline = Text.find('\n');
    return Newline == std::string::npos ? Text : Text.substr(0, Newline);
}

} // namespace

bool ImportGltfFile(const std::string& Filename, FGltfScene& OutScene, std::string& OutReason)
{
    std::string Bytes;
    if (!ContentFiles::ReadRegularFile(Filename, Bytes, OutReason))
    {
        return false;
    }
    // Both load calls take the size as unsigned int, so larger files are refused rather than
    // truncated.
    if (Bytes.size() > std::numeric_limits<unsigned int>::max())
    {
        OutReason = "the file is larger than 4 GiB";
        return false;
    }
    // The loader turns the document into a tree recursively.
    if (JsonNesting::Exceeds(JsonDocumentOf(Bytes, IsBinaryGltf(Filename))))
    {
        OutReason = "not a valid glTF 2.0 file: " + JsonNesting::Refusal();
        return false;
    }
    FExternalFiles Files(Filename);
    tinygltf::TinyGLTF Loader;
    Loader.SetImageLoader(&AcceptImage, nullptr);
    // Keeping the original JSON fills the extras and extensions strings that the node, light and
    // sky readers parse.
    Loader.SetStoreOriginalJSONForExtrasAndExtensions(true);
    // The callbacks point at Files, which lives until this function returns and so outlasts
    // Loader.
    Loader.SetFsCallbacks(Files.Callbacks());
    tinygltf::Model Model;
    std::string Error, Warning;
    bool bLoaded = false;
    try
    {
        const unsigned int Size = static_cast<unsigned int>(Bytes.size());
        bLoaded = IsBinaryGltf(Filename)
                      ? Loader.LoadBinaryFromMemory(&Model, &Error, &Warning,
                            reinterpret_cast<const unsigned char*>(Bytes.data()), Size, Files.GetFolder())
                      : Loader.LoadASCIIFromString(&Model, &Error, &Warning, Bytes.data(), Size, Files.GetFolder());
    }
    catch (const std::exception& Exception)
    {
        Error = Exception.what();
    }
    // Nothing below reads Bytes, so the whole file's memory is released before conversion.
    Bytes = std::string();
    if (bLoaded)
    {
        // Images are named, not read; they must still lie in the project.
        for (const tinygltf::Image& Image : Model.images)
        {
            // Every image URI is checked, for location only, so Refusal holds the first one
            // outside.
            if (!Image.uri.empty() && !tinygltf::IsDataURI(Image.uri) && !Files.CheckUri(Image.uri, false))
                bLoaded = false;
        }
    }
    if (!bLoaded)
    {
        // A refused file reaches the loader as a failed read with an empty message, so the stored
        // refusal is preferred as the reason.
        OutReason = !Files.GetRefusal().empty() ? Files.GetRefusal()
                                                : "not a valid glTF 2.0 file: " +
                                                      (Error.empty() ? std::string("unknown error") : FirstLine(Error));
        return false;
    }
    try
    {
        FGltfScene Scene;
        FGltfTextures Textures(Model, Filename,
            [&Files](const std::string& Uri, std::vector<unsigned char>& OutBytes, std::string& OutReason) {
                const std::string Path = Files.GetFolder() + "/" + PercentDecode(Uri);
                return Files.CheckPath(Path, true, OutReason) &&
                       ContentFiles::ReadRegularFile(Path, OutBytes, OutReason);
            });
        FImporter(Model, Scene, Filename, Textures).Run();
        // OutScene is replaced only after the whole conversion succeeds; on any throw it is left
        // untouched.
        OutScene = std::move(Scene);
        return true;
    }
    catch (const FImportError& Exception)
    {
        // Import errors are already complete reasons; other exceptions get a prefix.
        OutReason = Exception.what();
    }
    catch (const std::exception& Exception)
    {
        OutReason = std::string("cannot import: ") + Exception.what();
    }
    return false;
}
