// Turns record names into file names that stay inside their project subdirectory, and back.
#pragma once

#include <QSet>
#include <QString>

namespace ProjectData {

// A record name is free text (a user may call a surface "Rock/Moss: v2" or "CON"), but the
// project writer stores every record in a file named after it. encode() makes a name safe for
// every desktop file system: path separators, ":", the characters Windows refuses, control
// characters, "%", leading and trailing dots and spaces, runs of dots and the Windows device
// names are written as %XX escapes of their UTF-8 bytes, so that no name can leave its
// directory or turn into another file. decode() reverses it exactly for every stem encode()
// produced without shortening.
//
// One instance hands out the stems of one directory: allocate() de-duplicates them with a
// "_k" suffix, comparing case-folded and normalised, because two records whose names differ
// only in case would otherwise share one file on a case-insensitive file system and one of them
// would be lost at the next load. The stored record names are not changed by this.
class RecordFileNames {
public:
    // Longest stem in UTF-8 bytes; leaves room for the dedup suffix and the extension within
    // the 255-byte file name limit of common file systems.
    static constexpr int kMaxStemBytes = 200;

    static QString encode(const QString& name);
    static QString decode(const QString& stem);

    // A stem for name that no earlier allocate() of this instance returned (ignoring case).
    QString allocate(const QString& name);

private:
    static QString key(const QString& stem);
    QSet<QString> taken;
};

} // namespace ProjectData
