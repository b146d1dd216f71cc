// Image answers seen from a client, in one run against the real server:
// (a) the first render of a LivingRoom frame at 1920x1080 with the passes
//     rgba, WorldDepth, WorldNormal, BaseColor and Cryptomatte, with the map
//     already open, request to last byte;
// (b) the same request answered from the image cache, request to last byte,
//     as bytes of image per second, against
// (c) OpenSSL AES-256-CBC encrypting the same number of bytes in this
//     process (the floor: an answer from the cache costs one copy and one
//     encryption pass besides the transfer). Goal: (b) at least 0.7x (c).
//
// Usage: image_bench [--answers N] [--width W] [--height H] [--passes A,B,...] [--server PATH] [--log-level L]
#include "BenchServer.h"
#include "RenderCommand.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using FClock = std::chrono::steady_clock;

double Median(std::vector<double> Values)
{
    std::sort(Values.begin(), Values.end());
    return Values.empty() ? 0.0 : Values[Values.size() / 2];
}

// Seconds of one answered request; negative when it was not an image.
double TimeRequest(const TavikClient::FOptions& Options, const orsem::RequestWrapper& Request, size_t* OutBytes = nullptr)
{
    const auto Start = FClock::now();
    const TavikClient::FResult Result = TavikClient::Send(Options, Request);
    const double Seconds = std::chrono::duration<double>(FClock::now() - Start).count();
    if (Result.Status != TavikClient::EStatus::Ok || !Result.Response.has_render())
    {
        std::fprintf(stderr, "not an image answer: %s\n", Result.Detail.c_str());
        return -1.0;
    }
    if (OutBytes) *OutBytes = Result.Response.render().image().size();
    return Seconds;
}

// Seconds to encrypt Bytes with AES-256-CBC, padding off, key and IV
// derived as the server derives them.
double TimeEncryption(const std::string& Plain, std::string& Out)
{
    const EVP_CIPHER* Cipher = EVP_aes_256_cbc();
    unsigned char Key[EVP_MAX_KEY_LENGTH];
    unsigned char Iv[EVP_MAX_IV_LENGTH];
    const std::string Phrase = "bench pass phrase";
    EVP_BytesToKey(Cipher, EVP_sha1(), nullptr, reinterpret_cast<const unsigned char*>(Phrase.data()),
        static_cast<int>(Phrase.size()), 1, Key, Iv);
    const auto Start = FClock::now();
    EVP_CIPHER_CTX* Context = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(Context, Cipher, nullptr, Key, Iv);
    EVP_CIPHER_CTX_set_padding(Context, 0);
    Out.resize(Plain.size() + 16);
    int Length = 0, Final = 0;
    EVP_EncryptUpdate(Context, reinterpret_cast<unsigned char*>(Out.data()), &Length,
        reinterpret_cast<const unsigned char*>(Plain.data()), static_cast<int>(Plain.size()));
    EVP_EncryptFinal_ex(Context, reinterpret_cast<unsigned char*>(Out.data()) + Length, &Final);
    EVP_CIPHER_CTX_free(Context);
    return std::chrono::duration<double>(FClock::now() - Start).count();
}

} // namespace

int main(int argc, char** argv)
{
    int Answers = 30;
    int Width = 1920;
    int Height = 1080;
    std::string Passes = "rgba,WorldDepth,WorldNormal,BaseColor,Cryptomatte";
    const FBenchCommandLine Line =
        ParseBenchCommandLine(argc, argv, {{"--answers", &Answers}, {"--width", &Width}, {"--height", &Height}});
    Answers = std::max(1, Answers);
    for (int I = 1; I + 1 < argc; I += 2)
    {
        if (std::string(argv[I]) == "--passes") Passes = argv[I + 1];
    }

    FBenchServer Server(Line.ServerPath, Line.LogLevel);
    if (!Server.WaitUntilUp()) return 1;
    TavikClient::FOptions Options = Server.Options();
    Options.Timeout = std::chrono::seconds(600);

    // The map opens first, so that the render is timed on its own.
    orsem::RequestWrapper Map;
    Map.mutable_map()->set_map_name("/Game/Maps/LivingRoom");
    if (TavikClient::Send(Options, Map).Status != TavikClient::EStatus::Ok) return 1;

    TavikClient::FRenderArguments Arguments;
    Arguments.Map = "/Game/Maps/LivingRoom";
    Arguments.Sequence = "/Game/Sequences/Shot_0010";
    Arguments.Size = std::to_string(Width) + "x" + std::to_string(Height);
    for (size_t Start = 0; Start < Passes.size();)
    {
        const size_t Comma = std::min(Passes.find(',', Start), Passes.size());
        Arguments.Passes.push_back(Passes.substr(Start, Comma - Start));
        Start = Comma + 1;
    }
    orsem::RequestWrapper Request;
    std::string Error;
    if (!TavikClient::PrepareRenderRequest(Options, Arguments, Request, Error))
    {
        std::fprintf(stderr, "no render request: %s\n", Error.c_str());
        return 1;
    }
    const int Channels = Request.render().channel_list_size();
    size_t Bytes = 0;
    const double FirstRender = TimeRequest(Options, Request, &Bytes);
    if (FirstRender < 0) return 1;

    const std::string Plain(Bytes, '\x3f');
    std::string Cipher;
    std::vector<double> Cached, Encryption;
    for (int I = 0; I < Answers; ++I)
    {
        // Alternating, so that both see the same machine.
        const double Seconds = TimeRequest(Options, Request);
        if (Seconds < 0) return 1;
        Cached.push_back(Seconds);
        Encryption.push_back(TimeEncryption(Plain, Cipher));
    }
    const double CachedRate = static_cast<double>(Bytes) / Median(Cached);
    const double FloorRate = static_cast<double>(Bytes) / Median(Encryption);
    std::printf("image answers: %dx%d, passes %s, %d float channels, %zu bytes, %d cached answers, server log level %s\n",
        Width, Height, Passes.c_str(), Channels, Bytes, Answers, Line.LogLevel.c_str());
    std::printf("%-40s %9.1f ms\n", "(a) first render (map open), to last byte", FirstRender * 1e3);
    std::printf("%-40s %9.1f ms   %8.1f MB/s\n", "(b) cached answer, to last byte (median)", Median(Cached) * 1e3, CachedRate / 1e6);
    std::printf("%-40s %9.1f ms   %8.1f MB/s\n", "(c) AES-256-CBC in process (median)", Median(Encryption) * 1e3, FloorRate / 1e6);
    std::printf("ratio (b) / (c): %.2f (target: at least 0.70)\n", CachedRate / FloorRate);
    return 0;
}
