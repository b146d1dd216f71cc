// The answers made from what the editor knows without rendering: the
// project's maps and level sequences, and the renderable actors, sequence
// cameras and metadata of the map open in the play session.
#include "VeltrinUE4Server.h"

#include "Content/AssetRegistry.h"
#include "Content/LevelSequence.h"
#include "Content/PackageName.h"
#include "Content/SoftObjectPath.h"
#include "Core/EngineString.h"
#include "Core/Paths.h"
#include "Engine/World.h"
#include "VeltrinCustomRenderManager.h"
#include "VeltrinServerLog.h"
#include "VeltrinTcpServer.h"
#include "VeltrinUE4SequenceHelpers.h"

// The name the map answer gives its table knob. The channel list reads the first cell of each row
// of every knob with this name, compared without regard to case, as the stencil actors.
const std::string StencilLayersKnobName = "stencilLayers";

// Lists every world asset under /Game, including subfolders and subclasses of world, and every
// level sequence with no package path set on its filter. Package names are sent, each followed by
// its count. The request's fields are not read.
void FVeltrinUE4Server::SendProjectInfo(const orsem::RequestWrapper&, int32 ConnectionId) const
{
    orsem::RespondWrapper Response;
    orsem::RespondProjectInfo* Project = Response.mutable_project();
    // The project file path is sent in absolute form.
    Project->set_project_path(FPaths::ConvertToAbsolute(FPaths::GetProjectFilePath()));

    IAssetRegistry& Registry = FAssetRegistryModule::GetRegistry();
    std::vector<FAssetData> Maps;
    FARFilter MapFilter;
    MapFilter.ClassNames = {UWorld::StaticClass()->GetName()};
    MapFilter.PackagePaths = {"/Game"};
    MapFilter.bRecursivePaths = true;
    MapFilter.bRecursiveClasses = true;
    Registry.GetAssets(MapFilter, Maps);
    for (const FAssetData& Map : Maps)
    {
        Project->add_maps(Map.PackageName);
    }
    Project->set_num_maps(static_cast<int32>(Maps.size()));

    std::vector<FAssetData> Sequences;
    FARFilter SequenceFilter;
    SequenceFilter.ClassNames = {ULevelSequence::StaticClass()->GetName()};
    SequenceFilter.bRecursiveClasses = true;
    Registry.GetAssets(SequenceFilter, Sequences);
    for (const FAssetData& Sequence : Sequences)
    {
        Project->add_sequence_names(Sequence.PackageName);
    }
    Project->set_num_sequences(static_cast<int32>(Sequences.size()));

    SendClientPacket(std::move(Response), ConnectionId);
}

// The knob is sent even when the map is not open in the play session; its table then has no rows.
void FVeltrinUE4Server::SendMapInfo(const orsem::RequestWrapper& Request, int32 ConnectionId) const
{
    std::vector<std::string> Names;
    GetAllRenderableActors(EngineString::FromWireBytes(Request.map().map_name()), Names);

    orsem::RespondWrapper Response;
    orsem::KnobAttribute* Knob = Response.mutable_map()->mutable_objects();
    Knob->set_name(StencilLayersKnobName);
    Knob->set_type(orsem::KnobAttribute::TABLE);
    Knob->set_should_trigger_rerender(false);
    orsem::KnobTable* Table = Knob->mutable_table();
    for (const std::string& Name : Names)
    {
        // Each actor becomes one row with a single cell, its name.
        Table->add_entries()->add_column_entries(Name);
    }
    SendClientPacket(std::move(Response), ConnectionId);
}

// The two failure cases share one exit: both are logged with the connection id, then sent to the
// client as an error.
void FVeltrinUE4Server::SendSequenceInfo(const orsem::RequestWrapper& Request, int32 ConnectionId) const
{
    const std::string MapPath = EngineString::FromWireBytes(Request.sequence().map_name());
    orsem::RespondWrapper Response;
    std::string Error;
    // An empty answer would read as a sequence without frames: a sequence
    // that cannot be sampled is an error the client can show.
    if (!RenderManager || !RenderManager->IsMapOpenInPIE(MapPath))
    {
        // The error names the map as the client sent it, after conversion from wire bytes.
        Error = "The map " + MapPath + " is not open.";
    }
    else if (RenderManager->GetSequenceInfo(Request, Response.mutable_sequence(), Error))
    {
        SendClientPacket(std::move(Response), ConnectionId);
        return;
    }
    VLOG(VeltrinServerLog, Warning, "[{}] {}", ConnectionId, Error);
    SendErrorMessage(Error, ConnectionId);
}

// A map not open in the play session still reaches BuildMetadata, with an empty actor list. Its
// result alone decides whether an answer or an error goes out.
void FVeltrinUE4Server::SendMetadata(const orsem::RequestWrapper& Request, int32 ConnectionId) const
{
    std::vector<AActor*> Actors;
    const std::string MapPath = EngineString::FromWireBytes(Request.metadata().map_name());
    if (RenderManager && RenderManager->IsMapOpenInPIE(MapPath))
    {
        GetAllActors(RenderManager->GetRenderingWorld(), Actors);
    }
    orsem::RespondWrapper Response;
    std::string Error;
    if (!VeltrinSequenceHelpers::BuildMetadata(Request.metadata(), Actors, *Response.mutable_metadata(), Error))
    {
        VLOG(VeltrinServerLog, Warning, "[{}] {}", ConnectionId, Error);
        SendErrorMessage(Error, ConnectionId);
        return;
    }
    SendClientPacket(std::move(Response), ConnectionId);
}

// Cheap checks come first, so an empty or malformed package name never triggers a load. A map open
// in the play session answers without loading anything.
bool FVeltrinUE4Server::MapExists(const std::string& MapPath) const
{
    if (MapPath.empty() || !FPackageName::IsValidLongPackageName(MapPath, false))
    {
        return false;
    }
    if (RenderManager && RenderManager->IsMapOpenInPIE(MapPath))
    {
        return true;
    }
    // The path is loaded. Cast returns null both when the load fails and when the asset is not a
    // world.
    return Cast<UWorld>(FSoftObjectPath(MapPath).TryLoad()) != nullptr;
}

// Null when there is no render manager.
UWorld* FVeltrinUE4Server::GetOpenWorld() const
{
    return RenderManager ? RenderManager->GetRenderingWorld() : nullptr;
}

// Appends to OutNames and never clears it. Nothing is added unless the map is the one open in the
// play session.
void FVeltrinUE4Server::GetAllRenderableActors(const std::string& MapPath, std::vector<std::string>& OutNames) const
{
    if (!RenderManager || !RenderManager->IsMapOpenInPIE(MapPath))
    {
        return;
    }
    GetRenderableActorNames(GetOpenWorld(), OutNames);
}

// Skips null actors, actors hidden in the editor, and an actor named DefaultPawn_0 in any case. An
// actor counts when any one of its components is a primitive that should render.
void FVeltrinUE4Server::GetRenderableActorNames(UWorld* World, std::vector<std::string>& OutNames) const
{
    std::vector<AActor*> Actors;
    GetAllActors(World, Actors);
    for (AActor* Actor : Actors)
    {
        if (!Actor || Actor->IsHiddenEd() || EngineString::EqualsIgnoreCase(Actor->GetName(), "DefaultPawn_0"))
        {
            continue;
        }
        for (UActorComponent* Component : Actor->GetComponents())
        {
            const UPrimitiveComponent* Primitive = Cast<UPrimitiveComponent>(Component);
            if (Primitive && Primitive->ShouldRender())
            {
                OutNames.push_back(Actor->GetName());
                // Stops at the first rendering primitive, so an actor with several such components
                // is listed once.
                break;
            }
        }
    }
}

// A null world leaves OutActors unchanged. Otherwise every actor the iterator yields is appended,
// including nulls, which callers filter.
void FVeltrinUE4Server::GetAllActors(UWorld* World, std::vector<AActor*>& OutActors) const
{
    if (!World)
    {
        return;
    }
    for (FActorIterator It(World); It; ++It)
    {
        OutActors.push_back(*It);
    }
}
