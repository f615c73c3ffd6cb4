// Records of a project: naming, defaults, method switching and the mixed-surface merge.
#include "ProjectTestSupport.h"

#include "BasicPatchSynthesizer.h"
#include "CutoutPatchSynthesizer.h"
#include "MixedSurfaceData.h"
#include "OptimisedSynthesizer.h"
#include "Project.h"
#include "SurfaceGenerator.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <sys/stat.h>

using namespace ProjectData;
using MorviaTest::MessageRecorder;

// Drives the project records directly in memory and checks what each call leaves behind in the
// lists, the parameter records and the message log. Surfaces come from a Project and refer to
// textures by plain pointer, so tests that use textures on the stack detach them before the
// project is destroyed. Each surface has one live synthesizer plus a store with a parameter record
// per method, and a switch of method moves values between the two. The MergeLayers fixture joins a
// white surface, a black surface and a mask into one mixed surface, which is then merged, damaged
// and merged again. Messages are caught by a recorder that has to exist before the call that
// reports them.
TEST(ProjectRecords, DefaultsOfANewProject)
{
    Project p;
    ASSERT_NE(p.outputMask, nullptr);
    EXPECT_EQ(p.outputMask->width, 512u);
    EXPECT_EQ(p.outputMask->format, PixelFormat::Grey);
    EXPECT_EQ(p.outputMask->sampleDepth, SampleDepth::UInt8);
    // With one grey sample per pixel and 512 pixels per row, index 12345 lies in row 24, column
    // 57, so the fill is checked well away from the first row.
    EXPECT_FLOAT_EQ(p.outputMask->data[12345], 1.f);
    EXPECT_EQ(p.seamMap->format, PixelFormat::RGB);
    EXPECT_EQ(p.seamMap->sampleDepth, SampleDepth::UInt16);
    EXPECT_EQ(p.seamMap->sourceFormat, SourceFormat::TIFF);

    DirectionMapData* d = p.addDirectionMap();
    EXPECT_EQ(d->name, QStringLiteral("DirMap"));
    EXPECT_EQ(d->image->format, PixelFormat::Normal);
    // Samples are interleaved, so index 1 is the second component of the first pixel.
    EXPECT_FLOAT_EQ(d->image->data[1], 1.f);
    ScaleMapData* s = p.addScaleMap();
    EXPECT_EQ(s->name, QStringLiteral("ScaleMap"));
    EXPECT_FLOAT_EQ(s->image->data[7], 1.f);

    SurfaceData* surface = p.addSurface(QStringLiteral("Surface"));
    EXPECT_EQ(surface->synthesizerMode(), QStringLiteral("Patch Based Cutout"));
    // The order of the store matters: other tests reach a method's record by index, 0 for blended,
    // 1 for cut-out and 2 for optimised, and cast it without a check.
    ASSERT_EQ(surface->paramStore.size(), 3u);
    EXPECT_EQ(surface->paramStore[0]->getName(), QStringLiteral("Patch Based Blended"));
    EXPECT_EQ(surface->paramStore[1]->getName(), QStringLiteral("Patch Based Cutout"));
    EXPECT_EQ(surface->paramStore[2]->getName(), QStringLiteral("Patch Based Optimised"));
    EXPECT_TRUE(surface->UseDirectionMap && surface->UseScaleMap);
    EXPECT_FALSE(surface->MakeInputSeamless || surface->Masked);
    EXPECT_EQ(surface->project, &p);

    MixedSurfaceData* mixed = p.addMixedSurface(QStringLiteral("Surface"));
    EXPECT_EQ(mixed->name, QStringLiteral("Surface_1")); // unique among all surfaces
    EXPECT_TRUE(mixed->Masked);
    EXPECT_TRUE(mixed->SythesizeMask && mixed->SythesizeWhiteSurface && mixed->SythesizeBlackSurface);
}

TEST(ProjectRecords, UniqueNamesFillTheFirstGapAndStayPerKind)
{
    Project p;
    EXPECT_EQ(p.addSurface(QStringLiteral("Rock"))->name, QStringLiteral("Rock"));
    EXPECT_EQ(p.addSurface(QStringLiteral("Rock"))->name, QStringLiteral("Rock_1"));
    EXPECT_EQ(p.addSurface(QStringLiteral("Rock"))->name, QStringLiteral("Rock_2"));
    // Takes out Rock_1 and leaves Rock and Rock_2. The next name is the lowest free suffix, so it
    // is Rock_1 again and not Rock_3.
    p.removeSurface(p.surfaces[1]);
    EXPECT_EQ(p.addSurface(QStringLiteral("Rock"))->name, QStringLiteral("Rock_1"));

    // Direction and scale maps have separate name spaces.
    p.addDirectionMap();
    ScaleMapData* s = p.addScaleMap();
    // The rename also frees "ScaleMap". Suffixes follow from the names in use at the moment and
    // not from a counter, so the next scale map gets the plain name.
    s->name = QStringLiteral("DirMap");
    EXPECT_EQ(p.addDirectionMap()->name, QStringLiteral("DirMap_1"));
    EXPECT_EQ(p.addScaleMap()->name, QStringLiteral("ScaleMap"));
}

TEST(ProjectRecords, NamesFromPaths)
{
    // Either kind of slash ends the directory part, and the last dot starts the suffix:
    // archive.tar.gz loses just ".gz". A name without a dot stays whole, and an empty path gives
    // an empty name.
    struct Case {
        const char* path;
        const char* name;
    } cases[] = {
        { "/textures/rock.png", "rock" },
        { "C:\\textures\\rock.jpg", "rock" },
        { "/a/archive.tar.gz", "archive.tar" },
        { "/a/README", "README" },
        { "relative/mixed\\sep.tif", "sep" },
        { "", "" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(Project::nameFromPath(QString::fromUtf8(c.path)), QString::fromUtf8(c.name)) << c.path;

    MessageRecorder messages;
    Project p;
    EXPECT_EQ(p.addTexture(QStringLiteral("/nowhere/rock.png"))->name, QStringLiteral("rock"));
    // The suffix is dropped before the name is made unique, so rock.png and rock.jpg both ask for
    // "rock" and the second becomes "rock_1".
    EXPECT_EQ(p.addTexture(QStringLiteral("/nowhere/rock.jpg"))->name, QStringLiteral("rock_1"));
    EXPECT_EQ(p.addModel(QStringLiteral("/nowhere/Bridge.obj"))->name, QStringLiteral("Bridge"));
    EXPECT_FLOAT_EQ(p.models[0]->Scale, 1.f);
    // A missing file still gives a record, without image, and says which file is missing.
    EXPECT_EQ(p.textures[0]->image, nullptr);
    EXPECT_TRUE(messages.contains(QStringLiteral("Texture file is missing: /nowhere/rock.png"), MessageLevel::Warning));
    EXPECT_EQ(p.textures[0]->missingImageReason(), QStringLiteral("the texture file '/nowhere/rock.png' is missing"));
    // One that is there but is no image keeps no blank image either: it would synthesize black.
    QTemporaryDir dir;
    // The file exists and its name ends like an image, so it gets past the check for missing files
    // and fails on its content. That case has a reason text of its own.
    const QString text = dir.filePath(QStringLiteral("notes.png"));
    ASSERT_TRUE(MorviaTest::writeFile(text, "not an image"));
    const TextureData* unreadable = p.addTexture(text);
    EXPECT_EQ(unreadable->image, nullptr);
    EXPECT_EQ(unreadable->missingImageReason(), QStringLiteral("the texture file '%1' cannot be read").arg(text));
    // The reader's own error does not name the file; with several files imported at once the
    // user must still learn which one failed.
    EXPECT_TRUE(messages.contains(QStringLiteral("Texture file cannot be read: ") + text, MessageLevel::Warning));
}

TEST(ProjectRecords, ResolutionIsTheSmallestOfEachDirection)
{
    Project p;
    SurfaceData* s = p.addSurface(QStringLiteral("S"));
    int w = 0, h = 0;
    // The minimum starts at INT32_MAX and nothing lowers it here. A caller has to take this value
    // as "no input image" and not as a size.
    s->getResolution(w, h);
    EXPECT_EQ(w, INT32_MAX);
    EXPECT_EQ(h, INT32_MAX);

    TextureData a, b;
    // Width and height are reduced separately: min(1024, 512) by min(512, 1024) gives 512 x 512, a
    // size that neither texture has.
    a.image->reset(1024, 512, PixelFormat::RGB);
    b.image->reset(512, 1024, PixelFormat::Grey);
    s->addLayer().texture = &a;
    s->addLayer(); // no texture: not counted
    s->addLayer().texture = &b;
    s->getResolution(w, h);
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 512);

    MixedSurfaceData* m = p.addMixedSurface(QStringLiteral("M"));
    m->getResolution(w, h);
    EXPECT_EQ(w, INT32_MAX);
    // A mixed surface counts its mask even while it has no layers, so the mask's 1024 x 512 comes
    // back unchanged.
    m->maskTexture = &a;
    m->getResolution(w, h);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 512);
    // The two textures were declared after the project and are destroyed before it, so the
    // surfaces have to let go of them first.
    m->maskTexture = nullptr;
    s->layers.clear();
}

TEST(ProjectRecords, LayersAreAddedAndRemovedByIndex)
{
    Project p;
    SurfaceData* s = p.addSurface(QStringLiteral("S"));
    s->addLayer().name = QStringLiteral("a");
    s->addLayer().name = QStringLiteral("b");
    s->addLayer().name = QStringLiteral("c");
    EXPECT_EQ(s->layers[2].mode, LayerMode::Color);
    s->removeLayer(1);
    // Two entries are left by now, so 7 is past the end and -1 is before the start. Both calls
    // have to leave "a" and "c" in place.
    s->removeLayer(7);
    s->removeLayer(-1);
    ASSERT_EQ(s->layers.size(), 2u);
    EXPECT_EQ(s->layers[1].name, QStringLiteral("c"));
}

TEST(ProjectRecords, SwitchingMethodsKeepsEachMethodsSettings)
{
    Project p;
    SurfaceData* s = p.addSurface(QStringLiteral("S"));
    // A new surface starts with the cut-out method, so the cast has to succeed. The two values set
    // below differ from the defaults, which makes a lost record visible.
    auto* cut = dynamic_cast<Weftor::CutoutPatchSynthesizer::CutoutPatchSynthesizerParams*>(s->synthesizer->params);
    ASSERT_NE(cut, nullptr);
    cut->Feather = 9;
    cut->PatchSize = 40;

    ASSERT_TRUE(s->setSynthesizerMode(QStringLiteral("Patch Based Blended")));
    EXPECT_EQ(s->synthesizerMode(), QStringLiteral("Patch Based Blended"));
    EXPECT_NE(dynamic_cast<Weftor::BasicPatchSynthesizer*>(s->synthesizer), nullptr);
    EXPECT_EQ(s->synthesizer->patchParams()->PatchSize, 100); // the blended record's own value
    // Set while the blended method is active. The target size belongs to the surface as a whole
    // and follows a switch, whereas patch size and feather stay with their method.
    s->synthesizer->params->TargetWidth = 777;

    ASSERT_TRUE(s->setSynthesizerMode(QStringLiteral("Patch Based Cutout")));
    // Taken afresh from the surface and not through cut, so the check does not depend on the
    // earlier parameter object outliving two switches.
    auto* back = dynamic_cast<Weftor::CutoutPatchSynthesizer::CutoutPatchSynthesizerParams*>(s->synthesizer->params);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Feather, 9);
    EXPECT_EQ(back->PatchSize, 40);
    EXPECT_EQ(back->TargetWidth, 777); // carried over from the blended method

    // An unknown name is refused before anything changes: the call returns false and the active
    // method stays.
    EXPECT_FALSE(s->setSynthesizerMode(QStringLiteral("Nonsense")));
    EXPECT_EQ(s->synthesizerMode(), QStringLiteral("Patch Based Cutout"));

    // The optimised method keeps its own record through a round of switching.
    using Optimised = Weftor::OptimisedSynthesizer;
    ASSERT_TRUE(s->setSynthesizerMode(QStringLiteral("Patch Based Optimised")));
    auto* opt = dynamic_cast<Optimised::OptimisedSynthesizerParams*>(s->synthesizer->params);
    ASSERT_NE(opt, nullptr);
    EXPECT_EQ(opt->TargetWidth, 777);
    // Written to the live record alone. To be 11 again after the detour over the cut-out method,
    // it has to be stored on leaving and copied back on return.
    opt->Iterations = 11;
    ASSERT_TRUE(s->setSynthesizerMode(QStringLiteral("Patch Based Cutout")));
    EXPECT_EQ(
        dynamic_cast<Weftor::CutoutPatchSynthesizer::CutoutPatchSynthesizerParams*>(s->synthesizer->params)->Feather,
        9);
    ASSERT_TRUE(s->setSynthesizerMode(QStringLiteral("Patch Based Optimised")));
    opt = dynamic_cast<Optimised::OptimisedSynthesizerParams*>(s->synthesizer->params);
    ASSERT_NE(opt, nullptr);
    EXPECT_EQ(opt->Iterations, 11);
    ASSERT_TRUE(s->setSynthesizerMode(QStringLiteral("Patch Based Cutout")));
    back = dynamic_cast<Weftor::CutoutPatchSynthesizer::CutoutPatchSynthesizerParams*>(s->synthesizer->params);
    ASSERT_NE(back, nullptr);

    // Same mode: the store receives the live settings.
    back->MaxTries = 33;
    EXPECT_TRUE(s->setSynthesizerMode(QStringLiteral("Patch Based Cutout")));
    // The cast needs no check because index 1 of the store is the cut-out record. Code that reads
    // the store, as a save does, depends on this copy being up to date.
    EXPECT_EQ(static_cast<Weftor::ImageSynthesizer::PatchSynthesizerParams*>(s->paramStore[1])->MaxTries, 33);
}

// A prepared generator holds on to the surface's synthesizer, so a switch in between has to be
// refused and the pointer has to stay the same. Once the preparation is discarded, the same call
// succeeds.
TEST(ProjectRecords, MethodIsNotSwitchedUnderARun)
{
    Project p;
    SurfaceData* s = p.addSurface(QStringLiteral("S"));
    TextureData t;
    s->addLayer().texture = &t;
    ASSERT_TRUE(s->generator->prepare()); // reserves the surface for the run about to start
    const Weftor::ImageSynthesizer* before = s->synthesizer;
    EXPECT_FALSE(s->setSynthesizerMode(QStringLiteral("Patch Based Blended")));
    EXPECT_EQ(s->synthesizer, before);
    s->generator->discardPrepared();
    EXPECT_TRUE(s->setSynthesizerMode(QStringLiteral("Patch Based Blended")));
    // The texture t is destroyed before the project, so the layer that points at it goes first.
    s->layers.clear();
}

TEST(ProjectRecords, ClearingReferencesBeforeRemoval)
{
    Project p;
    TextureData* t = p.addTexture(QStringLiteral("/nowhere/t.png"));
    DirectionMapData* d = p.addDirectionMap();
    SurfaceData* s = p.addSurface(QStringLiteral("S"));
    MixedSurfaceData* m = p.addMixedSurface(QStringLiteral("M"));
    // The one texture serves as layer texture, as mask of a standard surface and as mask of a
    // mixed one. A single clearing call has to find all three places.
    s->addLayer().texture = t;
    s->maskTexture = t;
    s->directionMap = d;
    m->whiteSurface = s;
    m->maskTexture = t;
    // References are cleared before the record is removed. Otherwise a layer or mask would keep a
    // pointer to a texture that has left the project.
    p.clearReferencesTo(t);
    p.clearReferencesTo(d);
    p.clearReferencesTo(s);
    // The layer itself stays in the list and loses just its texture, so layer indices do not
    // shift.
    EXPECT_EQ(s->layers[0].texture, nullptr);
    EXPECT_EQ(s->maskTexture, nullptr);
    EXPECT_EQ(s->directionMap, nullptr);
    EXPECT_EQ(m->whiteSurface, nullptr);
    EXPECT_EQ(m->maskTexture, nullptr);
    p.removeTexture(t);
    p.removeTexture(t); // absent: nothing happens
    EXPECT_TRUE(p.textures.empty());
}

// ---- mergeLayers ------------------------------------------------------------------------------

class MergeLayers : public ::testing::Test {
protected:
    // Declared before the textures and thus destroyed after them. This is why TearDown has to
    // detach the layers and the mask.
    Project p;
    TextureData whiteTex, blackTex, maskTex;
    SurfaceData* white = nullptr;
    SurfaceData* black = nullptr;
    MixedSurfaceData* mixed = nullptr;

    // Gives the three inputs different sizes and formats, so that the merge has to convert and
    // crop. The table test below also calls this by hand; each call adds three more surfaces to
    // the same project and points the members at the new ones.
    void SetUp() override
    {
        whiteTex.image->reset(4, 4, PixelFormat::Grey);
        blackTex.image->reset(8, 8, PixelFormat::RGB);
        maskTex.image->reset(4, 2, PixelFormat::RGBA);
        for (size_t i = 0; i < whiteTex.image->sampleCount(); ++i)
            whiteTex.image->data[i] = 1.f;
        // Channels 0 and 3 get different values, so the blended result tells which channel was
        // read.
        for (size_t i = 0; i < maskTex.image->pixelCount(); ++i) {
            maskTex.image->data[i * 4 + 0] = 0.25f;
            maskTex.image->data[i * 4 + 3] = 0.75f;
        }
        white = p.addSurface(QStringLiteral("White"));
        black = p.addSurface(QStringLiteral("Black"));
        mixed = p.addMixedSurface(QStringLiteral("Mixed"));
        SurfaceLayer& wl = white->addLayer();
        // Name and mode differ from the defaults, while the black layer keeps its own. The merged
        // layer can therefore show that both are taken from the white side.
        wl.name = QStringLiteral("Color");
        wl.texture = &whiteTex;
        wl.mode = LayerMode::HeightMap;
        black->addLayer().texture = &blackTex;
        mixed->whiteSurface = white;
        mixed->blackSurface = black;
        mixed->maskTexture = &maskTex;
    }
    void TearDown() override
    {
        // The textures live on the stack; the surfaces must not point at them when deleted.
        white->layers.clear();
        black->layers.clear();
        mixed->maskTexture = nullptr;
    }
};

TEST_F(MergeLayers, BlendsDisplayColoursThroughTheMaskChannel)
{
    mixed->MaskChannel = 7; // beyond the mask's four channels: channel 3 (0.75)
    ASSERT_TRUE(mixed->mergeLayers());
    EXPECT_TRUE(mixed->layersMerged);
    ASSERT_EQ(mixed->layers.size(), 1u);
    const SurfaceLayer& layer = mixed->layers[0];
    EXPECT_EQ(layer.name, QStringLiteral("Color"));
    EXPECT_EQ(layer.mode, LayerMode::HeightMap);
    ASSERT_NE(layer.texture, nullptr);
    const Image& R = *layer.texture->image;
    EXPECT_EQ(R.format, PixelFormat::RGBA);
    EXPECT_EQ(R.width, 4u); // smallest of 4, 8 and 4
    EXPECT_EQ(R.height, 2u);
    EXPECT_FLOAT_EQ(R.data[0], 0.75f); // black 0 + (white 1 - 0) * 0.75
    EXPECT_FLOAT_EQ(R.data[3], 1.f); // both alphas are 1
    // The merged texture is a derived image and stays out of the project's list, so it gets no ID
    // and no descriptor on saving.
    EXPECT_TRUE(std::find(p.textures.begin(), p.textures.end(), layer.texture) == p.textures.end());

    // A second merge has to replace the first result: black 0 + (white 1 - 0) * 0.25 = 0.25. The
    // layer is looked up again because the reference above belongs to the earlier merge.
    mixed->MaskChannel = 0;
    ASSERT_TRUE(mixed->mergeLayers());
    EXPECT_FLOAT_EQ(mixed->layers[0].texture->image->data[0], 0.25f);
}

TEST_F(MergeLayers, RefusesWhatWouldCrashOrMislead)
{
    struct Case {
        const char* what;
        std::function<void()> damage;
        const char* message; // Warning expected, or null for a silent refusal
    };
    TextureData empty;
    // An image object that exists but has no pixels, as opposed to a texture pointer that is null.
    empty.image->reset(0, 0, PixelFormat::RGB);
    const Case cases[] = {
        { "no white surface", [&] { mixed->whiteSurface = nullptr; }, nullptr },
        { "no mask", [&] { mixed->maskTexture = nullptr; }, "MixedSurface: Mask image is invalid!" },
        { "layer counts differ", [&] { black->addLayer().texture = &blackTex; },
            "MixedSurface: Number of layers of two surfaces does not match!" },
        { "no layers",
            [&] {
                white->layers.clear();
                black->layers.clear();
            },
            "MixedSurface: Every layer of the two surfaces needs a texture image!" },
        { "layer without texture", [&] { white->layers[0].texture = nullptr; },
            "MixedSurface: Every layer of the two surfaces needs a texture image!" },
        { "layer with an empty image", [&] { black->layers[0].texture = &empty; },
            "MixedSurface: Every layer of the two surfaces needs a texture image!" },
        { "itself as white surface", [&] { mixed->whiteSurface = mixed; },
            "MixedSurface: The white and black surfaces must be standard or masked surfaces!" },
        { "another mixed surface", [&] { mixed->blackSurface = p.addMixedSurface(QStringLiteral("Other")); },
            "MixedSurface: The white and black surfaces must be standard or masked surfaces!" },
    };
    for (const Case& c : cases) {
        // Every case starts from intact inputs and a merge that succeeds. The refusal after the
        // damage thus also has to throw away layers that were merged before.
        SetUp();
        ASSERT_TRUE(mixed->mergeLayers()) << c.what;
        c.damage();
        // Created after the damage is done, so the count below covers the refused merge alone and
        // has to be exactly one.
        MessageRecorder messages;
        EXPECT_FALSE(mixed->mergeLayers()) << c.what;
        EXPECT_FALSE(mixed->layersMerged) << c.what;
        EXPECT_TRUE(mixed->layers.empty()) << c.what;
        if (c.message)
            EXPECT_EQ(messages.count(QString::fromUtf8(c.message), MessageLevel::Warning), 1) << c.what;
        else
            EXPECT_TRUE(messages.empty()) << c.what;
        // Detaches the damaged inputs while the local empty texture still exists. The framework
        // calls TearDown once more at the end, which finds nothing left to clear.
        TearDown();
    }
}

// A texture path that names something other than a regular file is said to be that, not missing:
// the user looks for a moved file otherwise.
TEST(ProjectData, ATexturePathThatIsNoRegularFileIsSaidToBeOne)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe.png"));
    // Opening a FIFO for reading waits for a writer, so the kind of file has to be known before it
    // is opened. encodeName turns the path into the bytes that the C call expects.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = dir.filePath(QStringLiteral("folder.png"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The texts keep %1 as a placeholder, which is filled with the path in the loop.
    struct Case {
        QString path;
        QString warning;
        QString reason;
    };
    const Case cases[] = {
        { dir.filePath(QStringLiteral("gone.png")), QStringLiteral("Texture file is missing: %1"),
            QStringLiteral("the texture file '%1' is missing") },
        { fifo, QStringLiteral("Texture file is not a regular file: %1"),
            QStringLiteral("the texture file '%1' is not a regular file") },
        { folder, QStringLiteral("Texture file is not a regular file: %1"),
            QStringLiteral("the texture file '%1' is not a regular file") },
        { QStringLiteral("/dev/null"), QStringLiteral("Texture file is not a regular file: %1"),
            QStringLiteral("the texture file '%1' is not a regular file") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        MessageRecorder messages;
        // A new project and recorder for each path, so that no name or message is left over from
        // the case before.
        Project p;
        TextureData* texture = p.addTexture(c.path);
        EXPECT_EQ(texture->image, nullptr);
        EXPECT_TRUE(messages.contains(c.warning.arg(c.path), MessageLevel::Warning)) << messages.dump();
        EXPECT_EQ(texture->missingImageReason(), c.reason.arg(c.path));
    }
}
