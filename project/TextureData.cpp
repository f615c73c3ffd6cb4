// Texture record defaults.
#include "TextureData.h"

namespace ProjectData {

TextureData::TextureData()
    : image(new Image(512, 512, PixelFormat::RGB))
{
}

TextureData::~TextureData()
{
    delete image;
}

} // namespace ProjectData
