// Channel layouts, file formats and sample depths that travel with every Image.
#pragma once

#include <cstdint>

// Channel layout of an Image or Pixel. The codes are stored in project files.
enum class PixelFormat : int32_t {
    Grey = 0, // one value: masks, height, roughness and the like
    RGB = 1, // red, green, blue
    RGBA = 2, // red, green, blue, alpha
    Normal = 3, // X, Y, Z of a unit vector, each in -1..1
    None = 4, // no pixel data
};

// Number of interleaved channels of a format; 0 for None and for unknown codes.
constexpr int channelCount(PixelFormat format)
{
    switch (format) {
    case PixelFormat::Grey:
        return 1;
    case PixelFormat::RGB:
        return 3;
    case PixelFormat::RGBA:
        return 4;
    case PixelFormat::Normal:
        return 3;
    default:
        return 0;
    }
}

// File format an Image was read from; chooses the extension when it is written again.
// Images read from other formats carry FreeImage's own type code, so any value may occur.
enum class SourceFormat : int32_t {
    BMP = 0,
    EXR = 1,
    JPEG = 2,
    PNG = 3,
    TGA = 4,
    TIFF = 5,
};

// Sample type of the file an Image came from; chooses the sample type when it is written.
enum class SampleDepth : int32_t {
    UInt8 = 1,
    UInt16 = 2,
    Int16 = 3,
    UInt32 = 5,
    Int32 = 6,
    Float32 = 7,
};

// File name extension (with the dot) for a source format; ".tif" for unknown codes,
// because TIFF can hold every layout and depth losslessly.
const char* extensionFor(SourceFormat format);
