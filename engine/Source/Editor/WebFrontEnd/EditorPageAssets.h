#pragma once
// The files of the editor page, compiled into the program from Page/.
#include <string_view>

struct FEditorPageAsset
{
    std::string_view Path;        // "/editor.js"
    std::string_view ContentType; // "text/javascript; charset=utf-8"
    std::string_view Content;
};

// The asset served at Path ("/" is index.html), or null.
const FEditorPageAsset* FindEditorPageAsset(std::string_view Path);
