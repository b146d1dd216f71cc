#pragma once
// The cipher of an image answer's pixels, for both ends: AES-256-CBC without
// padding, key and IV derived from a pass phrase (SHA-1, no salt, one round),
// as docs/protocol.md describes. The server encrypts with it, the client
// decrypts with it, and the benchmark measures the floor with it, so the
// three cannot drift apart.
#include <cstdint>
#include <string>

struct evp_cipher_ctx_st;

namespace ImageCipher {

// The pass phrase images are encrypted with when neither the environment
// nor the project names another.
inline constexpr const char* DefaultPassphrase = "Wq7Tz2Lp9Xv4Mb6K";
// The environment variable the server and the client both read first.
inline constexpr const char* PassphraseVariable = "TAVIK_IMAGE_PASSPHRASE";

// The cipher's block: every Update covers a whole number of them.
inline constexpr int64_t BlockSize = 16;

enum class EDirection : uint8_t
{
    Encrypt,
    Decrypt,
};

enum class EBeginResult : uint8_t
{
    Ready,
    // The pass phrase gave no key.
    NoKey,
    // No cipher context could be made.
    NoContext,
    // The context refused the key and IV.
    NoInit,
};

// One stream of whole blocks, one way. CBC chains every block to the one
// before, so a stream is fed in order, by one thread at a time.
class FCipher
{
public:
    FCipher() = default;
    ~FCipher();
    FCipher(const FCipher&) = delete;
    FCipher& operator=(const FCipher&) = delete;

    // Derives key and IV from Passphrase and starts a stream; a cipher may
    // be begun again for another stream.
    EBeginResult Begin(EDirection Direction, const std::string& Passphrase);
    // Count bytes from In to Out; Count is a multiple of BlockSize. False
    // when the library fails or keeps bytes back.
    bool Update(const uint8_t* In, int64_t Count, uint8_t* Out);
    // Ends the stream; with whole blocks nothing is left to write, so false
    // also when something is.
    bool Finish();

private:
    evp_cipher_ctx_st* Context = nullptr;
    EDirection Direction = EDirection::Encrypt;
};

} // namespace ImageCipher
