/*
 * Ignores the stroke's points, so the stamp count is 0 and the list empty.
 */
#include "StrokeArc.h"
StrokeArc::StrokeArc(const std::vector<QVector2D>&) {}
int StrokeArc::stampCount(float, int) const { return 0; }
std::vector<StrokeArc::Stamp> StrokeArc::stamps(float, int) const { return {}; }
