// The folder of one export, written as a whole: a failed or interrupted export leaves the
// earlier export (or no folder) as it was, and a finished one replaces the earlier one whole.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class Image;

namespace MaterialExport {

// Files go into a staging folder beside the target, ".morvia-export-<pid>-<n>-<name>.tmp", each
// flushed to disk. commit() marks the folder as an export (a hidden file ".morvia-export"
// listing its files), flushes the folder and swaps it with the target in one rename
// (renameat2 RENAME_EXCHANGE; a plain rename when there is no target yet), then removes the
// earlier export. Where the file system cannot swap, the earlier export is first renamed aside
// and put back if the second rename fails.
//
// A target that exists must be a folder an earlier export made (it holds ".morvia-export") or
// an empty folder: anything else, a file or a symbolic link included, is refused, because
// replacing it would delete what the user put there. Staging folders of processes no longer
// running (killed mid-export) are removed when the next export into the same parent starts.
class ExportFolder {
public:
    static constexpr const char* kMarkerName = ".morvia-export";
    // The last 12 bytes of every complete PNG file: the empty IEND chunk.
    static const QByteArray kPngTrailer;

    explicit ExportFolder(const QString& target);
    ~ExportFolder();
    ExportFolder(const ExportFolder&) = delete;
    ExportFolder& operator=(const ExportFolder&) = delete;

    // Checks the target and makes the staging folder; false with a reason.
    bool begin(QString& error);
    bool writeFile(const QString& name, const QByteArray& bytes, QString& error);
    // Writes a PNG (the file's extension chooses the format; only PNG is checked complete).
    bool writeImage(const QString& name, const Image& image, QString& error);
    bool commit(QString& error);

    const QString& target() const { return targetPath; }
    const QStringList& files() const { return written; }

    // Removes staging folders of dead processes from parent; returns how many.
    static int removeStaleStaging(const QString& parent);

private:
    void discard();

    QString targetPath;
    QString stagingPath;
    QStringList written;
    bool committed = false;
};

} // namespace MaterialExport
