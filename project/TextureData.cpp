// Texture record defaults.
#include "TextureData.h"

#include <QFileInfo>

namespace ProjectData {

TextureData::TextureData()
    : image(new Image(512, 512, PixelFormat::RGB))
{
}

TextureData::~TextureData()
{
    delete image;
}

QString TextureData::missingImageReason() const
{
    if (image && !image->isEmpty())
        return QString();
    if (!QFileInfo(path).isFile())
        return QStringLiteral("the texture file '%1' is missing").arg(path);
    return QStringLiteral("the texture file '%1' cannot be read").arg(path);
}

} // namespace ProjectData
