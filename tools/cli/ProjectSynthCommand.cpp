// Loading a project, generating one of its surfaces and saving the result for
// "morvia-cli synth --project".
#include "ProjectSynthCommand.h"

#include "CliArguments.h"
#include "ConsoleReporter.h"
#include "ImageIO.h"
#include "LayerFileWriter.h"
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
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

using namespace ProjectData;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

} // namespace

QString ProjectSynthCommand::help()
{
    return QStringLiteral("morvia-cli synth --project DIR --surface NAME --out DIR [--seed N]\n"
                          "  Loads the project saved in DIR, generates the surface NAME under the project's\n"
                          "  output mask and writes one file per layer into --out, named after the layer with\n"
                          "  the extension of its source. --seed fixes the random sequence of every pass.\n");
}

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
            Weftor::SynthesisRandom::setFixedSeed(seed);
        }
    }
    if (projectDir.isEmpty() || !haveSurface || outDir.isEmpty() || !parsed.positionals.isEmpty()) {
        console.error(QStringLiteral("usage: morvia-cli synth --project DIR --surface NAME --out DIR [--seed N]"));
        return kExitUsage;
    }
    if (!QFileInfo(projectDir).isDir()) {
        console.error(QStringLiteral("project directory '%1' does not exist").arg(projectDir));
        return kExitUsage;
    }

    std::unique_ptr<Project> project(ProjectDirectory(projectDir).read());
    SurfaceData* surface = nullptr;
    QStringList names;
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

    // Generation: the same driver the worker thread runs, here on the main thread.
    if (!surface->generator->prepare())
        return kExitFailure;
    surface->generator->generate([&](int percent) { console.progress(percent); });
    console.endProgress();
    const LayeredImage* output = surface->synthesizer->output;
    if (!output || output->layerCount() == 0) {
        console.error(QStringLiteral("surface '%1' produced no output").arg(surfaceName));
        return kExitFailure;
    }

    if (!QDir().mkpath(outDir)) {
        console.error(QStringLiteral("cannot create the output directory '%1'").arg(outDir));
        return kExitFailure;
    }
    // Every layer that has a matching surface layer, named after it (escaped so that no name
    // can leave the directory).
    RecordFileNames fileNames;
    QStringList stems;
    const int n = std::min(output->layerCount(), int(surface->layers.size()));
    for (int i = 0; i < n; ++i)
        stems.append(fileNames.allocate(surface->layers[size_t(i)].name));
    const QString problem = writeLayerFiles(*output, stems, outDir, console);
    if (!problem.isEmpty()) {
        console.error(problem);
        return kExitFailure;
    }
    return kExitOk;
}
