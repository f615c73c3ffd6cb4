// Writing a set of layer files: every file staged under a temporary name, written side by side,
// then the set committed together.
#include "LayerFileWriter.h"

#include "AtomicFile.h"
#include "ConsoleReporter.h"
#include "FileCommit.h"
#include "ImageIO.h"
#include "InterruptGuard.h"
#include "LayeredImage.h"
#include "WorkerPool.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <vector>

#include <unistd.h>

namespace {

struct PendingFile {
    QString final;
    AtomicFile* file = nullptr;
    bool written = false;
    QStringList errors;
};

bool processRuns(qint64 pid)
{
    return pid == qint64(::getpid())
        || (pid > 0 && pid <= qint64(INT32_MAX) && (::kill(pid_t(pid), 0) == 0 || errno == EPERM));
}

} // namespace

int removeDeadRunLeftovers(const QString& dirPath)
{
    // The journal of a run killed while renaming names temporaries: it goes first.
    FileCommit::recover(dirPath);
    int removed = AtomicFile::removeStaleTemporaries(dirPath);
    // Earlier versions wrote ".partial-<pid>-<i>.<ext>" files.
    static const QRegularExpression partial(QStringLiteral("^\\.partial-([0-9]+)-[0-9]+(\\.[A-Za-z0-9]+)?$"));
    const QFileInfoList entries = QDir(dirPath).entryInfoList(QDir::Files | QDir::Hidden, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        const QRegularExpressionMatch match = partial.match(entry.fileName());
        if (match.hasMatch() && entry.isFile() && !entry.isSymLink() && !processRuns(match.captured(1).toLongLong())
            && QFile::remove(entry.filePath()))
            ++removed;
    }
    return removed;
}

QString writeLayerFiles(
    const LayeredImage& layers, const QStringList& stems, const QString& dirPath, ConsoleReporter& console)
{
    removeDeadRunLeftovers(dirPath);
    const QDir dir(dirPath);
    const int n = std::min(layers.layerCount(), int(stems.size()));
    std::vector<PendingFile> files(size_t(std::max(n, 0)));
    FileCommit commit(dirPath);
    for (int i = 0; i < n; ++i) {
        const QString ext = QString::fromLatin1(extensionFor(layers.layers[size_t(i)]->sourceFormat));
        PendingFile& f = files[size_t(i)];
        f.final = dir.filePath(stems[i] + ext);
        f.file = commit.stage(f.final);
        if (!f.file)
            return QStringLiteral("cannot write %1; nothing written").arg(commit.errorString());
    }

    // Encoding and compressing a large layer takes far longer than reading it back, and the
    // layers are independent: one file per worker. Each worker keeps its own thread's
    // messages, so a failure is reported with the library's reason for that file.
    Weftor::WorkerPool::instance().run(n, [&](int i) {
        PendingFile& f = files[size_t(i)];
        if (InterruptGuard::interrupted())
            return;
        console.hold();
        const bool encoded = saveImage(*f.file, f.final, layers.layers[size_t(i)]);
        f.written = encoded && f.file->finish();
        f.errors = console.release(true);
        if (encoded && !f.written)
            f.errors << QStringLiteral("Unable to save output file '%1': %2").arg(f.final, f.file->errorString());
    });

    // The commit's destructor removes every temporary file when the set is not committed.
    if (InterruptGuard::interrupted())
        return QStringLiteral("interrupted; nothing written");
    for (const PendingFile& f : files) {
        if (f.written)
            continue;
        QString reason = QStringLiteral("cannot write '%1'").arg(f.final);
        if (!f.errors.isEmpty())
            reason += QStringLiteral(": ") + f.errors.join(QStringLiteral("; "));
        return reason + QStringLiteral("; nothing written");
    }
    // The last point at which an interrupt still leaves the earlier set whole.
    if (InterruptGuard::interrupted())
        return QStringLiteral("interrupted; nothing written");
    if (!commit.commit())
        return QStringLiteral("cannot replace the output files: %1; the earlier files are left as they were")
            .arg(commit.errorString());
    for (const PendingFile& f : files)
        console.message(QStringLiteral("wrote %1").arg(f.final), 0);
    return QString();
}
