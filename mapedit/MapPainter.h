// MapPainter: the pixel operations of the map brushes and whole-map commands.
#pragma once

#include <QRect>

#include <vector>

class Image;
struct BrushSettings;
class StrokeArc;

// Pure CPU work on Images, no OpenGL: the edit view calls these and uploads what they changed.
// Regions are in map pixels, before wrapping: a stamp across the left edge reports x < 0, and
// regionsOnMap() splits such a region into the rectangles it covers on the map.
class MapPainter {
public:
    // One disc stamp at pixel centre (cx, cy) with radius r pixels. value holds as many
    // channels as the map (3 for a Normal map, which blends with re-normalisation). Returns the
    // bounding box of the pixels visited (empty when nothing can be painted).
    static QRect stamp(
        Image* map, int cx, int cy, int radius, float hardness, float opacity, bool edgeRepeat, const float* value);

    // Paints a whole stroke: the brush's stamps along the arc. Direction maps (Normal) take the
    // arc's running direction, Grey maps the brush value. Returns the union of the stamp boxes.
    static QRect paintStroke(Image* map, const StrokeArc& arc, const BrushSettings& brush);
    // The stamp boxes of a stroke without painting it (for saving undo tiles first).
    static QRect strokeBounds(const Image* map, const StrokeArc& arc, const BrushSettings& brush);

    // Whole-map commands.
    static void fillDirection(Image* map, float degrees);
    static void clearDirection(Image* map);
    static void smoothDirection(Image* map);
    static void fillScale(Image* map, float value, float opacity);
    static void clearScale(Image* map);
    static void smoothScale(Image* map);
    static void clearMask(Image* map, float value);

    // The rectangles of the map covered by a region that may extend past its edges (wrapping
    // around), clipped to the map; at most four.
    static std::vector<QRect> regionsOnMap(const QRect& region, int width, int height);
};
