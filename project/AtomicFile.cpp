// Temporary-file-and-rename writing of project files.
#include "AtomicFile.h"

#include <QSaveFile>

namespace ProjectData {

bool AtomicFile::write(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        file.commit();  // discards the temporary file
        return false;
    }
    return file.commit();
}

}  // namespace ProjectData
