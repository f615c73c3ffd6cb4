// Library item of a standard, masked or mixed surface.
#pragma once

#include <QStandardItem>

class QStandardItemModel;
class SynthesizerThread;

namespace ProjectData {
class SurfaceData;
}

// Points to its surface (owned by the Project). The icon starts as the standard-surface picture
// and becomes the surface thumbnail with ProjectModel::updateSurfaceIcon. GUI thread only.
class SurfaceModelItem : public QStandardItem {
public:
    SurfaceModelItem(const QString& name, ProjectData::SurfaceData* surface, QStandardItemModel* model);
    ~SurfaceModelItem() override;

    ProjectData::SurfaceData* surface; // not owned
    QStandardItemModel* model; // the model the item was made for
    // The surface's worker thread, owned; the destructor cancels a run and waits for it.
    SynthesizerThread* const thread;
};
