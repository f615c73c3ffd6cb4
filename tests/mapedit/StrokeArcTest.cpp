// The arc fitted to a stroke and the stamps laid along it.
#include "StrokeArc.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

std::vector<QVector2D> straight(QVector2D a, QVector2D b, int n)
{
    std::vector<QVector2D> p;
    for (int i = 0; i < n; ++i)
        p.push_back(a + (b - a) * (float(i) / float(n - 1)));
    return p;
}

// A half circle over the chord a-b, bulging to the side of n = (u.y, -u.x) when side is 1.
std::vector<QVector2D> halfCircle(QVector2D a, QVector2D b, float side, int n)
{
    const QVector2D c = (a + b) / 2.f, d = b - a;
    const QVector2D u = d.normalized(), nn(u.y(), -u.x());
    const float h = d.length() / 2.f;
    std::vector<QVector2D> p;
    for (int i = 0; i < n; ++i) {
        const float t = 3.14159265f * (1.f - float(i) / float(n - 1)); // pi .. 0
        p.push_back(c + u * (h * std::cos(t)) + nn * (side * h * std::sin(t)));
    }
    return p;
}

TEST(StrokeArc, StraightStrokeHasNoBulgeAndFollowsTheChord)
{
    const StrokeArc arc(straight({ -0.5f, 0.f }, { 0.5f, 0.f }, 20));
    ASSERT_TRUE(arc.isValid());
    EXPECT_NEAR(arc.bulge(), 0.f, 1e-6);
    const auto stamps = arc.stamps(0.0625f);
    // m = trunc(0.5 / 0.0625 * 4 + 1) = 33, so 34 stamps from the first point to the last.
    ASSERT_EQ(stamps.size(), 34u);
    EXPECT_NEAR(stamps.front().x, -0.5f, 1e-5);
    EXPECT_NEAR(stamps.back().x, 0.5f, 1e-4);
    for (const auto& s : stamps) {
        EXPECT_NEAR(s.y, 0.f, 1e-5);
        EXPECT_NEAR(s.dx, 1.f, 1e-5);
        EXPECT_NEAR(s.dy, 0.f, 1e-5);
    }
    const StrokeArc back(straight({ 0.5f, 0.f }, { -0.5f, 0.f }, 20));
    for (const auto& s : back.stamps(0.0625f))
        EXPECT_NEAR(s.dx, -1.f, 1e-5);
}

TEST(StrokeArc, HalfCircleStartsPerpendicularTowardsTheBulgeAndIsParallelAtTheApex)
{
    for (float side : { 1.f, -1.f }) {
        const StrokeArc arc(halfCircle({ -0.5f, 0.f }, { 0.5f, 0.f }, side, 200));
        ASSERT_TRUE(arc.isValid());
        EXPECT_NEAR(arc.bulge(), side, 0.05f);
        const auto stamps = arc.stamps(0.05f);
        ASSERT_GT(stamps.size(), 3u);
        // Chord along +x, n = (0, -1): the bulge lies at y = -side * 0.5.
        EXPECT_NEAR(arc.apex().y(), -side * 0.5f, 0.03f);
        EXPECT_NEAR(stamps.front().dx, 0.f, 0.1f);
        EXPECT_NEAR(stamps.front().dy, -side, 0.1f);
        const auto& mid = stamps[stamps.size() / 2];
        EXPECT_NEAR(mid.dx, 1.f, 0.01f);
        EXPECT_NEAR(mid.y, -side * 0.5f, 0.03f);
    }
}

// Short strokes, whose bulge rests on one or two interior points: the mean over exactly the
// interior points, each its offset from the chord over the half circle's height there.
TEST(StrokeArc, BulgeOfShortStrokesIsTheMeanOverTheirInteriorPoints)
{
    const struct {
        const char* what;
        std::vector<QVector2D> points;
        float bulge;
    } cases[] = {
        // Chord (-0.5, 0) to (0.5, 0): n = (0, -1), h = 0.5.
        { "three points, a quarter below the chord's middle", { { -0.5f, 0.f }, { 0.f, -0.25f }, { 0.5f, 0.f } },
            0.5f },
        { "three points, on the half circle", { { -0.5f, 0.f }, { 0.f, 0.5f }, { 0.5f, 0.f } }, -1.f },
        { "three points, on the chord", { { -0.5f, 0.f }, { 0.2f, 0.f }, { 0.5f, 0.f } }, 0.f },
        // At a = 0.3 the half circle's height is 0.4: an offset of 0.1 is a quarter, 0.2 a half.
        { "four points", { { -0.5f, 0.f }, { -0.3f, -0.1f }, { 0.3f, -0.2f }, { 0.5f, 0.f } }, 0.375f },
        // Beyond the half circle counts as the half circle.
        { "three points, far out", { { -0.5f, 0.f }, { 0.f, -3.f }, { 0.5f, 0.f } }, 1.f },
    };
    for (const auto& c : cases) {
        const StrokeArc arc(c.points);
        ASSERT_TRUE(arc.isValid()) << c.what;
        EXPECT_NEAR(arc.bulge(), c.bulge, 1e-5f) << c.what;
        EXPECT_NEAR(arc.apex().y(), -c.bulge * 0.5f, 1e-5f) << c.what;
    }
}

TEST(StrokeArc, DegenerateStrokesPaintNothing)
{
    // Fewer than three points.
    EXPECT_FALSE(StrokeArc(straight({ 0.f, 0.f }, { 0.5f, 0.f }, 2)).isValid());
    // A loop back to the start: no chord, the bulge would be NaN.
    const StrokeArc loop({ { 0.f, 0.f }, { 0.2f, 0.1f }, { 0.1f, 0.3f }, { 0.f, 0.f } });
    EXPECT_FALSE(loop.isValid());
    EXPECT_TRUE(loop.stamps(0.05f).empty());
    // Size 0: an unbounded stamp count.
    const StrokeArc line(straight({ -0.5f, 0.f }, { 0.5f, 0.f }, 10));
    EXPECT_EQ(line.stampCount(0.f), 0);
    EXPECT_EQ(line.stampCount(-0.1f), 0);
    EXPECT_EQ(line.stampCount(1e-9f), 0); // beyond any stroke a mouse makes
    EXPECT_TRUE(line.stamps(0.f).empty());
}

} // namespace
