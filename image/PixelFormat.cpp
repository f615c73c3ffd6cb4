// File name extensions of the source formats.
#include "PixelFormat.h"

// Maps format codes to string literals, which callers must not free.
const char* extensionFor(SourceFormat format)
{
    switch (format) {
    case SourceFormat::BMP:
        return ".bmp";
    case SourceFormat::EXR:
        return ".exr";
    case SourceFormat::JPEG:
        return ".jpg";
    case SourceFormat::PNG:
        return ".png";
    case SourceFormat::TGA:
        return ".tga";
    case SourceFormat::TIFF:
        return ".tif";
    }
    // A code without an enumerator, such as 9, matches no case and ends here.
    return ".tif";
}
