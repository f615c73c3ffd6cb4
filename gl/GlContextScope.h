// GlContextScope: makes a view's OpenGL context current for GPU work outside its paint.
#pragma once

#include <QOpenGLContext>
#include <QOpenGLWidget>

// Afterwards restores whatever context was current before (another view may be in its own
// paint). When the view's own context is already current (the work runs inside its paint), the
// guard leaves it as it is, so the paint keeps its context.
class GlContextScope {
public:
    explicit GlContextScope(QOpenGLWidget* view)
    {
        previous = QOpenGLContext::currentContext();
        previousSurface = previous ? previous->surface() : nullptr;
        if (previous != view->context()) {
            view->makeCurrent();
            widget = view;
        }
    }
    ~GlContextScope()
    {
        if (!widget)
            return;
        widget->doneCurrent();
        if (previous && previousSurface)
            previous->makeCurrent(previousSurface);
    }
    GlContextScope(const GlContextScope&) = delete;
    GlContextScope& operator=(const GlContextScope&) = delete;

private:
    QOpenGLWidget* widget = nullptr; // null when the context was already current
    QOpenGLContext* previous = nullptr;
    QSurface* previousSurface = nullptr;
};
