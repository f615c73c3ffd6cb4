// Preview2DExtended: the edit view, where the guidance maps are painted over the UV layout.
#pragma once

#include "AutoDirectionPass.h"
#include "BrushSettings.h"
#include "EditOverlays.h"
#include "IslandPass.h"
#include "MapTexture.h"
#include "MapUndoStack.h"
#include "Preview2D.h"

#include <QRect>
#include <QString>
#include <QVector2D>

#include <memory>
#include <vector>

class Image;
class Mesh;

namespace ProjectData {
class SurfaceData;
} // namespace ProjectData

// Adds to Preview2D the direction, scale and output-mask brushes, the whole-map commands
// (fill, clear, smooth), the overlays (UV wireframe, direction arrows, scale rings, mask tint,
// guide image), map import and export as image files, UV-island picking and masks, automatic
// direction maps and undo/redo of every map edit (Ctrl+Z, Ctrl+Shift+Z).
//
// Ownership: the maps, the mesh, the guide image and the surface are borrowed. Their owners
// replace the pointers (with null if need be) before deleting or replacing them; every setter
// also forgets the undo steps of a map that is no longer shown, so an undo never writes into
// an image that went away. GUI thread only.
class Preview2DExtended : public Preview2D {
    Q_OBJECT
public:
    // Automatic direction modes, as the mode selector numbers them.
    enum AutoMode { TriangleOrientation1 = 0, TriangleOrientation2, TriangleOrientation3, WorldX, WorldY, WorldZ };

    explicit Preview2DExtended(QWidget* parent = nullptr);
    ~Preview2DExtended() override;

    // Borrowed maps (null allowed); each marks its map for upload and repaints.
    void setImage(Image* image) override;
    Image* directionMap() const { return dirMap; }
    Image* scaleMap() const { return sclMap; }
    Image* outputMask() const { return maskMap; }
    Image* seamMap() const { return seamMapImage; }
    Image* guideImage() const { return guide; }
    Mesh* mesh() const { return currentMesh; }
    ProjectData::SurfaceData* surface() const { return currentSurface; }

    // Brush state.
    bool directionBrushActive() const { return directionBrush.active; }
    bool scaleBrushActive() const { return scaleBrush.active; }
    bool maskBrushActive() const { return maskBrush.active; }
    const BrushSettings& directionBrushSettings() const { return directionBrush; }
    const BrushSettings& scaleBrushSettings() const { return scaleBrush; }
    const BrushSettings& maskBrushSettings() const { return maskBrush; }
    float fillAngle() const { return fillAngleDegrees; }
    float scaleFillValue() const { return scaleFillValueSetting; }
    float scaleFillOpacity() const { return scaleFillOpacitySetting; }

    // Overlay state.
    bool showUV() const { return showUVValue; }
    bool showDirections() const { return showDirectionsValue; }
    bool showScale() const { return showScaleValue; }
    bool showMask() const { return showMaskValue; }
    bool showGuide() const { return showGuideValue; }
    float guideVisibility() const { return guideVisibilityValue; }
    // Percentage of the glyph points drawn at the current zoom and height.
    float glyphDensity() const;
    // Number of glyph points drawn at the given density (percent).
    static int glyphCount(float density);
    static constexpr int kGlyphGridSide = EditOverlays::kGlyphGridSide;

    // Island tools.
    bool islandSelectionMode() const { return islandSelection; }
    int hoveredIsland() const { return hoveredIslandId; }
    int autoMode() const { return autoModeIndex; }

    // Undo and redo of map edits.
    MapUndoStack& undoStack() { return undo; }
    const MapUndoStack& undoStack() const { return undo; }

    // Region of the last texture refresh of each map, in map pixels (empty when the whole map
    // was uploaded or nothing was); tests and benchmarks look at it.
    QRect lastDirectionUpload() const { return lastDirectionUploadRect; }

    // What the GPU holds for a shown map (direction, scale or mask), read back with this view's
    // context current; empty before OpenGL started or for another image. For tests and
    // diagnostics: it shows that partial uploads leave the texture equal to the map.
    std::vector<float> readMapTexture(const Image* map);

    // Map import and export without a dialog (the slots below ask for the file name first).
    // Each returns false, with a message, when its map is absent or the file cannot be used,
    // and then leaves the map as it was.
    bool saveDirectionMapImage(const QString& fileName);
    bool loadDirectionMapImage(const QString& fileName);
    bool saveMaskImage(const QString& fileName);
    bool loadMaskImage(const QString& fileName);
    bool loadScaleMapImage(const QString& fileName);

    // Runs the automatic-direction pass now; false without a mesh, a direction map or OpenGL.
    bool generateAutoDirections();
    // The island under a widget position, picked now; -1 over the background or without a mesh.
    int pickIsland(int x, int y);

public slots:
    void setDirectionMap(Image* map);
    void setScaleMap(Image* map);
    void setOutputMask(Image* mask);
    void setSeamMap(Image* map);
    // The current surface: its direction and scale maps are shown (null clears both).
    void setSurface(ProjectData::SurfaceData* surface);
    // Forgets every reference to an image that is about to be deleted or replaced: the shown
    // image, a map, the seam map or the guide image, and the undo steps that refer to it.
    void releaseImage(Image* image);
    // The mesh whose UV layout is drawn and picked (null allowed).
    void ModelChanged(Mesh* mesh);

    void setDirectionBrushActive(bool on);
    void setScaleBrushActive(bool on);
    void setMaskBrushActive(bool on);
    void setDirectionBrushSize(float size);
    void setDirectionBrushHardness(float hardness);
    void setDirectionBrushOpacity(float opacity);
    void setDirectionBrushEdgeRepeat(bool on);
    void setFillAngle(int degrees);
    void setScaleBrushSize(float size);
    void setScaleBrushValue(float value);
    void setScaleBrushHardness(float hardness);
    void setScaleBrushOpacity(float opacity);
    void setScaleBrushEdgeRepeat(bool on);
    void setScaleFillValue(float value);
    void setScaleFillOpacity(float opacity);
    void setMaskBrushSize(float size);
    void setMaskBrushValue(float value);

    void fillDirection();
    void clearDirection();
    void smoothDirection();
    void fillScale();
    void clearScale();
    void smoothScale();
    void clearMask(float value);

    void setShowUV(bool show);
    void setShowDirections(bool show);
    void setShowScale(bool show);
    void setShowMask(bool show);
    void setShowGuide(bool show);
    void setGuideImage(Image* image);
    void setGuideVisibility(float visibility);

    // Dialog versions of the imports and exports.
    void saveDirectionMapImage();
    void loadDirectionMapImage();
    void saveMaskImage();
    void loadMaskImage();
    void loadScaleMapImage();

    void setIslandSelectionMode(bool on);
    void maskFromAllIslands();
    void requestAutoDirections();
    void setAutoMode(int index);

    // One step back or forward in the map edits; false when there is none.
    bool undoEdit();
    bool redoEdit();

signals:
    // Emitted at the end of every island-mask build.
    void UVIslandSelectionEnded();
    // Asks the main window to refresh the surface display (its panels and the other views).
    // Not emitted for brush strokes: the window's refresh switches the brushes off.
    void needRedraw();
    // A map's pixels changed here (stroke, command, import, island mask, automatic directions,
    // undo or redo) in region (map pixels, possibly past its edges where a stroke wrapped
    // around; empty: all of it). The live preview starts from it.
    void mapRegionChanged(Image* map, const QRect& region);

protected:
    void initializeGL() override;
    void paintGL() override;
    void resizeGL(int w, int h) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void paintStroke();
    void markDirty(MapTexture& target, const QRect& region = QRect());
    MapTexture* textureOf(const Image* map);
    void uploadMap(MapTexture& target, const Image* map);
    int pickIslandNow();
    bool islandMaskNow(int island, bool add);
    bool autoDirectionsNow();
    void forgetMap(Image* map);
    void mapEdited(Image* map, const QRect& region);
    // Runs a whole-map command as one undo step.
    template <typename Operation> void wholeMapCommand(Image* map, const QString& label, Operation operation);
    void releaseExtendedGL();

    Image* dirMap = nullptr;
    Image* sclMap = nullptr;
    Image* maskMap = nullptr;
    Image* seamMapImage = nullptr;
    Image* guide = nullptr;
    Mesh* currentMesh = nullptr;
    ProjectData::SurfaceData* currentSurface = nullptr;

    MapTexture directionTexture, scaleTexture, maskTexture, guideTexture;
    QRect lastDirectionUploadRect;

    std::vector<QVector2D> strokePoints;
    bool strokeActive = false;
    QVector2D cursorPosition;
    BrushSettings directionBrush = BrushSettings::directionDefaults();
    BrushSettings scaleBrush = BrushSettings::scaleDefaults();
    BrushSettings maskBrush = BrushSettings::maskDefaults();
    float fillAngleDegrees = 90.f;
    float scaleFillValueSetting = 1.f;
    float scaleFillOpacitySetting = 1.f;
    bool blankCursorPushed = false;

    EditOverlays overlays;
    IslandPass islands;
    AutoDirectionPass autoDirections;
    bool showUVValue = false, showDirectionsValue = false, showScaleValue = false, showMaskValue = false,
         showGuideValue = false;
    float guideVisibilityValue = 0.5f;

    bool islandSelection = false;
    bool pickRequest = false;
    bool allIslandsRequest = false;
    bool addMode = false;
    bool shiftHeld = false;
    float pickX = 0.f, pickY = 0.f;
    bool autoDirectionRequest = false;
    int autoModeIndex = 1;
    int hoveredIslandId = -1;

    MapUndoStack undo;
};
