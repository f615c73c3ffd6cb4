// Chooser of a standard or masked surface (the sources of a mixed surface).
#pragma once

#include <QDialog>
#include <QModelIndex>

class QStandardItemModel;
class SurfaceItemClone;
namespace Ui {
class SurfaceSelectDialog;
}

// Lists clones of the project's standard and masked surfaces in a model of its own (mixed
// surfaces are never offered). On Accepted, selectedItem()->sourceItem is the surface item.
class SurfaceSelectDialog : public QDialog {
    Q_OBJECT
public:
    SurfaceSelectDialog(QStandardItemModel* model, QWidget* parent);
    ~SurfaceSelectDialog() override;

    SurfaceItemClone* selectedItem() const { return selected; }
    bool okEnabled() const;
    QStandardItemModel* cloneModel() const { return clones; }

private slots:
    void on_SurfaceListView_clicked(const QModelIndex& index);
    void on_SurfaceListView_doubleClicked(const QModelIndex& index);

private:
    void select(const QModelIndex& index);

    Ui::SurfaceSelectDialog* ui;
    QStandardItemModel* clones; // owned, child of the dialog
    SurfaceItemClone* selected = nullptr;
};
