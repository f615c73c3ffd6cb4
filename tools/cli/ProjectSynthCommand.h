// "morvia-cli synth --project": generates one surface of a saved project.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class ConsoleReporter;
namespace ProjectData {
class Project;
class SurfaceData;
} // namespace ProjectData

// morvia-cli synth --project DIR --surface NAME --out DIR [--seed N]
// Loads the project, generates the named surface (standard, masked or mixed) exactly as the
// generation panel does, under the project's output mask, and writes its layers as the panel
// saves a generated surface: one file per layer, named after the surface's layer, with the
// extension and sample depth of the layer's source. Layer names are escaped as record file
// names so that a project cannot make the command write outside DIR. Exit status 2 for bad
// arguments or an unknown surface, 1 when the surface cannot be generated or written, else 0.
class ProjectSynthCommand {
public:
    static QString help();

    // Whether the arguments of "synth" ask for this form (they name --project).
    static bool wants(const QStringList& args);

    int run(const QStringList& args, ConsoleReporter& console);

    // Reads the project in projectDir and generates its surface surfaceName on this thread, as
    // run() does. -1 on success, with the project and the surface (whose synthesizer holds a
    // non-empty output); else the exit status, after one line on the console. The caller
    // holds an InterruptGuard, so that Ctrl-C cancels the generation.
    static int loadAndGenerate(const QString& projectDir, const QString& surfaceName,
        std::unique_ptr<ProjectData::Project>& project, ProjectData::SurfaceData*& surface, ConsoleReporter& console);
};
