// Loading a project, generating one of its surfaces and saving the result for
// "morvia-cli synth --project".
#include "ProjectSynthCommand.h"

#include "CliArguments.h"
#include "ConsoleReporter.h"
#include "ImageIO.h"
#include "InterruptGuard.h"
#include "LayerFileWriter.h"
#include "MixedSurfaceData.h"
#include "OutputDirectory.h"
#include "Project.h"
#include "ProjectDirectory.h"
#include "RecordFileNames.h"
#include "SurfaceGenerator.h"
#include "SynthesisRandom.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

using namespace ProjectData;

namespace {

// Each status is 0 or more, which leaves -1 free as the success value of loadAndGenerate; run
// passes on whatever is not negative.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

} // namespace

QString ProjectSynthCommand::help()
{
    return QStringLiteral("morvia-cli synth --project DIR --surface NAME --out DIR [--seed N]\n"
                          "  Loads the project saved in DIR, generates the surface NAME under the project's\n"
                          "  output mask and writes one file per layer into --out, named after the layer with\n"
                          "  the extension of its source (a mixed surface: its merged layers). --seed fixes\n"
                          "  the random sequence of every pass. A texture file that is missing is named and\n"
                          "  nothing is written (exit status 1); Ctrl-C, SIGTERM or SIGHUP stops the run and\n"
                          "  exits with 130, 143 or 129 (nothing is written).\n");
}

// The scan stops at "--", since by convention what follows is no longer an option. Both spellings
// count, "--project DIR" and "--project=DIR", while a longer word such as "--projects" matches
// neither.
bool ProjectSynthCommand::wants(const QStringList& args)
{
    for (const QString& a : args) {
        if (a == QLatin1String("--"))
            return false;
        if (a == QLatin1String("--project") || a.startsWith(QLatin1String("--project=")))
            return true;
    }
    return false;
}

// On -1 the surface is set, its synthesizer exists and the output has at least one layer, and run
// relies on all three without testing again. The surface pointer comes from the project's own
// list, so the project is handed out with it and has to stay alive while the surface is used.
int ProjectSynthCommand::loadAndGenerate(const QString& projectDir, const QString& surfaceName,
    std::unique_ptr<Project>& project, SurfaceData*& surface, ConsoleReporter& console)
{
    if (!QFileInfo(projectDir).isDir()) {
        console.error(QStringLiteral("project directory '%1' does not exist").arg(projectDir));
        return kExitUsage;
    }

    project.reset(ProjectDirectory(projectDir).read());
    surface = nullptr;
    QStringList names;
    // The loop goes on after a match because the error message lists all the names. When two
    // surfaces share a name, the first one is taken.
    for (SurfaceData* s : project->surfaces) {
        names << s->name;
        if (!surface && s->name == surfaceName)
            surface = s;
    }
    if (!surface) {
        console.error(
            QStringLiteral("the project has no surface named '%1'; its surfaces are: %2")
                .arg(surfaceName, names.isEmpty() ? QStringLiteral("(none)") : names.join(QStringLiteral(", "))));
        return kExitUsage;
    }

    // Shared ending for an interrupted run: the progress display is closed before the error line,
    // and the status is the one that belongs to the signal.
    auto interrupted = [&] {
        console.endProgress();
        console.error(QStringLiteral("interrupted; nothing written"));
        return InterruptGuard::exitStatus();
    };

    // Generation: the same driver the worker thread runs, here on the main thread. The
    // generator's cancel takes locks, which a signal handler must not, so a watcher passes
    // the interrupt on.
    if (!surface->generator->prepare())
        return kExitFailure;
    // Atomic because this thread clears it while the watcher reads it.
    std::atomic<bool> generating { true };
    // Looks for an interrupt about every 20 ms and leaves after passing it on, so it cancels at
    // most once. It holds references to locals of this function and must therefore be joined
    // before any return.
    std::thread watcher([&] {
        while (generating.load()) {
            if (InterruptGuard::interrupted()) {
                surface->generator->cancel();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    surface->generator->generate([&](int percent) { console.progress(percent); });
    // The flag has to be cleared before the join; otherwise the watcher of an uninterrupted run
    // would loop for ever and the join would never return.
    generating.store(false);
    watcher.join();
    // Asked again after the join, which also catches a signal that arrived during the watcher's
    // last sleep. Nothing has been written at this point.
    if (InterruptGuard::interrupted())
        return interrupted();
    console.endProgress();
    // No synthesizer, no output and an output without layers all count as the same failure.
    const LayeredImage* output = surface->synthesizer ? surface->synthesizer->output : nullptr;
    if (!output || output->layerCount() == 0) {
        console.error(QStringLiteral("surface '%1' produced no output; nothing written").arg(surfaceName));
        return kExitFailure;
    }
    return -1;
}

// The arguments are checked before the project is read, and the output directory is made only
// after the generation, so a wrong option or a failed pass creates no directory.
int ProjectSynthCommand::run(const QStringList& args, ConsoleReporter& console)
{
    CliArguments parsed;
    QString error;
    const QSet<QString> valueOptions
        = { QStringLiteral("project"), QStringLiteral("surface"), QStringLiteral("out"), QStringLiteral("seed") };
    if (!parsed.parse(args, valueOptions, {}, error)) {
        console.error(error);
        return kExitUsage;
    }
    QString projectDir, surfaceName, outDir;
    // An empty surface name is a value like any other and is looked up, so whether the option was
    // given needs its own flag. An empty --project or --out counts as not given.
    bool haveSurface = false;
    for (const CliArguments::Option& o : parsed.options) {
        if (o.name == QLatin1String("project")) {
            projectDir = o.value;
        } else if (o.name == QLatin1String("surface")) {
            surfaceName = o.value;
            haveSurface = true;
        } else if (o.name == QLatin1String("out")) {
            outDir = o.value;
        } else if (o.name == QLatin1String("seed")) {
            uint32_t seed = 0;
            if (!CliArguments::toUInt32(o.value, seed)) {
                console.error(
                    QStringLiteral("--seed: expected an integer from 0 to 4294967295, got '%1'").arg(o.value));
                return kExitUsage;
            }
            // Set before the project is loaded, so the fixed sequence is in place for every pass
            // of the generation.
            Weftor::SynthesisRandom::setFixedSeed(seed);
        }
    }
    if (projectDir.isEmpty() || !haveSurface || outDir.isEmpty() || !parsed.positionals.isEmpty()) {
        console.error(QStringLiteral("usage: morvia-cli synth --project DIR --surface NAME --out DIR [--seed N]"));
        return kExitUsage;
    }
    // Ctrl-C from here on cancels the generation or the writes and leaves nothing behind.
    InterruptGuard guard;
    std::unique_ptr<Project> project;
    SurfaceData* surface = nullptr;
    const int status = loadAndGenerate(projectDir, surfaceName, project, surface, console);
    // Success is -1 here, so even a status of 0 would end the run.
    if (status >= 0)
        return status;
    const LayeredImage* output = surface->synthesizer->output;
    if (auto* mixed = dynamic_cast<MixedSurfaceData*>(surface)) {
        // The merge pairs the layers of the two surfaces by position; with different counts
        // only the common ones exist.
        const size_t white = mixed->whiteSurface ? mixed->whiteSurface->layers.size() : 0;
        const size_t black = mixed->blackSurface ? mixed->blackSurface->layers.size() : 0;
        if (white != black)
            console.warning(QStringLiteral("mixed surface '%1': its white surface has %2 layer(s) and its black "
                                           "surface %3; the %4 merged layer(s) are written")
                                .arg(surfaceName)
                                .arg(white)
                                .arg(black)
                                .arg(output->layerCount()));
    }

    OutputDirectory out(outDir);
    QString dirProblem;
    if (!out.create(dirProblem)) {
        console.error(QStringLiteral("--out: ") + dirProblem);
        return kExitFailure;
    }
    // Every generated layer, named after the layer it was made from (escaped so that no name
    // can leave the directory). A mixed surface's layers are those of its merge.
    RecordFileNames fileNames;
    QStringList stems;
    // Stem i belongs to layer i. value(i) gives an empty string when there are fewer names than
    // layers, so the list still gets one stem for each layer.
    for (int i = 0; i < output->layerCount(); ++i)
        stems.append(fileNames.allocate(output->names.value(i)));
    // An empty string means that the files were written.
    const QString problem = writeLayerFiles(*output, stems, out.path(), console);
    if (!problem.isEmpty()) {
        out.removeIfEmpty();
        // An interrupted write also comes back as a problem, so the interrupt is asked for first
        // and decides both the message and the status.
        if (InterruptGuard::interrupted()) {
            console.error(QStringLiteral("interrupted; nothing written"));
            return InterruptGuard::exitStatus();
        }
        console.error(problem);
        return kExitFailure;
    }
    return kExitOk;
}
