// Listing and removing the project files a save left behind.
#include "StaleProjectFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace ProjectData {

// Finds project files by subdirectory and name pattern, and deletes those a save did not write.
// The two functions share no state: a caller gathers paths with one and passes them, with the
// paths it wrote, to the other. Listing changes nothing on disk, so the result can be filtered
// before removal.
QStringList StaleProjectFiles::list(const QString& directory)
{
    struct Kind {
        const char* subdirectory;
        const char* pattern;
    };
    // A pattern is matched against the whole file name, so "*.wfs" does not catch "a.wfsm", which
    // needs its own row.
    static const Kind kinds[] = {
        { "Utilities", "*.wdm" },
        { "Utilities", "*.wsm" },
        { "Models", "*.wfm" },
        { "Surfaces", "*.wfs" },
        { "Surfaces", "*.wfsm" },
        { "Textures", "*.wft" },
        { "Cache", "*.cache" },
    };
    QStringList paths;
    for (const Kind& kind : kinds) {
        const QString path = directory + QLatin1Char('/') + QLatin1String(kind.subdirectory);
        // A linked subdirectory is not the project's own: nothing in it is ever removed.
        const QDir dir(path);
        if (!dir.exists() || QFileInfo(path).isSymLink())
            continue;
        const QFileInfoList files = dir.entryInfoList(
            QStringList { QLatin1String(kind.pattern) }, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QFileInfo& file : files)
            if (file.isFile() && !file.isSymLink())
                paths << QDir::cleanPath(file.filePath());
    }
    return paths;
}

QStringList StaleProjectFiles::remove(const QStringList& known, const QStringList& written)
{
    QSet<QString> keep;
    for (const QString& path : written)
        keep.insert(QDir::cleanPath(path));
    QStringList failed;
    for (const QString& path : known) {
        const QString clean = QDir::cleanPath(path);
        // A path that is already gone counts as done, not as failed, and so does a second mention
        // of a file just removed.
        if (keep.contains(clean) || !QFileInfo::exists(clean))
            continue;
        if (!QFile::remove(clean))
            failed << clean;
    }
    return failed;
}

} // namespace ProjectData
