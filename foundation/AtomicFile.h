// Writes a whole file so that a crash, a full disk or a failing disk mid-write leaves the old
// file intact, and every failure is seen.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

// The bytes go to a temporary file in the target's directory, named
// ".morvia-save-<process id>-<n>-<target file name>.tmp" and created with the target's
// permissions when it exists. Every write is checked (a short write, EFBIG, ENOSPC, EIO fail
// it), the file is flushed to disk (fsync) and renamed over the target in one step, and the
// directory is flushed too. Until commit() succeeds the previous file stays as it was; on any
// failure, and when the object goes away uncommitted, the temporary file is removed. Only a
// process killed mid-write leaves one behind: removeStaleTemporaries() clears those.
//
// Reports nothing itself: errorString() says what went wrong, for the caller's message. Not for
// concurrent writes of one target; distinct AtomicFiles may be written from distinct threads.
//
// FileCommit uses finish() instead of commit() to write several files and rename them together.
class AtomicFile {
public:
    explicit AtomicFile(const QString& path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool open();
    // Appends bytes; after a failure further writes are ignored and commit() fails. False once
    // anything failed.
    bool write(const char* bytes, size_t size);
    bool write(const QByteArray& bytes) { return write(bytes.constData(), size_t(bytes.size())); }
    // Marks the file failed with an errno value (an encoder that writes through handle() and
    // meets an error of its own). Keeps the first error.
    void fail(int error);
    // The open descriptor, for encoders that seek; they must report their errors with fail().
    int handle() const { return fd; }
    // Renames the temporary file over the target; false when anything went wrong.
    bool commit();
    // Flushes and closes the temporary file, which stays for a FileCommit to rename; false when
    // anything went wrong (the temporary is removed then).
    bool finish();
    // Gives up ownership of the temporary file: the destructor no longer removes it.
    void release() { owned = false; }

    bool failed() const { return error_ != 0 || !opened_; }
    QString target() const { return target_; }
    QString temporaryPath() const { return temporary; }
    // The reason of the first failure ("No space left on device"), empty while all went well.
    QString errorString() const;
    int error() const { return error_; }

    // open, write, commit in one. On failure *error (when given) receives the reason.
    static bool write(const QString& path, const QByteArray& bytes, QString* error = nullptr);

    // Whether fileName is of the temporary naming pattern above.
    static bool isTemporaryName(const QString& fileName);
    // Removes from directory the temporary files that writers of processes no longer running
    // left there (killed mid-write: a large map would otherwise stay beside the descriptors for
    // good). Only files of the temporary naming pattern above are touched; a FileCommit journal
    // left there must be recovered first (FileCommit::recover), since it may name some of them.
    // Returns how many were removed.
    static int removeStaleTemporaries(const QString& directory);
    // A fresh temporary name beside target, in the pattern above, with extra before ".tmp".
    static QString temporaryNameFor(const QString& target, const QString& extra = QString());
    // Flushes a directory's entries (after renames and removals in it); false on failure.
    static bool syncDirectory(const QString& directory);

private:
    void discard();

    QString target_;
    QString temporary;
    int fd = -1;
    int error_ = 0;
    bool opened_ = false;
    bool owned = false;
};
