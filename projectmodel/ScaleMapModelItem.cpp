// Library item of a scale map.
#include "ScaleMapModelItem.h"

#include "ScaleMapData.h"

ScaleMapModelItem::ScaleMapModelItem(
    const QString& name, ProjectData::ScaleMapData* mapData, QStandardItemModel* itemModel)
    : UtilityMapModelItem(QStringLiteral(":/LibraryIcons/icons/LibraryIcons/ScaleMap128.png"), name, mapData, itemModel)
{
}

ScaleMapModelItem::~ScaleMapModelItem() = default;

ProjectData::ScaleMapData* ScaleMapModelItem::scaleMap() const
{
    // Unchecked downcast, valid because the constructor takes only a ScaleMapData; storing another
    // kind of map in the base pointer would break it.
    return static_cast<ProjectData::ScaleMapData*>(map);
}
