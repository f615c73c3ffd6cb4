// The journal-and-rename commit of a set of files.
#include "FileCommit.h"

#include "FileSteps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Carries staged files through temporary names, backups and a JSON journal to their targets. Each
// stage() call adds an Entry, commit() fills in the backups and renames entry by entry, and undo()
// and discard() walk the same list to take things back. The first message stored in error blocks
// later staging and makes commit() give up. recover() needs no FileCommit object: it works from
// the journal alone, so what writeJournal() stores must be enough to finish or reverse the
// renames.
const char* const FileCommit::journalFileName = ".morvia-commit.journal";

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

QString reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString quoted(const QString& path, const QString& why)
{
    return QStringLiteral("'%1': %2").arg(path, why);
}

// Uses lstat, so a symbolic link counts as existing even when what it points to is gone, and st
// describes the link itself.
bool lexists(const QString& path, struct stat* st = nullptr)
{
    struct stat local { };
    return ::lstat(native(path).constData(), st ? st : &local) == 0;
}

// rename(2) through the test hook; 0 or the errno.
int renameFile(const QString& from, const QString& to)
{
    if (const int injected = FileSteps::check(FileSteps::Kind::Rename, to))
        return injected;
    return ::rename(native(from).constData(), native(to).constData()) == 0 ? 0 : errno;
}

int removeFile(const QString& path)
{
    if (const int injected = FileSteps::check(FileSteps::Kind::Remove, path))
        return injected;
    // A file that is already gone counts as removed, so a recovery that is repeated after an
    // interruption does not stop at work done earlier.
    return ::unlink(native(path).constData()) == 0 || errno == ENOENT ? 0 : errno;
}

QString absoluteUnder(const QString& root, const QString& path)
{
    // cleanPath resolves ".." in the text alone: under "/p", "a/../b" becomes "/p/b" and "../x"
    // becomes "/x", which the callers' test for a leading ".." then refuses.
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : root + QLatin1Char('/') + path);
}

// Removes directories a failed commit made, innermost first, when they are empty again.
void removeEmptyDirectories(QStringList& directories)
{
    while (!directories.isEmpty()) {
        // rmdir refuses a directory that is not empty, so one that has gained other files
        // meanwhile stays.
        QDir().rmdir(directories.takeLast());
    }
}

} // namespace

// The root is made absolute once, so a later change of the working directory does not move the
// targets.
FileCommit::FileCommit(const QString& rootDirectory)
    : root(QDir::cleanPath(QFileInfo(rootDirectory).absoluteFilePath()))
{
}

FileCommit::~FileCommit()
{
    if (!committed)
        discard();
}

// Destroying the entries invalidates the AtomicFile pointers that stage() handed out. The
// temporaries and backups go before the directories, which could not be removed while still
// holding them. A second call finds empty lists and does nothing.
void FileCommit::discard()
{
    for (Entry& entry : entries) {
        entry.file.reset(); // removes the temporary file
        if (!entry.backup.isEmpty())
            ::unlink(native(entry.backup).constData());
        entry.backup.clear();
    }
    entries.clear();
    removeEmptyDirectories(createdDirectories);
}

// The journal stores paths in this form, so recover() can still resolve them when the root is
// reached under another path.
QString FileCommit::relative(const QString& absolute) const
{
    return QDir(root).relativeFilePath(absolute);
}

// Checks the directories between root and path, outermost first, but not the last component: for
// "a/b/c.txt" under "/p" it looks at "/p/a" and "/p/a/b".
QString FileCommit::linkOnPath(const QString& rootDirectory, const QString& path)
{
    const QString base = QDir::cleanPath(QFileInfo(rootDirectory).absoluteFilePath());
    const QString target = absoluteUnder(base, path);
    const QString rest = QDir(base).relativeFilePath(QFileInfo(target).absolutePath());
    if (rest == QLatin1String("."))
        return QString();
    QString current = base;
    for (const QString& part : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        current += QLatin1Char('/') + part;
        if (QFileInfo(current).isSymLink())
            return current;
    }
    return QString();
}

bool FileCommit::makeDirectories(const QString& directory)
{
    QStringList missing;
    // Climbs to the nearest existing ancestor and prepends on the way, so the list is in the order
    // mkdir needs: with only "/p" present, "/p/a/b" gives "/p/a", then "/p/a/b".
    for (QString dir = directory; !lexists(dir);) {
        missing.prepend(dir);
        const QString parent = QFileInfo(dir).absolutePath();
        if (parent == dir)
            break;
        dir = parent;
    }
    for (const QString& dir : missing) {
        if (::mkdir(native(dir).constData(), 0777) != 0) {
            fail(dir, QStringLiteral("cannot create the directory: ") + reason(errno));
            return false;
        }
        // Recorded one at a time, so that when a later mkdir fails, discard() still knows which
        // directories were made here.
        createdDirectories.append(dir);
    }
    // lexists() also stops at a plain file or a dangling link, neither of which can hold the
    // target.
    if (!QFileInfo(directory).isDir()) {
        fail(directory, QStringLiteral("not a directory"));
        return false;
    }
    return true;
}

void FileCommit::fail(const QString& path, const QString& why)
{
    // Keeps the first failure, since later ones are often just its consequences.
    if (error.isEmpty())
        error = quoted(path, why);
}

AtomicFile* FileCommit::stage(const QString& target)
{
    if (failed())
        return nullptr;
    const QString absolute = absoluteUnder(root, target);
    if (relative(absolute).startsWith(QLatin1String(".."))) {
        fail(absolute, QStringLiteral("outside the directory being saved"));
        return nullptr;
    }
    // Must come before makeDirectories(), which would otherwise create directories on the far side
    // of a link.
    const QString link = linkOnPath(root, absolute);
    if (!link.isEmpty()) {
        fail(link, QStringLiteral("it is a symbolic link, and nothing is written through one"));
        return nullptr;
    }
    if (!makeDirectories(QFileInfo(absolute).absolutePath()))
        return nullptr;
    auto file = std::make_unique<AtomicFile>(absolute);
    if (!file->open()) {
        fail(absolute, file->errorString());
        return nullptr;
    }
    entries.push_back(Entry { std::move(file), absolute, QString() });
    // The pointer stays valid while entries grows, because the vector moves the unique_ptr and not
    // the AtomicFile it owns.
    return entries.back().file.get();
}

bool FileCommit::stage(const QString& target, const QByteArray& bytes)
{
    AtomicFile* file = stage(target);
    if (!file)
        return false;
    // Finishing here reports a write error at the file that caused it; commit() calls finish() on
    // this entry again.
    if (!file->write(bytes) || !file->finish()) {
        fail(file->target(), file->errorString());
        return false;
    }
    return true;
}

// A refused path does not mark the commit failed. Whether the target is a regular file is tested
// in commit(), not here.
void FileCommit::removeAfterCommit(const QString& target)
{
    // Only below the root, and never through a link.
    const QString absolute = absoluteUnder(root, target);
    if (!relative(absolute).startsWith(QLatin1String("..")) && linkOnPath(root, absolute).isEmpty())
        removals.append(absolute);
}

QStringList FileCommit::stagedTargets() const
{
    QStringList targets;
    for (const Entry& entry : entries)
        targets.append(entry.target);
    return targets;
}

// state is "forward" or "back", the two words recover() accepts. AtomicFile writes the journal
// too, so replacing "forward" with "back" in undo() goes through the same kind of temporary file.
bool FileCommit::writeJournal(const char* state)
{
    QJsonArray list;
    for (const Entry& entry : entries) {
        QJsonObject item;
        item.insert(QStringLiteral("temporary"), relative(entry.file->temporaryPath()));
        item.insert(QStringLiteral("target"), relative(entry.target));
        // An empty backup stays an empty string, which tells recover() that the target did not
        // exist before and that rolling back means deleting it.
        item.insert(QStringLiteral("backup"), entry.backup.isEmpty() ? QString() : relative(entry.backup));
        list.append(item);
    }
    QJsonArray remove;
    for (const QString& path : removals)
        remove.append(relative(path));
    QJsonObject journal;
    journal.insert(QStringLiteral("state"), QLatin1String(state));
    journal.insert(QStringLiteral("files"), list);
    journal.insert(QStringLiteral("remove"), remove);
    QString why;
    const QString path = root + QLatin1Char('/') + QLatin1String(journalFileName);
    if (!AtomicFile::write(path, QJsonDocument(journal).toJson(QJsonDocument::Indented), &why)) {
        fail(path, why);
        return false;
    }
    return true;
}

// A repeated call after success returns true without doing anything. After a failure error remains
// set, so a further call returns false.
bool FileCommit::commit()
{
    if (committed)
        return true;
    for (Entry& entry : entries)
        if (!failed() && !entry.file->finish())
            fail(entry.target, entry.file->errorString());
    if (failed()) {
        discard();
        return false;
    }
    // A link to each file being replaced, so that a rename failing halfway can be undone.
    for (Entry& entry : entries) {
        struct stat st { };
        // A new target has nothing to keep; its empty backup makes undo() remove the file instead
        // of restoring one.
        if (!lexists(entry.target, &st))
            continue;
        const QString backup = AtomicFile::temporaryNameFor(entry.target, QStringLiteral(".backup"));
        int code = FileSteps::check(FileSteps::Kind::Link, backup);
        // With flags 0 linkat does not follow a target that is itself a link, so the backup is the
        // link and not the file behind it.
        if (code == 0
            && ::linkat(AT_FDCWD, native(entry.target).constData(), AT_FDCWD, native(backup).constData(), 0) != 0)
            code = errno;
        // A full or failing disk is left as an error, because a copy would need even more from it.
        // Links and special files are not copied either, as QFile::copy would read through them.
        if (code != 0 && code != ENOSPC && code != EIO && S_ISREG(st.st_mode)) {
            // A file system without hard links: a copy does as well.
            code = QFile::copy(entry.target, backup) ? 0 : EIO;
        }
        if (code != 0) {
            fail(entry.target, QStringLiteral("cannot keep the previous file: ") + reason(code));
            discard();
            return false;
        }
        entry.backup = backup;
    }
    const QString journal = root + QLatin1Char('/') + QLatin1String(journalFileName);
    // The backups must exist by now, as the journal records their names; without them a rollback
    // could not restore a replaced file.
    if (!writeJournal("forward")) {
        discard();
        return false;
    }
    // From here on the new set counts as saved.
    QSet<QString> directories;
    for (size_t i = 0; i < entries.size(); ++i) {
        Entry& entry = entries[i];
        if (const int code = renameFile(entry.file->temporaryPath(), entry.target)) {
            fail(entry.target, reason(code));
            // i is the number of renames that succeeded, so entry i itself still has its old
            // target.
            undo(i);
            return false;
        }
        entry.file->release();
        directories.insert(QFileInfo(entry.target).absolutePath());
    }
    // The set holds each directory once, however many files were renamed in it. The syncs come
    // before the backups are deleted, while the old contents still have a name.
    for (const QString& directory : directories)
        AtomicFile::syncDirectory(directory);
    for (const QString& path : removals) {
        struct stat st { };
        if (!lexists(path, &st) || !S_ISREG(st.st_mode))
            continue;
        if (removeFile(path) != 0)
            notRemoved_.append(path);
    }
    for (Entry& entry : entries)
        if (!entry.backup.isEmpty())
            ::unlink(native(entry.backup).constData());
    // A file that could not be removed would come back with the set; the journal stays so that
    // the next recover() tries again.
    if (notRemoved_.isEmpty() && removeFile(journal) != 0)
        notRemoved_.append(journal);
    AtomicFile::syncDirectory(root);
    committed = true;
    createdDirectories.clear();
    return true;
}

// With three entries and a failure on the third, renamed is 2: the first two targets get their
// backups back or are deleted. The third was not replaced, so its backup is merely spare and
// discard() unlinks it.
void FileCommit::undo(size_t renamed)
{
    // Should this process die during the undo, recover() finishes it from the journal.
    const QString keep = error;
    writeJournal("back");
    error = keep;
    for (size_t j = 0; j < entries.size(); ++j) {
        Entry& entry = entries[j];
        if (j < renamed) {
            if (!entry.backup.isEmpty())
                renameFile(entry.backup, entry.target);
            else
                removeFile(entry.target);
            entry.backup.clear();
        }
    }
    discard();
    // The journal goes last, since until then a restart needs it to finish the rollback.
    removeFile(root + QLatin1Char('/') + QLatin1String(journalFileName));
    AtomicFile::syncDirectory(root);
}

FileCommit::Recovery FileCommit::recover(const QString& rootDirectory, QString* errorText)
{
    const QString base = QDir::cleanPath(QFileInfo(rootDirectory).absoluteFilePath());
    const QString journalPath = base + QLatin1Char('/') + QLatin1String(journalFileName);
    if (!lexists(journalPath))
        return Recovery::None;
    auto failWith = [&](const QString& why) {
        if (errorText)
            *errorText = quoted(journalPath, why);
        return Recovery::Failed;
    };
    QFile file(journalPath);
    if (!QFileInfo(journalPath).isFile() || QFileInfo(journalPath).isSymLink() || !file.open(QIODevice::ReadOnly))
        return failWith(QStringLiteral("the journal of an interrupted save cannot be read"));
    QJsonParseError parse {};
    // Reads at most 16 MiB; a longer journal is cut off, fails to parse and is reported as
    // damaged.
    const QJsonDocument document = QJsonDocument::fromJson(file.read(16 * 1024 * 1024), &parse);
    file.close();
    const QJsonObject journal = document.object();
    const QString state = journal.value(QStringLiteral("state")).toString();
    if (parse.error != QJsonParseError::NoError
        || (state != QLatin1String("forward") && state != QLatin1String("back")))
        return failWith(QStringLiteral("the journal of an interrupted save is damaged"));

    // Every path must stay below the root and off links, whatever the journal says.
    auto resolve = [&](const QJsonValue& value, QString& out) {
        const QString text = value.toString();
        // Empty is accepted here because a backup may be absent; the caller itself insists on a
        // temporary and a target.
        if (text.isEmpty()) {
            out.clear();
            return true;
        }
        out = absoluteUnder(base, text);
        return !QDir(base).relativeFilePath(out).startsWith(QLatin1String("..")) && linkOnPath(base, out).isEmpty();
    };
    const bool forward = state == QLatin1String("forward");
    QSet<QString> directories;
    for (const QJsonValue& value : journal.value(QStringLiteral("files")).toArray()) {
        const QJsonObject item = value.toObject();
        QString temporary, target, backup;
        if (!resolve(item.value(QStringLiteral("temporary")), temporary)
            || !resolve(item.value(QStringLiteral("target")), target)
            || !resolve(item.value(QStringLiteral("backup")), backup) || temporary.isEmpty() || target.isEmpty())
            return failWith(QStringLiteral("the journal of an interrupted save names a file outside the project"));
        directories.insert(QFileInfo(target).absolutePath());
        // A temporary that still exists means its rename had not happened. After a kill between
        // the first and second of three renames, rolling forward skips the first file and renames
        // the other two.
        const bool pending = lexists(temporary);
        if (forward) {
            if (pending)
                if (const int code = renameFile(temporary, target))
                    return failWith(
                        QStringLiteral("cannot finish the interrupted save: ") + quoted(target, reason(code)));
            if (!backup.isEmpty())
                removeFile(backup);
        } else if (pending) {
            removeFile(temporary);
            if (!backup.isEmpty())
                removeFile(backup);
        } else if (!backup.isEmpty()) {
            // A missing backup means it was already moved back or cleared away, so the target is
            // left alone.
            if (lexists(backup))
                if (const int code = renameFile(backup, target))
                    return failWith(
                        QStringLiteral("cannot undo the interrupted save: ") + quoted(target, reason(code)));
        } else {
            removeFile(target);
        }
    }
    if (forward) {
        for (const QJsonValue& value : journal.value(QStringLiteral("remove")).toArray()) {
            QString path;
            struct stat st { };
            // An entry that fails these tests is skipped and does not fail the recovery.
            if (resolve(value, path) && !path.isEmpty() && lexists(path, &st) && S_ISREG(st.st_mode))
                removeFile(path);
        }
    }
    for (const QString& directory : directories) {
        AtomicFile::syncDirectory(directory);
        AtomicFile::removeStaleTemporaries(directory);
    }
    // Removed after the other steps, so that an interruption before this point lets the next call
    // repeat them.
    if (const int code = removeFile(journalPath))
        return failWith(reason(code));
    AtomicFile::syncDirectory(base);
    return forward ? Recovery::RolledForward : Recovery::RolledBack;
}
