#include "MapPainter.h"
QRect MapPainter::stamp(Image*, int, int, int, float, float, bool, const float*) { return {}; }
QRect MapPainter::paintStroke(Image*, const StrokeArc&, const BrushSettings&) { return {}; }
QRect MapPainter::strokeBounds(const Image*, const StrokeArc&, const BrushSettings&) { return {}; }
void MapPainter::fillDirection(Image*, float) {}
void MapPainter::clearDirection(Image*) {}
void MapPainter::smoothDirection(Image*) {}
void MapPainter::fillScale(Image*, float, float) {}
void MapPainter::clearScale(Image*) {}
void MapPainter::smoothScale(Image*) {}
void MapPainter::clearMask(Image*, float) {}
std::vector<QRect> MapPainter::regionsOnMap(const QRect&, int, int) { return {}; }
