#pragma once
#include <string>

struct FServerOptions
{
    std::string ProjectDir; // a folder with a project file, Config/ and Content/
    int Port = -1;          // -1: the project's setting
    bool bStart = false;    // start listening at launch
    std::string LogLevel = "Log";
    int PanelPort = 9080;         // the editor page with the server panel
    bool bPanelPortGiven = false; // --panel-port was on the command line: a taken port ends the run
    std::string PanelBind = "127.0.0.1";
    bool bNoPanel = false;
    std::string EngineDir;
    std::string PluginsDir;
    int MaxContentFileMiB = 512; // the largest content file read (ContentFiles::DefaultMaxFileBytes)
};

// Fills Options from the command line. Returns -1 to go on, or the exit
// status to leave with (0 after --help, 2 on a usage error).
int ParseServerOptions(int argc, char** argv, FServerOptions& Options);
// Blocks SIGINT and SIGTERM in the calling thread (and the threads it starts
// later), so that one that arrives before the server listens for it waits
// instead of killing the process. First thing in main.
void BlockStopSignals();
int RunServer(const FServerOptions& Options);
