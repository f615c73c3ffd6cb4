// Writes a whole file so that a crash or a full disk mid-save leaves the old file intact.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace ProjectData {

// The bytes go to a temporary file in the target's directory, named
// ".morvia-save-<process id>-<n>-<target file name>.tmp", which is flushed to disk and renamed
// over the target in one step. Until commit() succeeds the previous file stays as it was; on any
// failure, and when the object goes away uncommitted, the temporary file is removed. Only a
// process killed mid-write leaves one behind: removeStaleTemporaries() clears those. Reports
// nothing: callers decide what a failed write means. Not for concurrent writes of one target.
class AtomicFile {
public:
    explicit AtomicFile(const QString& path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool open();
    // Appends bytes; after a failure further writes are ignored and commit() fails.
    void write(const char* bytes, size_t size);
    void write(const QByteArray& bytes) { write(bytes.constData(), size_t(bytes.size())); }
    // Renames the temporary file over the target; false when anything went wrong.
    bool commit();

    // open, write, commit in one.
    static bool write(const QString& path, const QByteArray& bytes);

    // Removes from directory the temporary files that writers of processes no longer running
    // left there (killed mid-write: a large map would otherwise stay beside the descriptors for
    // good). Only files of the temporary naming pattern above are touched. Returns how many
    // were removed.
    static int removeStaleTemporaries(const QString& directory);

private:
    void discard();

    QString target;
    QFile file; // the temporary file
    bool failed = false;
    bool opened = false;
};

} // namespace ProjectData
