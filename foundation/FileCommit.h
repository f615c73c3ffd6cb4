// Replaces a set of files under one directory all together: after a crash, a kill, a full or
// failing disk, the set is either wholly the old one or wholly the new one.
#pragma once

#include "AtomicFile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// Usage: stage() every file of the new set (each is written whole to a temporary file beside
// its target, and may be written from its own thread), removeAfterCommit() the files that are
// no longer part of the set, then commit(). Targets lie anywhere under the root directory;
// missing subdirectories are created (and removed again when the commit fails).
//
// commit() flushes the staged files to disk, links every file it replaces to a backup name,
// then writes the journal ".morvia-commit.journal" into the root: that write is the point at
// which the new set counts as saved. It then renames the staged files over their targets,
// removes the files listed for removal, and removes the backups and the journal.
//   - Before the journal is on disk, nothing visible has changed: a failure discards the
//     temporary files, a kill leaves only temporaries that removeStaleTemporaries() clears.
//   - After it, a kill leaves a journal: recover(), which every reader of such a directory
//     calls before reading, finishes the renames and removals (rolls forward).
//   - A rename that fails is undone with the ones before it (the backups go back), so the old
//     set stays; the journal says so first, so that a kill during the undo is finished by
//     recover() the same way.
// A removal that fails does not fail the commit (the new set is complete); notRemoved() lists
// those files, and the journal is kept so that the next recover() removes them.
//
// Nothing is ever written or removed through a symbolic link inside the root: a target whose
// path below the root passes through a linked directory is refused, naming the link, before
// anything is written. The root itself may be a link. A target that is itself a link is
// replaced by the new file; the file the link pointed to is left alone. Listed removals skip
// links and anything that is not a regular file.
//
// Reports nothing itself: errorString() reads "'<path>': <reason>". One FileCommit per root at a
// time (the caller keeps two writers off one directory).
class FileCommit {
public:
    explicit FileCommit(const QString& root);
    ~FileCommit(); // without a successful commit(): every staged temporary file is removed
    FileCommit(const FileCommit&) = delete;
    FileCommit& operator=(const FileCommit&) = delete;

    // Opens a staged file for target; null (and the commit failed) when it cannot be made. The
    // commit owns it; write into it, and call finish() on it or leave that to commit().
    AtomicFile* stage(const QString& target);
    // Stages a file with these bytes; false when it could not be written.
    bool stage(const QString& target, const QByteArray& bytes);
    // Marks the commit failed with a reason of the caller's (a file it could not produce).
    void fail(const QString& path, const QString& reason);
    // target is removed once the new set is in place (when it is a regular file then); a path
    // outside the root or through a link is ignored.
    void removeAfterCommit(const QString& target);

    bool commit();

    bool failed() const { return !error.isEmpty(); }
    QString errorString() const { return error; }
    // The targets staged so far, as given.
    QStringList stagedTargets() const;
    // Files listed for removal that could not be removed after a commit.
    QStringList notRemoved() const { return notRemoved_; }

    // The symbolic link on the way from root to path (root excluded), or an empty string.
    static QString linkOnPath(const QString& root, const QString& path);

    enum class Recovery {
        None, // no journal: the directory holds one whole set
        RolledForward, // an interrupted commit was finished: the new set is in place
        RolledBack, // an interrupted undo was finished: the old set is in place
        Failed // a journal is there but could not be carried out (*error says why)
    };
    // Finishes a commit interrupted under root, if any, then clears dead writers' temporary
    // files from the directories it named.
    static Recovery recover(const QString& root, QString* error = nullptr);
    static const char* const journalFileName;

private:
    struct Entry {
        std::unique_ptr<AtomicFile> file;
        QString target; // absolute
        QString backup; // absolute; empty when the target did not exist
    };
    bool makeDirectories(const QString& directory);
    void discard();
    void undo(size_t renamed);
    bool writeJournal(const char* state);
    QString relative(const QString& absolute) const;

    QString root;
    std::vector<Entry> entries;
    QStringList removals; // absolute
    QStringList createdDirectories; // absolute, outermost first
    QStringList notRemoved_;
    QString error;
    bool committed = false;
};
