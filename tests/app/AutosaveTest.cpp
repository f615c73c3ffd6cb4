// Autosave and crash recovery of the window: the copy beside the user's data, written by the
// timer and before a generation, removed by a clean exit, offered back after a crash -- also
// by the real program killed with SIGKILL.
#include "WindowFixture.h"

#include "AutosaveManager.h"
#include "GenerationPanel.h"
#include "MessageRecorder.h"
#include "ProjectDirectory.h"
#include "ProjectModel.h"
#include "SurfaceData.h"
#include "SurfaceModelItem.h"
#include "SynthesizerThread.h"
#include "TestImages.h"
#include "TextureData.h"
#include "TextureModelItem.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <signal.h>

using namespace ProjectData;

namespace {

void answerBox(QMessageBox::StandardButton button)
{
    AppTest::answerNextModal([button](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        box->button(button)->click();
    });
}

// Every file under directory with a hash of its contents: what a test compares to see that
// nothing there changed.
QMap<QString, QByteArray> snapshot(const QString& directory)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(directory, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        files.insert(
            QDir(directory).relativeFilePath(file), QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1));
    }
    return files;
}

QStringList texturePaths(const Project& project)
{
    QStringList paths;
    for (const TextureData* texture : project.textures)
        paths << texture->path;
    return paths;
}

// A copy of the project in directory, as the next start would read it.
std::unique_ptr<Project> readCopy(const QString& directory)
{
    return std::unique_ptr<Project>(ProjectDirectory(directory).read());
}

} // namespace

class AutosaveTest : public WindowTest {
protected:
    MorviaTest::MessageRecorder messages;

    void SetUp() override
    {
        AppTest::ensureApplication();
        qputenv("MORVIA_AUTOSAVE_INTERVAL_MS", intervalMs);
        QDir(AutosaveManager::recoveryDirectory()).removeRecursively();
        WindowTest::SetUp();
        MainWindow::FileChoosers choosers = files.choosers();
        choosers.existingDirectory = [this](QWidget*, const QString&, const QString&) {
            return directories.isEmpty() ? QString() : directories.takeFirst();
        };
        window->setFileChoosers(choosers);
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        qunsetenv("MORVIA_AUTOSAVE_INTERVAL_MS");
        QDir(AutosaveManager::recoveryDirectory()).removeRecursively();
    }

    QString recovery() const { return AutosaveManager::recoveryDirectory(); }

    QString noiseFile(const QString& name, PixelFormat format, unsigned seed, uint32_t size = 40)
    {
        Image* image = MorviaTest::noiseImage(size, size, format, seed, 0.f, 1.f);
        image->sampleDepth = SampleDepth::UInt8;
        const QString file = path(name + QStringLiteral(".png"));
        EXPECT_TRUE(saveImage(file, image));
        delete image;
        return file;
    }

    // A standard surface over one colour texture, opened in its panel, with small patches so
    // that a run is short.
    SurfaceModelItem* buildSurface(const QString& name, unsigned seed)
    {
        TextureData* colour
            = window->importTextureFiles({ noiseFile(name + QStringLiteral("_colour"), PixelFormat::RGB, seed) })
                  ->texture;
        SurfaceData* surface = window->project()->addSurface(name);
        SurfaceLayer& layer = surface->addLayer();
        layer.name = QStringLiteral("Color");
        layer.texture = colour;
        for (auto* params : surface->paramStore)
            if (auto* p = dynamic_cast<Weftor::ImageSynthesizer::PatchSynthesizerParams*>(params)) {
                p->PatchSize = 12;
                p->PatchBoundary = 3;
                p->MaxTries = 4;
            }
        auto* live = surface->synthesizer->patchParams();
        live->PatchSize = 12;
        live->PatchBoundary = 3;
        live->MaxTries = 4;
        auto* item = new SurfaceModelItem(surface->name, surface, window->model());
        window->model()->root(ProjectModel::SurfacesRow)->appendRow(item);
        window->openLibraryItem(item);
        return item;
    }

    void saveAs(const QString& directory)
    {
        directories << directory;
        ui()->actionSave_as->trigger();
        ASSERT_EQ(window->currentProjectPath(), directory);
    }

    QByteArray intervalMs = "0";
    QStringList directories;
};

class TimedAutosaveTest : public AutosaveTest {
protected:
    void SetUp() override
    {
        intervalMs = "150";
        AutosaveTest::SetUp();
    }
};

TEST_F(TimedAutosaveTest, TheTimerWritesALoadableCopyBesideTheUserDataAndNeverIntoTheSave)
{
    buildSurface(QStringLiteral("Rock"), 3);
    const QString user = path(QStringLiteral("UserProject"));
    saveAs(user);
    const auto saved = snapshot(user);
    ASSERT_FALSE(saved.isEmpty());
    // An edit after the save: only the copy may hold it.
    const QString later = noiseFile(QStringLiteral("later"), PixelFormat::Grey, 9);
    window->importTextureFiles({ later });
    messages.clear();

    AutosaveManager* autosave = window->autosave();
    QTRY_VERIFY_WITH_TIMEOUT(autosave->autosaveCount() >= 1, 5000);
    // Quietly: the log says nothing about a copy that went well.
    EXPECT_EQ(messages.size(), 0u) << messages.texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(recovery().startsWith(user));
    const AutosaveManager::Marker marker = AutosaveManager::readMarker(recovery());
    ASSERT_TRUE(marker.valid);
    EXPECT_EQ(marker.source, user);
    EXPECT_LE(qAbs(marker.saved.secsTo(QDateTime::currentDateTimeUtc())), 10);
    EXPECT_EQ(marker.pid, QCoreApplication::applicationPid());

    const auto copy = readCopy(recovery());
    EXPECT_EQ(texturePaths(*copy), texturePaths(*window->project()));
    ASSERT_EQ(copy->surfaces.size(), 1u);
    EXPECT_EQ(copy->surfaces[0]->name, QStringLiteral("Rock"));
    ASSERT_EQ(copy->surfaces[0]->layers.size(), 1u);
    ASSERT_NE(copy->surfaces[0]->layers[0].texture, nullptr);
    EXPECT_EQ(copy->surfaces[0]->layers[0].texture->name, QStringLiteral("Rock_colour"));

    // The user's save is as it was, the title too: the copy is no save, so the edit is still
    // marked unsaved.
    EXPECT_EQ(snapshot(user), saved);
    QTRY_COMPARE_WITH_TIMEOUT(window->windowTitle(), MainWindow::titlePrefix + user + MainWindow::unsavedMark, 2000);

    // Later ticks replace the copy with the project as it is then.
    window->importTextureFiles({ noiseFile(QStringLiteral("latest"), PixelFormat::Grey, 10) });
    const int before = autosave->autosaveCount();
    QTRY_VERIFY_WITH_TIMEOUT(autosave->autosaveCount() > before, 5000);
    EXPECT_EQ(readCopy(recovery())->textures.size(), 3u);
    EXPECT_FALSE(QFileInfo::exists(recovery() + QStringLiteral(".new")));
}

TEST_F(AutosaveTest, AGenerationStartWritesTheCopyFirst)
{
    SurfaceModelItem* item = buildSurface(QStringLiteral("Moss"), 5);
    auto* panel = qobject_cast<SurfacePropertiesPanel*>(access->currentPanel());
    ASSERT_NE(panel, nullptr);
    auto* generate = panel->generationPanel()->findChild<QPushButton*>(QStringLiteral("GenerateButton"));
    ASSERT_TRUE(generate->isEnabled());
    ASSERT_FALSE(QFileInfo::exists(recovery()));

    QSignalSpy finished(item->thread, &SynthesizerThread::onFinish);
    generate->click();
    // Written before the worker started, on the click itself; the untitled project says so.
    EXPECT_EQ(window->autosave()->autosaveCount(), 1);
    EXPECT_EQ(AutosaveManager::readMarker(recovery()).source, QStringLiteral("Untitled"));
    const auto copy = readCopy(recovery());
    ASSERT_EQ(copy->surfaces.size(), 1u);
    EXPECT_EQ(copy->surfaces[0]->name, QStringLiteral("Moss"));
    // While the worker runs, the copy is left alone.
    if (item->thread->isRunning()) {
        EXPECT_FALSE(window->autosave()->autosaveNow());
    }
    ASSERT_TRUE(finished.wait(20000));

    // Generate again with nothing changed since: the copy already holds it, and the click does
    // not wait for the same files to be written again. After an edit it is written again.
    const int afterFirst = window->autosave()->autosaveCount();
    generate->click();
    EXPECT_EQ(window->autosave()->autosaveCount(), afterFirst);
    ASSERT_TRUE(finished.wait(20000));
    item->surface->MakeInputSeamless = !item->surface->MakeInputSeamless;
    generate->click();
    EXPECT_EQ(window->autosave()->autosaveCount(), afterFirst + 1);
    EXPECT_EQ(readCopy(recovery())->surfaces.at(0)->MakeInputSeamless, item->surface->MakeInputSeamless);
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_TRUE(window->autosave()->autosaveNow());
}

TEST_F(AutosaveTest, ACleanExitRemovesTheCopyAndACancelledCloseKeepsIt)
{
    buildSurface(QStringLiteral("Bark"), 7);
    ASSERT_TRUE(window->autosave()->autosaveNow());
    ASSERT_TRUE(QFileInfo(recovery()).isDir());

    answerBox(QMessageBox::Cancel);
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(QFileInfo(recovery()).isDir());

    answerBox(QMessageBox::No);
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(QFileInfo::exists(recovery()));
}

TEST_F(AutosaveTest, NothingIsWrittenWhileLoadingOrForAnEmptyUntitledProject)
{
    // Nothing to lose yet.
    EXPECT_FALSE(window->autosave()->autosaveNow());
    EXPECT_FALSE(QFileInfo::exists(recovery()));

    const QString user = path(QStringLiteral("Saved"));
    buildSurface(QStringLiteral("Stone"), 2);
    saveAs(user);
    // Load waits a second with the wait dialog up before it reads: no copy of the old project
    // in between, and none of a half-installed one.
    directories << user;
    if (window->hasUnsavedChanges())
        answerBox(QMessageBox::No);
    ui()->actionLoadProject->trigger();
    ASSERT_TRUE(window->isLoadingProject());
    EXPECT_FALSE(window->autosave()->autosaveNow());
    EXPECT_FALSE(QFileInfo::exists(recovery()));
    QTRY_VERIFY_WITH_TIMEOUT(!window->isLoadingProject(), 8000);
    EXPECT_TRUE(window->autosave()->autosaveNow());
}

TEST_F(AutosaveTest, AFailedAutosaveWarnsAndKeepsTheLastCopy)
{
    buildSurface(QStringLiteral("Clay"), 4);
    ASSERT_TRUE(window->autosave()->autosaveNow());
    // The staging place is taken by a plain file: the next copy cannot be written.
    QFile blocker(recovery() + QStringLiteral(".new"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    window->importTextureFiles({ noiseFile(QStringLiteral("extra"), PixelFormat::Grey, 8) });
    messages.clear();
    EXPECT_FALSE(window->autosave()->autosaveNow());
    EXPECT_EQ(messages.countContaining(QStringLiteral("Autosave failed"), MessageLevel::Warning), 1)
        << messages.texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(messages.countLevel(MessageLevel::Error), 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The previous copy is whole.
    EXPECT_EQ(readCopy(recovery())->textures.size(), 1u);
    QFile::remove(blocker.fileName());
}

TEST_F(AutosaveTest, RecoveryOfferedAtStartRestoresOrDiscardsTheCopy)
{
    const QString user = path(QStringLiteral("Original"));
    buildSurface(QStringLiteral("Sand"), 6);
    saveAs(user);
    window->importTextureFiles({ noiseFile(QStringLiteral("unsaved"), PixelFormat::Grey, 12) });
    ASSERT_TRUE(window->autosave()->autosaveNow());
    const QStringList textures = texturePaths(*window->project());
    const auto saved = snapshot(user);
    // The session ends without a clean exit (the copy stays); the next one starts.
    delete window;
    window = new MainWindow();
    // Save must not need to ask where: a chooser that is asked fails the test at once instead
    // of waiting for a user.
    MainWindow::FileChoosers choosers = files.choosers();
    int chooserAsked = 0;
    choosers.existingDirectory = [&chooserAsked](QWidget*, const QString&, const QString&) {
        ++chooserAsked;
        return QString();
    };
    window->setFileChoosers(choosers);
    access = std::make_unique<MainWindowTestAccess>(window);
    ASSERT_TRUE(QFileInfo(recovery()).isDir());

    // Yes: the copy comes back, unsaved, titled after the directory Save goes to.
    answerBox(QMessageBox::Yes);
    ASSERT_TRUE(window->autosave()->offerRecovery());
    EXPECT_EQ(texturePaths(*window->project()), textures);
    ASSERT_EQ(window->project()->surfaces.size(), 1u);
    EXPECT_EQ(window->project()->surfaces[0]->name, QStringLiteral("Sand"));
    EXPECT_EQ(window->model()->root(ProjectModel::TexturesRow)->rowCount(), 2);
    ASSERT_EQ(window->currentProjectPath(), user) << "the recovered project forgot the folder it came from";
    EXPECT_TRUE(window->windowTitle().contains(QStringLiteral("recovered")));
    EXPECT_TRUE(window->hasUnsavedChanges());
    EXPECT_EQ(snapshot(user), saved);
    ui()->actionSaveProject->trigger();
    EXPECT_EQ(chooserAsked, 0);
    EXPECT_EQ(window->windowTitle(), MainWindow::titlePrefix + user);
    EXPECT_EQ(readCopy(user)->textures.size(), 2u);

    // No: the copy goes and the project stays as it is.
    ASSERT_TRUE(window->autosave()->autosaveNow());
    delete window;
    window = new MainWindow();
    access = std::make_unique<MainWindowTestAccess>(window);
    answerBox(QMessageBox::No);
    EXPECT_FALSE(window->autosave()->offerRecovery());
    EXPECT_TRUE(window->project()->textures.empty());
    // Nothing to offer: no question. (A kept copy would be offered again: that question is
    // counted and answered here, so the test says so instead of waiting for a user.)
    EXPECT_FALSE(QFileInfo::exists(recovery())) << "the declined copy was kept";
    int askedAgain = 0;
    QTimer answerer; // lives only as long as this check
    QObject::connect(&answerer, &QTimer::timeout, [&askedAgain]() {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ++askedAgain;
            box->button(QMessageBox::No)->click();
        }
    });
    answerer.start(20);
    EXPECT_FALSE(window->autosave()->offerRecovery());
    answerer.stop();
    EXPECT_EQ(askedAgain, 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(AutosaveTest, ACopyCutOffBetweenItsRemovalAndItsRenameIsStillOffered)
{
    buildSurface(QStringLiteral("Dune"), 13);
    ASSERT_TRUE(window->autosave()->autosaveNow());
    delete window;
    // The crash came after the old copy was removed and before the new one was renamed.
    ASSERT_TRUE(QDir().rename(recovery(), recovery() + QStringLiteral(".new")));
    window = new MainWindow();
    access = std::make_unique<MainWindowTestAccess>(window);
    answerBox(QMessageBox::Yes);
    ASSERT_TRUE(window->autosave()->offerRecovery());
    ASSERT_EQ(window->project()->surfaces.size(), 1u);
    EXPECT_EQ(window->project()->surfaces[0]->name, QStringLiteral("Dune"));
    EXPECT_FALSE(QFileInfo::exists(recovery() + QStringLiteral(".new")));
}

TEST_F(AutosaveTest, ACopyCutOffWhileItWasWrittenIsNeverOffered)
{
    buildSurface(QStringLiteral("Dune"), 14);
    ASSERT_TRUE(window->autosave()->autosaveNow());
    delete window;
    // The crash came while the staging copy was written: its marker, written last, is missing,
    // and no earlier copy is there.
    ASSERT_TRUE(QDir().rename(recovery(), recovery() + QStringLiteral(".new")));
    ASSERT_TRUE(QFile::remove(recovery() + QStringLiteral(".new/") + QLatin1String(AutosaveManager::markerFileName)));
    window = new MainWindow();
    access = std::make_unique<MainWindowTestAccess>(window);
    // Were the incomplete copy offered, it would be taken.
    qputenv("MORVIA_RECOVERY_ANSWER", "yes");
    const bool restored = window->autosave()->offerRecovery();
    qunsetenv("MORVIA_RECOVERY_ANSWER");
    EXPECT_FALSE(restored);
    EXPECT_FALSE(QFileInfo::exists(recovery()));
    EXPECT_FALSE(QFileInfo::exists(recovery() + QStringLiteral(".new")));
    EXPECT_TRUE(window->project()->surfaces.empty());
}

TEST_F(AutosaveTest, SavingARecoveredProjectRemovesTheOriginalsFilesOfObjectsItNoLongerHas)
{
    const QString user = path(QStringLiteral("Original"));
    buildSurface(QStringLiteral("Sand"), 15);
    saveAs(user);
    ASSERT_TRUE(window->autosave()->autosaveNow()); // the copy: Sand only
    buildSurface(QStringLiteral("Dune"), 16);
    ui()->actionSaveProject->trigger(); // the original: Sand and Dune
    ASSERT_TRUE(QFile::exists(user + QStringLiteral("/Surfaces/Dune.wfs")));
    // Saved by an earlier version: the original names no files of its own.
    QFile::remove(user + QLatin1Char('/') + QLatin1String(ProjectDirectory::manifestFileName));
    delete window;

    window = new MainWindow();
    window->setFileChoosers(files.choosers());
    access = std::make_unique<MainWindowTestAccess>(window);
    answerBox(QMessageBox::Yes);
    ASSERT_TRUE(window->autosave()->offerRecovery());
    ASSERT_EQ(window->project()->surfaces.size(), 1u);
    ui()->actionSaveProject->trigger();
    EXPECT_FALSE(QFile::exists(user + QStringLiteral("/Surfaces/Dune.wfs")));
    const std::unique_ptr<Project> saved = readCopy(user);
    ASSERT_EQ(saved->surfaces.size(), 1u);
    EXPECT_EQ(saved->surfaces[0]->name, QStringLiteral("Sand"));
}

TEST_F(AutosaveTest, ASecondRunningWindowLeavesTheFirstOnesCopyAlone)
{
    buildSurface(QStringLiteral("Ice"), 1);
    ASSERT_TRUE(window->autosave()->autosaveNow());
    MainWindow second;
    second.importTextureFiles({ noiseFile(QStringLiteral("other"), PixelFormat::Grey, 2) });
    // Were the first window's copy taken for a crashed session's, No would remove it.
    qputenv("MORVIA_RECOVERY_ANSWER", "no");
    EXPECT_FALSE(second.autosave()->offerRecovery());
    qunsetenv("MORVIA_RECOVERY_ANSWER");
    EXPECT_FALSE(second.autosave()->autosaveNow());
    second.autosave()->discard();
    EXPECT_EQ(AutosaveManager::readMarker(recovery()).pid, QCoreApplication::applicationPid());
    EXPECT_EQ(readCopy(recovery())->surfaces.size(), 1u);
}

TEST(AutosaveSettings, TheIntervalComesFromTheEnvironmentOrTheSetting)
{
    AppTest::ensureApplication();
    qunsetenv("MORVIA_AUTOSAVE_INTERVAL_MS");
    QSettings().remove(QStringLiteral("autosave/intervalMinutes"));
    EXPECT_EQ(AutosaveManager::intervalMs(), 5 * 60 * 1000);
    QSettings().setValue(QStringLiteral("autosave/intervalMinutes"), 2);
    EXPECT_EQ(AutosaveManager::intervalMs(), 2 * 60 * 1000);
    QSettings().setValue(QStringLiteral("autosave/intervalMinutes"), 0);
    EXPECT_EQ(AutosaveManager::intervalMs(), 0);
    qputenv("MORVIA_AUTOSAVE_INTERVAL_MS", "250");
    EXPECT_EQ(AutosaveManager::intervalMs(), 250);
    qunsetenv("MORVIA_AUTOSAVE_INTERVAL_MS");
    QSettings().clear();
    QFile::remove(QSettings().fileName());
}

// The desktop program itself: a session with a project is killed with SIGKILL after its
// autosave; the next start offers the copy and, answered Yes, brings the project back.
class ProgramRecoveryTest : public ::testing::Test {
protected:
    QTemporaryDir root;

    void SetUp() override
    {
        AppTest::ensureApplication();
        ASSERT_TRUE(root.isValid());
    }

    QString recovery() const { return root.filePath(QStringLiteral("data/Morvia/Morvia/recovery")); }

    // Starts morvia in the scratch directory with its own data and settings, autosaving often and
    // answering the recovery question with answer.
    std::unique_ptr<QProcess> start(const char* answer)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("MORVIA_AUTOSAVE_INTERVAL_MS"), QStringLiteral("200"));
        env.insert(QStringLiteral("MORVIA_RECOVERY_ANSWER"), QString::fromLatin1(answer));
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(root.path());
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(QStringLiteral(MORVIA_APP_PATH), QStringList());
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }

    // Waits until the process has written a copy of its own.
    bool waitForCopyOf(QProcess& process, int timeoutMs = 30000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs && process.state() == QProcess::Running) {
            if (AutosaveManager::readMarker(recovery()).pid == process.processId())
                return true;
            QTest::qWait(50);
        }
        return false;
    }

    static void killHard(QProcess& process)
    {
        ::kill(pid_t(process.processId()), SIGKILL);
        EXPECT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
    }
};

TEST_F(ProgramRecoveryTest, ASessionKilledAfterItsAutosaveIsOfferedBackAtTheNextStart)
{
    // The project of the killed session: saved by the user in UserProject, then edited (a
    // second texture) without saving. The session got it as the program does after a crash
    // of its own: from a copy in the recovery directory, restored at start.
    QStringList images;
    for (int i = 0; i < 2; ++i) {
        Image* image = MorviaTest::noiseImage(32 + 8 * i, 32, PixelFormat::RGB, 20 + i, 0.f, 1.f);
        image->sampleDepth = SampleDepth::UInt8;
        images << root.filePath(QStringLiteral("texture%1.png").arg(i));
        ASSERT_TRUE(saveImage(images.last(), image));
        delete image;
    }
    const QString user = root.filePath(QStringLiteral("UserProject"));
    {
        Project saved;
        saved.addTexture(images[0]);
        SurfaceData* surface = saved.addSurface(QStringLiteral("Cliff"));
        surface->addLayer().texture = saved.textures[0];
        ASSERT_TRUE(QDir().mkpath(user));
        ASSERT_TRUE(ProjectDirectory(user).write(saved).ok());
        saved.addTexture(images[1]);
        ASSERT_TRUE(QDir().mkpath(recovery()));
        ASSERT_TRUE(ProjectDirectory(recovery()).write(saved).ok());
        QSettings marker(recovery() + QStringLiteral("/Autosave.ini"), QSettings::IniFormat);
        marker.setValue(QStringLiteral("Source"), user);
        marker.setValue(QStringLiteral("Saved"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
        marker.setValue(QStringLiteral("Pid"), 1);
    }
    const auto userFiles = snapshot(user);

    std::unique_ptr<QProcess> first = start("yes");
    ASSERT_TRUE(waitForCopyOf(*first)) << first->readAll().toStdString();
    killHard(*first);
    // The copy outlives the killed session; the user's save was never touched.
    ASSERT_TRUE(QFileInfo(recovery()).isDir());
    EXPECT_EQ(snapshot(user), userFiles);

    std::unique_ptr<QProcess> second = start("yes");
    ASSERT_TRUE(waitForCopyOf(*second)) << second->readAll().toStdString();
    killHard(*second);
    // What the second session holds, as its own autosave wrote it: the killed session's
    // project, textures and surface, still bound to the user's directory.
    const AutosaveManager::Marker marker = AutosaveManager::readMarker(recovery());
    EXPECT_EQ(marker.source, user);
    const auto restored = readCopy(recovery());
    EXPECT_EQ(texturePaths(*restored), images);
    ASSERT_EQ(restored->surfaces.size(), 1u);
    EXPECT_EQ(restored->surfaces[0]->name, QStringLiteral("Cliff"));
    ASSERT_EQ(restored->surfaces[0]->layers.size(), 1u);
    EXPECT_EQ(restored->surfaces[0]->layers[0].texture, restored->textures[0]);
    ASSERT_NE(restored->textures[1]->image, nullptr);
    EXPECT_EQ(restored->textures[1]->image->width, 40u);
    EXPECT_EQ(snapshot(user), userFiles);

    // Answered No, the copy goes and an empty session has nothing to write.
    std::unique_ptr<QProcess> third = start("no");
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(recovery()), 30000);
    QTest::qWait(600);
    EXPECT_FALSE(QFileInfo::exists(recovery()));
    killHard(*third);
}
