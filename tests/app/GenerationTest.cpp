// A user's round of work driven through the real window: textures in, surfaces built in the
// panels, generated from the generation panel on the worker thread, images and project saved,
// a new project, the saved one loaded again; cancel, edits during a run, and saves that fail.
#include "WindowFixture.h"
#include "WriteFaults.h"

#include "GenerationPanel.h"
#include "LayerPropertiesPanel.h"
#include "MessageRecorder.h"
#include "MixedSurfaceData.h"
#include "Preview2D.h"
#include "Preview2DExtended.h"
#include "ProjectModel.h"
#include "StandardSurfacePropertiesPanel.h"
#include "SurfaceData.h"
#include "SurfaceGenerator.h"
#include "SurfaceModelItem.h"
#include "SynthesizerThread.h"
#include "TestFiles.h"
#include "TestImages.h"
#include "TextureData.h"
#include "TextureModelItem.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <condition_variable>
#include <mutex>

using namespace ProjectData;

namespace {

// Answers the next message box with button.
void answerBox(QMessageBox::StandardButton button)
{
    AppTest::answerNextModal([button](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        box->button(button)->click();
    });
}

} // namespace

class GenerationTest : public WindowTest {
protected:
    QStringList directories; // answers of the directory choosers, in order
    MorviaTest::MessageRecorder messages;

    void SetUp() override
    {
        AppTest::ensureApplication();
        QSettings().remove(QStringLiteral("project/recent"));
        WindowTest::SetUp();
        MainWindow::FileChoosers choosers = files.choosers();
        choosers.existingDirectory = [this](QWidget*, const QString&, const QString&) {
            return directories.isEmpty() ? QString() : directories.takeFirst();
        };
        window->setFileChoosers(choosers);
        GenerationPanel::setDirectoryChooser(
            [this](QWidget*, const QString&) { return directories.isEmpty() ? QString() : directories.takeFirst(); });
    }
    void TearDown() override
    {
        GenerationPanel::setDirectoryChooser({});
        WindowTest::TearDown();
        QSettings().clear();
        QFile::remove(QSettings().fileName());
    }

    QStandardItem* root(int row) const { return window->model()->root(row); }

    // An 8-bit PNG of noise, so that synthesized outputs can be told apart from their inputs.
    QString noiseFile(const QString& name, PixelFormat format, unsigned seed, uint32_t size = 48)
    {
        Image* image = MorviaTest::noiseImage(size, size, format, seed, 0.f, 1.f);
        image->sampleDepth = SampleDepth::UInt8;
        image->sourceFormat = SourceFormat::PNG;
        const QString file = path(name + QStringLiteral(".png"));
        EXPECT_TRUE(saveImage(file, image));
        delete image;
        return file;
    }

    TextureModelItem* importTexture(const QString& name, PixelFormat format, unsigned seed)
    {
        return window->importTextureFiles({ noiseFile(name, format, seed) });
    }

    // A standard (or masked) surface with colour, normal and height layers, opened in its panel.
    SurfaceModelItem* buildLayeredSurface(const QString& name, bool masked, unsigned seed)
    {
        TextureData* colour = importTexture(name + QStringLiteral("_colour"), PixelFormat::RGB, seed)->texture;
        TextureData* normal = importTexture(name + QStringLiteral("_normal"), PixelFormat::RGB, seed + 1)->texture;
        normal->image->toNormalMap(false, false, true, true);
        TextureData* height = importTexture(name + QStringLiteral("_height"), PixelFormat::Grey, seed + 2)->texture;
        SurfaceData* surface = window->project()->addSurface(name);
        surface->Masked = masked;
        const std::pair<const char*, std::pair<TextureData*, LayerMode>> layers[] = {
            { "Color", { colour, LayerMode::Color } },
            { "Normal", { normal, LayerMode::Normal } },
            { "Height", { height, LayerMode::HeightMap } },
        };
        for (const auto& [layerName, source] : layers) {
            SurfaceLayer& layer = surface->addLayer();
            layer.name = QLatin1String(layerName);
            layer.texture = source.first;
            layer.mode = source.second;
        }
        if (masked)
            surface->maskTexture = importTexture(name + QStringLiteral("_mask"), PixelFormat::Grey, seed + 3)->texture;
        smallPatches(*surface);
        auto* item = new SurfaceModelItem(surface->name, surface, window->model());
        root(ProjectModel::SurfacesRow)->appendRow(item);
        window->openLibraryItem(item);
        return item;
    }

    static void smallPatches(SurfaceData& surface)
    {
        for (Weftor::ImageSynthesizer::ImageSynthesizerParams* params : surface.paramStore)
            if (auto* p = dynamic_cast<Weftor::ImageSynthesizer::PatchSynthesizerParams*>(params)) {
                p->PatchSize = 12;
                p->PatchBoundary = 3;
                p->MaxTries = 4;
            }
        auto* live = surface.synthesizer->patchParams();
        live->PatchSize = 12;
        live->PatchBoundary = 3;
        live->MaxTries = 4;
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

    // Types the output size into the panel as a user would.
    void setTargetSize(int width, int height)
    {
        auto* w = control<QSpinBox>("TargetWidth");
        auto* h = control<QSpinBox>("TargetHeight");
        w->setValue(width);
        emit w->editingFinished();
        h->setValue(height);
        emit h->editingFinished();
    }

    // Presses Generate and waits for the thread's onFinish.
    bool generateAndWait(SurfaceModelItem* item, int timeoutMs = 20000)
    {
        QSignalSpy finished(item->thread, &SynthesizerThread::onFinish);
        auto* generate = control<QPushButton>("GenerateButton");
        if (!generate->isEnabled())
            return false;
        generate->click();
        return finished.wait(timeoutMs);
    }

    static bool hasVariation(const Image& image)
    {
        const float first = image.data[0];
        for (size_t i = 1; i < image.sampleCount(); ++i)
            if (image.data[i] != first)
                return true;
        return false;
    }

    // Only a project with unsaved changes is asked about.
    void newProjectAnsweringNo()
    {
        if (window->hasUnsavedChanges())
            answerBox(QMessageBox::No);
        ui()->actionNewPoject->trigger();
    }

    void loadProject(const QString& directory)
    {
        directories << directory;
        if (window->hasUnsavedChanges())
            answerBox(QMessageBox::No);
        ui()->actionLoadProject->trigger();
        // The title may read so already (loading the project just saved): wait for the load.
        QTRY_VERIFY_WITH_TIMEOUT(!window->isLoadingProject(), 8000);
        QTRY_COMPARE_WITH_TIMEOUT(window->windowTitle(), MainWindow::titlePrefix + directory, 8000);
    }

    SurfaceData* surfaceNamed(const QString& name) const
    {
        for (SurfaceData* s : window->project()->surfaces)
            if (s->name == name)
                return s;
        return nullptr;
    }
};

TEST_F(GenerationTest, StandardSurfaceGeneratesSavesImagesAndComesBackAfterNewAndLoad)
{
    SurfaceModelItem* item = buildLayeredSurface(QStringLiteral("Rock"), false, 11);
    ASSERT_EQ(access->currentPanel(), access->standardSurfacePanel());
    auto* panel = static_cast<StandardSurfacePropertiesPanel*>(access->standardSurfacePanel());
    EXPECT_EQ(panel->layerPanels().size(), 3);
    // The layer selector follows the surface's layers.
    ASSERT_EQ(ui()->comboBox->count(), 3);
    EXPECT_EQ(ui()->comboBox->itemText(1), QStringLiteral("Normal"));

    setTargetSize(72, 56);
    control<QComboBox>("Similarity_Mode")->setCurrentIndex(0);
    EXPECT_FALSE(item->surface->synthesizer->params->UseAllLayers);
    window->grab().save(path("before.png"));

    auto* progress = control<QProgressBar>("progressBar");
    QSignalSpy progressSeen(item->thread, &SynthesizerThread::onProgress);
    QSignalSpy finished(item->thread, &SynthesizerThread::onFinish);
    control<QPushButton>("GenerateButton")->click();
    // Running: the editing, run and save controls are off, Cancel is on.
    EXPECT_FALSE(control<QPushButton>("GenerateButton")->isEnabled());
    EXPECT_FALSE(control<QComboBox>("SynthesisMethod")->isEnabled());
    EXPECT_FALSE(control<QSpinBox>("TargetWidth")->isEnabled());
    EXPECT_FALSE(control<QPushButton>("SaveGeneratedImage")->isEnabled());
    EXPECT_TRUE(control<QPushButton>("CancelButton")->isEnabled() || !item->thread->isRunning());
    ASSERT_TRUE(finished.wait(20000));
    // Progress rose towards the end; the bar's 100 comes with the end of the thread.
    ASSERT_FALSE(progressSeen.isEmpty());
    for (int i = 1; i < progressSeen.size(); ++i)
        EXPECT_GE(progressSeen[i].at(0).toInt(), progressSeen[i - 1].at(0).toInt());
    EXPECT_GE(progressSeen.last().at(0).toInt(), 80);
    EXPECT_EQ(progress->value(), 100);
    EXPECT_TRUE(control<QPushButton>("GenerateButton")->isEnabled());
    EXPECT_FALSE(control<QPushButton>("CancelButton")->isEnabled());
    EXPECT_TRUE(control<QPushButton>("SaveGeneratedImage")->isEnabled());

    const LayeredImage* output = item->surface->synthesizer->output;
    ASSERT_NE(output, nullptr);
    ASSERT_EQ(output->layerCount(), 3);
    const PixelFormat formats[] = { PixelFormat::RGB, PixelFormat::Normal, PixelFormat::Grey };
    for (int i = 0; i < 3; ++i) {
        const Image* layer = output->layers[size_t(i)];
        EXPECT_EQ(layer->width, 72u);
        EXPECT_EQ(layer->height, 56u);
        EXPECT_EQ(layer->format, formats[i]);
        EXPECT_TRUE(hasVariation(*layer));
    }
    // The generated view shows the first layer of the output.
    window->resize(1500, 950);
    window->show();
    QTest::qWait(200);
    window->grab().save(path("after.png"));
    if (qEnvironmentVariableIsSet("MORVIA_SCREENSHOT_DIR")) {
        const QString dir = qEnvironmentVariable("MORVIA_SCREENSHOT_DIR");
        QFile::copy(path("before.png"), dir + QStringLiteral("/generation-before.png"));
        QFile::copy(path("after.png"), dir + QStringLiteral("/generation-after.png"));
    }

    // Save the generated images: one file per layer, named after it, holding the output.
    QDir().mkpath(path("images"));
    directories << path("images");
    control<QPushButton>("SaveGeneratedImage")->click();
    EXPECT_TRUE(messages.has(QStringLiteral("Saving finished."), MessageLevel::Success));
    for (const char* name : { "Color", "Normal", "Height" }) {
        const QString file = path("images/") + QLatin1String(name) + QStringLiteral(".png");
        ASSERT_TRUE(QFile::exists(file)) << name;
    }
    {
        Image saved;
        ImageFileInfo info;
        ASSERT_TRUE(loadImage(info, path("images/Height.png"), &saved));
        const Image* height = output->layers[2];
        ASSERT_EQ(saved.width, height->width);
        ASSERT_EQ(saved.height, height->height);
        float worst = 0.f;
        for (size_t i = 0; i < height->sampleCount(); ++i)
            worst = std::max(worst, std::abs(saved.data[i] - height->data[i]));
        EXPECT_LE(worst, 1.f / 255.f + 1e-5f); // one 8-bit step
    }

    // Save the project, start a new one, load the saved one: every object and setting is back.
    item->surface->MakeInputSeamless = true;
    directories << path("project");
    ui()->actionSaveProject->trigger();
    EXPECT_EQ(window->windowTitle(), MainWindow::titlePrefix + path("project"));
    EXPECT_TRUE(MainWindow::recentProjects().contains(QDir::cleanPath(path("project"))));
    newProjectAnsweringNo();
    EXPECT_EQ(window->windowTitle(), MainWindow::titlePrefix + QStringLiteral("Untitled Project"));
    EXPECT_TRUE(window->project()->surfaces.empty());
    EXPECT_EQ(root(ProjectModel::SurfacesRow)->rowCount(), 0);
    // No surface is open any more: the layer selector lists none of the old one's layers.
    EXPECT_EQ(ui()->comboBox->count(), 0);

    loadProject(path("project"));
    EXPECT_EQ(ui()->comboBox->count(), 0);
    SurfaceData* loaded = surfaceNamed(QStringLiteral("Rock"));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(window->project()->textures.size(), 3u);
    ASSERT_EQ(loaded->layers.size(), 3u);
    EXPECT_EQ(loaded->layers[1].name, QStringLiteral("Normal"));
    EXPECT_EQ(loaded->layers[1].mode, LayerMode::Normal);
    EXPECT_EQ(loaded->layers[2].mode, LayerMode::HeightMap);
    for (const SurfaceLayer& layer : loaded->layers)
        EXPECT_NE(layer.texture, nullptr);
    EXPECT_EQ(loaded->synthesizer->params->TargetWidth, 72);
    EXPECT_EQ(loaded->synthesizer->params->TargetHeight, 56);
    EXPECT_FALSE(loaded->synthesizer->params->UseAllLayers);
    EXPECT_TRUE(loaded->MakeInputSeamless);
    EXPECT_EQ(loaded->synthesizer->patchParams()->PatchSize, 12);
    EXPECT_EQ(root(ProjectModel::SurfacesRow)->rowCount(), 1);
}

TEST_F(GenerationTest, MaskedAndMixedSurfacesGenerateAndRoundTrip)
{
    SurfaceModelItem* white = buildLayeredSurface(QStringLiteral("White"), false, 21);
    SurfaceModelItem* black = buildLayeredSurface(QStringLiteral("Black"), true, 31);
    ASSERT_EQ(access->currentPanel(), access->maskedSurfacePanel());
    setTargetSize(48, 48);
    ASSERT_TRUE(generateAndWait(black));
    ASSERT_NE(black->surface->synthesizer->output, nullptr);
    EXPECT_EQ(black->surface->synthesizer->output->layers[0]->width, 48u);

    // A mixed surface of the two, through its panel's switches.
    MixedSurfaceData* mixed = window->project()->addMixedSurface(QStringLiteral("Mix"));
    mixed->whiteSurface = white->surface;
    mixed->blackSurface = black->surface;
    mixed->maskTexture = importTexture(QStringLiteral("mixmask"), PixelFormat::Grey, 41)->texture;
    smallPatches(*mixed);
    auto* mixedItem = new SurfaceModelItem(mixed->name, mixed, window->model());
    root(ProjectModel::SurfacesRow)->appendRow(mixedItem);
    window->openLibraryItem(mixedItem);
    ASSERT_EQ(access->currentPanel(), access->mixedSurfacePanel());
    QWidget* mixedPanel = access->mixedSurfacePanel();
    mixedPanel->findChild<QCheckBox*>(QStringLiteral("SynthesizeBlackSurface"))->setChecked(false);
    EXPECT_TRUE(mixedPanel->findChild<QCheckBox*>(QStringLiteral("TileBlackSurface"))->isEnabled());
    mixedPanel->findChild<QCheckBox*>(QStringLiteral("TileBlackSurface"))->setChecked(true);
    mixedPanel->findChild<QCheckBox*>(QStringLiteral("FreezeWhiteSurface"))->setChecked(true);
    mixedPanel->findChild<QComboBox*>(QStringLiteral("MaskChannel"))->setCurrentIndex(0);
    EXPECT_FALSE(mixed->SythesizeBlackSurface);
    EXPECT_TRUE(mixed->TileBlackSurface);
    setTargetSize(40, 40);
    ASSERT_TRUE(generateAndWait(mixedItem));
    const LayeredImage* output = mixed->synthesizer->output;
    ASSERT_NE(output, nullptr);
    ASSERT_EQ(output->layerCount(), 3);
    for (const Image* layer : output->layers) {
        EXPECT_EQ(layer->width, 40u);
        EXPECT_TRUE(hasVariation(*layer));
    }
    EXPECT_TRUE(messages.has(QStringLiteral("MixedSurface synthetize finished."), MessageLevel::Success));

    directories << path("mixed");
    ui()->actionSaveProject->trigger();
    newProjectAnsweringNo();
    loadProject(path("mixed"));
    ASSERT_EQ(window->project()->surfaces.size(), 3u);
    auto* loadedMix = dynamic_cast<MixedSurfaceData*>(surfaceNamed(QStringLiteral("Mix")));
    ASSERT_NE(loadedMix, nullptr);
    EXPECT_EQ(loadedMix->whiteSurface, surfaceNamed(QStringLiteral("White")));
    EXPECT_EQ(loadedMix->blackSurface, surfaceNamed(QStringLiteral("Black")));
    EXPECT_FALSE(loadedMix->SythesizeBlackSurface);
    EXPECT_TRUE(loadedMix->TileBlackSurface);
    EXPECT_TRUE(loadedMix->FreezeWhiteSurface);
    EXPECT_EQ(loadedMix->synthesizer->params->TargetWidth, 40);
    SurfaceData* loadedBlack = surfaceNamed(QStringLiteral("Black"));
    ASSERT_NE(loadedBlack, nullptr);
    EXPECT_TRUE(loadedBlack->Masked);
    EXPECT_NE(loadedBlack->maskTexture, nullptr);
    // The frozen white result was cached with the project and is back.
    EXPECT_NE(loadedMix->generator->whiteResult(), nullptr);
}

TEST_F(GenerationTest, GenerateIsOffForSurfacesTheDriverCannotHandle)
{
    SurfaceModelItem* item = buildLayeredSurface(QStringLiteral("S"), false, 51);
    auto* generate = control<QPushButton>("GenerateButton");
    setTargetSize(64, 64);
    EXPECT_TRUE(generate->isEnabled());
    struct Case {
        const char* what;
        std::function<void(SurfaceData&)> change;
        std::function<void(SurfaceData&)> undo;
    };
    TextureData* second = item->surface->layers[1].texture;
    const Case cases[] = {
        { "layer without texture", [](SurfaceData& s) { s.layers[1].texture = nullptr; },
            [second](SurfaceData& s) { s.layers[1].texture = second; } },
        { "target width 1", [](SurfaceData& s) { s.synthesizer->params->TargetWidth = 1; },
            [](SurfaceData& s) { s.synthesizer->params->TargetWidth = 64; } },
        { "target height 0", [](SurfaceData& s) { s.synthesizer->params->TargetHeight = 0; },
            [](SurfaceData& s) { s.synthesizer->params->TargetHeight = 64; } },
        { "output smaller than the patch window", [](SurfaceData& s) { s.synthesizer->params->TargetWidth = 17; },
            [](SurfaceData& s) { s.synthesizer->params->TargetWidth = 64; } },
        { "masked without mask", [](SurfaceData& s) { s.Masked = true; }, [](SurfaceData& s) { s.Masked = false; } },
    };
    for (const Case& c : cases) {
        c.change(*item->surface);
        generation()->setItem(item);
        EXPECT_FALSE(generate->isEnabled()) << c.what;
        c.undo(*item->surface);
        generation()->setItem(item);
        EXPECT_TRUE(generate->isEnabled()) << c.what;
    }
    // No layers at all.
    item->surface->layers.clear();
    generation()->setItem(item);
    EXPECT_FALSE(generate->isEnabled());

    // A mixed surface without a white surface, and one whose surface lacks a texture.
    MixedSurfaceData* mixed = window->project()->addMixedSurface(QStringLiteral("Mix"));
    auto* mixedItem = new SurfaceModelItem(mixed->name, mixed, window->model());
    root(ProjectModel::SurfacesRow)->appendRow(mixedItem);
    window->openLibraryItem(mixedItem);
    EXPECT_FALSE(control<QPushButton>("GenerateButton")->isEnabled());
    // With its mask, the mixed surface still needs both surfaces, each with every texture.
    SurfaceData* white = buildLayeredSurface(QStringLiteral("White"), false, 61)->surface;
    SurfaceData* black = buildLayeredSurface(QStringLiteral("Black"), false, 71)->surface;
    mixed->maskTexture = white->layers[2].texture;
    mixed->whiteSurface = white;
    smallPatches(*mixed);
    window->openLibraryItem(mixedItem);
    EXPECT_FALSE(control<QPushButton>("GenerateButton")->isEnabled()) << "no black surface";
    mixed->blackSurface = black;
    window->openLibraryItem(mixedItem);
    EXPECT_TRUE(control<QPushButton>("GenerateButton")->isEnabled()) << "both surfaces";
    TextureData* blackColour = black->layers[0].texture;
    black->layers[0].texture = nullptr;
    window->openLibraryItem(mixedItem);
    EXPECT_FALSE(control<QPushButton>("GenerateButton")->isEnabled()) << "black surface lacks a texture";
    black->layers[0].texture = blackColour;

    // The size controls stop at the largest image the image core holds.
    window->openLibraryItem(item);
    auto* width = control<QSpinBox>("TargetWidth");
    auto* height = control<QSpinBox>("TargetHeight");
    height->setValue(20000);
    emit height->editingFinished();
    EXPECT_LE(uint64_t(width->maximum()) * uint64_t(height->value()), Image::kMaxPixels);
    width->setValue(20000);
    EXPECT_LE(uint64_t(width->value()) * uint64_t(height->value()), Image::kMaxPixels);
    EXPECT_TRUE(width->toolTip().contains(QStringLiteral("largest image")));
}

TEST_F(GenerationTest, SaveButtonsGoOffWhenTheSurfaceLosesATextureItsOutputCameFrom)
{
    // Deleting, in the library, a layer texture or the mask of a surface that has an output.
    const struct {
        const char* texture;
        bool masked;
    } cases[] = { { "A_normal", false }, { "B_mask", true } };
    unsigned seed = 61;
    for (const auto& c : cases) {
        const QString name = QLatin1String(c.texture).left(1);
        SurfaceModelItem* item = buildLayeredSurface(name, c.masked, seed += 10);
        setTargetSize(40, 32);
        ASSERT_TRUE(generateAndWait(item)) << c.texture;
        auto* save = control<QPushButton>("SaveGeneratedImage");
        auto* saveAndLoad = control<QPushButton>("SaveGeneratedImageLoadSurface");
        EXPECT_TRUE(save->isEnabled()) << c.texture;
        EXPECT_TRUE(saveAndLoad->isEnabled()) << c.texture;

        QStandardItem* textures = root(ProjectModel::TexturesRow);
        QStandardItem* doomed = nullptr;
        for (int row = 0; row < textures->rowCount(); ++row)
            if (textures->child(row)->text() == QLatin1String(c.texture))
                doomed = textures->child(row);
        ASSERT_NE(doomed, nullptr) << c.texture;
        selectInTree(doomed);
        ui()->DeleteResourceButton->click();
        window->openLibraryItem(item);
        ASSERT_NE(item->surface->synthesizer->output, nullptr);
        EXPECT_FALSE(control<QPushButton>("GenerateButton")->isEnabled()) << c.texture;
        EXPECT_FALSE(control<QPushButton>("SaveGeneratedImage")->isEnabled()) << c.texture;
        EXPECT_FALSE(control<QPushButton>("SaveGeneratedImageLoadSurface")->isEnabled()) << c.texture;
    }
}

TEST_F(GenerationTest, CancelStopsTheRunAndTheControlsComeBackWhenTheThreadEnds)
{
    SurfaceModelItem* item = buildLayeredSurface(QStringLiteral("Big"), false, 61);
    setTargetSize(1200, 1200); // far more than the run gets to do before the cancel
    QSignalSpy finished(item->thread, &SynthesizerThread::onFinish);
    QSignalSpy progressed(item->thread, &SynthesizerThread::onProgress);
    control<QPushButton>("GenerateButton")->click();
    ASSERT_TRUE(item->thread->isRunning());
    // Cancelled once the pass writes (before it, the output would stay as it was: none).
    ASSERT_TRUE(progressed.wait(10000));
    control<QPushButton>("CancelButton")->click();
    // Cancel does not give Generate back while the worker may still write.
    if (item->thread->isRunning()) {
        EXPECT_FALSE(control<QPushButton>("GenerateButton")->isEnabled());
        EXPECT_FALSE(control<QPushButton>("SaveGeneratedImage")->isEnabled());
        EXPECT_FALSE(control<QComboBox>("SynthesisMethod")->isEnabled());
    }
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_TRUE(control<QPushButton>("GenerateButton")->isEnabled());
    EXPECT_FALSE(control<QPushButton>("CancelButton")->isEnabled());
    EXPECT_LT(control<QProgressBar>("progressBar")->value(), 100);
    // The surface is whole: an output of the requested size with every layer.
    const LayeredImage* output = item->surface->synthesizer->output;
    ASSERT_NE(output, nullptr);
    ASSERT_EQ(output->layerCount(), 3);
    for (const Image* layer : output->layers)
        EXPECT_EQ(layer->width, 1200u);
    EXPECT_FALSE(item->surface->generator->isRunning());
}

TEST_F(GenerationTest, NewWhileARunIsGoingStopsItFirst)
{
    SurfaceModelItem* item = buildLayeredSurface(QStringLiteral("Big"), false, 71);
    setTargetSize(1200, 1200);
    control<QPushButton>("GenerateButton")->click();
    ASSERT_TRUE(item->thread->isRunning());
    // The items that own the running thread go with the old project: the run must end first.
    newProjectAnsweringNo();
    EXPECT_TRUE(window->project()->surfaces.empty());
    EXPECT_EQ(window->windowTitle(), MainWindow::titlePrefix + QStringLiteral("Untitled Project"));
}

TEST_F(GenerationTest, EditsDuringARunDoNotReachIt)
{
    SurfaceModelItem* item = buildLayeredSurface(QStringLiteral("S"), false, 81);
    setTargetSize(64, 64);
    SurfaceData* surface = item->surface;

    // The worker waits at its first pass until the edits are made, then records what it runs with.
    std::mutex lock;
    std::condition_variable edited;
    bool editsDone = false;
    int patchSizeSeen = -1;
    int widthSeen = -1;
    bool sawLiveSynthesizer = true;
    surface->generator->setPassObserver([&](const SurfaceGenerator::PassInfo& info) {
        std::unique_lock<std::mutex> guard(lock);
        edited.wait_for(guard, std::chrono::seconds(10), [&] { return editsDone; });
        patchSizeSeen = info.synthesizer->patchParams()->PatchSize;
        widthSeen = info.synthesizer->params->TargetWidth;
        sawLiveSynthesizer = info.synthesizer == surface->synthesizer;
    });
    QSignalSpy finished(item->thread, &SynthesizerThread::onFinish);
    control<QPushButton>("GenerateButton")->click();
    ASSERT_TRUE(item->thread->isRunning());
    {
        // What a parameter panel and the layer panels write while the run goes on.
        std::lock_guard<std::mutex> guard(lock);
        surface->synthesizer->patchParams()->PatchSize = 40;
        surface->synthesizer->params->TargetWidth = 96;
        auto* layerPanel
            = static_cast<StandardSurfacePropertiesPanel*>(access->standardSurfacePanel())->layerPanels()[0];
        auto* name = layerPanel->findChild<QLineEdit*>(QStringLiteral("LayerName"));
        name->setText(QStringLiteral("Albedo"));
        emit name->editingFinished();
        surface->layers[2].texture = nullptr;
        editsDone = true;
    }
    edited.notify_all();
    ASSERT_TRUE(finished.wait(20000));
    surface->generator->setPassObserver({});
    EXPECT_FALSE(sawLiveSynthesizer);
    EXPECT_EQ(patchSizeSeen, 12);
    EXPECT_EQ(widthSeen, 64);
    ASSERT_NE(surface->synthesizer->output, nullptr);
    ASSERT_EQ(surface->synthesizer->output->layerCount(), 3);
    EXPECT_EQ(surface->synthesizer->output->layers[0]->width, 64u);
    EXPECT_TRUE(hasVariation(*surface->synthesizer->output->layers[2]));
    // The edits are kept for the next run.
    EXPECT_EQ(surface->synthesizer->patchParams()->PatchSize, 40);
    EXPECT_EQ(surface->layers[0].name, QStringLiteral("Albedo"));
}

TEST_F(GenerationTest, DeletedAndRenamedObjectsDoNotComeBackAndForeignFilesStay)
{
    SurfaceModelItem* item = buildLayeredSurface(QStringLiteral("First"), false, 91);
    buildLayeredSurface(QStringLiteral("Second"), false, 92);
    QDir().mkpath(path("p/Textures"));
    // A file of the user's in the chosen directory is not this project's to remove.
    ASSERT_TRUE(MorviaTest::writeFile(path("p/Textures/Foreign.txt"), QByteArray("notes")));
    directories << path("p");
    ui()->actionSaveProject->trigger();
    ASSERT_TRUE(QFile::exists(path("p/Surfaces/First.wfs")));

    // Rename one surface through its panel, delete the other, save again.
    window->openLibraryItem(item);
    auto* name = access->standardSurfacePanel()->findChild<QLineEdit*>(QStringLiteral("Name"));
    name->setText(QStringLiteral("Renamed"));
    emit name->editingFinished();
    EXPECT_EQ(item->text(), QStringLiteral("Renamed"));
    selectInTree(root(ProjectModel::SurfacesRow)->child(1));
    ui()->DeleteResourceButton->click();
    ASSERT_EQ(window->project()->surfaces.size(), 1u);
    // Which texture each layer of the kept surface is bound to, by name: the reload must bind
    // every layer to the same texture, with its pixels.
    const auto bindings = [this] {
        QStringList list;
        for (const SurfaceLayer& layer : window->project()->surfaces[0]->layers)
            list << layer.name + QLatin1Char('=')
                    + (layer.texture && layer.texture->image && !layer.texture->image->isEmpty() ? layer.texture->name
                                                                                                 : QStringLiteral("?"));
        return list;
    };
    const QStringList bound = bindings();
    ASSERT_FALSE(bound.isEmpty());
    EXPECT_FALSE(bound.join(QLatin1Char(' ')).contains(QLatin1Char('?'))) << bound.join(QLatin1Char(' ')).toStdString();
    ui()->actionSaveProject->trigger();
    EXPECT_FALSE(QFile::exists(path("p/Surfaces/First.wfs")));
    EXPECT_FALSE(QFile::exists(path("p/Surfaces/Second.wfs")));
    EXPECT_TRUE(QFile::exists(path("p/Surfaces/Renamed.wfs")));
    EXPECT_TRUE(QFile::exists(path("p/Textures/Foreign.txt")));

    newProjectAnsweringNo();
    loadProject(path("p"));
    ASSERT_EQ(window->project()->surfaces.size(), 1u);
    EXPECT_EQ(window->project()->surfaces[0]->name, QStringLiteral("Renamed"));
    EXPECT_EQ(bindings(), bound);
}

TEST_F(GenerationTest, SaveAsOntoAnOlderSaveOfTheProjectCleansThatFolderAndLeavesTheOneBefore)
{
    buildLayeredSurface(QStringLiteral("First"), false, 93);
    buildLayeredSurface(QStringLiteral("Second"), false, 94);
    directories << path("a");
    ui()->actionSaveProject->trigger();
    directories << path("b");
    ui()->actionSave_as->trigger();
    ASSERT_EQ(window->currentProjectPath(), path("b"));
    const QMap<QString, QByteArray> savedInB = MorviaTest::snapshotTree(path("b"));

    // Second is deleted; the project goes back, by Save As, to "a", which still holds it.
    selectInTree(root(ProjectModel::SurfacesRow)->child(1));
    ui()->DeleteResourceButton->click();
    ASSERT_EQ(window->project()->surfaces.size(), 1u);
    directories << path("a");
    ui()->actionSave_as->trigger();
    ASSERT_EQ(window->currentProjectPath(), path("a"));
    EXPECT_FALSE(QFile::exists(path("a/Surfaces/Second.wfs")));
    EXPECT_TRUE(QFile::exists(path("a/Surfaces/First.wfs")));
    // The folder saved before is not this save's to clean.
    EXPECT_EQ(MorviaTest::snapshotTree(path("b")), savedInB);

    newProjectAnsweringNo();
    loadProject(path("a"));
    ASSERT_EQ(window->project()->surfaces.size(), 1u);
    EXPECT_EQ(window->project()->surfaces[0]->name, QStringLiteral("First"));
}

TEST_F(GenerationTest, ADamagedDescriptorIsNamedOnLoadAndKeptByTheNextSave)
{
    buildLayeredSurface(QStringLiteral("Wall"), false, 95);
    buildLayeredSurface(QStringLiteral("Floor"), false, 96);
    directories << path("p");
    ui()->actionSaveProject->trigger();
    const QString wall = path("p/Surfaces/Wall.wfs");
    const QByteArray whole = MorviaTest::readFile(wall);
    ASSERT_FALSE(whole.isEmpty());
    const QByteArray half = whole.left(whole.size() / 2);
    ASSERT_TRUE(MorviaTest::writeFile(wall, half));

    newProjectAnsweringNo();
    messages.clear();
    loadProject(path("p"));
    EXPECT_EQ(
        messages.countContaining(QStringLiteral("Surfaces/Wall.wfs could not be read ("), MessageLevel::Warning), 1)
        << messages.dump();
    ASSERT_EQ(window->project()->surfaces.size(), 1u);

    messages.clear();
    ui()->actionSaveProject->trigger();
    EXPECT_TRUE(messages.has(QStringLiteral("Project saved."), MessageLevel::Success));
    EXPECT_TRUE(messages.has(QStringLiteral("Surfaces/Wall.wfs could not be read as a project file; it was kept as "
                                            "it is, not replaced or deleted."),
        MessageLevel::Warning))
        << messages.dump();
    EXPECT_EQ(MorviaTest::readFile(wall), half);
}

TEST_F(GenerationTest, ASaveThatFailsMidwaySaysSoAndLeavesTheLastGoodSaveLoadable)
{
    SurfaceModelItem* item = buildLayeredSurface(QStringLiteral("Kept"), false, 101);
    directories << path("good");
    ui()->actionSaveProject->trigger();
    ASSERT_TRUE(QFile::exists(path("good/Surfaces/Kept.wfs")));
    const QString goodTitle = window->windowTitle();

    // The renamed surface's new file cannot be written (a directory is in its place).
    item->surface->name = QStringLiteral("Lost");
    item->setText(QStringLiteral("Lost"));
    ASSERT_TRUE(QDir().mkpath(path("good/Surfaces/Lost.wfs")));
    messages.clear();
    ui()->actionSaveProject->trigger();
    EXPECT_GE(messages.countContaining(QStringLiteral("Saving the project failed"), MessageLevel::Error), 1);
    EXPECT_FALSE(messages.has(QStringLiteral("Project saved."), MessageLevel::Success));
    // The previous descriptor is still there, and loads.
    EXPECT_TRUE(QFile::exists(path("good/Surfaces/Kept.wfs")));
    // The rename is still unsaved, and the title says so.
    EXPECT_TRUE(window->hasUnsavedChanges());
    QTRY_COMPARE_WITH_TIMEOUT(window->windowTitle(), goodTitle + MainWindow::unsavedMark, 2000);

    // A save that did not happen keeps New from throwing the project away.
    answerBox(QMessageBox::Yes);
    ui()->actionNewPoject->trigger();
    EXPECT_EQ(window->project()->surfaces.size(), 1u);

    QDir(path("good/Surfaces/Lost.wfs")).removeRecursively();
    newProjectAnsweringNo();
    loadProject(path("good"));
    ASSERT_EQ(window->project()->surfaces.size(), 1u);
    EXPECT_EQ(window->project()->surfaces[0]->name, QStringLiteral("Kept"));
    EXPECT_EQ(window->project()->surfaces[0]->layers.size(), 3u);
}

TEST_F(GenerationTest, ClosePromptYesWithoutASaveKeepsTheWindowOpen)
{
    window->show();
    window->createUtilityMap(UtilityMapKind::Direction); // something to lose
    answerBox(QMessageBox::Yes); // and then the directory chooser is cancelled
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
}

TEST_F(GenerationTest, RecentProjectsDropMissingDirectoriesWithAWarning)
{
    QDir().mkpath(path("kept"));
    QSettings().setValue(QStringLiteral("project/recent"), QStringList { path("gone"), path("kept") });
    delete window;
    window = new MainWindow();
    access = std::make_unique<MainWindowTestAccess>(window);
    EXPECT_EQ(MainWindow::recentProjects(), QStringList { path("kept") });
    EXPECT_EQ(messages.countContaining(path("gone"), MessageLevel::Warning), 1);
    auto* menu = window->findChild<QMenu*>(QStringLiteral("menuRecentProjects"));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), path("kept"));

    // A project that vanishes while listed: choosing it warns once and drops it.
    ASSERT_TRUE(QDir(path("kept")).removeRecursively());
    messages.clear();
    menu->actions()[0]->trigger();
    EXPECT_EQ(messages.countContaining(path("kept"), MessageLevel::Warning), 1);
    EXPECT_TRUE(MainWindow::recentProjects().isEmpty());
    EXPECT_FALSE(menu->isEnabled());
}

TEST_F(GenerationTest, SaveAndLoadAsSurfaceKeepsLayersOfOneNameApartAndSkipsWhatCannotBeWritten)
{
    SurfaceModelItem* item = buildLayeredSurface(QStringLiteral("Twin"), false, 111);
    item->surface->layers.pop_back(); // Color and Normal
    item->surface->layers[1].name = QStringLiteral("Color"); // two layers of one name
    window->openLibraryItem(item);
    setTargetSize(40, 40);
    ASSERT_TRUE(generateAndWait(item));

    QDir().mkpath(path("twin"));
    directories << path("twin");
    control<QPushButton>("SaveGeneratedImageLoadSurface")->click();
    EXPECT_TRUE(QFile::exists(path("twin/Color.png")));
    EXPECT_TRUE(QFile::exists(path("twin/Color_1.png")));
    SurfaceData* made = surfaceNamed(QStringLiteral("NewSurface"));
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(made->layers.size(), 2u);
    EXPECT_EQ(made->layers[1].mode, LayerMode::Normal);
    ASSERT_NE(made->layers[1].texture, nullptr);
    EXPECT_EQ(made->layers[1].texture->image->format, PixelFormat::Normal);
    EXPECT_EQ(made->layers[0].texture->image->width, 40u);
    EXPECT_TRUE(messages.has(QStringLiteral("Saving finished."), MessageLevel::Success));
    // The new surface is the one shown now.
    EXPECT_EQ(access->currentSurfaceItem()->surface, made);

    // Into a directory that cannot hold files (a file is in its place): nothing is loaded black,
    // and the end is no success.
    ASSERT_TRUE(MorviaTest::writeFile(path("blocked"), QByteArray("x")));
    window->openLibraryItem(item);
    const size_t texturesBefore = window->project()->textures.size();
    messages.clear();
    directories << path("blocked");
    control<QPushButton>("SaveGeneratedImageLoadSurface")->click();
    SurfaceData* second = surfaceNamed(QStringLiteral("NewSurface_1"));
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->layers.empty());
    EXPECT_EQ(window->project()->textures.size(), texturesBefore);
    EXPECT_FALSE(messages.has(QStringLiteral("Saving finished."), MessageLevel::Success));
    EXPECT_GE(messages.countContaining(QStringLiteral("Saving failed"), MessageLevel::Error), 1);
}

TEST_F(GenerationTest, SurfacePanelsNameLayersAndSurfacesAndGuardTheirSwitches)
{
    SurfaceModelItem* item = buildLayeredSurface(QStringLiteral("Panel"), false, 121);
    buildLayeredSurface(QStringLiteral("Other"), false, 122);
    window->openLibraryItem(item);
    auto* panel = static_cast<StandardSurfacePropertiesPanel*>(access->standardSurfacePanel());

    // "New Layer", then "New Layer_1" exist: the next one is "New Layer_2" (the texture chooser
    // that follows is cancelled).
    item->surface->layers[0].name = QStringLiteral("New Layer");
    item->surface->layers[1].name = QStringLiteral("New Layer_1");
    AppTest::answerNextModal([](QWidget* modal) { static_cast<QDialog*>(modal)->reject(); });
    panel->findChild<QPushButton*>(QStringLiteral("AddLayerButton"))->click();
    ASSERT_EQ(item->surface->layers.size(), 4u);
    EXPECT_EQ(item->surface->layers[3].name, QStringLiteral("New Layer_2"));
    EXPECT_EQ(panel->layerPanels().size(), 4);
    EXPECT_EQ(ui()->comboBox->count(), 4);
    // The new layer has no texture, so nothing can be generated.
    EXPECT_FALSE(control<QPushButton>("GenerateButton")->isEnabled());

    // A name another surface has becomes a unique variant, shown back.
    auto* name = panel->findChild<QLineEdit*>(QStringLiteral("Name"));
    name->setText(QStringLiteral("Other"));
    emit name->editingFinished();
    EXPECT_EQ(item->surface->name, QStringLiteral("Other_1"));
    EXPECT_EQ(name->text(), QStringLiteral("Other_1"));

    // Normal mode on a grey texture cannot convert it: the box says so and the mode stays.
    QString said;
    AppTest::answerNextModal([&said](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        said = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    panel->layerPanels()[2]->findChild<QComboBox*>(QStringLiteral("LayerMethod"))->setCurrentIndex(1);
    EXPECT_TRUE(said.contains(QStringLiteral("cannot be converted")));
    EXPECT_EQ(item->surface->layers[2].mode, LayerMode::Normal);

    // Switching the method keeps the output size and the similarity mode.
    setTargetSize(88, 66);
    control<QComboBox>("Similarity_Mode")->setCurrentIndex(0);
    control<QComboBox>("SynthesisMethod")->setCurrentText(SurfaceData::kBlendedName);
    EXPECT_EQ(item->surface->synthesizerMode(), SurfaceData::kBlendedName);
    EXPECT_EQ(item->surface->synthesizer->params->TargetWidth, 88);
    EXPECT_EQ(item->surface->synthesizer->params->TargetHeight, 66);
    EXPECT_FALSE(item->surface->synthesizer->params->UseAllLayers);
    EXPECT_EQ(control<QSpinBox>("TargetWidth")->value(), 88);

    // Deleting a layer through its panel.
    QTest::qWait(0); // the replaced layer panels go once the event loop runs
    panel->layerPanels()[3]->findChild<QPushButton*>(QStringLiteral("deleteLayerButton"))->click();
    EXPECT_EQ(item->surface->layers.size(), 3u);
    EXPECT_TRUE(control<QPushButton>("GenerateButton")->isEnabled());

    // The mixed panel: synthesizing the mask switches its filtering and tiling off.
    MixedSurfaceData* mixed = window->project()->addMixedSurface(QStringLiteral("Mix"));
    auto* mixedItem = new SurfaceModelItem(mixed->name, mixed, window->model());
    root(ProjectModel::SurfacesRow)->appendRow(mixedItem);
    window->openLibraryItem(mixedItem);
    QWidget* mixedPanel = access->mixedSurfacePanel();
    auto* synthesizeMask = mixedPanel->findChild<QCheckBox*>(QStringLiteral("SynthesizeMask"));
    auto* filter = mixedPanel->findChild<QComboBox*>(QStringLiteral("MaskFilterMode"));
    auto* tile = mixedPanel->findChild<QCheckBox*>(QStringLiteral("TileMask"));
    EXPECT_TRUE(synthesizeMask->isChecked());
    EXPECT_FALSE(filter->isEnabled());
    synthesizeMask->setChecked(false);
    EXPECT_TRUE(filter->isEnabled());
    EXPECT_TRUE(tile->isEnabled());
    EXPECT_FALSE(mixed->SythesizeMask);
}

TEST_F(GenerationTest, ProgressReachesTheBarAtMostTwiceASecond)
{
    buildLayeredSurface(QStringLiteral("P"), false, 131);
    GenerationPanel* panel = generation();
    auto* bar = control<QProgressBar>("progressBar");
    QSignalSpy redraws(panel, &GenerationPanel::onNeedRedraw);
    QTest::qWait(600); // whatever an earlier run left in the throttle has expired
    panel->onGenerationProgress(10);
    const int afterFirst = bar->value();
    panel->onGenerationProgress(20);
    panel->onGenerationProgress(30);
    EXPECT_NE(bar->value(), 30); // the calls within 500 ms are dropped
    EXPECT_LE(redraws.size(), 1);
    QTest::qWait(600);
    panel->onGenerationProgress(40);
    EXPECT_EQ(bar->value(), 40);
    EXPECT_TRUE(afterFirst == 10 || afterFirst == 0);
}

TEST_F(GenerationTest, ChangingTheMethodKeepsTheOutputTheViewsAndTheSaveButtonsHold)
{
    SurfaceModelItem* item = buildLayeredSurface(QStringLiteral("M"), false, 141);
    window->resize(1500, 950);
    window->show();
    auto* method = control<QComboBox>("SynthesisMethod");
    method->setCurrentText(SurfaceData::kBlendedName);
    setTargetSize(56, 40);
    ASSERT_TRUE(generateAndWait(item));
    const LayeredImage* output = item->surface->synthesizer->output;
    ASSERT_NE(output, nullptr);
    std::unique_ptr<Image> firstLayer(output->layers[0]->clone());
    for (const QString& next : { SurfaceData::kCutoutName, SurfaceData::kOptimisedName, SurfaceData::kBlendedName }) {
        SCOPED_TRACE(next.toStdString());
        control<QComboBox>("SynthesisMethod")->setCurrentText(next);
        // What the user clicked when the freed image was read (the sanitizer run catches a read
        // of a freed output here, before any check below).
        ui()->GeneratedZoomFit->click();
        QTest::qWait(30);
        ASSERT_EQ(item->surface->synthesizerMode(), next);
        // The very output, with its pixels, now belongs to the new method's synthesizer.
        ASSERT_EQ(item->surface->synthesizer->output, output);
        EXPECT_TRUE(MorviaTest::samePixels(*output->layers[0], *firstLayer));
        EXPECT_EQ(access->editView()->image(), output->layers[0]);
        EXPECT_TRUE(control<QPushButton>("SaveGeneratedImage")->isEnabled());
        EXPECT_TRUE(control<QPushButton>("SaveGeneratedImageLoadSurface")->isEnabled());
    }
}

TEST_F(GenerationTest, ACancelledOptimisedRunNeverShowsAnUnwrittenOutput)
{
    // With an output of another size, and with none at all: the cancelled optimised run leaves
    // what was there (the previous output exactly, or nothing), and says so truthfully.
    for (const bool earlierOutput : { true, false }) {
        SCOPED_TRACE(earlierOutput ? "earlier output" : "first run");
        SurfaceModelItem* item = buildLayeredSurface(QStringLiteral("O"), false, earlierOutput ? 151 : 161);
        const LayeredImage* before = nullptr;
        std::unique_ptr<Image> beforePixels;
        if (earlierOutput) {
            setTargetSize(40, 40);
            ASSERT_TRUE(generateAndWait(item));
            before = item->surface->synthesizer->output;
            beforePixels.reset(before->layers[0]->clone());
        }
        control<QComboBox>("SynthesisMethod")->setCurrentText(SurfaceData::kOptimisedName);
        setTargetSize(96, 72);
        // The worker is held at its pass until the cancel is in.
        std::mutex lock;
        std::condition_variable released;
        bool atPass = false;
        bool cancelled = false;
        item->surface->generator->setPassObserver([&](const SurfaceGenerator::PassInfo&) {
            std::unique_lock<std::mutex> guard(lock);
            atPass = true;
            released.notify_all();
            released.wait_for(guard, std::chrono::seconds(10), [&] { return cancelled; });
        });
        messages.clear();
        QSignalSpy finished(item->thread, &SynthesizerThread::onFinish);
        control<QPushButton>("GenerateButton")->click();
        ASSERT_TRUE(item->thread->isRunning());
        {
            std::unique_lock<std::mutex> guard(lock);
            ASSERT_TRUE(released.wait_for(guard, std::chrono::seconds(10), [&] { return atPass; }));
        }
        control<QPushButton>("CancelButton")->click();
        // A cancel cannot be given twice; the button comes back with the next run.
        EXPECT_FALSE(control<QPushButton>("CancelButton")->isEnabled());
        EXPECT_FALSE(control<QPushButton>("GenerateButton")->isEnabled());
        {
            std::lock_guard<std::mutex> guard(lock);
            cancelled = true;
        }
        released.notify_all();
        ASSERT_TRUE(finished.wait(20000));
        item->surface->generator->setPassObserver({});
        EXPECT_FALSE(control<QPushButton>("CancelButton")->isEnabled());
        const LayeredImage* after = item->surface->synthesizer->output;
        if (earlierOutput) {
            ASSERT_EQ(after, before);
            EXPECT_EQ(after->layers[0]->width, 40u);
            EXPECT_TRUE(MorviaTest::samePixels(*after->layers[0], *beforePixels));
            EXPECT_TRUE(control<QPushButton>("SaveGeneratedImage")->isEnabled());
        } else {
            EXPECT_EQ(after, nullptr);
            EXPECT_FALSE(control<QPushButton>("SaveGeneratedImage")->isEnabled());
            EXPECT_FALSE(control<QPushButton>("SaveGeneratedImageLoadSurface")->isEnabled());
        }
        EXPECT_EQ(access->editView()->image(), after ? after->layers[0] : nullptr);
        const QString said = earlierOutput
            ? QStringLiteral("Synthesis of surface %1 cancelled; the previous output is kept.")
            : QStringLiteral("Synthesis of surface %1 cancelled before it wrote an output; there is none.");
        EXPECT_TRUE(messages.has(said.arg(item->surface->name)))
            << messages.texts().join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(GenerationTest, EachUseBoxSwitchesItsOwnMap)
{
    SurfaceModelItem* item = buildLayeredSurface(QStringLiteral("U"), false, 171);
    SurfaceData* s = item->surface;
    const struct {
        const char* box;
        bool SurfaceData::*mine;
        bool SurfaceData::*other;
    } cases[] = {
        { "UseDirectionMap", &SurfaceData::UseDirectionMap, &SurfaceData::UseScaleMap },
        { "UseScaleMap", &SurfaceData::UseScaleMap, &SurfaceData::UseDirectionMap },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        auto* box = control<QCheckBox>(c.box);
        ASSERT_TRUE(box->isEnabled());
        s->UseDirectionMap = true;
        s->UseScaleMap = true;
        generation()->setItem(item);
        ASSERT_TRUE(box->isChecked());
        box->click();
        EXPECT_FALSE(s->*c.mine);
        EXPECT_TRUE(s->*c.other);
        box->click();
        EXPECT_TRUE(s->*c.mine);
        EXPECT_TRUE(s->*c.other);
    }
}

TEST_F(GenerationTest, DisabledRunAndSaveButtonsSayWhy)
{
    SurfaceModelItem* item = buildLayeredSurface(QStringLiteral("T"), false, 181);
    auto* generate = control<QPushButton>("GenerateButton");
    auto* save = control<QPushButton>("SaveGeneratedImage");
    auto* saveAndLoad = control<QPushButton>("SaveGeneratedImageLoadSurface");
    setTargetSize(40, 40);
    EXPECT_TRUE(generate->isEnabled());
    EXPECT_TRUE(generate->toolTip().isEmpty());
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(save->toolTip(), QStringLiteral("Nothing has been generated yet."));
    ASSERT_TRUE(generateAndWait(item));
    EXPECT_TRUE(save->isEnabled());
    EXPECT_TRUE(save->toolTip().isEmpty());

    // A layer whose texture went: both the run and the saving are off, in the driver's words.
    TextureData* normal = item->surface->layers[1].texture;
    item->surface->layers[1].texture = nullptr;
    generation()->setItem(item);
    const QString why = SurfaceGenerator::inputProblem(*item->surface);
    ASSERT_FALSE(why.isEmpty());
    EXPECT_FALSE(generate->isEnabled());
    EXPECT_TRUE(generate->toolTip().contains(why.mid(1))) << generate->toolTip().toStdString();
    EXPECT_TRUE(generate->toolTip().contains(QStringLiteral("Layer 2 (Normal)")));
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(save->toolTip(), generate->toolTip());
    EXPECT_EQ(saveAndLoad->toolTip(), generate->toolTip());
    item->surface->layers[1].texture = normal;

    // An output below two pixels: the size is named, also for the method without patch window.
    control<QComboBox>("SynthesisMethod")->setCurrentText(SurfaceData::kOptimisedName);
    for (const auto& [width, height, runs] :
        { std::tuple<int, int, bool> { 1, 40, false }, { 40, 1, false }, { 2, 2, true }, { 0, 40, false } }) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        item->surface->synthesizer->params->TargetWidth = width;
        item->surface->synthesizer->params->TargetHeight = height;
        generation()->setItem(item);
        EXPECT_EQ(generate->isEnabled(), runs);
        EXPECT_EQ(generate->toolTip().contains(QStringLiteral("below 2 x 2")), !runs);
    }
}

TEST_F(GenerationTest, OnlyUnsavedWorkIsMarkedAndAskedAboutAndSavesKeepOffOtherProjects)
{
    // Any "Save current project?" or "Save project before quit?" box is counted and cancelled,
    // so that a question that should not come fails here instead of waiting for a user.
    int asked = 0;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&asked]() {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ++asked;
            box->button(QMessageBox::Cancel)->click();
        }
    });
    watcher.start(20);
    const QString untitled = MainWindow::titlePrefix + QStringLiteral("Untitled Project");

    // An empty untitled project: nothing to lose.
    EXPECT_FALSE(window->hasUnsavedChanges());
    EXPECT_EQ(window->windowTitle(), untitled);
    ui()->actionNewPoject->trigger();
    EXPECT_EQ(asked, 0);

    // A change marks the title and New asks (and is cancelled).
    window->createUtilityMap(UtilityMapKind::Direction);
    QTRY_COMPARE_WITH_TIMEOUT(window->windowTitle(), untitled + MainWindow::unsavedMark, 2000);
    ui()->actionNewPoject->trigger();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(window->project()->directionMaps.size(), 1u);

    // Saved: no mark, and neither New, Load nor Quit asks.
    directories << path("a");
    ui()->actionSaveProject->trigger();
    EXPECT_EQ(window->windowTitle(), MainWindow::titlePrefix + path("a"));
    EXPECT_FALSE(window->hasUnsavedChanges());
    loadProject(path("a"));
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(window->hasUnsavedChanges());

    // Edits of every kind count, and undoing one by hand clears the mark again. Pixels change
    // as the edit view changes them, which reports each change.
    DirectionMapData* map = window->project()->directionMaps.at(0);
    Image* mask = window->project()->outputMask;
    const auto painted = [this](Image* image) { emit access->editView()->mapRegionChanged(image, QRect()); };
    const struct {
        const char* what;
        std::function<void()> change, undo;
        bool pixels;
    } edits[] = {
        { "a map's name", [map] { map->name += QLatin1Char('x'); }, [map] { map->name.chop(1); }, false },
        { "a map's pixels", [&] { map->image->data[5] += 0.25f, painted(map->image); },
            [&] { map->image->data[5] -= 0.25f, painted(map->image); }, true },
        { "the output mask", [&] { mask->data[0] = 0.f, painted(mask); }, [&] { mask->data[0] = 1.f, painted(mask); },
            true },
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.what);
        e.change();
        EXPECT_TRUE(window->hasUnsavedChanges());
        QTRY_VERIFY_WITH_TIMEOUT(window->windowTitle().endsWith(MainWindow::unsavedMark), 2000);
        if (e.pixels) {
            // Once painting pauses the title compares the new pixels, not a digest kept from before.
            QTest::qWait(1500);
            EXPECT_TRUE(window->windowTitle().endsWith(MainWindow::unsavedMark));
        }
        e.undo();
        EXPECT_FALSE(window->hasUnsavedChanges());
        QTRY_COMPARE_WITH_TIMEOUT(window->windowTitle(), MainWindow::titlePrefix + path("a"), 2000);
    }

    // Saving over its own folder is fine; an untitled project may not go into another project's.
    map->name = QStringLiteral("Renamed");
    ui()->actionSaveProject->trigger();
    EXPECT_TRUE(messages.has(QStringLiteral("Project saved."), MessageLevel::Success));
    EXPECT_FALSE(window->hasUnsavedChanges());
    ui()->actionNewPoject->trigger();
    window->createUtilityMap(UtilityMapKind::Scale);
    messages.clear();
    QDir().mkpath(path("elsewhere"));
    directories << path("a");
    ui()->actionSaveProject->trigger();
    EXPECT_TRUE(messages.has(QStringLiteral("The project was not saved: %1 holds another project; choose an empty "
                                            "folder or that project's own.")
                                 .arg(QDir::toNativeSeparators(QDir::cleanPath(path("a")))),
        MessageLevel::Error))
        << messages.texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(messages.has(QStringLiteral("Project saved.")));
    EXPECT_FALSE(QFileInfo::exists(path("a/Utilities/ScaleMap.wsm")));
    EXPECT_TRUE(window->hasUnsavedChanges());
    EXPECT_EQ(window->currentProjectPath(), QString());
    directories << path("elsewhere");
    ui()->actionSaveProject->trigger();
    EXPECT_EQ(window->currentProjectPath(), path("elsewhere"));
    EXPECT_FALSE(window->hasUnsavedChanges());
    EXPECT_EQ(asked, 1);

    // A saved project closes without a question.
    window->show();
    EXPECT_TRUE(window->close());
    EXPECT_EQ(asked, 1);
}

TEST_F(GenerationTest, RecentProjectsKeepTheEightNewestOnceEach)
{
    window->createUtilityMap(UtilityMapKind::Direction);
    QStringList saved;
    for (int i = 0; i < 10; ++i) {
        const QString directory = path(QStringLiteral("p%1").arg(i));
        QDir().mkpath(directory);
        directories << directory;
        ui()->actionSave_as->trigger();
        saved.prepend(QDir::cleanPath(directory));
    }
    auto text = [](const QStringList& list) { return list.join(QLatin1Char('\n')).toStdString(); };
    EXPECT_EQ(text(MainWindow::recentProjects()), text(saved.mid(0, 8)));
    // Opened again, under another spelling of the same folder: it moves to the front, once.
    window->loadProjectFrom(path("p3") + QStringLiteral("/./"));
    QTRY_VERIFY_WITH_TIMEOUT(!window->isLoadingProject(), 8000);
    QStringList expected = saved.mid(0, 8);
    expected.removeAll(QDir::cleanPath(path("p3")));
    expected.prepend(QDir::cleanPath(path("p3")));
    expected = expected.mid(0, 8);
    EXPECT_EQ(text(MainWindow::recentProjects()), text(expected));
    auto* menu = window->findChild<QMenu*>(QStringLiteral("menuRecentProjects"));
    ASSERT_NE(menu, nullptr);
    QStringList shown;
    for (QAction* action : menu->actions())
        shown << action->text();
    EXPECT_EQ(text(shown), text(expected));
}

// A surface made in the window has its patch windows fitted to its inputs when it gets them,
// exactly as the reader fits a saved one: saving and loading it changes no parameter, so the
// same surface gives the same result before and after.
TEST_F(GenerationTest, PatchWindowsAreFittedToNewInputsAsTheReaderFitsThem)
{
    // 120 pixels leave the default window (100 + 2 x 20) a boundary of 10; 90 leave none.
    ASSERT_TRUE(AppTest::writeRampImage(path("rock_col.png"), 120, 130, PixelFormat::RGB));
    ASSERT_TRUE(AppTest::writeRampImage(path("rock_rough.png"), 140, 120, PixelFormat::Grey));
    files.answers << QStringList { path("rock_col.png"), path("rock_rough.png") };
    ui()->actionImport_PBR_as_Standard->trigger();
    auto* item = dynamic_cast<SurfaceModelItem*>(root(ProjectModel::SurfacesRow)->child(0));
    ASSERT_NE(item, nullptr);
    SurfaceData* surface = item->surface;
    ASSERT_EQ(surface->layers.size(), 2u);

    auto boundaries = [](const SurfaceData& s) {
        std::vector<int> b;
        for (const SurfaceData::Params* p : s.paramStore)
            if (auto* patch = dynamic_cast<const Weftor::ImageSynthesizer::PatchSynthesizerParams*>(p))
                b.push_back(patch->PatchBoundary);
        if (auto* live = dynamic_cast<const Weftor::ImageSynthesizer::PatchSynthesizerParams*>(s.synthesizer->params))
            b.push_back(live->PatchBoundary);
        return b;
    };
    const std::vector<int> fitted = boundaries(*surface);
    ASSERT_EQ(fitted.size(), 3u); // blended, cutout and the live cutout record
    for (int b : fitted)
        EXPECT_EQ(b, 10);
    // The open parameter panel shows the fitted value.
    auto* boundaryEditor = access->standardSurfacePanel()->findChild<QSpinBox*>(QStringLiteral("PatchBoundary"));
    ASSERT_NE(boundaryEditor, nullptr);
    EXPECT_EQ(boundaryEditor->value(), 10);

    // Saved and read back, the reader finds nothing to change.
    directories << path("project");
    ui()->actionSaveProject->trigger();
    AppTest::answerNextModal([](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            box->button(QMessageBox::No)->click();
    });
    window->loadProjectFrom(path("project"));
    ASSERT_TRUE(window->isLoadingProject());
    QTRY_VERIFY_WITH_TIMEOUT(!window->isLoadingProject(), 8000);
    ASSERT_EQ(window->project()->surfaces.size(), 1u);
    ASSERT_NE(window->project()->surfaces.front(), surface);
    EXPECT_EQ(boundaries(*window->project()->surfaces.front()), fitted);

    // A smaller texture in a layer is a new input size: the window fits again.
    item = dynamic_cast<SurfaceModelItem*>(root(ProjectModel::SurfacesRow)->child(0));
    ASSERT_TRUE(AppTest::writeRampImage(path("small.png"), 90, 90, PixelFormat::RGB));
    TextureModelItem* small = window->importTextureFiles({ path("small.png") });
    item->surface->layers[0].texture = small->texture;
    window->openLibraryItem(item);
    for (int b : boundaries(*item->surface))
        EXPECT_EQ(b, 0);
}

// The layer selector and the views show the same layer after the layers change.
TEST_F(GenerationTest, LayerSelectorAndViewsStayTogetherWhenALayerIsRenamed)
{
    SurfaceModelItem* item = buildLayeredSurface(QStringLiteral("Wall"), false, 31);
    SurfaceData* surface = item->surface;
    ui()->comboBox->setCurrentIndex(2);
    ASSERT_EQ(access->inputView()->image(), surface->layers[2].texture->image);

    QList<LayerPropertiesPanel*> panels;
    for (LayerPropertiesPanel* p : access->standardSurfacePanel()->findChildren<LayerPropertiesPanel*>())
        if (!p->isHidden())
            panels << p;
    ASSERT_EQ(panels.size(), 3);
    auto* name = panels[0]->findChild<QLineEdit*>(QStringLiteral("LayerName"));
    ASSERT_NE(name, nullptr);
    name->setText(QStringLiteral("Albedo"));
    emit name->editingFinished();

    EXPECT_EQ(ui()->comboBox->itemText(0), QStringLiteral("Albedo"));
    EXPECT_EQ(ui()->comboBox->currentIndex(), 2);
    EXPECT_EQ(ui()->comboBox->currentText(), QStringLiteral("Height"));
    EXPECT_EQ(access->inputView()->image(), surface->layers[2].texture->image);

    // The shown layer removed: the selector falls back to a layer that is there, and the views
    // show that one.
    surface->removeLayer(2);
    access->standardSurfacePanel()->setItem(item);
    ASSERT_EQ(ui()->comboBox->count(), 2);
    const int shown = ui()->comboBox->currentIndex();
    ASSERT_GE(shown, 0);
    EXPECT_EQ(access->inputView()->image(), surface->layers[size_t(shown)].texture->image);

    // Another surface opens at its first layer.
    SurfaceModelItem* other = buildLayeredSurface(QStringLiteral("Floor"), false, 41);
    EXPECT_EQ(ui()->comboBox->currentIndex(), 0);
    EXPECT_EQ(access->inputView()->image(), other->surface->layers[0].texture->image);
}
