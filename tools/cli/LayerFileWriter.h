// Writes a synthesised set of layers into a directory as one unit.
#pragma once

#include <QString>
#include <QStringList>

class ConsoleReporter;
class LayeredImage;

// Each layer i goes to dir/stems[i] + the extension of its source format, with its sample
// depth. Every file is first written under a temporary name and the set is renamed into place
// only when all were written, so a failure leaves no half-written set behind (and no earlier
// set damaged). Returns an empty string on success, else a one-line reason (with the image
// library's message); the caller prints it.
QString writeLayerFiles(const LayeredImage& layers, const QStringList& stems, const QString& dir, ConsoleReporter& console);
