// Paint and see, driven through the real window: the "Live" switch, strokes dragged over the
// Generated view, the levels reaching the views, and the window's commands during a live run.
#include "WindowFixture.h"

#include "DirectionMapData.h"
#include "GenerationPanel.h"
#include "LivePreview.h"
#include "MessageRecorder.h"
#include "MixedSurfaceData.h"
#include "Preview2DExtended.h"
#include "Preview3D.h"
#include "ProjectModel.h"
#include "SurfaceData.h"
#include "SurfaceGenerator.h"
#include "SurfaceModelItem.h"
#include "SynthesisRandom.h"
#include "SynthesizerThread.h"
#include "TestImages.h"
#include "TextureData.h"
#include "TextureModelItem.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace ProjectData;

namespace {

std::vector<float> samplesOf(const LayeredImage& li)
{
    std::vector<float> all;
    for (const Image* layer : li.layers)
        all.insert(all.end(), layer->data, layer->data + layer->sampleCount());
    return all;
}

} // namespace

class LivePreviewTest : public WindowTest {
protected:
    MorviaTest::MessageRecorder messages;

    void SetUp() override
    {
        WindowTest::SetUp();
        Weftor::SynthesisRandom::setFixedSeed(31);
    }
    void TearDown() override
    {
        Weftor::SynthesisRandom::clearFixedSeed();
        WindowTest::TearDown();
    }

    QString noiseFile(const QString& name, PixelFormat format, unsigned seed, uint32_t size = 64)
    {
        Image* image = MorviaTest::noiseImage(size, size, format, seed, 0.f, 1.f);
        image->sampleDepth = SampleDepth::UInt8;
        image->sourceFormat = SourceFormat::PNG;
        const QString file = path(name + QStringLiteral(".png"));
        EXPECT_TRUE(saveImage(file, image));
        delete image;
        return file;
    }
    TextureData* importTexture(const QString& name, PixelFormat format, unsigned seed)
    {
        TextureModelItem* item = window->importTextureFiles({ noiseFile(name, format, seed) });
        return item ? item->texture : nullptr;
    }

    // A surface with colour and height layers and a direction map, of the given size and method,
    // opened in its panel in a shown window.
    SurfaceModelItem* buildSurface(const QString& name, const QString& method, int size, bool masked = false)
    {
        SurfaceData* surface = window->project()->addSurface(name);
        surface->Masked = masked;
        SurfaceLayer& colour = surface->addLayer();
        colour.name = QStringLiteral("Color");
        colour.texture = importTexture(name + QStringLiteral("_colour"), PixelFormat::RGB, 5);
        SurfaceLayer& height = surface->addLayer();
        height.name = QStringLiteral("Height");
        height.mode = LayerMode::HeightMap;
        height.texture = importTexture(name + QStringLiteral("_height"), PixelFormat::Grey, 6);
        if (masked)
            surface->maskTexture = importTexture(name + QStringLiteral("_mask"), PixelFormat::Grey, 7);
        surface->directionMap = window->project()->addDirectionMap();
        EXPECT_TRUE(surface->setSynthesizerMode(method));
        for (Weftor::ImageSynthesizer::ImageSynthesizerParams* params : surface->paramStore)
            if (auto* p = dynamic_cast<Weftor::ImageSynthesizer::PatchSynthesizerParams*>(params)) {
                p->PatchSize = 12;
                p->PatchBoundary = 3;
                p->MaxTries = 4;
            }
        if (auto* p = surface->synthesizer->patchParams()) {
            p->PatchSize = 12;
            p->PatchBoundary = 3;
            p->MaxTries = 4;
        }
        surface->synthesizer->params->TargetWidth = size;
        surface->synthesizer->params->TargetHeight = size;
        auto* item = new SurfaceModelItem(surface->name, surface, window->model());
        window->model()->root(ProjectModel::SurfacesRow)->appendRow(item);
        window->openLibraryItem(item);
        window->resize(1500, 950);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        return item;
    }

    GenerationPanel* generation() const
    {
        auto* panel = qobject_cast<SurfacePropertiesPanel*>(access->currentPanel());
        return panel ? panel->generationPanel() : nullptr;
    }
    template <typename W> W* control(const char* name) const
    {
        return generation()->findChild<W*>(QLatin1String(name));
    }
    LivePreview* live() const { return window->live(); }

    static void answerNo()
    {
        AppTest::answerNextModal([](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal))
                box->button(QMessageBox::No)->click();
        });
    }
    // Load as the menu does after its prompt (answered No) and its chooser.
    void load(const QString& directory)
    {
        answerNo();
        window->loadProjectFrom(directory);
        QTRY_COMPARE_WITH_TIMEOUT(window->windowTitle(), MainWindow::titlePrefix + directory, 8000);
    }

    // Waits until no preview run is going or about to start.
    bool settle(int timeoutMs = 120000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            QTest::qWait(5);
            if (!live()->isRunning())
                return true;
        }
        return false;
    }

    bool generateAndWait(SurfaceModelItem* item)
    {
        QSignalSpy finished(item->thread, &SynthesizerThread::onFinish);
        auto* generate = control<QPushButton>("GenerateButton");
        if (!generate->isEnabled())
            return false;
        generate->click();
        return finished.wait(30000);
    }

    // A short direction stroke dragged over the Generated view around offset from its centre.
    void stroke(const QPoint& offset = QPoint(), int length = 40)
    {
        Preview2DExtended* view = access->editView();
        const QPoint start = view->rect().center() + offset;
        QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, start);
        for (int i = 1; i <= 8; ++i) {
            const QPoint at = start + QPoint(length * i / 8, (i * (8 - i)) / 2);
            QMouseEvent move(
                QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(view, &move);
        }
        QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, start + QPoint(length, 0));
    }

    // A small direction brush at 45 degrees, switched on.
    void directionBrush()
    {
        ui()->DirectionBrushSize->setValue(ui()->DirectionBrushSize->minimum() + 2);
        ui()->DirectionBrush->setChecked(true);
    }
};

// The switch is on by default for the optimised method only, is saved with the surface, and a
// descriptor written before it existed loads with it off.
TEST_F(LivePreviewTest, TheSwitchFollowsTheMethodAndIsSavedWithTheSurface)
{
    SurfaceModelItem* item = buildSurface(QStringLiteral("S"), SurfaceData::kCutoutName, 64);
    auto* box = control<QCheckBox>("Live");
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isChecked());
    EXPECT_TRUE(box->isEnabled());
    EXPECT_TRUE(box->toolTip().contains(QStringLiteral("patches")));
    auto* method = control<QComboBox>("SynthesisMethod");
    method->setCurrentText(SurfaceData::kOptimisedName);
    EXPECT_TRUE(item->surface->Live);
    EXPECT_TRUE(control<QCheckBox>("Live")->isChecked());
    EXPECT_TRUE(control<QCheckBox>("Live")->toolTip().contains(QStringLiteral("level")));
    ASSERT_TRUE(settle());

    // Saved and loaded: on stays on; an older descriptor without the element loads off.
    window->setFileChoosers(files.choosers());
    MainWindow::FileChoosers choosers = files.choosers();
    choosers.existingDirectory = [this](QWidget*, const QString&, const QString&) { return path("p"); };
    window->setFileChoosers(choosers);
    ui()->actionSaveProject->trigger();
    const QString descriptor = path("p/Surfaces/S.wfs");
    QFile file(descriptor);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray xml = file.readAll();
    file.close();
    ASSERT_TRUE(xml.contains("<Live>1</Live>") || xml.contains("<Live>true</Live>")) << xml.constData();
    load(path("p"));
    ASSERT_EQ(window->project()->surfaces.size(), 1u);
    EXPECT_TRUE(window->project()->surfaces[0]->Live);

    xml.replace("<Live>1</Live>", "").replace("<Live>true</Live>", "");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(xml);
    file.close();
    answerNo();
    window->loadProjectFrom(path("p"));
    QTest::qWait(1500);
    ASSERT_EQ(window->project()->surfaces.size(), 1u);
    EXPECT_EQ(window->project()->surfaces[0]->synthesizerMode(), SurfaceData::kOptimisedName);
    EXPECT_FALSE(window->project()->surfaces[0]->Live);
}

// A live run left to finish gives what Generate gives with the same seed; its levels reach the
// views coarse to fine, and saving is offered once it has finished.
TEST_F(LivePreviewTest, ALiveRunLeftToFinishEqualsGenerate)
{
    SurfaceModelItem* item = buildSurface(QStringLiteral("S"), SurfaceData::kOptimisedName, 128);
    SurfaceData* surface = item->surface;
    QSignalSpy levels(live(), &LivePreview::levelShown);
    QSignalSpy started(live(), &LivePreview::runStarted);
    control<QCheckBox>("Live")->setChecked(true);
    ASSERT_TRUE(live()->isRunning());
    EXPECT_FALSE(control<QPushButton>("SaveGeneratedImage")->isEnabled());
    // The controls stay on during a preview: an edit restarts it.
    EXPECT_TRUE(control<QSpinBox>("TargetWidth")->isEnabled());
    ASSERT_TRUE(settle());
    ASSERT_EQ(started.count(), 1);
    ASSERT_GE(levels.count(), 2);
    for (int i = 0; i < levels.count(); ++i)
        EXPECT_EQ(levels[i][1].toInt(), levels.count() - 1 - i) << "coarse to fine";
    EXPECT_EQ(levels.back()[3].toRect(), QRect(0, 0, 128, 128));
    EXPECT_TRUE(live()->hasResult());
    EXPECT_TRUE(control<QPushButton>("SaveGeneratedImage")->isEnabled());
    // The views were given the last level's region.
    EXPECT_EQ(access->editView()->lastUpload(), QRect(0, 0, 128, 128));
    EXPECT_EQ(access->preview3D()->lastLayerUpload(), QRect(0, 0, 128, 128));
    const std::vector<float> shown = samplesOf(*surface->synthesizer->output);

    control<QCheckBox>("Live")->setChecked(false);
    ASSERT_TRUE(generateAndWait(item));
    EXPECT_TRUE(samplesOf(*surface->synthesizer->output) == shown);
}

// After a stroke with Live on, the output differs from the old one inside the stroke's grown
// region and is bit for bit the old one outside it; only that region is uploaded.
TEST_F(LivePreviewTest, AStrokeReoptimisesItsRegionOnly)
{
    SurfaceModelItem* item = buildSurface(QStringLiteral("S"), SurfaceData::kOptimisedName, 256);
    SurfaceData* surface = item->surface;
    control<QCheckBox>("Live")->setChecked(true);
    ASSERT_TRUE(settle());
    ASSERT_TRUE(live()->hasResult());
    const LayeredImage* output = surface->synthesizer->output;
    const std::vector<float> before = samplesOf(*output);
    const std::vector<float> mapBefore(surface->directionMap->image->data,
        surface->directionMap->image->data + surface->directionMap->image->sampleCount());

    directionBrush();
    ui()->DirectionBrushFillAngle->setValue(30);
    stroke(QPoint(-40, 30));
    ASSERT_TRUE(settle());
    ASSERT_EQ(surface->synthesizer->output, output);
    ASSERT_TRUE(live()->stats().lastLocal);
    const QRect region = live()->stats().lastRegion;
    ASSERT_FALSE(region.isEmpty());
    EXPECT_LT(region.width() * region.height(), 256 * 256 / 2);

    // The map changed somewhere (else the stroke missed the view).
    const Image* map = surface->directionMap->image;
    ASSERT_FALSE(std::equal(mapBefore.begin(), mapBefore.end(), map->data));

    int changedInside = 0, inside = 0;
    size_t offset = 0;
    for (const Image* layer : output->layers) {
        const int C = layer->channelCount();
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                bool same = true;
                for (int c = 0; c < C; ++c)
                    same = same
                        && layer->data[(size_t(y) * 256 + size_t(x)) * size_t(C) + size_t(c)]
                            == before[offset + (size_t(y) * 256 + size_t(x)) * size_t(C) + size_t(c)];
                if (!region.contains(x, y)) {
                    ASSERT_TRUE(same) << x << "," << y;
                } else {
                    ++inside;
                    changedInside += !same;
                }
            }
        offset += layer->sampleCount();
    }
    EXPECT_GT(changedInside, inside / 3) << changedInside << " of " << inside;
    EXPECT_EQ(access->editView()->lastUpload(), region);
    EXPECT_EQ(access->preview3D()->lastLayerUpload(), region);
    EXPECT_TRUE(ui()->DirectionBrush->isChecked()) << "the preview leaves the brush on";
}

// Twenty strokes within a second: the runs they start replace each other, one at a time, and
// the run that is left finishes with the maps as the last stroke left them.
TEST_F(LivePreviewTest, RapidStrokesEndWithTheLastStrokesResult)
{
    // Large enough that a run outlasts the pause between two strokes.
    SurfaceModelItem* item = buildSurface(QStringLiteral("S"), SurfaceData::kOptimisedName, 1024);
    SurfaceData* surface = item->surface;
    control<QCheckBox>("Live")->setChecked(true);
    ASSERT_TRUE(settle());
    std::mutex lock;
    std::vector<float> lastMap;
    int passes = 0, concurrent = 0, most = 0;
    surface->generator->setPassObserver([&](const SurfaceGenerator::PassInfo& pass) {
        std::lock_guard<std::mutex> guard(lock);
        ++passes;
        const Image* m = pass.synthesizer->directionMap;
        lastMap.assign(m->data, m->data + m->sampleCount());
    });
    QSignalSpy started(live(), &LivePreview::runStarted);
    QSignalSpy ended(live(), &LivePreview::runEnded);
    QObject::connect(live(), &LivePreview::runStarted, [&]() { most = std::max(most, ++concurrent); });
    QObject::connect(live(), &LivePreview::runEnded, [&]() { --concurrent; });
    directionBrush();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 20; ++i) {
        ui()->DirectionBrushFillAngle->setValue(10 * i);
        stroke(QPoint(-120 + 12 * i, 40 - 4 * i), 30);
        QTest::qWait(20);
    }
    EXPECT_LT(clock.elapsed(), 1500);
    ASSERT_TRUE(settle());
    surface->generator->setPassObserver({});
    EXPECT_EQ(most, 1) << "one run at a time";
    EXPECT_EQ(started.count(), ended.count());
    EXPECT_GE(started.count(), 1);
    EXPECT_LE(started.count(), 20);
    EXPECT_TRUE(ended.back()[1].toBool()) << "the last run finished";
    int cancelled = 0;
    for (const QList<QVariant>& e : ended)
        cancelled += e[1].toBool() ? 0 : 1;
    EXPECT_GE(cancelled, 1) << "a stroke replaces the run going";
    const Image* map = surface->directionMap->image;
    ASSERT_EQ(lastMap.size(), map->sampleCount());
    EXPECT_TRUE(std::equal(lastMap.begin(), lastMap.end(), map->data)) << "the last run saw the last stroke";
    EXPECT_TRUE(live()->hasResult());
}

// The coarse levels a cancelled run had already drawn are not uploaded once the next change has
// cancelled it (the next run replaces them); the replacing run still shows all of its own.
TEST_F(LivePreviewTest, ACancelledRunsCoarseLevelsAreNotShown)
{
    SurfaceModelItem* item = buildSurface(QStringLiteral("S"), SurfaceData::kOptimisedName, 1024);
    control<QCheckBox>("Live")->setChecked(true);
    ASSERT_TRUE(settle());
    ASSERT_TRUE(live()->hasResult());
    bool replaced = false;
    int shownAfterCancel = 0, shownOfNext = 0;
    QObject::connect(live(), &LivePreview::runStarted, [&]() {
        if (replaced)
            shownOfNext = -1000; // marks the start; the next run's levels count up from here
    });
    QObject::connect(live(), &LivePreview::levelShown, [&](SurfaceModelItem*, int level, int, const QRect&) {
        if (replaced && shownOfNext < 0)
            ++shownOfNext;
        else if (replaced && level != 0)
            ++shownAfterCancel;
    });
    QSignalSpy levels(live(), &LivePreview::levelShown);
    live()->surfaceChanged();
    ASSERT_TRUE(levels.wait(30000));
    // The worker goes on drawing levels while this thread is held up, so that they are queued
    // here when the next change cancels the run.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    replaced = true;
    live()->surfaceChanged();
    ASSERT_TRUE(settle());
    EXPECT_EQ(shownAfterCancel, 0);
    EXPECT_GT(shownOfNext + 1000, 1) << "the replacing run shows its levels";
    EXPECT_TRUE(live()->hasResult());
    EXPECT_EQ(item, live()->item());
}

// With Live off nothing runs on a stroke, a parameter change or a size change: today's window.
TEST_F(LivePreviewTest, LiveOffChangesNothing)
{
    SurfaceModelItem* item = buildSurface(QStringLiteral("S"), SurfaceData::kOptimisedName, 96);
    control<QCheckBox>("Live")->setChecked(false);
    ASSERT_TRUE(generateAndWait(item));
    const std::vector<float> before = samplesOf(*item->surface->synthesizer->output);
    QSignalSpy started(live(), &LivePreview::runStarted);
    directionBrush();
    stroke();
    auto* width = control<QSpinBox>("TargetWidth");
    width->setValue(80);
    emit width->editingFinished();
    QTest::qWait(100);
    EXPECT_EQ(started.count(), 0);
    EXPECT_FALSE(item->thread->isRunning());
    EXPECT_TRUE(samplesOf(*item->surface->synthesizer->output) == before);
    EXPECT_TRUE(control<QPushButton>("SaveGeneratedImage")->isEnabled());
    EXPECT_TRUE(control<QPushButton>("GenerateButton")->isEnabled());
}

// Deleting the surface, New, Load and closing the window while a preview runs: each ends the run
// first (clean under AddressSanitizer).
TEST_F(LivePreviewTest, DeleteNewLoadAndCloseDuringALiveRun)
{
    auto startBig = [this](const QString& name) {
        SurfaceModelItem* item = buildSurface(name, SurfaceData::kOptimisedName, 768);
        control<QCheckBox>("Live")->setChecked(true);
        QTest::qWait(30);
        EXPECT_TRUE(live()->isRunning());
        return item;
    };
    // Delete.
    SurfaceModelItem* item = startBig(QStringLiteral("A"));
    ui()->Library_Tab->setCurrentIndex(0);
    ui()->Library_TreeView_AllNodes->setCurrentIndex(item->index());
    ui()->DeleteResourceButton->click();
    EXPECT_TRUE(window->project()->surfaces.empty());
    EXPECT_FALSE(live()->isRunning());
    // New.
    startBig(QStringLiteral("B"));
    answerNo();
    ui()->actionNewPoject->trigger();
    EXPECT_TRUE(window->project()->surfaces.empty());
    // Load (of a saved project holding a live surface, while another one runs).
    SurfaceModelItem* saved = startBig(QStringLiteral("C"));
    ASSERT_TRUE(settle());
    MainWindow::FileChoosers choosers = files.choosers();
    choosers.existingDirectory = [this](QWidget*, const QString&, const QString&) { return path("q"); };
    window->setFileChoosers(choosers);
    ui()->actionSaveProject->trigger();
    (void)saved;
    auto* width = control<QSpinBox>("TargetWidth");
    width->setValue(700);
    emit width->editingFinished();
    EXPECT_TRUE(live()->isRunning());
    answerNo();
    window->loadProjectFrom(path("q"));
    QTest::qWait(1500);
    EXPECT_EQ(window->project()->surfaces.size(), 1u);
    // Close: the window goes while a run is going.
    startBig(QStringLiteral("D"));
    delete window;
    window = nullptr;
    access.reset();
}

// A masked surface, an output mask and a mixed surface each run live: the masked surface's and
// the output mask's strokes update locally, the mixed surface runs its phases again.
TEST_F(LivePreviewTest, MaskedSurfacesOutputMasksAndMixedSurfacesRunLive)
{
    SurfaceModelItem* masked = buildSurface(QStringLiteral("M"), SurfaceData::kOptimisedName, 128, true);
    control<QCheckBox>("Live")->setChecked(true);
    ASSERT_TRUE(settle());
    ASSERT_TRUE(live()->hasResult());
    directionBrush();
    stroke();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(live()->stats().lastLocal);
    EXPECT_TRUE(live()->hasResult());

    // An output mask stroke: black into the white mask keeps that part from now on.
    ui()->DirectionBrush->setChecked(false);
    ui()->OutMaskBrushValue->setValue(0);
    ui()->OutMaskBrush->setChecked(true);
    const int runs = live()->stats().runsStarted;
    stroke(QPoint(20, -20));
    ASSERT_TRUE(settle());
    EXPECT_EQ(live()->stats().runsStarted, runs + 1);
    EXPECT_TRUE(live()->hasResult());
    ui()->OutMaskBrush->setChecked(false);

    SurfaceModelItem* plain = buildSurface(QStringLiteral("P"), SurfaceData::kOptimisedName, 64);
    MixedSurfaceData* mixed = window->project()->addMixedSurface(QStringLiteral("Mix"));
    mixed->whiteSurface = plain->surface;
    mixed->blackSurface = masked->surface;
    mixed->maskTexture = importTexture(QStringLiteral("mixmask"), PixelFormat::Grey, 9);
    if (auto* p = mixed->synthesizer->patchParams()) {
        p->PatchSize = 12;
        p->PatchBoundary = 3;
        p->MaxTries = 4;
    }
    mixed->synthesizer->params->TargetWidth = 64;
    mixed->synthesizer->params->TargetHeight = 64;
    auto* mixedItem = new SurfaceModelItem(mixed->name, mixed, window->model());
    window->model()->root(ProjectModel::SurfacesRow)->appendRow(mixedItem);
    window->openLibraryItem(mixedItem);
    auto* box = control<QCheckBox>("Live");
    EXPECT_TRUE(box->toolTip().contains(QStringLiteral("four phases")));
    QSignalSpy ended(live(), &LivePreview::runEnded);
    box->setChecked(true);
    ASSERT_TRUE(settle());
    ASSERT_GE(ended.count(), 1);
    EXPECT_TRUE(ended.back()[1].toBool());
    ASSERT_NE(mixed->synthesizer->output, nullptr);
    EXPECT_EQ(mixed->synthesizer->output->layers[0]->width, 64u);
    EXPECT_EQ(access->editView()->image(), mixed->synthesizer->output->layers[0]);
}
