// Chooser of a direction map or a scale map of the project.
#pragma once

#include <QDialog>
#include <QModelIndex>

class QStandardItemModel;
class UtilityMapModelItem;
namespace Ui {
class UtilityMapSelectDialog;
}

// Lists the Utilities row; only maps of the wanted kind (0 direction, 1 scale) can be chosen.
class UtilityMapSelectDialog : public QDialog {
    Q_OBJECT
public:
    enum Kind { DirectionMap = 0, ScaleMap = 1 };

    UtilityMapSelectDialog(QStandardItemModel* model, int kind, QWidget* parent);
    ~UtilityMapSelectDialog() override;

    // A DirectionMapModelItem for kind 0, a ScaleMapModelItem for kind 1, or null.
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
    int kind;
    UtilityMapModelItem* selected = nullptr;
};
