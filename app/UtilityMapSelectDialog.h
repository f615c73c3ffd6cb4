// Chooser of a direction map or a scale map of the project.
#pragma once

#include "UtilityMapModelItem.h"

#include <QDialog>
#include <QModelIndex>

class QStandardItemModel;
namespace Ui {
class UtilityMapSelectDialog;
}

// Lists the Utilities row; only maps of the wanted kind can be chosen.
class UtilityMapSelectDialog : public QDialog {
    Q_OBJECT
public:
    UtilityMapSelectDialog(QStandardItemModel* model, UtilityMapKind kind, QWidget* parent);
    ~UtilityMapSelectDialog() override;

    // A DirectionMapModelItem for a direction map, a ScaleMapModelItem for a scale map, or null.
    UtilityMapModelItem* selectedItem() const { return selected; }
    bool okEnabled() const;

private slots:
    void on_UtilityMapListView_clicked(const QModelIndex& index);
    void on_UtilityMapListView_doubleClicked(const QModelIndex& index);
    void on_createNewUtilityMap_clicked();

private:
    bool select(const QModelIndex& index);
    void setOkEnabled(bool enabled);

    Ui::UtilityMapSelectDialog* ui;
    QStandardItemModel* model;
    UtilityMapKind kind;
    UtilityMapModelItem* selected = nullptr;
};
