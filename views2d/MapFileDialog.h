// MapFileDialog: the file dialogs of the edit view's map import and export.
#pragma once

#include <QCoreApplication>
#include <QString>

class QWidget;

// Asks for an image file name with the filters of the map files; an empty name when the user
// cancels. Modal, GUI thread only; no OpenGL.
class MapFileDialog {
    Q_DECLARE_TR_FUNCTIONS(MapFileDialog)
public:
    // The file name filters of the map dialogs.
    static QString imageFileFilter();
    static QString allImagesFilter();

    static QString askSave(QWidget* parent, const QString& caption);
    static QString askOpen(QWidget* parent);
};
