// Temporary-file-and-rename writing of project files.
#include "AtomicFile.h"

#include <algorithm>

namespace ProjectData {

AtomicFile::AtomicFile(const QString& path)
    : file(path)
{
}

AtomicFile::~AtomicFile()
{
    // An uncommitted QSaveFile removes its temporary file when it goes away.
    if (opened && file.isOpen())
        file.cancelWriting();
}

bool AtomicFile::open()
{
    opened = file.open(QIODevice::WriteOnly);
    failed = !opened;
    return opened;
}

void AtomicFile::write(const char* bytes, size_t size)
{
    // QIODevice::write takes qint64; write large blocks in slices all the same, so that a
    // short write is noticed per slice.
    constexpr size_t kSlice = size_t(1) << 30;
    while (!failed && size > 0) {
        const size_t n = std::min(size, kSlice);
        if (file.write(bytes, qint64(n)) != qint64(n))
            failed = true;
        bytes += n;
        size -= n;
    }
}

bool AtomicFile::commit()
{
    if (!opened)
        return false;
    if (failed) {
        file.cancelWriting();
        file.commit(); // discards the temporary file
        return false;
    }
    return file.commit();
}

bool AtomicFile::write(const QString& path, const QByteArray& bytes)
{
    AtomicFile file(path);
    if (!file.open())
        return false;
    file.write(bytes);
    return file.commit();
}

} // namespace ProjectData
