// A stand-in for a surface item in a model of its own (the surface chooser lists these).
#pragma once

#include <QStandardItem>

class SurfaceModelItem;

// Copies the source item's text and icon at construction; the source item is not owned.
class SurfaceItemClone : public QStandardItem {
public:
    explicit SurfaceItemClone(SurfaceModelItem* sourceItem);
    ~SurfaceItemClone() override;

    SurfaceModelItem* sourceItem;
};
