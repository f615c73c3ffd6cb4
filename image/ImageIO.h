// Reading image files into Images and writing Images back: the only way pixels enter or leave files.
#pragma once

#include "ImageFileInfo.h"
#include "PixelFormat.h"

#include <cstdint>

class AtomicFile;
class Image;
class QString;

// Reads any raster file FreeImage understands (and float TIFF files it refuses, through libtiff)
// into image, converting samples to float: integer samples are divided by their type's range,
// float samples are taken over unchanged. Scanline order is kept, so row 0 is the bottom row.
// On success image holds the pixels, format, sourceFormat and sampleDepth (its normal flags are
// left alone). On failure one Error is posted through MessageHandler, false is returned and
// image keeps its previous content: the file is decoded into a temporary first. Never throws;
// files claiming sizes beyond Image::sizeIsSane are refused before anything is allocated for them,
// and so are formats whose size cannot be learnt without decoding. Files that end before the data
// their header describes, or whose decoder reports data that stops early, are refused too. BMP
// files FreeImage turns down (version-4 and -5 headers) are read with Qt, with the same result.
// Palette pictures (1, 2, 4 or 8 bits of index) load as what their palette shows: Grey when all
// entries are grey, else RGB, or RGBA when the palette has transparency; UInt8 samples and the
// file's own sourceFormat, so they save back as 8-bit grey or colour files of their format.
// Safe to call from a worker thread, though not concurrently on the same Image.
bool loadImage(ImageFileInfo& info, const QString& path, Image* image);

// Writes image to path in the format named by the extension, with the sample type of its
// sampleDepth. Integer samples saturate to their type's range (NaN writes 0); a Normal image is
// written as its file colours, decoded on the fly without touching the Image, so concurrent
// readers never see decoded values.
//
// The write is checked and atomic (AtomicFile): the file is encoded into a temporary file beside
// the target, every write is checked, and it is flushed to disk and renamed over the target only
// when all went well. Any failure posts "Unable to save output file '<path>': <reason>" (the
// reason is the system's, such as "No space left on device", or why the layout or size cannot
// be written), removes the temporary file, leaves an earlier file at path untouched and returns
// false. A layout the format has no representation for, or a size it cannot hold
// (imageFileSizeProblem), is refused before anything is written.
bool saveImage(const QString& path, const Image* image);
// The same encoding into an open AtomicFile (one staged in a FileCommit, for a set of files
// replaced together); the format is the one path's extension names. Posts the same Error and
// marks file failed on failure; neither commits nor finishes the file.
bool saveImage(AtomicFile& file, const QString& path, const Image* image);

// Why an Image of width x height pixels in the given layout cannot be written as a file of
// format (the file saveImage writes for the extension extensionFor(format) names: its header or
// its readers have no room for the size), or an empty string when it can. saveImage applies the
// same limits; callers that produce large Images ask first, before the work of making them.
QString imageFileSizeProblem(SourceFormat format, PixelFormat layout, uint64_t width, uint64_t height);
