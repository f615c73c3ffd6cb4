// Staged, swapped writes of an export folder.
#include "ExportFolder.h"

#include "AtomicFile.h"
#include "Image.h"
#include "ImageIO.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MaterialExport {

// Builds an export in a hidden staging folder beside the target and moves it into place by
// renaming, so a half-written export does not appear under the target's name. The calls go
// begin(), then writeFile() and writeImage(), then commit(); a non-empty stagingPath with
// committed still false is what marks the export as open. A target that exists is replaced only
// when it is an empty folder or carries the marker file that commit() writes. An export destroyed
// before a successful commit() takes its staging folder with it.
const QByteArray ExportFolder::kPngTrailer = QByteArray::fromHex("0000000049454e44ae426082");

namespace {

// Tells apart exports of one process, whose staging names share the process id.
std::atomic<int> stagingCounter { 0 };

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// A read-only descriptor is enough for fsync. For a folder the sync covers its entries, that is,
// the names of the files in it.
bool syncPath(const QString& path, bool directory)
{
    const int fd = ::open(encoded(path).constData(), (directory ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// FreeImage does not report every failed write (a full disk can leave a truncated file behind a
// successful save), so a written PNG counts only when it ends with its IEND chunk.
bool pngComplete(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 12 || !file.seek(file.size() - 12))
        return false;
    return file.read(12) == ExportFolder::kPngTrailer;
}

enum class TargetState { Missing, Replaceable, Refused };

// Sets error only when it returns Refused. lstat looks at the path itself, so a link to a folder
// is seen as a link and not as the folder behind it.
TargetState inspect(const QString& target, QString& error)
{
    struct stat st { };
    if (::lstat(encoded(target).constData(), &st) != 0) {
        if (errno == ENOENT)
            return TargetState::Missing;
        error = QStringLiteral("cannot inspect '%1': %2").arg(target, QString::fromLocal8Bit(std::strerror(errno)));
        return TargetState::Refused;
    }
    if (S_ISLNK(st.st_mode)) {
        error = QStringLiteral("'%1' is a symbolic link; it is not replaced").arg(target);
        return TargetState::Refused;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = QStringLiteral("'%1' exists and is not a folder; it is not replaced").arg(target);
        return TargetState::Refused;
    }
    const QDir dir(target);
    // Hidden and system entries count as well; without them a folder holding nothing but dotfiles
    // would pass as empty and be replaced.
    if (dir.exists(QString::fromLatin1(ExportFolder::kMarkerName))
        || dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty())
        return TargetState::Replaceable;
    error = QStringLiteral("'%1' holds files that are not a Morvia export; it is not replaced").arg(target);
    return TargetState::Refused;
}

} // namespace

// The path is made absolute and loses any trailing slash, since the parent and the folder name are
// both taken from it: "out/wood/" in /work becomes /work/out/wood, with parent /work/out and name
// wood.
ExportFolder::ExportFolder(const QString& target)
    : targetPath(QDir::cleanPath(QFileInfo(target).absoluteFilePath()))
{
}

ExportFolder::~ExportFolder()
{
    if (!committed)
        discard();
}

void ExportFolder::discard()
{
    // An empty path must not reach QDir, which takes it for the current directory and would delete
    // that.
    if (!stagingPath.isEmpty())
        QDir(stagingPath).removeRecursively();
    stagingPath.clear();
}

int ExportFolder::removeStaleStaging(const QString& parent)
{
    // Captures the process id: ".morvia-export-4711-0-wood.tmp" gives 4711. An earlier export that
    // commit() set aside ends in ".tmp.old", does not match and so is kept.
    static const QRegularExpression pattern(QStringLiteral("^\\.morvia-export-(\\d+)-\\d+-.*\\.tmp$"));
    int removed = 0;
    const QStringList entries
        = QDir(parent).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString& entry : entries) {
        const QRegularExpressionMatch m = pattern.match(entry);
        if (!m.hasMatch())
            continue;
        bool ok = false;
        const qint64 pid = m.captured(1).toLongLong(&ok);
        // This process's own folders may belong to another export that is still open. Ids of 0 and
        // below would make kill address process groups.
        if (!ok || pid <= 0 || pid == QCoreApplication::applicationPid())
            continue;
        // Signal 0 delivers nothing and only tests whether the process exists. Only ESRCH proves
        // it gone; EPERM, for instance, means that it runs under another user.
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue; // still running (or not ours to judge)
        if (QDir(QDir(parent).filePath(entry)).removeRecursively())
            ++removed;
    }
    return removed;
}

bool ExportFolder::begin(QString& error)
{
    const QString parent = QFileInfo(targetPath).path();
    if (!QFileInfo(parent).isDir()) {
        error = QStringLiteral("the folder '%1' does not exist").arg(parent);
        return false;
    }
    // Refuses a bad target before any work is done; commit() inspects it again.
    if (inspect(targetPath, error) == TargetState::Refused)
        return false;
    removeStaleStaging(parent);
    const QString name = QStringLiteral(".morvia-export-%1-%2-%3.tmp")
                             .arg(QCoreApplication::applicationPid())
                             .arg(stagingCounter.fetch_add(1))
                             .arg(QFileInfo(targetPath).fileName());
    // Staging sits in the target's own parent folder because rename cannot cross file systems.
    const QString staging = QDir(parent).filePath(name);
    // mkdir fails on a name that exists, so a folder already there is never taken over.
    // stagingPath is set only after it succeeds, which keeps discard() from removing a folder this
    // object did not make.
    if (::mkdir(encoded(staging).constData(), 0777) != 0) {
        error = QStringLiteral("cannot make a folder in '%1': %2")
                    .arg(parent, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    stagingPath = staging;
    return true;
}

bool ExportFolder::writeFile(const QString& name, const QByteArray& bytes, QString& error)
{
    if (stagingPath.isEmpty() || committed) {
        error = QStringLiteral("the export folder is not open");
        return false;
    }
    QString why;
    if (!AtomicFile::write(QDir(stagingPath).filePath(name), bytes, &why)) {
        // The message names the file's final place, not the staging path, which means nothing to
        // the user.
        error = QStringLiteral("cannot write '%1': %2").arg(QDir(targetPath).filePath(name), why);
        return false;
    }
    written << name;
    return true;
}

bool ExportFolder::writeImage(const QString& name, const Image& image, QString& error)
{
    if (stagingPath.isEmpty() || committed) {
        error = QStringLiteral("the export folder is not open");
        return false;
    }
    const QString path = QDir(stagingPath).filePath(name);
    // The order matters: fsync brings out write errors the save did not report, and the trailer is
    // checked last, on the finished file.
    if (!saveImage(path, &image) || !syncPath(path, false) || !pngComplete(path)) {
        QFile::remove(path);
        error = QStringLiteral("cannot write '%1' (disk full or not writable)").arg(QDir(targetPath).filePath(name));
        return false;
    }
    written << name;
    return true;
}

bool ExportFolder::commit(QString& error)
{
    if (stagingPath.isEmpty() || committed) {
        error = QStringLiteral("the export folder is not open");
        return false;
    }
    // writeFile() adds the marker's own name to written, so the list is copied here and put back
    // afterwards; the marker lists only the exported files.
    const QStringList files = written;
    QByteArray marker = "Morvia export\n";
    for (const QString& f : files)
        marker += f.toUtf8() + '\n';
    if (!writeFile(QString::fromLatin1(kMarkerName), marker, error))
        return false;
    written = files;
    // The staging folder's entries go to disk before the rename makes them visible under the
    // target's name.
    if (!syncPath(stagingPath, true)) {
        error = QStringLiteral("cannot flush '%1' to disk").arg(stagingPath);
        return false;
    }
    const QString parent = QFileInfo(targetPath).path();
    // The target may have changed since begin(). The state also picks the way in: a plain rename
    // when nothing is there, an exchange otherwise.
    const TargetState state = inspect(targetPath, error);
    if (state == TargetState::Refused)
        return false;
    const QByteArray from = encoded(stagingPath), to = encoded(targetPath);
    if (state == TargetState::Missing) {
        if (std::rename(from.constData(), to.constData()) != 0) {
            error = QStringLiteral("cannot rename the export to '%1': %2")
                        .arg(targetPath, QString::fromLocal8Bit(std::strerror(errno)));
            // Failed returns leave stagingPath set and committed false, so the destructor still
            // cleans up.
            return false;
        }
    } else if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0) {
        // The earlier export now lives under the staging name.
        QDir(stagingPath).removeRecursively();
    } else {
        // No atomic swap on this file system: the earlier export goes aside first and comes
        // back when the new one cannot take its place.
        const QString aside = stagingPath + QStringLiteral(".old");
        if (std::rename(to.constData(), encoded(aside).constData()) != 0) {
            error = QStringLiteral("cannot replace '%1': %2")
                        .arg(targetPath, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        if (std::rename(from.constData(), to.constData()) != 0) {
            // The message is built before the earlier export is moved back, as that rename may
            // overwrite errno.
            error = QStringLiteral("cannot replace '%1': %2")
                        .arg(targetPath, QString::fromLocal8Bit(std::strerror(errno)));
            std::rename(encoded(aside).constData(), to.constData());
            return false;
        }
        QDir(aside).removeRecursively();
    }
    // The new export is in place from here on, so a failure to remove the old one or to sync the
    // parent does not turn the result into an error.
    committed = true;
    stagingPath.clear();
    syncPath(parent, true);
    return true;
}

} // namespace MaterialExport
