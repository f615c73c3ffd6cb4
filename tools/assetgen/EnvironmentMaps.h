// The three built-in environment sets (HotelRoom, Venice, Studio): procedural HDR panoramas,
// each written as four increasingly blurred mipmap levels envmap1.hdr .. envmap4.hdr.
#pragma once

#include <QString>

namespace AssetGen {

// Writes dir/<Set>/envmap1.hdr .. envmap4.hdr for every set; level 0 is baseWidth x
// baseWidth / 2 and each further level half the size of the one before. When previewDir is not
// empty, tone-mapped PNGs of every level go there. Returns false when a file cannot be written.
bool writeEnvironmentMaps(const QString& dir, const QString& previewDir, int baseWidth = 1024);

} // namespace AssetGen
