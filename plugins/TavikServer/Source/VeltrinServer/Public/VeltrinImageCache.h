#pragma once
// The images of the last render by pass name, with the key of the request
// that made them: a request with the same key is answered from here without
// rendering again.
#include "Core/CoreTypes.h"
#include "Core/EngineString.h"
#include "Renderer/ImagePixelData.h"

#include "message.pb.h"

#include <array>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

namespace VeltrinImageTransfer {
class FImageAnswerSource;
}

// Per source channel R, G, B, A of one cached pass: whether it is wanted and
// the output channel it goes to.
using FVeltrinChannelPairs = std::array<std::pair<bool, int32>, 4>;
// Pass name (ordered without regard to case) to its four pairs.
using FVeltrinChannelSelection = std::map<std::string, FVeltrinChannelPairs, EngineString::FCaseInsensitiveLess>;

class FVeltrinImageCache
{
public:
    // The key of a render request: the knobs that trigger a render, the
    // render info, every camera and the console commands.
    static std::string MakeKey(const orsem::RequestWrapper& Request);

    // Stores Image under PassName (compared without regard to case),
    // replacing and freeing an older image of that name.
    void Store(const std::string& PassName, std::shared_ptr<const FImagePixelData> Image);
    // The image of PassName, or null.
    const FImagePixelData* Find(const std::string& PassName) const;
    size_t GetNum() const { return Images.size(); }
    bool IsEmpty() const { return Images.empty(); }
    const std::string& GetKey() const { return Key; }

    // Computes the key of Request into OutKey; true when the cache holds
    // this render and every requested pass.
    bool Holds(const orsem::RequestWrapper& Request, std::string& OutKey) const;
    // Forgets the images but not the key: a request with this key whose
    // passes are all gone renders again, and fills the cache anew.
    void ForgetImages() { Images.clear(); }
    // Forgets the images and the key.
    void Empty();
    // Forgets the images; the next ones are those of NewKey.
    void Reset(std::string NewKey);

    // Gives Source the image of each selected pass, from which it copies the
    // selected channels as the answer is sent; a pass the cache lacks leaves
    // its channels at zero, with an Error.
    void Fill(VeltrinImageTransfer::FImageAnswerSource& Source, const FVeltrinChannelSelection& Selection) const;

private:
    // Shared with the answers being sent from them, which may outlive the
    // entry.
    std::unordered_map<std::string, std::shared_ptr<const FImagePixelData>, EngineString::FCaseInsensitiveHash,
        EngineString::FCaseInsensitiveEqual>
        Images;
    std::string Key;
};
