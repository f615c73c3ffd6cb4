// Library item of a texture.
#include "TextureModelItem.h"

#include "ImageConversions.h"
#include "TextureData.h"

#include <QPixmap>

#include <memory>

// Keeps one read-only library row in step with a texture owned elsewhere. Construction stores the
// pointers and then runs the same refresh that later callers use, so the tool tip and thumbnail
// have a single source. The label must be set first, because the tool tip is built from it.
TextureModelItem::TextureModelItem(
    const QString& name, ProjectData::TextureData* textureData, QStandardItemModel* itemModel)
    : QStandardItem(name)
    , texture(textureData)
    , model(itemModel)
{
    setEditable(false);
    refresh();
}

TextureModelItem::~TextureModelItem() = default;

// A null texture or image still gets a tool tip, reading 0X0. Each failing path clears the icon,
// so no thumbnail of an earlier image stays behind.
void TextureModelItem::refresh()
{
    const Image* image = texture ? texture->image : nullptr;
    const int width = image ? int(image->width) : 0;
    const int height = image ? int(image->height) : 0;
    setToolTip(QStringLiteral("Name: ") + text() + QStringLiteral("\n") + QStringLiteral("Resolution: ")
        + QString::number(width) + QStringLiteral("X") + QString::number(height));
    if (!image || image->isEmpty()) {
        setIcon(QIcon());
        return;
    }
    std::unique_ptr<QImage> picture(toQImage(*image));
    if (picture->isNull()) {
        setIcon(QIcon());
        return;
    }
    setIcon(QIcon(QPixmap::fromImage(picture->scaled(120, 120, Qt::IgnoreAspectRatio, Qt::FastTransformation))));
}
