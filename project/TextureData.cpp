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
    const QFileInfo file(path);
    if (!file.exists() && !file.isSymLink())
        return QStringLiteral("the texture file '%1' is missing").arg(path);
    // A FIFO, a device or a directory: never opened, since reading one could block.
    if (!file.isFile())
        return QStringLiteral("the texture file '%1' is not a regular file").arg(path);
    return QStringLiteral("the texture file '%1' cannot be read").arg(path);
}

} // namespace ProjectData
