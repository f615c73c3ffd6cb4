// morvia-cli: the headless command-line front of the Morvia engine. main only dispatches to
// one command per verb, so that further verbs slot in beside "synth".
#include "ConsoleReporter.h"
#include "ExportCommand.h"
#include "InfoCommand.h"
#include "MeshCommand.h"
#include "ProjectSynthCommand.h"
#include "SynthCommand.h"
#ifdef MORVIA_CLI_RENDER
#include "RenderCommand.h"
#endif

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include <unistd.h>

namespace {

struct Verb {
    const char* name;
    const char* summary;
    std::function<int(const QStringList&, ConsoleReporter&)> run;
    std::function<QString()> help;
};

const Verb kVerbs[] = {
    {"synth", SynthCommand::summary(),
     [](const QStringList& args, ConsoleReporter& console) {
         // "synth --project" generates a surface of a saved project instead of image files.
         if (ProjectSynthCommand::wants(args))
             return ProjectSynthCommand().run(args, console);
         return SynthCommand().run(args, console);
     },
     [] { return SynthCommand::help() + QStringLiteral("\n") + ProjectSynthCommand::help(); }},
    {"info", InfoCommand::summary(), [](const QStringList& args, ConsoleReporter& console) { return InfoCommand().run(args, console); },
     [] { return InfoCommand::help(); }},
    {"export", ExportCommand::summary(),
     [](const QStringList& args, ConsoleReporter& console) { return ExportCommand().run(args, console); },
     [] { return ExportCommand::help(); }},
    {"mesh", MeshCommand::summary(), [](const QStringList& args, ConsoleReporter& console) { return MeshCommand().run(args, console); },
     [] { return MeshCommand::help(); }},
#ifdef MORVIA_CLI_RENDER
    {"render", RenderCommand::summary(),
     [](const QStringList& args, ConsoleReporter& console) { return RenderCommand().run(args, console); },
     [] { return RenderCommand::help(); }},
#endif
};

QString overview()
{
    QString text = QStringLiteral(
        "usage: morvia-cli VERB [options] ...\n"
        "       morvia-cli VERB --help\n"
        "\n"
        "verbs:\n");
    for (const Verb& v : kVerbs)
        text += QStringLiteral("  %1  %2\n").arg(QString::fromLatin1(v.name), -8).arg(QString::fromLatin1(v.summary));
    text += QStringLiteral("\n");
    for (const Verb& v : kVerbs)
        text += v.help() + QStringLiteral("\n");
    return text;
}

// OpenMP's workers (image decoding, conversion and writing use them) by default spin for a
// long while after each parallel loop, which on a shared machine takes the processors from the
// synthesis pass and from every other program. libgomp reads its wait policy once, before main,
// so the command runs itself again with the passive policy unless the caller chose one.
void preferPassiveOpenMpWaits(char** argv)
{
    if (std::getenv("OMP_WAIT_POLICY"))
        return;
    if (setenv("OMP_WAIT_POLICY", "PASSIVE", 1) != 0)
        return;
    execv("/proc/self/exe", argv);
    // Still here: the program could not be run again; it works as it is, only less politely.
}

}  // namespace

int main(int argc, char** argv)
{
    preferPassiveOpenMpWaits(argv);
    // Only "render" needs the widget application object (and with it an X display).
    std::unique_ptr<QCoreApplication> app;
#ifdef MORVIA_CLI_RENDER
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
        if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
            std::fputs(v.help().toLocal8Bit().constData(), stdout);
            return 0;
        }
        return v.run(args, console);
    }
    console.error(QStringLiteral("unknown verb '%1'; try 'morvia-cli --help'").arg(verb));
    return 2;
}
