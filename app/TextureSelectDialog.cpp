// Chooser of a texture of the project.
#include "TextureSelectDialog.h"

#include "MainWindow.h"
#include "ProjectModel.h"
#include "TextureModelItem.h"
#include "ui_TextureSelectDialog.h"

#include <QPushButton>

TextureSelectDialog::TextureSelectDialog(QStandardItemModel* itemModel, QWidget* parent)
    : QDialog(parent)
    , ui(new Ui::TextureSelectDialog)
    , model(itemModel)
{
    ui->setupUi(this);
    setOkEnabled(false);
    ui->TextureListView->setModel(model);
    const QModelIndex root = model->index(ProjectModel::TexturesRow, 0);
    ui->TextureListView->setRootIndex(root);
    // With nothing to choose from, the user starts with the import.
    if (model->rowCount(root) == 0)
        on_createNewTexture_clicked();
}

TextureSelectDialog::~TextureSelectDialog()
{
    delete ui;
}

bool TextureSelectDialog::okEnabled() const
{
    return ui->buttonBox->button(QDialogButtonBox::Ok)->isEnabled();
}

void TextureSelectDialog::setOkEnabled(bool enabled)
{
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(enabled);
}

void TextureSelectDialog::select(const QModelIndex& index)
{
    selected = dynamic_cast<TextureModelItem*>(model->itemFromIndex(index));
    setOkEnabled(selected != nullptr);
}

void TextureSelectDialog::on_TextureListView_clicked(const QModelIndex& index)
{
    select(index);
}

void TextureSelectDialog::on_TextureListView_doubleClicked(const QModelIndex& index)
{
    select(index);
    if (selected)
        accept();
}

void TextureSelectDialog::on_createNewTexture_clicked()
{
    TextureModelItem* item = MainWindow::instance()->importTextures();
    if (!item)
        return;
    ui->TextureListView->setCurrentIndex(item->index());
    select(item->index());
    // Accepting before exec() runs would be lost: exec() resets the result. During
    // construction the dialog only selects; the following exec() shows it with OK enabled.
    if (isVisible())
        accept();
}
