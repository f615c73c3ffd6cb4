// A property panel that names the object it is bound to; it holds the Properties dock for the
// kinds of object whose full panel is still being built.
#pragma once

#include "SurfaceModelItem.h"

#include <QWidget>

class QLabel;
class QStandardItem;

// Follows the panel convention of the window: setItem(item) binds, setItem(nullptr) unbinds.
// The item is borrowed; the window unbinds the panel before the item is deleted.
class PendingPanel : public QWidget {
    Q_OBJECT
public:
    // kind is the heading, e.g. "Texture".
    explicit PendingPanel(const QString& kind, QWidget* parent = nullptr);

    void setItem(QStandardItem* item);
    QStandardItem* item() const { return boundItem; }
    QString kind() const { return kindText; }

signals:
    void onNeedRedraw(SurfaceModelItem* item);
    void onLayersChanged();
    void repaintPreview3D();

private:
    QString kindText;
    QLabel* heading;
    QLabel* name;
    QStandardItem* boundItem = nullptr;
};
