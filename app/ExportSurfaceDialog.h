// Asks how to export a surface: engine preset, model, file format and target folder.
#pragma once

#include "ExportPresets.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>

class QComboBox;
class QLineEdit;

class ExportSurfaceDialog : public QDialog {
    Q_OBJECT
public:
    struct Choice {
        MaterialExport::ExportPreset preset = MaterialExport::ExportPreset::Gltf;
        int model = 0; // index into the models given
        bool binary = false;
        QString folder;
    };
    // Replaces the dialog (tests script their answers): gets the surface name, the model names
    // and the folder proposed; false means cancelled.
    using Chooser = std::function<bool(const QString& surface, const QStringList& models, Choice& choice)>;
    static void setChooser(Chooser chooser);

    // models: what the model chooser offers, the first one selected. choice holds the folder
    // proposed on entry and the answer on return; false when the user cancelled.
    static bool ask(QWidget* parent, const QString& surface, const QStringList& models, Choice& choice);

private:
    ExportSurfaceDialog(QWidget* parent, const QString& surface, const QStringList& models, const Choice& initial);

    QComboBox* presetBox;
    QComboBox* modelBox;
    QComboBox* formatBox;
    QLineEdit* folderEdit;
};
