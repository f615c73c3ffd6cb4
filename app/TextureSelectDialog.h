// Chooser of a texture of the project, with a button that imports new ones.
#pragma once

#include <QDialog>
#include <QModelIndex>

class QStandardItemModel;
class TextureModelItem;
namespace Ui {
class TextureSelectDialog;
}

// Lists the Textures row of the project model. On an empty project it starts the texture
// import at once. Run it with exec(); on Accepted, selectedItem() is the chosen texture.
class TextureSelectDialog : public QDialog {
    Q_OBJECT
public:
    TextureSelectDialog(QStandardItemModel* model, QWidget* parent);
    ~TextureSelectDialog() override;

    TextureModelItem* selectedItem() const { return selected; }
    bool okEnabled() const;

private slots:
    void on_TextureListView_clicked(const QModelIndex& index);
    void on_TextureListView_doubleClicked(const QModelIndex& index);
    void on_createNewTexture_clicked();

private:
    void setOkEnabled(bool enabled);
    void select(const QModelIndex& index);

    Ui::TextureSelectDialog* ui;
    QStandardItemModel* model;
    TextureModelItem* selected = nullptr;
};
