// Shared pieces of the window tests: the application object, a window with scripted file
// choosers, answers to modal dialogs, and image and mesh files made on the spot.
#pragma once

#include "GuiApplication.h"

#include "Image.h"
#include "ImageIO.h"
#include "MainWindow.h"
#include "MorviaResources.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QStandardPaths>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

#include <unistd.h>

namespace AppTest {

// One QApplication for the test program, set up as the desktop program sets itself up.
inline void ensureApplication()
{
    if (QApplication::instance())
        return;
    // The window keeps its settings (recent projects, autosave interval) and its autosave copy
    // in the user's folders. Test mode moves both below the home folder's ".qttest", and the
    // home folder is one of this process's own, removed when it ends: the tests never write
    // into the user's real settings, and test processes running side by side share nothing.
    // Caches (fonts, shaders) stay where they were.
    static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/morvia-test-home-XXXXXX"));
    if (qEnvironmentVariableIsEmpty("XDG_CACHE_HOME"))
        qputenv("XDG_CACHE_HOME", (QDir::homePath() + QStringLiteral("/.cache")).toUtf8());
    qputenv("HOME", home.path().toUtf8());
    QStandardPaths::setTestModeEnabled(true);
    MorviaTest::ensureGuiApplication("app_tests");
    QApplication::setStyle(QStringLiteral("Fusion"));
    QCoreApplication::setOrganizationName(QStringLiteral("MorviaTests"));
    QCoreApplication::setApplicationName(QStringLiteral("app_tests"));
    initMorviaResources();
}

// Answers the next modal dialog once it runs: polls for the active modal widget and hands it
// to answer (which clicks a button, accepts or rejects). This is how the tests get through
// QDialog::exec() and QMessageBox calls without a user.
inline void answerNextModal(std::function<void(QWidget*)> answer, int timeoutMs = 5000)
{
    auto* timer = new QTimer;
    auto elapsed = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, answer, elapsed, timeoutMs]() {
        *elapsed += 10;
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible()) {
            timer->stop();
            timer->deleteLater();
            answer(modal);
        } else if (*elapsed > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

// Scripted answers of the window's file choosers: each call takes the next queued answer
// (an empty list, like a cancelled dialog, once the queue is empty) and records its caption.
struct ScriptedChoosers {
    QList<QStringList> answers;
    QStringList captions;

    MainWindow::FileChoosers choosers()
    {
        MainWindow::FileChoosers c;
        c.openFileNames = [this](QWidget*, const QString& caption, const QString&, const QString&) {
            captions << caption;
            return answers.isEmpty() ? QStringList() : answers.takeFirst();
        };
        c.openFileName = [this](QWidget*, const QString& caption, const QString&, const QString&) {
            captions << caption;
            const QStringList a = answers.isEmpty() ? QStringList() : answers.takeFirst();
            return a.isEmpty() ? QString() : a.first();
        };
        return c;
    }
};

// A width x height image of the given format whose every sample differs from its neighbours
// (x and y ramps), saved as an 8-bit file.
inline bool writeRampImage(const QString& path, uint32_t width, uint32_t height, PixelFormat format)
{
    Image image(width, height, format);
    const int cc = image.channelCount();
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < cc; ++c)
                image.row(y)[size_t(x) * cc + c]
                    = c == 0 ? float(x) / float(width) : (c == 1 ? float(y) / float(height) : 0.5f);
    image.sampleDepth = SampleDepth::UInt8;
    return saveImage(path, &image);
}

// A unit quad in the XY plane with UVs, as a Wavefront OBJ file.
inline bool writeQuadObj(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\n"
               "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\n"
               "f 1/1/1 2/2/1 3/3/1\nf 1/1/1 3/3/1 4/4/1\n");
    return true;
}

} // namespace AppTest

// Reaches into the window for the tests (the window declares this class its friend).
class MainWindowTestAccess {
public:
    explicit MainWindowTestAccess(MainWindow* w)
        : window(w)
    {
    }
    MainWindow* window;

    Ui::MainWindow* ui() const { return window->ui; }
    class Preview2D* inputView() const { return window->inputView; }
    class Preview2DExtended* editView() const { return window->editView; }
    class Preview3D* preview3D() const { return window->preview3D; }
    QWidget* currentPanel() const { return window->currentPanel; }
    QWidget* placeholderPanel() const { return window->placeholderPanel; }
    class SurfacePropertiesPanel* standardSurfacePanel() const { return window->standardSurfacePanel; }
    class SurfacePropertiesPanel* maskedSurfacePanel() const { return window->maskedSurfacePanel; }
    class SurfacePropertiesPanel* mixedSurfacePanel() const { return window->mixedSurfacePanel; }
    class TexturePropertiesPanel* texturePanel() const { return window->texturePanel; }
    class ModelPropertiesPanel* modelPanel() const { return window->modelPanel; }
    class DirectionMapPropertiesPanel* directionMapPanel() const { return window->directionMapPanel; }
    SurfaceModelItem* currentSurfaceItem() const { return window->currentSurfaceItem; }
    const QList<ModelModelItem*>& customModelItems() const { return window->customModelItems; }
    class WaitDialog* waitDialog() const { return window->waitDialog; }
    class NoteWidget* noteWidget() const { return window->noteWidget; }
    QSplashScreen* aboutWindow() const { return window->aboutWindow; }
    QTextEdit* log() const { return MainWindow::logWidget; }
    void startMeshLoad() { window->startMeshLoad(); }
    // Delivers a drop as a file manager's would arrive (a real drag needs a drag session).
    void drop(QDropEvent* event) { window->dropEvent(event); }
};
