// What loadImage found out about a file: its size and the pixel layout the library reported.
#pragma once

// Filled by loadImage for the caller; texture records keep it to describe their source file.
// The float-TIFF fallback reader leaves it untouched, so callers start from a zeroed value.
struct ImageFileInfo {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0; // as the image library reports it for the whole pixel
    int channelCount = 0; // 1, 3 or 4; 0 when the colour type (palette, CMYK, ...) is not supported
};
