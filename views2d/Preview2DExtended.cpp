// skeleton
#include "Preview2DExtended.h"
#include "GlyphPointCloud.h"
#include "Mesh.h"
#include <QOpenGLShaderProgram>
#include <QOpenGLFramebufferObject>

Preview2DExtended::Preview2DExtended(QWidget* parent) : Preview2D(parent) {}
Preview2DExtended::~Preview2DExtended() {}
void Preview2DExtended::setImage(Image* image) {}
float Preview2DExtended::glyphDensity() const { return 0.f;}
int Preview2DExtended::glyphCount(float density) { return 0;}
QString Preview2DExtended::imageFileFilter() { return QString();}
QString Preview2DExtended::allImagesFilter() { return QString();}
bool Preview2DExtended::saveDirectionMapImage(const QString& fileName) { return false;}
bool Preview2DExtended::loadDirectionMapImage(const QString& fileName) { return false;}
bool Preview2DExtended::saveMaskImage(const QString& fileName) { return false;}
bool Preview2DExtended::loadMaskImage(const QString& fileName) { return false;}
bool Preview2DExtended::loadScaleMapImage(const QString& fileName) { return false;}
bool Preview2DExtended::buildIslandMask(int island, bool add) { return false;}
bool Preview2DExtended::generateAutoDirections() { return false;}
int Preview2DExtended::pickIsland(int x, int y) { return 0;}
void Preview2DExtended::setDirectionMap(Image* map) {}
void Preview2DExtended::setScaleMap(Image* map) {}
void Preview2DExtended::setOutputMask(Image* mask) {}
void Preview2DExtended::setSeamMap(Image* map) {}
void Preview2DExtended::setSurface(ProjectData::SurfaceData* surface) {}
void Preview2DExtended::ModelChanged(Mesh* mesh) {}
void Preview2DExtended::setDirectionBrushActive(bool on) {}
void Preview2DExtended::setScaleBrushActive(bool on) {}
void Preview2DExtended::setMaskBrushActive(bool on) {}
void Preview2DExtended::setDirectionBrushSize(float size) {}
void Preview2DExtended::setDirectionBrushHardness(float hardness) {}
void Preview2DExtended::setDirectionBrushOpacity(float opacity) {}
void Preview2DExtended::setDirectionBrushEdgeRepeat(bool on) {}
void Preview2DExtended::setFillAngle(int degrees) {}
void Preview2DExtended::setScaleBrushSize(float size) {}
void Preview2DExtended::setScaleBrushValue(float value) {}
void Preview2DExtended::setScaleBrushHardness(float hardness) {}
void Preview2DExtended::setScaleBrushOpacity(float opacity) {}
void Preview2DExtended::setScaleBrushEdgeRepeat(bool on) {}
void Preview2DExtended::setScaleFillValue(float value) {}
void Preview2DExtended::setScaleFillOpacity(float opacity) {}
void Preview2DExtended::setMaskBrushSize(float size) {}
void Preview2DExtended::setMaskBrushValue(float value) {}
void Preview2DExtended::fillDirection() {}
void Preview2DExtended::clearDirection() {}
void Preview2DExtended::smoothDirection() {}
void Preview2DExtended::fillScale() {}
void Preview2DExtended::clearScale() {}
void Preview2DExtended::smoothScale() {}
void Preview2DExtended::clearMask(float value) {}
void Preview2DExtended::setShowUV(bool show) {}
void Preview2DExtended::setShowDirections(bool show) {}
void Preview2DExtended::setShowScale(bool show) {}
void Preview2DExtended::setShowMask(bool show) {}
void Preview2DExtended::setShowGuide(bool show) {}
void Preview2DExtended::setGuideImage(Image* image) {}
void Preview2DExtended::setGuideVisibility(float visibility) {}
void Preview2DExtended::saveDirectionMapImage() {}
void Preview2DExtended::loadDirectionMapImage() {}
void Preview2DExtended::saveMaskImage() {}
void Preview2DExtended::loadMaskImage() {}
void Preview2DExtended::loadScaleMapImage() {}
void Preview2DExtended::setIslandSelectionMode(bool on) {}
void Preview2DExtended::maskFromAllIslands() {}
void Preview2DExtended::requestAutoDirections() {}
void Preview2DExtended::setAutoMode(int index) {}
bool Preview2DExtended::undoEdit() { return false;}
bool Preview2DExtended::redoEdit() { return false;}
void Preview2DExtended::UVIslandSelectionEnded() {}
void Preview2DExtended::needRedraw() {}
void Preview2DExtended::initializeGL() {}
void Preview2DExtended::paintGL() {}
void Preview2DExtended::resizeGL(int w, int h) {}
void Preview2DExtended::mousePressEvent(QMouseEvent* event) {}
void Preview2DExtended::mouseReleaseEvent(QMouseEvent* event) {}
void Preview2DExtended::mouseMoveEvent(QMouseEvent* event) {}
void Preview2DExtended::enterEvent(QEvent* event) {}
void Preview2DExtended::leaveEvent(QEvent* event) {}
void Preview2DExtended::keyPressEvent(QKeyEvent* event) {}
void Preview2DExtended::keyReleaseEvent(QKeyEvent* event) {}
void Preview2DExtended::paintStroke() {}
void Preview2DExtended::uploadMap(MapTexture& target, const Image* map, bool single) {}
void Preview2DExtended::uploadGuide() {}
void Preview2DExtended::drawUVWireframe() {}
void Preview2DExtended::drawBrushOutline() {}
void Preview2DExtended::drawGlyphs(QOpenGLShaderProgram* program, MapTexture& target, const char* sampler) {}
void Preview2DExtended::drawMaskOverlay() {}
void Preview2DExtended::drawGuide() {}
int Preview2DExtended::pickIslandNow() { return 0;}
bool Preview2DExtended::islandMaskNow(int island, bool add) { return false;}
bool Preview2DExtended::autoDirectionsNow() { return false;}
void Preview2DExtended::forgetMap(Image* map) {}
void Preview2DExtended::mapEdited(Image* map, const QRect& region) {}
void Preview2DExtended::releaseExtendedGL() {}
