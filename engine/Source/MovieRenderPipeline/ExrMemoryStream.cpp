/*
 * Keeps OpenEXR's output in a byte vector. write stores bytes at the current position and grows
 * the vector when needed, seekp moves that position anywhere, and TakeData hands the bytes over
 * and rewinds the stream.
 */
#include "MovieRenderPipeline/ExrMemoryStream.h"

#include <cstring>
#include <utility>

// The stream's own name is empty: nothing reads it but error messages.
FExrMemoryStream::FExrMemoryStream() : Imf::OStream("")
{}

void FExrMemoryStream::write(const char InData[], int NumBytes)
{
    const size_t End = static_cast<size_t>(Position) + static_cast<size_t>(NumBytes);
    // After a seek past the end, resize fills the gap with zeros before the copy.
    if (Data.size() < End) Data.resize(End);
    if (NumBytes > 0) std::memcpy(Data.data() + Position, InData, static_cast<size_t>(NumBytes));
    Position = static_cast<int64>(End);
}

uint64_t FExrMemoryStream::tellp()
{
    return static_cast<uint64_t>(Position);
}

void FExrMemoryStream::seekp(uint64_t InPosition)
{
    Position = static_cast<int64>(InPosition);
}

std::vector<uint8> FExrMemoryStream::TakeData()
{
    Position = 0;
    return std::exchange(Data, {});
}
