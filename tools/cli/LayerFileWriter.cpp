// Writing a set of layer files: temporary names first, written side by side, then one rename
// per file.
#include "LayerFileWriter.h"

#include "ConsoleReporter.h"
#include "ImageIO.h"
#include "InterruptGuard.h"
#include "LayeredImage.h"
#include "WorkerPool.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct PendingFile {
    QString temporary, final;
    bool written = false;
    QStringList errors;
};

} // namespace

QString writeLayerFiles(
    const LayeredImage& layers, const QStringList& stems, const QString& dirPath, ConsoleReporter& console)
{
    const QDir dir(dirPath);
    const int n = std::min(layers.layerCount(), int(stems.size()));
    std::vector<PendingFile> files(size_t(std::max(n, 0)));
    for (int i = 0; i < n; ++i) {
        const QString ext = QString::fromLatin1(extensionFor(layers.layers[size_t(i)]->sourceFormat));
        files[size_t(i)].final = dir.filePath(stems[i] + ext);
        files[size_t(i)].temporary
            = dir.filePath(QStringLiteral(".partial-%1-%2%3").arg(QCoreApplication::applicationPid()).arg(i).arg(ext));
    }
    auto discardAll = [&] {
        for (const PendingFile& f : files)
            QFile::remove(f.temporary);
    };

    // Encoding and compressing a large layer takes far longer than reading it back, and the
    // layers are independent: one file per worker. Each worker keeps its own thread's
    // messages, so a failure is reported with the library's reason for that file.
    Weftor::WorkerPool::instance().run(n, [&](int i) {
        PendingFile& f = files[size_t(i)];
        if (InterruptGuard::interrupted())
            return;
        console.hold();
        f.written = saveImage(f.temporary, layers.layers[size_t(i)]);
        f.errors = console.release(true);
    });

    if (InterruptGuard::interrupted()) {
        discardAll();
        return QStringLiteral("interrupted; nothing written");
    }
    for (const PendingFile& f : files) {
        if (f.written)
            continue;
        discardAll();
        QString reason = QStringLiteral("cannot write '%1'").arg(f.final);
        if (!f.errors.isEmpty())
            reason += QStringLiteral(": ") + f.errors.join(QStringLiteral("; "));
        return reason + QStringLiteral("; nothing written");
    }
    for (size_t i = 0; i < files.size(); ++i) {
        // rename() replaces an existing file in one step.
        if (std::rename(
                QFile::encodeName(files[i].temporary).constData(), QFile::encodeName(files[i].final).constData())
            != 0) {
            for (size_t k = i; k < files.size(); ++k)
                QFile::remove(files[k].temporary);
            return QStringLiteral("cannot rename the output to '%1'").arg(files[i].final);
        }
    }
    for (const PendingFile& f : files)
        console.message(QStringLiteral("wrote %1").arg(f.final), 0);
    return QString();
}
