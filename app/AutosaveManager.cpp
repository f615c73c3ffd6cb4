// Autosave and crash recovery of the main window.
#include "AutosaveManager.h"

#include "GenerationPanel.h"
#include "MainWindow.h"
#include "MessageHandler.h"
#include "Project.h"
#include "ProjectDirectory.h"
#include "ProjectFingerprint.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

using namespace ProjectData;

namespace {

// Keeps one recovery copy of the open project on disk and offers it back at start-up. The timer
// and the hook run before a generation enter through autosaveIfChanged, which compares the project
// with the last copy and passes on to autosaveNow; that one writes a staging directory, marks it
// and renames it into place. offerRecovery and discard work on the same directory. All three take
// or require the lock file first, and taking it also settles a swap that a crash cut short, so
// ownRecovery has to succeed before either directory is touched.
const char* const kIntervalKey = "autosave/intervalMinutes";
const char* const kUntitled = "Untitled";

// The subdirectories the writer fills; made beforehand so that an autosave posts nothing to the
// log when it goes well.
const char* const kProjectSubdirectories[] = { "Cache", "Textures", "Models", "Utilities", "Surfaces" };

// A sibling of the recovery directory, so the final rename stays under one parent and copies no
// file contents.
QString stagingDirectory()
{
    return AutosaveManager::recoveryDirectory() + QStringLiteral(".new");
}

QString markerPath(const QString& directory)
{
    return directory + QLatin1Char('/') + QLatin1String(AutosaveManager::markerFileName);
}

// The manager whose autosave the generation panels call (the latest window's).
AutosaveManager* hookOwner = nullptr;

// Utility maps count as content too: an untitled project holding nothing but one scale map is
// still worth a copy.
bool projectIsEmpty(const Project& project)
{
    return project.textures.empty() && project.models.empty() && project.surfaces.empty()
        && project.directionMaps.empty() && project.scaleMaps.empty();
}

} // namespace

const char* const AutosaveManager::markerFileName = "Autosave.ini";

AutosaveManager::AutosaveManager(MainWindow* owner)
    : QObject(owner)
    , window(owner)
{
    // Read once, here: a changed setting takes effect with the next manager. With 0 the timer
    // stays null and only the generation hook autosaves.
    const int interval = intervalMs();
    if (interval > 0) {
        timer = new QTimer(this);
        timer->setInterval(interval);
        connect(timer, &QTimer::timeout, this, [this]() { autosaveIfChanged(); });
        timer->start();
    }
    // Whatever is about to be synthesized is saved first: a generation is the longest stretch
    // of work in a session and the likeliest to meet trouble.
    GenerationPanel::setBeforeRunHook([this]() { autosaveIfChanged(); });
    // The hook is one slot shared by all panels, so a later window replaces an earlier one's; this
    // pointer records whose it is.
    hookOwner = this;
}

AutosaveManager::~AutosaveManager()
{
    // The hook captures this and must not outlive it. An older manager that goes after a newer one
    // was made leaves the newer one's hook in place.
    if (hookOwner == this) {
        GenerationPanel::setBeforeRunHook(nullptr);
        hookOwner = nullptr;
    }
}

int AutosaveManager::intervalMs()
{
    bool ok = false;
    const int fromEnvironment = qEnvironmentVariableIntValue("MORVIA_AUTOSAVE_INTERVAL_MS", &ok);
    // ok is set only when the variable exists and parses as an int; otherwise the setting decides.
    // A negative value becomes 0, no timer.
    if (ok)
        return qMax(0, fromEnvironment);
    // A setting that is no number, such as "abc", gives the default of 5 * 60 * 1000 = 300000 ms.
    // The longest accepted interval, 1440 minutes, is 86400000 ms, well inside an int.
    const int minutes = QSettings().value(QLatin1String(kIntervalKey), defaultIntervalMinutes).toInt(&ok);
    if (!ok)
        return defaultIntervalMinutes * 60 * 1000;
    // At most a day: beyond that the timer's int milliseconds would overflow.
    return qBound(0, minutes, 24 * 60) * 60 * 1000;
}

QString AutosaveManager::recoveryDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/recovery");
}

AutosaveManager::Marker AutosaveManager::readMarker(const QString& directory)
{
    Marker marker;
    const QString path = markerPath(directory);
    // A missing marker gives the default Marker, whose valid is false, without opening a QSettings
    // on a path that is not there.
    if (!QFileInfo(path).isFile())
        return marker;
    QSettings file(path, QSettings::IniFormat);
    marker.source = file.value(QStringLiteral("Source")).toString();
    marker.saved = QDateTime::fromString(file.value(QStringLiteral("Saved")).toString(), Qt::ISODate);
    marker.pid = file.value(QStringLiteral("Pid")).toLongLong();
    // The process id is not required: a marker without it reads as pid 0 and can still be valid.
    marker.valid = !marker.source.isEmpty() && marker.saved.isValid();
    return marker;
}

// Once taken, the lock is held until this object is destroyed; discard does not give it up. While
// it is refused, every call tries again, so this window starts autosaving once the other holder
// has ended.
bool AutosaveManager::ownRecovery()
{
    if (lock)
        return true;
    // The lock file lies beside the recovery directory, not in it, so replacing the directory
    // leaves the lock alone. Its parent must exist before the file can be created.
    const QString base = QFileInfo(recoveryDirectory()).absolutePath();
    if (!QDir().mkpath(base)) {
        MessageHandler::post(QStringLiteral("Autosave failed (cannot create %1); no recovery copy is kept.").arg(base),
            MessageLevel::Warning);
        return false;
    }
    auto candidate = std::make_unique<QLockFile>(base + QStringLiteral("/recovery.lock"));
    // Never stale by age: only a dead owner frees it (QLockFile checks the recorded process).
    candidate->setStaleLockTime(0);
    if (!candidate->tryLock(0)) {
        // The timer comes back here at each interval; without the flag the log would get the same
        // line every time.
        if (!lockRefusedReported)
            MessageHandler::post(QStringLiteral("Another running Morvia keeps the recovery copy; this window does not "
                                                "autosave."),
                MessageLevel::Info);
        lockRefusedReported = true;
        return false;
    }
    lock = std::move(candidate);
    // Only with the lock held: before that, a staging directory could be one another process is
    // just writing.
    finishInterruptedSwap();
    return true;
}

void AutosaveManager::finishInterruptedSwap()
{
    // A crash between removing the old copy and renaming the new one leaves a complete staging
    // directory (its marker is written last); a crash while writing leaves one without marker.
    const QString staging = stagingDirectory();
    if (!QFileInfo(staging).isDir())
        return;
    if (!QFileInfo(recoveryDirectory()).exists() && readMarker(staging).valid)
        QDir().rename(staging, recoveryDirectory());
    else
        QDir(staging).removeRecursively();
}

bool AutosaveManager::shouldSkip() const
{
    // busy turns away a call that arrives while autosaveNow is still at work on the staging
    // directory.
    if (busy || window->isLoadingProject() || window->isSynthesisRunning())
        return true;
    // Nothing to lose yet.
    return window->currentProjectPath().isEmpty() && projectIsEmpty(*window->project());
}

QByteArray AutosaveManager::currentState() const
{
    // The path is part of the state because the marker records it: the same content saved under a
    // new path needs a new copy.
    return ProjectFingerprint::of(*window->project()) + window->currentProjectPath().toUtf8();
}

bool AutosaveManager::autosaveIfChanged()
{
    // The cheap tests come first, so the fingerprint is computed only when a copy could be
    // current. After discard, or when the directory has vanished, a copy is written even for an
    // unchanged project.
    if (!lastWritten.isEmpty() && QFileInfo(recoveryDirectory()).isDir() && currentState() == lastWritten)
        return false;
    return autosaveNow();
}

bool AutosaveManager::autosaveNow()
{
    // shouldSkip is asked first, so a window with nothing to save does not take the lock or report
    // a refusal from here.
    if (shouldSkip() || !ownRecovery())
        return false;
    // Taken before the write, so that lastWritten stands for the project as it was when the copy
    // was begun.
    const QByteArray state = currentState();
    busy = true;
    const QString recovery = recoveryDirectory();
    const QString staging = stagingDirectory();
    // Every failure after busy is set must leave through here: a busy left true would make
    // shouldSkip refuse all later autosaves.
    auto fail = [&](const QString& why) {
        QDir(staging).removeRecursively();
        MessageHandler::post(
            QStringLiteral("Autosave failed (%1); the last recovery copy is kept.").arg(why), MessageLevel::Warning);
        busy = false;
        return false;
    };

    // Files left in the staging directory would otherwise end up mixed into the new copy.
    QDir(staging).removeRecursively();
    for (const char* name : kProjectSubdirectories)
        if (!QDir().mkpath(staging + QLatin1Char('/') + QLatin1String(name)))
            return fail(QStringLiteral("cannot create ") + staging);

    const ProjectDirectory::WriteResult result = ProjectDirectory(staging).write(*window->project());
    if (!result.ok())
        return fail(QStringLiteral("cannot write ") + result.failedPaths.join(QStringLiteral(", ")));

    {
        // The scope destroys the QSettings, which writes to its path when it goes, before the
        // directory under it is renamed.
        const QString source = window->currentProjectPath();
        QSettings marker(markerPath(staging), QSettings::IniFormat);
        // An empty source would make readMarker call the marker invalid, so an untitled project
        // gets a word of its own.
        marker.setValue(QStringLiteral("Source"), source.isEmpty() ? QString::fromLatin1(kUntitled) : source);
        marker.setValue(QStringLiteral("Saved"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
        marker.setValue(QStringLiteral("Pid"), QCoreApplication::applicationPid());
        // Forces the write now; status can report a failed write only after it.
        marker.sync();
        if (marker.status() != QSettings::NoError)
            return fail(QStringLiteral("cannot write ") + markerPath(staging));
    }
    // The old copy has to go first, since a directory cannot be renamed onto one that still has
    // files in it.
    if (QFileInfo(recovery).exists() && !QDir(recovery).removeRecursively())
        return fail(QStringLiteral("cannot replace ") + recovery);
    if (!QDir().rename(staging, recovery))
        return fail(QStringLiteral("cannot rename ") + staging);
    ++written;
    lastWritten = state;
    busy = false;
    return true;
}

void AutosaveManager::discard()
{
    if (!lock)
        return; // another Morvia's copy, or none of ours
    // Forgets the state, so that the next autosaveIfChanged writes again even if the project has
    // not changed since.
    lastWritten.clear();
    QDir(stagingDirectory()).removeRecursively();
    QDir(recoveryDirectory()).removeRecursively();
}

bool AutosaveManager::offerRecovery()
{
    // Comes before the look at the directory, because taking the lock may first move a finished
    // staging directory into its place.
    if (!ownRecovery())
        return false;
    const QString recovery = recoveryDirectory();
    if (!QFileInfo(recovery).isDir())
        return false;
    const Marker marker = readMarker(recovery);
    // A copy with an unreadable marker is still offered, as an untitled project from an unknown
    // time.
    const bool untitled = !marker.valid || marker.source == QLatin1String(kUntitled);
    const QString what
        = untitled ? QStringLiteral("an untitled project") : QStringLiteral("the project ") + marker.source;
    const QString when = marker.valid ? QLocale().toString(marker.saved.toLocalTime(), QLocale::ShortFormat)
                                      : QStringLiteral("an unknown time");
    // The two-argument arg replaces both places in one pass, so a "%2" inside a project path is
    // not taken for a placeholder.
    const QString question = QStringLiteral("Morvia did not close normally last time. An autosaved copy of %1 "
                                            "from %2 was found.\nRestore it?")
                                 .arg(what, when);

    bool restore = false;
    const QByteArray answer = qgetenv("MORVIA_RECOVERY_ANSWER").toLower();
    // Any other value, or none, falls through to the question; case does not matter, since the
    // answer was lowered.
    if (answer == "yes" || answer == "no") {
        restore = answer == "yes";
    } else {
        restore = QMessageBox::question(
                      window, QStringLiteral("Morvia"), question, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes)
            == QMessageBox::Yes;
    }
    if (!restore) {
        discard();
        MessageHandler::post(QStringLiteral("The autosaved copy was discarded."), MessageLevel::Info);
        return false;
    }
    // The copy stays until the next autosave replaces it: should this session end badly too,
    // it is offered again.
    window->restoreRecoveredProject(recovery, untitled ? QString() : marker.source);
    return true;
}
