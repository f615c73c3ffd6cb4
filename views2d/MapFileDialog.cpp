/*
 * Wraps Qt's static file dialogs for map images; askSave and askOpen share one filter list and
 * return the chosen name, empty on cancel.
 */
#include "MapFileDialog.h"

#include <QFileDialog>

QString MapFileDialog::imageFileFilter()
{
    return tr("JPEG Image(*.jpg);; Windows BMP Image(*.bmp);; TarGA Image(*.tga);; TIFF Image(*.tif);; PNG "
              "Image(*.png);; EXR Image (*.exr);; All image files (*.jpg *.bmp *.tga *.tif *.png *.exr)");
}

QString MapFileDialog::allImagesFilter()
{
    // Must match the last entry of imageFileFilter, because the dialogs preselect it by its text.
    return tr("All image files (*.jpg *.bmp *.tga *.tif *.png *.exr)");
}

QString MapFileDialog::askSave(QWidget* parent, const QString& caption)
{
    QString selected = allImagesFilter();
    return QFileDialog::getSaveFileName(parent, caption, QString(), imageFileFilter(), &selected);
}

QString MapFileDialog::askOpen(QWidget* parent)
{
    QString selected = allImagesFilter();
    return QFileDialog::getOpenFileName(parent, QObject::tr("Load Image"), QString(), imageFileFilter(), &selected);
}
