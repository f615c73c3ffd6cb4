// StrokeArc: the circular-looking arc fitted to a recorded brush stroke, and its stamps.
#pragma once

#include <QVector2D>

#include <vector>

// All in quad space (the map spans -1..1 in both axes). The arc runs from the first recorded
// point to the last one; its bulge k (-1..1) is the mean, over the interior points, of their
// offset from the chord relative to a half circle over the chord.
class StrokeArc {
public:
    struct Stamp {
        float x = 0.f, y = 0.f; // centre in quad space
        float dx = 0.f, dy = 0.f; // unit running direction of the arc there
    };

    // Fits the arc to the points. Fewer than three points, or a stroke that ends where it began
    // (no chord to measure the bulge against), give an invalid arc that paints nothing.
    explicit StrokeArc(const std::vector<QVector2D>& points);

    bool isValid() const { return valid; }
    float bulge() const { return k; }
    float halfChord() const { return h; }
    QVector2D centre() const { return c; }
    QVector2D chordDirection() const { return u; }
    QVector2D apex() const { return p; }

    // The stamp count of a brush of the given size (a fraction of the quad's half width): the
    // stamps lie about a quarter of the outline radius apart. 0 for a size of 0 or less, for an
    // invalid arc, and for a count that would exceed maxStamps.
    int stampCount(float size, int maxStamps = kMaxStamps) const;
    // The stamps from the first point to the last one; empty when stampCount is 0.
    std::vector<Stamp> stamps(float size, int maxStamps = kMaxStamps) const;

    // A stroke longer than this many stamps is not a stroke a person made with a mouse.
    static constexpr int kMaxStamps = 1 << 20;

private:
    bool valid = false;
    QVector2D c, u, n, p;
    float h = 0.f;
    float k = 0.f;
};
