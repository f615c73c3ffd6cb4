// The 2D image view under Xvfb: upload of each format, zoom commands, mouse zoom and pan.
#include "Preview2D.h"

#include "Image.h"
#include "TestImages.h"
#include "ViewTestSupport.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <memory>

using namespace ViewTest;
using MorviaTest::constantImage;

namespace {

// Runs a Preview2D widget through its setters and through synthetic Qt mouse and wheel events,
// then checks zoom, pan, unprojected points and pixels of the grabbed frame. Most tests show the
// view at a known size first, because the expected numbers are worked out from that size and a
// frame must be drawn before its matrices can be used. The override cursor belongs to the
// application and not to a view, so it is the one state that could leak between tests.
class Preview2DView : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureApplication(); }
    // Override cursors form a stack in QGuiApplication, so a test that stops between a press and
    // its release would leave one behind for the next test.
    void TearDown() override
    {
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
    }
};

TEST_F(Preview2DView, WithoutAnImageShowsAWhiteSquareAsHighAsTheView)
{
    Preview2D view;
    const QImage frame = showAndRender(view, 400, 300);
    ASSERT_TRUE(view.isInitialized());
    // The square is 300 pixels high and centred in 400, so it spans x from 50 to 350: 52 lies just
    // inside, 45 and 355 just outside.
    EXPECT_EQ(frame.pixel(200, 150), qRgb(255, 255, 255));
    EXPECT_EQ(frame.pixel(52, 150), qRgb(255, 255, 255));
    EXPECT_EQ(frame.pixel(200, 1), qRgb(255, 255, 255));
    EXPECT_EQ(frame.pixel(45, 150), qRgb(94, 94, 94)); // the 0.37 grey background
    EXPECT_EQ(frame.pixel(355, 150), qRgb(94, 94, 94));
    // With no image there is no size to fit, so both commands must leave the zoom at 1 and the pan
    // at 0.
    view.zoomFit();
    view.zoomOneToOne();
    EXPECT_EQ(view.zoom(), 1.f);
    EXPECT_EQ(view.panX(), 0.f);
}

TEST_F(Preview2DView, ZoomCommands)
{
    Preview2D view;
    showAndRender(view, 400, 300);
    std::unique_ptr<Image> wide(constantImage(1024, 512, PixelFormat::RGB, 0.5f));
    std::unique_ptr<Image> tall(constantImage(512, 1024, PixelFormat::RGB, 0.5f));
    std::unique_ptr<Image> rows600(constantImage(100, 600, PixelFormat::RGB, 0.5f));
    // A pan that is not zero makes the later checks prove that zoomFit resets it.
    view.setView(1.f, 0.3f, -0.2f);
    view.setImage(wide.get());
    view.zoomFit(); // t = trunc(400 / 2) = 200
    EXPECT_FLOAT_EQ(view.zoom(), 200.f / 300.f);
    EXPECT_EQ(view.panX(), 0.f);
    EXPECT_EQ(view.panY(), 0.f);
    view.setImage(tall.get());
    // The image is half as wide as high, so filling the 400 pixel width needs 400 / 0.5 = 800
    // rows; the height limits the fit and the zoom is 1.
    view.zoomFit(); // t = 800 > 300
    EXPECT_FLOAT_EQ(view.zoom(), 1.f);
    view.setView(1.f, 0.3f, 0.f);
    view.setImage(rows600.get());
    view.zoomOneToOne();
    // Zoom 1 makes an image as high as the view, so 600 rows in 300 pixels need a zoom of 600 /
    // 300 = 2.
    EXPECT_FLOAT_EQ(view.zoom(), 2.f);
    EXPECT_FLOAT_EQ(view.panX(), 0.3f); // 1:1 keeps the pan
    // The images are declared after the view and so are destroyed before it; the view is made to
    // drop its pointer while they still exist.
    view.setImage(nullptr);
}

TEST_F(Preview2DView, RightDragZoomsAndNeverGoesBelowTheMinimum)
{
    Preview2D view;
    showAndRender(view, 400, 300);
    view.setView(0.3f, 0.f, 0.f);
    press(view, { 200, 150 }, Qt::RightButton);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::SizeAllCursor);
    move(view, { 220, 150 }, Qt::RightButton);
    // Each pixel to the right adds 0.01: 0.3 + 20 * 0.01 = 0.5.
    EXPECT_FLOAT_EQ(view.zoom(), 0.5f);
    // 70 pixels back to the left would give 0.5 - 0.7 = -0.2, so the result is held at the minimum
    // of 0.01.
    move(view, { 150, 150 }, Qt::RightButton);
    EXPECT_FLOAT_EQ(view.zoom(), 0.01f);
    release(view, { 150, 150 }, Qt::RightButton);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    move(view, { 250, 150 });
    EXPECT_FLOAT_EQ(view.zoom(), 0.01f); // no drag any more
}

TEST_F(Preview2DView, MiddleDragPansByTheSquareRootOfTheZoom)
{
    Preview2D view;
    showAndRender(view, 400, 400);
    view.setView(4.f, 0.f, 0.f);
    press(view, { 100, 100 }, Qt::MiddleButton);
    move(view, { 200, 100 }, Qt::MiddleButton);
    // The second move is purely vertical, so each axis is tested alone. 200 pixels down give 2 *
    // 200 / 400 / sqrt(4) = 0.5, negative because screen y grows downwards.
    move(view, { 200, 300 }, Qt::MiddleButton);
    release(view, { 200, 300 }, Qt::MiddleButton);
    EXPECT_FLOAT_EQ(view.panX(), 0.25f); // 2 * 100 / 400 / sqrt(4)
    EXPECT_FLOAT_EQ(view.panY(), -0.5f);
    EXPECT_FLOAT_EQ(view.zoom(), 4.f);
}

TEST_F(Preview2DView, WheelZoomKeepsThePointUnderTheCursorFixed)
{
    Preview2D view;
    showAndRender(view, 400, 300);
    std::unique_ptr<Image> img(constantImage(256, 128, PixelFormat::RGB, 0.5f));
    view.setImage(img.get());
    view.setView(0.8f, 0.1f, -0.05f);
    render(view);
    // The point is off centre on purpose of the check: with no pan, the centre would stay fixed
    // even if the zoom did not correct the pan.
    const QPoint cursor(310, 80);
    float qx0, qy0;
    view.unproject(cursor.x(), cursor.y(), qx0, qy0);
    wheel(view, cursor, 120);
    // One wheel step of 120 adds 0.036, which is 0.0003 per unit of delta.
    EXPECT_FLOAT_EQ(view.zoom(), 0.8f + 0.036f);
    render(view);
    float qx1, qy1;
    view.unproject(cursor.x(), cursor.y(), qx1, qy1);
    EXPECT_NEAR(qx1, qx0, 1e-5);
    EXPECT_NEAR(qy1, qy0, 1e-5);
    // At 0.036 a step, 40 steps would take 0.836 down to -0.604, so the minimum must stop them.
    for (int i = 0; i < 40; ++i)
        wheel(view, cursor, -120);
    EXPECT_FLOAT_EQ(view.zoom(), 0.01f);
    view.setImage(nullptr);
}

TEST_F(Preview2DView, UnprojectMapsTheQuadCornersAndCentre)
{
    Preview2D view;
    showAndRender(view, 400, 300);
    std::unique_ptr<Image> img(constantImage(300, 300, PixelFormat::RGB, 0.5f));
    view.setImage(img.get());
    render(view);
    float qx, qy;
    view.unproject(200, 150, qx, qy);
    EXPECT_NEAR(qx, 0.f, 1e-5);
    EXPECT_NEAR(qy, 0.f, 1e-5);
    // Widget y runs down from the top while quad coordinates run up from -1 to 1, so y = 0 maps to
    // +1.
    view.unproject(50, 0, qx, qy); // top-left corner of the 300 x 300 quad
    EXPECT_NEAR(qx, -1.f, 1e-5);
    EXPECT_NEAR(qy, 1.f, 1e-5);
    view.unproject(350, 300, qx, qy);
    EXPECT_NEAR(qx, 1.f, 1e-5);
    EXPECT_NEAR(qy, -1.f, 1e-5);
    view.setImage(nullptr);
}

TEST_F(Preview2DView, UploadsEveryFormatTheWayItIsShown)
{
    Preview2D view;
    showAndRender(view, 200, 200);
    // Bottom row of the picture is Image row 0: a red bottom half and a blue top half.
    std::unique_ptr<Image> rgb(constantImage(4, 4, PixelFormat::RGB, 0.f));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            rgb->pixelAt(x, y)[0] = y < 2 ? 1.f : 0.f;
            rgb->pixelAt(x, y)[2] = y < 2 ? 0.f : 1.f;
        }
    view.setImage(rgb.get());
    QImage frame = render(view);
    // The quad fills the 200 x 200 view, so each image row is 50 pixels high; 180 and 20 lie in
    // the lowest and highest rows, well away from the colour seam at 100.
    EXPECT_EQ(frame.pixel(100, 180), qRgb(255, 0, 0));
    EXPECT_EQ(frame.pixel(100, 20), qRgb(0, 0, 255));

    std::unique_ptr<Image> grey(constantImage(4, 4, PixelFormat::Grey, 0.5f));
    view.setImage(grey.get());
    frame = render(view);
    EXPECT_NEAR(qRed(frame.pixel(100, 100)), 128, 1);
    EXPECT_NEAR(qGreen(frame.pixel(100, 100)), 128, 1); // grey, not red
    EXPECT_NEAR(qBlue(frame.pixel(100, 100)), 128, 1);

    std::unique_ptr<Image> rgba(constantImage(4, 4, PixelFormat::RGBA, 0.25f));
    view.setImage(rgba.get());
    frame = render(view);
    EXPECT_NEAR(qGreen(frame.pixel(100, 100)), 64, 1);

    std::unique_ptr<Image> normal(constantImage(4, 4, PixelFormat::Normal, 0.f));
    // Three floats per pixel, so i * 3 + 1 is the y component and the vectors become (0, 1, 0).
    for (int i = 0; i < 16; ++i)
        normal->data[i * 3 + 1] = 1.f;
    normal->invertY = true;
    normal->xyUnsigned = true;
    view.setImage(normal.get());
    frame = render(view);
    // x = 0 is shown as 0 * 0.5 + 0.5, about 128. y = 1 is inverted to -1 and then mapped to 0;
    // without the inversion green would be 255. z stays 0 and is not remapped.
    EXPECT_NEAR(qRed(frame.pixel(100, 100)), 128, 1);
    EXPECT_EQ(qGreen(frame.pixel(100, 100)), 0);
    EXPECT_EQ(qBlue(frame.pixel(100, 100)), 0);
    EXPECT_EQ(normal->data[1], 1.f); // the image keeps its vectors

    // None uploads nothing: the texture keeps the normal map.
    Image none;
    none.reset(4, 4, PixelFormat::RGB);
    // Set after reset, so the image has a size and only its format says there is nothing to
    // upload.
    none.format = PixelFormat::None;
    view.setImage(&none);
    frame = render(view);
    EXPECT_NEAR(qRed(frame.pixel(100, 100)), 128, 1);
    view.setImage(nullptr);
    // A null image brings back the white square, although the last upload was the normal map.
    EXPECT_EQ(render(view).pixel(100, 100), qRgb(255, 255, 255));
}

TEST_F(Preview2DView, EveryReleasePopsOneOverrideCursor)
{
    Preview2D view;
    showAndRender(view, 200, 200);
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    press(view, { 10, 10 }, Qt::LeftButton);
    release(view, { 10, 10 }, Qt::LeftButton);
    // The left press adds no cursor of its own, so its release removes the wait cursor that the
    // test had set.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // More releases than pushes are harmless.
    release(view, { 10, 10 }, Qt::MiddleButton);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(Preview2DView, CaptionLabel)
{
    Preview2D view;
    // The view is never shown here, so the caption must work before any frame is drawn.
    view.setCaption("Input");
    EXPECT_EQ(view.caption(), "Input");
}

} // namespace
