// Writes Radiance RGBE (.hdr) files, the format of the built-in environment maps.
#pragma once

#include <QString>

#include <vector>

namespace AssetGen {

// Writes a width x height float RGB picture (pixels row by row, row 0 = top of the picture,
// three floats per pixel) as "#?RADIANCE" with FORMAT=32-bit_rle_rgbe and run-length encoded
// scanlines. Returns false (and prints why) when the file cannot be written.
bool writeRadianceHdr(const QString& path, int width, int height, const std::vector<float>& rgb);

} // namespace AssetGen
