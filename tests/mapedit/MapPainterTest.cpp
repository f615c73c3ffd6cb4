// Brush stamps, strokes and the whole-map commands on Images.
#include "MapPainter.h"

#include "BrushSettings.h"
#include "Image.h"
#include "StrokeArc.h"
#include "TestImages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using MorviaTest::constantImage;
using MorviaTest::noiseImage;

namespace {

// Reads channel 0 by value, so the expectations below compare plain floats and cannot change the
// map.
float grey(const Image& m, int x, int y)
{
    return m.pixelAt(x, y)[0];
}

TEST(MapPainterStamp, HardOpaqueStampWritesTheValueInsideItsRadiusOnly)
{
    std::unique_ptr<Image> m(constantImage(64, 48, PixelFormat::Grey, 1.f));
    const float value = 2.f;
    const QRect box = MapPainter::stamp(m.get(), 30, 20, 10, 1.f, 1.f, true, &value);
    // The box is 2 * 10 + 1 = 21 pixels a side, starting at (30 - 10, 20 - 10). It includes pixels
    // at exactly distance 10, which the loop below expects to stay unpainted because d < 1 is
    // strict.
    EXPECT_EQ(box, QRect(20, 10, 21, 21));
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const float d = std::sqrt(float((x - 30) * (x - 30) + (y - 20) * (y - 20))) / 10.f;
            EXPECT_FLOAT_EQ(grey(*m, x, y), d < 1.f ? 2.f : 1.f) << x << "," << y;
        }
}

TEST(MapPainterStamp, HalfOpacityHalvesTheRemainingDifferencePerStamp)
{
    std::unique_ptr<Image> m(constantImage(32, 32, PixelFormat::Grey, 0.f));
    const float value = 1.f;
    for (int i = 1; i <= 3; ++i) {
        MapPainter::stamp(m.get(), 16, 16, 5, 1.f, 0.5f, true, &value);
        // Each stamp keeps half of what still separates the pixel from the value, giving 0.5, 0.75
        // and 0.875. At hardness 1 distance has no influence inside the radius, so (18, 17) must
        // match the centre.
        EXPECT_FLOAT_EQ(grey(*m, 16, 16), 1.f - std::pow(0.5f, float(i)));
        EXPECT_FLOAT_EQ(grey(*m, 18, 17), 1.f - std::pow(0.5f, float(i)));
    }
    EXPECT_FLOAT_EQ(grey(*m, 22, 16), 0.f);
}

TEST(MapPainterStamp, SoftEdgeGrowsWithDistanceAndZeroOpacityPaintsNothing)
{
    std::unique_ptr<Image> m(constantImage(32, 32, PixelFormat::Grey, 0.f));
    const float value = 1.f;
    MapPainter::stamp(m.get(), 16, 16, 10, 0.f, 1.f, true, &value);
    // f = dist: the centre takes the value, a pixel at half the radius half of it.
    EXPECT_FLOAT_EQ(grey(*m, 16, 16), 1.f);
    EXPECT_NEAR(grey(*m, 21, 16), 0.5f, 1e-6);
    // Eight pixels out of ten is a distance of 0.8, so 0.8 of the old 0 is kept and 0.2 of the
    // value arrives.
    EXPECT_NEAR(grey(*m, 24, 16), 0.2f, 1e-6);

    std::unique_ptr<Image> z(constantImage(32, 32, PixelFormat::Grey, 0.25f));
    // At opacity 0 every pixel would keep all of its old value, so the stamp reports an empty box
    // and callers have nothing to refresh.
    EXPECT_TRUE(MapPainter::stamp(z.get(), 16, 16, 10, 1.f, 0.f, true, &value).isEmpty());
    EXPECT_FLOAT_EQ(grey(*z, 16, 16), 0.25f);
    // Distances are divided by the radius, so radius 0 has to paint nothing rather than produce 0
    // / 0 at the centre.
    EXPECT_TRUE(MapPainter::stamp(z.get(), 16, 16, 0, 1.f, 1.f, true, &value).isEmpty());
    EXPECT_FLOAT_EQ(grey(*z, 16, 16), 0.25f);
}

TEST(MapPainterStamp, EdgeRepeatWrapsAndItsAbsenceSparesColumnAndRowZero)
{
    const float value = 0.f;
    std::unique_ptr<Image> wrap(constantImage(40, 40, PixelFormat::Grey, 1.f));
    MapPainter::stamp(wrap.get(), 2, 20, 6, 1.f, 1.f, true, &value);
    EXPECT_FLOAT_EQ(grey(*wrap, 0, 20), 0.f);
    EXPECT_FLOAT_EQ(grey(*wrap, 37, 20), 0.f); // x = -3 lands on the right edge
    // Column 33 is x = -7 when wrapped, 9 pixels from the centre and so beyond the radius of 6;
    // column 37 is only 5 away.
    EXPECT_FLOAT_EQ(grey(*wrap, 33, 20), 1.f);

    std::unique_ptr<Image> clip(constantImage(40, 40, PixelFormat::Grey, 1.f));
    MapPainter::stamp(clip.get(), 2, 2, 6, 1.f, 1.f, false, &value);
    EXPECT_FLOAT_EQ(grey(*clip, 0, 2), 1.f); // column 0 is never painted without edge repeat
    EXPECT_FLOAT_EQ(grey(*clip, 2, 0), 1.f); // nor row 0
    EXPECT_FLOAT_EQ(grey(*clip, 1, 1), 0.f);
    // With edge repeat this pixel would be x = -3, at distance 5, and would be painted.
    EXPECT_FLOAT_EQ(grey(*clip, 37, 2), 1.f);
}

TEST(MapPainterStamp, DirectionBlendIsRenormalised)
{
    std::unique_ptr<Image> m(constantImage(16, 16, PixelFormat::Normal, 0.f));
    // A zero vector has no direction, so every pixel first gets the unit vector (0, 1, 0) to blend
    // from.
    for (size_t i = 0; i < m->pixelCount(); ++i) {
        m->data[i * 3] = 0.f;
        m->data[i * 3 + 1] = 1.f;
    }
    const float right[3] = { 1.f, 0.f, 0.f };
    MapPainter::stamp(m.get(), 8, 8, 4, 1.f, 0.5f, true, right);
    const Pixel p = m->pixelAt(8, 8);
    // Half of (0, 1) and half of (1, 0) make (0.5, 0.5), whose length is about 0.707. Dividing by
    // it brings both components to sqrt(0.5) and the vector back to unit length.
    EXPECT_NEAR(p[0], std::sqrt(0.5f), 1e-6);
    EXPECT_NEAR(p[1], std::sqrt(0.5f), 1e-6);
    EXPECT_NEAR(p[2], 0.f, 1e-6);
}

// The stamp exactly as the brush defines it: rows outer, columns inner, one pixel at a time,
// wrapping through pixelAt. The painter must give the same bits however it splits the work.
void referenceStamp(Image* m, int cx, int cy, int R, float hd, float op, bool repeat, float value)
{
    const int W = int(m->width), H = int(m->height);
    // When the stamp is larger than the map, one pixel is visited several times with different f.
    // Each visit starts from the previous result, so the visiting order can affect the last bits.
    for (int x = cx - R; x <= cx + R; ++x)
        for (int y = cy - R; y <= cy + R; ++y) {
            const float dist = std::sqrt(float((x - cx) * (x - cx) + (y - cy) * (y - cy))) / float(R);
            // f is the share of the old value that is kept. With hd 0.2 and op 0.6 it is 0.8 *
            // dist + 0.4, which reaches 1 at dist 0.75; past that point the blend would push the
            // pixel away from the value, hence the second test below.
            const float f = (1.f - hd) * dist + (1.f - op);
            if (!(dist < 1.f && f < 1.f))
                continue;
            if (!repeat && !(x > 0 && x < W && y > 0 && y < H))
                continue;
            // The Pixel refers to the map's own samples, so assigning p[0] changes the map.
            Pixel p = m->pixelAt(x, y);
            p[0] = value + (p[0] - value) * f;
        }
}

TEST(MapPainterStamp, LargeAndWrappingStampsMatchTheOnePixelAtATimeDefinition)
{
    // Radii beyond half the map make rows and columns wrap onto themselves; the larger cases
    // are split over threads.
    struct Case {
        uint32_t w, h;
        int cx, cy, r;
        float hd, op;
        bool repeat;
    };
    // In the 16 x 12 map, radius 7 paints 13 pixels across and overlaps itself only vertically,
    // while radius 12 paints 23 and overlaps both ways. The cases without repeat cover clipping at
    // the borders.
    const Case cases[] = {
        { 16, 12, 3, 10, 7, 0.3f, 0.7f, true },
        { 16, 12, 3, 10, 12, 0.3f, 0.7f, true },
        { 16, 12, 3, 10, 12, 0.3f, 0.7f, false },
        { 512, 300, 500, 20, 200, 0.2f, 0.6f, true },
        { 512, 300, 500, 20, 310, 0.2f, 0.6f, true },
        { 512, 300, 10, 290, 200, 0.5f, 0.9f, false },
    };
    for (const Case& c : cases) {
        std::unique_ptr<Image> got(noiseImage(c.w, c.h, PixelFormat::Grey, 11, 0.f, 2.f));
        std::unique_ptr<Image> want(got->clone());
        // The second value is stamped over the result of the first, so a difference left by the
        // first stamp can carry into the second.
        const float values[2] = { 1.7f, 0.2f };
        for (float v : values) {
            MapPainter::stamp(got.get(), c.cx, c.cy, c.r, c.hd, c.op, c.repeat, &v);
            referenceStamp(want.get(), c.cx, c.cy, c.r, c.hd, c.op, c.repeat, v);
        }
        EXPECT_TRUE(MorviaTest::sameBits(*got, *want)) << c.w << "x" << c.h << " r " << c.r;
    }
}

TEST(MapPainterStroke, StraightStrokeWritesItsDirectionAlongThePathOnly)
{
    std::unique_ptr<Image> m(constantImage(512, 512, PixelFormat::Normal, 0.f));
    // Unpainted pixels now hold (0, 1, 0), so a 1 in component 1 below means the stroke did not
    // touch that pixel.
    MapPainter::clearDirection(m.get());
    std::vector<QVector2D> pts;
    for (int i = 0; i <= 10; ++i)
        pts.emplace_back(-0.5f + 0.1f * float(i), 0.f);
    BrushSettings brush;
    brush.size = 0.05f; // R = 25
    const QRect box = MapPainter::paintStroke(m.get(), StrokeArc(pts), brush);
    // Stroke coordinates -1 to 1 span the map, so x runs from pixel 128 to 384 and y stays at 256.
    // The radius is added on each side: 256 + 51 = 307 columns, 103 to 409.
    EXPECT_EQ(box, QRect(128 - 25, 256 - 25, 256 + 51, 51));
    EXPECT_NEAR(m->pixelAt(256, 256)[0], 1.f, 1e-6);
    EXPECT_NEAR(m->pixelAt(256, 256 + 24)[0], 1.f, 1e-6);
    EXPECT_NEAR(m->pixelAt(256, 256 + 26)[1], 1.f, 1e-6); // outside the radius
    EXPECT_NEAR(m->pixelAt(100, 256)[1], 1.f, 1e-6); // before the start
    // The bounds computed for a stroke must equal the box that painting it returns.
    EXPECT_EQ(MapPainter::strokeBounds(m.get(), StrokeArc(pts), brush), box);

    // Size 0 and a stroke back to its start paint nothing and never write NaN.
    std::unique_ptr<Image> before(m->clone());
    brush.size = 0.f;
    EXPECT_TRUE(MapPainter::paintStroke(m.get(), StrokeArc(pts), brush).isEmpty());
    brush.size = 0.05f;
    // The last point repeats the first, so the vector from start to end is zero and gives no
    // direction.
    const std::vector<QVector2D> loop = { { 0.f, 0.f }, { 0.3f, 0.2f }, { 0.f, 0.4f }, { 0.f, 0.f } };
    EXPECT_TRUE(MapPainter::paintStroke(m.get(), StrokeArc(loop), brush).isEmpty());
    EXPECT_TRUE(MorviaTest::samePixels(*m, *before));
}

TEST(MapPainterStroke, MaskBrushSetsADiscAroundEachStamp)
{
    std::unique_ptr<Image> m(constantImage(200, 100, PixelFormat::Grey, 1.f));
    BrushSettings brush = BrushSettings::maskDefaults();
    brush.size = 0.1f; // R = 0.1 * W = 20 pixels, for both axes
    const std::vector<QVector2D> pts = { { -0.2f, 0.f }, { 0.f, 0.f }, { 0.2f, 0.f } };
    MapPainter::paintStroke(m.get(), StrokeArc(pts), brush);
    // The centres fall on x = 80, 100 and 120 at y = 50. A radius taken from the height would be
    // 10 and miss this pixel, 19 rows down.
    EXPECT_FLOAT_EQ(grey(*m, 100, 50 + 19), 0.f);
    EXPECT_FLOAT_EQ(grey(*m, 100, 50 + 21), 1.f);
    EXPECT_FLOAT_EQ(grey(*m, 80 - 19, 50), 0.f);
    EXPECT_FLOAT_EQ(grey(*m, 80 - 21, 50), 1.f);
}

TEST(MapPainterCommands, FillsClearsAndMaskClear)
{
    std::unique_ptr<Image> d(constantImage(8, 8, PixelFormat::Normal, 0.f));
    MapPainter::fillDirection(d.get(), 90.f);
    // 3.14, not pi: 90 degrees is (cos 1.57, sin 1.57, 0).
    EXPECT_FLOAT_EQ(d->pixelAt(3, 5)[0], std::cos(1.57f));
    // cos(1.57) is about 0.0008, whereas a true quarter turn would give practically 0, so this
    // fails if the constant becomes more exact.
    EXPECT_GT(d->pixelAt(3, 5)[0], 0.0007f);
    EXPECT_FLOAT_EQ(d->pixelAt(3, 5)[1], std::sin(1.57f));
    MapPainter::fillDirection(d.get(), 180.f);
    EXPECT_FLOAT_EQ(d->pixelAt(0, 0)[0], std::cos(3.14f));
    EXPECT_FLOAT_EQ(d->pixelAt(0, 0)[1], std::sin(3.14f));
    MapPainter::clearDirection(d.get());
    EXPECT_EQ(d->pixelAt(7, 7)[1], 1.f);
    EXPECT_EQ(d->pixelAt(7, 7)[0], 0.f);

    std::unique_ptr<Image> s(constantImage(8, 8, PixelFormat::Grey, 0.4f));
    MapPainter::fillScale(s.get(), 2.f, 0.25f);
    // Opacity 0.25 keeps 0.75 of the old 0.4 and adds 0.25 * 2 = 0.5, which makes 0.8.
    EXPECT_FLOAT_EQ(grey(*s, 1, 1), 0.75f * 0.4f + 0.5f);
    MapPainter::clearScale(s.get());
    EXPECT_FLOAT_EQ(grey(*s, 1, 1), 1.f);
    MapPainter::clearMask(s.get(), 0.f);
    EXPECT_FLOAT_EQ(grey(*s, 5, 2), 0.f);
}

TEST(MapPainterCommands, SmoothingKeepsConstantsAndAveragesTheValidWindow)
{
    std::unique_ptr<Image> s(constantImage(64, 48, PixelFormat::Grey, 1.f));
    s->pixelAt(30, 20)[0] = 2.f;
    MapPainter::smoothScale(s.get());
    // The window is 11 x 11, five pixels each way: 120 ones and one 2 sum to 122 over 121. (35,
    // 25) is the last corner that still sees the 2, and (36, 20) is one column too far. Averages
    // must come from the unsmoothed values, or neighbours already smoothed would alter these sums.
    EXPECT_FLOAT_EQ(grey(*s, 30, 20), 122.f / 121.f);
    EXPECT_FLOAT_EQ(grey(*s, 35, 25), 122.f / 121.f);
    EXPECT_FLOAT_EQ(grey(*s, 36, 20), 1.f);
    EXPECT_FLOAT_EQ(grey(*s, 0, 0), 1.f);

    // Near the border only 0 < x < W and 0 < y < H count: row and column 0 never contribute.
    std::unique_ptr<Image> edge(constantImage(32, 32, PixelFormat::Grey, 1.f));
    edge->pixelAt(0, 3)[0] = 100.f;
    edge->pixelAt(4, 0)[0] = 100.f;
    edge->pixelAt(31, 31)[0] = 7.f;
    MapPainter::smoothScale(edge.get());
    // The window of (2, 3) reaches column 0 and that of (4, 2) reaches row 0, so counting either
    // 100 would lift the result well above 1.
    EXPECT_FLOAT_EQ(grey(*edge, 2, 3), 1.f);
    EXPECT_FLOAT_EQ(grey(*edge, 4, 2), 1.f);
    // (31, 31): window x 26..31, y 26..31, 36 pixels, one of them 7.
    EXPECT_FLOAT_EQ(grey(*edge, 31, 31), (35.f + 7.f) / 36.f);

    std::unique_ptr<Image> d(constantImage(40, 40, PixelFormat::Normal, 0.f));
    MapPainter::fillDirection(d.get(), 30.f);
    std::unique_ptr<Image> before(d->clone());
    MapPainter::smoothDirection(d.get());
    for (int y = 0; y < 40; y += 3)
        for (int x = 0; x < 40; x += 3)
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(d->pixelAt(x, y)[c], before->pixelAt(x, y)[c], 1e-6);
}

TEST(MapPainterCommands, DirectionSmoothingAveragesAndNormalises)
{
    std::unique_ptr<Image> d(constantImage(32, 32, PixelFormat::Normal, 0.f));
    MapPainter::clearDirection(d.get());
    // The right half points right: a pixel on the boundary sees 66 up and 55 right.
    for (int y = 0; y < 32; ++y)
        for (int x = 16; x < 32; ++x) {
            d->pixelAt(x, y)[0] = 1.f;
            d->pixelAt(x, y)[1] = 0.f;
        }
    MapPainter::smoothDirection(d.get());
    const float len = std::sqrt(66.f * 66.f + 55.f * 55.f);
    // The window of (15, 16) covers columns 10 to 20 over 11 rows: six columns up make 66, five
    // right make 55. Normalising cancels the division by 121, so the sums can be used directly.
    EXPECT_NEAR(d->pixelAt(15, 16)[0], 55.f / len, 1e-6);
    EXPECT_NEAR(d->pixelAt(15, 16)[1], 66.f / len, 1e-6);
}

TEST(MapPainterRegions, WrappedRegionsSplitOntoTheMap)
{
    using V = std::vector<QRect>;
    EXPECT_EQ(MapPainter::regionsOnMap(QRect(10, 10, 5, 5), 100, 50), V({ QRect(10, 10, 5, 5) }));
    // Columns -3 to -1 become 97 to 99 and the rest stays at 0 to 2. The comparison is ordered, so
    // the pieces must come in this sequence.
    EXPECT_EQ(MapPainter::regionsOnMap(QRect(-3, 10, 6, 5), 100, 50), V({ QRect(97, 10, 3, 5), QRect(0, 10, 3, 5) }));
    EXPECT_EQ(MapPainter::regionsOnMap(QRect(98, 48, 4, 4), 100, 50),
        V({ QRect(98, 48, 2, 2), QRect(0, 48, 2, 2), QRect(98, 0, 2, 2), QRect(0, 0, 2, 2) }));
    // A region wider than the map is cut to one full width, so no column is listed twice.
    EXPECT_EQ(MapPainter::regionsOnMap(QRect(-10, 0, 300, 10), 100, 50), V({ QRect(0, 0, 100, 10) }));
    EXPECT_TRUE(MapPainter::regionsOnMap(QRect(), 100, 50).empty());
}

} // namespace
