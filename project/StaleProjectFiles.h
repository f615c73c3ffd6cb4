// Which files of a project directory a save may remove, and their removal.
#pragma once

#include <QString>
#include <QStringList>

namespace ProjectData {

// The project writer writes one file per record, so the files of records deleted or renamed
// since the last save would come back at the next load. The writer removes them with the commit
// of a save that wrote everything: every file listed here that reads back as a project file
// and was not written by that save.
class StaleProjectFiles {
public:
    // The project files under directory, as full paths: "Utilities/*.wdm", "*.wsm",
    // "Models/*.wfm", "Surfaces/*.wfs", "*.wfsm", "Textures/*.wft" and "Cache/*.cache" (regular
    // files, no links; missing and linked subdirectories list nothing).
    static QStringList list(const QString& directory);
    // Removes every file of known that is not in written; returns the ones that could not be
    // removed. Paths are compared after QDir::cleanPath.
    static QStringList remove(const QStringList& known, const QStringList& written);
};

} // namespace ProjectData
