// Autosave and crash recovery of the main window: a copy of the open project, written now and
// then into a recovery directory beside the user's data, offered back after a crash.
#pragma once

#include <QDateTime>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class MainWindow;
class QTimer;

// The copy lives in recoveryDirectory() (AppLocalDataLocation + "/recovery"), written by the
// same project writer as Save, never into the user's project directory. A marker file in it,
// "Autosave.ini", says which project it came from (its save directory, or "Untitled") and when.
// It is replaced whole: the project is written into a staging directory first and swapped in
// afterwards, so a crash during an autosave leaves the previous copy (or the complete new one).
//
// A lock file beside it ties the copy to one running Morvia: a second Morvia started while the
// first runs neither offers nor replaces nor removes the first one's copy. The lock of a
// process that died (kill -9, crash) is stale and is taken over by the next start.
//
// The copy is written every intervalMs() and before each generation starts, when the project
// differs from the last copy this window wrote (ProjectFingerprint); it is skipped
// while a project is being loaded, while a synthesis runs (the worker writes into the records
// the writer reads) and while the project is untitled and empty. A clean exit removes it; a
// copy still there at start-up means the last session ended abnormally. GUI thread only.
class AutosaveManager : public QObject {
    Q_OBJECT
public:
    explicit AutosaveManager(MainWindow* window);
    ~AutosaveManager() override;

    // Default interval between autosaves, in minutes (the setting "autosave/intervalMinutes").
    static constexpr int defaultIntervalMinutes = 5;
    // The interval in milliseconds: MORVIA_AUTOSAVE_INTERVAL_MS when set (for scripted runs),
    // else the setting "autosave/intervalMinutes" of the application's QSettings; 0 = no timer.
    static int intervalMs();
    // The directory the copy is written to.
    static QString recoveryDirectory();
    // The marker's file name inside the recovery directory.
    static const char* const markerFileName;

    // What the marker of a copy says.
    struct Marker {
        bool valid = false;
        QString source; // the project's save directory, or "Untitled"
        QDateTime saved; // UTC
        qint64 pid = 0; // the process that wrote it
    };
    static Marker readMarker(const QString& directory);

    // Writes the copy now unless one of the skips above applies. True when a copy was written.
    bool autosaveNow();
    // What the timer and a generation start call: autosaveNow(), unless the last copy this
    // window wrote already holds the project as it is (then there is nothing new to keep, and
    // Generate does not wait for a rewrite of the same files).
    bool autosaveIfChanged();
    // After a clean exit: removes the copy (only one this process owns).
    void discard();
    // At start-up: when a crashed session left a copy, asks "... Restore it?" (Yes/No, Yes the
    // default; MORVIA_RECOVERY_ANSWER=yes|no answers it for scripted runs). Yes loads it as an
    // unsaved project whose Save goes to its original directory (or asks when there is none);
    // No removes it. True when a project was restored.
    bool offerRecovery();

    // How many copies were written (tests).
    int autosaveCount() const { return written; }

private:
    // Takes the lock on first use; false while another running Morvia holds it.
    bool ownRecovery();
    QByteArray currentState() const;
    bool shouldSkip() const;
    static void finishInterruptedSwap();

    MainWindow* window;
    QTimer* timer = nullptr;
    std::unique_ptr<QLockFile> lock;
    bool lockRefusedReported = false;
    bool busy = false;
    int written = 0;
    QByteArray lastWritten; // fingerprint and source of the last copy written
};
