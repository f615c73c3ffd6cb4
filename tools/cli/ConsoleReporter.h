// Prints the engine's messages and the progress of a pass on the console (stderr).
#pragma once

#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

// Every MessageHandler message becomes one line "[info] text" (or warning, error, success).
// Progress is a redrawn bar when the stream is a terminal and "progress N%" lines otherwise.
// While a thread holds, the messages posted on that thread are kept instead of printed, so that
// a failing step can report one line that includes the engine's reason; steps running on
// several threads at once (reading or writing files concurrently) each keep their own.
// Messages may arrive from any thread.
class ConsoleReporter {
public:
    explicit ConsoleReporter(FILE* stream = stderr);
    ~ConsoleReporter();
    ConsoleReporter(const ConsoleReporter&) = delete;
    ConsoleReporter& operator=(const ConsoleReporter&) = delete;

    void message(const QString& text, int level);
    void error(const QString& text);
    void warning(const QString& text);

    // Starts keeping back the messages of the calling thread; release() ends that and returns
    // the texts of the kept Error messages, printing the others when print is true.
    void hold();
    QStringList release(bool print);

    void progress(int percent);
    // Completes a progress display (ends the bar's line).
    void endProgress();

    static const char* levelName(int level);

private:
    void printLine(const QString& text, int level);

    struct Held {
        QString text;
        int level;
    };

    FILE* stream_;
    bool terminal_;
    std::mutex mutex_;
    std::map<std::thread::id, QVector<Held>> held_; // one entry per holding thread
    int lastPercent_ = -1;
    bool barOpen_ = false;
    QMetaObject::Connection connection_;
};
