// Writes a whole file so that a crash or a full disk mid-save leaves the old file intact.
#pragma once

#include <QByteArray>
#include <QString>

namespace ProjectData {

// The bytes go to a temporary file in the target's directory, which is flushed and then
// renamed over the target (QSaveFile). Until the rename succeeds the previous file stays as it
// was; on failure the temporary file is removed. Reports nothing: callers decide what a failed
// write means.
class AtomicFile {
public:
    static bool write(const QString& path, const QByteArray& bytes);
};

}  // namespace ProjectData
