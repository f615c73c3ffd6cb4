// The "info" verb of morvia-cli: prints what the project reader loads from a saved project.
#pragma once

#include <QString>
#include <QStringList>

class ConsoleReporter;

// morvia-cli info --project DIR
// Lists the textures, models, surfaces (kind, layers, synthesizer and its parameters, maps),
// mixed surfaces (their two surfaces, mask and flags), direction and scale maps and the output
// mask on stdout, followed by every message the reader posted. Exit status 2 for bad arguments
// or a directory that does not exist, 0 otherwise (a damaged project still loads in part).
class InfoCommand {
public:
    static const char* summary();
    static QString help();

    int run(const QStringList& args, ConsoleReporter& console);
};
