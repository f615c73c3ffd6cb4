// Writing a set of layer files: temporary names first, then one rename per file.
#include "LayerFileWriter.h"

#include "ConsoleReporter.h"
#include "ImageIO.h"
#include "LayeredImage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <utility>
#include <vector>

QString writeLayerFiles(const LayeredImage& layers, const QStringList& stems, const QString& dirPath, ConsoleReporter& console)
{
    const QDir dir(dirPath);
    std::vector<std::pair<QString, QString>> written; // temporary, final
    auto discard = [&](size_t from) {
        for (size_t k = from; k < written.size(); ++k)
            QFile::remove(written[k].first);
    };
    const int n = std::min(layers.layerCount(), int(stems.size()));
    for (int i = 0; i < n; ++i) {
        const Image* layer = layers.layers[size_t(i)];
        const QString ext = QString::fromLatin1(extensionFor(layer->sourceFormat));
        const QString finalPath = dir.filePath(stems[i] + ext);
        const QString tempPath
            = dir.filePath(QStringLiteral(".partial-%1-%2%3").arg(QCoreApplication::applicationPid()).arg(i).arg(ext));
        console.hold();
        const bool ok = saveImage(tempPath, layer);
        const QStringList errors = console.release(true);
        if (!ok) {
            QFile::remove(tempPath);
            discard(0);
            QString reason = QStringLiteral("cannot write '%1'").arg(finalPath);
            if (!errors.isEmpty())
                reason += QStringLiteral(": ") + errors.join(QStringLiteral("; "));
            return reason + QStringLiteral("; nothing written");
        }
        written.emplace_back(tempPath, finalPath);
    }
    for (size_t i = 0; i < written.size(); ++i) {
        // rename() replaces an existing file in one step.
        if (std::rename(QFile::encodeName(written[i].first).constData(), QFile::encodeName(written[i].second).constData())
            != 0) {
            discard(i);
            return QStringLiteral("cannot rename the output to '%1'").arg(written[i].second);
        }
    }
    for (const auto& w : written)
        console.message(QStringLiteral("wrote %1").arg(w.second), 0);
    return QString();
}
