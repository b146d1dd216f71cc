#pragma once
// The files a map names besides itself (buffers, images), looked up beside
// the map and nowhere else, and read only when they are regular files
// inside the mounted content folders. CheckGltfFile (GltfImport.h) is
// defined here: it reads the document and makes these checks, nothing more.
#include <string>
#include <string_view>

namespace tinygltf {
struct FsCallbacks;
}

namespace Gltf {

std::string PercentDecode(const std::string& Uri);

bool IsBinaryGltf(const std::string& Filename);

// The JSON document inside a whole file's Bytes: all of them for a .gltf,
// the first chunk of a .glb (as far as the file holds it; empty when it has
// no binary glTF header).
std::string_view JsonDocumentOf(std::string_view Bytes, bool bBinary);

// The first refusal is kept, so the map's one error line says why rather
// than "file not found".
class FExternalFiles
{
public:
    explicit FExternalFiles(const std::string& MapFilename);

    const std::string& GetFolder() const { return Folder; }
    const std::string& GetRefusal() const { return Refusal; }

    // Checks the file of a URI taken from the map (percent-encoded, relative
    // to the map). bMustExist: it is to be read, not only named.
    bool CheckUri(const std::string& Uri, bool bMustExist);

    // Path: the map's folder joined with a decoded URI.
    bool CheckPath(const std::string& Path, bool bMustExist);
    bool CheckPath(const std::string& Path, bool bMustExist, std::string& Reason);

    // The loader's file access, through the checks above.
    tinygltf::FsCallbacks Callbacks();

private:
    std::string Folder;
    std::string Refusal;
};

} // namespace Gltf
