// Writes a whole file so that a crash or a full disk mid-save leaves the old file intact.
#pragma once

#include <QByteArray>
#include <QSaveFile>
#include <QString>

namespace ProjectData {

// The bytes go to a temporary file in the target's directory, which is flushed and then
// renamed over the target (QSaveFile). Until commit() succeeds the previous file stays as it
// was; on any failure the temporary file is removed. Reports nothing: callers decide what a
// failed write means.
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

private:
    QSaveFile file;
    bool failed = false;
    bool opened = false;
};

} // namespace ProjectData
