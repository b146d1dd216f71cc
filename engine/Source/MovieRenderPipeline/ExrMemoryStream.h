#pragma once
// OpenEXR writes into this growable byte array instead of a file, so a file
// is encoded whole in memory and reaches the disk in one piece, only when it
// was encoded completely. The pipeline's EXR writer and the module's
// multi-layer output both write through it.
#include "Core/CoreTypes.h"

#include <OpenEXR/ImfIO.h>

#include <vector>

class FExrMemoryStream : public Imf::OStream
{
public:
    FExrMemoryStream();
    // Grows the array to exactly the position plus NumBytes when it holds
    // fewer, stores the bytes at the position and moves past them.
    void write(const char InData[], int NumBytes) override;
    uint64_t tellp() override;
    // A later write past the end grows the array.
    void seekp(uint64_t InPosition) override;

    const std::vector<uint8>& GetData() const { return Data; }
    // The bytes, without a copy; the stream is left empty. The output file
    // writes its offset table when it is destroyed: take them after that.
    std::vector<uint8> TakeData();

private:
    int64 Position = 0;
    std::vector<uint8> Data;
};
