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
    Image* image; // owned; 512 x 512 RGB zeros until the file is read
    ImageFileInfo info; // what the image reader reported about the file

    TextureData();
    ~TextureData();
    TextureData(const TextureData&) = delete;
    TextureData& operator=(const TextureData&) = delete;
};

} // namespace ProjectData
