// The edit view under Xvfb, driven with synthetic mouse and key events: strokes, undo, partial
// uploads, overlays, map files, island picking and masks, automatic directions.
#include "Preview2DExtended.h"

#include "DirectionMapData.h"
#include "Image.h"
#include "MapPainter.h"
#include "Mesh.h"
#include "MessageRecorder.h"
#include "Project.h"
#include "ScaleMapData.h"
#include "SurfaceData.h"
#include "TestImages.h"
#include "ViewTestSupport.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

using namespace ViewTest;
using MorviaTest::constantImage;
using MorviaTest::MessageRecorder;
using MorviaTest::samePixels;

namespace {

// The view keeps this size unless a test resizes it. Tests derive mouse positions from UV through
// widgetPoint, so no widget pixel is written down as a constant.
constexpr int kW = 400, kH = 300;

// A direction map whose texels all point up the texture, (0, 1) in the first two components. Later
// checks read "untouched" as a second component of exactly 1.
std::unique_ptr<Image> upMap(uint32_t w, uint32_t h)
{
    std::unique_ptr<Image> m(new Image(w, h, PixelFormat::Normal));
    MapPainter::clearDirection(m.get());
    return m;
}

// A mesh of two square UV islands: island 0 covers [0.1, 0.4]^2, island 1 [0.6, 0.9]^2.
std::unique_ptr<Mesh> twoIslands()
{
    // Each square is two triangles, (a,a) (b,a) (b,b) and (a,a) (b,b) (a,b). Positions repeat the
    // UVs in the z = 0 plane, and the normal is +z. The island number travels in the third texture
    // coordinate, and picking returns that number.
    std::vector<MeshVertex> v;
    auto square = [&v](float a, float b, float island) {
        const float uv[6][2] = { { a, a }, { b, a }, { b, b }, { a, a }, { b, b }, { a, b } };
        for (const auto& c : uv) {
            MeshVertex x {};
            x.vertex[0] = c[0];
            x.vertex[1] = c[1];
            x.normal[2] = 1.f;
            x.texCoord[0] = c[0];
            x.texCoord[1] = c[1];
            x.texCoord[2] = island;
            x.tangent[0] = 1.f;
            x.binormal[1] = 1.f;
            v.push_back(x);
        }
    };
    square(0.1f, 0.4f, 0.f);
    square(0.6f, 0.9f, 1.f);
    auto mesh = std::make_unique<Mesh>();
    // The 2 counts the islands numbered 0 and 1, not the four triangles or twelve vertices. It has
    // to change together with the square() calls.
    mesh->setVertices(std::move(v), 2);
    return mesh;
}

// Turns UV in [0, 1] into the [-1, 1] quad coordinates that project() takes, so 0.25 becomes -0.5.
// The result is rounded to a whole pixel because mouse events need one. The UV really hit can
// therefore be up to half a widget pixel away from the one asked for.
QPoint widgetPoint(const Preview2DExtended& view, float u, float v)
{
    const QPointF p = view.project(u * 2.f - 1.f, v * 2.f - 1.f);
    return QPoint(int(std::lround(p.x())), int(std::lround(p.y())));
}

// Gives each test a freshly shown view over a 512 x 512 generated image. The view works on the
// caller's images and meshes by pointer, so edits show up directly in the objects a test holds.
class EditView : public ::testing::Test {
protected:
    // The application object has to exist before the first view is built, so it is set up once
    // ahead of all tests of the suite.
    static void SetUpTestSuite() { ensureApplication(); }
    void SetUp() override
    {
        image.reset(generatedTexture(512, 512));
        view = std::make_unique<Preview2DExtended>();
        view->setImage(image.get());
        showAndRender(*view, kW, kH);
        // A fatal failure here makes GoogleTest skip the test body, so no test drives a view that
        // has no working drawing state. TearDown still runs.
        ASSERT_TRUE(view->isInitialized());
    }
    void TearDown() override
    {
        // The view goes first, while the image it shows is still alive.
        view.reset();
        // Override cursors form one stack for the whole application. A test that ends with the
        // pointer hidden would leave its entry for the next one, and the check for a null cursor
        // after a leave event would fail there.
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
    }

    std::unique_ptr<Image> image;
    std::unique_ptr<Preview2DExtended> view;
};

// Projects p on the line through a and b and clamps the position to the segment, so that beyond an
// end the distance is measured to that end. With a = (0,0), b = (10,0) and p = (13,4), t is 1.3,
// clamped to 1, and the result is 5. The points a and b must differ, as the squared length is the
// divisor.
float distanceToSegment(QVector2D p, QVector2D a, QVector2D b)
{
    const QVector2D ab = b - a;
    const float t = std::clamp(QVector2D::dotProduct(p - a, ab) / ab.lengthSquared(), 0.f, 1.f);
    return (p - (a + ab * t)).length();
}

// Compares the painted map with a capsule around the mouse path, computed independently of the
// painter, then checks that the texture received the same values.
TEST_F(EditView, StrokeChangesTheDirectionMapAlongItsPathOnly)
{
    std::unique_ptr<Image> map = upMap(512, 512);
    view->setDirectionMap(map.get());
    render(*view); // the whole map is uploaded once
    view->setDirectionBrushActive(true);
    ASSERT_TRUE(view->directionBrushActive());
    const QPoint from = widgetPoint(*view, 0.25f, 0.5f), to = widgetPoint(*view, 0.75f, 0.5f);
    // Multiplying before dividing makes step 20 land exactly on the end point, whatever the
    // integer rounding of the steps between.
    std::vector<QPoint> path;
    for (int i = 0; i <= 20; ++i)
        path.emplace_back(from.x() + (to.x() - from.x()) * i / 20, from.y());
    drag(*view, path);

    // The ends are taken back from the rounded widget pixels instead of using 0.25 and 0.75,
    // because the stroke follows the pixels the mouse really visited. Quad coordinates then become
    // texels: -0.5 gives 0.25 * 512 = 128.
    float ax, ay, bx, by;
    view->unproject(from.x(), from.y(), ax, ay);
    view->unproject(to.x(), to.y(), bx, by);
    const QVector2D a((ax * 0.5f + 0.5f) * 512.f, (ay * 0.5f + 0.5f) * 512.f);
    const QVector2D b((bx * 0.5f + 0.5f) * 512.f, (by * 0.5f + 0.5f) * 512.f);
    const float R = 25.f; // trunc(0.05 * 512)
    int painted = 0;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) {
            const Pixel p = map->pixelAt(x, y);
            const float d = distanceToSegment(QVector2D(float(x), float(y)), a, b);
            // Texels within 1.5 of the brush radius are not judged on either side, since rounding
            // decides whether they are painted. Outside, the match is exact: a stroke may not
            // alter a distant texel even slightly.
            if (d > R + 1.5f) {
                ASSERT_EQ(p[1], 1.f) << x << "," << y; // untouched away from the path
            } else if (d < R - 1.5f) {
                ASSERT_NEAR(p[0], 1.f, 1e-5) << x << "," << y; // the stroke's direction
                ++painted;
            }
        }
    // The judged band is 2 * 23.5 = 47 texels high. The round ends add about 1700 texels more,
    // which leaves room for the path being a little shorter than 256 after rounding.
    EXPECT_GT(painted, 256 * 47); // the band along the 256-pixel path

    // The texture got exactly the map, by a re-upload of the stroke's region only.
    render(*view);
    // The stroke's bounding box is roughly 306 x 50 = 15300 texels, far below the limit of 87381.
    // Uploading the whole map, 262144 texels, would fail.
    const QRect region = view->lastDirectionUpload();
    EXPECT_FALSE(region.isEmpty());
    EXPECT_LT(region.width() * region.height(), 512 * 512 / 3);
    const std::vector<float> gpu = view->readMapTexture(map.get());
    // The sizes must agree before the comparison, because std::equal reads as many samples from
    // the map as the texture returned.
    ASSERT_EQ(gpu.size(), map->sampleCount());
    EXPECT_TRUE(std::equal(gpu.begin(), gpu.end(), map->data));
}

// Gathers input that must have no effect: strokes too short or without direction, a brush of size
// 0, and commands whose map or mesh is not there.
TEST_F(EditView, ClicksAndStrokesWithoutAMapPaintNothing)
{
    std::unique_ptr<Image> map = upMap(256, 256);
    std::unique_ptr<Image> before(map->clone());
    view->setDirectionMap(map.get());
    view->setDirectionBrushActive(true);
    const QPoint c = widgetPoint(*view, 0.5f, 0.5f);
    press(*view, c);
    release(*view, c);
    // The pointer moves one pixel and returns, which is still too little for a stroke direction.
    drag(*view, { c, c + QPoint(1, 0), c }); // at most two recorded points
    EXPECT_TRUE(samePixels(*map, *before));
    // A stroke that comes back to where it started has no direction: nothing, and no NaN.
    drag(*view, { c, c + QPoint(30, 0), c + QPoint(30, 30), c });
    EXPECT_TRUE(samePixels(*map, *before));
    // Size 0 paints nothing.
    view->setDirectionBrushSize(0.f);
    drag(*view, { c, c + QPoint(20, 0), c + QPoint(40, 0) });
    EXPECT_TRUE(samePixels(*map, *before));
    // A stroke that paints nothing must not leave an empty step on the undo stack either, or
    // Ctrl+Z would appear to do nothing.
    EXPECT_EQ(view->undoStack().undoCount(), 0);

    // The map goes away while the brush is on: the stroke paints nothing and nothing crashes.
    view->setDirectionBrushSize(0.05f);
    // The brush stays switched on here, so the next drag reaches the painting code with no map to
    // paint.
    view->setDirectionMap(nullptr);
    drag(*view, { c, c + QPoint(20, 0), c + QPoint(40, 0) });
    render(*view);
    // Without their maps the brushes do not start at all.
    view->setScaleBrushActive(true);
    EXPECT_FALSE(view->scaleBrushActive());
    view->setMaskBrushActive(true);
    EXPECT_FALSE(view->maskBrushActive());
    // None of these commands has what it works on: no direction map, scale map, mask or mesh is
    // set.
    view->fillDirection();
    view->smoothScale();
    view->clearMask(0.f);
    view->maskFromAllIslands();
    view->requestAutoDirections();
    // Requested work such as the automatic directions is carried out with a frame, so one is drawn
    // before the result is judged. The detached map must also have been left alone.
    render(*view);
    EXPECT_TRUE(samePixels(*map, *before));
}

// Both maps share one history in order of editing: stroke, direction fill, scale fill. Undo walks
// back across the maps, and replacing one map removes only that map's steps.
TEST_F(EditView, UndoAndRedoWithTheKeyboard)
{
    std::unique_ptr<Image> map = upMap(512, 512);
    std::unique_ptr<Image> scale(constantImage(300, 200, PixelFormat::Grey, 1.f));
    std::unique_ptr<Image> original(map->clone());
    view->setDirectionMap(map.get());
    view->setScaleMap(scale.get());
    view->setDirectionBrushActive(true);
    const QPoint c = widgetPoint(*view, 0.3f, 0.3f);
    drag(*view, { c, c + QPoint(20, -10), c + QPoint(40, -30), c + QPoint(60, -60) });
    // The state between the stroke and the fill, needed to tell the second undo from the third.
    std::unique_ptr<Image> stroked(map->clone());
    ASSERT_FALSE(samePixels(*map, *original));
    view->setFillAngle(45);
    view->fillDirection();
    view->setScaleFillValue(2.f);
    view->fillScale();
    EXPECT_EQ(view->undoStack().undoCount(), 3);

    // The newest step is the scale fill, so the first undo returns the scale from 2 to 1 and
    // leaves the direction map alone. The second takes back the 45 degree fill, the third the
    // stroke.
    key(*view, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(scale->pixelAt(10, 10)[0], 1.f);
    key(*view, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(samePixels(*map, *stroked));
    key(*view, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(samePixels(*map, *original));
    // The texture follows the undo.
    const std::vector<float> gpu = view->readMapTexture(map.get());
    EXPECT_TRUE(std::equal(gpu.begin(), gpu.end(), map->data));
    key(*view, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(samePixels(*map, *stroked));

    // Showing another direction map forgets the history of the old one: the next redo is the
    // scale fill, on the map still shown.
    std::unique_ptr<Image> other = upMap(64, 64);
    view->setDirectionMap(other.get());
    // The redone stroke was the only step that could be undone, and it belonged to the map just
    // replaced.
    EXPECT_EQ(view->undoStack().undoCount(), 0);
    // The direction fill was next in line for redo but went away with its map. This redo therefore
    // reaches the scale fill, and the old direction map stays as the stroke left it.
    key(*view, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(samePixels(*map, *stroked));
    EXPECT_EQ(scale->pixelAt(10, 10)[0], 2.f);
    EXPECT_FALSE(view->undoStack().canRedo());
}

// The number of glyphs follows the area shown: zoom 2 gives four times as many, 4 * 2097 = 8388.
// The count is held between 0 and 2048 * 2048 for densities outside the useful range.
TEST_F(EditView, GlyphDensityFollowsHeightAndZoom)
{
    // The expected numbers hold for a height of 512, so the fixture's height of 300 is replaced.
    view->resize(kW, 512);
    EXPECT_FLOAT_EQ(view->glyphDensity(), 0.05f);
    EXPECT_EQ(Preview2DExtended::glyphCount(view->glyphDensity()), 2097);
    view->setView(2.f, 0.f, 0.f);
    EXPECT_EQ(Preview2DExtended::glyphCount(view->glyphDensity()), 8388);
    EXPECT_EQ(Preview2DExtended::glyphCount(1000.f), 2048 * 2048);
    EXPECT_EQ(Preview2DExtended::glyphCount(-1.f), 0);
}

// Puts all overlays on screen together and recognises each by its colour. The colour counts are
// lower bounds, so small drawing differences do not matter.
TEST_F(EditView, OverlaysOfUVLayoutArrowsRingsAndMask)
{
    Mesh sphere;
    sphere.makeSphere(24, 12);
    std::unique_ptr<Image> dir = upMap(512, 512);
    std::unique_ptr<Image> scale(new Image(512, 512, PixelFormat::Grey));
    // The scale rises from 0.5 at the left edge to just under 2 at the right, so the rings cover a
    // range of values in one frame.
    for (uint32_t y = 0; y < 512; ++y)
        for (uint32_t x = 0; x < 512; ++x)
            scale->row(y)[x] = 0.5f + 1.5f * float(x) / 512.f;
    std::unique_ptr<Image> mask(constantImage(512, 512, PixelFormat::Grey, 1.f));
    view->resize(800, 600);
    render(*view);
    view->setDirectionMap(dir.get());
    view->setScaleMap(scale.get());
    view->setOutputMask(mask.get());
    view->ModelChanged(&sphere);
    // Directions: a fill at 30 degrees and a curved stroke over it; the mask: a stroke of 0.
    view->setFillAngle(30);
    view->fillDirection();
    view->setDirectionBrushActive(true);
    std::vector<QPoint> arc;
    // The points follow half a sine wave: u runs from 0.15 to 0.85 while v climbs from 0.55 to 0.8
    // and returns. The stroke's direction therefore changes along the way.
    for (int i = 0; i <= 24; ++i) {
        const float t = float(i) / 24.f;
        arc.push_back(widgetPoint(*view, 0.15f + 0.7f * t, 0.55f + 0.25f * std::sin(t * 3.14159f)));
    }
    drag(*view, arc);
    view->setMaskBrushActive(true);
    view->setMaskBrushSize(0.08f);
    drag(*view, { widgetPoint(*view, 0.2f, 0.2f), widgetPoint(*view, 0.35f, 0.25f), widgetPoint(*view, 0.5f, 0.2f) });
    view->setMaskBrushActive(false);
    view->setShowUV(true);
    // The wireframe is captured alone first, as arrows, rings and mask tint drawn over it would
    // change its pixels.
    const QImage uvOnly = render(*view);
    view->setShowDirections(true);
    view->setShowScale(true);
    view->setShowMask(true);
    const QImage frame = render(*view);
    // Kept for looking at by eye; the test does not compare it with a stored picture.
    frame.save(artefactDir() + "/edit_view_overlays.png");

    // The UV wireframe colour, the light-blue arrows and the light-red rings are on screen; the
    // mask tints the masked-out stroke strongly purple.
    auto count = [](const QImage& img, auto predicate) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                n += predicate(img.pixel(x, y)) ? 1 : 0;
        return n;
    };
    const int wire = count(uvOnly, [](QRgb p) { return qRed(p) == 156 && qGreen(p) == 230 && qBlue(p) == 209; });
    EXPECT_GT(wire, 2000);
    // The wireframe colour above is matched exactly, while the arrows get a tolerance of 40 per
    // channel.
    const int arrows = count(
        frame, [](QRgb p) { return std::abs(qRed(p) - 179) < 40 && std::abs(qGreen(p) - 204) < 40 && qBlue(p) > 200; });
    EXPECT_GT(arrows, 500);
    // This is the middle point of the mask stroke, so it certainly lies under the brush.
    const QPoint masked = widgetPoint(*view, 0.35f, 0.25f);
    const QRgb tint = frame.pixel(masked);
    EXPECT_GT(qBlue(tint), qGreen(tint) + 80) << qRed(tint) << " " << qGreen(tint) << " " << qBlue(tint);
    // The mesh is local to the test and is destroyed before TearDown destroys the view, so the
    // view must let go of it first. The other tests with a mesh end the same way.
    view->ModelChanged(nullptr);
}

// The six faces lie on top of each other in UV space. Which one is picked is left open, so only
// the range 0 to 5 and agreement with the later hover are checked.
TEST_F(EditView, PickingTheCubeSelectsOneOfItsSixIslandsAndMasksItsTexels)
{
    Mesh cube;
    cube.makeCube();
    std::unique_ptr<Image> mask(constantImage(512, 512, PixelFormat::Grey, 0.f));
    view->setOutputMask(mask.get());
    view->ModelChanged(&cube);
    render(*view);
    const int island = view->pickIsland(widgetPoint(*view, 0.5f, 0.5f).x(), widgetPoint(*view, 0.5f, 0.5f).y());
    EXPECT_GE(island, 0);
    EXPECT_LT(island, 6);
    // Every face covers the whole texture, so its mask is the whole mask.
    QSignalSpy ended(view.get(), &Preview2DExtended::UVIslandSelectionEnded);
    view->setIslandSelectionMode(true);
    const QPoint c = widgetPoint(*view, 0.5f, 0.5f);
    // Moving first sets the hovered island, as it would with a real mouse; the click then selects
    // it.
    move(*view, c);
    press(*view, c);
    release(*view, c);
    // The signal and the mask are judged after one more frame following the click.
    render(*view);
    EXPECT_EQ(ended.count(), 1);
    EXPECT_EQ(view->hoveredIsland(), island);
    // The mask started at 0 throughout, so every texel at 1 must come from the selection.
    for (uint32_t i = 0; i < mask->pixelCount(); ++i)
        ASSERT_EQ(mask->data[i], 1.f) << i;
    view->ModelChanged(nullptr);
}

TEST_F(EditView, IslandMaskCoversExactlyThePickedIslandAndShiftAdds)
{
    std::unique_ptr<Mesh> mesh = twoIslands();
    std::unique_ptr<Image> mask(constantImage(512, 512, PixelFormat::Grey, 0.f));
    // A marker outside both islands and their dilated borders. It tells adding from replacing: an
    // added island leaves it at 1, a replaced mask sets it to 0.
    mask->pixelAt(500, 500)[0] = 1.f;
    view->setOutputMask(mask.get());
    view->ModelChanged(mesh.get());
    render(*view);
    EXPECT_EQ(view->pickIsland(widgetPoint(*view, 0.25f, 0.25f).x(), widgetPoint(*view, 0.25f, 0.25f).y()), 0);
    EXPECT_EQ(view->pickIsland(widgetPoint(*view, 0.75f, 0.8f).x(), widgetPoint(*view, 0.75f, 0.8f).y()), 1);
    // The point lies in the gap between the squares, where the answer is -1.
    EXPECT_EQ(view->pickIsland(widgetPoint(*view, 0.5f, 0.5f).x(), widgetPoint(*view, 0.5f, 0.5f).y()), -1);

    // Shift held: island 1 is added, the lone pixel stays.
    view->setIslandSelectionMode(true);
    const QPoint over1 = widgetPoint(*view, 0.75f, 0.75f);
    move(*view, over1);
    // The island under the mouse is drawn in the highlight colour, the other one in the
    // wireframe colour.
    const QImage hover = render(*view);
    hover.save(artefactDir() + "/island_selection.png");
    EXPECT_EQ(view->hoveredIsland(), 1);
    // Looks for the colour in a 5 x 5 block, because the thin edge may fall beside the rounded
    // point. Each channel may differ by 1, and valid() keeps the search inside the frame.
    auto near = [&hover](QPoint p, QRgb colour) {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                if (hover.valid(p + QPoint(dx, dy))) {
                    const QRgb c = hover.pixel(p + QPoint(dx, dy));
                    if (std::abs(qRed(c) - qRed(colour)) <= 1 && std::abs(qGreen(c) - qGreen(colour)) <= 1
                        && std::abs(qBlue(c) - qBlue(colour)) <= 1)
                        return true;
                }
        return false;
    };
    // Points in the middle of an outer edge avoid the corners and the diagonal that splits the
    // square. Each edge is tested for both colours, so swapped or mixed highlighting cannot pass.
    EXPECT_TRUE(near(widgetPoint(*view, 0.9f, 0.75f), qRgb(255, 179, 255))); // right edge of island 1
    EXPECT_FALSE(near(widgetPoint(*view, 0.9f, 0.75f), qRgb(156, 230, 209)));
    EXPECT_TRUE(near(widgetPoint(*view, 0.1f, 0.25f), qRgb(156, 230, 209))); // left edge of island 0
    EXPECT_FALSE(near(widgetPoint(*view, 0.1f, 0.25f), qRgb(255, 179, 255)));
    key(*view, Qt::Key_Shift); // press and release: not held any more
    // Shift comes with this press event only. The release carries no modifier, yet the island must
    // still be added.
    press(*view, over1, Qt::LeftButton, Qt::ShiftModifier);
    release(*view, over1);
    render(*view);
    EXPECT_EQ(mask->pixelAt(500, 500)[0], 1.f);
    // Island 1 covers texels 307..460 (centres inside [0.6, 0.9] * 512), dilated by 4 below and
    // 5 above: 303..465.
    for (int j = 0; j < 512; j += 1)
        for (int i = 0; i < 512; ++i) {
            if (i == 500 && j == 500)
                continue;
            const bool inside = i >= 303 && i <= 465 && j >= 303 && j <= 465;
            ASSERT_EQ(mask->pixelAt(i, j)[0], inside ? 1.f : 0.f) << i << "," << j;
        }
    // Without Shift, island 0 replaces the mask.
    view->setIslandSelectionMode(true);
    // This second pick has no Shift, neither on a key nor on the mouse events.
    const QPoint over0 = widgetPoint(*view, 0.25f, 0.25f);
    move(*view, over0);
    press(*view, over0);
    release(*view, over0);
    render(*view);
    EXPECT_EQ(mask->pixelAt(500, 500)[0], 0.f);
    // This texel belongs to island 1, which the replacement must have removed.
    EXPECT_EQ(mask->pixelAt(400, 400)[0], 0.f);
    // Island 0 spans 51.2 to 204.8 in texels, so centres 51 to 204 lie inside. Dilating by 4 below
    // and 5 above gives 47 to 209; these four checks sit on both sides of those limits.
    EXPECT_EQ(mask->pixelAt(47, 47)[0], 1.f);
    EXPECT_EQ(mask->pixelAt(46, 100)[0], 0.f);
    EXPECT_EQ(mask->pixelAt(209, 209)[0], 1.f);
    EXPECT_EQ(mask->pixelAt(210, 100)[0], 0.f);
    // Undo brings the added mask back.
    EXPECT_TRUE(view->undoEdit());
    // The marker can return only if the undo step holds the whole previous mask, not just the
    // texels of island 0.
    EXPECT_EQ(mask->pixelAt(500, 500)[0], 1.f);
    view->ModelChanged(nullptr);
}

// Masking all islands can also resize the mask. The odd width 1023 becomes 1024, and both sides of
// the new mask take that value rather than the image height of 700.
TEST_F(EditView, AllIslandsMaskTakesTheImageSizeRoundedToEven)
{
    std::unique_ptr<Mesh> mesh = twoIslands();
    std::unique_ptr<Image> odd(generatedTexture(1023, 700));
    std::unique_ptr<Image> mask(constantImage(512, 512, PixelFormat::Grey, 1.f));
    view->setImage(odd.get());
    view->setOutputMask(mask.get());
    view->ModelChanged(mesh.get());
    QSignalSpy ended(view.get(), &Preview2DExtended::UVIslandSelectionEnded);
    view->maskFromAllIslands();
    render(*view);
    EXPECT_EQ(ended.count(), 1);
    EXPECT_EQ(mask->width, 1024u);
    EXPECT_EQ(mask->height, 1024u);
    // In the 1024 mask, texels 256 and 768 are UV 0.25 and 0.75, inside the islands, and 512 is
    // the gap at 0.5.
    EXPECT_EQ(mask->pixelAt(256, 256)[0], 1.f); // island 0
    EXPECT_EQ(mask->pixelAt(768, 768)[0], 1.f); // island 1
    EXPECT_EQ(mask->pixelAt(512, 512)[0], 0.f); // the gap
    // A mask that already matches in one dimension keeps its size.
    std::unique_ptr<Image> square(generatedTexture(1024, 1024));
    // The width already equals the image's 1024, so the height stays 512 although the image is
    // twice as high.
    std::unique_ptr<Image> halfMask(constantImage(1024, 512, PixelFormat::Grey, 1.f));
    view->setImage(square.get());
    view->setOutputMask(halfMask.get());
    view->maskFromAllIslands();
    render(*view);
    EXPECT_EQ(halfMask->width, 1024u);
    EXPECT_EQ(halfMask->height, 512u);
    // The two generated images end with this test, so the view goes back to the fixture's image,
    // which outlives it.
    view->setImage(image.get());
    view->ModelChanged(nullptr);
}

// Covers both ways to start the generation: a request carried out with the next frame, and a
// direct call that reports success. The three meshes have known normals or a known layout, so the
// directions can be predicted.
TEST_F(EditView, AutomaticDirectionsFromGeometry)
{
    Mesh sphere;
    sphere.makeSphere(64, 32);
    std::unique_ptr<Image> dir = upMap(256, 256);
    view->setDirectionMap(dir.get());
    view->ModelChanged(&sphere);
    view->setAutoMode(Preview2DExtended::WorldY);
    view->requestAutoDirections();
    render(*view);
    // v grows with y on the sphere: the directions point up the texture, away from the poles.
    int up = 0, total = 0;
    // Leaves out the quarter next to each pole and 8 columns at each side. Of the 128 * 240 =
    // 30720 texels left, more than 29184 must point up, which tolerates a few odd ones.
    for (int y = 64; y < 192; ++y)
        for (int x = 8; x < 248; ++x) {
            ++total;
            const Pixel p = dir->pixelAt(x, y);
            up += (p[1] > 0.95f && std::fabs(p[0]) < 0.1f) ? 1 : 0;
        }
    EXPECT_GT(up, total * 95 / 100);
    // The whole generation is a single undo step, and one undo gives back the upward map.
    EXPECT_TRUE(view->undoEdit());
    EXPECT_EQ(dir->pixelAt(100, 100)[1], 1.f);
    EXPECT_EQ(dir->pixelAt(100, 100)[0], 0.f);

    // "Triangle Orientation 3" on the plane, whose normal is (0, 1, 0): (0.0039, -1).
    Mesh plane;
    plane.makePlane();
    view->ModelChanged(&plane);
    view->setAutoMode(Preview2DExtended::TriangleOrientation3);
    ASSERT_TRUE(view->generateAutoDirections());
    // The first component is a small positive number instead of 0, because a zero direction does
    // not decode to exactly zero.
    EXPECT_NEAR(dir->pixelAt(128, 128)[0], 0.0039f, 1e-4);
    EXPECT_FLOAT_EQ(dir->pixelAt(128, 128)[1], -1.f);

    // Texels outside every island become (-1, -1) and keep their third component.
    std::unique_ptr<Mesh> islands = twoIslands();
    view->ModelChanged(islands.get());
    // Returns to the upward map so that values left by the plane cannot satisfy the checks that
    // follow. It also sets the third component to 0, which must survive.
    MapPainter::clearDirection(dir.get());
    view->setAutoMode(Preview2DExtended::TriangleOrientation2); // normal (0, 0, 1): (0, -1) decoded as (0.0039, -1)
    ASSERT_TRUE(view->generateAutoDirections());
    // Texel 128 of 256 is about UV 0.5, in the gap. Texel 64 is about 0.25, inside island 0.
    EXPECT_FLOAT_EQ(dir->pixelAt(128, 128)[0], -1.f);
    EXPECT_FLOAT_EQ(dir->pixelAt(128, 128)[1], -1.f);
    EXPECT_FLOAT_EQ(dir->pixelAt(128, 128)[2], 0.f);
    EXPECT_NEAR(dir->pixelAt(64, 64)[0], 0.0039f, 1e-4);
    EXPECT_FLOAT_EQ(dir->pixelAt(64, 64)[1], -1.f);
    view->ModelChanged(nullptr);
}

// Saves and reloads each kind of map, then feeds the loaders bad files and demands that every map
// keeps its samples.
TEST_F(EditView, MapFilesRoundTripAndFailedLoadsChangeNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::unique_ptr<Image> map = upMap(128, 96);
    MapPainter::fillDirection(map.get(), 200.f);
    std::unique_ptr<Image> mask(constantImage(128, 96, PixelFormat::Grey, 1.f));
    mask->sampleDepth = SampleDepth::UInt8;
    // Puts a disc of 0 into the white mask, so the file holds both black and white. The temporary
    // vector lives until the call returns, so its pointer stays valid for the stamp.
    MapPainter::stamp(mask.get(), 60, 40, 20, 1.f, 1.f, false, std::vector<float> { 0.f }.data());
    std::unique_ptr<Image> scale(constantImage(64, 64, PixelFormat::Grey, 1.f));
    view->setDirectionMap(map.get());
    view->setOutputMask(mask.get());
    view->setScaleMap(scale.get());

    const QString dirPath = dir.filePath("directions.png"), maskPath = dir.filePath("mask.png");
    ASSERT_TRUE(view->saveDirectionMapImage(dirPath));
    EXPECT_TRUE(map->xyUnsigned);
    EXPECT_EQ(map->sampleDepth, SampleDepth::UInt8);
    ASSERT_TRUE(view->saveMaskImage(maskPath));
    std::unique_ptr<Image> savedMap(map->clone()), savedMask(mask->clone());
    // Overwriting both maps first means that a load which reports success but changes nothing is
    // caught.
    MapPainter::clearDirection(map.get());
    MapPainter::clearMask(mask.get(), 0.5f);
    ASSERT_TRUE(view->loadDirectionMapImage(dirPath));
    ASSERT_TRUE(view->loadMaskImage(maskPath));
    // Eight bits over the range -1 to 1 make steps of 2 / 255, about 0.008, so a value may come
    // back slightly off. The mask below has to return exactly.
    for (uint32_t i = 0; i < map->sampleCount(); ++i)
        ASSERT_NEAR(map->data[i], savedMap->data[i], 0.01) << i;
    EXPECT_TRUE(samePixels(*mask, *savedMask));
    ASSERT_TRUE(view->loadScaleMapImage(maskPath)); // white gives 2, black 0
    // Texel (5, 5) of the 64 x 64 map corresponds to about (11, 8) in the 128 x 96 file, well away
    // from the black disc. The map keeps its own size and the file is fitted to it.
    EXPECT_EQ(scale->pixelAt(5, 5)[0], 2.f);
    EXPECT_EQ(scale->width, 64u);

    // Missing, truncated and single-channel files: a message, and every map as it was.
    const QString truncated = dir.filePath("truncated.png");
    {
        QFile in(maskPath), out(truncated);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // The PNG signature and header chunk take 33 bytes, so with 60 the image size is still
        // readable and the failure comes later, in the pixel data. Leaving the block closes the
        // file, which writes it out before it is loaded.
        out.write(in.read(60));
    }
    std::unique_ptr<Image> m0(map->clone()), k0(mask->clone()), s0(scale->clone());
    MessageRecorder messages;
    for (const QString& bad : { dir.filePath("missing.png"), truncated }) {
        EXPECT_FALSE(view->loadMaskImage(bad));
        EXPECT_FALSE(view->loadDirectionMapImage(bad));
        EXPECT_FALSE(view->loadScaleMapImage(bad));
    }
    EXPECT_FALSE(view->loadDirectionMapImage(maskPath)); // one channel
    // Two bad files through three loaders make six failures, and the single-channel file adds a
    // seventh; each must produce at least one message.
    EXPECT_GE(messages.size(), 7u);
    EXPECT_TRUE(samePixels(*map, *m0));
    EXPECT_TRUE(samePixels(*mask, *k0));
    EXPECT_EQ(mask->width, 128u);
    EXPECT_TRUE(samePixels(*scale, *s0));
    render(*view);
}

// Every map and mask load that fails is followed by a Warning naming the file, the map that
// stays as it was and why, not only by the reader's own error.
TEST_F(EditView, FailedMapLoadsNameTheFileAndTheReason)
{
    // Runs the three loaders against four bad paths, twelve combinations, and expects the full
    // sentence for each.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::unique_ptr<Image> map = upMap(64, 48);
    std::unique_ptr<Image> mask(constantImage(64, 48, PixelFormat::Grey, 1.f));
    mask->sampleDepth = SampleDepth::UInt8;
    std::unique_ptr<Image> scale(constantImage(32, 32, PixelFormat::Grey, 1.f));
    view->setDirectionMap(map.get());
    view->setOutputMask(mask.get());
    view->setScaleMap(scale.get());
    const QString good = dir.filePath("good.png");
    ASSERT_TRUE(view->saveMaskImage(good));
    const QString empty = dir.filePath("empty.png"), cut = dir.filePath("cut.png");
    {
        QFile in(good), e(empty), c(cut);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        // Opening for writing creates the file; nothing is written to it, so it stays at 0 bytes.
        ASSERT_TRUE(e.open(QIODevice::WriteOnly));
        ASSERT_TRUE(c.open(QIODevice::WriteOnly));
        c.write(in.read(50));
    }
    const struct {
        QString file;
        QString reason;
    } files[] = {
        { dir.filePath("missing.png"), QStringLiteral("the file does not exist") },
        { empty, QStringLiteral("the file is empty (0 bytes)") },
        { cut, QStringLiteral("it is not an image Morvia can read, or it is damaged or cut short") },
        { dir.path(), QStringLiteral("it is not a file") },
    };
    // Pairs the name used in the message with its loader, so that every map goes through the same
    // list of files.
    const struct {
        const char* what;
        std::function<bool(const QString&)> load;
    } maps[] = {
        { "direction map", [&](const QString& f) { return view->loadDirectionMapImage(f); } },
        { "scale map", [&](const QString& f) { return view->loadScaleMapImage(f); } },
        { "output mask", [&](const QString& f) { return view->loadMaskImage(f); } },
    };
    for (const auto& m : maps)
        for (const auto& f : files) {
            SCOPED_TRACE(std::string(m.what) + " from " + f.file.toStdString());
            // A new recorder for each combination keeps a message from an earlier load from
            // satisfying this one.
            MessageRecorder messages;
            EXPECT_FALSE(m.load(f.file));
            // The three texts are inserted in one pass, so a percent sign in the path would not be
            // taken for a placeholder.
            const QString expected = QStringLiteral("The %1 was not changed: %2 could not be loaded, %3.")
                                         .arg(QLatin1String(m.what), QDir::toNativeSeparators(f.file), f.reason);
            EXPECT_TRUE(messages.has(expected, MessageLevel::Warning))
                << messages.texts().join(QLatin1Char('\n')).toStdString();
        }
}

// The owner of an image must call releaseImage before deleting it. Afterwards the view may not
// reach it through drawing, the active brush or the undo history.
TEST_F(EditView, ReleasedImagesAreNeitherDrawnNorPainted)
{
    // Held by a plain pointer because the test has to delete the map while the view is still in
    // use.
    auto* map = new Image(256, 256, PixelFormat::Normal);
    MapPainter::clearDirection(map);
    auto* guide = generatedTexture(64, 64);
    view->setDirectionMap(map);
    view->setGuideImage(guide);
    view->setShowGuide(true);
    view->setShowDirections(true);
    view->setDirectionBrushActive(true);
    const QPoint c = widgetPoint(*view, 0.4f, 0.4f);
    drag(*view, { c, c + QPoint(20, 0), c + QPoint(40, 5) });
    EXPECT_EQ(view->undoStack().undoCount(), 1);
    view->releaseImage(map);
    view->releaseImage(guide);
    delete map;
    delete guide;
    EXPECT_EQ(view->directionMap(), nullptr);
    EXPECT_EQ(view->guideImage(), nullptr);
    // The recorded stroke referred to the released map, so undoing it would write into deleted
    // memory.
    EXPECT_EQ(view->undoStack().undoCount(), 0);
    // The brush is still on, so this drag would paint if the view had kept the old pointer.
    drag(*view, { c, c + QPoint(20, 0), c + QPoint(40, 5) });
    EXPECT_FALSE(view->undoEdit());
    render(*view);
}

TEST_F(EditView, StrokesChangeTheSurfaceRecordsMapsInPlace)
{
    // What the synthesizer reads is the surface's map record itself: the view paints into it.
    ProjectData::Project project;
    ProjectData::SurfaceData* surface = project.addSurface("Stone");
    surface->directionMap = project.addDirectionMap();
    surface->scaleMap = project.addScaleMap();
    Image* directions = surface->directionMap->image;
    std::unique_ptr<Image> before(directions->clone());
    view->setSurface(surface);
    // The same pointer, not equal contents: a copy would hide the strokes from whoever reads the
    // surface's record.
    EXPECT_EQ(view->directionMap(), directions);
    EXPECT_EQ(view->scaleMap(), surface->scaleMap->image);
    view->setOutputMask(project.outputMask);
    view->setDirectionBrushActive(true);
    const QPoint c = widgetPoint(*view, 0.5f, 0.5f);
    drag(*view, { c - QPoint(40, 0), c, c + QPoint(40, 0) });
    EXPECT_FALSE(samePixels(*directions, *before));
    // The stroke runs to the right through the centre, so the middle texel must hold a first
    // component of 1.
    EXPECT_NEAR(directions->pixelAt(int(directions->width / 2), int(directions->height / 2))[0], 1.f, 1e-5);
    view->setSurface(nullptr);
    EXPECT_EQ(view->directionMap(), nullptr);
    EXPECT_EQ(view->scaleMap(), nullptr);
    // The output mask was set separately and does not leave with the surface. It must be released
    // before the local project is destroyed.
    view->releaseImage(project.outputMask);
    EXPECT_EQ(view->outputMask(), nullptr);
}

TEST_F(EditView, OutlineGuideAndCursor)
{
    std::unique_ptr<Image> dir = upMap(512, 512);
    view->setDirectionMap(dir.get());
    // Taken before the brush is switched on, as the reference for all later pixel comparisons.
    const QImage plain = render(*view);
    // The outline is white subtracted from the image: the pixels on the circle change.
    view->setDirectionBrushActive(true);
    const QPoint c = widgetPoint(*view, 0.5f, 0.5f);
    move(*view, c);
    const QImage outlined = render(*view);
    // The brush size 0.05 is a radius in UV units, so this point lies on the right-hand side of
    // the circle.
    const QPoint onCircle = widgetPoint(*view, 0.5f + 0.05f, 0.5f); // radius 2 * 0.05 quad units
    bool inverted = false;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const QPoint q = onCircle + QPoint(dx, dy);
            const QRgb a = outlined.pixel(q), b = plain.pixel(q);
            // Looks for an inverted pixel in a 3 x 3 block around the rounded point. A red of 128
            // is left out, because its inverse 127 is within the tolerance and an unchanged pixel
            // could pass.
            inverted = inverted
                || (std::abs(qRed(a) - (255 - qRed(b))) <= 1 && std::abs(qGreen(a) - (255 - qGreen(b))) <= 1
                    && std::abs(qBlue(a) - (255 - qBlue(b))) <= 1 && qRed(b) != 128);
        }
    EXPECT_TRUE(inverted); // white minus what lies under it
    // Only the outline is drawn; the area inside the circle shows the image as before.
    EXPECT_EQ(outlined.pixel(c), plain.pixel(c));

    // The pointer hides over the view while the direction brush is on.
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    // The events are sent straight to the view, so the result does not depend on where the real
    // pointer is.
    QApplication::sendEvent(view.get(), &enter);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);
    QApplication::sendEvent(view.get(), &leave);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    view->setDirectionBrushActive(false);

    // A Grey guide image is shown in red, blended with its visibility.
    std::unique_ptr<Image> guide(constantImage(32, 32, PixelFormat::Grey, 1.f));
    view->setGuideImage(guide.get());
    view->setShowGuide(true);
    view->setGuideVisibility(1.f);
    // At full visibility the guide covers the image, so a Grey value of 1 appears as pure red.
    EXPECT_EQ(render(*view).pixel(c), qRgb(255, 0, 0));
    view->setGuideVisibility(0.5f);
    const QRgb half = render(*view).pixel(c);
    // At half visibility each channel is the mean of image and guide: red (r + 255) / 2, green g /
    // 2. The margin of 2 absorbs rounding.
    EXPECT_NEAR(qRed(half), (qRed(plain.pixel(c)) + 255) / 2, 2);
    EXPECT_NEAR(qGreen(half), qGreen(plain.pixel(c)) / 2, 2);
    view->setGuideImage(nullptr);
}

// Compares whole frames: a mesh alone must not change a single pixel, while either of the two
// modes must draw its wireframe.
TEST_F(EditView, NoWireframeWithoutShowUVOrIslandSelection)
{
    Mesh sphere;
    sphere.makeSphere(24, 12);
    const QImage before = render(*view);
    view->ModelChanged(&sphere);
    EXPECT_EQ(render(*view), before);
    view->setShowUV(true);
    EXPECT_NE(render(*view), before);
    // Switched off again so that the last difference can come only from island selection.
    view->setShowUV(false);
    view->setIslandSelectionMode(true);
    EXPECT_NE(render(*view), before);
    view->ModelChanged(nullptr);
}

} // namespace
