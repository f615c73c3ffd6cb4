// Library item of a direction map.
#pragma once

#include "UtilityMapModelItem.h"

namespace ProjectData {
// A forward declaration is enough here, since only pointers to the class appear; the downcast is
// compiled in the .cpp.
class DirectionMapData;
}

class DirectionMapModelItem : public UtilityMapModelItem {
public:
    DirectionMapModelItem(const QString& name, ProjectData::DirectionMapData* map, QStandardItemModel* model);
    ~DirectionMapModelItem() override;

    ProjectData::DirectionMapData* directionMap() const;
};
