// The dispatcher's order and log lines, driven in-process: for every pair of
// request members, only the earlier one in the dispatch order is served.
#include "Core/Logging.h"
#include "ProjectContent.h"
#include "VeltrinServerLog.h"
#include "VeltrinUE4Server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class Dispatch : public testing::Test
{
protected:
    void SetUp() override { OpenExampleProjectContent(); }
    void TearDown() override { CloseProjectContent(); }
};

// The members in the order the dispatcher tests them, with their log lines.
struct FMember
{
    void (*Set)(orsem::RequestWrapper&);
    const char* LogLine;
};
const FMember Members[] = {
    {[](orsem::RequestWrapper& R) { R.mutable_project(); }, "Project Request"},
    {[](orsem::RequestWrapper& R) { R.mutable_map(); }, "Map Request"},
    {[](orsem::RequestWrapper& R) { R.mutable_sequence(); }, "Sequence Request"},
    {[](orsem::RequestWrapper& R) { R.mutable_render(); }, "Render Request"},
    {[](orsem::RequestWrapper& R) { R.mutable_metadata(); }, "Metadata Request"},
    {[](orsem::RequestWrapper& R) { R.mutable_render_info(); }, "Render Info Request"},
    {[](orsem::RequestWrapper& R) { R.mutable_available_channels(); }, "Channels Request"},
    {[](orsem::RequestWrapper& R) { R.mutable_version(); }, "Version Request"},
    {[](orsem::RequestWrapper& R) { R.mutable_console_commands(); }, "Console Commands Request"},
};

// The request lines the dispatcher wrote for connection Id.
std::vector<std::string> RequestLines(const FLogCapture& Log, int32 Id)
{
    const std::string Prefix = "[" + std::to_string(Id) + "] ";
    std::vector<std::string> Found;
    for (const FLogLine& Line : Log.Lines())
    {
        if (Line.Category == "VeltrinServerLog" && Line.Verbosity == ELogVerbosity::Log &&
            Line.Message.rfind(Prefix, 0) == 0 && Line.Message.find("Request") != std::string::npos)
        {
            Found.push_back(Line.Message.substr(Prefix.size()));
        }
    }
    return Found;
}

TEST_F(Dispatch, EarliestMemberInTheTableIsServedWithItsLogLine)
{
    // Connection ids no transport knows: the answers are refused, which
    // leaves the dispatcher's own lines to look at.
    int32 Id = 1000;
    const size_t Count = std::size(Members);
    for (size_t First = 0; First < Count; ++First)
    {
        for (size_t Second = First; Second < Count; ++Second)
        {
            SCOPED_TRACE(std::string(Members[First].LogLine) + " + " + Members[Second].LogLine);
            FLogCapture Log;
            orsem::RequestWrapper Request;
            Members[Second].Set(Request);
            Members[First].Set(Request);
            FVeltrinUE4Server::Get().HandleRequest(Request, ++Id);
            EXPECT_EQ(RequestLines(Log, Id), std::vector<std::string>{Members[First].LogLine});
        }
    }

    FLogCapture Log;
    FVeltrinUE4Server::Get().HandleRequest(orsem::RequestWrapper(), ++Id);
    EXPECT_TRUE(RequestLines(Log, Id).empty());
}

} // namespace
