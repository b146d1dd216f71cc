#pragma once
// Bringing up the content of the open project: the asset factories (maps,
// level sequences, materials), the mount points, the asset registry's scan
// and the content watcher. Called once FPaths knows the project, the engine
// and the plugins folders.
#include "CoreUObject/Object.h"

#include <string>

class UWorld;
struct FContentLimits;
struct FGltfScene;

class FEngineContent
{
public:
    // Idempotent for the factories and mounts; scans the registry afresh.
    static void Initialize(bool bWatchFiles = true);
    static void Shutdown();
    // Sets the limits content is read within. Sequences were listed under
    // the key cap in force when they were scanned, so a new cap scans the
    // registry again (and forgets what was refused under the old one).
    static void SetContentLimits(const FContentLimits& Limits);

    // Registers the factory that loads .gltf and .glb files as worlds.
    static void RegisterWorldFactory();
    // Makes the world of an imported scene in Outer.
    static UWorld* CreateWorld(const FGltfScene& Scene, UObject* Outer, const std::string& Name);
};
