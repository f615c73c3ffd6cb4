// Helpers of the image tests alone: small Images with listed samples. The helpers every suite
// uses (message recording, procedural images, file access) live in tests/support.
#pragma once

#include "Image.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

// An Image of the given size and format whose samples are the listed values (row 0 first),
// or zero-filled when none are given.
inline Image* makeImage(uint32_t width, uint32_t height, PixelFormat format, std::initializer_list<float> values = {})
{
    Image* image = new Image(width, height, format);
    size_t i = 0;
    for (float v : values)
        if (i < image->sampleCount())
            image->data[i++] = v;
    return image;
}
