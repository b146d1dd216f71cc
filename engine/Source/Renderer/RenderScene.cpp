/*
 * Keeps a ray-tracing copy of each world: one Embree top-level scene per world, with one instance
 * for each primitive component that has a usable mesh. Get finds or makes the scene for a world in
 * a process-wide registry guarded by a mutex. Update walks the world's actors each time it is
 * called. It adds components it has not seen, syncs known ones (render-state serial, geometry,
 * composed transform, ray mask, materials) and removes those no longer present, then commits the
 * top level once if anything changed. Meshes are built once per geometry and shared through a
 * cache of weak pointers keyed by geometry address, so a mesh lives only while some instance holds
 * it. ByInstanceId maps Embree instance ids back to the primitive info that hit results belong to.
 */
#include "Renderer/RenderScene.h"

#include "Engine/Actor.h"
#include "Engine/World.h"
#include "Renderer/RendererLog.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>

DEFINE_LOG_CATEGORY(LogRenderer, Log);

namespace {
// Registered on the device as its error callback, so Embree failures reach the renderer log; a
// null message is logged as empty.
void OnEmbreeError(void*, RTCError Code, const char* Message)
{
    VLOG(LogRenderer, Error, "Embree error {}: {}", static_cast<int>(Code), Message ? Message : "");
}

// A function-local static, so the mutex is constructed on first use whatever order other statics
// are initialised in.
std::mutex& SceneRegistryMutex()
{
    static std::mutex Mutex;
    return Mutex;
}

// One registry slot; the weak world pointer lets Get tell that a world has been destroyed and drop
// its scene.
struct FSceneEntry
{
    TWeakObjectPtr<UWorld> World;
    std::unique_ptr<FRenderScene> Scene;
};

std::vector<FSceneEntry>& SceneRegistry()
{
    static std::vector<FSceneEntry> Scenes;
    return Scenes;
}

// Example: a hidden component with CastShadow, CastHiddenShadow and render data gets the Shadow
// bit alone, so shadow rays meet it and primary rays pass it by; a component with neither bit gets
// 0, which GetBounds treats as hidden.
uint32 MaskOf(const UPrimitiveComponent& Component)
{
    const bool bDrawn = Component.ShouldRender();
    uint32 Mask = 0;
    if (bDrawn) Mask |= ERenderMask::Primary;
    // A hidden component still has its render data; its hidden shadow is
    // what lets occluders removed from a stencil layer keep shadowing it.
    if (Component.GetCastShadow() && (bDrawn || (Component.GetCastHiddenShadow() && Component.HasRenderData())))
        Mask |= ERenderMask::Shadow;
    if (bDrawn && Component.GetRenderCustomDepth()) Mask |= ERenderMask::CustomDepth;
    return Mask;
}

// The stencil value a component writes through its write mask.
uint8 StencilOf(const UPrimitiveComponent& Component)
{
    // Clamped before narrowing, so 300 becomes 255 and -1 becomes 0 instead of wrapping.
    const uint8 Value = static_cast<uint8>(std::clamp(Component.GetCustomDepthStencilValue(), 0, 255));
    switch (Component.GetCustomDepthStencilWriteMask())
    {
    case ERendererStencilMask::ERSM_Default:
    case ERendererStencilMask::ERSM_255: return Value;
    default: break;
    }
    // The other write masks are read as one bit each, counted from ERSM_1. Example: value 7 with
    // the mask two enumerators past ERSM_1 gives Bit 2 and keeps 7 & 4 = 4.
    const int Bit =
        static_cast<int>(Component.GetCustomDepthStencilWriteMask()) - static_cast<int>(ERendererStencilMask::ERSM_1);
    return static_cast<uint8>(Value & (1u << Bit));
}

const UStaticMesh* StaticMeshOf(const UPrimitiveComponent& Component)
{
    // Only static mesh and particle system components yield a mesh, the latter through its
    // Template; any other primitive gets none and so never gets an instance.
    if (const auto* Mesh = Cast<UStaticMeshComponent>(&Component)) return Mesh->GetStaticMesh();
    if (const auto* Particles = Cast<UParticleSystemComponent>(&Component)) return Particles->Template;
    return nullptr;
}

std::shared_ptr<const FStaticMeshGeometry> SharedGeometryOf(const UPrimitiveComponent& Component)
{
    const UStaticMesh* Mesh = StaticMeshOf(Component);
    return Mesh ? Mesh->GetGeometry() : nullptr;
}

// Gives "Owner.Component" for log messages, or the component's name alone when it has no owner.
std::string DescribeComponent(const UPrimitiveComponent& Component)
{
    const AActor* Owner = Component.GetOwner();
    return (Owner ? Owner->GetName() + "." : std::string()) + Component.GetName();
}

// Used to reject a mesh with a NaN or infinite position before any of it reaches Embree.
bool IsFinite(const FVector& V)
{
    return std::isfinite(V.X) && std::isfinite(V.Y) && std::isfinite(V.Z);
}
}

// Created once on first call (static initialisation is thread-safe in C++); the error function is
// set before any scene is made on the device.
RTCDevice GetEmbreeDevice()
{
    static RTCDevice Device = [] {
        RTCDevice Made = rtcNewDevice(nullptr);
        rtcSetDeviceErrorFunction(Made, &OnEmbreeError, nullptr);
        return Made;
    }();
    return Device;
}

// Each column is a transformed unit axis, so the left 3 x 3 holds rotation and scale and the last
// column the translation: the row-major 3 x 4 layout later handed to Embree as
// RTC_FORMAT_FLOAT3X4_ROW_MAJOR.
FAffine3f FAffine3f::FromTransform(const FTransform& Transform)
{
    FAffine3f Out;
    const FVector Axes[3] = {Transform.TransformVector({1, 0, 0}), Transform.TransformVector({0, 1, 0}),
        Transform.TransformVector({0, 0, 1})};
    for (int C = 0; C < 3; ++C)
    {
        for (int R = 0; R < 3; ++R) Out.M[R][C] = static_cast<float>(Axes[C][R]);
    }
    Out.M[0][3] = static_cast<float>(Transform.Translation.X);
    Out.M[1][3] = static_cast<float>(Transform.Translation.Y);
    Out.M[2][3] = static_cast<float>(Transform.Translation.Z);
    return Out;
}

FAffine3f FAffine3f::Inverse() const
{
    // In double: scene transforms carry centimetre translations far from the
    // origin, and float cofactors lose the digits the inverse needs.
    const double A = M[0][0], B = M[0][1], C = M[0][2];
    const double D = M[1][0], E = M[1][1], F = M[1][2];
    const double G = M[2][0], H = M[2][1], I = M[2][2];
    // These entries are already the transposed cofactors (the adjugate), so scaling them by 1 /
    // Det gives the inverse directly, with no transpose step.
    const double Co00 = E * I - F * H, Co01 = C * H - B * I, Co02 = B * F - C * E;
    const double Co10 = F * G - D * I, Co11 = A * I - C * G, Co12 = C * D - A * F;
    const double Co20 = D * H - E * G, Co21 = B * G - A * H, Co22 = A * E - B * D;
    const double Det = A * Co00 + B * Co10 + C * Co20;
    FAffine3f Out;
    // A determinant this close to zero (e.g. a zero scale on one axis) returns a
    // default-constructed FAffine3f instead of dividing.
    if (std::abs(Det) < 1e-30)
    {
        return Out;
    }
    const double InvDet = 1.0 / Det;
    const double R[3][3] = {{Co00 * InvDet, Co01 * InvDet, Co02 * InvDet},
        {Co10 * InvDet, Co11 * InvDet, Co12 * InvDet}, {Co20 * InvDet, Co21 * InvDet, Co22 * InvDet}};
    for (int Row = 0; Row < 3; ++Row)
    {
        for (int Col = 0; Col < 3; ++Col) Out.M[Row][Col] = static_cast<float>(R[Row][Col]);
        // The inverse translation is -R times t. Example: an identity rotation with translation
        // (5, 0, 0) gives R = identity and translation (-5, 0, 0).
        Out.M[Row][3] = static_cast<float>(-(R[Row][0] * M[0][3] + R[Row][1] * M[1][3] + R[Row][2] * M[2][3]));
    }
    return Out;
}

bool FAffine3f::operator==(const FAffine3f& Other) const
{
    // Bitwise, with no tolerance: any change in any float bit counts as a move in SyncPrimitive,
    // and 0 and -0 compare unequal.
    return std::memcmp(M, Other.M, sizeof(M)) == 0;
}

// A null interface, or one that yields no material, falls back to the default material, so every
// section always gets a full set of parameters.
FRenderMaterial FRenderMaterial::FromInterface(const UMaterialInterface* Interface)
{
    FRenderMaterial Out;
    const UMaterial* Material = Interface ? Interface->GetMaterial() : nullptr;
    if (!Material)
    {
        Material = UMaterial::GetDefaultMaterial();
    }
    const FMaterialData& Data = Material->Data;
    Out.BaseColor = Data.BaseColor;
    Out.Emissive = Data.Emissive;
    Out.Metallic = Data.Metallic;
    Out.Roughness = Data.Roughness;
    Out.Specular = Data.Specular;
    Out.AmbientOcclusion = Data.AmbientOcclusion;
    Out.Opacity = Data.Opacity;
    Out.OpacityMaskClipValue = Data.OpacityMaskClipValue;
    Out.BlendMode = Data.BlendMode;
    Out.bTwoSided = Data.bTwoSided;
    Out.bTranslucentCustomDepth = Data.bTranslucentCustomDepth;
    Out.BaseColorTexture = Data.BaseColorTexture;
    Out.MetallicRoughnessTexture = Data.MetallicRoughnessTexture;
    Out.NormalTexture = Data.NormalTexture;
    Out.OcclusionTexture = Data.OcclusionTexture;
    Out.EmissiveTexture = Data.EmissiveTexture;
    Out.BaseColorTexels = GetFloatTexels(Data.BaseColorTexture.Texture, true);
    Out.MetallicRoughnessTexels = GetFloatTexels(Data.MetallicRoughnessTexture.Texture, false);
    Out.NormalTexels = GetFloatTexels(Data.NormalTexture.Texture, false);
    Out.OcclusionTexels = GetFloatTexels(Data.OcclusionTexture.Texture, false);
    Out.EmissiveTexels = GetFloatTexels(Data.EmissiveTexture.Texture, true);
    Out.NormalScale = Data.NormalScale;
    Out.OcclusionStrength = Data.OcclusionStrength;
    return Out;
}

FRenderMesh::~FRenderMesh()
{
    if (Scene) rtcReleaseScene(Scene);
}

// Checks every position first, then builds one Embree triangle geometry per section in a single
// mesh scene. Returns null with a reason when a vertex is not finite or when no section keeps a
// triangle; OutSkippedTriangles counts the triangles dropped.
std::shared_ptr<FRenderMesh> FRenderMesh::Build(
    std::shared_ptr<const FStaticMeshGeometry> Geometry, size_t& OutSkippedTriangles, std::string& OutReason)
{
    OutSkippedTriangles = 0;
    FBox Bounds;
    for (const FStaticMeshSection& Section : Geometry->Sections)
    {
        for (const FStaticMeshVertex& Vertex : Section.Vertices)
        {
            if (!IsFinite(Vertex.GetPosition()))
            {
                OutReason = "has a vertex that is not a finite number";
                return nullptr;
            }
            Bounds += Vertex.GetPosition();
        }
    }
    std::shared_ptr<FRenderMesh> Mesh(new FRenderMesh());
    Mesh->LocalBounds = Bounds;
    // A section's index span may point straight into the source's index arrays, and Embree shares
    // those buffers, so the mesh holds the geometry for its whole lifetime.
    Mesh->Source = std::move(Geometry);
    RTCDevice Device = GetEmbreeDevice();
    Mesh->Scene = rtcNewScene(Device);
    // No compact layout: meshes are shared between their components, so the
    // larger structure is paid once, and rays through it run faster.
    rtcSetSceneBuildQuality(Mesh->Scene, RTC_BUILD_QUALITY_HIGH);
    size_t Triangles = 0;
    Mesh->Sections.reserve(Mesh->Source->Sections.size());
    for (const FStaticMeshSection& Source : Mesh->Source->Sections)
    {
        FRenderMeshSection& Section = Mesh->Sections.emplace_back();
        const size_t NumVertices = Source.Vertices.size();
        Section.Vertices = Source.Vertices;
        // Second UVs are kept only when there are exactly two floats per vertex; otherwise the
        // section has none.
        if (Source.SecondUVs.size() == NumVertices * 2) Section.SecondUVs = Source.SecondUVs;
        // Triangles without area or with an index out of range are left out;
        // they could only ever be missed by rays (or read past the buffer).
        const auto Usable = [&](size_t T) {
            const uint32 I0 = Source.Indices[T], I1 = Source.Indices[T + 1], I2 = Source.Indices[T + 2];
            if (I0 >= NumVertices || I1 >= NumVertices || I2 >= NumVertices) return false;
            const FVector P0 = Source.Vertices[I0].GetPosition();
            const FVector Area =
                FVector::CrossProduct(Source.Vertices[I1].GetPosition() - P0, Source.Vertices[I2].GetPosition() - P0);
            return Area.SizeSquared() > 0;
        };
        // Trailing indices that do not make a whole triangle are ignored: 10 indices give 9.
        const size_t NumIndices = Source.Indices.size() / 3 * 3;
        size_t Kept = 0;
        // A first pass only counts, so that the usual case, every triangle usable, can refer to
        // the source indices without a copy.
        for (size_t T = 0; T < NumIndices; T += 3) Kept += Usable(T) ? 3 : 0;
        if (Kept == NumIndices)
        {
            Section.Indices = std::span<const uint32>(Source.Indices.data(), NumIndices);
        }
        else
        {
            Section.UsableIndices.reserve(Kept);
            for (size_t T = 0; T < NumIndices; T += 3)
            {
                if (Usable(T))
                    Section.UsableIndices.insert(
                        Section.UsableIndices.end(), Source.Indices.begin() + T, Source.Indices.begin() + T + 3);
            }
            // The span refers to the section's own vector, so UsableIndices must not be resized
            // afterwards.
            Section.Indices = Section.UsableIndices;
            // Example: 12 indices with one zero-area triangle give Kept = 9 and add 1 to the
            // skipped count.
            OutSkippedTriangles += (NumIndices - Kept) / 3;
        }
        RTCGeometry Triangles3 = rtcNewGeometry(Device, RTC_GEOMETRY_TYPE_TRIANGLE);
        const size_t NumTriangles = Section.Indices.size() / 3;
        if (NumTriangles > 0)
        {
            // Embree only reads the buffers; its 16-byte loads of the last
            // position stay inside that vertex.
            rtcSetSharedGeometryBuffer(Triangles3, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                const_cast<FStaticMeshVertex*>(Section.Vertices.data()), 0, sizeof(FStaticMeshVertex), NumVertices);
            rtcSetSharedGeometryBuffer(Triangles3, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3,
                const_cast<uint32*>(Section.Indices.data()), 0, 3 * sizeof(uint32), NumTriangles);
        }
        else
        {
            // Keeps geometry ids equal to section indices.
            rtcDisableGeometry(Triangles3);
        }
        rtcCommitGeometry(Triangles3);
        rtcAttachGeometry(Mesh->Scene, Triangles3);
        // The scene holds its own reference once the geometry is attached, so releasing the local
        // handle leaves the geometry alive with the mesh scene.
        rtcReleaseGeometry(Triangles3);
        Triangles += NumTriangles;
    }
    // Rejected before committing; the uncommitted scene is released by the destructor when the
    // only shared pointer goes out of scope.
    if (Triangles == 0)
    {
        OutReason = "has no triangle with an area";
        return nullptr;
    }
    rtcCommitScene(Mesh->Scene);
    return Mesh;
}

// Counted from the index spans, so triangles dropped in Build are not included.
size_t FRenderMesh::NumTriangles() const
{
    size_t Count = 0;
    for (const FRenderMeshSection& Section : Sections) Count += Section.Indices.size() / 3;
    return Count;
}

// Counts only the copied index arrays; Update adds the source geometry's own bytes separately.
size_t FRenderMesh::GetAllocatedBytes() const
{
    size_t Bytes = 0;
    for (const FRenderMeshSection& Section : Sections) Bytes += Section.UsableIndices.capacity() * sizeof(uint32);
    return Bytes;
}

FRenderScene::FRenderScene(UWorld* InWorld) : World(InWorld)
{
    TopScene = rtcNewScene(GetEmbreeDevice());
    // Instances move and flip masks between images; the top level is small
    // and rebuilt quickly, the meshes below it never are.
    rtcSetSceneFlags(TopScene, RTC_SCENE_FLAG_DYNAMIC);
    rtcSetSceneBuildQuality(TopScene, RTC_BUILD_QUALITY_LOW);
    // Committed while still empty, so the scene can be traced before the first Update.
    rtcCommitScene(TopScene);
}

FRenderScene::~FRenderScene()
{
    // Each instance holds a reference of its own (and, through it, its mesh).
    for (auto& [Key, Info] : Primitives)
    {
        if (Info->Instance) rtcReleaseGeometry(Info->Instance);
    }
    rtcReleaseScene(TopScene);
}

// Entries whose world is no longer valid are erased first, which destroys their scenes.
FRenderScene& FRenderScene::Get(UWorld* InWorld)
{
    std::lock_guard Lock(SceneRegistryMutex());
    std::vector<FSceneEntry>& Scenes = SceneRegistry();
    std::erase_if(Scenes, [](const FSceneEntry& Entry) { return !Entry.World.IsValid(); });
    for (FSceneEntry& Entry : Scenes)
    {
        if (Entry.World.Get() == InWorld) return *Entry.Scene;
    }
    // The scene sits behind a unique_ptr, so the reference returned stays valid when the vector
    // reallocates, until its entry is pruned or ReleaseAll runs.
    Scenes.push_back({TWeakObjectPtr<UWorld>(InWorld), std::make_unique<FRenderScene>(InWorld)});
    return *Scenes.back().Scene;
}

// Destroys every scene; references obtained from Get must not be used afterwards.
void FRenderScene::ReleaseAll()
{
    std::lock_guard Lock(SceneRegistryMutex());
    SceneRegistry().clear();
}

const FPrimitiveSceneInfo* FRenderScene::FindPrimitive(const UPrimitiveComponent* Component) const
{
    const auto Found = Primitives.find(Component);
    // A key match alone is not enough: the weak pointer must still resolve to this component, so
    // an entry left by a destroyed component at the same address gives null.
    return Found != Primitives.end() && Found->second->Component.Get() == Component ? Found->second.get() : nullptr;
}

std::shared_ptr<FRenderMesh> FRenderScene::FindOrBuildMesh(
    const std::shared_ptr<const FStaticMeshGeometry>& Geometry, const std::string& Name)
{
    // A live cached mesh is reused; an expired entry falls through to a rebuild. Failed builds are
    // not cached, so each later request for that geometry builds and warns again.
    if (auto Found = MeshCache.find(Geometry.get()); Found != MeshCache.end())
    {
        if (std::shared_ptr<FRenderMesh> Mesh = Found->second.lock()) return Mesh;
    }
    size_t Skipped = 0;
    std::string Reason;
    std::shared_ptr<FRenderMesh> Mesh = FRenderMesh::Build(Geometry, Skipped, Reason);
    if (!Mesh)
    {
        VLOG(LogRenderer, Warning, "Mesh of {} {}; it is not drawn", Name, Reason);
        return nullptr;
    }
    if (Skipped > 0)
    {
        VLOG(LogRenderer, Log, "Mesh of {} has {} degenerate triangles; they are not drawn", Name, Skipped);
    }
    ++Stats.MeshesBuilt;
    // Overwrites any expired entry for the same geometry address.
    MeshCache[Geometry.get()] = Mesh;
    return Mesh;
}

void FRenderScene::AddPrimitive(UPrimitiveComponent* Component)
{
    auto Info = std::make_unique<FPrimitiveSceneInfo>();
    // A process-wide counter, so serials are unique across every scene.
    static std::atomic<uint64> NextSerial{1};
    Info->Component = Component;
    Info->PrimitiveSerial = NextSerial++;
    Info->RenderStateSerial = Component->GetRenderStateSerial() - 1; // forces the first sync
    Info->Mask = ~0u;
    // Taken before the move, because Info is empty afterwards.
    FPrimitiveSceneInfo* Raw = Info.get();
    Primitives[Component] = std::move(Info);
    SyncPrimitive(*Raw, Component, false);
}

// Leaves the top level uncommitted; Update commits after removals. The ByInstanceId slot is
// cleared so a lookup of the old id finds null.
void FRenderScene::RemovePrimitive(const UPrimitiveComponent* Key)
{
    const auto Found = Primitives.find(Key);
    if (Found == Primitives.end()) return;
    FPrimitiveSceneInfo& Info = *Found->second;
    if (Info.Instance)
    {
        rtcDetachGeometry(TopScene, Info.InstanceId);
        rtcReleaseGeometry(Info.Instance);
        ByInstanceId[Info.InstanceId] = nullptr;
    }
    Primitives.erase(Found);
}

// Returns whether the top level must be committed.
bool FRenderScene::SyncPrimitive(FPrimitiveSceneInfo& Info, UPrimitiveComponent* Component, bool bMaterialsStale)
{
    const FTransform Transform = Component->GetComponentTransform();
    const UStaticMesh* StaticMesh = StaticMeshOf(*Component);
    // A mesh asset given new geometry changes what its components show
    // without marking them.
    const bool bSerialChanged = Info.RenderStateSerial != Component->GetRenderStateSerial() ||
                                Info.Geometry != (StaticMesh ? StaticMesh->GetGeometry().get() : nullptr);
    // A transform set on a parent moves its children without marking them,
    // and an actor hidden in game hides its components without marking
    // them, so the composed transform and the mask are compared as well.
    const FAffine3f LocalToWorld = FAffine3f::FromTransform(Transform);
    const bool bMoved = !(LocalToWorld == Info.LocalToWorld);
    const uint32 Mask = MaskOf(*Component);
    // A refresh in place for material edits that leave the serial alone; a serial change rebuilds
    // the materials below anyway.
    if (bMaterialsStale && !bSerialChanged && Info.Mesh)
    {
        for (size_t S = 0; S < Info.Materials.size(); ++S)
        {
            Info.Materials[S] = FRenderMaterial::FromInterface(Component->GetMaterial(static_cast<int32>(S)));
        }
    }
    // Nothing changed, so no Embree work is done.
    if (!bSerialChanged && !bMoved && Mask == Info.Mask) return false;
    Info.RenderStateSerial = Component->GetRenderStateSerial();
    Info.ComponentTransform = Transform;

    bool bNewInstance = false;
    if (bSerialChanged)
    {
        std::shared_ptr<const FStaticMeshGeometry> Geometry = SharedGeometryOf(*Component);
        Info.Geometry = Geometry.get();
        std::shared_ptr<FRenderMesh> Mesh =
            Geometry ? FindOrBuildMesh(Geometry, DescribeComponent(*Component)) : nullptr;
        // A new geometry that maps to the same cached mesh keeps its instance; only a different
        // mesh, or none, replaces it.
        if (Mesh != Info.Mesh)
        {
            if (Info.Instance)
            {
                rtcDetachGeometry(TopScene, Info.InstanceId);
                rtcReleaseGeometry(Info.Instance);
                ByInstanceId[Info.InstanceId] = nullptr;
                Info.Instance = nullptr;
                Info.InstanceId = RTC_INVALID_GEOMETRY_ID;
            }
            Info.Mesh = std::move(Mesh);
            if (Info.Mesh)
            {
                Info.Instance = rtcNewGeometry(GetEmbreeDevice(), RTC_GEOMETRY_TYPE_INSTANCE);
                rtcSetGeometryInstancedScene(Info.Instance, Info.Mesh->GetScene());
                rtcSetGeometryTimeStepCount(Info.Instance, 1);
                Info.InstanceId = rtcAttachGeometry(TopScene, Info.Instance);
                // Embree can reuse a detached id, so the table only grows and a reused slot is
                // simply overwritten.
                if (ByInstanceId.size() <= Info.InstanceId) ByInstanceId.resize(Info.InstanceId + 1, nullptr);
                ByInstanceId[Info.InstanceId] = &Info;
            }
            bNewInstance = true;
        }
        // One material per mesh section in section order, so a hit's geometry id (the section
        // index) also indexes Materials.
        Info.Materials.clear();
        if (Info.Mesh)
        {
            for (size_t S = 0; S < Info.Mesh->GetSections().size(); ++S)
            {
                Info.Materials.push_back(FRenderMaterial::FromInterface(Component->GetMaterial(static_cast<int32>(S))));
            }
        }
        Info.CustomStencil = StencilOf(*Component);
    }
    Info.LocalToWorld = LocalToWorld;
    Info.WorldToLocal = LocalToWorld.Inverse();
    const bool bMaskChanged = Mask != Info.Mask;
    Info.Mask = Mask;
    // With no instance Embree has nothing to update; true here only when an old instance was just
    // detached.
    if (!Info.Instance) return bNewInstance;
    if (bMaskChanged || bNewInstance) rtcSetGeometryMask(Info.Instance, Mask);
    if (bMoved || bNewInstance)
        rtcSetGeometryTransform(Info.Instance, 0, RTC_FORMAT_FLOAT3X4_ROW_MAJOR, &Info.LocalToWorld.M[0][0]);
    // Any of the three changes recommits the instance once. Example: a moved component with an
    // unchanged mask sets only its transform, commits, and returns true.
    if (bMaskChanged || bMoved || bNewInstance)
    {
        rtcCommitGeometry(Info.Instance);
        return true;
    }
    return bNewInstance;
}

// Uses the component transform on the mesh's local bounds, and leaves out primitives with no mesh
// or with mask 0; false when no valid box remains.
bool FRenderScene::GetBounds(FVector& OutMin, FVector& OutMax) const
{
    // From the meshes' own vertices, not the ray tracer's structure: it
    // silently leaves out what lies beyond its range, which is exactly what
    // the bounds are asked about.
    FBox Bounds;
    for (const auto& [Key, Info] : Primitives)
    {
        // Hidden primitives meet no ray.
        if (!Info->Mesh || Info->Mask == 0) continue;
        const FBox Moved = Info->Mesh->GetLocalBounds().TransformBy(Info->ComponentTransform);
        if (!Moved.IsValid()) continue;
        Bounds += Moved.Min;
        Bounds += Moved.Max;
    }
    if (!Bounds.IsValid()) return false;
    OutMin = Bounds.Min;
    OutMax = Bounds.Max;
    return true;
}

void FRenderScene::Update()
{
    const auto Start = std::chrono::steady_clock::now();
    UWorld* TheWorld = World.Get();
    bool bCommit = false;
    // A global material generation: any change marks every primitive's materials stale for this
    // pass only.
    const uint64 Generation = GetMaterialRenderStateGeneration();
    const bool bMaterialsStale = Generation != MaterialGeneration;
    MaterialGeneration = Generation;
    // Every live primitive component visited is recorded, so that entries left over can be found.
    std::vector<const UPrimitiveComponent*> Seen;
    Seen.reserve(Primitives.size());
    if (TheWorld)
    {
        for (AActor* Actor : TheWorld->GetActors())
        {
            if (!Actor || Actor->IsPendingKill()) continue;
            for (UActorComponent* Base : Actor->GetComponents())
            {
                UPrimitiveComponent* Component = Cast<UPrimitiveComponent>(Base);
                if (!Component || Component->IsPendingKill()) continue;
                Seen.push_back(Component);
                const auto Found = Primitives.find(Component);
                // An entry at this address whose weak component no longer matches belongs to an
                // earlier component, so it is replaced rather than synced.
                if (Found == Primitives.end() || Found->second->Component.Get() != Component)
                {
                    if (Found != Primitives.end()) RemovePrimitive(Component);
                    AddPrimitive(Component);
                    bCommit = true;
                }
                else
                {
                    bCommit |= SyncPrimitive(*Found->second, Component, bMaterialsStale);
                }
            }
        }
    }
    // Every visited component now has an entry, so entries for unseen components show up as
    // Primitives outnumbering Seen; only then is Seen sorted and each key binary-searched.
    if (Seen.size() != Primitives.size())
    {
        std::sort(Seen.begin(), Seen.end());
        std::vector<const UPrimitiveComponent*> Gone;
        for (const auto& [Key, Info] : Primitives)
        {
            if (!std::binary_search(Seen.begin(), Seen.end(), Key)) Gone.push_back(Key);
        }
        for (const UPrimitiveComponent* Key : Gone) RemovePrimitive(Key);
        bCommit = true;
    }
    if (bCommit)
    {
        rtcCommitScene(TopScene);
        ++Stats.TopLevelCommits;
    }
    // Recounted from scratch each time. Triangles are counted per instance, so a mesh shared by
    // three components counts three times, while NumMeshes counts distinct live meshes.
    Stats.NumInstances = 0;
    Stats.NumTriangles = 0;
    Stats.MeshBytes = 0;
    Stats.NumMeshes = 0;
    for (const auto& [Key, Info] : Primitives)
    {
        if (!Info->Mesh) continue;
        ++Stats.NumInstances;
        Stats.NumTriangles += Info->Mesh->NumTriangles();
    }
    // Expired cache entries are pruned here; FindOrBuildMesh never erases any.
    for (auto It = MeshCache.begin(); It != MeshCache.end();)
    {
        if (std::shared_ptr<FRenderMesh> Mesh = It->second.lock())
        {
            ++Stats.NumMeshes;
            // The source geometry plus the copied index arrays, once for each distinct mesh.
            Stats.MeshBytes += Mesh->GetSource().GetAllocatedBytes() + Mesh->GetAllocatedBytes();
            ++It;
        }
        else
        {
            It = MeshCache.erase(It);
        }
    }
    // Includes the top-level commit, i.e. Embree's rebuild of the top-level structure.
    Stats.LastUpdateSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}
