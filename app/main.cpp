// Morvia's desktop program: start-up in the order the OpenGL widgets need.
#include "AutosaveManager.h"
#include "MainWindow.h"
#include "MessageHandler.h"
#include "MorviaResources.h"
#include "MyApplication.h"
#include "ThreadWaitPolicy.h"

#include <QPixmap>
#include <QSplashScreen>
#include <QStyleFactory>
#include <QSurfaceFormat>

#include <cstdio>

int main(int argc, char** argv)
{
    ThreadWaitPolicy::preferPassive(argv);
    // Both attributes must be set before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Every OpenGL widget gets a 2.1 context without vertical sync. The format is set before the
    // application object because that object creates the context all widgets share, and a
    // shared context must have the format of the widgets' contexts.
    QSurfaceFormat format;
    format.setSwapInterval(0);
    format.setVersion(2, 1);
    QSurfaceFormat::setDefaultFormat(format);
    MyApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Morvia"));
    QCoreApplication::setApplicationName(QStringLiteral("Morvia"));
    initMorviaResources();

    // The splash stays until it is clicked or the program ends.
    QSplashScreen* splash
        = new QSplashScreen(QPixmap(QStringLiteral(":/Images/images/Splash.png")), Qt::WindowStaysOnTopHint);
    splash->show();

    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    // Warnings and errors also go to the standard error stream, for whoever started Morvia from
    // a terminal (the log shows them too; this one catches those of the first moments).
    QObject::connect(MessageHandler::instance(), &MessageHandler::onMessage, [](const QString& message, int level) {
        if (level == MessageLevel::Warning || level == MessageLevel::Error)
            std::fprintf(stderr, "morvia: %s: %s\n", level == MessageLevel::Error ? "error" : "warning",
                message.toLocal8Bit().constData());
    });

    MainWindow::instance()->show();
    // A recovery copy left by a session that did not end normally is offered back.
    MainWindow::instance()->autosave()->offerRecovery();
    const int result = app.exec();
    delete MainWindow::instance();
    delete splash;
    return result;
}
