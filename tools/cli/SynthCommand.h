// The "synth" verb of morvia-cli: synthesises a layered texture from image files.
#pragma once

#include <QString>
#include <QStringList>

class ConsoleReporter;

// morvia-cli synth [options] --out DIR NAME=FILE [NAME=FILE ...]
// Reads every layer, runs one synthesis pass and writes one file per layer into DIR. Bad
// arguments and unreadable inputs are reported on one line with exit status 2 before anything
// is written; outputs are written under temporary names and renamed only when all succeeded.
class SynthCommand {
public:
    static const char* summary();
    static QString help();

    // Runs with the arguments that follow the verb; returns the exit status.
    int run(const QStringList& args, ConsoleReporter& console);
};
