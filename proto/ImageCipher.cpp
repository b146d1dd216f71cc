/*
 * Wraps one OpenSSL AES-256-CBC stream in either direction. Calls go Begin, then any number of
 * Update, then Finish. Begin records the direction that Update and Finish follow, and a later
 * Begin starts a new stream on the same context.
 */
#include "ImageCipher.h"

#include <openssl/evp.h>

#include <algorithm>

namespace ImageCipher {

FCipher::~FCipher()
{
    if (Context)
    {
        EVP_CIPHER_CTX_free(Context);
    }
}

EBeginResult FCipher::Begin(EDirection InDirection, const std::string& Passphrase)
{
    const EVP_CIPHER* Cipher = EVP_aes_256_cbc();
    unsigned char Key[EVP_MAX_KEY_LENGTH];
    unsigned char Iv[EVP_MAX_IV_LENGTH];
    // EVP_BytesToKey returns the key length it produced, 32 bytes for AES-256, so any other value
    // means no usable key.
    if (EVP_BytesToKey(Cipher, EVP_sha1(), nullptr, reinterpret_cast<const unsigned char*>(Passphrase.data()),
            static_cast<int>(Passphrase.size()), 1, Key, Iv) != EVP_CIPHER_key_length(Cipher))
    {
        return EBeginResult::NoKey;
    }
    // The context is made on the first Begin only; later calls reinitialise the same one for the
    // new stream.
    if (!Context)
    {
        Context = EVP_CIPHER_CTX_new();
    }
    if (!Context)
    {
        return EBeginResult::NoContext;
    }
    Direction = InDirection;
    const int Initialised = Direction == EDirection::Encrypt ? EVP_EncryptInit_ex(Context, Cipher, nullptr, Key, Iv)
                                                             : EVP_DecryptInit_ex(Context, Cipher, nullptr, Key, Iv);
    // Padding off: the stream is whole blocks, and its length travels
    // beside it.
    if (Initialised != 1 || EVP_CIPHER_CTX_set_padding(Context, 0) != 1)
    {
        return EBeginResult::NoInit;
    }
    return EBeginResult::Ready;
}

bool FCipher::Update(const uint8_t* In, int64_t Count, uint8_t* Out)
{
    // The library counts in int: a larger stream goes in pieces.
    constexpr int64_t MaxPiece = int64_t{1} << 30;
    // Example: a Count of 3 GiB runs as three 1 GiB pieces, each written at the same Offset in Out
    // as it was read from In.
    for (int64_t Offset = 0; Offset < Count; Offset += MaxPiece)
    {
        const int Piece = static_cast<int>(std::min(MaxPiece, Count - Offset));
        int Length = 0;
        const int Done = Direction == EDirection::Encrypt
                             ? EVP_EncryptUpdate(Context, Out + Offset, &Length, In + Offset, Piece)
                             : EVP_DecryptUpdate(Context, Out + Offset, &Length, In + Offset, Piece);
        // With padding off and whole blocks the library writes exactly what it reads, so a short
        // Length means bytes were kept back.
        if (Done != 1 || Length != Piece)
        {
            return false;
        }
    }
    return true;
}

bool FCipher::Finish()
{
    unsigned char Rest[BlockSize];
    int Length = 0;
    const int Done = Direction == EDirection::Encrypt ? EVP_EncryptFinal_ex(Context, Rest, &Length)
                                                      : EVP_DecryptFinal_ex(Context, Rest, &Length);
    return Done == 1 && Length == 0;
}

} // namespace ImageCipher
