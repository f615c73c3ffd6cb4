// Shared pieces of the 2D view tests: the application object, synthetic input, frames.
#pragma once

#include "Image.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLWidget>
#include <QSurfaceFormat>
#include <QWheelEvent>

#include <cmath>
#include <memory>

#include <unistd.h>

namespace ViewTest {

// One QApplication for the whole program, with the context settings of the desktop program
// (desktop OpenGL 2.1 compatibility, shared contexts, no vertical sync).
inline void ensureApplication()
{
    if (QApplication::instance())
        return;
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
    static char name[] = "views2d_gl_tests";
    static char* argv[] = { name, nullptr };
    new QApplication(argc, argv);
}

inline QString artefactDir()
{
    const QString dir = QCoreApplication::applicationDirPath() + "/renders";
    QDir().mkpath(dir);
    return dir;
}

// Shows the view at the given size and renders one frame, so that its matrices are set.
inline QImage showAndRender(QOpenGLWidget& view, int w, int h)
{
    view.resize(w, h);
    view.show();
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    return view.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
}

inline QImage render(QOpenGLWidget& view)
{
    return view.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
}

inline void mouse(QWidget& w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
    Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QMouseEvent e(type, QPointF(pos), QPointF(w.mapToGlobal(pos)), button, buttons, modifiers);
    QApplication::sendEvent(&w, &e);
}

inline void press(QWidget& w, QPoint p, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = Qt::NoModifier)
{
    mouse(w, QEvent::MouseButtonPress, p, b, b, m);
}

inline void move(QWidget& w, QPoint p, Qt::MouseButtons held = Qt::NoButton)
{
    mouse(w, QEvent::MouseMove, p, Qt::NoButton, held);
}

inline void release(QWidget& w, QPoint p, Qt::MouseButton b = Qt::LeftButton)
{
    mouse(w, QEvent::MouseButtonRelease, p, b, Qt::NoButton);
}

// A left-button drag through the given points, as a person would make it.
inline void drag(QWidget& w, const std::vector<QPoint>& points, Qt::MouseButton b = Qt::LeftButton)
{
    press(w, points.front(), b);
    for (size_t i = 1; i < points.size(); ++i)
        move(w, points[i], b);
    release(w, points.back(), b);
}

inline void wheel(QWidget& w, QPoint p, int delta)
{
    QWheelEvent e(QPointF(p), QPointF(w.mapToGlobal(p)), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QApplication::sendEvent(&w, &e);
}

inline void key(QWidget& w, int k, Qt::KeyboardModifiers m = Qt::NoModifier)
{
    QKeyEvent down(QEvent::KeyPress, k, m);
    QApplication::sendEvent(&w, &down);
    QKeyEvent up(QEvent::KeyRelease, k, m);
    QApplication::sendEvent(&w, &up);
}

// A colourful procedural texture: smooth waves in the three channels.
inline Image* generatedTexture(uint32_t w, uint32_t h)
{
    Image* img = new Image(w, h, PixelFormat::RGB);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            float* p = img->row(y) + size_t(x) * 3;
            const float u = float(x) / float(w), v = float(y) / float(h);
            p[0] = 0.45f + 0.35f * std::sin(u * 18.f + std::sin(v * 7.f) * 2.f);
            p[1] = 0.40f + 0.30f * std::sin(v * 14.f + u * 5.f);
            p[2] = 0.35f + 0.25f * std::cos((u + v) * 11.f);
        }
    return img;
}

} // namespace ViewTest
