// Creating the output directory of a run and taking it back after a failure.
#include "OutputDirectory.h"

#include <QDir>
#include <QFileInfo>

OutputDirectory::OutputDirectory(const QString& path)
    : path_(path)
{
}

bool OutputDirectory::create(QString& error)
{
    // Remember which levels are missing, so that only those are ever removed again.
    QStringList missing;
    for (QString dir = QFileInfo(path_).absoluteFilePath(); !QFileInfo::exists(dir);) {
        missing.prepend(dir);
        const QString parent = QFileInfo(dir).absolutePath();
        if (parent == dir)
            break;
        dir = parent;
    }
    for (const QString& dir : missing) {
        if (!QDir().mkdir(dir))
            break;
        created_.append(dir);
    }
    if (!QFileInfo(path_).isDir()) {
        removeIfEmpty();
        error = QStringLiteral("cannot create directory '%1'").arg(path_);
        return false;
    }
    if (!QFileInfo(path_).isWritable()) {
        removeIfEmpty();
        error = QStringLiteral("directory '%1' is not writable").arg(path_);
        return false;
    }
    return true;
}

void OutputDirectory::removeIfEmpty()
{
    // rmdir removes only empty directories, so a level holding anything stays, and with it its
    // parents.
    while (!created_.isEmpty()) {
        if (!QDir().rmdir(created_.last()))
            break;
        created_.removeLast();
    }
}
