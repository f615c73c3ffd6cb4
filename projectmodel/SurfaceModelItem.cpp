// Library item of a surface.
#include "SurfaceModelItem.h"

#include "SynthesizerThread.h"

// The thread's constructor reads this item's surface, so surface must stay declared before thread
// in the class.
SurfaceModelItem::SurfaceModelItem(
    const QString& name, ProjectData::SurfaceData* surfaceData, QStandardItemModel* itemModel)
    : QStandardItem(QIcon(QStringLiteral(":/LibraryIcons/icons/LibraryIcons/StandardSurface128.png")), name)
    , surface(surfaceData)
    , model(itemModel)
    , thread(new SynthesizerThread(this))
{
    setEditable(false);
    setToolTip(name);
}

SurfaceModelItem::~SurfaceModelItem()
{
    // Deleted in the body, while the members the thread reaches through its item still exist.
    delete thread;
}
