// Arc fit of a brush stroke and the stamps along it.
#include "StrokeArc.h"

#include <algorithm>
#include <cmath>

StrokeArc::StrokeArc(const std::vector<QVector2D>& points)
{
    if (points.size() < 3)
        return; // a click, or a press and release without a move: nothing to paint
    const QVector2D p0 = points.front(), pLast = points.back();
    c = (p0 + pLast) / 2.f;
    const QVector2D d = pLast - p0;
    const float length = std::sqrt(d.x() * d.x() + d.y() * d.y());
    // A stroke that returns to its start has no chord: its direction and bulge are undefined
    // (the division below would write NaN into the map), so it paints nothing.
    if (!(length > 0.f) || !std::isfinite(length))
        return;
    u = d / length;
    h = length / 2.f;
    n = QVector2D(u.y(), -u.x());

    double sum = 0.0;
    for (size_t i = 1; i + 1 < points.size(); ++i) {
        const QVector2D q = points[i] - c;
        const float a = QVector2D::dotProduct(q, u);
        const float b = QVector2D::dotProduct(q, n);
        const float w = h * h - a * a;
        if (w > 0.f)
            sum += std::clamp(b / std::sqrt(w), -1.f, 1.f);
    }
    k = float(sum / double(points.size() - 2));
    p = c + k * h * n;
    valid = std::isfinite(k) && std::isfinite(p.x()) && std::isfinite(p.y());
}

int StrokeArc::stampCount(float size, int maxStamps) const
{
    // Size 0 would divide by zero (an unbounded stamp count); such a brush paints nothing.
    if (!valid || !(size > 0.f))
        return 0;
    const double m = std::trunc(double(h) / double(size) * 4.0 + 1.0);
    if (!(m + 1.0 <= double(maxStamps)))
        return 0;
    return int(m) + 1;
}

std::vector<StrokeArc::Stamp> StrokeArc::stamps(float size, int maxStamps) const
{
    std::vector<Stamp> out;
    const int count = stampCount(size, maxStamps);
    if (count == 0)
        return out;
    const int m = count - 1;
    const float ak = std::fabs(k);
    const float step = 2.f / float(m);
    out.reserve(size_t(count));
    float e = -1.f;
    for (int i = 0; i <= m; ++i, e += step) {
        const float theta = (1.f - e) * 1.5707f;
        const float a = e * h * (1.f - ak) + std::cos(theta) * h * ak;
        const float b = h * (std::sin(theta) - 1.f) * (-k);
        Stamp s;
        s.x = u.x() * a - u.y() * b + p.x();
        s.y = u.y() * a + u.x() * b + p.y();
        float tA = std::sin(theta) * ak + (1.f - ak);
        float tP = std::cos(theta) * k;
        const float len = std::sqrt(tA * tA + tP * tP);
        if (len > 0.f) {
            tA /= len;
            tP /= len;
        } else {
            tA = 1.f; // only reachable through float error at k = +-1, E = 1
            tP = 0.f;
        }
        s.dx = u.x() * tA - u.y() * tP;
        s.dy = u.y() * tA + u.x() * tP;
        out.push_back(s);
    }
    return out;
}
