// Chooser of a standard or masked surface.
#include "SurfaceSelectDialog.h"

#include "MixedSurfaceData.h"
#include "ProjectModel.h"
#include "SurfaceItemClone.h"
#include "SurfaceModelItem.h"
#include "ui_SurfaceSelectDialog.h"

#include <QPushButton>

// Fills a model of its own with clones of the eligible surface items and lets the user pick one.
// Both click handlers go through select, which keeps the chosen clone and the OK button in step.
// The clones belong to that model, which dies with the dialog, so the caller must read the
// selection before destroying it.
SurfaceSelectDialog::SurfaceSelectDialog(QStandardItemModel* model, QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::SurfaceSelectDialog)
    , clones(new QStandardItemModel(this))
{
    ui->setupUi(this);
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    if (QStandardItem* surfaces = model->item(ProjectModel::SurfacesRow)) {
        for (int row = 0; row < surfaces->rowCount(); ++row) {
            auto* item = dynamic_cast<SurfaceModelItem*>(surfaces->child(row));
            if (item && !dynamic_cast<ProjectData::MixedSurfaceData*>(item->surface))
                clones->appendRow(new SurfaceItemClone(item));
        }
    }
    ui->SurfaceListView->setModel(clones);
}

SurfaceSelectDialog::~SurfaceSelectDialog()
{
    delete ui;
}

bool SurfaceSelectDialog::okEnabled() const
{
    return ui->buttonBox->button(QDialogButtonBox::Ok)->isEnabled();
}

void SurfaceSelectDialog::select(const QModelIndex& index)
{
    // An index that leads to no clone gives null, which also drops an earlier choice and disables
    // OK.
    selected = dynamic_cast<SurfaceItemClone*>(clones->itemFromIndex(index));
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(selected != nullptr);
}

void SurfaceSelectDialog::on_SurfaceListView_clicked(const QModelIndex& index)
{
    select(index);
}

void SurfaceSelectDialog::on_SurfaceListView_doubleClicked(const QModelIndex& index)
{
    select(index);
    // A double click closes the dialog only if select found a clone.
    if (selected)
        accept();
}
