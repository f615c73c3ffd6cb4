// Library item of a custom model; it owns the model's mesh.
#pragma once

#include <QStandardItem>

#include <memory>

class Mesh;
class QStandardItemModel;

namespace ProjectData {
class ModelData;
}

// Points to its record (owned by the Project) and owns the mesh read from the record's path at
// construction. The mesh is empty (no triangles) when the file could not be used; the importer
// has then posted why. The mesh lives as long as the item: whoever shows it elsewhere (the 3D
// preview) lets go of it before the item is deleted. GUI thread only.
class ModelModelItem : public QStandardItem {
public:
    ModelModelItem(const QString& name, ProjectData::ModelData* modelRecord, QStandardItemModel* model);
    ~ModelModelItem() override;

    ProjectData::ModelData* modelData; // not owned
    std::unique_ptr<Mesh> mesh;
    QStandardItemModel* model;
};
