// The application object of the widget and OpenGL test programs, set up as the desktop program
// sets itself up, and the folder of the frames they save for people to look at.
#pragma once

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSurfaceFormat>

#include <unistd.h>

namespace MorviaTest {

// One QApplication for the whole test program, created on first use and kept until the process
// ends, with the desktop program's context settings (desktop OpenGL 2.1 compatibility, shared
// contexts, no vertical sync). Qt wants a private runtime directory; one is made when the
// environment gives none.
inline QApplication* ensureGuiApplication(const char* programName)
{
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return existing;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QByteArray dir = QDir::tempPath().toUtf8() + "/morvia-runtime-" + QByteArray::number(qint64(getuid()));
        QDir().mkpath(QString::fromUtf8(dir));
        QFile::setPermissions(
            QString::fromUtf8(dir), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", dir);
    }
    QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QSurfaceFormat format;
    format.setVersion(2, 1);
    format.setSwapInterval(0);
    QSurfaceFormat::setDefaultFormat(format);
    static int argc = 1;
    static QByteArray name;
    name = programName;
    static char* argv[] = { name.data(), nullptr };
    return new QApplication(argc, argv);
}

// Folder of the saved frames, beside the test program.
inline QString artefactDir()
{
    const QString dir = QCoreApplication::applicationDirPath() + "/renders";
    QDir().mkpath(dir);
    return dir;
}

} // namespace MorviaTest
