// The process-wide broadcaster through which every subsystem reports to the user.
#pragma once

#include <QObject>
#include <QString>

// Levels passed with every message; the log shows each in its own colour.
namespace MessageLevel {
enum Level : int {
    Info = 0, // information, progress of a long operation
    Warning = 1, // something was skipped or degraded, the operation went on
    Error = 2, // an operation failed or was refused
    Success = 3, // a long operation finished
};
}

// One instance per process, created on the first call to instance() and never destroyed.
// Posting is emitting onMessage; listeners connected with an automatic connection get
// worker-thread emissions queued to their own thread, so posting is safe from any thread.
class MessageHandler : public QObject {
    Q_OBJECT
public:
    static MessageHandler* instance();

    // Convenience for call sites: instance()->onMessage(message, level).
    static void post(const QString& message, int level);

signals:
    void onMessage(QString message, int level);

private:
    MessageHandler() = default;
};
