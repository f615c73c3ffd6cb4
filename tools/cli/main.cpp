// morvia-cli: the headless command-line front of the Morvia engine. main only dispatches to
// one command per verb, so that further verbs slot in beside "synth".
#include "ConsoleReporter.h"
#include "ExportCommand.h"
#include "InfoCommand.h"
#include "MeshCommand.h"
#include "ProjectSynthCommand.h"
#include "SynthCommand.h"
#include "ThreadWaitPolicy.h"
#ifdef MORVIA_CLI_RENDER
#include "RenderCommand.h"
#endif

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

// Turns the first command-line word into one call of a command and returns that command's exit
// status. Each row of a table ties a verb to its summary, its run function and its help function,
// and both the usage text and the dispatch loop in main walk that table, so a new row shows up in
// both. The application object has to exist before the arguments are read, and which kind is built
// depends on the raw argv. Failures found here end with status 2.
struct Verb {
    const char* name;
    const char* summary;
    std::function<int(const QStringList&, ConsoleReporter&)> run;
    std::function<QString()> help;
};

// The table is filled before main starts, so the summary() functions run with no application
// object yet. Help texts sit behind a function and are built only when printed.
const Verb kVerbs[] = {
    { "synth", SynthCommand::summary(),
        [](const QStringList& args, ConsoleReporter& console) {
            // "synth --project" generates a surface of a saved project instead of image files.
            if (ProjectSynthCommand::wants(args))
                return ProjectSynthCommand().run(args, console);
            return SynthCommand().run(args, console);
        },
        [] { return SynthCommand::help() + QStringLiteral("\n") + ProjectSynthCommand::help(); } },
    { "info", InfoCommand::summary(),
        [](const QStringList& args, ConsoleReporter& console) { return InfoCommand().run(args, console); },
        [] { return InfoCommand::help(); } },
    { "export", ExportCommand::summary(),
        [](const QStringList& args, ConsoleReporter& console) { return ExportCommand().run(args, console); },
        [] { return ExportCommand::help(); } },
    { "mesh", MeshCommand::summary(),
        [](const QStringList& args, ConsoleReporter& console) { return MeshCommand().run(args, console); },
        [] { return MeshCommand::help(); } },
#ifdef MORVIA_CLI_RENDER
    { "render", RenderCommand::summary(),
        [](const QStringList& args, ConsoleReporter& console) { return RenderCommand().run(args, console); },
        [] { return RenderCommand::help(); } },
#endif
};

QString overview()
{
    QString text = QStringLiteral("usage: morvia-cli VERB [options] ...\n"
                                  "       morvia-cli VERB --help\n"
                                  "\n"
                                  "verbs:\n");
    // The width -8 pads names on the right to eight characters, so "synth" gets three spaces and
    // the summaries line up.
    for (const Verb& v : kVerbs)
        text += QStringLiteral("  %1  %2\n").arg(QString::fromLatin1(v.name), -8).arg(QString::fromLatin1(v.summary));
    text += QStringLiteral("\n");
    for (const Verb& v : kVerbs)
        text += v.help() + QStringLiteral("\n");
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    ThreadWaitPolicy::preferPassive(argv);
    // Only "render" needs the widget application object (and with it an X display).
    std::unique_ptr<QCoreApplication> app;
#ifdef MORVIA_CLI_RENDER
    // This must look at raw argv, because the choice of application class comes before Qt can
    // supply the arguments.
    if (RenderCommand::wants(argc, argv)) {
        QString reason;
        app = RenderCommand::makeApplication(argc, argv, reason);
        if (!app) {
            ConsoleReporter console;
            console.error(reason);
            return 2;
        }
    }
#endif
    // Still null for verbs other than "render", and in builds without it.
    if (!app)
        app = std::make_unique<QCoreApplication>(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();

    ConsoleReporter console;
    if (args.isEmpty()) {
        console.error(QStringLiteral("no verb given; try 'morvia-cli --help'"));
        return 2;
    }
    const QString verb = args.takeFirst();
    if (verb == QLatin1String("--help") || verb == QLatin1String("-h") || verb == QLatin1String("help")) {
        std::fputs(overview().toLocal8Bit().constData(), stdout);
        return 0;
    }
    for (const Verb& v : kVerbs) {
        if (verb != QLatin1String(v.name))
            continue;
        // Help wins wherever it stands after the verb: "synth --out d --help" prints the help and
        // runs nothing.
        if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
            std::fputs(v.help().toLocal8Bit().constData(), stdout);
            return 0;
        }
        return v.run(args, console);
    }
    // Names match exactly and case counts, so "Synth" ends here, as does "render" in a build
    // without MORVIA_CLI_RENDER.
    console.error(QStringLiteral("unknown verb '%1'; try 'morvia-cli --help'").arg(verb));
    return 2;
}
