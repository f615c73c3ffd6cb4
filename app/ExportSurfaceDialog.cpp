// The export dialog: four choices in a form.
#include "ExportSurfaceDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using MaterialExport::ExportPreset;
using MaterialExport::ExportPresets;

namespace {

// Asks for preset, model, format and folder of a surface export, either in a modal form or through
// a scripted chooser. ask is the only way in: it hands over to the chooser held in this function's
// static when one is set, and otherwise builds the form from the caller's choice, runs it and
// writes the answer back into that choice on acceptance.
ExportSurfaceDialog::Chooser& chooser()
{
    static ExportSurfaceDialog::Chooser c;
    return c;
}

} // namespace

void ExportSurfaceDialog::setChooser(Chooser c)
{
    // An empty chooser brings the dialog back, since ask tests it before use.
    chooser() = std::move(c);
}

// The fields are created without a parent; the form layout, installed on this dialog, gives them
// one as they are added, so the dialog deletes them.
ExportSurfaceDialog::ExportSurfaceDialog(
    QWidget* parent, const QString& surface, const QStringList& models, const Choice& initial)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("ExportSurfaceDialog"));
    setWindowTitle(QStringLiteral("Export Surface"));
    auto* form = new QFormLayout(this);
    auto* intro = new QLabel(QStringLiteral("Exports \"%1\" as a glTF 2.0 material on a model, with the layer "
                                            "files of the preset, into a folder named after the surface.")
                                 .arg(surface.toHtmlEscaped()));
    intro->setWordWrap(true);
    form->addRow(intro);
    presetBox = new QComboBox;
    presetBox->setObjectName(QStringLiteral("ExportPreset"));
    for (ExportPreset p : ExportPresets::all())
        presetBox->addItem(ExportPresets::displayName(p), int(p));
    // Looked up by the preset stored as item data, so the order of the list need not follow the
    // enum's values.
    presetBox->setCurrentIndex(presetBox->findData(int(initial.preset)));
    form->addRow(QStringLiteral("Preset"), presetBox);
    modelBox = new QComboBox;
    modelBox->setObjectName(QStringLiteral("ExportModel"));
    modelBox->addItems(models);
    // With no models the box stays at index -1, and that is what ask would return as the model.
    modelBox->setCurrentIndex(initial.model);
    form->addRow(QStringLiteral("Model"), modelBox);
    formatBox = new QComboBox;
    formatBox->setObjectName(QStringLiteral("ExportFormat"));
    formatBox->addItem(QStringLiteral(".gltf with .bin and texture files"));
    formatBox->addItem(QStringLiteral(".glb (textures inside)"));
    formatBox->setCurrentIndex(initial.binary ? 1 : 0);
    form->addRow(QStringLiteral("Format"), formatBox);
    auto* folderRow = new QHBoxLayout;
    folderEdit = new QLineEdit(initial.folder);
    folderEdit->setObjectName(QStringLiteral("ExportFolder"));
    auto* browse = new QPushButton(QString::fromUtf8("Browse\u2026"));
    folderRow->addWidget(folderEdit, 1);
    folderRow->addWidget(browse);
    form->addRow(QStringLiteral("Target folder"), folderRow);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Export"));
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString dir
            = QFileDialog::getExistingDirectory(this, QStringLiteral("Export Surface"), folderEdit->text());
        // Cancelling the folder chooser gives an empty string; the folder already entered then
        // stays.
        if (!dir.isEmpty())
            folderEdit->setText(dir);
    });
    // ask trims the folder in the same way, so a path of blanks cannot be accepted and come back
    // empty.
    auto updateOk = [this, buttons] {
        buttons->button(QDialogButtonBox::Ok)->setEnabled(!folderEdit->text().trimmed().isEmpty());
    };
    connect(folderEdit, &QLineEdit::textChanged, this, updateOk);
    // textChanged reports only later edits; the folder proposed at the start has to be judged
    // here.
    updateOk();
}

bool ExportSurfaceDialog::ask(QWidget* parent, const QString& surface, const QStringList& models, Choice& choice)
{
    if (chooser())
        return chooser()(surface, models, choice);
    ExportSurfaceDialog dialog(parent, surface, models, choice);
    // On a cancel the caller's choice is left exactly as it was passed in.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    choice.preset = ExportPreset(dialog.presetBox->currentData().toInt());
    choice.model = dialog.modelBox->currentIndex();
    // Index 1 is the .glb entry; this has to follow the order in which the constructor adds the
    // two formats.
    choice.binary = dialog.formatBox->currentIndex() == 1;
    choice.folder = dialog.folderEdit->text().trimmed();
    return true;
}
