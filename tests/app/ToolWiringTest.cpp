// The controls of the 2D tool area and of the 3D dock, driven in the real window: what each
// control hands to its view (with the conversions of slider positions), the brush buttons'
// interlocks, island picking, the pop-ups, the colour dialog, the lighting presets and the
// UV seam command.
#include "WindowFixture.h"

#include "DirectionMapData.h"
#include "Mesh.h"
#include "MessageRecorder.h"
#include "Preview2D.h"
#include "Preview2DExtended.h"
#include "Preview3D.h"
#include "ProjectModel.h"
#include "ScaleMapData.h"
#include "SurfaceData.h"
#include "SurfaceGenerator.h"
#include "TextureData.h"
#include "TextureModelItem.h"
#include "WaitDialog.h"

#include <QAbstractSlider>
#include <QAction>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QListView>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <cmath>

using namespace ProjectData;

namespace {

// Sets a control as the user would: slider position, spin box value, combo index, toggle state;
// a plain button is clicked.
void setControl(QWidget* control, double value)
{
    // Fractions are cut off by the int conversions, so 37.9 would set a slider to 37. A widget of
    // another kind falls through unchanged, and the check that follows then has to notice it.
    if (auto* slider = qobject_cast<QAbstractSlider*>(control))
        slider->setValue(int(value));
    else if (auto* doubleSpin = qobject_cast<QDoubleSpinBox*>(control))
        doubleSpin->setValue(value);
    else if (auto* spin = qobject_cast<QSpinBox*>(control))
        spin->setValue(int(value));
    else if (auto* combo = qobject_cast<QComboBox*>(control))
        combo->setCurrentIndex(int(value));
    else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        // Setting the state emits toggled but not clicked, and emits nothing when the button is
        // already in that state. A plain button has no state to set, so it gets a real click and
        // its value is ignored.
        if (button->isCheckable())
            button->setChecked(value != 0.0);
        else
            button->click();
    }
}

} // namespace

// Shared steps for the tests below: one helper brings up a window with an open surface, the other
// runs a synthesis on it. The view accessors are public because the probes of the value table
// reach them through a plain ToolWiringTest pointer, which does not give a derived test class
// access to protected members.
class ToolWiringTest : public WindowTest {
protected:
    // Top-level rows of the library tree. Row 0 holds the surfaces, and row 1 holds the imported
    // textures, whose first child the guide image test reads.
    QStandardItem* root(int row) const { return window->model()->item(row); }

    // A standard surface with a 48 x 32 colour texture, a direction and a scale map, open in
    // its panel and shown in the views. The window is on screen so that the views have OpenGL.
    SurfaceData* openSurfaceWithMaps(bool withMaps = true)
    {
        // The height of 32 matters: the zoom test computes its 1:1 zoom from it. EXPECT is used
        // throughout this helper because ASSERT needs a function that returns void.
        EXPECT_TRUE(AppTest::writeRampImage(path("wall_col.png"), 48, 32, PixelFormat::RGB));
        TextureModelItem* texture = window->importTextureFiles({ path("wall_col.png") });
        EXPECT_NE(texture, nullptr);
        SurfaceData* surface = window->project()->addSurface(QStringLiteral("Wall"));
        SurfaceLayer& layer = surface->addLayer();
        layer.name = QStringLiteral("Color");
        layer.texture = texture->texture;
        // Without the maps the edit view is left with a null direction map, which is the state the
        // test of the refused brushes starts from.
        if (withMaps) {
            surface->directionMap = window->project()->addDirectionMap();
            surface->scaleMap = window->project()->addScaleMap();
        }
        // The tree item is built by hand and must be appended before the slot is called, since an
        // item has a valid index only once it belongs to a model.
        auto* item = new SurfaceModelItem(surface->name, surface, window->model());
        root(0)->appendRow(item);
        window->on_Library_ListView_Surfaces_doubleClicked(item->index());
        window->resize(1500, 950);
        // Showing the window comes after the surface is open. The wait returns once the window
        // system has exposed it, and tests that need a painted frame rely on that.
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        return surface;
    }

    // Runs a synthesis of the open surface to completion on this thread.
    void generate(SurfaceData* surface, int size)
    {
        // Sizes and patch settings go in before prepare(), so that the run starts with them. A
        // failing ASSERT in this helper leaves only the helper, and the calling test goes on.
        surface->synthesizer->params->TargetWidth = size;
        surface->synthesizer->params->TargetHeight = size;
        // The parameters are held through a base pointer. A null result means that the surface
        // uses some other synthesizer, to which the patch settings would not apply.
        auto* patch = dynamic_cast<Weftor::ImageSynthesizer::PatchSynthesizerParams*>(surface->synthesizer->params);
        ASSERT_NE(patch, nullptr);
        patch->PatchSize = 16;
        patch->PatchBoundary = 4;
        // The run has three steps in a fixed order: prepare, generate, install the output. Where a
        // test wants only the state of a started run, it calls prepare() alone and undoes it with
        // discardPrepared().
        ASSERT_TRUE(surface->generator->prepare());
        surface->generator->generate({});
        surface->generator->installPendingOutput(); // as the worker thread's end does
        ASSERT_NE(surface->synthesizer->output, nullptr);
        // Refreshes the views with the new output. This refresh also releases the direction and
        // scale brushes, so a test must press those after generating, not before.
        window->onNeedRedraw();
    }

public:
    using WindowTest::ui;
    // These ask the window's access object on each call rather than storing a pointer, so a probe
    // reads the view as it is at that moment.
    Preview2D* input() const { return access->inputView(); }
    Preview2DExtended* edit() const { return access->editView(); }
    Preview3D* preview() const { return access->preview3D(); }
};

// ---- Value conversions ----

struct ControlCase {
    // Object name of the widget, looked up at run time. A renamed control therefore fails the test
    // instead of the build.
    const char* control;
    // In the control's own units: a slider position, a spin box value, a combo index, or 0 and 1
    // for a toggle.
    double value;
    // Evaluated after the control was set. It reads either the view or a partner control that has
    // to follow, as with the fill angle and its dial.
    std::function<double(ToolWiringTest*)> probe;
    // Held as double for every kind of result, so flags compare as 0 or 1 and enum values as their
    // number.
    double expected;
};

// Walks one table through one window, so state carries over from row to row and the order matters.
// The row that sets UVTilingV to 4 expects U to be still 2.5 from two rows before. Brush sizes are
// thousandths (37 gives 0.037), most other sliders hundredths (42 gives 0.42). EnvmapScaler has
// two ranges: up to 50 the position is divided by 50, so 25 gives 0.5; above it each step adds
// 0.1, so 51 gives 1.1 and 100 gives 6.
TEST_F(ToolWiringTest, EveryControlHandsItsConvertedValueToItsView)
{
    // The maps are needed here because the table also drives the direction and scale controls of
    // the edit view.
    openSurfaceWithMaps();
    auto e = [](ToolWiringTest* t) { return t->edit(); };
    auto p = [](ToolWiringTest* t) { return t->preview(); };
    // Positions that integer division would turn into 0, and envmap positions on both ranges.
    const ControlCase cases[] = {
        { "DirectionBrushSize", 37, [&](auto* t) { return e(t)->directionBrushSettings().size; }, 0.037 },
        { "DirectionBrushHardness", 42, [&](auto* t) { return e(t)->directionBrushSettings().hardness; }, 0.42 },
        { "DirectionBrushOpacity", 13, [&](auto* t) { return e(t)->directionBrushSettings().opacity; }, 0.13 },
        { "DirectionBrushEdgeRepeat", 0, [&](auto* t) { return e(t)->directionBrushSettings().edgeRepeat; }, 0 },
        { "DirectionBrushFillAngle", 200, [&](auto* t) { return e(t)->fillAngle(); }, 200 },
        { "DirectionBrushFillAngle", 210, [](auto* t) { return t->ui()->DirectionBrushFillDirection->value(); }, 210 },
        { "DirectionBrushFillDirection", 180, [&](auto* t) { return e(t)->fillAngle(); }, 180 },
        { "DirectionBrushFillDirection", 45, [](auto* t) { return t->ui()->DirectionBrushFillAngle->value(); }, 45 },
        { "AutoDirectionMode", 4, [&](auto* t) { return e(t)->autoMode(); }, 4 },
        { "ScaleBrushValue", 150, [&](auto* t) { return e(t)->scaleBrushSettings().value; }, 1.5 },
        { "ScaleBrushSize", 25, [&](auto* t) { return e(t)->scaleBrushSettings().size; }, 0.025 },
        { "ScaleBrushHardness", 61, [&](auto* t) { return e(t)->scaleBrushSettings().hardness; }, 0.61 },
        { "ScaleBrushOpacity", 71, [&](auto* t) { return e(t)->scaleBrushSettings().opacity; }, 0.71 },
        { "ScaleBrushEdgeREpeate", 0, [&](auto* t) { return e(t)->scaleBrushSettings().edgeRepeat; }, 0 },
        { "ScaleBrushFillSizeDoubleSpinBox", 1.5, [&](auto* t) { return e(t)->scaleFillValue(); }, 1.5 },
        { "ScaleBrushFillSizeDoubleSpinBox", 1.3, [](auto* t) { return t->ui()->ScaleBrushFillSizeSlider->value(); },
            130 },
        { "ScaleBrushFillSizeSlider", 30, [&](auto* t) { return e(t)->scaleFillValue(); }, 0.3 },
        { "ScaleBrushFillSizeSlider", 170, [](auto* t) { return t->ui()->ScaleBrushFillSizeDoubleSpinBox->value(); },
            1.7 },
        { "ScaleBrushFillOpacity", 45, [&](auto* t) { return e(t)->scaleFillOpacity(); }, 0.45 },
        { "OutMaskBrushValue", 1, [&](auto* t) { return e(t)->maskBrushSettings().value; }, 1 },
        { "OutMaskBrushSize", 80, [&](auto* t) { return e(t)->maskBrushSettings().size; }, 0.08 },
        { "GuideImageVisibility", 33, [&](auto* t) { return e(t)->guideVisibility(); }, 0.33 },
        { "ShowDestImg", 0, [&](auto* t) { return e(t)->showImage(); }, 0 },
        { "ShowUV", 1, [&](auto* t) { return e(t)->showUV(); }, 1 },
        { "ShowDirections", 1, [&](auto* t) { return e(t)->showDirections(); }, 1 },
        { "ShowScale", 1, [&](auto* t) { return e(t)->showScale(); }, 1 },
        { "ShowMask", 1, [&](auto* t) { return e(t)->showMask(); }, 1 },
        { "ShowGuideImage", 1, [&](auto* t) { return e(t)->showGuide(); }, 1 },
        { "Render3DCameraFov", 61, [&](auto* t) { return p(t)->fieldOfView(); }, 61 },
        { "LightingMode", 3, [&](auto* t) { return p(t)->lightingMode(); }, 3 },
        { "EnvironmentMode", 2, [&](auto* t) { return p(t)->environmentMode(); }, 2 },
        { "Render3DEnvironmentScaler", 27, [&](auto* t) { return p(t)->environmentScalerValue(); }, 0.27 },
        { "LightSourceScaler", 55, [&](auto* t) { return p(t)->lightScalerValue(); }, 0.55 },
        { "Render3DMetalness", 35, [&](auto* t) { return p(t)->metalnessValue(); }, 0.35 },
        { "Render3DRoughness", 65, [&](auto* t) { return p(t)->roughnessValue(); }, 0.65 },
        { "Render3DBackgroundMode", 1, [&](auto* t) { return p(t)->backgroundMode(); }, 1 },
        { "Render3DEnvironmentMap", 2, [&](auto* t) { return p(t)->environmentMapSet(); }, 2 },
        { "EnvmapScaler", 25, [&](auto* t) { return p(t)->environmentMapScalerValue(); }, 0.5 },
        { "EnvmapScaler", 50, [&](auto* t) { return p(t)->environmentMapScalerValue(); }, 1 },
        { "EnvmapScaler", 51, [&](auto* t) { return p(t)->environmentMapScalerValue(); }, 1.1 },
        { "EnvmapScaler", 100, [&](auto* t) { return p(t)->environmentMapScalerValue(); }, 6 },
        { "EnvmapScaler", 7, [&](auto* t) { return p(t)->environmentMapScalerValue(); }, 0.14 },
        { "NormalScaleSlider", 31, [&](auto* t) { return p(t)->normalScaleValue(); }, 0.31 },
        { "DisplaceScaleSlider", 83, [&](auto* t) { return p(t)->displacementScaleValue(); }, 0.83 },
        { "UVTilingU", 2.5, [&](auto* t) { return p(t)->uvTilingValue().x(); }, 2.5 },
        { "UVTilingV", 3.25, [&](auto* t) { return p(t)->uvTilingValue().y(); }, 3.25 },
        { "UVTilingV", 4, [&](auto* t) { return p(t)->uvTilingValue().x(); }, 2.5 },
        { "Render3DModelSphere", 1, [&](auto* t) { return p(t)->modelType(); }, Preview3D::Sphere },
        { "Render3DModelPlane", 1, [&](auto* t) { return p(t)->modelType(); }, Preview3D::Plane },
        { "Render3DModelCylinder", 1, [&](auto* t) { return p(t)->modelType(); }, Preview3D::Cylinder },
        { "Render3DModelBox", 1, [&](auto* t) { return p(t)->modelType(); }, Preview3D::Cube },
    };
    // The trace names the control and the value, without which a failure in the shared check below
    // could not be told apart from one in another row.
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(std::string(c.control) + " := " + std::to_string(c.value));
        QWidget* control = window->findChild<QWidget*>(QString::fromLatin1(c.control));
        // A missing control ends the whole test, not just its row, because the next line would use
        // the null pointer.
        ASSERT_NE(control, nullptr);
        setControl(control, c.value);
        // The tolerance takes up float rounding only. A position divided as an integer would give
        // 0 instead of 0.037 and fail clearly.
        EXPECT_NEAR(c.probe(this), c.expected, 1e-6);
    }
}

// Drives the same view settings through the window's actions. The layer part compares each
// action's check mark with the preview instead of a fixed value, so it does not depend on which
// layers are visible at the start.
TEST_F(ToolWiringTest, ModelActionsAndVisibleLayerActionsReachThePreview)
{
    openSurfaceWithMaps();
    const std::pair<QAction*, int> models[]
        = { { ui()->actionSphere, Preview3D::Sphere }, { ui()->actionPlane, Preview3D::Plane },
              { ui()->actionCylinder, Preview3D::Cylinder }, { ui()->actionCube, Preview3D::Cube } };
    for (const auto& [action, type] : models) {
        action->trigger();
        EXPECT_EQ(preview()->modelType(), type) << action->objectName().toStdString();
    }

    const std::pair<QAction*, int> layers[] = { { ui()->actionColor, Preview3D::ColorSlot },
        { ui()->actionNormal, Preview3D::NormalSlot }, { ui()->actionDisplacement, Preview3D::DisplacementSlot },
        { ui()->actionAmbientOcclusion, Preview3D::AmbientOcclusionSlot },
        { ui()->actionRoughness, Preview3D::RoughnessSlot }, { ui()->actionMetalness, Preview3D::MetalnessSlot } };
    // Each action is triggered twice, which brings its layer back to where it was before the next
    // one is tried.
    for (const auto& [action, slot] : layers) {
        SCOPED_TRACE(action->objectName().toStdString());
        // Checked before the first trigger as well: a mark that starts out of step with the
        // preview would stay wrong through every toggle.
        EXPECT_EQ(action->isChecked(), preview()->layerVisible(slot));
        action->trigger();
        EXPECT_EQ(action->isChecked(), preview()->layerVisible(slot));
        // Only this slot changed.
        for (const auto& [other, otherSlot] : layers) {
            // A handler that wrote to a neighbouring slot would leave that slot's mark and its
            // visibility different, and this comparison finds it.
            if (otherSlot != slot) {
                EXPECT_EQ(other->isChecked(), preview()->layerVisible(otherSlot));
            }
        }
        action->trigger();
        EXPECT_EQ(action->isChecked(), preview()->layerVisible(slot));
    }
}

// Each view gets its own zoom and pan, different from the other's, so a button wired to the wrong
// view changes a number that is checked here.
TEST_F(ToolWiringTest, ZoomButtonsActOnTheirOwnView)
{
    openSurfaceWithMaps();
    ASSERT_NE(input()->image(), nullptr);
    // The arguments are zoom, then the two pans. None of the pans is 0, since 0 is what the Fit
    // buttons are expected to produce.
    input()->setView(3.f, 0.4f, 0.2f);
    edit()->setImage(input()->image()); // any image; the surface is not generated yet
    edit()->setView(2.f, 0.3f, 0.1f);
    ui()->InputZoom11->click();
    // Zoom is measured against the height of the view: at 1:1 the 32 image rows take 32 of its
    // pixels. In a view 640 pixels high that would be 0.05.
    EXPECT_FLOAT_EQ(input()->zoom(), 32.f / float(input()->height()));
    EXPECT_FLOAT_EQ(edit()->zoom(), 2.f);
    ui()->InputZoomFit->click();
    EXPECT_FLOAT_EQ(input()->panX(), 0.f);
    // The Fit button of the input view must leave the pan of the edit view at the value given
    // above.
    EXPECT_FLOAT_EQ(edit()->panX(), 0.3f);
    ui()->GeneratedZoom11->click();
    EXPECT_FLOAT_EQ(edit()->zoom(), 32.f / float(edit()->height()));
    ui()->GeneratedZoomFit->click();
    EXPECT_FLOAT_EQ(edit()->panY(), 0.f);
    // The edit view was showing the input view's image, so that pointer is taken away again before
    // the window is torn down.
    edit()->setImage(nullptr);
}

// ---- Map commands ----

TEST_F(ToolWiringTest, FillClearAndSmoothButtonsChangeTheOpenSurfacesMaps)
{
    // The pointers are taken once and read after each click, so the test also relies on the
    // commands writing into the existing images and not replacing them.
    SurfaceData* surface = openSurfaceWithMaps();
    Image* direction = surface->directionMap->image;
    Image* scale = surface->scaleMap->image;
    Image* mask = window->project()->outputMask;
    // Confirms that the view edits the surface's own maps. Otherwise the clicks below would change
    // images that these pointers do not see.
    ASSERT_EQ(edit()->directionMap(), direction);
    ASSERT_EQ(edit()->scaleMap(), scale);

    // The fill uses 3.14 for pi, as the painting tools do.
    ui()->DirectionBrushFillDirection->setValue(180);
    // A direction is stored as cosine and sine of its angle. With 3.14 the sine at 180 degrees is
    // about 0.0016 and not 0, far outside the tolerance, so the check tells this constant from a
    // more exact pi.
    ui()->DirectionBrushFill->click();
    EXPECT_NEAR(direction->pixelAt(5, 7)[0], std::cos(3.14f), 1e-6);
    EXPECT_NEAR(direction->pixelAt(5, 7)[1], std::sin(3.14f), 1e-6);
    // Clearing writes the direction (0, 1), which is 90 degrees, and not a zero vector.
    ui()->DirectionBrushClear->click();
    EXPECT_NEAR(direction->pixelAt(5, 7)[0], 0.f, 1e-6);
    EXPECT_NEAR(direction->pixelAt(5, 7)[1], 1.f, 1e-6);
    // The quick fill takes the angle from the other control of the linked pair. At 0 degrees the
    // cosine is 1, which differs from the cleared value of 0.
    ui()->DirectionBrushFillAngle->setValue(0);
    ui()->DirectionBrushFillQuick->click();
    EXPECT_NEAR(direction->pixelAt(9, 9)[0], 1.f, 1e-6);

    // One odd direction is spread over its neighbours by the smoothing.
    ui()->DirectionBrushClear->click();
    // Written straight into the image: one pixel pointing along (1, 0) in a field of (0, 1).
    direction->pixelAt(100, 100)[0] = 1.f;
    direction->pixelAt(100, 100)[1] = 0.f;
    ui()->DirectionMapSmooth->click();
    // Both sides are checked: the neighbour has to gain some of the odd direction and the pixel
    // itself has to lose some.
    EXPECT_GT(direction->pixelAt(101, 100)[0], 0.f);
    EXPECT_LT(direction->pixelAt(100, 100)[0], 1.f);

    // The spin box holds the factor itself, while the slider used further down holds hundredths,
    // so its 50 fills with 0.5.
    ui()->ScaleBrushFillSizeDoubleSpinBox->setValue(1.5);
    ui()->ScaleBrushFill->click();
    EXPECT_NEAR(scale->pixelAt(3, 3)[0], 1.5f, 1e-6);
    // A cleared scale map holds 1, not 0.
    ui()->ScaleBrushClear->click();
    EXPECT_NEAR(scale->pixelAt(3, 3)[0], 1.f, 1e-6);
    ui()->ScaleBrushFillSizeSlider->setValue(50);
    ui()->ScaleBrushFillQuick->click();
    EXPECT_NEAR(scale->pixelAt(3, 3)[0], 0.5f, 1e-6);
    // A single 2 in a field of 0.5; after smoothing, its neighbour has to rise above 0.5.
    scale->pixelAt(50, 50)[0] = 2.f;
    ui()->ScaleMapSmooth->click();
    EXPECT_GT(scale->pixelAt(51, 50)[0], 0.5f);

    // The two mask buttons are opposites: this one sets 0 and the plain Clear sets 1. Running them
    // in this order makes the second check depend on a real change.
    ui()->OutMaskClearBlack->click();
    EXPECT_EQ(mask->pixelAt(4, 4)[0], 0.f);
    ui()->OutMaskClear->click();
    EXPECT_EQ(mask->pixelAt(4, 4)[0], 1.f);
}

// ---- Brush buttons ----

TEST_F(ToolWiringTest, ABrushWithoutItsMapStaysOff)
{
    // Opens the surface without a direction or scale map.
    openSurfaceWithMaps(false);
    ASSERT_EQ(edit()->directionMap(), nullptr);
    // The press is undone by the window itself, so the button reads as unchecked straight after it
    // was set. The overlay must not come on either, as there is no map to show.
    ui()->DirectionBrush->setChecked(true);
    EXPECT_FALSE(ui()->DirectionBrush->isChecked());
    EXPECT_FALSE(edit()->directionBrushActive());
    EXPECT_FALSE(ui()->ShowDirections->isChecked());
    ui()->ScaleBrush->setChecked(true);
    EXPECT_FALSE(ui()->ScaleBrush->isChecked());
    EXPECT_FALSE(edit()->scaleBrushActive());
    // The output mask always exists.
    ui()->OutMaskBrush->setChecked(true);
    EXPECT_TRUE(ui()->OutMaskBrush->isChecked());
    EXPECT_TRUE(edit()->maskBrushActive());
}

// Each press must release the button that was down before, start its own brush and end the others,
// and turn on the overlay of its map.
TEST_F(ToolWiringTest, BrushButtonsAreExclusiveAndShowTheirOverlay)
{
    openSurfaceWithMaps();
    struct Step {
        QAbstractButton* press;
        bool direction, scale, mask; // buttons (and brushes) down afterwards
        // The show button that must be on after the press. Overlays left on by earlier steps are
        // not checked.
        QAbstractButton* overlay;
    };
    // The first button comes round again at the end, so each of the three brushes is replaced by
    // another one once.
    const Step steps[] = {
        { ui()->DirectionBrush, true, false, false, ui()->ShowDirections },
        { ui()->ScaleBrush, false, true, false, ui()->ShowScale },
        { ui()->OutMaskBrush, false, false, true, ui()->ShowMask },
        { ui()->DirectionBrush, true, false, false, ui()->ShowDirections },
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.press->objectName().toStdString());
        s.press->setChecked(true);
        EXPECT_EQ(ui()->DirectionBrush->isChecked(), s.direction);
        EXPECT_EQ(ui()->ScaleBrush->isChecked(), s.scale);
        EXPECT_EQ(ui()->OutMaskBrush->isChecked(), s.mask);
        // Button and brush are checked separately, because a button could pop up while the view
        // goes on painting with its brush.
        EXPECT_EQ(edit()->directionBrushActive(), s.direction);
        EXPECT_EQ(edit()->scaleBrushActive(), s.scale);
        EXPECT_EQ(edit()->maskBrushActive(), s.mask);
        EXPECT_TRUE(s.overlay->isChecked());
    }
    // Toggling the live one off ends the brush.
    ui()->DirectionBrush->setChecked(false);
    EXPECT_FALSE(edit()->directionBrushActive());

    // A surface refresh lets go of the direction and scale brushes.
    ui()->ScaleBrush->setChecked(true);
    ASSERT_TRUE(edit()->scaleBrushActive());
    // The scale brush is live at this point, so the release seen below can come only from the
    // refresh.
    window->onNeedRedraw();
    EXPECT_FALSE(ui()->ScaleBrush->isChecked());
    EXPECT_FALSE(edit()->scaleBrushActive());
}

// Follows one round of island picking: it ends the running brush, puts the view in its selection
// mode, and leaves that mode on the view's own signal.
TEST_F(ToolWiringTest, IslandSelectionSwitchesTheBrushesOffUntilTheMaskIsBuilt)
{
    openSurfaceWithMaps();
    ui()->OutMaskBrush->setChecked(true);
    ASSERT_TRUE(edit()->maskBrushActive());
    // Pressing the mask brush turned this overlay on. It is switched off by hand so that finding
    // it on at the end proves the finished mask brought it back.
    ui()->ShowMask->setChecked(false);

    ui()->OutMaskLoadFromUV->setChecked(true);
    EXPECT_FALSE(ui()->OutMaskBrush->isChecked());
    EXPECT_FALSE(edit()->maskBrushActive());
    EXPECT_FALSE(edit()->directionBrushActive());
    // The mode lasts until the view reports its end, so the button stays down in the meantime.
    EXPECT_TRUE(edit()->islandSelectionMode());

    // The view reports the finished mask: the picking ends and the mask is shown.
    emit edit()->UVIslandSelectionEnded();
    // The signal is emitted by the test in place of the view, so this covers the window's reaction
    // and not the building of the mask.
    EXPECT_FALSE(ui()->OutMaskLoadFromUV->isChecked());
    EXPECT_FALSE(edit()->islandSelectionMode());
    EXPECT_TRUE(ui()->ShowMask->isChecked());
    EXPECT_TRUE(edit()->showMask());
}

// Unlike the picking above, this button takes the islands of the whole model at once, and the mask
// is written only when the view draws.
TEST_F(ToolWiringTest, AllIslandsButtonSwitchesTheBrushesOffAndFillsTheMaskFromTheModel)
{
    openSurfaceWithMaps();
    ui()->Render3DModelPlane->click();
    // The islands come from the mesh held by the edit view, so it has to be the very mesh the
    // preview shows.
    ASSERT_EQ(edit()->mesh(), preview()->currentMesh());
    Image* mask = window->project()->outputMask;
    // With the mask at 0 everywhere, a 1 in the middle can come only from the fill.
    ui()->OutMaskClearBlack->click();
    ui()->ScaleBrush->setChecked(true);
    ui()->OutMaskLoadFromUVAll->click();
    EXPECT_FALSE(ui()->ScaleBrush->isChecked());
    EXPECT_FALSE(edit()->scaleBrushActive());
    // The request is served by the view's next frame.
    QTest::qWait(50);
    // Asks for a paint directly, in case no frame was drawn during the wait. The events are then
    // processed before the mask is read.
    edit()->repaint();
    QCoreApplication::processEvents();
    // The middle of the mask is read because the plane's UV island covers it.
    EXPECT_EQ(mask->pixelAt(int(mask->width / 2), int(mask->height / 2))[0], 1.f);
}

// ---- Pop-ups ----

TEST_F(ToolWiringTest, PopupsOpenWithTheirTopRightCornerAtThePlusButton)
{
    // The pop-ups are placed from the button's position on screen, so the window has to be laid
    // out and shown first.
    openSurfaceWithMaps();
    const std::pair<QAbstractButton*, QWidget*> popups[] = {
        { ui()->DirectionalBrushAdvanced, ui()->DirectionalBrushProperties },
        { ui()->DirectionalBrushFillAdvanced, ui()->DirectionBrushFillProperties },
        { ui()->ScaleBrushAdvanced, ui()->ScaleBrushProperties },
        { ui()->ScaleBrushFillAdvanced, ui()->ScaleBrushFillProperties },
        { ui()->OutMaskBrushAdvanced, ui()->OutMaskBrushProperties },
        { ui()->AutoDirectionAdvanced, ui()->AutoDirectionProperties },
    };
    for (const auto& [button, popup] : popups) {
        SCOPED_TRACE(button->objectName().toStdString());
        button->click();
        EXPECT_TRUE(popup->isVisible());
        // The pop-up ends just left of a point 10 pixels below the button's top left corner. The 1
        // subtracted comes from QRect, whose right edge is left + width - 1: with the anchor at x
        // 500 and a width of 200, the pop-up starts at 300 and its right edge is 499.
        const QPoint anchor = button->mapToGlobal(QPoint(0, 10));
        EXPECT_EQ(popup->geometry().topRight(), QPoint(anchor.x() - 1, anchor.y()));
        // Taken while the pop-up is open, to compare with the second opening. A size that grew or
        // shrank at each opening would also move the left edge.
        const QSize size = popup->size();
        popup->hide();
        // Opened again, it keeps its size and place.
        button->click();
        EXPECT_EQ(popup->size(), size);
        EXPECT_EQ(popup->geometry().topRight(), QPoint(anchor.x() - 1, anchor.y()));
        popup->hide();
    }
    // The guide pop-up toggles.
    ui()->GuideImageAdvanced->click();
    ASSERT_TRUE(ui()->GuideImageProperties->isVisible());
    // This pop-up hangs 16 pixels below the top of its button, where the others use 10.
    const QPoint anchor = ui()->GuideImageAdvanced->mapToGlobal(QPoint(0, 16));
    EXPECT_EQ(ui()->GuideImageProperties->geometry().topRight(), QPoint(anchor.x() - 1, anchor.y()));
    // The slot is called by name while the pop-up is still open, and this second call has to close
    // it.
    QMetaObject::invokeMethod(window, "on_GuideImageAdvanced_clicked");
    EXPECT_FALSE(ui()->GuideImageProperties->isVisible());
}

// Picks a texture in the modal chooser and follows it to the view and to the button, then checks
// that Cancel leaves the choice alone.
TEST_F(ToolWiringTest, GuideImageIsChosenFromTheTexturesAndShownOnItsButton)
{
    SurfaceData* surface = openSurfaceWithMaps();
    TextureData* texture = surface->layers[0].texture;
    // The answer is set up before the click, because the click does not return until the modal
    // dialog has closed.
    AppTest::answerNextModal([](QWidget* modal) {
        auto* list = modal->findChild<QListView*>(QStringLiteral("TextureListView"));
        ASSERT_NE(list, nullptr);
        // The list shows the children of its root index, so the first texture is looked up under
        // that index and not at the top of the model.
        const QModelIndex first = list->model()->index(0, 0, list->rootIndex());
        QMetaObject::invokeMethod(modal, "on_TextureListView_clicked", Q_ARG(QModelIndex, first));
        modal->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
    });
    ui()->SelectGuideImageButton->click();
    // The guide is the texture's own image, compared by pointer.
    EXPECT_EQ(edit()->guideImage(), texture->image);
    // The picked texture replaces the button's caption with an icon, and its tool tip is the one
    // of the texture's entry in the library tree.
    EXPECT_TRUE(ui()->SelectGuideImageButton->text().isEmpty());
    EXPECT_FALSE(ui()->SelectGuideImageButton->icon().isNull());
    EXPECT_EQ(ui()->SelectGuideImageButton->toolTip(), root(1)->child(0)->toolTip());

    // Cancel keeps the guide.
    AppTest::answerNextModal([](QWidget* modal) {
        modal->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Cancel)->click();
    });
    ui()->SelectGuideImageButton->click();
    EXPECT_EQ(edit()->guideImage(), texture->image);
}

// ---- Background colour and lighting presets ----

TEST_F(ToolWiringTest, BackgroundColourDialogStartsAtThePreviewsColourAndSetsSwatchAndPreview)
{
    openSurfaceWithMaps();
    // These components are exactly 51, 102 and 153 of 255, so rounding to 8 bits in the dialog
    // cannot change them and the exact comparison below holds.
    preview()->setBackgroundColor(0.2f, 0.4f, 0.6f);
    QColor offered;
    AppTest::answerNextModal([&offered](QWidget* modal) {
        auto* dialog = qobject_cast<QColorDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        // Read before the new colour is set, as it is the colour the dialog opened with.
        offered = dialog->currentColor();
        dialog->setCurrentColor(QColor(10, 200, 30));
        dialog->accept();
    });
    ui()->Render3DBackgroundColor->click();
    EXPECT_EQ(offered, QColor::fromRgbF(0.2, 0.4, 0.6));
    // The hexadecimal form of 10, 200, 30. The preview gets the same numbers divided by 255.
    EXPECT_EQ(ui()->Render3DBackgroundColor->styleSheet(), QStringLiteral("background-color: #0ac81e"));
    EXPECT_NEAR(preview()->backgroundColor().x(), 10.f / 255.f, 1e-6);
    EXPECT_NEAR(preview()->backgroundColor().y(), 200.f / 255.f, 1e-6);
    EXPECT_NEAR(preview()->backgroundColor().z(), 30.f / 255.f, 1e-6);

    // A cancelled dialog changes nothing.
    AppTest::answerNextModal([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
    ui()->Render3DBackgroundColor->click();
    EXPECT_EQ(ui()->Render3DBackgroundColor->styleSheet(), QStringLiteral("background-color: #0ac81e"));
    EXPECT_NEAR(preview()->backgroundColor().y(), 200.f / 255.f, 1e-6);
}

// One preset button with the state it must leave behind. The fields follow the order of the
// controls in the dock, not the order of the preview's calls.
struct PresetCase {
    const char* button;
    // Combo indices for lighting, environment and background; slider positions in hundredths for
    // the other four.
    int lighting, environment, environmentScaler, lightScaler, metalness, roughness, background;
    // The background colour in 8-bit components, which the preview holds divided by 255.
    QColor colour;
};

// Checks the controls and the preview separately for each preset, since a control could show the
// right position while the view was never told.
TEST_F(ToolWiringTest, LightingPresetsSetEveryControlAndThePreview)
{
    openSurfaceWithMaps();
    // The first row is repeated at the end, so this preset is applied both to the window as it
    // opens and after the others have changed the settings.
    const PresetCase presets[] = {
        { "LightingPresetDiffFresSpecRembrHdr", 5, 2, 50, 65, 50, 35, 1, QColor(128, 153, 179) },
        { "LightingPresetNoLight", 0, 0, 0, 100, 0, 100, 0, QColor(0, 0, 0) },
        { "LightingPresetDiffRembr", 3, 2, 50, 100, 0, 100, 0, QColor(0, 0, 0) },
        { "LightingPresetDiffSpecRembr", 2, 2, 50, 85, 30, 60, 0, QColor(0, 0, 0) },
        { "LightingPresetDiffMoreSpecRembr", 3, 2, 50, 70, 30, 40, 0, QColor(0, 0, 0) },
        { "LightingPresetDiffFresRembr", 4, 2, 50, 100, 0, 80, 0, QColor(0, 0, 0) },
        { "LightingPresetDiffFresSpecRembrHdr", 5, 2, 50, 65, 50, 35, 1, QColor(128, 153, 179) },
    };
    for (const PresetCase& c : presets) {
        SCOPED_TRACE(c.button);
        // Somewhere else first, so that every control has to move.
        ui()->EnvmapScaler->setValue(90);
        window->findChild<QPushButton*>(QString::fromLatin1(c.button))->click();
        EXPECT_EQ(ui()->LightingMode->currentIndex(), c.lighting);
        EXPECT_EQ(ui()->EnvironmentMode->currentIndex(), c.environment);
        EXPECT_EQ(ui()->Render3DEnvironmentScaler->value(), c.environmentScaler);
        EXPECT_EQ(ui()->LightSourceScaler->value(), c.lightScaler);
        EXPECT_EQ(ui()->Render3DMetalness->value(), c.metalness);
        EXPECT_EQ(ui()->Render3DRoughness->value(), c.roughness);
        EXPECT_EQ(ui()->Render3DBackgroundMode->currentIndex(), c.background);
        // No preset has a column for this slider because they all put it at 50, which is a factor
        // of 1. The 90 set above stands for a factor of 5.
        EXPECT_EQ(ui()->EnvmapScaler->value(), 50);

        EXPECT_EQ(preview()->lightingMode(), c.lighting);
        EXPECT_EQ(preview()->environmentMode(), c.environment);
        EXPECT_NEAR(preview()->environmentScalerValue(), c.environmentScaler / 100.0, 1e-6);
        EXPECT_NEAR(preview()->lightScalerValue(), c.lightScaler / 100.0, 1e-6);
        EXPECT_NEAR(preview()->metalnessValue(), c.metalness / 100.0, 1e-6);
        EXPECT_NEAR(preview()->roughnessValue(), c.roughness / 100.0, 1e-6);
        EXPECT_EQ(preview()->backgroundMode(), c.background);
        EXPECT_NEAR(preview()->environmentMapScalerValue(), 1.0, 1e-6);

        // The swatch shows the colour the preview was given.
        const QVector3D b = preview()->backgroundColor();
        // The tolerance asks for the exact 8-bit value: 128 of 255 is 0.50196, so a plain 0.5
        // would fail.
        EXPECT_NEAR(b.x(), c.colour.red() / 255.0, 1e-6);
        EXPECT_NEAR(b.y(), c.colour.green() / 255.0, 1e-6);
        EXPECT_NEAR(b.z(), c.colour.blue() / 255.0, 1e-6);
        EXPECT_EQ(ui()->Render3DBackgroundColor->styleSheet(),
            QStringLiteral("background-color: %1").arg(QColor::fromRgbF(b.x(), b.y(), b.z()).name()));
    }
}

// Records the change signals of the controls while one preset is applied. The order counts because
// each change reaches the preview at once, and the last one must find the background colour
// already set.
TEST_F(ToolWiringTest, APresetSetsItsControlsInOrderAndTheEnvironmentMapScalerLast)
{
    openSurfaceWithMaps();
    QStringList order;
    // Connects one control to the shared list. The name is captured by value because it is a local
    // of this lambda, while the list has to be the one the test reads.
    auto record = [&order](QObject* control) {
        const QString name = control->objectName();
        // Both signals fire only on a real change. A control that already had the preset's value
        // would be missing from the list, and one set twice through different values would appear
        // twice.
        if (auto* slider = qobject_cast<QAbstractSlider*>(control))
            QObject::connect(slider, &QAbstractSlider::valueChanged, [&order, name] { order << name; });
        else if (auto* combo = qobject_cast<QComboBox*>(control))
            QObject::connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), [&order, name] { order << name; });
    };
    // The element type is spelled out because the controls are of different classes and no common
    // type could be deduced from the list.
    for (QObject* control :
        std::initializer_list<QObject*> { ui()->LightingMode, ui()->EnvironmentMode, ui()->Render3DEnvironmentScaler,
            ui()->LightSourceScaler, ui()->Render3DMetalness, ui()->Render3DRoughness, ui()->Render3DBackgroundMode })
        record(control);
    // The colour is in place when the last control moves.
    QVector3D colourAtLast;
    // This slider gets its own handler, which also takes a copy of the background colour at the
    // moment it moves.
    QObject::connect(ui()->EnvmapScaler, &QAbstractSlider::valueChanged, [&] {
        order << QStringLiteral("EnvmapScaler");
        colourAtLast = preview()->backgroundColor();
    });
    ui()->LightingPresetDiffFresSpecRembrHdr->click();
    // The comparison is exact, so it covers order, completeness and repeated changes together.
    EXPECT_EQ(order,
        QStringList({ "LightingMode", "EnvironmentMode", "Render3DEnvironmentScaler", "LightSourceScaler",
            "Render3DMetalness", "Render3DRoughness", "Render3DBackgroundMode", "EnvmapScaler" }));
    // The red component of this preset's colour, 128 of 255; seeing it here means that the colour
    // was set before the slider moved.
    EXPECT_NEAR(colourAtLast.x(), 128.f / 255.f, 1e-6);
}

// ---- UV seams ----

TEST_F(ToolWiringTest, FixUvSeamsAsksOnceForTheMeshThenBlendsTheGeneratedLayers)
{
    // The same button is pressed three times, each time getting one stage further: the question is
    // cancelled, then accepted with no output to work on, then run on a generated surface.
    SurfaceData* surface = openSurfaceWithMaps();
    ui()->Render3DModelBox->click();
    // Created before the first press, so that the messages of all three are counted together.
    MorviaTest::MessageRecorder messages;

    // Not synthesised yet: the mesh question comes first; Cancel does nothing.
    Mesh* cube = preview()->currentMesh();
    ASSERT_NE(cube, nullptr);
    // The seam records belong to the mesh. While it has none, the command asks before computing
    // them.
    ASSERT_FALSE(cube->hasSeamRecords());
    AppTest::answerNextModal([](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        box->button(QMessageBox::Cancel)->click();
    });
    ui()->FixUVSeams->click();
    EXPECT_FALSE(cube->hasSeamRecords());
    // Cancelling is silent: no records and no message, not even the one about the missing
    // synthesis.
    EXPECT_EQ(messages.size(), 0u);

    // Yes: the records are computed behind the wait dialog, then the command goes on and finds
    // nothing generated.
    AppTest::answerNextModal(
        [](QWidget* modal) { qobject_cast<QMessageBox*>(modal)->button(QMessageBox::Yes)->click(); });
    ui()->FixUVSeams->click();
    EXPECT_EQ(messages.countContaining(QStringLiteral("Processing mesh...."), MessageLevel::Info), 1);
    // The wait dialog is still open when the click returns, so the records are not finished within
    // the click itself.
    EXPECT_TRUE(access->waitDialog()->isVisible());
    EXPECT_EQ(access->waitDialog()->text(), QStringLiteral("Processing mesh..."));
    // Keeps the event loop running while it polls, for up to five seconds, so that the
    // computation's end can be delivered.
    QTRY_VERIFY_WITH_TIMEOUT(cube->hasSeamRecords(), 5000);
    EXPECT_FALSE(access->waitDialog()->isVisible());
    // The error shows that the command resumed by itself after the mesh was ready, without another
    // press.
    EXPECT_EQ(messages.countContaining(
                  QStringLiteral("Unable to fix UV seams: surface is not synthesized!"), MessageLevel::Error),
        1);

    // Generated: the layers change along the cube's cuts.
    generate(surface, 64);
    Image* layer = surface->synthesizer->output->layers[0];
    // The blending changes the layer in place, so a copy is needed for comparison. The unique_ptr
    // owns it and frees it at the end of the test.
    std::unique_ptr<Image> before(layer->clone());
    // No answer is prepared this time: the cube has its records now, and no question may come.
    ui()->FixUVSeams->click();
    EXPECT_EQ(messages.countContaining(QStringLiteral("UV seams fixed!"), MessageLevel::Success), 1);
    // The seam map follows the size of the output, here the 64 asked of the synthesis.
    EXPECT_EQ(window->project()->seamMap->width, 64u);
    int changed = 0;
    // Counts the samples that differ. Only their presence is checked, not how many there are or
    // where they lie.
    for (size_t i = 0; i < layer->sampleCount(); ++i)
        changed += layer->data[i] != before->data[i];
    EXPECT_GT(changed, 0);
    EXPECT_FALSE(access->waitDialog()->isVisible());
}

// Covers the two refusals that come before any blending: no open surface, and a surface with a run
// in progress.
TEST_F(ToolWiringTest, FixUvSeamsRefusesWithoutASurfaceAndDuringARun)
{
    MorviaTest::MessageRecorder messages;
    ui()->Render3DModelPlane->click();
    // Computed directly so that the command has no question to ask about the mesh and goes
    // straight on to look for a surface.
    preview()->currentMesh()->computeSeamRecords();
    ui()->FixUVSeams->click();
    EXPECT_EQ(
        messages.countContaining(QStringLiteral("Unable to fix UV seams: no surface selected!"), MessageLevel::Error),
        1);

    // A first run has no output yet, a later one is about to replace it: both are refused.
    SurfaceData* surface = openSurfaceWithMaps();
    // prepare() alone is enough to count as a run in progress. Nothing is generated, so the state
    // holds still while the button is pressed.
    ASSERT_TRUE(surface->generator->prepare());
    ui()->FixUVSeams->click();
    EXPECT_EQ(messages.countContaining(QStringLiteral("surface is being synthesized"), MessageLevel::Error), 1);
    // Ends the prepared run without output. The full run that follows has to call prepare() again
    // and asserts that it succeeds.
    surface->generator->discardPrepared();
    generate(surface, 32);
    // Now there is an output from the finished run, and the command must still refuse.
    ASSERT_TRUE(surface->generator->prepare());
    ui()->FixUVSeams->click();
    // The recorder counts from the start of the test, so the second refusal brings the total to 2.
    // On failure the last message is printed, which shows what the command said instead.
    EXPECT_EQ(messages.countContaining(QStringLiteral("surface is being synthesized"), MessageLevel::Error), 2)
        << messages.entries().back().text.toStdString();
    surface->generator->discardPrepared();
}

// ---- Map files and automatic directions ----

namespace {

// Answers the next file dialog with a file name.
void answerFileDialog(const QString& fileName)
{
    // The file name is captured by value because the callback runs later, when this function has
    // already returned.
    AppTest::answerNextModal([fileName](QWidget* modal) {
        // The cast succeeds only for a dialog that Qt itself shows as a QFileDialog widget; any
        // other modal fails the assertion.
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->selectFile(fileName);
        // accept() is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

} // namespace

// Each round trip saves a known map, overwrites it with something different and loads it back, so
// the final values can come only from the file.
TEST_F(ToolWiringTest, MapImportAndExportButtonsGoThroughTheirDialogs)
{
    SurfaceData* surface = openSurfaceWithMaps();
    Image* direction = surface->directionMap->image;
    Image* mask = window->project()->outputMask;

    // An angle of 0 stores (1, 0), while the clearing further down stores (0, 1), so the first
    // component tells the two apart.
    ui()->DirectionBrushFillDirection->setValue(0);
    ui()->DirectionBrushFill->click();
    answerFileDialog(path("directions.png"));
    ui()->DirectionMapSaveToImage->click();
    ASSERT_TRUE(QFile::exists(path("directions.png")));
    ui()->DirectionBrushClear->click();
    ASSERT_NEAR(direction->pixelAt(7, 7)[0], 0.f, 1e-6);
    answerFileDialog(path("directions.png"));
    ui()->DirectionMapLoadFromImage->click();
    // The tolerance is wider than elsewhere to allow for the rounding of direction components kept
    // as picture values.
    EXPECT_NEAR(direction->pixelAt(7, 7)[0], 1.f, 0.01);

    ui()->OutMaskClearBlack->click();
    answerFileDialog(path("mask.png"));
    ui()->OutMaskSaveToImage->click();
    ASSERT_TRUE(QFile::exists(path("mask.png")));
    ui()->OutMaskClear->click();
    // Switched off so that the check below shows the loading itself turning the overlay on.
    ui()->ShowMask->setChecked(false);
    answerFileDialog(path("mask.png"));
    ui()->OutMaskLoadFromImage->click();
    EXPECT_EQ(mask->pixelAt(3, 3)[0], 0.f);
    EXPECT_TRUE(ui()->ShowMask->isChecked());
    EXPECT_TRUE(edit()->showMask());

    // A scale map from a grey picture another program drew: black on the left, white on the right.
    const QString ramp = path("scale_ramp.png");
    // The gradient runs from black at the top to white at the bottom, and a turn of -90 degrees
    // brings the top to the left. A program that cannot be started gives a negative result, which
    // also leads to the skip. The skip leaves the test at this point, so checks that do not need
    // the tool belong above it.
    if (QProcess::execute(QStringLiteral("convert"),
            { QStringLiteral("-size"), QStringLiteral("64x64"), QStringLiteral("gradient:black-white"),
                QStringLiteral("-rotate"), QStringLiteral("-90"), ramp })
        != 0)
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    Image* scale = surface->scaleMap->image;
    answerFileDialog(ramp);
    ui()->ScaleMapLoadFromImage->click();
    // Reads one pixel in from each side at half height. Only the order of the two is checked, so
    // the range of scales that black and white stand for is left open.
    EXPECT_LT(
        scale->pixelAt(1, int(scale->height / 2))[0], scale->pixelAt(int(scale->width) - 2, int(scale->height / 2))[0]);
}

// Compares one pixel before and after the command. It shows that directions were written, not that
// they are the right ones for the mode.
TEST_F(ToolWiringTest, AutoDirectionButtonWritesDirectionsFromTheModel)
{
    SurfaceData* surface = openSurfaceWithMaps();
    ui()->Render3DModelSphere->click();
    Image* direction = surface->directionMap->image;
    // Gives the map a known start: at 45 degrees the first component is about 0.707.
    ui()->DirectionBrushFillDirection->setValue(45);
    ui()->DirectionBrushFill->click();
    const float before = direction->pixelAt(256, 256)[0];
    // The mode has to be chosen before the button is pressed, as the request uses the current one.
    ui()->AutoDirectionMode->setCurrentIndex(Preview2DExtended::WorldY);
    ui()->AutoGenDirection->click();
    QTest::qWait(50);
    edit()->repaint();
    QCoreApplication::processEvents();
    // The change has to exceed 0.01, well above float noise. This relies on the sphere's UVs
    // covering the pixel at 256, 256.
    EXPECT_GT(std::fabs(direction->pixelAt(256, 256)[0] - before), 0.01f);
}
