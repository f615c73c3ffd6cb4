// Common base of the utility-map items.
#include "UtilityMapModelItem.h"

// Gives the derived map items their shared icon, label, tool tip and read-only state, and stores
// both pointers without reading through them.
UtilityMapModelItem::UtilityMapModelItem(
    const QString& iconPath, const QString& name, ProjectData::UtilityMapData* mapData, QStandardItemModel* itemModel)
    : QStandardItem(QIcon(iconPath), name)
    , map(mapData)
    , model(itemModel)
{
    setEditable(false);
    setToolTip(name);
}

UtilityMapModelItem::~UtilityMapModelItem() = default;
