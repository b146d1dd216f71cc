/*
 * Finds and checks the JSON document of a .gltf or .glb map, and keeps every file the map names
 * confined to the map's folder and the mounted content folders. ReadGltfDocument reads a .glb's
 * header and then only its JSON chunk, so the binary chunk is never loaded. It also bounds nesting
 * before parsing and requires asset.version 2.x. FExternalFiles decodes each URI, joins it to the
 * map's absolute folder and checks it, recording the first refusal so callers can report it. Its
 * Callbacks route the loader's file reads through the same check, and CheckGltfFile runs the check
 * over buffer and image URIs without reading any geometry.
 */
#include "Content/GltfFiles.h"

#include "Content/ContentFiles.h"
#include "Content/GltfImport.h"
#include "Content/GltfModel.h"
#include "Content/JsonContent.h"
#include "Core/EngineString.h"
#include "Core/JsonNesting.h"
#include "Core/Paths.h"

#include <cstring>

namespace Gltf {

using JsonContent::json;

// A .glb has a 12-byte header, then the first chunk's length at byte 12 and its type at byte 16,
// with its data from byte 20; the first chunk is taken to be the JSON document.
std::string_view JsonDocumentOf(std::string_view Bytes, bool bBinary)
{
    if (!bBinary)
    {
        return Bytes;
    }
    // A .glb shorter than both headers, or without the "glTF" magic, yields an empty view.
    if (Bytes.size() < 20 || Bytes.compare(0, 4, "glTF") != 0)
    {
        return {};
    }
    uint32_t ChunkLength = 0;
    // memcpy reads the length without an unaligned load; the bytes are taken in host order.
    std::memcpy(&ChunkLength, Bytes.data() + 12, 4);
    // The size check above keeps position 20 in range, and substr clamps the count, so a length
    // past the file yields only the bytes present.
    return Bytes.substr(20, ChunkLength);
}

namespace {
// The JSON document of a glTF file without its binary chunk.
bool ReadGltfDocument(const std::string& Filename, json& OutDocument, std::string& OutReason)
{
    std::string Text;
    if (IsBinaryGltf(Filename))
    {
        // Header (magic, version, length) and the first chunk's header.
        std::string Header;
        // The 20-byte limit reads only the file header and the first chunk's header, to learn the
        // chunk's length before reading it.
        if (!ContentFiles::ReadRegularFile(Filename, Header, OutReason, 20))
        {
            return false;
        }
        uint32_t Words[5] = {};
        // Words stays all zero when fewer than 20 bytes arrived, so the checks below refuse it.
        if (Header.size() == 20) std::memcpy(Words, Header.data(), 20);
        // Words[1] is the container version and Words[4] the first chunk's type, which must be the
        // JSON chunk type the reason names.
        if (Header.size() < 20 || Header.compare(0, 4, "glTF") != 0 || Words[1] != 2 || Words[4] != 0x4E4F534Au)
        {
            OutReason = "not a valid glTF 2.0 file: no binary glTF 2.0 header with a JSON chunk";
            return false;
        }
        std::string Head;
        // The second read stops at the end of the JSON chunk; uint64 keeps 20 plus a chunk length
        // near 2^32 from wrapping in 32 bits.
        if (!ContentFiles::ReadRegularFile(Filename, Head, OutReason, uint64(20) + Words[3]))
        {
            return false;
        }
        // A short read means the file ends before the chunk length it declares.
        if (Head.size() < uint64(20) + Words[3])
        {
            OutReason = "not a valid glTF 2.0 file: the JSON chunk runs past the end of the file";
            return false;
        }
        Text = Head.substr(20);
    }
    else if (!ContentFiles::ReadRegularFile(Filename, Text, OutReason))
    {
        return false;
    }
    // The depth limit is applied to the raw text before any parse.
    if (JsonNesting::Exceeds(Text))
    {
        OutReason = "not a valid glTF 2.0 file: " + JsonNesting::Refusal();
        return false;
    }
    // With exceptions off, malformed text gives a discarded value instead of throwing.
    OutDocument = json::parse(Text, nullptr, false);
    if (OutDocument.is_discarded() || !OutDocument.is_object())
    {
        OutReason = "not a valid glTF 2.0 file: the document is not a JSON object";
        return false;
    }
    const auto Asset = OutDocument.find("asset");
    // The version must be a string beginning "2.": "2.0" and "2.1" pass, while "1.0" or the number
    // 2 fail.
    if (Asset == OutDocument.end() || !Asset->is_object() || !Asset->contains("version") ||
        !(*Asset)["version"].is_string() || !(*Asset)["version"].get<std::string>().starts_with("2."))
    {
        OutReason = "not a valid glTF 2.0 file: its asset.version is not 2.x";
        return false;
    }
    return true;
}

// Every buffer and image URI that names a file; Visit(Uri, bIsBuffer).
template <typename VisitFunction>
bool ForEachExternalUri(const json& Document, VisitFunction Visit)
{
    // Buffers are visited before images, and bIsBuffer is true only for buffers; a false return
    // from Visit stops the whole walk.
    for (const char* Key : {"buffers", "images"})
    {
        const auto List = Document.find(Key);
        if (List == Document.end() || !List->is_array()) continue;
        for (const json& Entry : *List)
        {
            if (!Entry.is_object() || !Entry.contains("uri") || !Entry["uri"].is_string()) continue;
            const std::string Uri = Entry["uri"].get<std::string>();
            // Data URIs embed their bytes and name no file.
            if (tinygltf::IsDataURI(Uri)) continue;
            if (!Visit(Uri, std::strcmp(Key, "buffers") == 0)) return false;
        }
    }
    return true;
}
} // namespace

// An escape needs two hex digits after '%': "a%20b" becomes "a b", while "%zz" and a trailing "%4"
// are kept as written.
std::string PercentDecode(const std::string& Uri)
{
    auto HexValue = [](char C) -> int {
        if (C >= '0' && C <= '9') return C - '0';
        if (C >= 'a' && C <= 'f') return C - 'a' + 10;
        if (C >= 'A' && C <= 'F') return C - 'A' + 10;
        return -1;
    };
    std::string Out;
    for (size_t I = 0; I < Uri.size(); ++I)
    {
        if (Uri[I] == '%' && I + 2 < Uri.size() && HexValue(Uri[I + 1]) >= 0 && HexValue(Uri[I + 2]) >= 0)
        {
            Out.push_back(static_cast<char>(HexValue(Uri[I + 1]) * 16 + HexValue(Uri[I + 2])));
            I += 2;
        }
        else
        {
            Out.push_back(Uri[I]);
        }
    }
    return Out;
}

// Every URI of the map resolves against this absolute folder.
FExternalFiles::FExternalFiles(const std::string& MapFilename)
    : Folder(FPaths::GetPath(FPaths::ConvertToAbsolute(MapFilename)))
{}

bool FExternalFiles::CheckUri(const std::string& Uri, bool bMustExist)
{
    // The URI is decoded before joining, so "My%20Mesh.bin" names "<Folder>/My Mesh.bin".
    return CheckPath(Folder + "/" + PercentDecode(Uri), bMustExist);
}

bool FExternalFiles::CheckPath(const std::string& Path, bool bMustExist)
{
    std::string Reason;
    return CheckPath(Path, bMustExist, Reason);
}

bool FExternalFiles::CheckPath(const std::string& Path, bool bMustExist, std::string& Reason)
{
    // Requiring Folder plus a separator refuses sibling folders that share a prefix: with Folder
    // "/c/Maps", "/c/MapsOld/a.bin" is refused.
    if (!Path.starts_with(Folder + "/"))
    {
        // The loader's fall-back to the working directory.
        Reason = "the file lies outside the map's folder";
        return false;
    }
    // Named is the path below the folder, with invalid UTF-8 escaped so it can appear in a
    // message.
    const std::string Named = EngineString::EscapeInvalidUtf8(Path.substr(Folder.size() + 1));
    if (!ContentFiles::IsInsideMounts(Path))
    {
        Reason = "the external file \"" + Named + "\" lies outside the project's content folders";
    }
    else if (bMustExist && !ContentFiles::CheckContentFile(Path, Reason))
    {
        Reason = "the external file \"" + Named + "\": " + Reason;
    }
    // Only the first refusal is stored; later failures still return false but leave Refusal as it
    // was.
    if (!Reason.empty() && Refusal.empty())
    {
        Refusal = Reason;
    }
    return Reason.empty();
}

tinygltf::FsCallbacks FExternalFiles::Callbacks()
{
    tinygltf::FsCallbacks Out;
    // Self is the user_data set below, so the returned callbacks must not outlive this object.
    Out.FileExists = [](const std::string& Path, void* Self) {
        return static_cast<FExternalFiles*>(Self)->CheckPath(Path, true);
    };
    // The path is returned unchanged, so the prefix check sees the path exactly as the loader
    // built it.
    Out.ExpandFilePath = [](const std::string& Path, void*) { return Path; };
    Out.ReadWholeFile = [](std::vector<unsigned char>* Bytes, std::string* Error, const std::string& Path, void* Self) {
        std::string Reason;
        // A refused check leaves the local Reason empty, so the loader gets an empty Error; the
        // cause is kept in Refusal instead.
        if (!static_cast<FExternalFiles*>(Self)->CheckPath(Path, true) ||
            !ContentFiles::ReadRegularFile(Path, *Bytes, Reason))
        {
            if (Error) *Error = Reason;
            return false;
        }
        return true;
    };
    Out.WriteWholeFile = [](std::string* Error, const std::string&, const std::vector<unsigned char>&, void*) {
        if (Error) *Error = "content is never written";
        return false;
    };
    Out.user_data = this;
    return Out;
}

bool IsBinaryGltf(const std::string& Filename)
{
    // The test ignores case, so "Map.GLB" counts as binary.
    return EngineString::ToLower(Filename).ends_with(".glb");
}

} // namespace Gltf

bool CheckGltfFile(const std::string& Filename, std::string& OutReason)
{
    using namespace Gltf;
    json Document;
    if (!ReadGltfDocument(Filename, Document, OutReason))
    {
        return false;
    }
    FExternalFiles Files(Filename);
    if (!ForEachExternalUri(
            Document, [&Files](const std::string& Uri, bool bBuffer) { return Files.CheckUri(Uri, bBuffer); }))
    {
        OutReason = Files.GetRefusal();
        return false;
    }
    return true;
}
