// The library's view of the open project: a Qt item model with one root row per kind of record.
#pragma once

#include <QImage>
#include <QStandardItemModel>

class QWidget;

namespace ProjectData {
class Project;
class SurfaceData;
} // namespace ProjectData

class ModelModelItem;
class SurfaceModelItem;

// Root rows, in this order: 0 "Surfaces", 1 "Textures", 2 "Models", 3 "Utilities". Other
// components find the rows by these positions. Every child item points to its record (not
// owned; the Project owns records). GUI thread only.
class ProjectModel : public QStandardItemModel {
    Q_OBJECT
public:
    enum RootRow { SurfacesRow = 0, TexturesRow = 1, ModelsRow = 2, UtilitiesRow = 3 };

    ProjectModel();

    ProjectData::Project* project = nullptr; // not owned; set by populate

    // Builds the four root rows and one item per record, in the order of the project's lists.
    // styleWidget supplies the directory icon of the root rows. Emits modelItemCreated for every
    // model item, after appending it.
    void populate(ProjectData::Project* project, QWidget* styleWidget);

    // The root item of a row (see RootRow); null before populate.
    QStandardItem* root(int row) const;

    // Renders the surface's shaded-ball thumbnail and makes it the item's icon.
    static void updateSurfaceIcon(SurfaceModelItem* item);
    // The 128 x 128 RGB ball for a surface: the first Color layer with an image wrapped around
    // it, or a plain grey ball.
    static QImage surfaceThumbnail(const ProjectData::SurfaceData* surface);

signals:
    void modelItemCreated(ModelModelItem* item);
};
