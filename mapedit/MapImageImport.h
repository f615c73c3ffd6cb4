// MapImageImport: the conversions between image files and the guidance maps.
#pragma once

class Image;
class QString;

// The file is what loadImage gave (any format and size). Each import returns false, with the
// reason in why, and leaves the map exactly as it was when the file cannot be used: an empty
// image (a failed load), or a direction map from a single-channel file.
class MapImageImport {
public:
    // The map keeps its size; the file is sampled bilinearly at (i / W * w, j / H * h) after
    // conversion to signed vectors (file colour c becomes c * 2 - 1). file is converted in place.
    static bool importDirectionMap(Image* map, Image& file, QString* why = nullptr);
    // The mask takes the file's size (keeping its own format); 1 where channel 0 > 0.5.
    static bool importMask(Image* mask, const Image& file, QString* why = nullptr);
    // The map keeps its size; scale = channel 0 of the bilinear sample * 2.
    static bool importScaleMap(Image* map, const Image& file, QString* why = nullptr);
    // Prepares a direction map for writing as 8-bit colours ((v + 1) / 2 per component).
    static void prepareDirectionExport(Image* map);
};
