// A stand-in for a surface item.
#include "SurfaceItemClone.h"

#include "SurfaceModelItem.h"

SurfaceItemClone::SurfaceItemClone(SurfaceModelItem* source)
    : QStandardItem(source->icon(), source->text())
    , sourceItem(source)
{
    setEditable(false);
}

SurfaceItemClone::~SurfaceItemClone() = default;
