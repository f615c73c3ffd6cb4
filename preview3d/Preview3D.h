// Preview3D: the physically based 3D preview of a surface's layers on a model.
#pragma once

#include "EnvironmentSet.h"
#include "LayerMode.h"

#include <QMatrix4x4>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPoint>
#include <QVector2D>
#include <QVector3D>

#include <memory>
#include <vector>

class Image;
class Mesh;
class QOpenGLShaderProgram;

namespace ProjectData {
class ModelData;
class SurfaceData;
} // namespace ProjectData

// Shows the current surface's layer images on a built-in model (cube, sphere, plane, cylinder,
// bridge, tree) or a custom one, with camera-attached directional lights, ambient light, an
// HDR environment set and a background. The camera orbits its target with the mouse.
//
// Ownership: the built-in meshes are the view's own. The custom mesh, its model record, the
// surface and every layer image are borrowed: their owner replaces them (with null if need
// be) before deleting them. Custom meshes are best made with createMesh and destroyed with
// destroyMesh, which make this view's context current around the GPU work; a Mesh deleted
// otherwise still makes its own context current for the release (see Mesh).
//
// Offscreen use (morvia-cli render, tests): the widget need not be shown; renderImage renders
// one frame at a given size. GUI thread only.
class Preview3D : public QOpenGLWidget, protected QOpenGLFunctions {
    Q_OBJECT
public:
    // Model types, as the preview's model selector numbers them.
    enum ModelType { Cube = 0, Sphere = 1, Plane = 2, Cylinder = 3, Custom = 4, Bridge = 5, Tree = 6 };
    // Texture slots; also the indices of toggleLayer and layerVisible.
    enum LayerSlot {
        ColorSlot = 0,
        NormalSlot = 1,
        DisplacementSlot = 2,
        AmbientOcclusionSlot = 3,
        RoughnessSlot = 4,
        MetalnessSlot = 5,
        SlotCount = 6,
    };
    // One layer to show: its role and its image (borrowed; null or empty images are skipped).
    struct LayerImage {
        ProjectData::LayerMode mode;
        const Image* image;
    };

    // In the built-in data (DataFiles).
    static constexpr const char* kBridgePath = "Meshes/Bridge.obj";
    static constexpr const char* kTreePath = "Meshes/Tree.obj";

    // Sets the initial state, builds the meshes in memory and reads environment set 0 (no
    // OpenGL yet).
    explicit Preview3D(QWidget* parent = nullptr);
    ~Preview3D() override;

    // The mesh of the current model type; for Custom the custom mesh or null.
    Mesh* currentMesh() const;
    Mesh* builtInMesh(int type) const;
    int modelType() const { return modelTypeValue; }
    // Stores the type, emits ModelChanged(currentMesh()) and repaints. A type outside 0-6 is
    // ignored; a built-in or custom model whose mesh has no triangles (a missing or unreadable
    // file) is refused with a Warning and the preview stays on its current model.
    void setModelType(int type);
    // The custom model: its mesh and the record whose RotX, RotY, RotZ and Scale are read at
    // every paint (null record: no rotation, scale 1). Both borrowed, null allowed.
    void setCustomModel(Mesh* mesh, const ProjectData::ModelData* record = nullptr);
    Mesh* customModel() const { return customMesh; }
    // Reads and imports a mesh file for a custom model, uploading it with this view's context
    // current when the view is initialised. The caller owns the result (never null; empty when
    // the file could not be used, with the message posted by Mesh::loadFromFile).
    Mesh* createMesh(const QString& path);
    // Deletes a mesh with this view's context current. Shown as the custom model, it is first
    // replaced by null (ModelChanged(nullptr) when the custom model is on screen).
    void destroyMesh(Mesh* mesh);

    // Shows the surface's layers: for each layer with a texture image, the generated image of
    // that layer when the surface has one, else the texture's image. Null shows no layers.
    void setSurface(ProjectData::SurfaceData* surface);
    ProjectData::SurfaceData* surface() const { return currentSurface; }
    // Shows the given layers; the first layer of each mode fills its slot (Custom layers are not
    // shown). Forgets the surface. Images are uploaded now (or when OpenGL starts).
    void setLayers(const std::vector<LayerImage>& layers);
    // Flips one layer-visible flag and shows the current layers again.
    void toggleLayer(int which);
    void setLayerVisible(int which, bool visible);
    bool layerVisible(int which) const;

    // Reads the set's four files (outside 0-2 nothing happens), uploads them and repaints.
    void setEnvironmentMapSet(int index);
    int environmentMapSet() const { return environmentSetIndex; }
    const EnvironmentSet& environment() const { return environmentImages; }

    void setFieldOfView(float degrees);
    void setLightingMode(int mode); // 0 No lighting ... 5 Many light
    void setEnvironmentMode(int mode); // 0 White, 1 Background Color, 2 Environment Map
    void setBackgroundMode(int mode); // 0 Background color, 1 Environment map
    void setEnvironmentScaler(float value); // ambient strength
    void setLightScaler(float value);
    void setEnvironmentMapScaler(float value);
    void setMetalness(float value);
    void setRoughness(float value);
    void setNormalScale(float value);
    void setDisplacementScale(float value);
    void setUVTiling(float u, float v);
    void setBackgroundColor(float r, float g, float b);

    int lightingMode() const { return lightingModeValue; }
    int environmentMode() const { return environmentModeValue; }
    int backgroundMode() const { return backgroundModeValue; }
    float fieldOfView() const { return fov; }
    QVector3D backgroundColor() const { return backgroundColour; }
    float environmentScalerValue() const { return environmentScaler; }
    float lightScalerValue() const { return lightScaler; }
    float environmentMapScalerValue() const { return environmentMapScaler; }
    float metalnessValue() const { return metalness; }
    float roughnessValue() const { return roughness; }
    float normalScaleValue() const { return normalScale; }
    float displacementScaleValue() const { return displacementScale; }
    QVector2D uvTilingValue() const { return uvTiling; }
    float yaw() const { return yawAngle; }
    float pitch() const { return pitchAngle; }
    float distance() const { return cameraDistance; }
    float targetHeight() const { return cameraTargetHeight; }
    QVector3D eye() const { return eyePosition; }
    QMatrix4x4 projectionMatrix() const { return projection; }
    QMatrix4x4 viewMatrix() const { return view; }
    // The model matrix the next paint uses (the custom transform for a custom model).
    QMatrix4x4 modelMatrix() const;
    // Places the camera directly (the mouse does this interactively).
    void setCamera(float yaw, float pitch, float distance, float targetHeight);

    // Renders one frame of width x height into an image; null when OpenGL is not available
    // (no display or no usable context).
    QImage renderImage(int width, int height);
    // True once initializeGL has built the programs and textures.
    bool isInitialized() const { return glReady; }

signals:
    void ModelChanged(Mesh* mesh);

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void updateCamera();
    void updateProjection();
    void releaseGL();
    void uploadEnvironment();
    void uploadLayers();
    bool uploadLayerImage(unsigned int texture, const Image* image);

    // Built-in meshes, owned.
    std::unique_ptr<Mesh> plane, cube, sphere, cylinder, screenTriangle, bridge, tree;
    Mesh* customMesh = nullptr; // borrowed
    const ProjectData::ModelData* customRecord = nullptr; // borrowed

    // Programs: flat; PBR with 0, 1, 2 and 4 lights; the same with tangent space; background.
    std::unique_ptr<QOpenGLShaderProgram> flatProgram;
    std::unique_ptr<QOpenGLShaderProgram> pbrPrograms[4];
    std::unique_ptr<QOpenGLShaderProgram> pbrTangentPrograms[4];
    std::unique_ptr<QOpenGLShaderProgram> backgroundProgram;

    QMatrix4x4 projection, view, model, customTransform;
    float rotX = 0.f, rotY = 0.f, rotZ = 0.f, scale = 1.f;

    ProjectData::SurfaceData* currentSurface = nullptr; // borrowed
    std::vector<LayerImage> shownLayers; // borrowed images
    bool layersPending = false; // set before OpenGL started

    unsigned int environmentTexture = 0;
    unsigned int layerTextures[SlotCount] = { 0, 0, 0, 0, 0, 0 };
    unsigned int boundTextures[SlotCount] = { 0, 0, 0, 0, 0, 0 };
    unsigned int whiteTexture = 0;

    float yawAngle = 0.f;
    float pitchAngle = 0.4f;
    float cameraDistance = 5.f;
    float cameraTargetHeight = 0.f;
    QVector3D eyePosition;
    float environmentScaler = 0.f;
    float lightScaler = 1.f;
    float environmentMapScaler = 2.5f;
    QVector3D backgroundColour { 0.5f, 0.6f, 0.7f };
    QPoint lastMousePosition;
    float fov = 45.f;
    float aspect = 1.f;
    int modelTypeValue = Cube;
    int environmentModeValue = 0;
    int lightingModeValue = 0;
    int backgroundModeValue = 0;
    float metalness = 0.f;
    float roughness = 0.5f;
    EnvironmentSet environmentImages;
    int environmentSetIndex = 0;
    bool visible[SlotCount] = { true, false, false, false, false, false };
    float normalScale = 1.f;
    float displacementScale = 1.f;
    QVector2D uvTiling { 1.f, 1.f };

    bool glReady = false;
};
