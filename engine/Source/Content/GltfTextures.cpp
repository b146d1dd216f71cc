/*
 * Resolves glTF texture references into decoded engine textures for one map, each texture and each
 * image at most once. Get looks up a texture, builds its sampler and asks DecodeImage for the
 * image's pixels; DecodeImage finds the encoded bytes in a buffer view, embedded data or an
 * external file and decodes them. Both paths pass every allocation through Charge against a
 * per-map byte budget. Failures are logged with the map name and yield no texture, so materials
 * fall back to their factors.
 */
#include "Content/GltfTextures.h"

#include "Content/ContentLimits.h"
#include "Content/GltfModel.h"
#include "Content/PackageLoader.h"
#include "Core/EngineString.h"
#include "Core/Logging.h"

#include <fmt/format.h>

namespace {
// Only clamp and mirrored repeat are mapped; repeat and any other value become Repeat.
ETextureWrap WrapOf(int Mode)
{
    switch (Mode)
    {
    case TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE: return ETextureWrap::Clamp;
    case TINYGLTF_TEXTURE_WRAP_MIRRORED_REPEAT: return ETextureWrap::Mirror;
    default: return ETextureWrap::Repeat;
    }
}
}

// The tried flags and caches are sized to the model's images and textures, so an index is checked
// against the model before it is used in them.
FGltfTextures::FGltfTextures(const tinygltf::Model& InModel, std::string InMapName, FReadExternal InReadExternal)
    : Model(InModel), MapName(std::move(InMapName)), ReadExternal(std::move(InReadExternal)),
      BudgetBytes(ContentLimits::Get().TextureMemoryBudgetBytes), ImageTried(InModel.images.size(), false),
      Images(InModel.images.size()), TextureTried(InModel.textures.size(), false), Textures(InModel.textures.size())
{}

std::string FGltfTextures::ImageName(int ImageIndex) const
{
    const tinygltf::Image& Image = Model.images[static_cast<size_t>(ImageIndex)];
    // A file is named by its URI, which is what a user looks for beside the map.
    if (!Image.uri.empty() && !tinygltf::IsDataURI(Image.uri))
        return "\"" + EngineString::EscapeInvalidUtf8(Image.uri) + "\"";
    if (!Image.name.empty()) return "\"" + EngineString::EscapeInvalidUtf8(Image.name) + "\"";
    return std::to_string(ImageIndex);
}

std::shared_ptr<FTextureData> FGltfTextures::DecodeImage(int ImageIndex)
{
    const tinygltf::Image& Image = Model.images[static_cast<size_t>(ImageIndex)];
    const std::string Name = ImageName(ImageIndex);
    std::vector<unsigned char> External;
    const unsigned char* Bytes = nullptr;
    size_t Size = 0;
    std::string Reason;
    // Sources are tried in order: buffer view, then bytes the loader embedded, then an external
    // URI read through ReadExternal.
    if (Image.bufferView >= 0)
    {
        // The loader hands buffer views over unchecked; the range is checked here.
        const auto View = static_cast<size_t>(Image.bufferView);
        if (View < Model.bufferViews.size() && Model.bufferViews[View].buffer >= 0 &&
            static_cast<size_t>(Model.bufferViews[View].buffer) < Model.buffers.size())
        {
            const tinygltf::BufferView& BufferView = Model.bufferViews[View];
            const std::vector<unsigned char>& Data = Model.buffers[static_cast<size_t>(BufferView.buffer)].data;
            // Offset and length are compared against the size and the size minus the offset, so
            // their sum is never formed and cannot overflow.
            if (BufferView.byteOffset <= Data.size() && BufferView.byteLength <= Data.size() - BufferView.byteOffset)
            {
                Bytes = Data.data() + BufferView.byteOffset;
                Size = BufferView.byteLength;
            }
        }
        if (!Bytes) Reason = "image " + Name + " lies outside its buffer";
    }
    else if (!Image.image.empty())
    {
        // Embedded as data: the loader left its encoded bytes here.
        Bytes = Image.image.data();
        Size = Image.image.size();
    }
    else if (!Image.uri.empty())
    {
        std::string ReadReason;
        if (ReadExternal(Image.uri, External, ReadReason))
        {
            Bytes = External.data();
            Size = External.size();
        }
        else
        {
            Reason = "image " + Name + " cannot be read: " + ReadReason;
        }
    }
    else
    {
        Reason = "image " + Name + " has no data";
    }
    std::shared_ptr<FTextureData> Texture;
    int32 Width = 0, Height = 0;
    // ReadTextureSize and Charge each fill Reason on failure; with no Bytes, Reason was already
    // set above.
    if (Bytes && ReadTextureSize(Bytes, Size, Name, Width, Height, Reason) &&
        Charge(DecodedTextureBytes(Width, Height), fmt::format("image {} ({}x{})", Name, Width, Height), Reason))
    {
        Texture = DecodeTexture(Bytes, Size, Name, Reason);
        // Charged before decoding so that nothing is allocated past the
        // budget; a failed decode gives its share back.
        if (!Texture) UsedBytes -= DecodedTextureBytes(Width, Height);
    }
    if (!Texture)
    {
        // One error covers every failure above, using whichever Reason was set.
        VLOG(LogContent, Error, "{}: {}; materials sampling it use their factors alone", MapName, Reason);
    }
    return Texture;
}

bool FGltfTextures::Charge(uint64 Bytes, const std::string& What, std::string& OutReason)
{
    // Written as a subtraction so that UsedBytes plus Bytes is never formed; it holds because
    // UsedBytes is only raised here when it stays within BudgetBytes.
    if (Bytes <= BudgetBytes - UsedBytes)
    {
        UsedBytes += Bytes;
        return true;
    }
    OutReason = fmt::format("{} would take {} decoded, more than the {} left of the map's texture memory budget of {} "
                            "(TextureMemoryBudgetMiB)",
        What, ContentLimits::BytesText(Bytes), ContentLimits::BytesText(BudgetBytes - UsedBytes),
        ContentLimits::BytesText(BudgetBytes));
    return false;
}

FMaterialTexture FGltfTextures::Get(int TextureIndex, int TexCoord, const std::string& Where)
{
    FMaterialTexture Out;
    Out.TexCoord = TexCoord;
    // A negative index means the slot is unused and returns no texture without logging.
    if (TextureIndex < 0) return Out;
    const auto Index = static_cast<size_t>(TextureIndex);
    if (Index >= Model.textures.size())
    {
        // This check precedes the tried flags, so a missing texture is logged on every reference.
        VLOG(LogContent, Error, "{}: {} names the missing texture {}; it uses its factors alone", MapName, Where,
            TextureIndex);
        return Out;
    }
    // Each texture is resolved once; later references reuse Textures[Index], including a null
    // result, with no further logging.
    if (!TextureTried[Index])
    {
        TextureTried[Index] = true;
        const tinygltf::Texture& Source = Model.textures[Index];
        if (Source.source < 0 || static_cast<size_t>(Source.source) >= Model.images.size())
        {
            VLOG(LogContent, Error,
                "{}: texture {} has no PNG or JPEG image; materials sampling it use their factors alone", MapName,
                TextureIndex);
        }
        else
        {
            FTextureSampler Sampler;
            if (Source.sampler >= 0 && static_cast<size_t>(Source.sampler) < Model.samplers.size())
            {
                const tinygltf::Sampler& From = Model.samplers[static_cast<size_t>(Source.sampler)];
                Sampler.WrapU = WrapOf(From.wrapS);
                Sampler.WrapV = WrapOf(From.wrapT);
                Sampler.bNearestMagnification = From.magFilter == TINYGLTF_TEXTURE_FILTER_NEAREST;
                // Only the non-mipmap minification filters turn mips off; mipmap filters and an
                // unset filter keep them.
                Sampler.bNoMips = From.minFilter == TINYGLTF_TEXTURE_FILTER_NEAREST ||
                                  From.minFilter == TINYGLTF_TEXTURE_FILTER_LINEAR;
            }
            const auto ImageIndex = static_cast<size_t>(Source.source);
            // The first texture to decode an image gives it its sampler; a failed decode is not
            // retried, so later textures on that image get no texture and log nothing more.
            if (!ImageTried[ImageIndex])
            {
                ImageTried[ImageIndex] = true;
                Images[ImageIndex] = DecodeImage(Source.source);
                if (Images[ImageIndex]) Images[ImageIndex]->Sampler = Sampler;
            }
            const std::shared_ptr<FTextureData>& Image = Images[ImageIndex];
            std::string Reason;
            if (Image && Image->Sampler == Sampler)
            {
                // Textures that sample one image alike share its pixels.
                Textures[Index] = Image;
            }
            else if (Image && Charge(DecodedTextureBytes(Image->Width(), Image->Height()),
                                  fmt::format("texture {} (image {} with another sampler, so a copy of its texels)",
                                      TextureIndex, ImageName(Source.source)),
                                  Reason))
            {
                auto Copy = std::make_shared<FTextureData>(*Image);
                Copy->Sampler = Sampler;
                Textures[Index] = std::move(Copy);
            }
            else if (Image)
            {
                VLOG(LogContent, Error, "{}: {}; materials sampling it use their factors alone", MapName, Reason);
            }
        }
    }
    // Out.Texture is null whenever resolution failed, which leaves the material on its factors.
    Out.Texture = Textures[Index];
    return Out;
}
