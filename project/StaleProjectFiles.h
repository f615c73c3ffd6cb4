// Which files of a project directory a save may remove, and their removal.
#pragma once

#include <QString>
#include <QStringList>

namespace ProjectData {

// The project writer writes one file per record and removes nothing, so the files of records
// deleted or renamed since the last save would come back at the next load. They are removed
// after a save that wrote everything, and only those this project itself loaded from or wrote
// to that directory: a directory may hold files the project never knew (another project's, or a
// damaged file the reader skipped) and those are left alone.
class StaleProjectFiles {
public:
    // The project files under directory, as full paths: "Utilities/*.wdm", "*.wsm",
    // "Models/*.wfm", "Surfaces/*.wfs", "*.wfsm", "Textures/*.wft" and "Cache/*.cache" (plain
    // files only; missing subdirectories list nothing).
    static QStringList list(const QString& directory);
    // Removes every file of known that is not in written; returns the ones that could not be
    // removed. Paths are compared after QDir::cleanPath.
    static QStringList remove(const QStringList& known, const QStringList& written);
};

} // namespace ProjectData
