/*
 * Moves guidance maps between memory and image files. Each load runs in the same order: readForMap
 * decodes the file into a temporary Image, an undo step is opened and the map captured, then
 * MapImageImport writes into the map. Success commits the step; a refused import abandons it and
 * posts the reason. Saves go straight to saveImage and touch no undo state.
 */
#include "MapFiles.h"

#include "Image.h"
#include "ImageDecoding.h"
#include "ImageFileInfo.h"
#include "ImageIO.h"
#include "MapImageImport.h"
#include "MapUndoStack.h"
#include "MessageHandler.h"

#include <QDir>
#include <QFileInfo>
#include <QObject>

bool MapFiles::readForMap(const QString& what, const QString& fileName, Image& file)
{
    ImageFileInfo info;
    // A decode that succeeds but yields no pixels counts as a failure too.
    if (loadImageIsolated(info, fileName, &file) && !file.isEmpty())
        return true;
    const QFileInfo about(fileName);
    QString why;
    // The order matters: a missing file is also not a file and not readable, so the most basic
    // cause is tested first.
    if (!about.exists())
        why = QObject::tr("the file does not exist");
    else if (!about.isFile())
        why = QObject::tr("it is not a file");
    else if (!about.isReadable())
        why = QObject::tr("the file cannot be opened for reading");
    else if (about.size() == 0)
        why = QObject::tr("the file is empty (0 bytes)");
    else
        why = QObject::tr("it is not an image Morvia can read, or it is damaged or cut short");
    MessageHandler::post(QObject::tr("The %1 was not changed: %2 could not be loaded, %3.")
                             .arg(what, QDir::toNativeSeparators(fileName), why),
        MessageLevel::Warning);
    return false;
}

void MapFiles::reportUnusable(const QString& what, const QString& fileName, const QString& why)
{
    // The three-argument arg() substitutes in one pass, so a "%1" inside a file name stays
    // literal.
    MessageHandler::post(QString("The %1 was not changed: %2 (%3).").arg(what, why, fileName), MessageLevel::Warning);
}

bool MapFiles::saveDirectionMap(Image* map, const QString& fileName)
{
    // Works on the caller's map itself; no copy is made here.
    MapImageImport::prepareDirectionExport(map);
    return saveImage(fileName, map);
}

bool MapFiles::saveMask(const Image* mask, const QString& fileName)
{
    return saveImage(fileName, mask);
}

bool MapFiles::loadDirectionMap(Image* map, MapUndoStack& undo, const QString& fileName)
{
    Image file;
    if (!readForMap(QStringLiteral("direction map"), fileName, file))
        return false; // the map stays as it was
    // Opened only after the file was read, so a failed read leaves no step to abandon.
    undo.begin("Load direction map");
    undo.capture(map);
    QString why;
    if (!MapImageImport::importDirectionMap(map, file, &why)) {
        undo.abandon();
        reportUnusable("direction map", fileName, why);
        return false;
    }
    undo.commit();
    return true;
}

bool MapFiles::loadMask(Image* mask, MapUndoStack& undo, const QString& fileName)
{
    Image file;
    if (!readForMap(QStringLiteral("output mask"), fileName, file))
        return false; // a failed load never resizes the mask
    undo.begin("Load mask");
    // Captured whole because the import may change the mask's size, which a region could not
    // restore.
    undo.captureWhole(mask);
    QString why;
    if (!MapImageImport::importMask(mask, file, &why)) {
        undo.abandon();
        reportUnusable("output mask", fileName, why);
        return false;
    }
    undo.commit();
    return true;
}

bool MapFiles::loadScaleMap(Image* map, MapUndoStack& undo, const QString& fileName)
{
    Image file;
    if (!readForMap(QStringLiteral("scale map"), fileName, file))
        return false;
    undo.begin("Load scale map");
    undo.capture(map);
    QString why;
    if (!MapImageImport::importScaleMap(map, file, &why)) {
        undo.abandon();
        reportUnusable("scale map", fileName, why);
        return false;
    }
    undo.commit();
    return true;
}
