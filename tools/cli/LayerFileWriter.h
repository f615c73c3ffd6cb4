// Writes a synthesised set of layers into a directory as one unit.
#pragma once

#include "PixelFormat.h"

#include <QString>
#include <QStringList>

class ConsoleReporter;
class LayeredImage;

// Each layer i goes to dir/stems[i] + the extension of its source format, with its sample
// depth. The files are written concurrently, each first under a temporary name, every write
// checked, and the set replaces the old files together (FileCommit): a failure or an interrupt
// (InterruptGuard) leaves no temporary file and no half-written set behind, and the earlier set
// whole; a kill while renaming leaves a journal that the next run finishes first, so the folder
// never holds layers of two runs. Before writing, the leftovers of dead runs in dir go
// (removeDeadRunLeftovers). Returns an empty string on success, else a one-line reason (with the
// image library's or the system's message); the caller prints it and, when
// InterruptGuard::interrupted(), exits as interrupted.
// Finishes a set a killed run left half-renamed, and removes the temporary files of runs (and
// saves) no longer running in dir. Returns how many temporary files were removed.
int removeDeadRunLeftovers(const QString& dir);

QString writeLayerFiles(
    const LayeredImage& layers, const QStringList& stems, const QString& dir, ConsoleReporter& console);
