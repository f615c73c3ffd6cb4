// Writes a synthesised set of layers into a directory as one unit.
#pragma once

#include "PixelFormat.h"

#include <QString>
#include <QStringList>

class ConsoleReporter;
class LayeredImage;

// Each layer i goes to dir/stems[i] + the extension of its source format, with its sample
// depth. The files are written concurrently, each first under a temporary name (".partial-"
// + process id + ...), and the set is renamed into place only when all were written, so a
// failure or an interrupt (InterruptGuard) leaves no temporary file and no half-written set
// behind (and no earlier set damaged). Returns an empty string on success, else a one-line
// reason (with the image library's message); the caller prints it and, when
// InterruptGuard::interrupted(), exits as interrupted.
QString writeLayerFiles(
    const LayeredImage& layers, const QStringList& stems, const QString& dir, ConsoleReporter& console);
