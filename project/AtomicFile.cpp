// Temporary-file-and-rename writing of project files.
#include "AtomicFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <csignal>
#include <unistd.h>
#endif

namespace ProjectData {

namespace {

const QString kTemporaryPrefix = QStringLiteral(".morvia-save-");
// Not the target's own extension, so that a project reader never takes one for a descriptor.
const QString kTemporarySuffix = QStringLiteral(".tmp");

// Distinguishes the temporary files of one process.
std::atomic<unsigned> gTemporaryCounter { 0 };

qint64 processId()
{
#ifdef Q_OS_UNIX
    return qint64(::getpid());
#else
    return QCoreApplication::applicationPid();
#endif
}

// Whether a process of that id still runs (and so may still be writing its temporary file).
bool processRuns(qint64 pid)
{
    if (pid == processId())
        return true;
#ifdef Q_OS_UNIX
    return pid > 0 && pid <= qint64(INT32_MAX) && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
#else
    return false;
#endif
}

} // namespace

AtomicFile::AtomicFile(const QString& path)
    : target(path)
{
}

AtomicFile::~AtomicFile()
{
    if (opened)
        discard();
}

void AtomicFile::discard()
{
    if (file.isOpen())
        file.close();
    file.remove();
    opened = false;
}

bool AtomicFile::open()
{
    const QFileInfo info(target);
    if (info.isDir())
        return false; // nothing could ever be renamed over it
    const QString directory = info.absolutePath();
    // NewOnly never reuses a file of the same name (one left by an earlier process of this id).
    for (int attempt = 0; attempt < 100 && !opened; ++attempt) {
        file.setFileName(directory + QLatin1Char('/') + kTemporaryPrefix
            + QStringLiteral("%1-%2-").arg(processId()).arg(gTemporaryCounter.fetch_add(1)) + info.fileName()
            + kTemporarySuffix);
        opened = file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
        if (!opened && !file.exists())
            break; // the directory is not writable
    }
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
    if (!failed && !file.flush())
        failed = true;
#ifdef Q_OS_UNIX
    // On disk before the rename, so that a power cut cannot leave an empty file in its place.
    if (!failed && ::fsync(file.handle()) != 0)
        failed = true;
#endif
    if (failed) {
        discard();
        return false;
    }
    // The replaced file's permissions carry over, as they would had it been rewritten in place.
    if (QFileInfo::exists(target))
        file.setPermissions(QFile::permissions(target));
    file.close();
    // rename() replaces the target in one step.
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(target).constData()) != 0) {
        discard();
        return false;
    }
    opened = false;
    return true;
}

bool AtomicFile::write(const QString& path, const QByteArray& bytes)
{
    AtomicFile file(path);
    if (!file.open())
        return false;
    file.write(bytes);
    return file.commit();
}

int AtomicFile::removeStaleTemporaries(const QString& directory)
{
    static const QRegularExpression pattern(
        QStringLiteral("^%1([0-9]+)-[0-9]+-.+%2$")
            .arg(QRegularExpression::escape(kTemporaryPrefix), QRegularExpression::escape(kTemporarySuffix)));
    int removed = 0;
    const QFileInfoList entries = QDir(directory).entryInfoList(QDir::Files | QDir::Hidden, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        const QRegularExpressionMatch match = pattern.match(entry.fileName());
        if (!match.hasMatch() || !entry.isFile() || entry.isSymLink())
            continue;
        bool ok = false;
        const qint64 pid = match.captured(1).toLongLong(&ok);
        if (ok && !processRuns(pid) && QFile::remove(entry.filePath()))
            ++removed;
    }
    return removed;
}

} // namespace ProjectData
