// Painting the guidance maps in the window as a user does: switch a brush on, drag over the
// Generated view with the mouse, take the stroke back with Ctrl+Z and bring it again with
// Ctrl+Shift+Z; the next run hands the painted map to the synthesizer.
#include "WindowFixture.h"

#include "DirectionMapData.h"
#include "Preview2DExtended.h"
#include "ProjectModel.h"
#include "ScaleMapData.h"
#include "SurfaceData.h"
#include "SurfaceGenerator.h"
#include "TextureData.h"
#include "TextureModelItem.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>

#include <vector>

using namespace ProjectData;

namespace {

std::vector<float> samples(const Image* image)
{
    return std::vector<float>(image->data, image->data + image->sampleCount());
}

int differingPixels(const std::vector<float>& a, const Image* image)
{
    int count = 0;
    const size_t channels = image->sampleCount() / (size_t(image->width) * image->height);
    for (size_t p = 0; p < size_t(image->width) * image->height; ++p)
        for (size_t c = 0; c < channels; ++c)
            if (a[p * channels + c] != image->data[p * channels + c]) {
                ++count;
                break;
            }
    return count;
}

} // namespace

class PaintInWindowTest : public WindowTest {
protected:
    SurfaceData* openGeneratedSurfaceWithMaps()
    {
        EXPECT_TRUE(AppTest::writeRampImage(path("wall_col.png"), 48, 32, PixelFormat::RGB));
        TextureModelItem* texture = window->importTextureFiles({ path("wall_col.png") });
        EXPECT_NE(texture, nullptr);
        SurfaceData* surface = window->project()->addSurface(QStringLiteral("Wall"));
        SurfaceLayer& layer = surface->addLayer();
        layer.name = QStringLiteral("Color");
        layer.texture = texture->texture;
        surface->directionMap = window->project()->addDirectionMap();
        surface->scaleMap = window->project()->addScaleMap();
        auto* item = new SurfaceModelItem(surface->name, surface, window->model());
        window->model()->item(ProjectModel::SurfacesRow)->appendRow(item);
        window->openLibraryItem(item);
        window->resize(1500, 950);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        surface->synthesizer->params->TargetWidth = 64;
        surface->synthesizer->params->TargetHeight = 64;
        auto* patch = dynamic_cast<Weftor::ImageSynthesizer::PatchSynthesizerParams*>(surface->synthesizer->params);
        EXPECT_NE(patch, nullptr);
        patch->PatchSize = 16;
        patch->PatchBoundary = 4;
        EXPECT_TRUE(surface->generator->prepare());
        surface->generator->generate({});
        surface->generator->installPendingOutput(); // as the worker thread's end does
        window->onNeedRedraw();
        QTest::qWait(100);
        return surface;
    }

    // A curved drag across the middle of the Generated view.
    void drag()
    {
        Preview2DExtended* view = access->editView();
        const QPoint centre = view->rect().center();
        QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, centre + QPoint(-60, 20));
        // Moves go to the view itself: QTest::mouseMove would move the pointer of the display,
        // which other windows on a shared test display may take.
        for (int i = 1; i <= 12; ++i) {
            const QPoint at = centre + QPoint(-60 + 10 * i, 20 - (i * (12 - i)) / 2);
            QMouseEvent move(
                QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(view, &move);
        }
        QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, centre + QPoint(65, 20));
        QTest::qWait(50);
    }
};

TEST_F(PaintInWindowTest, BrushStrokesChangeTheirMapAreUndoneAndRedoneAndReachTheNextRun)
{
    SurfaceData* surface = openGeneratedSurfaceWithMaps();
    ASSERT_NE(surface->synthesizer->output, nullptr);
    struct Case {
        const char* brush;
        QAbstractButton* button;
        QAbstractButton* overlay;
        Image* map;
    };
    const Case cases[] = {
        { "direction", ui()->DirectionBrush, ui()->ShowDirections, surface->directionMap->image },
        { "scale", ui()->ScaleBrush, ui()->ShowScale, surface->scaleMap->image },
        { "mask", ui()->OutMaskBrush, ui()->ShowMask, window->project()->outputMask },
    };
    ui()->ScaleBrushValue->setValue(170); // a scale of 1.7 over the cleared 1
    ui()->OutMaskBrushValue->setValue(0); // black into the white mask
    for (const Case& c : cases) {
        SCOPED_TRACE(c.brush);
        c.button->setChecked(true);
        ASSERT_TRUE(c.button->isChecked());
        EXPECT_TRUE(c.overlay->isChecked());
        const std::vector<float> before = samples(c.map);
        drag();
        EXPECT_TRUE(c.button->isChecked());
        const int painted = differingPixels(before, c.map);
        EXPECT_GT(painted, 20);
        const std::vector<float> after = samples(c.map);

        QTest::keyClick(access->editView(), Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(differingPixels(before, c.map), 0);
        QTest::keyClick(access->editView(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(differingPixels(after, c.map), 0);
        c.button->setChecked(false);
    }

    // The next run is given the maps as painted.
    std::vector<std::vector<float>> given;
    surface->generator->setPassObserver([&given](const SurfaceGenerator::PassInfo& pass) {
        for (const Image* map :
            { pass.synthesizer->directionMap, pass.synthesizer->scaleMap, pass.synthesizer->outputMask })
            given.push_back(map ? samples(map) : std::vector<float>());
    });
    ASSERT_TRUE(surface->generator->prepare());
    surface->generator->generate({});
    surface->generator->setPassObserver({});
    ASSERT_EQ(given.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(cases[i].brush);
        ASSERT_EQ(given[i].size(), cases[i].map->sampleCount());
        EXPECT_EQ(differingPixels(given[i], cases[i].map), 0);
    }
}

// Undo and redo are the window's: the keys work while a map tool button has the focus (the
// buttons take it when clicked), and the Edit menu holds both with the standard keys.
TEST_F(PaintInWindowTest, UndoAndRedoWorkWhateverHasTheFocus)
{
    SurfaceData* surface = openGeneratedSurfaceWithMaps();
    // Window shortcuts answer in the active window; other programs on a shared test display
    // may hold the display's focus, so the window is made Qt's active one directly.
    QApplication::setActiveWindow(window);
    Image* map = surface->directionMap->image;
    const std::vector<float> before = samples(map);
    ui()->DirectionBrushFillAngle->setValue(70);
    ui()->DirectionBrushFill->click();
    ui()->DirectionBrushFill->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), ui()->DirectionBrushFill);
    ASSERT_GT(differingPixels(before, map), 0);
    const std::vector<float> filled = samples(map);

    QTest::keyClick(ui()->DirectionBrushFill, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(differingPixels(before, map), 0);
    QTest::keyClick(ui()->DirectionBrushFill, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(differingPixels(filled, map), 0);

    QMenu* edit = window->findChild<QMenu*>(QStringLiteral("menuEdit"));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->title(), QStringLiteral("Edit"));
    auto* undo = window->findChild<QAction*>(QStringLiteral("actionUndo"));
    auto* redo = window->findChild<QAction*>(QStringLiteral("actionRedo"));
    ASSERT_NE(undo, nullptr);
    ASSERT_NE(redo, nullptr);
    EXPECT_TRUE(edit->actions().contains(undo));
    EXPECT_TRUE(edit->actions().contains(redo));
    EXPECT_TRUE(undo->shortcuts().contains(QKeySequence(QKeySequence::Undo)));
    EXPECT_TRUE(redo->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)));
    undo->trigger();
    EXPECT_EQ(differingPixels(before, map), 0);
    redo->trigger();
    EXPECT_EQ(differingPixels(filled, map), 0);
}
