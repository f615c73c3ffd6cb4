// Conversions between normal-map file colours and Normal images, and from Images to display colours.
#pragma once

#include "Image.h"
#include "Pixel.h"

class QImage;

// The file colour of one Normal pixel under a set of normal flags: the per-pixel arithmetic of
// Image::fromNormalMap. Saving and display use it to decode on the fly, so the bytes they produce
// are exactly those a decode of the whole Image would give. out may alias in.
inline void normalToFileColour(bool invertX, bool invertY, bool xyUnsigned, bool zUnsigned, const float* in, float* out)
{
    float x = in[0], y = in[1], z = in[2];
    if (invertX)
        x = -x;
    if (invertY)
        y = -y;
    if (xyUnsigned) {
        x = 0.5f * x + 0.5f;
        y = 0.5f * y + 0.5f;
    }
    if (zUnsigned)
        z = 0.5f * z + 0.5f;
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

inline void normalToFileColour(const Image& image, const float* in, float* out)
{
    normalToFileColour(image.invertX, image.invertY, image.xyUnsigned, image.zUnsigned, in, out);
}

// A new 24-bit RGB (QImage::Format_RGB888) picture of the Image, owned by the caller. Qt rows run
// top-down, so Qt row r shows Image row height - 1 - r. Samples are clamped to 0..1 and scaled by
// 255 with truncation (NaN shows as 0); grey repeats its value, alpha is ignored, a Normal image
// shows its file colours. The Image is only read. An empty Image (or one too large for a QImage)
// gives a null QImage, never a null pointer.
QImage* toQImage(const Image& image);

// Display colour of one pixel: Grey (v, v, v, 1), RGB (r, g, b, 1), RGBA copied, Normal
// (0.5 X + 0.5, 0.5 Y + 0.5, 0.5 Z + 0.5, 1); None leaves out unchanged. out is an RGBA pixel;
// a value Pixel of another format is turned into RGBA, a view of another format is left alone.
void toDisplayRGBA(const Pixel& pixel, Pixel& out);
