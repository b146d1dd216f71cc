// The dispatcher's order and its fixed answers, against the real server.
#include "TestProject.h"

#include <gtest/gtest.h>

#include <google/protobuf/text_format.h>

#include <csignal>
#include <thread>

namespace {

// The exact answer the server gives when no member of the request is one its dispatcher handles;
// the empty request in the cases is compared against it byte for byte, so any change to the
// server's wording fails here.
const char* const UnknownRequest =
    "The TavikServer plugin does not know how to handle your request. You may need to update to the latest "
    "TavikServer version to access this feature.";
// The answer for a render whose absolute output path names a folder that is absent; the
// metadata-plus-render case expects it verbatim.
const char* const MissingDirectory =
    "The directory does not exist on the machine running Unreal. Please choose a valid directory.";

// Builds a request from protobuf text format so each case can be written as one readable string.
orsem::RequestWrapper FromText(const std::string& Text)
{
    orsem::RequestWrapper Request;
    google::protobuf::TextFormat::Parser Parser;
    // Partial messages are accepted, so a case may leave required fields unset and still be sent.
    Parser.AllowPartialMessage(true);
    // A parse failure counts as a non-fatal failure that shows the text, and the half-filled
    // request is still returned and sent.
    EXPECT_TRUE(Parser.ParseFromString(Text, &Request)) << Text;
    return Request;
}

TEST(Dispatch, OrderAndFixedAnswers)
{
    FServerUnderTest Server;
    ASSERT_TRUE(Server.IsUp()) << Server.Log();

    // One dispatch case: a null ExpectedError means the answer must carry no error and must set
    // ExpectedMember instead.
    struct FCase
    {
        const char* Request;
        const char* ExpectedError; // null: no error answer expected
        const char* ExpectedMember;
        // Checked only when set, so most cases leave it null.
        const char* ForbiddenMember = nullptr;
    };
    const FCase Cases[] = {
        // The first present member in the dispatcher's order wins.
        {"project {} version {}", nullptr, "project", "version"},
        {"version {} console_commands { commands {} }", nullptr, "version"},
        // render is tested before metadata and render_info.
        {"metadata { map_name: \"/Game/X\" sequence_name: \"/Game/S\" } render { output_parameters { file_path: "
         "\"/no/such/dir/f.exr\" } }",
            MissingDirectory, nullptr},
        // A relative path is refused before its folder is looked for.
        {"render_info {} render { output_parameters { file_path: \"relative-without-directory.exr\" } }",
            "The output path relative-without-directory.exr is relative, and the server's working directory is not "
            "the client's: give an absolute path.",
            nullptr},
        {"", UnknownRequest, nullptr},
        {"console_commands { commands { } }", nullptr, "console_commands"},
    };
    // All cases go to the same server in order, so each later case runs against whatever state the
    // earlier ones left.
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Request);
        const auto Answer = Server.Send(FromText(Case.Request));
        // Ok only says an answer came back; refusals by the protocol arrive inside the response
        // and are checked below.
        ASSERT_EQ(Answer.Status, TavikClient::EStatus::Ok) << Answer.Detail;
        if (Case.ForbiddenMember)
        {
            // The member is looked up by its field name in RespondWrapper, so names in the cases
            // must match that message's field names exactly.
            const auto* Field = orsem::RespondWrapper::descriptor()->FindFieldByName(Case.ForbiddenMember);
            EXPECT_FALSE(Answer.Response.GetReflection()->HasField(Answer.Response, Field));
        }
        if (Case.ExpectedError)
        {
            // ASSERT ends the whole test at the first case that lacks an error, rather than
            // reading error() from an answer that has none.
            ASSERT_TRUE(Answer.Response.has_error());
            EXPECT_EQ(Answer.Response.error().error_message(), Case.ExpectedError);
        }
        else
        {
            // On failure this prints the error text, which protobuf gives as an empty string when
            // the member is unset.
            EXPECT_FALSE(Answer.Response.has_error()) << Answer.Response.error().error_message();
            const auto* Field = orsem::RespondWrapper::descriptor()->FindFieldByName(Case.ExpectedMember);
            // Catches a misspelled member name in the cases before HasField is asked about it.
            ASSERT_NE(Field, nullptr);
            EXPECT_TRUE(Answer.Response.GetReflection()->HasField(Answer.Response, Field));
        }
    }
    // Waited for after every case has run: the render handler must log even though both render
    // cases were refused, and no log line is required for metadata or render_info.
    EXPECT_TRUE(Server.WaitForLog("] Project Request"));
    EXPECT_TRUE(Server.WaitForLog("] Render Request"));
    EXPECT_TRUE(Server.WaitForLog("] Version Request"));
    EXPECT_TRUE(Server.WaitForLog("] Console Commands Request"));
}

TEST(Dispatch, ConsoleVariableVerification)
{
    FServerUnderTest Server;
    ASSERT_TRUE(Server.IsUp()) << Server.Log();
    struct FCase
    {
        std::vector<std::string> Names;
        // A null value means the answer must leave error_message unset, not merely empty.
        const char* Expected; // null: the field is absent
    };
    const FCase Cases[] = {
        {{}, nullptr},
        {{"r.ScreenPercentage", "r.customdepth"}, nullptr},
        {{"r.ScreenPercentage", "r.NoSuchThing", "r.AlsoMissing"},
            "Failed to find a console variable named r.NoSuchThing. Make sure the spelling is correct."},
        // Console commands are not variables.
        {{"stat"}, "Failed to find a console variable named stat. Make sure the spelling is correct."},
        // The name is quoted as received, bytes and all; the lookup sees '?'.
        {{"r.Screen\xc3\xa9"},
            "Failed to find a console variable named r.Screen\xc3\xa9. Make sure the spelling is correct."},
    };
    for (const FCase& Case : Cases)
    {
        orsem::RequestWrapper Request;
        auto* Commands = Request.mutable_console_commands()->mutable_commands();
        for (const std::string& Name : Case.Names)
        {
            auto* Variable = Commands->add_variables();
            Variable->set_name(Name);
            // The value plays no part in the lookup; only the names are checked.
            Variable->set_value(1.0f);
        }
        const auto Answer = Server.Send(Request);
        ASSERT_EQ(Answer.Status, TavikClient::EStatus::Ok) << Answer.Detail;
        // Unknown variables are reported inside the console_commands answer, not as a top-level
        // error.
        ASSERT_TRUE(Answer.Response.has_console_commands());
        if (Case.Expected)
        {
            // Only the first unknown name is quoted: the three-name case expects r.NoSuchThing and
            // not r.AlsoMissing.
            EXPECT_EQ(Answer.Response.console_commands().error_message(), Case.Expected);
        }
        else
        {
            EXPECT_FALSE(Answer.Response.console_commands().has_error_message());
        }
    }
}

TEST(Dispatch, PortInUseIsReportedAndTheServerStaysOffline)
{
    FServerUnderTest First;
    ASSERT_TRUE(First.IsUp()) << First.Log();
    FTestProjectCopy Project;
    FTempDir LogDir;
    FTestProcess Process;
    ASSERT_TRUE(
        Process.Start(ServerBinary(), {"--project", Project.Dir(), "--port", std::to_string(First.Port()), "--start"},
            LogDir.Path() + "/second.log"));
    const std::string Expected =
        "Cannot start listening on port " + std::to_string(First.Port()) + ". The port might already be in use.";
    bool bLogged = false;
    // Polls up to 500 times, 10 ms apart, so it gives up after about five seconds.
    for (int I = 0; I < 500 && !bLogged; ++I)
    {
        // The log category and the Error verbosity are part of the text matched.
        bLogged = Process.ReadOutput().find("VeltrinServerLog: Error: " + Expected) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(bLogged) << Process.ReadOutput();
    EXPECT_NE(Process.ReadOutput().find("Failed to start network server"), std::string::npos);
    // The process goes on (the panel can start it on another port).
    EXPECT_TRUE(Process.IsRunning());
    // The stop after SIGTERM must report 0.
    EXPECT_EQ(Process.Stop(SIGTERM), 0);
}

} // namespace
