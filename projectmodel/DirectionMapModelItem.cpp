// Library item of a direction map.
#include "DirectionMapModelItem.h"

#include "DirectionMapData.h"

DirectionMapModelItem::DirectionMapModelItem(
    const QString& name, ProjectData::DirectionMapData* mapData, QStandardItemModel* itemModel)
    : UtilityMapModelItem(
        QStringLiteral(":/LibraryIcons/icons/LibraryIcons/DirectionMap128.png"), name, mapData, itemModel)
{
}

DirectionMapModelItem::~DirectionMapModelItem() = default;

ProjectData::DirectionMapData* DirectionMapModelItem::directionMap() const
{
    // The cast is unchecked; it holds because the constructor accepts only a DirectionMapData. It
    // needs the full class definition, so this body cannot move to a header that only
    // forward-declares it.
    return static_cast<ProjectData::DirectionMapData*>(map);
}
