/*
 * Runs the client's decryption and turns any message it leaves in Short into a failure, even when
 * decryption itself succeeded.
 */
#include "ImageAnswer.h"

namespace ImageAnswer {
bool Decrypt(const orsem::RespondRender& Answer, const std::string& Passphrase, std::vector<float>& OutPixels,
    std::string& OutError)
{
    std::string Short;
    if (!TavikClient::DecryptImage(Answer, Passphrase, OutPixels, OutError, &Short))
    {
        return false;
    }
    if (!Short.empty())
    {
        OutError = Short;
        return false;
    }
    return true;
}
}
