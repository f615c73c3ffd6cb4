// A typed handle to the channels of one pixel: a view into an Image or a value of its own.
#pragma once

#include "PixelFormat.h"

#include <algorithm>

// A view Pixel (owns == false) points into an Image's samples and writes through them; it
// stays valid until that Image's storage is replaced. A value Pixel (owns == true) keeps its
// channels inline, so copying it copies the values and nothing is ever freed twice.
// Copying a view copies the handle; use set() to copy channel values into a view.
class Pixel {
public:
    PixelFormat format = PixelFormat::None;
    float* channels = nullptr;
    bool owns = false;

    Pixel() = default;

    // A zero-filled value pixel of the given format.
    explicit Pixel(PixelFormat f)
        : format(f)
        , channels(storage)
        , owns(true)
    {
    }

    static Pixel view(PixelFormat f, float* data)
    {
        Pixel p;
        p.format = f;
        p.channels = data;
        return p;
    }

    Pixel(const Pixel& other) { *this = other; }
    Pixel& operator=(const Pixel& other)
    {
        if (this == &other)
            return *this;
        format = other.format;
        owns = other.owns;
        if (owns) {
            std::copy(other.storage, other.storage + 4, storage);
            channels = storage;
        } else {
            channels = other.channels;
        }
        return *this;
    }

    int channelCount() const { return ::channelCount(format); }
    float& operator[](int c) { return channels[c]; }
    float operator[](int c) const { return channels[c]; }

    // Copies the channel values of src (same format) into this pixel's channels.
    void set(const Pixel& src)
    {
        const int n = std::min(channelCount(), src.channelCount());
        for (int c = 0; c < n; ++c)
            channels[c] = src.channels[c];
    }

    // out = a + (b - a) * t per channel; Normal results are re-normalised.
    // out may alias a or b.
    static void lerp(const Pixel& a, const Pixel& b, float t, Pixel& out);

    // Per-format distance: |a-b| for Grey, squared Euclidean for RGB and RGBA,
    // 1 - dot(a, b) for Normal, 0 for None.
    static float distance(const Pixel& a, const Pixel& b);

private:
    float storage[4] = { 0.f, 0.f, 0.f, 0.f };
};

inline void lerp(const Pixel& a, const Pixel& b, float t, Pixel& out)
{
    Pixel::lerp(a, b, t, out);
}
inline float pixelDistance(const Pixel& a, const Pixel& b)
{
    return Pixel::distance(a, b);
}
