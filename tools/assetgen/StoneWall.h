// The example surface "StoneWall": a tileable random-ashlar wall of irregular stones in mortar,
// written as colour, normal, height and roughness images.
#pragma once

#include <QString>

namespace AssetGen {

// Writes Color.png, Normal.png, Height.png and Roughness.png (size x size pixels) into dir.
// When previewDir is not empty a lit rendering of the surface is written there too.
// Returns false (and prints why) when a file cannot be written.
bool writeStoneWall(const QString& dir, const QString& previewDir, int size = 512);

} // namespace AssetGen
