// Chooser of a utility map.
#include "UtilityMapSelectDialog.h"

#include "DirectionMapModelItem.h"
#include "MainWindow.h"
#include "ProjectModel.h"
#include "ScaleMapModelItem.h"
#include "ui_UtilityMapSelectDialog.h"

#include <QPushButton>

// Shows the project's utility maps straight from the shared model and accepts only those of the
// wanted kind. The list is not filtered, so select tests each pick and keeps the selection and the
// OK button in step. Clicking, double-clicking and creating a map all pass through it, and the
// last two close the dialog when it reports a match.
UtilityMapSelectDialog::UtilityMapSelectDialog(
    QStandardItemModel* itemModel, UtilityMapKind wantedKind, QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::UtilityMapSelectDialog)
    , model(itemModel)
    , kind(wantedKind)
{
    ui->setupUi(this);
    setOkEnabled(false);
    ui->UtilityMapListView->setModel(model);
    ui->UtilityMapListView->setRootIndex(model->index(ProjectModel::UtilitiesRow, 0));
}

UtilityMapSelectDialog::~UtilityMapSelectDialog()
{
    delete ui;
}

bool UtilityMapSelectDialog::okEnabled() const
{
    return ui->buttonBox->button(QDialogButtonBox::Ok)->isEnabled();
}

void UtilityMapSelectDialog::setOkEnabled(bool enabled)
{
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(enabled);
}

bool UtilityMapSelectDialog::select(const QModelIndex& index)
{
    QStandardItem* item = model->itemFromIndex(index);
    const bool wanted = kind == UtilityMapKind::Direction ? dynamic_cast<DirectionMapModelItem*>(item) != nullptr
                                                          : dynamic_cast<ScaleMapModelItem*>(item) != nullptr;
    // The dynamic_cast above has proved the type, so the static_cast is valid here.
    selected = wanted ? static_cast<UtilityMapModelItem*>(item) : nullptr;
    // A map of the other kind loses its highlight, so the list does not show a choice that OK
    // would not return.
    if (!wanted)
        ui->UtilityMapListView->clearSelection();
    setOkEnabled(wanted);
    return wanted;
}

void UtilityMapSelectDialog::on_UtilityMapListView_clicked(const QModelIndex& index)
{
    select(index);
}

void UtilityMapSelectDialog::on_UtilityMapListView_doubleClicked(const QModelIndex& index)
{
    if (select(index))
        accept();
}

void UtilityMapSelectDialog::on_createNewUtilityMap_clicked()
{
    UtilityMapModelItem* item = MainWindow::instance()->createUtilityMap(kind);
    // When no map was created, the dialog stays open with its earlier selection.
    if (!item)
        return;
    ui->UtilityMapListView->setCurrentIndex(item->index());
    if (select(item->index()))
        accept();
}
