#pragma once
// Reads an image answer the way a client does: AES-256-CBC without padding,
// key and IV from the pass phrase (SHA-1, no salt, one round), then
// width x height x channels little-endian floats, bottom row first.
#include "message.pb.h"

#include <string>
#include <vector>

namespace ImageAnswer
{
// The image pass phrase the server uses unless told otherwise.
inline const std::string DefaultPassphrase = "Wq7Tz2Lp9Xv4Mb6K";

// Decrypts the answer's image into floats; false with a reason when the
// answer is not decryptable or holds fewer than width x height x channels
// floats. Padding bytes past them are dropped.
bool Decrypt(const orsem::RespondRender& Answer, const std::string& Passphrase, std::vector<float>& OutPixels,
    std::string& OutError);

// Encrypts Bytes the same way (whole blocks only), for comparisons.
std::string Encrypt(const std::string& Bytes, const std::string& Passphrase);
}
