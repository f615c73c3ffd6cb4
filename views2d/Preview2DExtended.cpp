// The edit view: map painting, overlays, UV islands and automatic directions; the map files are
// MapFiles's.
#include "Preview2DExtended.h"

#include "DirectionMapData.h"
#include "GlContextScope.h"
#include "Image.h"
#include "IslandMask.h"
#include "MapFileDialog.h"
#include "MapFiles.h"
#include "MapPainter.h"
#include "Mesh.h"
#include "MessageHandler.h"
#include "ScaleMapData.h"
#include "StrokeArc.h"
#include "SurfaceData.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <vector>

Preview2DExtended::Preview2DExtended(QWidget* parent)
    : Preview2D(parent)
{
}

// The extended GL objects go first, while this class's members still exist; the view is then
// detached so that the context, which the base class destroys, cannot signal a half-destroyed
// object.
Preview2DExtended::~Preview2DExtended()
{
    releaseExtendedGL();
    detachFromContext();
}

// Reached from the destructor and from the context's aboutToBeDestroyed signal. It returns early
// if the overlays were not built or there is no context, since there is then nothing to free or
// nowhere to free it.
void Preview2DExtended::releaseExtendedGL()
{
    if (!overlays.built() || !context())
        return;
    // Deleting GL objects needs this view's context current, and neither the destructor nor the
    // signal sees to that.
    GlContextScope scope(this);
    overlays.release();
    islands.release();
    autoDirections.release();
    for (MapTexture* t : { &directionTexture, &scaleTexture, &maskTexture, &guideTexture })
        t->destroy();
}

// ---------------------------------------------------------------------------------------------
// Maps and borrowed objects

void Preview2DExtended::setImage(Image* image)
{
    Preview2D::setImage(image);
}

// Called by the map setters when a slot moves to another pointer. The old map is borrowed and its
// owner may delete it afterwards, so the undo stack is told about it here. The pointer may be null
// if the slot was empty.
void Preview2DExtended::forgetMap(Image* map)
{
    undo.forget(map);
}

void Preview2DExtended::setDirectionMap(Image* map)
{
    // Setting the same pointer again skips the undo cleanup but still marks the whole texture
    // dirty, so a caller that changed the pixels elsewhere can call this to have them uploaded
    // again.
    if (map != dirMap)
        forgetMap(dirMap);
    dirMap = map;
    markDirty(directionTexture);
    update();
}

void Preview2DExtended::setScaleMap(Image* map)
{
    if (map != sclMap)
        forgetMap(sclMap);
    sclMap = map;
    markDirty(scaleTexture);
    update();
}

void Preview2DExtended::setOutputMask(Image* mask)
{
    if (mask != maskMap)
        forgetMap(maskMap);
    maskMap = mask;
    markDirty(maskTexture);
    update();
}

void Preview2DExtended::setSeamMap(Image* map)
{
    seamMapImage = map;
}

// A null surface, or one without a map, empties the matching slot. Both setters run even if the
// maps are unchanged, so both textures are uploaded again in full.
void Preview2DExtended::setSurface(ProjectData::SurfaceData* surface)
{
    currentSurface = surface;
    setDirectionMap(surface && surface->directionMap ? surface->directionMap->image : nullptr);
    setScaleMap(surface && surface->scaleMap ? surface->scaleMap->image : nullptr);
}

// Call this before deleting an image the view may hold. Each slot is tested on its own because one
// image may sit in several, and most are cleared through their setters so that the textures are
// marked dirty too.
void Preview2DExtended::releaseImage(Image* image)
{
    if (!image)
        return;
    if (shownImage == image)
        setImage(nullptr);
    if (dirMap == image)
        setDirectionMap(nullptr);
    if (sclMap == image)
        setScaleMap(nullptr);
    if (maskMap == image)
        setOutputMask(nullptr);
    if (seamMapImage == image)
        seamMapImage = nullptr;
    if (guide == image)
        setGuideImage(nullptr);
    // Covers an image that sits in no map slot now, such as the seam map, whose slot is cleared
    // without touching the undo stack.
    undo.forget(image);
}

void Preview2DExtended::ModelChanged(Mesh* mesh)
{
    currentMesh = mesh;
    update();
}

// Finds the texture that mirrors a map. The seam map and the guide get null, so an edit reported
// for them marks no texture.
MapTexture* Preview2DExtended::textureOf(const Image* map)
{
    if (!map)
        return nullptr;
    if (map == dirMap)
        return &directionTexture;
    if (map == sclMap)
        return &scaleTexture;
    if (map == maskMap)
        return &maskTexture;
    return nullptr;
}

// An empty region means the whole map. Partial regions merge into their bounding rectangle until
// the next upload: 10 by 10 at (0, 0) and 10 by 10 at (20, 0) become 30 by 10 at (0, 0). Once the
// whole map is pending, later regions change nothing.
void Preview2DExtended::markDirty(MapTexture& target, const QRect& region)
{
    if (region.isEmpty()) {
        target.whole = true;
    } else if (!target.dirty) {
        // An uploaded texture rests with dirty false and whole true, so dirty has to be tested
        // first and whole cleared here; otherwise the first small edit would count as a full one.
        target.whole = false;
        target.dirtyRegion = region;
    } else if (!target.whole) {
        target.dirtyRegion |= region;
    }
    target.dirty = true;
}

// Every edit made in this class ends here, after the pixels have changed: the texture is marked,
// listeners get the same region (empty for the whole map) and a repaint is scheduled. The upload
// itself waits until a GL context is current.
void Preview2DExtended::mapEdited(Image* map, const QRect& region)
{
    if (MapTexture* t = textureOf(map))
        markDirty(*t, region);
    emit mapRegionChanged(map, region);
    update();
}

// ---------------------------------------------------------------------------------------------
// Brush settings

void Preview2DExtended::setDirectionBrushActive(bool on)
{
    // At most one brush is active. Switching this one on clears the other two even if its own map
    // is missing, in which case no brush is left active. The scale and mask versions work the same
    // way.
    if (on) {
        scaleBrush.active = maskBrush.active = false;
        directionBrush.active = dirMap != nullptr;
    } else {
        directionBrush.active = false;
    }
    update();
}

void Preview2DExtended::setScaleBrushActive(bool on)
{
    if (on) {
        directionBrush.active = maskBrush.active = false;
        scaleBrush.active = sclMap != nullptr;
    } else {
        scaleBrush.active = false;
    }
    update();
}

void Preview2DExtended::setMaskBrushActive(bool on)
{
    if (on) {
        directionBrush.active = scaleBrush.active = false;
        maskBrush.active = maskMap != nullptr;
    } else {
        maskBrush.active = false;
    }
    update();
}

void Preview2DExtended::setDirectionBrushSize(float size)
{
    // The brush setters only store values. A stroke is painted on release with the settings of
    // that moment, so a change made during a drag applies to the whole stroke.
    directionBrush.size = size;
}
void Preview2DExtended::setDirectionBrushHardness(float hardness)
{
    directionBrush.hardness = hardness;
}
void Preview2DExtended::setDirectionBrushOpacity(float opacity)
{
    directionBrush.opacity = opacity;
}
void Preview2DExtended::setDirectionBrushEdgeRepeat(bool on)
{
    directionBrush.edgeRepeat = on;
}
void Preview2DExtended::setFillAngle(int degrees)
{
    fillAngleDegrees = float(degrees);
}
void Preview2DExtended::setScaleBrushSize(float size)
{
    scaleBrush.size = size;
}
void Preview2DExtended::setScaleBrushValue(float value)
{
    scaleBrush.value = value;
}
void Preview2DExtended::setScaleBrushHardness(float hardness)
{
    scaleBrush.hardness = hardness;
}
void Preview2DExtended::setScaleBrushOpacity(float opacity)
{
    scaleBrush.opacity = opacity;
}
void Preview2DExtended::setScaleBrushEdgeRepeat(bool on)
{
    scaleBrush.edgeRepeat = on;
}
void Preview2DExtended::setScaleFillValue(float value)
{
    scaleFillValueSetting = value;
}
void Preview2DExtended::setScaleFillOpacity(float opacity)
{
    scaleFillOpacitySetting = opacity;
}
void Preview2DExtended::setMaskBrushSize(float size)
{
    maskBrush.size = size;
}
void Preview2DExtended::setMaskBrushValue(float value)
{
    maskBrush.value = value;
}

// ---------------------------------------------------------------------------------------------
// Whole-map commands

template <typename Operation>
void Preview2DExtended::wholeMapCommand(Image* map, const QString& label, Operation operation)
{
    // A missing or empty map leaves no step on the undo stack.
    if (!map || map->isEmpty())
        return;
    undo.begin(label);
    // The capture must come before the operation, which overwrites the pixels in place; afterwards
    // the old values would be gone.
    undo.capture(map);
    operation(map);
    undo.commit();
    mapEdited(map, QRect());
}

void Preview2DExtended::fillDirection()
{
    const float degrees = fillAngleDegrees;
    wholeMapCommand(dirMap, "Direction fill", [degrees](Image* m) { MapPainter::fillDirection(m, degrees); });
}

void Preview2DExtended::clearDirection()
{
    wholeMapCommand(dirMap, "Direction clear", [](Image* m) { MapPainter::clearDirection(m); });
}

void Preview2DExtended::smoothDirection()
{
    wholeMapCommand(dirMap, "Direction smooth", [](Image* m) { MapPainter::smoothDirection(m); });
}

void Preview2DExtended::fillScale()
{
    const float value = scaleFillValueSetting, opacity = scaleFillOpacitySetting;
    wholeMapCommand(sclMap, "Scale fill", [=](Image* m) { MapPainter::fillScale(m, value, opacity); });
}

void Preview2DExtended::clearScale()
{
    wholeMapCommand(sclMap, "Scale clear", [](Image* m) { MapPainter::clearScale(m); });
}

void Preview2DExtended::smoothScale()
{
    wholeMapCommand(sclMap, "Scale smooth", [](Image* m) { MapPainter::smoothScale(m); });
}

void Preview2DExtended::clearMask(float value)
{
    wholeMapCommand(maskMap, "Mask clear", [value](Image* m) { MapPainter::clearMask(m, value); });
}

bool Preview2DExtended::undoEdit()
{
    if (!undo.undo())
        return false;
    // One step can hold several changes, and each is reported for its own map. After a change of
    // size the stored region no longer describes the texture, so the whole map is sent.
    for (const MapUndoStack::Change& c : undo.lastChanges())
        mapEdited(c.map, c.resized ? QRect() : c.region);
    return true;
}

bool Preview2DExtended::redoEdit()
{
    if (!undo.redo())
        return false;
    for (const MapUndoStack::Change& c : undo.lastChanges())
        mapEdited(c.map, c.resized ? QRect() : c.region);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Strokes

void Preview2DExtended::paintStroke()
{
    Image* map = nullptr;
    BrushSettings brush;
    QString label;
    if (directionBrush.active) {
        map = dirMap;
        brush = directionBrush;
        label = "Direction stroke";
    } else if (scaleBrush.active) {
        map = sclMap;
        brush = scaleBrush;
        label = "Scale stroke";
    } else if (maskBrush.active) {
        map = maskMap;
        brush = maskBrush;
        // Mask strokes are hard and opaque and do not repeat at the edges, whatever maskBrush
        // holds. The change is made to the local copy, so the stored settings stay as they are.
        brush.hardness = 1.f;
        brush.opacity = 1.f;
        brush.edgeRepeat = false;
        label = "Mask stroke";
    }
    if (!map || map->isEmpty()) {
        update();
        return;
    }
    const StrokeArc arc(strokePoints);
    const QRect bounds = MapPainter::strokeBounds(map, arc, brush);
    if (bounds.isEmpty()) {
        update();
        return;
    }
    undo.begin(label);
    // The bounds are turned into rectangles on the map, and just those are saved for undo. This
    // has to precede the painting.
    for (const QRect& r : MapPainter::regionsOnMap(bounds, int(map->width), int(map->height)))
        undo.capture(map, r);
    MapPainter::paintStroke(map, arc, brush);
    undo.commit();
    mapEdited(map, bounds);
}

void Preview2DExtended::mousePressEvent(QMouseEvent* event)
{
    Preview2D::mousePressEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    // An active brush takes the left click before island selection does, so a click cannot both
    // paint and pick.
    if (directionBrush.active || scaleBrush.active || maskBrush.active) {
        strokeActive = true;
        strokePoints.clear();
        float qx, qy;
        unproject(event->pos().x(), event->pos().y(), qx, qy);
        strokePoints.emplace_back(qx, qy);
        cursorPosition = QVector2D(qx, qy);
    } else if (islandSelection) {
        pickX = float(event->pos().x());
        // Widget rows count from the top, the pick position from the bottom: in a view 500 high, y
        // = 0 becomes 499 and y = 499 becomes 0.
        pickY = float(height() - 1 - event->pos().y());
        pickRequest = true;
        // shiftHeld depends on key events, which arrive only while the view has the focus; the
        // modifiers of the mouse event cover the other case.
        addMode = shiftHeld || (event->modifiers() & Qt::ShiftModifier);
        update();
    }
}

void Preview2DExtended::mouseMoveEvent(QMouseEvent* event)
{
    Preview2D::mouseMoveEvent(event);
    float qx, qy;
    unproject(event->pos().x(), event->pos().y(), qx, qy);
    cursorPosition = QVector2D(qx, qy);
    pickX = float(event->pos().x());
    pickY = float(height() - 1 - event->pos().y());
    // The distance is measured from the last point kept, not the last mouse position, so slow
    // movement still adds up: with steps of 0.0004 the third one, at 0.0012, is stored. The list
    // is not empty here, because the press that starts a stroke adds its first point.
    if (strokeActive && (cursorPosition - strokePoints.back()).length() > 0.001f)
        strokePoints.push_back(cursorPosition);
}

void Preview2DExtended::mouseReleaseEvent(QMouseEvent* event)
{
    Preview2D::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || !strokeActive)
        return;
    strokeActive = false;
    float qx, qy;
    unproject(event->pos().x(), event->pos().y(), qx, qy);
    const QVector2D p(qx, qy);
    if ((p - strokePoints.back()).length() > 0.001f)
        strokePoints.push_back(p);
    // The press supplies one point, so at least two more from moving or releasing are needed
    // before anything is painted.
    if (strokePoints.size() <= 2)
        return; // a click: nothing painted, nothing repainted
    paintStroke();
}

void Preview2DExtended::enterEvent(QEvent*)
{
    // The brush outline replaces the pointer.
    if (directionBrush.active)
        QGuiApplication::setOverrideCursor(Qt::BlankCursor);
}

void Preview2DExtended::leaveEvent(QEvent*)
{
    if (directionBrush.active && QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
}

void Preview2DExtended::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Shift)
        shiftHeld = true;
    // Ctrl+Z undoes and Ctrl+Shift+Z redoes. The key is accepted even if there was nothing to
    // undo, so it does not travel on to the parent widget.
    if (event->key() == Qt::Key_Z && (event->modifiers() & Qt::ControlModifier)) {
        if (event->modifiers() & Qt::ShiftModifier)
            redoEdit();
        else
            undoEdit();
        event->accept();
        return;
    }
    Preview2D::keyPressEvent(event);
}

void Preview2DExtended::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Shift)
        shiftHeld = false;
    Preview2D::keyReleaseEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Overlay settings

void Preview2DExtended::setShowUV(bool show)
{
    showUVValue = show;
    update();
}

void Preview2DExtended::setShowDirections(bool show)
{
    showDirectionsValue = show;
    update();
}

void Preview2DExtended::setShowScale(bool show)
{
    showScaleValue = show;
    update();
}

void Preview2DExtended::setShowMask(bool show)
{
    showMaskValue = show;
    update();
}

void Preview2DExtended::setShowGuide(bool show)
{
    showGuideValue = show;
    update();
}

void Preview2DExtended::setGuideImage(Image* image)
{
    guide = image;
    markDirty(guideTexture);
}

void Preview2DExtended::setGuideVisibility(float visibility)
{
    guideVisibilityValue = visibility;
    update();
}

// Grows with the view height and the square of the zoom. A view as high as kGlyphGridSide gives
// 0.2 at zoom 1 and 0.8 at zoom 2.
float Preview2DExtended::glyphDensity() const
{
    return 0.2f * (float(height()) / float(kGlyphGridSide) * zoomValue * zoomValue);
}

// Reads the density as a percentage of the grid's cells, held to 0..100 and rounded down. With a
// grid side of 100, a density of 25 would give 2500 glyphs and anything above 100 gives 10000.
int Preview2DExtended::glyphCount(float density)
{
    const double d = std::min(std::max(double(density), 0.0), 100.0);
    return int(double(kGlyphGridSide) * kGlyphGridSide * d / 100.0);
}

// ---------------------------------------------------------------------------------------------
// Map files

void Preview2DExtended::saveDirectionMapImage()
{
    if (!dirMap)
        return;
    const QString fileName = MapFileDialog::askSave(this, tr("Save Direction Map"));
    if (!fileName.isEmpty())
        saveDirectionMapImage(fileName);
}

// Does the work without a dialog and reports failure by returning false; the version without
// arguments asks for a name and stops if it gets an empty one. The other map files follow this
// pattern.
bool Preview2DExtended::saveDirectionMapImage(const QString& fileName)
{
    if (!dirMap || fileName.isEmpty())
        return false;
    return MapFiles::saveDirectionMap(dirMap, fileName);
}

void Preview2DExtended::loadDirectionMapImage()
{
    if (!dirMap)
        return;
    const QString fileName = MapFileDialog::askOpen(this);
    if (!fileName.isEmpty())
        loadDirectionMapImage(fileName);
}

bool Preview2DExtended::loadDirectionMapImage(const QString& fileName)
{
    if (!dirMap || fileName.isEmpty())
        return false;
    // A failed load returns before mapEdited, so no texture is marked and no listener is told. A
    // successful one is reported as a change of the whole map.
    if (!MapFiles::loadDirectionMap(dirMap, undo, fileName))
        return false;
    mapEdited(dirMap, QRect());
    return true;
}

void Preview2DExtended::saveMaskImage()
{
    if (!maskMap)
        return;
    const QString fileName = MapFileDialog::askSave(this, tr("Save Mask Image"));
    if (!fileName.isEmpty())
        saveMaskImage(fileName);
}

bool Preview2DExtended::saveMaskImage(const QString& fileName)
{
    if (!maskMap || fileName.isEmpty())
        return false;
    return MapFiles::saveMask(maskMap, fileName);
}

void Preview2DExtended::loadMaskImage()
{
    if (!maskMap)
        return;
    const QString fileName = MapFileDialog::askOpen(this);
    if (!fileName.isEmpty())
        loadMaskImage(fileName);
}

bool Preview2DExtended::loadMaskImage(const QString& fileName)
{
    if (!maskMap || fileName.isEmpty())
        return false;
    if (!MapFiles::loadMask(maskMap, undo, fileName))
        return false;
    mapEdited(maskMap, QRect());
    return true;
}

void Preview2DExtended::loadScaleMapImage()
{
    if (!sclMap)
        return;
    const QString fileName = MapFileDialog::askOpen(this);
    if (!fileName.isEmpty())
        loadScaleMapImage(fileName);
}

bool Preview2DExtended::loadScaleMapImage(const QString& fileName)
{
    if (!sclMap || fileName.isEmpty())
        return false;
    if (!MapFiles::loadScaleMap(sclMap, undo, fileName))
        return false;
    mapEdited(sclMap, QRect());
    return true;
}

// ---------------------------------------------------------------------------------------------
// Island tools

void Preview2DExtended::setIslandSelectionMode(bool on)
{
    // Brushes are switched off whether the mode starts or ends, since an active brush would take
    // the clicks meant for islands. The focus lets Shift and the undo keys reach this view.
    directionBrush.active = scaleBrush.active = maskBrush.active = false;
    islandSelection = on;
    setFocus();
    update();
}

void Preview2DExtended::maskFromAllIslands()
{
    // The work needs a current GL context, so only a flag is set and the next paint serves it.
    // Several calls before that paint count as one.
    allIslandsRequest = true;
    update();
}

void Preview2DExtended::requestAutoDirections()
{
    autoDirectionRequest = true;
    update();
}

void Preview2DExtended::setAutoMode(int index)
{
    autoModeIndex = index;
}

bool Preview2DExtended::generateAutoDirections()
{
    if (!isInitialized() || !overlays.built())
        return false;
    GlContextScope scope(this);
    const bool built = autoDirectionsNow();
    // Uploads at once, so the texture already holds the new directions on return instead of at the
    // next paint.
    if (built)
        uploadMap(directionTexture, dirMap);
    return built;
}

// Takes widget coordinates and stores them in the same pick position the mouse uses. The answer
// refers to the view as last painted, and is -1 if nothing can be picked yet.
int Preview2DExtended::pickIsland(int x, int y)
{
    if (!isInitialized() || !overlays.built())
        return -1;
    GlContextScope scope(this);
    pickX = float(x);
    pickY = float(height() - 1 - y);
    return pickIslandNow();
}

int Preview2DExtended::pickIslandNow()
{
    if (!currentMesh || currentMesh->isEmpty() || !islands.ready())
        return -1;
    // Positions and sizes are in widget units, while the picking works in device pixels. At a
    // ratio of 2, a view 400 wide is picked at 800 and position 100 becomes 200. The minimum of 1
    // avoids an empty target.
    const qreal ratio = devicePixelRatioF();
    const QSize size(std::max(1, int(width() * ratio)), std::max(1, int(height() * ratio)));
    return islands.pick(currentMesh, viewProjection, size, int(pickX * ratio), int(pickY * ratio));
}

// Draws one island, or all of them for a negative number, and applies the result to the mask as
// one undo step. All checks that can fail come before undo.begin, so returning false leaves both
// mask and undo stack untouched. Needs the GL context current.
bool Preview2DExtended::islandMaskNow(int island, bool add)
{
    if (!maskMap || !currentMesh || currentMesh->isEmpty() || !islands.ready())
        return false;
    Image* mask = maskMap;
    // The mask follows the shown image's size (both sides rounded up to even, the larger
    // taken) unless one of its sides already matches.
    uint32_t W = mask->width, H = mask->height;
    bool resize = false;
    if (shownImage && !shownImage->isEmpty()) {
        // For a shown image of 1023 by 600 the side is 1024, so a mask that needs resetting
        // becomes 1024 by 1024.
        const int side = IslandMask::maskSide(int(shownImage->width), int(shownImage->height));
        if (IslandMask::needsReset(*mask, side)) {
            W = H = uint32_t(side);
            resize = true;
        }
    }
    if (W == 0 || H == 0 || !Image::sizeIsSane(W, H))
        return false;
    const QSize size { int(W), int(H) };
    if (!islands.prepareMask(size))
        return false;
    // The new storage is made before the old one is given up, so a failed allocation leaves
    // the mask as it was.
    std::unique_ptr<Image> fresh;
    if (resize) {
        fresh = std::make_unique<Image>(W, H, mask->format);
        if (fresh->isEmpty())
            return false;
    }
    undo.begin(island < 0 ? "Mask from all islands" : "Mask from island");
    if (resize) {
        // The old size and pixels are saved before the swap. Swapping the contents keeps the Image
        // object itself, so pointers to it stay valid, and fresh frees the old storage on return.
        undo.captureWhole(mask);
        std::swap(mask->data, fresh->data);
        std::swap(mask->width, fresh->width);
        std::swap(mask->height, fresh->height);
    }
    // Records the mask at its final size, just before apply writes to it.
    undo.capture(mask);
    const std::vector<uint8_t> pixels = islands.drawMask(currentMesh, island);
    IslandMask::apply(mask, pixels.data(), size.width(), size.height(), add);
    undo.commit();
    mapEdited(mask, QRect());
    emit UVIslandSelectionEnded();
    return true;
}

bool Preview2DExtended::autoDirectionsNow()
{
    if (!dirMap || dirMap->isEmpty() || !currentMesh || currentMesh->isEmpty() || !autoDirections.ready())
        return false;
    Image* map = dirMap;
    const QSize size(int(map->width), int(map->height));
    std::vector<uint8_t> pixels;
    // The drawing goes into a separate buffer first, so a failure leaves the map unchanged and
    // opens no undo step.
    if (!autoDirections.draw(currentMesh, autoModeIndex, size, pixels))
        return false;
    undo.begin("Automatic directions");
    undo.capture(map);
    IslandMask::decodeDirections(map, pixels.data(), size.width(), size.height());
    undo.commit();
    mapEdited(map, QRect());
    return true;
}

// ---------------------------------------------------------------------------------------------
// OpenGL

void Preview2DExtended::initializeGL()
{
    Preview2D::initializeGL();
    // A direct connection runs the cleanup inside the signal, while the context still exists. Qt
    // calls initializeGL again for a new context, which is then connected in its turn.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &Preview2DExtended::releaseExtendedGL,
        Qt::DirectConnection);
    overlays.initialise();
    islands.initialise();
    autoDirections.initialise();
    for (MapTexture* t : { &directionTexture, &scaleTexture, &maskTexture, &guideTexture })
        t->create();
}

void Preview2DExtended::resizeGL(int, int)
{
}

std::vector<float> Preview2DExtended::readMapTexture(const Image* map)
{
    std::vector<float> out;
    MapTexture* t = textureOf(map);
    if (!t || !isInitialized() || t->texture == 0)
        return out;
    GlContextScope scope(this);
    // Sends pending edits first, so the values read back match the map and not an earlier upload.
    if (t->dirty)
        uploadMap(*t, map);
    return t->read();
}

void Preview2DExtended::uploadMap(MapTexture& target, const Image* map)
{
    // The GL context must be current.
    if (!map || target.texture == 0)
        return; // a missing map stays dirty for when it comes
    const QRect region = target.dirtyRegion;
    const bool whole = target.whole;
    // The pending state is copied and then reset before the later exits, so an empty map or a
    // format that cannot be uploaded is not tried again at every paint.
    target.dirty = false;
    target.whole = true;
    target.dirtyRegion = QRect();
    if (&target == &directionTexture)
        lastDirectionUploadRect = QRect();
    if (map->isEmpty())
        return;
    TexelLayout layout;
    if (!texelLayout(map->format, TexelUse::Exact, layout))
        return; // nothing to show; the texture keeps what it held
    const QRect sentInParts = target.store(map, layout.internalFormat, layout.sourceFormat, region, whole);
    if (&target == &directionTexture)
        lastDirectionUploadRect = sentInParts;
}

void Preview2DExtended::paintGL()
{
    // Must come first: it draws the image underneath and sets the matrices that picking and the
    // overlays below use.
    Preview2D::paintGL();
    glBindTexture(GL_TEXTURE_2D, 0);

    // Runs before the uploads so that the new directions appear in this same frame.
    if (autoDirectionRequest) {
        autoDirectionRequest = false;
        autoDirectionsNow();
    }

    if (directionTexture.dirty)
        uploadMap(directionTexture, dirMap);
    if (scaleTexture.dirty)
        uploadMap(scaleTexture, sclMap);
    if (maskTexture.dirty)
        uploadMap(maskTexture, maskMap);
    if (guideTexture.dirty)
        uploadMap(guideTexture, guide);

    hoveredIslandId = -1;
    const bool hasMesh = currentMesh && !currentMesh->isEmpty();
    if (hasMesh) {
        if (islandSelection)
            hoveredIslandId = pickIslandNow();
        if (showUVValue || islandSelection)
            overlays.drawUVWireframe(currentMesh, viewProjection, islandSelection, hoveredIslandId);
    }

    // Island masks: served here so that a click uses the island highlighted in this frame.
    if (pickRequest) {
        // The flag is cleared before the work, because mapEdited schedules another paint, which
        // must not serve the click again.
        pickRequest = false;
        islandMaskNow(hoveredIslandId, addMode);
    }
    if (allIslandsRequest) {
        allIslandsRequest = false;
        islandMaskNow(-1, false);
    }
    // The island masks above may have changed the mask since its upload earlier in this paint;
    // without a second one the overlay would lag a frame behind.
    if (maskTexture.dirty)
        uploadMap(maskTexture, maskMap);

    overlays.drawBrushOutline(directionBrush.active ? &directionBrush : (scaleBrush.active ? &scaleBrush : nullptr),
        cursorPosition, viewProjection);

    if (showDirectionsValue && dirMap)
        overlays.drawDirectionGlyphs(directionTexture.texture, viewProjection, zoomValue, glyphDensity());
    if (showScaleValue && sclMap)
        overlays.drawScaleGlyphs(scaleTexture.texture, viewProjection, zoomValue, glyphDensity());
    if (showMaskValue && maskMap)
        overlays.drawMaskOverlay(maskTexture.texture, viewProjection);
    if (showGuideValue && guide)
        overlays.drawGuide(guideTexture.texture, projection, modelView, guideVisibilityValue);
}
