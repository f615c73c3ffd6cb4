// Common base of the library items of direction and scale maps.
#pragma once

#include <QStandardItem>

class QStandardItemModel;

namespace ProjectData {
class UtilityMapData;
}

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
