// The 2D image view: upload, view transform, zoom and pan.
#include "Preview2D.h"

#include "GlContextScope.h"
#include "Image.h"
#include "MessageHandler.h"
#include "ViewShaders.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QWheelEvent>

#include <GL/gl.h>

#include <cmath>
#include <cstring>
#include <vector>

#ifndef GL_LUMINANCE
#define GL_LUMINANCE 0x1909
#endif
#ifndef GL_R32F
// The Windows GL/gl.h stops at OpenGL 1.1, which has no float texture formats.
#define GL_R32F 0x822E
#endif
#ifndef GL_RGB32F
#define GL_RGB32F 0x8815
#endif
#ifndef GL_RGBA32F
#define GL_RGBA32F 0x8814
#endif
#ifndef GL_RED
#define GL_RED 0x1903
#endif

// Picks the texture's storage and the layout of the source floats. Exact keeps 32-bit floats, so
// values outside 0 to 1 survive; the formats for display are fixed point and clamp to that range.
// On false, layout is left as it was.
bool Preview2D::texelLayout(PixelFormat format, TexelUse use, TexelLayout& layout)
{
    const bool exact = use == TexelUse::Exact;
    switch (format) {
    case PixelFormat::Grey:
        // GL_LUMINANCE copies the one sample into red, green and blue, so the image shows as grey;
        // GL_RED would fill red alone.
        layout = exact ? TexelLayout { GL_R32F, GL_RED } : TexelLayout { GL_RGB, GL_LUMINANCE };
        return true;
    case PixelFormat::RGB:
    case PixelFormat::Normal:
        layout = TexelLayout { exact ? GL_RGB32F : GL_RGB, GL_RGB };
        return true;
    case PixelFormat::RGBA:
        layout = TexelLayout { exact ? GL_RGBA32F : GL_RGBA, GL_RGBA };
        return true;
    default:
        return false;
    }
}

Preview2D::Preview2D(QWidget* parent)
    : QOpenGLWidget(parent)
{
    setAttribute(Qt::WA_MouseTracking);
    // With tracking on, move events also arrive while no button is held.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    captionLabel = new QLabel(this);
    captionLabel->resize(100, 20);
    captionLabel->move(6, 6);
    captionLabel->setAttribute(Qt::WA_TranslucentBackground);
}

Preview2D::~Preview2D()
{
    // releaseGL needs the context, so it goes first. The signal is then disconnected because the
    // base class destroys the context later, when the members releaseGL uses are already gone.
    releaseGL();
    detachFromContext();
}

void Preview2D::detachFromContext()
{
    if (context())
        disconnect(context(), &QOpenGLContext::aboutToBeDestroyed, this, nullptr);
}

void Preview2D::releaseGL()
{
    // Makes a second call harmless: both the destructor and the context's aboutToBeDestroyed
    // signal lead here.
    if (!glReady || !context())
        return;
    GlContextScope scope(this);
    glDeleteTextures(1, &imageTexture);
    glDeleteTextures(1, &whiteTexture);
    imageTexture = whiteTexture = 0;
    textureWidth = textureHeight = 0;
    textureFormat = -1;
    glReady = false;
}

void Preview2D::setCaption(const QString& text)
{
    captionLabel->setText(text);
}

QString Preview2D::caption() const
{
    return captionLabel->text();
}

// Keeps the pointer without copying, so the image must stay alive while it is shown. Null is
// allowed: nothing is uploaded and paintGL draws the white texture. Before initializeGL has run,
// the upload is only noted in imagePending.
void Preview2D::setImage(Image* image)
{
    shownImage = image;
    if (glReady) {
        GlContextScope scope(this);
        uploadImage();
    } else {
        imagePending = true;
    }
    update();
}

void Preview2D::refreshRegion(const QRect& region)
{
    if (glReady && shownImage) {
        GlContextScope scope(this);
        uploadImage(region);
    } else {
        // The region itself is not remembered; the pending upload in initializeGL sends the whole
        // image.
        imagePending = true;
    }
    update();
}

// Sends the shown image, or the requested part of it, to imageTexture. The caller must have the
// context current. An empty request means the whole image.
void Preview2D::uploadImage(const QRect& requested)
{
    imagePending = false;
    const Image* image = shownImage;
    if (!image || image->isEmpty())
        return;
    const QRect full(0, 0, int(image->width), int(image->height));
    // Clipped, not wrapped: on a 100 x 100 image a 20 x 20 request at (90, 90) becomes 10 x 10.
    QRect region = requested.isEmpty() ? full : (requested & full);
    // Only into a texture that holds this image's size and layout; anything else is whole.
    if (textureWidth != int(image->width) || textureHeight != int(image->height) || textureFormat != int(image->format))
        region = full;
    // The request lay entirely outside the image.
    if (region.isEmpty())
        return;
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (maxSize > 0 && (image->width > uint32_t(maxSize) || image->height > uint32_t(maxSize))) {
        MessageHandler::post(QString("A %1 x %2 image is larger than the %3 pixels OpenGL can show; it is not shown.")
                                 .arg(image->width)
                                 .arg(image->height)
                                 .arg(maxSize),
            MessageLevel::Warning);
        return;
    }
    TexelLayout layout;
    if (!texelLayout(image->format, TexelUse::Shown, layout))
        return;
    const int C = image->channelCount();
    const float* pixels = image->data;
    // Declared out here because pixels may point into it until the upload call has read it.
    std::vector<float> normalCopy;
    const bool part = region != full;
    if (image->format == PixelFormat::Normal) {
        // Shown as the file colours it would be written with; the image keeps its vectors. Of
        // a region only its rows, packed.
        normalCopy.resize(size_t(region.width()) * size_t(region.height()) * 3);
        for (int r = 0; r < region.height(); ++r)
            std::memcpy(normalCopy.data() + size_t(r) * size_t(region.width()) * 3,
                image->row(uint32_t(region.y() + r)) + size_t(region.x()) * 3,
                sizeof(float) * 3 * size_t(region.width()));
        for (size_t i = 0; i < normalCopy.size(); i += 3) {
            float* p = &normalCopy[i];
            // The sign flip must precede the mapping to 0..1: 0.6 inverted is -0.6 and is stored
            // as 0.2, while flipping afterwards would give -0.8.
            if (image->invertX)
                p[0] = -p[0];
            if (image->invertY)
                p[1] = -p[1];
            if (image->xyUnsigned) {
                p[0] = p[0] * 0.5f + 0.5f;
                p[1] = p[1] * 0.5f + 0.5f;
            }
            if (image->zUnsigned)
                p[2] = p[2] * 0.5f + 0.5f;
        }
        pixels = normalCopy.data();
    }
    glBindTexture(GL_TEXTURE_2D, imageTexture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Rows from Image row 0 upwards, so that texture row 0 is the bottom of the picture.
    if (!part) {
        glTexImage2D(GL_TEXTURE_2D, 0, layout.internalFormat, GLsizei(image->width), GLsizei(image->height), 0,
            layout.sourceFormat, GL_FLOAT, pixels);
        textureWidth = int(image->width);
        textureHeight = int(image->height);
        textureFormat = int(image->format);
    } else {
        const bool packed = !normalCopy.empty();
        if (!packed) {
            glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(image->width));
            // Points at the region's first sample, and the row length set above steps over the
            // rest of each image row. With 4 channels, a width of 100 and a region at (10, 20),
            // the offset is (20 * 100 + 10) * 4 = 8040 floats.
            pixels = image->data + (size_t(region.y()) * image->width + size_t(region.x())) * size_t(C);
        }
        glTexSubImage2D(GL_TEXTURE_2D, 0, region.x(), region.y(), region.width(), region.height(), layout.sourceFormat,
            GL_FLOAT, pixels);
        // Back to tightly packed rows, which whole uploads and the packed normal copy rely on.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    lastUploadRect = region;
    glBindTexture(GL_TEXTURE_2D, 0);
}

void Preview2D::initializeGL()
{
    initializeOpenGLFunctions();
    // Direct, so that releaseGL runs inside the signal while the context still exists; a queued
    // call would come too late.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &Preview2D::releaseGL, Qt::DirectConnection);
    glGenTextures(1, &imageTexture);
    glGenTextures(1, &whiteTexture);
    for (unsigned int texture : { imageTexture, whiteTexture }) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    // One white texel stands in for the picture when no image is set.
    const unsigned char white[4] = { 255, 255, 255, 255 };
    glBindTexture(GL_TEXTURE_2D, whiteTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    glBindTexture(GL_TEXTURE_2D, 0);
    glReady = true;
    if (imagePending)
        uploadImage();
}

void Preview2D::paintGL()
{
    // The widget draws into its framebuffer at device pixels; the view transform works in
    // logical pixels like the mouse does.
    const int w = width(), h = std::max(1, height());
    // Example: 800 x 600 logical pixels at a ratio of 1.5 give a 1200 x 900 viewport.
    const qreal ratio = devicePixelRatioF();
    glViewport(0, 0, GLsizei(w * ratio), GLsizei(h * ratio));
    glClearColor(0.37f, 0.37f, 0.37f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT);

    imageAspect = shownImage && shownImage->height > 0 ? float(shownImage->width) / float(shownImage->height) : 1.f;
    projection.setToIdentity();
    // The widget's height spans 2 view units at any size, so an 800 x 400 widget shows x from -2
    // to 2. Pan is measured in these units.
    projection.ortho(-float(w) / float(h), float(w) / float(h), -1.f, 1.f, -1.f, 1.f);
    modelView.setToIdentity();
    // Calls apply to a point in reverse: aspect first, then zoom, then pan. Pan is therefore not
    // scaled by the zoom, which the formula in wheelEvent depends on.
    modelView.translate(panXValue, panYValue, 0.f);
    modelView.scale(zoomValue, zoomValue, 1.f);
    modelView.scale(imageAspect, 1.f, 1.f);
    // project and unproject use this matrix, so they answer for the last painted frame, not for a
    // view change still waiting for its paint.
    viewProjection = projection * modelView;

    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(projection.constData());
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(modelView.constData());

    if (showImageValue) {
        // An image of format None uploads nothing; its texture is drawn as it was.
        glBindTexture(GL_TEXTURE_2D, shownImage ? imageTexture : whiteTexture);
        // Replaces the current colour, so that one set by earlier drawing cannot tint the image.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        glEnable(GL_TEXTURE_2D);
        ViewShaders::drawImageQuad();
        // Texturing stays on for whatever a derived view draws next.
    }
}

void Preview2D::setView(float zoom, float panX, float panY)
{
    // The zoom must stay above zero: wheelEvent divides by it, and unproject needs a matrix that
    // can be inverted.
    zoomValue = std::max(0.01f, zoom);
    panXValue = panX;
    panYValue = panY;
    update();
}

void Preview2D::zoomFit()
{
    if (!shownImage || shownImage->height == 0)
        return;
    const int h = std::max(1, height());
    panXValue = panYValue = 0.f;
    // The height the image would have if it filled the widget's width. At 800 x 600, a 2:1 image
    // gives t = 400 and zoom 0.67, while a square one gives 800, more than the height, and gets
    // zoom 1.
    const int t = int(float(width()) / (float(shownImage->width) / float(shownImage->height)));
    zoomValue = t > h ? 1.f : float(t) / float(h);
    zoomValue = std::max(0.01f, zoomValue);
    update();
}

void Preview2D::zoomOneToOne()
{
    if (!shownImage || shownImage->height == 0)
        return;
    // Zoom 1 makes the image as tall as the widget, so 1200 rows in a widget 600 high need zoom 2.
    // Logical pixels are counted, and the pan is kept.
    zoomValue = std::max(0.01f, float(shownImage->height) / float(std::max(1, height())));
    update();
}

void Preview2D::setShowImage(bool show)
{
    showImageValue = show;
    update();
}

// Inverse of project: takes a widget position in logical pixels back to the coordinates of the
// image quad. Positions off the image are not clamped.
void Preview2D::unproject(int x, int y, float& qx, float& qy) const
{
    const float w = float(std::max(1, width())), h = float(std::max(1, height()));
    const float ndcX = float(x) / w * 2.f - 1.f;
    // Widget y grows downwards and view y upwards, so the top row maps to +1.
    const float ndcY = -(float(y) / h * 2.f - 1.f);
    const QVector4D p = viewProjection.inverted() * QVector4D(ndcX, ndcY, 0.f, 1.f);
    qx = p.x() / p.w();
    qy = p.y() / p.w();
}

QPointF Preview2D::project(float qx, float qy) const
{
    const QVector4D p = viewProjection * QVector4D(qx, qy, 0.f, 1.f);
    const float w = float(std::max(1, width())), h = float(std::max(1, height()));
    return QPointF((p.x() / p.w() + 1.f) / 2.f * w, (1.f - p.y() / p.w()) / 2.f * h);
}

void Preview2D::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        QGuiApplication::setOverrideCursor(Qt::SizeAllCursor);
        zoomDrag = true;
    } else if (event->button() == Qt::MiddleButton) {
        QGuiApplication::setOverrideCursor(Qt::ClosedHandCursor);
        panDrag = true;
    }
    // Stored for every button, so the first move is measured from the press.
    lastMousePos = event->pos();
}

void Preview2D::mouseMoveEvent(QMouseEvent* event)
{
    const int dx = event->pos().x() - lastMousePos.x();
    const int dy = event->pos().y() - lastMousePos.y();
    const float h = float(std::max(1, height()));
    if (zoomDrag) {
        // Dragging 100 pixels to the right adds 1 to the zoom. When both buttons are held, zooming
        // wins over panning.
        zoomValue = std::max(0.01f, zoomValue + float(dx) / 100.f);
    } else if (panDrag) {
        // Divided by the square root of the zoom: the image follows the mouse exactly only at
        // zoom 1 and moves more gently when zoomed in.
        const float root = std::sqrt(zoomValue);
        // One pixel is 2 / h view units: in a widget 600 high, 30 pixels move the image by 0.1 at
        // zoom 1 and by 0.05 at zoom 4.
        panXValue += float(dx) / h * 2.f / root;
        panYValue -= float(dy) / h * 2.f / root;
    }
    lastMousePos = event->pos();
    update();
}

void Preview2D::mouseReleaseEvent(QMouseEvent* event)
{
    // One pop per release: presses of the left button push nothing, but the pairing of the
    // original view is kept so that derived views that push on a left press stay balanced.
    if (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
    if (event->button() == Qt::RightButton)
        zoomDrag = false;
    else if (event->button() == Qt::MiddleButton)
        panDrag = false;
}

void Preview2D::wheelEvent(QWheelEvent* event)
{
    const float oldZoom = zoomValue;
    // A usual wheel notch reports 120, so it changes the zoom by 0.036.
    zoomValue = std::max(0.01f, zoomValue + float(event->angleDelta().y()) * 0.0003f);
    // Zoom about the cursor: the pan moves so that the image point under the pointer stays
    // under it. In view units the pointer lies at v = (ndcX * W / H, ndcY) and an image point at
    // pan + zoom * q, so the new pan is v - (new zoom / old zoom) * (v - pan).
    const float w = float(std::max(1, width())), h = float(std::max(1, height()));
    const QPointF pos = event->position();
    const float vx = (float(pos.x()) / w * 2.f - 1.f) * w / h;
    const float vy = -(float(pos.y()) / h * 2.f - 1.f);
    // Taken from the clamped zoom, so at the lower limit the ratio is 1 and the pan stays put.
    // Example: from zoom 1 to 1.036 with v = 0.5 and pan 0, the pan becomes 0.5 - 0.518 = -0.018.
    const float ratio = zoomValue / oldZoom;
    panXValue = vx - ratio * (vx - panXValue);
    panYValue = vy - ratio * (vy - panYValue);
    update();
}

// Puts back the drag cursor that leaveEvent removed, if the drag is still going on.
void Preview2D::enterEvent(QEvent*)
{
    if (panDrag)
        QGuiApplication::setOverrideCursor(Qt::ClosedHandCursor);
    if (zoomDrag)
        QGuiApplication::setOverrideCursor(Qt::SizeAllCursor);
}

void Preview2D::leaveEvent(QEvent*)
{
    // The override cursor applies to the whole application, so it is dropped when the pointer
    // leaves the view. The drag flags stay set for enterEvent.
    if (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
}
