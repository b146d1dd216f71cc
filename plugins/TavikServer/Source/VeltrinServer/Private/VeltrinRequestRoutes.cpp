/*
 * Holds the fixed table of request kinds and finds the row of the first member a request holds.
 * Each row pairs a presence test with a log label, what the kind needs of the map, a reader for
 * the map name and a render flag. It also names the answering method. Only the render row has no
 * answer method and only render sets the flag.
 */
#include "VeltrinRequestRoutes.h"

namespace {
using FRequest = orsem::RequestWrapper;

// In the order the envelope's members are tested: the first member present
// is served, the others are ignored.
constexpr FVeltrinRequestRoute Routes[] = {
    {&FRequest::has_project, "Project Request", EVeltrinMapNeed::None, nullptr, false,
        &FVeltrinUE4Server::SendProjectInfo},
    {&FRequest::has_map, "Map Request", EVeltrinMapNeed::Open,
        [](const FRequest& Request) -> const std::string& { return Request.map().map_name(); }, false,
        &FVeltrinUE4Server::SendMapInfo},
    {&FRequest::has_sequence, "Sequence Request", EVeltrinMapNeed::Open,
        [](const FRequest& Request) -> const std::string& { return Request.sequence().map_name(); }, false,
        &FVeltrinUE4Server::SendSequenceInfo},
    {&FRequest::has_render, "Render Request", EVeltrinMapNeed::Open,
        [](const FRequest& Request) -> const std::string& { return Request.render().info().unreal_map_name(); }, true,
        nullptr},
    {&FRequest::has_metadata, "Metadata Request", EVeltrinMapNeed::Open,
        [](const FRequest& Request) -> const std::string& { return Request.metadata().map_name(); }, false,
        &FVeltrinUE4Server::SendMetadata},
    // Only a map that exists is opened for its stencil-layer table; without
    // one the knobs are answered at once.
    {&FRequest::has_render_info, "Render Info Request", EVeltrinMapNeed::IfItExists,
        [](const FRequest& Request) -> const std::string& { return Request.render_info().map_name(); }, false,
        &FVeltrinUE4Server::SendRenderPassInfo},
    {&FRequest::has_available_channels, "Channels Request", EVeltrinMapNeed::None, nullptr, false,
        &FVeltrinUE4Server::SendAvailableChannels},
    {&FRequest::has_version, "Version Request", EVeltrinMapNeed::None, nullptr, false,
        &FVeltrinUE4Server::SendServerVersion},
    {&FRequest::has_console_commands, "Console Commands Request", EVeltrinMapNeed::None, nullptr, false,
        &FVeltrinUE4Server::SendConsoleCommandsVerification},
};
}

// A linear scan, so table order decides. A request holding both a map and a render member gets the
// Map Request row, because map is tested first. The result is null when no row's member is
// present.
const FVeltrinRequestRoute* FindRequestRoute(const orsem::RequestWrapper& Request)
{
    for (const FVeltrinRequestRoute& Route : Routes)
    {
        // Calls the row's member-function pointer, the generated has_ test, on the request.
        if ((Request.*Route.IsPresent)())
        {
            return &Route;
        }
    }
    return nullptr;
}
