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
// The bytes of a PNG of one colour (RGB), for texture fixtures: a large one
// stays a few hundred bytes, as a real texture's file is small beside what it
// takes decoded.
std::string EncodeSolidPng(int Width, int Height, unsigned char Red, unsigned char Green, unsigned char Blue);
// A black PNG (RGB) of any size, made at once however large: its pixel
// data is one run of zeros, written as repeated deflate matches, so an
// 8192 x 8192 image is 1.3 MB made in milliseconds.
std::string EncodeBlackPng(int Width, int Height);
