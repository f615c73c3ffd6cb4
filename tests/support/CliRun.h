// Runs a program to its end and keeps its exit code and what it printed: the end-to-end tests
// of morvia-cli start the real, built program this way.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace MorviaTest {

struct CliOptions {
    QString workingDirectory; // empty: the test program's own
    std::optional<QProcessEnvironment> environment; // none: the test program's own
    int timeoutMs = -1; // -1: wait as long as it takes
    // "info" prints its report in UTF-8 whatever the locale; the other commands use the
    // locale's encoding, as does every command on stderr.
    bool utf8Stdout = false;
};

struct CliRun {
    bool started = false;
    int exitCode = -1; // -1 when it did not start, crashed or ran out of time
    QString out, err;

    QStringList errLines() const { return err.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

inline CliRun runProgram(const QString& program, const QStringList& args, const CliOptions& options = {})
{
    QProcess process;
    if (!options.workingDirectory.isEmpty())
        process.setWorkingDirectory(options.workingDirectory);
    if (options.environment)
        process.setProcessEnvironment(*options.environment);
    process.start(program, args);
    CliRun run;
    run.started = process.waitForStarted();
    if (!run.started)
        return run;
    // Past the time limit the output is dropped with the process (QProcess kills it on
    // destruction): a hung run reports -1 and nothing else.
    if (!process.waitForFinished(options.timeoutMs) && process.state() != QProcess::NotRunning)
        return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    const QByteArray out = process.readAllStandardOutput();
    run.out = options.utf8Stdout ? QString::fromUtf8(out) : QString::fromLocal8Bit(out);
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

#ifdef MORVIA_CLI_PATH
// morvia-cli as built with this test program (the suite's CMakeLists defines the path).
inline CliRun runCli(const QStringList& args, const CliOptions& options = {})
{
    return runProgram(QStringLiteral(MORVIA_CLI_PATH), args, options);
}
#endif

} // namespace MorviaTest
