// The route table is read by the dispatcher and by the render manager: for a
// request with several members, the map the manager waits for is the map of
// the member the dispatcher serves, and a member answered at once names none.
#include "VeltrinCustomRenderManager.h"
#include "VeltrinRequestRoutes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The members in the protocol's order, each naming a map of its own when it
// names one.
struct FMember
{
    const char* Name;
    void (*Set)(orsem::RequestWrapper&);
    const char* MapPath; // null: answered without a map
};
const FMember Members[] = {
    {"project", [](orsem::RequestWrapper& R) { R.mutable_project(); }, nullptr},
    {"map", [](orsem::RequestWrapper& R) { R.mutable_map()->set_map_name("/Game/FromMap"); }, "/Game/FromMap"},
    {"sequence", [](orsem::RequestWrapper& R) { R.mutable_sequence()->set_map_name("/Game/FromSequence"); },
        "/Game/FromSequence"},
    {"render",
        [](orsem::RequestWrapper& R) { R.mutable_render()->mutable_info()->set_unreal_map_name("/Game/FromRender"); },
        "/Game/FromRender"},
    {"metadata", [](orsem::RequestWrapper& R) { R.mutable_metadata()->set_map_name("/Game/FromMetadata"); },
        "/Game/FromMetadata"},
    {"render_info", [](orsem::RequestWrapper& R) { R.mutable_render_info()->set_map_name("/Game/FromRenderInfo"); },
        "/Game/FromRenderInfo"},
    {"available_channels", [](orsem::RequestWrapper& R) { R.mutable_available_channels(); }, nullptr},
    {"version", [](orsem::RequestWrapper& R) { R.mutable_version(); }, nullptr},
    {"console_commands", [](orsem::RequestWrapper& R) { R.mutable_console_commands(); }, nullptr},
};

TEST(RequestRoutes, TheMapWaitedForIsThatOfTheMemberServed)
{
    const size_t Count = std::size(Members);
    for (size_t First = 0; First < Count; ++First)
    {
        for (size_t Second = First; Second < Count; ++Second)
        {
            SCOPED_TRACE(std::string(Members[First].Name) + " + " + Members[Second].Name);
            orsem::RequestWrapper Request;
            Members[Second].Set(Request);
            Members[First].Set(Request);

            const FVeltrinRequestRoute* Route = FindRequestRoute(Request);
            ASSERT_NE(Route, nullptr);
            EXPECT_EQ(Route->bRender, std::string(Members[First].Name) == "render");

            std::string MapPath = "unchanged";
            const bool bNamesMap = UVeltrinCustomRenderManager::GetRequestMapPath(Request, MapPath);
            EXPECT_EQ(bNamesMap, Members[First].MapPath != nullptr);
            EXPECT_EQ(MapPath, Members[First].MapPath ? Members[First].MapPath : "unchanged");
            // Whatever is not rendered and needs no map is answered at once.
            EXPECT_EQ(Route->MapNeed == EVeltrinMapNeed::None, !bNamesMap);
            EXPECT_TRUE(Route->bRender || Route->Answer);
        }
    }
    EXPECT_EQ(FindRequestRoute(orsem::RequestWrapper()), nullptr);
}

} // namespace
