// Reads files that FreeImage refuses but Qt's image reader decodes, into a FreeImage bitmap of the
// layout FreeImage itself would have produced.
#pragma once

#include <QString>

struct FIBITMAP;

// FreeImage's BMP reader turns down the version-4 and version-5 headers that ImageMagick, GIMP
// and most current programs write, and some run-length files. Qt reads them. The bitmap built
// here has the bit depth of the file and its palette, so that the ordinary bitmap conversion
// gives the same channels, sample depth and messages as for a file FreeImage could read.
class QtBitmapReader {
public:
    enum class Result { Read, Unreadable, BadSize };

    // Decodes path with Qt. fileBitsPerPixel is the bit depth the file's header gives (1, 4, 8,
    // 16, 24 or 32; 0 when unknown, then Qt's layout decides). Only 8-bit-per-channel pictures are
    // taken; wider samples give Unreadable. On Read, bitmap owns a new FreeImage bitmap (the
    // caller unloads it); width and height are filled whenever the size could be read.
    static Result read(const QString& path, int fileBitsPerPixel, FIBITMAP*& bitmap, int& width, int& height);
};
