// The one raster type of Morvia: 32-bit float samples with 1, 3 or 4 interleaved channels.
#pragma once

#include "Pixel.h"
#include "PixelFormat.h"
#include "PixelKernels.h"

#include <cstddef>
#include <cstdint>

// Layout: the sample of channel c at (x, y) is data[(y * width + x) * channelCount + c], rows
// without gaps. Row 0 is the bottom row of the picture. Every access wraps around: an Image is
// a tile that repeats in both directions.
//
// Ownership: an Image owns its samples; it is created on the heap, passed by pointer and not
// copyable (use clone()). Threading: no locks; pixelAt and sample only read the fields and may
// run concurrently with each other and with writes to other pixels, as long as nobody replaces
// the storage (reset, resize, dropAlpha, toNormalMap from RGBA) meanwhile.
class Image {
public:
    float* data = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    PixelFormat format = PixelFormat::None;
    SourceFormat sourceFormat = SourceFormat::TIFF; // lossless for every layout
    SampleDepth sampleDepth = SampleDepth::Float32;
    bool invertX = false;
    bool invertY = false;
    bool xyUnsigned = false;
    bool zUnsigned = false;

    // Largest pixel count an Image may hold (16384 x 16384). Readers refuse larger files
    // before allocating, so a hostile header cannot make the program allocate without bound.
    static constexpr uint64_t kMaxPixels = uint64_t(16384) * 16384;
    static bool sizeIsSane(uint64_t width, uint64_t height)
    {
        return width * height <= kMaxPixels && width <= (1u << 24) && height <= (1u << 24);
    }

    Image() = default;
    // Takes ownership of data when given (width * height * channelCount floats, allocated with
    // new[]); otherwise allocates zero-filled storage. An impossible size gives an empty Image
    // (width = height = 0) of the requested format.
    Image(uint32_t width, uint32_t height, PixelFormat format, float* data = nullptr);
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // A deep copy with all fields.
    Image* clone() const;

    // Frees the old samples and allocates zero-filled storage; false (and an empty Image)
    // when the size is impossible or memory runs out.
    bool reset(uint32_t width, uint32_t height, PixelFormat format);
    void clear();
    int channelCount() const { return ::channelCount(format); }
    size_t pixelCount() const { return size_t(width) * height; }
    size_t sampleCount() const { return pixelCount() * channelCount(); }
    bool isEmpty() const { return data == nullptr || width == 0 || height == 0 || channelCount() == 0; }

    // Copies all samples into destination when format, width and height agree.
    void copyPixelsTo(Image* destination) const;
    // Copies format, sourceFormat, sampleDepth and the normal flags (not the pixels).
    void copyAttributesFrom(const Image& other);
    // Copies what writing the Image back to a file needs: sourceFormat, sampleDepth and the
    // normal flags (not the format, not the pixels).
    void copyFileAttributesFrom(const Image& other);
    void copyNormalFlagsFrom(const Image& other);

    // View of the pixel at (x mod width, y mod height), floored modulo.
    Pixel pixelAt(int32_t x, int32_t y) const
    {
        const size_t i
            = (size_t(PixelKernels::wrapIndex(y, height)) * width + PixelKernels::wrapIndex(x, width)) * channelCount();
        return Pixel::view(format, data + i);
    }
    // Pointer to the first sample of (x, y) without wrapping; the caller keeps 0 <= x < width.
    float* row(uint32_t y) const { return data + size_t(y) * width * channelCount(); }

    // mode 0 nearest, 1 bilinear; out is a value Pixel of this Image's format. Any other mode
    // (or an empty Image) leaves out unchanged.
    void sample(float x, float y, int mode, Pixel& out) const;

    // Bilinear resampling to a new size; an Image without data becomes zero-filled RGB.
    void resize(uint32_t newWidth, uint32_t newHeight);
    // RGBA becomes RGB keeping channels 0-2; an Image without data becomes zero-filled RGB.
    void dropAlpha();

    // Normal-map conversions (file colours <-> signed vectors); see ImageConversions.cpp.
    void toNormalMap(bool invertX, bool invertY, bool xyUnsigned, bool zUnsigned);
    void fromNormalMap();
    void fixNormalSlope();
    void setInvertX(bool v) { invertX = v; }
    void setInvertY(bool v) { invertY = v; }
    void setXyUnsigned(bool v) { xyUnsigned = v; }
    void setZUnsigned(bool v) { zUnsigned = v; }
};
