// GlContextScope: makes a widget's OpenGL context current for work outside its paint.
#pragma once

#include <QOpenGLContext>
#include <QOpenGLWidget>

// Restores whatever context was current before (another view may be in its own paint).
class GlContextScope {
public:
    explicit GlContextScope(QOpenGLWidget* widget)
        : widget(widget)
    {
        previous = QOpenGLContext::currentContext();
        previousSurface = previous ? previous->surface() : nullptr;
        if (previous != widget->context())
            widget->makeCurrent();
        else
            widget = nullptr; // already current (inside a paint): leave it as it is
        this->widget = widget;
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
    QOpenGLWidget* widget;
    QOpenGLContext* previous = nullptr;
    QSurface* previousSurface = nullptr;
};
