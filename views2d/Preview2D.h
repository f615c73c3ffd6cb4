// Preview2D: a zoomable, pannable OpenGL view of one Image.
#pragma once

#include "PixelFormat.h"

#include <QMatrix4x4>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPoint>
#include <QString>

class Image;
class QLabel;

// Draws the image as the quad (-1, -1)..(1, 1) ("quad space"; (-1, -1) is the bottom-left
// corner, Image row 0, column 0), scaled by the zoom, kept at the image's proportions and
// shifted by the pan. The right button drags the zoom, the middle button pans, the wheel zooms.
//
// Ownership: the image is borrowed and never changed; whoever changes or replaces its pixels
// calls setImage again (with null before deleting it). GUI thread only.
class Preview2D : public QOpenGLWidget, protected QOpenGLFunctions {
    Q_OBJECT
public:
    explicit Preview2D(QWidget* parent = nullptr);
    ~Preview2D() override;

    // Stores the pointer (null allowed), uploads the image and repaints.
    virtual void setImage(Image* image);
    Image* image() const { return shownImage; }
    void setCaption(const QString& text);
    QString caption() const;

    float zoom() const { return zoomValue; }
    float panX() const { return panXValue; }
    float panY() const { return panYValue; }
    // Places the view directly (the mouse does this interactively); zoom is raised to 0.01.
    void setView(float zoom, float panX, float panY);
    bool showImage() const { return showImageValue; }
    // The matrices of the last paint (identity before the first one).
    QMatrix4x4 projectionMatrix() const { return projection; }
    QMatrix4x4 modelViewMatrix() const { return modelView; }
    QMatrix4x4 viewProjectionMatrix() const { return viewProjection; }

    // Maps a widget pixel position to quad space with the matrices of the last paint.
    void unproject(int x, int y, float& qx, float& qy) const;
    // The inverse: the widget position of a quad-space point.
    QPointF project(float qx, float qy) const;

    // True once initializeGL has created the textures.
    bool isInitialized() const { return glReady; }

public slots:
    void zoomFit();
    void zoomOneToOne();
    void setShowImage(bool show);

protected:
    void initializeGL() override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

    // Uploads the shown image into imageTexture (nothing for null or None).
    void uploadImage();

    // How an Image of one pixel format goes into a texture from its float samples: Shown as
    // the picture looks (grey spread over red, green and blue; eight bits a channel), Exact
    // with every channel kept as a float for the map shaders (grey as red alone). False for a
    // format with nothing to upload.
    enum class TexelUse { Shown, Exact };
    struct TexelLayout {
        GLint internalFormat = 0;
        GLenum sourceFormat = 0;
    };
    static bool texelLayout(PixelFormat format, TexelUse use, TexelLayout& layout);
    // Frees this view's GL objects with its context current.
    void releaseGL();
    // Stops the context's end-of-life signal from reaching this view. Called from the
    // destructors: the base class destroys the context, whose signal would otherwise reach a
    // half-destroyed view.
    void detachFromContext();

    unsigned int imageTexture = 0;
    unsigned int whiteTexture = 0;
    Image* shownImage = nullptr; // borrowed
    QLabel* captionLabel = nullptr;
    QPoint lastMousePos;
    bool zoomDrag = false;
    bool panDrag = false;
    float zoomValue = 1.f;
    float panXValue = 0.f;
    float panYValue = 0.f;
    float imageAspect = 1.f;
    QMatrix4x4 modelView, projection;
    QMatrix4x4 viewProjection;
    bool showImageValue = true;
    bool glReady = false;
    bool imagePending = false; // set before OpenGL started
};
