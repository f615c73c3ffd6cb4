// The parameter panel in the generation panel of an open surface: the one of the surface's
// method, fitting the boundary to that surface's input (its smallest layer texture, or the
// mask texture of a mixed surface).
#include "WindowFixture.h"

#include "GenerationPanel.h"
#include "MixedSurfaceData.h"
#include "OptimisedSynthParamsPanel.h"
#include "PatchBasedBlendedSynthParamsPanel.h"
#include "PatchBasedCutoutSynthParamsPanel.h"
#include "ProjectModel.h"
#include "SurfaceData.h"
#include "TextureData.h"
#include "TextureModelItem.h"

#include <QComboBox>
#include <QSpinBox>
#include <QTest>

using namespace ProjectData;

namespace {

// Works the editor by keys: Ctrl+A selects the old number so the digits replace it, and Return
// ends the edit, which makes the spin box emit editingFinished. A plain setValue would not emit
// that signal.
void enter(QSpinBox* editor, int value)
{
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, QString::number(value));
    QTest::keyClick(editor, Qt::Key_Return);
}

} // namespace

class ParamsPanelInWindowTest : public WindowTest {
protected:
    // Writes a ramp PNG and imports it through the window, so the texture joins the project as a
    // user's would. Gives null if the import yields no item.
    TextureData* texture(const QString& name, uint32_t width, uint32_t height)
    {
        EXPECT_TRUE(AppTest::writeRampImage(path(name + QStringLiteral(".png")), width, height, PixelFormat::RGB));
        TextureModelItem* item = window->importTextureFiles({ path(name + QStringLiteral(".png")) });
        return item ? item->texture : nullptr;
    }
    // Appends the tree item and then opens it; the model takes ownership of the appended row, so
    // nothing here deletes it.
    void open(SurfaceData* surface)
    {
        auto* item = new SurfaceModelItem(surface->name, surface, window->model());
        window->model()->root(ProjectModel::SurfacesRow)->appendRow(item);
        window->openLibraryItem(item);
    }
    // Null when the current panel is not a surface panel, so the tests assert on it before
    // searching inside.
    GenerationPanel* generation() const
    {
        auto* panel = qobject_cast<SurfacePropertiesPanel*>(access->currentPanel());
        return panel ? panel->generationPanel() : nullptr;
    }
};

TEST_F(ParamsPanelInWindowTest, TheMethodsPanelIsEmbeddedAndFitsToTheSmallestLayer)
{
    SurfaceData* surface = window->project()->addSurface(QStringLiteral("Wall"));
    surface->addLayer().texture = texture(QStringLiteral("wide"), 300, 200);
    surface->addLayer().texture = texture(QStringLiteral("flat"), 256, 128);
    // The patch size is written straight into the record before the surface opens, so the panel
    // starts from 100.
    auto* live = surface->synthesizer->patchParams();
    live->PatchSize = 100;
    open(surface);
    ASSERT_NE(generation(), nullptr);

    auto* cutout = generation()->findChild<PatchBasedCutoutSynthParamsPanel*>();
    ASSERT_NE(cutout, nullptr);
    EXPECT_EQ(cutout->params(), live);
    enter(cutout->findChild<QSpinBox*>(QStringLiteral("PatchBoundary")), 40);
    // The smallest edge of both layers is 128, so the limit is (128 - 100) / 2 = 14. The 300 x 200
    // layer alone would have allowed 50 and let the 40 through.
    EXPECT_EQ(live->PatchBoundary, 14);

    // The other method brings its own panel over its own record.
    generation()->findChild<QComboBox*>(QStringLiteral("SynthesisMethod"))->setCurrentText(SurfaceData::kBlendedName);
    ASSERT_EQ(surface->synthesizerMode(), SurfaceData::kBlendedName);
    auto* blended = generation()->findChild<PatchBasedBlendedSynthParamsPanel*>();
    ASSERT_NE(blended, nullptr);
    // findChild also finds hidden children, so the old panel has to be gone, not merely out of
    // sight.
    EXPECT_EQ(generation()->findChild<PatchBasedCutoutSynthParamsPanel*>(), nullptr);
    EXPECT_EQ(blended->params(), surface->synthesizer->patchParams());
    // The size goes in before the boundary, because the boundary's limit is worked out from the
    // size.
    enter(blended->findChild<QSpinBox*>(QStringLiteral("PatchSize")), 120);
    enter(blended->findChild<QSpinBox*>(QStringLiteral("PatchBoundary")), 30);
    EXPECT_EQ(surface->synthesizer->patchParams()->PatchSize, 120);
    EXPECT_EQ(surface->synthesizer->patchParams()->PatchBoundary, 4); // (128 - 120) / 2
}

TEST_F(ParamsPanelInWindowTest, AMixedSurfaceFitsToItsMaskTexture)
{
    MixedSurfaceData* mixed = window->project()->addMixedSurface(QStringLiteral("Blend"));
    // The mask's shorter edge, 160, sets the limit; the test gives this surface no other texture.
    mixed->maskTexture = texture(QStringLiteral("mask"), 160, 400);
    mixed->synthesizer->patchParams()->PatchSize = 100;
    open(mixed);
    ASSERT_NE(generation(), nullptr);
    // findChild matches derived classes too, so the test need not name the concrete patch panel.
    auto* panel = generation()->findChild<PatchSynthParamsPanel*>();
    ASSERT_NE(panel, nullptr);
    enter(panel->findChild<QSpinBox*>(QStringLiteral("PatchBoundary")), 45);
    EXPECT_EQ(mixed->synthesizer->patchParams()->PatchBoundary, 30); // (160 - 100) / 2
}

// The generation panel offers the optimised method; choosing it brings its panel over the
// surface's optimised record.
TEST_F(ParamsPanelInWindowTest, TheOptimisedMethodBringsItsOwnPanel)
{
    SurfaceData* surface = window->project()->addSurface(QStringLiteral("Bark"));
    surface->addLayer().texture = texture(QStringLiteral("bark"), 128, 128);
    open(surface);
    ASSERT_NE(generation(), nullptr);
    auto* method = generation()->findChild<QComboBox*>(QStringLiteral("SynthesisMethod"));
    // findText gives -1 for a missing entry. Without this check, setCurrentText on a list that is
    // not editable would silently change nothing.
    ASSERT_GE(method->findText(SurfaceData::kOptimisedName), 0);
    method->setCurrentText(SurfaceData::kOptimisedName);
    ASSERT_EQ(surface->synthesizerMode(), SurfaceData::kOptimisedName);
    auto* panel = generation()->findChild<OptimisedSynthParamsPanel*>();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(generation()->findChild<PatchSynthParamsPanel*>(), nullptr);
    EXPECT_EQ(panel->params(), surface->synthesizer->params);
    enter(panel->findChild<QSpinBox*>(QStringLiteral("Iterations")), 12);
    EXPECT_EQ(panel->params()->Iterations, 12);
}
