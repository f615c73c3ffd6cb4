// Library item of a surface.
#include "SurfaceModelItem.h"

SurfaceModelItem::SurfaceModelItem(
    const QString& name, ProjectData::SurfaceData* surfaceData, QStandardItemModel* itemModel)
    : QStandardItem(QIcon(QStringLiteral(":/LibraryIcons/icons/LibraryIcons/StandardSurface128.png")), name)
    , surface(surfaceData)
    , model(itemModel)
{
    // Qt items are editable by default; without this, a view could change the text alone.
    setEditable(false);
    // The tooltip is separate from the item's text, so a rename must set both.
    setToolTip(name);
}

SurfaceModelItem::~SurfaceModelItem() = default;
