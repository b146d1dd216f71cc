// Replays fuzz inputs (files, or every file of the folders given) through the
// fuzz target, for builds without libFuzzer.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Defined by the fuzz target linked with this file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);

int main(int argc, char** argv)
{
    int Replayed = 0;
    // Reads the whole file as bytes; a file that cannot be opened yields zero bytes, which are
    // still passed to the target and counted.
    auto Replay = [&](const std::filesystem::path& Path) {
        std::ifstream In(Path, std::ios::binary);
        const std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(Bytes.data(), Bytes.size());
        ++Replayed;
    };
    for (int I = 1; I < argc; ++I)
    {
        if (std::filesystem::is_directory(argv[I]))
        {
            // Only the folder's own regular files are replayed, without descending into
            // subfolders.
            for (const auto& Entry : std::filesystem::directory_iterator(argv[I]))
            {
                if (Entry.is_regular_file()) Replay(Entry.path());
            }
        }
        else
        {
            Replay(argv[I]);
        }
    }
    std::printf("replayed %d inputs\n", Replayed);
    // Exits with 1 when nothing was replayed, as with no arguments or only empty folders.
    return Replayed > 0 ? 0 : 1;
}
