// Common base of the library items of direction and scale maps.
#pragma once

#include <QStandardItem>

class QStandardItemModel;

namespace ProjectData {
class UtilityMapData;
}

// The two kinds of utility map: a direction map (DirectionMapModelItem) or a scale map
// (ScaleMapModelItem).
enum class UtilityMapKind { Direction, Scale };

// Points to its map (owned by the Project). GUI thread only.
class UtilityMapModelItem : public QStandardItem {
public:
    ~UtilityMapModelItem() override;

    ProjectData::UtilityMapData* map; // not owned
    QStandardItemModel* model;

protected:
    UtilityMapModelItem(
        const QString& iconPath, const QString& name, ProjectData::UtilityMapData* map, QStandardItemModel* model);
};
