// Files dropped on the window from a file manager: images become textures, a folder is offered
// as a PBR import. The library views themselves take no drops.
#include "MainWindow.h"

#include "TextureModelItem.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

// Turns files dropped on the window into library imports. dragEnterEvent accepts a drag once one
// local path is a folder or has a known image suffix, and dropEvent sorts the paths by the same
// test. Loose images go to importTextureFiles in one batch; after that each folder asks its own
// question and passes its image files to importPbrFiles. The suffix decides what counts as an
// image: "wood.v2.PNG" gives "png" and passes.
bool MainWindow::isImageFile(const QString& path)
{
    static const QStringList extensions
        = { QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("bmp"), QStringLiteral("tga"),
              QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("png"), QStringLiteral("exr") };
    return extensions.contains(QFileInfo(path).suffix().toLower());
}

namespace {

// Null data and data without URLs both give an empty list, so the two handlers loop over the
// result without checks of their own.
QStringList localPaths(const QMimeData* data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    return paths;
}

} // namespace

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    for (const QString& path : localPaths(event->mimeData())) {
        if (QFileInfo(path).isDir() || isImageFile(path)) {
            event->acceptProposedAction();
            return;
        }
    }
}

void MainWindow::dropEvent(QDropEvent* event)
{
    QStringList images;
    QStringList folders;
    for (const QString& path : localPaths(event->mimeData())) {
        // The folder test comes first because a directory named "set.png" would also pass the
        // suffix test.
        if (QFileInfo(path).isDir())
            folders << path;
        else if (isImageFile(path))
            images << path;
    }
    if (images.isEmpty() && folders.isEmpty())
        return;
    event->acceptProposedAction();

    importTextureFiles(images);

    for (const QString& folder : folders) {
        QStringList files;
        // Subfolders are not searched, and sorting by name gives importPbrFiles a fixed order.
        const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files, QDir::Name);
        for (const QFileInfo& entry : entries)
            if (isImageFile(entry.filePath()))
                files << entry.filePath();
        QMessageBox box(QMessageBox::Question, QStringLiteral("Import PBR Images"),
            QStringLiteral("Import the %1 images of \"%2\" as a PBR surface?")
                .arg(files.size())
                .arg(QDir::toNativeSeparators(folder)),
            QMessageBox::Cancel, this);
        box.setObjectName(QStringLiteral("DropPbrQuestion"));
        QPushButton* standard = box.addButton(QStringLiteral("Standard Surface"), QMessageBox::AcceptRole);
        QPushButton* masked = box.addButton(QStringLiteral("Masked Surface"), QMessageBox::AcceptRole);
        box.setDefaultButton(standard);
        box.exec();
        // Cancel matches neither button, so the loop simply goes on to the next folder.
        if (box.clickedButton() == standard)
            importPbrFiles(files, false);
        else if (box.clickedButton() == masked)
            importPbrFiles(files, true);
    }
}
