// The 3D preview widget: camera, texture and environment uploads, and the two render passes.
#include "Preview3D.h"

#include "DataFiles.h"
#include "GlContextScope.h"
#include "Image.h"
#include "ImageSynthesizer.h"
#include "LayeredImage.h"
#include "Mesh.h"
#include "MessageHandler.h"
#include "ModelData.h"
#include "ShaderProgramBuilder.h"
#include "SurfaceData.h"
#include "TextureData.h"

#include <QApplication>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#ifndef GL_RGB16F
// These guards supply the standard OpenGL token values for platform headers that stop at an early
// version of the API; a header that defines them itself keeps its own definition.
#define GL_RGB16F 0x881B
#endif
#ifndef GL_RGBA16F
#define GL_RGBA16F 0x881A
#endif
#ifndef GL_LUMINANCE
#define GL_LUMINANCE 0x1909
#endif
#ifndef GL_TEXTURE_MAX_LEVEL
#define GL_TEXTURE_MAX_LEVEL 0x813D
#endif

// The shader sources are a resource of this static library; registering them explicitly keeps
// the linker from dropping them from programs that never name the resource object.
static void registerPreviewShaders()
{
    // A function-local static runs its initialiser once, on the first call, so later contexts find
    // the resource already registered. The function stands outside the unnamed namespace below
    // because Q_INIT_RESOURCE must not be used inside a namespace.
    static const bool registered = [] {
        Q_INIT_RESOURCE(shaders);
        return true;
    }();
    (void)registered;
}

namespace {

const char* modelName(int type)
{
    switch (type) {
    case Preview3D::Cube:
        return "cube";
    case Preview3D::Sphere:
        return "sphere";
    case Preview3D::Plane:
        return "plane";
    case Preview3D::Cylinder:
        return "cylinder";
    case Preview3D::Custom:
        return "custom";
    case Preview3D::Bridge:
        return "bridge";
    case Preview3D::Tree:
        return "tree";
    default:
        return "unknown";
    }
}

} // namespace

Preview3D::Preview3D(QWidget* parent)
    : QOpenGLWidget(parent)
{
    // The meshes live in memory from the start, so currentMesh() and ModelChanged work before
    // the first paint; their GPU copies are made when they are first drawn.
    plane = std::make_unique<Mesh>();
    plane->makePlane();
    cube = std::make_unique<Mesh>();
    cube->makeCube();
    sphere = std::make_unique<Mesh>();
    sphere->makeSphere(32, 32);
    cylinder = std::make_unique<Mesh>();
    cylinder->makeCylinder(32, 1);
    screenTriangle = std::make_unique<Mesh>();
    screenTriangle->makeScreenTriangle();
    bridge = std::make_unique<Mesh>();
    // The result of the load is not looked at here: a model that could not be read shows up as an
    // empty mesh, which setModelType tests before it switches to it.
    bridge->loadFromFile(DataFiles::path(QLatin1String(kBridgePath)).toUtf8().constData());
    tree = std::make_unique<Mesh>();
    tree->loadFromFile(DataFiles::path(QLatin1String(kTreePath)).toUtf8().constData());

    // Fills the CPU-side pictures of set 0 before any context exists. initializeGL relies on this,
    // as it uploads them without loading anything itself.
    environmentImages.load(0);
    updateCamera();
}

Preview3D::~Preview3D()
{
    // Must run in the destructor's body, while the meshes, programs and texture names still exist.
    // The members are destroyed after the body, and by then their GPU copies have been given back
    // under the right context.
    releaseGL();
    // The base class destroys the context after this object is gone; its last signal must not
    // reach a half-destroyed Preview3D.
    if (QOpenGLContext* ctx = context())
        disconnect(ctx, nullptr, this, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Models

Mesh* Preview3D::builtInMesh(int type) const
{
    switch (type) {
    case Cube:
        return cube.get();
    case Sphere:
        return sphere.get();
    case Plane:
        return plane.get();
    case Cylinder:
        return cylinder.get();
    case Bridge:
        return bridge.get();
    case Tree:
        return tree.get();
    default:
        return nullptr;
    }
}

Mesh* Preview3D::currentMesh() const
{
    // Null when the type is Custom and no custom mesh is set, so callers must test the result;
    // paintGL then draws the background alone.
    return modelTypeValue == Custom ? customMesh : builtInMesh(modelTypeValue);
}

void Preview3D::setModelType(int type)
{
    // The range test takes Cube as the lowest and Tree as the highest model number. A new model
    // between them needs a case in builtInMesh, because the result is dereferenced below without a
    // null test.
    if (type < Cube || type > Tree)
        return;
    if (type == Custom) {
        // An empty custom mesh is refused, but a missing one is accepted: the type becomes Custom,
        // ModelChanged carries null, and a mesh given later through setCustomModel appears at the
        // next repaint.
        if (customMesh && customMesh->isEmpty()) {
            MessageHandler::post("The custom model has no triangles to show; the preview keeps its current model.",
                MessageLevel::Warning);
            return;
        }
    } else if (builtInMesh(type)->isEmpty()) {
        MessageHandler::post(
            QString("The %1 model could not be read from \"%2\"; the preview keeps its current model.")
                .arg(modelName(type), DataFiles::path(QLatin1String(type == Bridge ? kBridgePath : kTreePath))),
            MessageLevel::Warning);
        return;
    }
    modelTypeValue = type;
    emit ModelChanged(currentMesh());
    update();
}

void Preview3D::setCustomModel(Mesh* mesh, const ProjectData::ModelData* record)
{
    // Both pointers are borrowed and must stay valid until they are replaced or destroyMesh clears
    // them. Neither the model type nor ModelChanged is touched here, so a caller that wants to
    // show the mesh calls setModelType(Custom) afterwards, which then checks and announces the new
    // mesh.
    customMesh = mesh;
    customRecord = record;
    update();
}

Mesh* Preview3D::createMesh(const QString& path)
{
    // The caller owns the mesh and hands it back through destroyMesh. A failed load returns an
    // empty mesh rather than null. Uploading right away spares the first paint that work; without
    // a context the upload waits for the first draw.
    auto* mesh = new Mesh;
    mesh->loadFromFile(path.toUtf8().constData());
    if (glReady && !mesh->isEmpty()) {
        GlContextScope scope(this);
        mesh->uploadToGpu();
    }
    return mesh;
}

void Preview3D::destroyMesh(Mesh* mesh)
{
    if (!mesh)
        return;
    // The borrowed pointers are dropped and listeners get null before the mesh is deleted, so
    // neither a slot nor the next paint can reach freed memory through this widget. The type stays
    // Custom, which makes currentMesh() return null.
    if (mesh == customMesh) {
        customMesh = nullptr;
        customRecord = nullptr;
        if (modelTypeValue == Custom)
            emit ModelChanged(nullptr);
    }
    // A mesh may hold GPU copies made in this widget's context, so once GL is up the deletion
    // happens inside a context scope.
    if (glReady) {
        GlContextScope scope(this);
        delete mesh;
    } else {
        delete mesh;
    }
    update();
}

QMatrix4x4 Preview3D::modelMatrix() const
{
    QMatrix4x4 m;
    if (modelTypeValue == Custom && customMesh) {
        const float rx = customRecord ? customRecord->RotX : 0.f;
        const float ry = customRecord ? customRecord->RotY : 0.f;
        const float rz = customRecord ? customRecord->RotZ : 0.f;
        const float s = customRecord ? customRecord->Scale : 1.f;
        // QMatrix4x4 multiplies on the right, so the product is Rx * Ry * Rz * S and a vertex is
        // scaled first, then turned about z, y and x, in degrees. With RotX = 90 and RotZ = 90,
        // the point (1, 0, 0) goes to (0, 1, 0) and then to (0, 0, 1). Swapping these calls
        // changes the pose of a model with more than one angle.
        m.rotate(rx, 1.f, 0.f, 0.f);
        m.rotate(ry, 0.f, 1.f, 0.f);
        m.rotate(rz, 0.f, 0.f, 1.f);
        m.scale(s);
    }
    return m;
}

// ---------------------------------------------------------------------------------------------
// Layers

void Preview3D::setSurface(ProjectData::SurfaceData* surface)
{
    std::vector<LayerImage> layers;
    if (surface) {
        const LayeredImage* generated = surface->synthesizer ? surface->synthesizer->output : nullptr;
        for (size_t i = 0; i < surface->layers.size(); ++i) {
            const ProjectData::SurfaceLayer& layer = surface->layers[i];
            if (!layer.texture || !layer.texture->image)
                continue;
            const Image* image = layer.texture->image;
            // The generated picture takes the place of the source texture when there is one. The
            // index i counts the surface's layers, not the entries of the list built here, which
            // falls behind i as soon as a layer without an image is skipped.
            if (generated && i < generated->layers.size() && generated->layers[i] && !generated->layers[i]->isEmpty())
                image = generated->layers[i];
            layers.push_back({ layer.mode, image });
        }
    }
    setLayers(layers);
    // Has to follow setLayers, which clears currentSurface because a plain layer list belongs to
    // no surface.
    currentSurface = surface;
}

void Preview3D::setLayers(const std::vector<LayerImage>& layers)
{
    currentSurface = nullptr;
    // The list holds borrowed image pointers that are read again at later uploads, for instance
    // when a new context is set up, so the images must outlive their place in this list.
    shownLayers = layers;
    if (glReady) {
        GlContextScope scope(this);
        uploadLayers();
    } else {
        layersPending = true;
    }
    update();
}

void Preview3D::toggleLayer(int which)
{
    if (which < 0 || which >= SlotCount)
        return;
    visible[which] = !visible[which];
    // With a surface the list is rebuilt, which also picks up an output generated since the last
    // call. Otherwise a copy of the list is passed, so that the argument is not the same vector
    // that setLayers assigns to.
    if (currentSurface)
        setSurface(currentSurface);
    else
        setLayers(std::vector<LayerImage>(shownLayers));
}

void Preview3D::setLayerVisible(int which, bool on)
{
    if (which >= 0 && which < SlotCount && visible[which] != on)
        toggleLayer(which);
}

bool Preview3D::layerVisible(int which) const
{
    return which >= 0 && which < SlotCount && visible[which];
}

// Needs a current context. False means that the texture received no picture; uploadLayers then
// leaves the slot at its default, and a later layer of the same mode may still fill it.
bool Preview3D::uploadLayerImage(unsigned int texture, const Image* image)
{
    // Stays 0 if the query fails, in which case the size test is skipped instead of rejecting
    // every image.
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (maxSize > 0 && (image->width > uint32_t(maxSize) || image->height > uint32_t(maxSize))) {
        MessageHandler::post(QString("A %1 x %2 layer is larger than the %3 pixels OpenGL can show; it is not shown.")
                                 .arg(image->width)
                                 .arg(image->height)
                                 .arg(maxSize),
            MessageLevel::Warning);
        return false;
    }
    GLint internalFormat = 0;
    GLenum sourceFormat = 0;
    switch (image->format) {
    case PixelFormat::Grey:
        // OpenGL copies a luminance value into red, green and blue, so a grey layer reads in the
        // shaders like an RGB one with three equal channels.
        internalFormat = GL_RGB16F;
        sourceFormat = GL_LUMINANCE;
        break;
    case PixelFormat::RGB:
    case PixelFormat::Normal:
        internalFormat = GL_RGB16F;
        sourceFormat = GL_RGB;
        break;
    case PixelFormat::RGBA:
        internalFormat = GL_RGBA16F;
        sourceFormat = GL_RGBA;
        break;
    default:
        return false;
    }
    glBindTexture(GL_TEXTURE_2D, texture);
    // Rows of floats are a multiple of 4 bytes long, so this alignment adds no padding: a row of 5
    // RGB texels takes 60 bytes and the next one is read straight after it.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Rows from Image row 0 (the bottom) upwards: texture t = 0 is the bottom of the picture.
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, GLsizei(image->width), GLsizei(image->height), 0, sourceFormat,
        GL_FLOAT, image->data);
    glBindTexture(GL_TEXTURE_2D, 0);
    return true;
}

void Preview3D::uploadLayers()
{
    layersPending = false;
    // White, which samples as 1, stands for a missing colour, occlusion, roughness or metalness
    // layer. Normal and displacement have no neutral picture here and use 0, which paintGL takes
    // as the sign to leave the effect out.
    boundTextures[ColorSlot] = whiteTexture;
    boundTextures[NormalSlot] = 0;
    boundTextures[DisplacementSlot] = 0;
    boundTextures[AmbientOcclusionSlot] = whiteTexture;
    boundTextures[RoughnessSlot] = whiteTexture;
    boundTextures[MetalnessSlot] = whiteTexture;
    for (const LayerImage& layer : shownLayers) {
        if (!layer.image || layer.image->isEmpty())
            continue;
        int slot = -1;
        // The slot's default from the block above; the two must agree, because a slot counts as
        // free while it still holds this value. Of two Color layers the first replaces
        // whiteTexture with its own texture, so the second finds a different value and is passed
        // over.
        unsigned int unset = whiteTexture;
        switch (layer.mode) {
        case ProjectData::LayerMode::Color:
            slot = ColorSlot;
            break;
        case ProjectData::LayerMode::Normal:
            slot = NormalSlot;
            unset = 0;
            break;
        case ProjectData::LayerMode::HeightMap:
            slot = DisplacementSlot;
            unset = 0;
            break;
        case ProjectData::LayerMode::AmbientOcclusion:
            slot = AmbientOcclusionSlot;
            break;
        case ProjectData::LayerMode::Roughness:
            slot = RoughnessSlot;
            break;
        case ProjectData::LayerMode::Metalness:
            slot = MetalnessSlot;
            break;
        default:
            break; // Custom layers are not shown
        }
        if (slot < 0 || boundTextures[slot] != unset)
            continue; // only the first layer of each mode is shown
        if (uploadLayerImage(layerTextures[slot], layer.image))
            boundTextures[slot] = layerTextures[slot];
    }
}

// ---------------------------------------------------------------------------------------------
// Environment

void Preview3D::setEnvironmentMapSet(int index)
{
    if (index < 0 || index >= EnvironmentSet::kSetCount)
        return;
    // The pictures are loaded with or without a context. Before GL is ready nothing more is
    // needed, since initializeGL uploads whichever set was loaded last.
    environmentImages.load(index);
    environmentSetIndex = index;
    if (glReady) {
        GlContextScope scope(this);
        uploadEnvironment();
    }
    update();
}

void Preview3D::uploadEnvironment()
{
    glBindTexture(GL_TEXTURE_2D, environmentTexture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Each mipmap level has a picture of its own instead of a scaled-down copy of level 0. OpenGL
    // treats the texture as complete only if each level has half the width and height of the one
    // before, for example 64 x 32 after 128 x 64, so a set's pictures must keep to that.
    for (int level = 0; level < EnvironmentSet::kLevels; ++level) {
        const Image& image = environmentImages.levels[level];
        glTexImage2D(GL_TEXTURE_2D, level, GL_RGB16F, GLsizei(image.width), GLsizei(image.height), 0, GL_RGB, GL_FLOAT,
            image.data);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

// ---------------------------------------------------------------------------------------------
// Settings

void Preview3D::setFieldOfView(float degrees)
{
    fov = degrees;
    updateProjection();
    update();
}

void Preview3D::setLightingMode(int mode)
{
    // Like the setters after it, this one just stores the value and asks for a repaint: paintGL
    // passes the settings to the shaders on every frame, so no current context is needed here.
    lightingModeValue = mode;
    update();
}

void Preview3D::setEnvironmentMode(int mode)
{
    environmentModeValue = mode;
    update();
}

void Preview3D::setBackgroundMode(int mode)
{
    backgroundModeValue = mode;
    update();
}

void Preview3D::setEnvironmentScaler(float value)
{
    environmentScaler = value;
    update();
}

void Preview3D::setLightScaler(float value)
{
    lightScaler = value;
    update();
}

void Preview3D::setEnvironmentMapScaler(float value)
{
    environmentMapScaler = value;
    update();
}

void Preview3D::setMetalness(float value)
{
    metalness = value;
    update();
}

void Preview3D::setRoughness(float value)
{
    roughness = value;
    update();
}

void Preview3D::setNormalScale(float value)
{
    normalScale = value;
    update();
}

void Preview3D::setDisplacementScale(float value)
{
    displacementScale = value;
    update();
}

void Preview3D::setUVTiling(float u, float v)
{
    uvTiling = QVector2D(u, v);
    update();
}

void Preview3D::setBackgroundColor(float r, float g, float b)
{
    backgroundColour = QVector3D(r, g, b);
    update();
}

// ---------------------------------------------------------------------------------------------
// Camera

void Preview3D::updateCamera()
{
    // Spherical coordinates around the target point (0, cameraTargetHeight, 0), with angles in
    // radians. Yaw 0, pitch 0, distance 3 and target height 0.5 put the eye at (3, 0.5, 0). Call
    // this after any change to the four camera values, or the old view matrix stays in use.
    eyePosition = QVector3D(std::cos(yawAngle) * std::cos(pitchAngle) * cameraDistance,
        std::sin(pitchAngle) * cameraDistance + cameraTargetHeight,
        std::sin(yawAngle) * std::cos(pitchAngle) * cameraDistance);
    view.setToIdentity();
    view.lookAt(eyePosition, QVector3D(0.f, cameraTargetHeight, 0.f), QVector3D(0.f, 1.f, 0.f));
}

void Preview3D::updateProjection()
{
    projection.setToIdentity();
    // The field of view is the vertical angle in degrees. The camera distance is held at 0.1 or
    // more, beyond the near plane at 0.01. Must be called again whenever fov or aspect changes.
    projection.perspective(fov, aspect, 0.01f, 100.f);
}

void Preview3D::setCamera(float yaw, float pitch, float distance, float targetHeight)
{
    yawAngle = yaw;
    // The limit lies just under a quarter turn (1.5708). Exactly above or below the target the
    // viewing direction would be parallel to the up vector, and lookAt could not tell which way is
    // up. Dragging uses the same limits.
    pitchAngle = std::clamp(pitch, -1.57f, 1.57f);
    cameraDistance = std::max(distance, 0.1f);
    cameraTargetHeight = std::clamp(targetHeight, -1.f, 1.f);
    updateCamera();
    update();
}

void Preview3D::mousePressEvent(QMouseEvent* event)
{
    lastMousePosition = event->pos();
}

void Preview3D::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint delta = event->pos() - lastMousePosition;
    const float dx = float(delta.x()), dy = float(delta.y());
    // With several buttons held the first match wins: left orbits, right zooms, middle shifts the
    // target height. A drag of 100 pixels turns the camera by 1 radian, and 20 pixels to the right
    // with the right button bring it 1 unit closer.
    if (event->buttons() & Qt::LeftButton) {
        pitchAngle = std::clamp(pitchAngle + dy * 0.01f, -1.57f, 1.57f);
        yawAngle += dx * 0.01f;
    } else if (event->buttons() & Qt::RightButton) {
        cameraDistance = std::max(cameraDistance - dx * 0.05f, 0.1f);
    } else if (event->buttons() & Qt::MiddleButton) {
        cameraTargetHeight = std::clamp(cameraTargetHeight + dy * 0.01f, -1.f, 1.f);
    }
    // Stored after every move, so the next delta covers just the step since this event; measured
    // from the press position, the movement would be added again and again.
    lastMousePosition = event->pos();
    updateCamera();
    update();
}

void Preview3D::wheelEvent(QWheelEvent* event)
{
    // A usual wheel notch reports 120, which is 0.6 units closer when turned forwards. From a
    // distance of 0.5 that would give -0.1, so the lower limit of 0.1 applies and the eye cannot
    // pass through the target.
    cameraDistance = std::max(cameraDistance - float(event->angleDelta().y()) * 0.005f, 0.1f);
    updateCamera();
    update();
}

// ---------------------------------------------------------------------------------------------
// OpenGL

void Preview3D::initializeGL()
{
    // Once per context: a view moved to another window gets a new context, and releaseGL has
    // freed everything of the old one.
    if (glReady)
        return;
    // Resolves the OpenGL entry points for the current context and must come before the first gl
    // call.
    initializeOpenGLFunctions();
    // The signal arrives while the context can still be used, which is the last chance to free its
    // objects. The unique connection keeps releaseGL from being connected twice to one context.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &Preview3D::releaseGL, Qt::UniqueConnection);

    glFrontFace(GL_CW);
    glCullFace(GL_BACK);
    glDisable(GL_CULL_FACE);

    // Programs.
    registerPreviewShaders();
    const QString vertex = shaderSource(":/preview3d/pbr.vert");
    const QString pbr = shaderSource(":/preview3d/pbr.frag");
    flatProgram.reset(buildProgram(vertex, shaderSource(":/preview3d/flat.frag")));
    // Row i belongs to lightVariant i in paintGL. The rows define 0, 1, 2 and 4 lights, so variant
    // 3 means four lights, not three. A lighting mode may set no light index beyond those its row
    // defines.
    const QStringList lights[4] = {
        {},
        { "#define LIGHT_0" },
        { "#define LIGHT_0", "#define LIGHT_1" },
        { "#define LIGHT_0", "#define LIGHT_1", "#define LIGHT_2", "#define LIGHT_3" },
    };
    for (int i = 0; i < 4; ++i) {
        pbrPrograms[i].reset(buildProgram(vertex, pbr, QString(), lights[i]));
        pbrTangentPrograms[i].reset(
            buildProgram(vertex, pbr, QString(), QStringList { "#define NEED_TANGENTSPACE" } + lights[i]));
    }
    backgroundProgram.reset(
        buildProgram(shaderSource(":/preview3d/background.vert"), shaderSource(":/preview3d/background.frag")));

    // White texture: stands in for missing colour, occlusion, roughness and metalness layers.
    const unsigned char white[4] = { 255, 255, 255, 255 };
    glGenTextures(1, &whiteTexture);
    glBindTexture(GL_TEXTURE_2D, whiteTexture);
    // The default minifying filter expects mipmaps, and a texture with level 0 alone would count
    // as incomplete. The layer textures below get GL_LINEAR for the same reason.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);

    // Environment texture: four mipmap levels from the four files of a set.
    glGenTextures(1, &environmentTexture);
    glBindTexture(GL_TEXTURE_2D, environmentTexture);
    // Without this limit the mipmap filter would demand a chain down to 1 x 1, and the texture
    // would be incomplete with just the levels of a set.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, EnvironmentSet::kLevels - 1);
    // Longitude repeats; latitude is clamped. Repeating it would blend the zenith with the
    // ground row (in the four-row diffuse level the whole sky above 67 degrees) and, since the
    // lookup divides by 3.14, show the opposite pole in a dot straight above and below.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    uploadEnvironment();

    // Layer textures.
    glGenTextures(SlotCount, layerTextures);
    for (unsigned int texture : layerTextures) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    for (unsigned int& bound : boundTextures)
        bound = 0;
    boundTextures[ColorSlot] = whiteTexture;
    // Set only after the textures exist: from here on setLayers, setEnvironmentMapSet and
    // createMesh upload directly instead of leaving the work to this method.
    glReady = true;
    if (layersPending)
        uploadLayers();

    updateCamera();
    update();
    emit ModelChanged(currentMesh());
}

void Preview3D::releaseGL()
{
    if (!glReady)
        return;
    // Reached from the destructor and from the context's aboutToBeDestroyed signal. The glReady
    // test makes the second call do nothing, and the scope makes sure the deletions act on this
    // widget's context.
    GlContextScope scope(this);
    flatProgram.reset();
    for (auto& p : pbrPrograms)
        p.reset();
    for (auto& p : pbrTangentPrograms)
        p.reset();
    backgroundProgram.reset();
    glDeleteTextures(1, &whiteTexture);
    glDeleteTextures(1, &environmentTexture);
    glDeleteTextures(SlotCount, layerTextures);
    whiteTexture = environmentTexture = 0;
    for (int i = 0; i < SlotCount; ++i)
        layerTextures[i] = boundTextures[i] = 0;
    for (Mesh* mesh :
        { plane.get(), cube.get(), sphere.get(), cylinder.get(), screenTriangle.get(), bridge.get(), tree.get() })
        mesh->releaseGpu();
    // The custom mesh is borrowed, but its GPU copy lives in this context; it is made again on
    // its next draw.
    if (customMesh)
        customMesh->releaseGpu();
    glReady = false;
    // The layer textures are gone but shownLayers is kept, so the next initializeGL uploads the
    // same layers into the new context.
    layersPending = true;
}

void Preview3D::resizeGL(int w, int h)
{
    // A height of 0 would divide by zero, so a square aspect is used until a real size arrives;
    // 800 x 400 gives 2.
    aspect = h > 0 ? float(w) / float(h) : 1.f;
    updateProjection();
}

void Preview3D::paintGL()
{
    if (!glReady)
        return;
    // Enabling GL_TEXTURE_2D belongs to the fixed-function pipeline and is an error in a core
    // profile, so the profile decides whether the two calls are made.
    const bool fixedFunction = context()->format().profile() != QSurfaceFormat::CoreProfile;

    glClearColor(backgroundColour.x(), backgroundColour.y(), backgroundColour.z(), 1.f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);

    // Computed anew for every frame, because the custom model's record can be edited elsewhere
    // without this widget being told more than to repaint.
    model = modelMatrix();
    if (modelTypeValue == Custom && customMesh) {
        rotX = customRecord ? customRecord->RotX : 0.f;
        rotY = customRecord ? customRecord->RotY : 0.f;
        rotZ = customRecord ? customRecord->RotZ : 0.f;
        scale = customRecord ? customRecord->Scale : 1.f;
        customTransform = model;
    }
    const QMatrix4x4 modelView = view * model;
    // The inverse transpose keeps normals perpendicular to their surfaces. It also carries the
    // inverse of the scale: at Scale 2 a unit normal comes out with length 0.5.
    const QMatrix3x3 mvIT = modelView.normalMatrix();
    const QMatrix3x3 mIT = model.normalMatrix();

    // Background pass.
    if (fixedFunction)
        glEnable(GL_TEXTURE_2D);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, environmentTexture);
    // The background is drawn first and leaves the depth buffer as cleared, so it cannot hide any
    // part of the model.
    glDepthMask(GL_FALSE);
    backgroundProgram->bind();
    // The inverse takes clip-space positions back to world space. The model matrix is left out, so
    // turning a custom model does not turn the environment behind it.
    backgroundProgram->setUniformValue("viewprojMatrixI", (projection * view).inverted());
    backgroundProgram->setUniformValue("cameraPos", eyePosition);
    backgroundProgram->setUniformValue("backgroundColor", backgroundColour);
    if (backgroundModeValue != 0) {
        backgroundProgram->setUniformValue("environmentScaler", 1.f);
        backgroundProgram->setUniformValue("EnvMapScaler", environmentMapScaler);
    } else {
        backgroundProgram->setUniformValue("environmentScaler", 0.f);
    }
    backgroundProgram->setUniformValue("EnvMap", 0);
    screenTriangle->draw();
    backgroundProgram->release();
    // Must be restored before the frame ends as well as for the model: glClear obeys the depth
    // mask, and with writes still off the next frame would keep this frame's depths.
    glDepthMask(GL_TRUE);

    // Surface program by lighting mode; tangent space when a visible normal layer is bound.
    const bool tangentSpace = visible[NormalSlot] && boundTextures[NormalSlot] != 0;
    QOpenGLShaderProgram* program = nullptr;
    int lightVariant = -1;
    // Mode 0 and unknown modes use the flat program and leave lightVariant at -1. The others
    // choose a row of the light table in initializeGL: mode 1 has no lights, 2 has one, 3 and 4
    // have two, 5 has four. The switch that places the lights below must agree with this one.
    switch (lightingModeValue) {
    case 0:
        program = flatProgram.get();
        break;
    case 1:
        lightVariant = 0;
        break;
    case 2:
        lightVariant = 1;
        break;
    case 3:
    case 4:
        lightVariant = 2;
        break;
    case 5:
        lightVariant = 3;
        break;
    default:
        program = flatProgram.get();
        break;
    }
    if (lightVariant >= 0)
        program = (tangentSpace ? pbrTangentPrograms : pbrPrograms)[lightVariant].get();

    program->bind();
    program->setUniformValue("projMatrix", projection);
    program->setUniformValue("mvMatrix", modelView);
    program->setUniformValue("mMatrix", model);
    // Mode 2 takes the ambient light from the environment map, and the other modes take a constant
    // colour: white in mode 0, the background colour otherwise. The unused scaler is set to 0
    // explicitly because a program keeps its uniform values from earlier frames.
    if (environmentModeValue == 2) {
        program->setUniformValue("ambientScaler", 0.f);
        program->setUniformValue("envmapScaler", environmentMapScaler * environmentScaler);
    } else {
        program->setUniformValue("ambientScaler", environmentScaler);
        program->setUniformValue("envmapScaler", 0.f);
        program->setUniformValue(
            "ambientColor", environmentModeValue == 0 ? QVector3D(1.f, 1.f, 1.f) : backgroundColour);
    }
    program->setUniformValue("mvITMatrix", mvIT);
    program->setUniformValue("mITMatrix", mIT);
    program->setUniformValue("const_metalness", metalness);
    program->setUniformValue("const_roughness", roughness);
    program->setUniformValue("cameraPos", eyePosition);

    // Lights are view-space directions: they move with the camera.
    const float L = lightScaler;
    auto setLight = [program](int i, const QVector3D& direction, float strength) {
        // Builds names such as lightPos0 and LScale0. The temporary byte array lives until the end
        // of the whole statement, so the pointer stays valid during the call.
        program->setUniformValue(QString("lightPos%1").arg(i).toLatin1().constData(), direction);
        program->setUniformValue(QString("LScale%1").arg(i).toLatin1().constData(), strength);
    };
    // Strengths are shares of the light scaler: with L = 2, mode 3 uses 2 and 1, mode 4 uses 2 and
    // 0.2, and mode 5 gives its four lights 1.2 each. The directions are passed as written, not at
    // unit length.
    switch (lightingModeValue) {
    case 2:
        setLight(0, { 0.f, 0.5f, 1.f }, L);
        break;
    case 3:
        setLight(0, { 1.f, 1.f, 1.f }, L);
        setLight(1, { -1.f, 1.f, 1.f }, 0.5f * L);
        break;
    case 4:
        setLight(0, { 1.f, 0.f, 0.f }, L);
        setLight(1, { -1.f, 0.f, 0.f }, 0.1f * L);
        break;
    case 5:
        setLight(0, { 1.f, 0.f, 0.2f }, 0.6f * L);
        setLight(1, { -1.f, 0.f, 0.2f }, 0.6f * L);
        setLight(2, { 0.f, 1.2f, 1.f }, 0.6f * L);
        setLight(3, { 0.f, -1.2f, 1.f }, 0.6f * L);
        break;
    default:
        break;
    }

    // Textures.
    glActiveTexture(GL_TEXTURE1);
    // Moves the environment from unit 0, where the background pass had it, to unit 1, as unit 0
    // now takes the colour layer. The number given to a sampler uniform must match the unit that
    // was active when its texture was bound.
    glBindTexture(GL_TEXTURE_2D, environmentTexture);
    program->setUniformValue("EnvMap", 1);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, visible[ColorSlot] ? boundTextures[ColorSlot] : whiteTexture);
    program->setUniformValue("color_texture", 0);
    if (tangentSpace) {
        glActiveTexture(GL_TEXTURE2);
        glBindTexture(GL_TEXTURE_2D, boundTextures[NormalSlot]);
        program->setUniformValue("normal_map", 2);
        program->setUniformValue("normalScale", normalScale);
        // Displacement is nested in the tangent-space branch, so a height map has no effect while
        // the normal layer is hidden or missing.
        if (boundTextures[DisplacementSlot] != 0 && visible[DisplacementSlot]) {
            program->setUniformValue("useDisplacement", 1.f);
            glActiveTexture(GL_TEXTURE3);
            glBindTexture(GL_TEXTURE_2D, boundTextures[DisplacementSlot]);
            program->setUniformValue("displacement_map", 3);
            // Scale and bias come from one setting and are equal and opposite: a displacementScale
            // of 0.5 gives 0.05 and -0.05.
            program->setUniformValue("HEIGHT_SCALE", displacementScale * 0.1f);
            program->setUniformValue("HEIGHT_BIAS", -displacementScale * 0.1f);
        } else {
            // Written out because the program would otherwise keep the 1 of an earlier frame that
            // had a height map.
            program->setUniformValue("useDisplacement", 0.f);
        }
    }
    glActiveTexture(GL_TEXTURE5);
    glBindTexture(GL_TEXTURE_2D, visible[AmbientOcclusionSlot] ? boundTextures[AmbientOcclusionSlot] : whiteTexture);
    program->setUniformValue("AO_map", 5);
    glActiveTexture(GL_TEXTURE4);
    glBindTexture(GL_TEXTURE_2D, visible[RoughnessSlot] ? boundTextures[RoughnessSlot] : whiteTexture);
    program->setUniformValue("roughness_map", 4);
    // Follows the visibility switch, not the presence of a layer: a visible slot without a picture
    // samples whiteTexture and so reads 1. Metalness below works the same way.
    program->setUniformValue("useRoughnessMap", visible[RoughnessSlot] ? 1.f : 0.f);
    glActiveTexture(GL_TEXTURE6);
    glBindTexture(GL_TEXTURE_2D, visible[MetalnessSlot] ? boundTextures[MetalnessSlot] : whiteTexture);
    program->setUniformValue("metalness_map", 6);
    program->setUniformValue("useMetalnessMap", visible[MetalnessSlot] ? 1.f : 0.f);
    program->setUniformValue("UVTiling", uvTiling);

    if (Mesh* mesh = currentMesh())
        mesh->draw();
    program->release();
    if (fixedFunction)
        glDisable(GL_TEXTURE_2D);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

QImage Preview3D::renderImage(int width, int height)
{
    if (width <= 0 || height <= 0)
        return QImage();
    const QSize old = size();
    // The widget keeps this size after the call; a caller that needs the former one has to restore
    // it.
    resize(width, height);
    if (!isVisible()) {
        // A hidden widget gets no resize events, so its framebuffer and projection would keep
        // their old size; deliver the event by hand.
        QResizeEvent event(QSize(width, height), old);
        QApplication::sendEvent(this, &event);
    }
    // Renders a fresh frame through paintGL, setting up GL first if that has not happened yet. The
    // picture has the framebuffer's size in device pixels, so at a device pixel ratio of 2 a
    // request for 400 x 300 yields 800 x 600.
    QImage frame = grabFramebuffer();
    // Grabbing leaves the context current; offscreen callers expect none afterwards.
    doneCurrent();
    // Still false when no context could be set up; paintGL has then drawn nothing, and the caller
    // gets a null image as the sign of failure.
    if (!glReady)
        return QImage();
    return frame;
}
