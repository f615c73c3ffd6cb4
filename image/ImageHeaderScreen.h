// A look at an image file's header before any decoder touches it: the size it claims and whether
// the file holds as many bytes as that size needs.
#pragma once

#include <QString>

#include <cstdint>

// FreeImage allocates the whole picture a header claims before it reads a single pixel, and most
// of its readers accept a file that ends early, leaving the rest of the picture blank. The
// formats read here have headers simple enough to check first: BMP, TGA, the PNM family (their
// pixel data has a size the header fixes, or for run-length data a smallest size), PCX (its
// run-length rows are walked), GIF, DDS and SGI, whose FreeImage readers cannot report the size
// without decoding, JPEG (the frame header's size, against the least number of bytes a picture
// that large takes) and Radiance HDR (its size line, against the least its scanlines take).
class ImageHeaderScreen {
public:
    enum class Verdict {
        NotChecked, // a format not read here, or a header that could not be made sense of
        Sound, // the size is within Image::sizeIsSane and the data is all there
        BadSize, // the claimed size is empty or too large
        CutShort, // the file ends before the data its header describes
    };

    // freeImageFormat is FreeImage's code for the file's type, as its content check gives it.
    static ImageHeaderScreen of(int freeImageFormat, const QString& path);
    // True when of() reads the headers of this FreeImage format.
    static bool readsFormat(int freeImageFormat);

    Verdict verdict = Verdict::NotChecked;
    QString formatName; // "BMP", "TGA", "PNM", ...
    uint64_t width = 0; // as the header claims them
    uint64_t height = 0;
    uint64_t neededBytes = 0; // CutShort: the least file size the header calls for (0: run-length data)
    uint64_t fileBytes = 0;
    int bitsPerPixel = 0; // BMP: bits per pixel of the file's pixel data; 0 elsewhere
};
