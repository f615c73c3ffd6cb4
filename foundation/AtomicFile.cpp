// Temporary-file-and-rename writing, with every system call checked.
#include "AtomicFile.h"

#include "FileSteps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kTemporaryPrefix = QStringLiteral(".morvia-save-");
// Not the target's own extension, so that a project reader never takes one for a descriptor.
const QString kTemporarySuffix = QStringLiteral(".tmp");

// Distinguishes the temporary files of one process.
std::atomic<unsigned> gTemporaryCounter { 0 };

// Whether a process of that id still runs (and so may still be writing its temporary file).
bool processRuns(qint64 pid)
{
    if (pid == qint64(::getpid()))
        return true;
    return pid > 0 && pid <= qint64(INT32_MAX) && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

} // namespace

AtomicFile::AtomicFile(const QString& path)
    : target_(path)
{
}

AtomicFile::~AtomicFile()
{
    discard();
}

void AtomicFile::discard()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    if (owned && !temporary.isEmpty())
        ::unlink(native(temporary).constData());
    owned = false;
}

QString AtomicFile::temporaryNameFor(const QString& target, const QString& extra)
{
    const QFileInfo info(target);
    return info.absolutePath() + QLatin1Char('/') + kTemporaryPrefix
        + QStringLiteral("%1-%2-").arg(qint64(::getpid())).arg(gTemporaryCounter.fetch_add(1)) + info.fileName() + extra
        + kTemporarySuffix;
}

bool AtomicFile::open()
{
    const QFileInfo info(target_);
    if (info.isDir()) {
        error_ = EISDIR; // nothing could ever be renamed over it
        return false;
    }
    // The replaced file's permissions carry over, as they would had it been rewritten in place.
    mode_t mode = 0666;
    bool replacing = false;
    struct stat st { };
    if (::stat(native(target_).constData(), &st) == 0 && S_ISREG(st.st_mode)) {
        mode = st.st_mode & 07777;
        replacing = true;
    }
    // O_EXCL never reuses a file of the same name (one left by an earlier process of this id).
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = temporaryNameFor(target_);
        fd = ::open(native(temporary).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) {
            error_ = errno; // the directory is missing or not writable
            return false;
        }
    }
    if (fd < 0) {
        error_ = EEXIST;
        return false;
    }
    owned = true;
    // open() applies the umask; a replaced file keeps exactly its own mode.
    if (replacing && ::fchmod(fd, mode) != 0)
        error_ = errno;
    opened_ = true;
    return error_ == 0;
}

void AtomicFile::fail(int error)
{
    if (error_ == 0)
        error_ = error ? error : EIO;
}

bool AtomicFile::write(const char* bytes, size_t size)
{
    if (!opened_)
        return false;
    while (error_ == 0 && size > 0) {
        // Slices, so that a write of gigabytes never meets a platform's per-call limit.
        const size_t n = std::min(size, size_t(1) << 30);
        if (const int injected = FileSteps::check(FileSteps::Kind::Write, temporary)) {
            error_ = injected;
            break;
        }
        const ssize_t done = ::write(fd, bytes, n);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            error_ = errno;
            break;
        }
        if (done == 0) {
            error_ = ENOSPC;
            break;
        }
        bytes += done;
        size -= size_t(done);
    }
    return error_ == 0;
}

bool AtomicFile::finish()
{
    if (!opened_) {
        if (error_ == 0)
            error_ = EBADF;
        return false;
    }
    if (fd >= 0 && error_ == 0) {
        // On disk before the rename, so that a power cut cannot leave an empty file in its place.
        if (const int injected = FileSteps::check(FileSteps::Kind::Sync, temporary))
            error_ = injected;
        else if (::fsync(fd) != 0)
            error_ = errno;
    }
    if (fd >= 0 && ::close(fd) != 0 && error_ == 0)
        error_ = errno; // NFS reports some write errors only here
    fd = -1;
    if (error_ != 0) {
        discard();
        return false;
    }
    return true;
}

bool AtomicFile::commit()
{
    if (!finish())
        return false;
    if (const int injected = FileSteps::check(FileSteps::Kind::Rename, target_)) {
        error_ = injected;
    } else if (::rename(native(temporary).constData(), native(target_).constData()) != 0) {
        error_ = errno;
    }
    if (error_ != 0) {
        discard();
        return false;
    }
    owned = false;
    opened_ = false;
    syncDirectory(QFileInfo(target_).absolutePath());
    return true;
}

QString AtomicFile::errorString() const
{
    if (error_ == 0)
        return QString();
    return QString::fromLocal8Bit(std::strerror(error_));
}

bool AtomicFile::write(const QString& path, const QByteArray& bytes, QString* error)
{
    AtomicFile file(path);
    const bool ok = file.open() && file.write(bytes) && file.commit();
    if (!ok && error)
        *error = file.errorString();
    return ok;
}

bool AtomicFile::syncDirectory(const QString& directory)
{
    const int dir = ::open(native(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    const bool ok = ::fsync(dir) == 0 || errno == EINVAL; // some file systems cannot sync directories
    ::close(dir);
    return ok;
}

bool AtomicFile::isTemporaryName(const QString& fileName)
{
    return fileName.startsWith(kTemporaryPrefix) && fileName.endsWith(kTemporarySuffix);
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
