// Library item of a scale map.
#pragma once

#include "UtilityMapModelItem.h"

namespace ProjectData {
// Only pointers to this class are used here, so includers do not depend on its full definition.
class ScaleMapData;
}

class ScaleMapModelItem : public UtilityMapModelItem {
public:
    ScaleMapModelItem(const QString& name, ProjectData::ScaleMapData* map, QStandardItemModel* model);
    ~ScaleMapModelItem() override;

    ProjectData::ScaleMapData* scaleMap() const;
};
