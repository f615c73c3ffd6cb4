// Undo and redo of map edits: exact pixels back, tiles only, bounded memory, forgotten maps.
#include "MapUndoStack.h"

#include "Image.h"
#include "MapPainter.h"
#include "TestImages.h"

#include <gtest/gtest.h>

#include <memory>

using MorviaTest::noiseImage;
using MorviaTest::samePixels;

namespace {

void paintDisc(MapUndoStack& undo, Image* map, int cx, int cy, int r, float value)
{
    undo.begin("stroke");
    for (const QRect& rect :
        MapPainter::regionsOnMap(QRect(cx - r, cy - r, 2 * r + 1, 2 * r + 1), int(map->width), int(map->height)))
        undo.capture(map, rect);
    MapPainter::stamp(map, cx, cy, r, 1.f, 1.f, true, &value);
    undo.commit();
}

TEST(MapUndoStack, UndoAndRedoRestoreExactPixelsInOrder)
{
    std::unique_ptr<Image> map(noiseImage(300, 200, PixelFormat::Grey, 7, 0.f, 2.f));
    std::unique_ptr<Image> s0(map->clone());
    MapUndoStack undo;
    paintDisc(undo, map.get(), 50, 60, 20, 5.f);
    std::unique_ptr<Image> s1(map->clone());
    paintDisc(undo, map.get(), 2, 198, 10, 7.f); // wraps over both edges
    std::unique_ptr<Image> s2(map->clone());
    undo.begin("fill");
    undo.capture(map.get());
    MapPainter::fillScale(map.get(), 0.3f, 1.f);
    undo.commit();
    EXPECT_EQ(undo.undoCount(), 3);

    ASSERT_TRUE(undo.undo());
    EXPECT_TRUE(samePixels(*map, *s2));
    ASSERT_TRUE(undo.undo());
    EXPECT_TRUE(samePixels(*map, *s1));
    ASSERT_TRUE(undo.redo());
    EXPECT_TRUE(samePixels(*map, *s2));
    ASSERT_TRUE(undo.undo());
    ASSERT_TRUE(undo.undo());
    EXPECT_TRUE(samePixels(*map, *s0));
    EXPECT_FALSE(undo.undo());
    EXPECT_EQ(undo.redoCount(), 3);

    // A new edit drops the redo steps.
    paintDisc(undo, map.get(), 100, 100, 5, 1.f);
    EXPECT_FALSE(undo.canRedo());
    EXPECT_EQ(undo.undoCount(), 1);
}

TEST(MapUndoStack, StoresOnlyTheTouchedTiles)
{
    std::unique_ptr<Image> map(noiseImage(4096, 4096, PixelFormat::Normal, 3, -1.f, 1.f));
    MapUndoStack undo;
    undo.begin("stroke");
    undo.capture(map.get(), QRect(1000, 1000, 100, 10)); // tiles 15..17 x 15
    undo.capture(map.get(), QRect(1000, 1000, 100, 10)); // the same tiles again: not stored twice
    undo.commit();
    EXPECT_EQ(undo.bytesUsed(), size_t(3) * 64 * 64 * 3 * sizeof(float));
    // Undo reports the tiles it changed, so the view re-uploads only those.
    ASSERT_TRUE(undo.undo());
    ASSERT_EQ(undo.lastChanges().size(), 3u);
    for (const auto& c : undo.lastChanges()) {
        EXPECT_EQ(c.map, map.get());
        EXPECT_EQ(c.region.size(), QSize(64, 64));
        EXPECT_FALSE(c.resized);
    }
}

TEST(MapUndoStack, BudgetDropsTheOldestSteps)
{
    std::unique_ptr<Image> map(noiseImage(256, 256, PixelFormat::Grey, 5, 0.f, 1.f));
    const size_t tile = 64 * 64 * sizeof(float);
    MapUndoStack undo(3 * tile);
    std::unique_ptr<Image> original(map->clone());
    // Strokes of the values 0 .. 4 on the tiles 0, 1, 2, 3, 0 of the bottom row.
    for (int i = 0; i < 5; ++i) {
        paintDisc(undo, map.get(), 32 + 64 * (i % 4), 32, 10, float(i));
        EXPECT_LE(undo.bytesUsed(), undo.budget());
    }
    EXPECT_EQ(undo.undoCount(), 3);
    while (undo.undo()) { }
    // The two oldest steps are gone: their strokes stay (tile 0 goes back to the first stroke,
    // tile 1 keeps the second), the three newer ones are undone.
    EXPECT_EQ(map->pixelAt(32, 32)[0], 0.f);
    EXPECT_EQ(map->pixelAt(96, 32)[0], 1.f);
    EXPECT_EQ(map->pixelAt(160, 32)[0], original->pixelAt(160, 32)[0]);
    EXPECT_EQ(map->pixelAt(224, 32)[0], original->pixelAt(224, 32)[0]);
    // A step larger than the whole budget is not kept, but the edit itself stands.
    MapUndoStack tiny(tile / 2);
    paintDisc(tiny, map.get(), 100, 100, 3, 9.f);
    EXPECT_EQ(tiny.undoCount(), 0);
    EXPECT_EQ(tiny.bytesUsed(), 0u);
    EXPECT_EQ(map->pixelAt(100, 100)[0], 9.f);
}

// The redo steps a new edit drops give their memory back: otherwise the budget would count
// history that no longer exists and drop the older steps early.
TEST(MapUndoStack, DroppedRedoStepsGiveTheirMemoryBack)
{
    std::unique_ptr<Image> map(noiseImage(384, 128, PixelFormat::Grey, 9, 0.f, 1.f));
    const size_t tile = 64 * 64 * sizeof(float);
    MapUndoStack undo(4 * tile);
    // Six one-tile strokes on the tiles 0 .. 5 of the bottom row: the budget keeps four.
    for (int i = 0; i < 6; ++i)
        paintDisc(undo, map.get(), 32 + 64 * i, 32, 10, float(i));
    ASSERT_EQ(undo.undoCount(), 4);
    for (int i = 0; i < 6; ++i)
        undo.undo();
    EXPECT_EQ(undo.redoCount(), 4);
    EXPECT_EQ(undo.bytesUsed(), 4 * tile);

    // Four new strokes on the top row: the redo history is gone, and all four new steps fit.
    std::unique_ptr<Image> start(map->clone());
    for (int i = 0; i < 4; ++i) {
        paintDisc(undo, map.get(), 32 + 64 * i, 96, 10, 10.f + float(i));
        EXPECT_EQ(undo.undoCount(), i + 1) << "after new stroke " << i;
        EXPECT_EQ(undo.bytesUsed(), size_t(i + 1) * tile);
    }
    EXPECT_FALSE(undo.canRedo());
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(undo.undo()) << i;
    EXPECT_TRUE(samePixels(*map, *start));
}

TEST(MapUndoStack, WholeMapRecordsRestoreSizeAndFormat)
{
    std::unique_ptr<Image> mask(noiseImage(64, 32, PixelFormat::Grey, 9, 0.f, 1.f));
    std::unique_ptr<Image> before(mask->clone());
    MapUndoStack undo;
    undo.begin("load mask");
    undo.captureWhole(mask.get());
    undo.capture(mask.get()); // already whole: ignored
    mask->reset(100, 70, PixelFormat::Grey);
    MapPainter::clearMask(mask.get(), 1.f);
    undo.commit();
    ASSERT_TRUE(undo.undo());
    EXPECT_TRUE(samePixels(*mask, *before));
    ASSERT_EQ(undo.lastChanges().size(), 1u);
    EXPECT_TRUE(undo.lastChanges()[0].resized);
    ASSERT_TRUE(undo.redo());
    EXPECT_EQ(mask->width, 100u);
    EXPECT_EQ(mask->height, 70u);
    EXPECT_EQ(mask->pixelAt(50, 50)[0], 1.f);
}

TEST(MapUndoStack, NeverWritesIntoAForgottenOrReplacedMap)
{
    std::unique_ptr<Image> a(noiseImage(128, 128, PixelFormat::Grey, 1, 0.f, 1.f));
    std::unique_ptr<Image> b(noiseImage(128, 128, PixelFormat::Grey, 2, 0.f, 1.f));
    MapUndoStack undo;
    paintDisc(undo, a.get(), 10, 10, 5, 3.f);
    paintDisc(undo, b.get(), 10, 10, 5, 3.f);
    undo.forget(a.get());
    EXPECT_EQ(undo.undoCount(), 1);
    ASSERT_TRUE(undo.undo()); // b's step
    EXPECT_FALSE(undo.undo());

    // Someone reset the map's storage behind the stack's back (a smaller size): the stored
    // tiles no longer fit, so nothing is written and the history is dropped.
    std::unique_ptr<Image> c(noiseImage(256, 256, PixelFormat::Grey, 3, 0.f, 1.f));
    MapUndoStack history;
    paintDisc(history, c.get(), 200, 200, 30, 3.f);
    c->reset(16, 16, PixelFormat::Grey);
    EXPECT_FALSE(history.undo());
    EXPECT_EQ(history.undoCount(), 0);
    EXPECT_EQ(history.bytesUsed(), 0u);
}

} // namespace
