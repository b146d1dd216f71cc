#pragma once
// Float RGBA images in EXR files, for golden-image tests: references are
// read and, when a test is asked to update them, written.
#include <string>
#include <vector>

struct FExrImage
{
    int Width = 0;
    int Height = 0;
    std::vector<float> Pixels; // R, G, B, A per pixel, rows from the top
};

// False with a reason on any failure (the library's exceptions stay here).
bool ReadExrImage(const std::string& Path, FExrImage& Out, std::string& OutError);
bool WriteExrImage(const std::string& Path, const FExrImage& Image, std::string& OutError);
// An 8-bit PNG of the image (values clamped to 0..1, written as they are).
bool WritePngPreview(const std::string& Path, const FExrImage& Image, std::string& OutError);
