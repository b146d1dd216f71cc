#pragma once
// Reads an image answer the way a client does, with the client's own
// decryption, but strictly: an answer that does not hold every float of its
// image is a failure here, where the client fills the rest with zeros.
#include "ImageCipher.h"
#include "RenderCommand.h"
#include "message.pb.h"

#include <string>
#include <vector>

namespace ImageAnswer {
// The image pass phrase the server uses unless told otherwise.
inline const std::string DefaultPassphrase = ImageCipher::DefaultPassphrase;

// Decrypts the answer's image into width x height x channels floats; false
// with a reason when the answer is not decryptable or holds fewer floats.
// Padding bytes past them are dropped.
bool Decrypt(const orsem::RespondRender& Answer, const std::string& Passphrase, std::vector<float>& OutPixels,
    std::string& OutError);
}
