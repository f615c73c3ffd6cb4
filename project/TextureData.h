// An imported texture file and its pixels.
#pragma once

#include "Image.h"
#include "ImageFileInfo.h"

#include <QString>

#include <cstdint>

namespace ProjectData {

// Owned by the Project (or, for the merged layers of a mixed surface, by that surface).
// Surfaces refer to it by plain pointer in memory and by ID in files.
class TextureData {
public:
    QString name;
    int32_t ID = 0; // renumbered on every save: the position in Project::textures
    QString path; // the image file as the user chose it
    // Owned; 512 x 512 RGB zeros until the file is read. Null when the file is missing or
    // could not be read: such a texture stays in the project (and is saved again), but nothing
    // can be synthesized from it.
    Image* image;
    ImageFileInfo info; // what the image reader reported about the file

    // The normal-map settings the descriptor gave a texture without image, so that saving the
    // project keeps them for when the file is back.
    struct NormalSettings {
        bool isNormalMap = false;
        bool invertX = false, invertY = false, xyUnsigned = false, zUnsigned = false;
    };
    NormalSettings settingsWithoutImage;

    // Why the texture has no pixels to work with, naming its file ("the texture file '...' is
    // missing" or "... cannot be read"); empty when it has an image.
    QString missingImageReason() const;

    TextureData();
    ~TextureData();
    TextureData(const TextureData&) = delete;
    TextureData& operator=(const TextureData&) = delete;
};

} // namespace ProjectData
