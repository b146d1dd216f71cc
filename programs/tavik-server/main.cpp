// tavik-server: the editor host. Opens a project, loads the plugin's modules
// and runs the editor loop; with --start the render server listens at once.
#include "ServerMain.h"

int main(int argc, char** argv)
{
    BlockStopSignals();
    FServerOptions Options;
    if (const int Exit = ParseServerOptions(argc, argv, Options); Exit >= 0)
    {
        return Exit;
    }
    return RunServer(Options);
}
