#include "ImageAnswer.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

namespace ImageAnswer
{
namespace
{
std::string Run(const std::string& Input, const std::string& Passphrase, bool bEncrypt)
{
    const EVP_CIPHER* Cipher = EVP_aes_256_cbc();
    unsigned char Key[EVP_MAX_KEY_LENGTH];
    unsigned char Iv[EVP_MAX_IV_LENGTH];
    EVP_BytesToKey(Cipher, EVP_sha1(), nullptr, reinterpret_cast<const unsigned char*>(Passphrase.data()),
        static_cast<int>(Passphrase.size()), 1, Key, Iv);
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> Context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::string Output(Input.size() + 16, '\0');
    int Length = 0;
    int Final = 0;
    if (!Context || EVP_CipherInit_ex(Context.get(), Cipher, nullptr, Key, Iv, bEncrypt ? 1 : 0) != 1)
    {
        return {};
    }
    EVP_CIPHER_CTX_set_padding(Context.get(), 0);
    const size_t Whole = Input.size() / 16 * 16;
    if (EVP_CipherUpdate(Context.get(), reinterpret_cast<unsigned char*>(Output.data()), &Length,
            reinterpret_cast<const unsigned char*>(Input.data()), static_cast<int>(Whole)) != 1 ||
        EVP_CipherFinal_ex(Context.get(), reinterpret_cast<unsigned char*>(Output.data()) + Length, &Final) != 1)
    {
        return {};
    }
    Output.resize(static_cast<size_t>(Length + Final));
    return Output;
}
} // namespace

bool Decrypt(const orsem::RespondRender& Answer, const std::string& Passphrase, std::vector<float>& OutPixels,
    std::string& OutError)
{
    const size_t Count = static_cast<size_t>(Answer.width()) * static_cast<size_t>(Answer.height()) *
        static_cast<size_t>(Answer.channels());
    if (Answer.image_size() < 0 || static_cast<size_t>(Answer.image_size()) != Answer.image().size() ||
        Answer.image().size() % 16 != 0)
    {
        OutError = "image_size " + std::to_string(Answer.image_size()) + " does not match " +
            std::to_string(Answer.image().size()) + " image bytes in whole blocks";
        return false;
    }
    const std::string Plain = Run(Answer.image(), Passphrase, false);
    if (Plain.size() < Count * sizeof(float))
    {
        OutError = "the image holds " + std::to_string(Plain.size()) + " bytes, fewer than " +
            std::to_string(Count * sizeof(float)) + " for its floats";
        return false;
    }
    OutPixels.resize(Count);
    if (Count > 0)
    {
        std::memcpy(OutPixels.data(), Plain.data(), Count * sizeof(float));
    }
    return true;
}

std::string Encrypt(const std::string& Bytes, const std::string& Passphrase)
{
    return Run(Bytes, Passphrase, true);
}
}
