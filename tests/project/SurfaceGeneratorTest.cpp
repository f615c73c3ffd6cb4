// The surface synthesis driver: which passes run for each kind of surface, the mixed-surface
// phases and merge, cancelling at every phase, and runs that never read what the user edits.
#include "ProjectTestSupport.h"

#include "OptimisedSynthesizer.h"
#include "PDGBoundary.h"
#include "PDG_GridAll.h"
#include "PSGBoundaryAll.h"
#include "PSGMasked.h"
#include "SurfaceGenerator.h"
#include "SynthesisRandom.h"

#include <gtest/gtest.h>

#include <cmath>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using namespace ProjectData;
using MorviaTest::MessageRecorder;
using Phase = SurfaceGenerator::Phase;

namespace {

// What the driver handed to one pass, in a form tests can compare.
struct Pass {
    Phase phase;
    bool prePass;
    std::string source; // "BoundaryAll" or "Masked"
    std::string destination; // "GridAll" or "Boundary"
    int startFilled;
    // The pass writes into the surface synthesizer's own output (else into a clone's output).
    bool liveSynthesizer;
    int width, height;
    bool maps; // a direction or scale map was given
    bool outputMask; // the output mask was given
};

std::string sourceKind(const Weftor::PixelSourceGenerator* g)
{
    if (dynamic_cast<const Weftor::PSGMasked*>(g))
        return "Masked";
    if (dynamic_cast<const Weftor::PSGBoundaryAll*>(g))
        return "BoundaryAll";
    return "?";
}

std::string destinationKind(const Weftor::PixelDestGenerator* g)
{
    if (dynamic_cast<const Weftor::PDGBoundary*>(g))
        return "Boundary";
    if (dynamic_cast<const Weftor::PDG_GridAll*>(g))
        return "GridAll";
    return "?";
}

// Records the passes of a surface's runs; extra lets a test act at a pass (on the worker).
struct PassLog {
    std::vector<Pass> passes;
    std::function<void(const SurfaceGenerator::PassInfo&, int index)> extra;

    void attach(SurfaceData& s)
    {
        const Weftor::ImageSynthesizer* live = s.synthesizer;
        s.generator->setPassObserver([this, live](const SurfaceGenerator::PassInfo& info) {
            passes.push_back({ info.phase, info.prePass, sourceKind(info.sourceGenerator),
                destinationKind(info.destinationGenerator), info.startFilled,
                info.synthesizer == live || (info.synthesizer->output && info.synthesizer->output == live->output),
                info.width, info.height, info.directionMap || info.scaleMap, info.outputMask });
            if (extra)
                extra(info, int(passes.size()) - 1);
        });
    }
};

void expectPass(const Pass& p, Phase phase, bool prePass, const char* source, const char* destination, int startFilled,
    bool live, int width, int height, bool maps, bool outputMask)
{
    EXPECT_EQ(p.phase, phase);
    EXPECT_EQ(p.prePass, prePass);
    EXPECT_EQ(p.source, source);
    EXPECT_EQ(p.destination, destination);
    EXPECT_EQ(p.startFilled, startFilled);
    EXPECT_EQ(p.liveSynthesizer, live);
    EXPECT_EQ(p.width, width);
    EXPECT_EQ(p.height, height);
    EXPECT_EQ(p.maps, maps);
    EXPECT_EQ(p.outputMask, outputMask);
}

// The passes of a seamless mixed surface over a seamless masked white surface and a plain black
// one, with a direction map (see seamlessMixedSurface).
void expectSeamlessMixedPasses(const std::vector<Pass>& passes)
{
    expectPass(passes[0], Phase::Mask, true, "BoundaryAll", "Boundary", 1, false, 32, 32, false, false);
    expectPass(passes[1], Phase::Mask, false, "BoundaryAll", "GridAll", 0, false, 64, 64, true, true);
    expectPass(passes[2], Phase::WhiteSurface, true, "Masked", "GridAll", 0, false, 96, 96, false, false);
    expectPass(passes[3], Phase::WhiteSurface, false, "BoundaryAll", "GridAll", 0, false, 64, 64, true, true);
    expectPass(passes[4], Phase::BlackSurface, false, "BoundaryAll", "GridAll", 0, false, 64, 64, true, true);
}

// A texture record holding a procedural image (no file behind it).
TextureData* addImageTexture(Project& p, Image* image)
{
    auto* t = new TextureData();
    delete t->image;
    t->image = image;
    p.textures.push_back(t);
    return t;
}

TextureData* addNoiseTexture(Project& p, uint32_t w, uint32_t h, PixelFormat f, unsigned seed)
{
    TextureData* t = addImageTexture(p, nullptr);
    t->image = ProjectTest::noiseImage(w, h, f, seed);
    t->image->sourceFormat = SourceFormat::PNG;
    t->image->sampleDepth = SampleDepth::UInt8;
    return t;
}

TextureData* addConstantTexture(Project& p, uint32_t w, uint32_t h, PixelFormat f, float v)
{
    return addImageTexture(p, MorviaTest::constantImage(w, h, f, v));
}

class Generator : public ::testing::Test {
protected:
    MessageRecorder messages;
    std::unique_ptr<Project> project = std::make_unique<Project>();
    Project& p = *project;

    void SetUp() override { Weftor::SynthesisRandom::setFixedSeed(7); } // repeatable runs
    void TearDown() override { Weftor::SynthesisRandom::clearFixedSeed(); }

    // A surface of two noise layers (colour and height) with small settings.
    SurfaceData* standardSurface(const char* name, uint32_t size = 32)
    {
        SurfaceData* s = p.addSurface(QString::fromLatin1(name));
        SurfaceLayer& c = s->addLayer();
        c.name = QStringLiteral("Color");
        c.texture = addNoiseTexture(p, size, size, PixelFormat::RGB, 1);
        SurfaceLayer& h = s->addLayer();
        h.name = QStringLiteral("Height");
        h.texture = addNoiseTexture(p, size, size, PixelFormat::Grey, 2);
        h.mode = LayerMode::HeightMap;
        ProjectTest::smallParams(*s);
        return s;
    }

    SurfaceData* maskedSurface(const char* name)
    {
        SurfaceData* s = standardSurface(name, 96);
        s->Masked = true;
        s->maskTexture = addConstantTexture(p, 96, 96, PixelFormat::Grey, 1.f);
        return s;
    }

    MixedSurfaceData* mixedSurface(SurfaceData* white, SurfaceData* black)
    {
        MixedSurfaceData* m = p.addMixedSurface(QStringLiteral("Mixed"));
        m->whiteSurface = white;
        m->blackSurface = black;
        m->maskTexture = addNoiseTexture(p, 32, 32, PixelFormat::Grey, 3);
        ProjectTest::smallParams(*m);
        return m;
    }

    // A seamless mixed surface with a direction map, over a seamless masked white surface and a
    // black surface that is not seamless itself.
    MixedSurfaceData* seamlessMixedSurface()
    {
        SurfaceData* white = maskedSurface("White");
        white->MakeInputSeamless = true;
        SurfaceData* black = standardSurface("Black");
        MixedSurfaceData* m = mixedSurface(white, black);
        m->MakeInputSeamless = true;
        m->directionMap = p.addDirectionMap();
        return m;
    }
};

} // namespace

// ---- Pass sequences ---------------------------------------------------------------------------

TEST_F(Generator, StandardSurfaceRunsOnePassWithoutAMapInUse)
{
    SurfaceData* s = standardSurface("S");
    s->MakeInputSeamless = true;
    s->directionMap = p.addDirectionMap();
    s->UseDirectionMap = false; // set but not in use
    PassLog log;
    log.attach(*s);
    s->generator->generate({});
    ASSERT_EQ(log.passes.size(), 1u);
    expectPass(log.passes[0], Phase::Surface, false, "BoundaryAll", "GridAll", 0, true, 64, 64, false, true);
    EXPECT_EQ(messages.count(QStringLiteral("\nSynthesizing surface S"), MessageLevel::Info), 1);

    const LayeredImage* out = s->synthesizer->output;
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->names, (QStringList { QStringLiteral("Color"), QStringLiteral("Height") }));
    EXPECT_EQ(out->layers[0]->width, 64u);
    EXPECT_EQ(out->layers[1]->format, PixelFormat::Grey);
    EXPECT_EQ(out->layers[0]->sourceFormat, SourceFormat::PNG);
    // The run's borrowed inputs are gone with the run.
    EXPECT_EQ(s->synthesizer->source, nullptr);
    EXPECT_EQ(s->synthesizer->outputMask, nullptr);
    EXPECT_FALSE(s->generator->isRunning());
}

TEST_F(Generator, SeamlessStandardSurfaceRunsThePrePassThenTheMainPass)
{
    SurfaceData* s = standardSurface("S");
    s->MakeInputSeamless = true;
    s->directionMap = p.addDirectionMap();
    PassLog log;
    log.attach(*s);
    s->generator->generate({});
    ASSERT_EQ(log.passes.size(), 2u);
    // The pre-pass works on a clone at the input's own size, without maps or mask.
    expectPass(log.passes[0], Phase::Surface, true, "BoundaryAll", "Boundary", 1, false, 32, 32, false, false);
    expectPass(log.passes[1], Phase::Surface, false, "BoundaryAll", "GridAll", 0, true, 64, 64, true, true);
}

TEST_F(Generator, MaskedSurfacePassSequences)
{
    SurfaceData* s = maskedSurface("M");
    PassLog log;
    log.attach(*s);
    s->generator->generate({});
    ASSERT_EQ(log.passes.size(), 1u);
    expectPass(log.passes[0], Phase::Surface, false, "Masked", "GridAll", 0, true, 64, 64, false, true);

    // With the seamless setting and a map, the pre-pass makes a new source from the masked
    // region and the main pass samples all of it.
    s->MakeInputSeamless = true;
    s->scaleMap = p.addScaleMap();
    log.passes.clear();
    s->generator->generate({});
    ASSERT_EQ(log.passes.size(), 2u);
    expectPass(log.passes[0], Phase::Surface, true, "Masked", "GridAll", 0, false, 96, 96, false, false);
    expectPass(log.passes[1], Phase::Surface, false, "BoundaryAll", "GridAll", 0, true, 64, 64, true, true);
}

TEST_F(Generator, PrePassStartsFromEveryLayerOfTheInputEvenOfAnotherSize)
{
    SurfaceData* s = standardSurface("S");
    delete s->layers[1].texture->image;
    s->layers[1].texture->image = MorviaTest::constantImage(16, 16, PixelFormat::Grey, 0.5f);
    s->MakeInputSeamless = true;
    s->directionMap = p.addDirectionMap();
    PassLog log;
    bool checked = false;
    log.extra = [&](const SurfaceGenerator::PassInfo& info, int index) {
        if (index != 0)
            return;
        const Image* second = info.synthesizer->output->layers[1];
        ASSERT_EQ(second->width, 32u);
        for (size_t i = 0; i < second->sampleCount(); ++i)
            ASSERT_FLOAT_EQ(second->data[i], 0.5f) << i;
        checked = true;
    };
    log.attach(*s);
    s->generator->generate({});
    EXPECT_TRUE(checked);
}

TEST_F(Generator, MixedSurfaceRunsFourPhasesWithEachSurfacesOwnMethod)
{
    SurfaceData* white = standardSurface("White");
    SurfaceData* black = maskedSurface("Black");
    black->setSynthesizerMode(QStringLiteral("Patch Based Blended"));
    ProjectTest::smallParams(*black);
    MixedSurfaceData* m = mixedSurface(white, black);
    m->synthesizer->params->TargetWidth = 48;
    PassLog log;
    log.attach(*m);
    m->generator->generate({});

    ASSERT_EQ(log.passes.size(), 3u);
    expectPass(log.passes[0], Phase::Mask, false, "BoundaryAll", "GridAll", 0, false, 48, 64, false, true);
    expectPass(log.passes[1], Phase::WhiteSurface, false, "BoundaryAll", "GridAll", 0, false, 48, 64, false, true);
    expectPass(log.passes[2], Phase::BlackSurface, false, "Masked", "GridAll", 0, false, 48, 64, false, true);

    const QStringList phases = { QStringLiteral("MixedSurface Phase 1/4: mask synthesis."),
        QStringLiteral("MixedSurface Phase 2/4: white surface synthesis."),
        QStringLiteral("MixedSurface Phase 3/4: black surface synthesis."),
        QStringLiteral("MixedSurface Phase 4/4: merging surfaces.") };
    QStringList seen;
    for (const QString& t : messages.texts(MessageLevel::Info))
        if (t.startsWith(QLatin1String("MixedSurface Phase")))
            seen << t;
    EXPECT_EQ(seen, phases);
    EXPECT_EQ(messages.count(QStringLiteral("MixedSurface synthetize finished."), MessageLevel::Success), 1);

    SurfaceGenerator& g = *m->generator;
    ASSERT_NE(g.maskResult(), nullptr);
    EXPECT_EQ(g.maskResult()->names, QStringList { QStringLiteral("Mask") });
    EXPECT_EQ(g.maskResult()->layers[0]->width, 48u);
    ASSERT_NE(g.whiteResult(), nullptr);
    EXPECT_EQ(g.whiteResult()->names, (QStringList { QStringLiteral("Color"), QStringLiteral("Height") }));
    ASSERT_NE(g.blackResult(), nullptr);
    const LayeredImage* out = m->synthesizer->output;
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->layerCount(), 2);
    EXPECT_EQ(out->layers[0]->width, 48u);
}

TEST_F(Generator, SeamlessMixedSurfaceRunsPrePassesPerPhase)
{
    MixedSurfaceData* m = seamlessMixedSurface();
    PassLog log;
    log.attach(*m);
    m->generator->generate({});
    ASSERT_EQ(log.passes.size(), 5u);
    expectSeamlessMixedPasses(log.passes);
}

// ---- Progress ---------------------------------------------------------------------------------

// One course from 0 to 100 for the whole run, whatever the method and the kind of surface: a
// pre-pass, the main pass, the phases and the merge each fill their own share and never pull
// the value back.
TEST_F(Generator, ProgressRisesOnceOverTheWholeRun)
{
    struct Kind {
        const char* what;
        std::function<SurfaceData*()> make;
        int steps; // passes and the merge
    };
    const Kind kinds[] = {
        { "standard", [&] { return standardSurface("S"); }, 1 },
        { "seamless standard with a direction map",
            [&] {
                SurfaceData* s = standardSurface("S");
                s->MakeInputSeamless = true;
                s->directionMap = p.addDirectionMap();
                return s;
            },
            2 },
        { "masked", [&] { return maskedSurface("M"); }, 1 },
        { "seamless mixed", [&] { return seamlessMixedSurface(); }, 6 },
        { "mixed with filled phases",
            [&] {
                MixedSurfaceData* m = mixedSurface(standardSurface("W"), standardSurface("B"));
                m->SythesizeMask = false;
                m->SythesizeBlackSurface = false;
                return m;
            },
            2 },
    };
    for (const QString& method : { SurfaceData::kBlendedName, SurfaceData::kCutoutName, SurfaceData::kOptimisedName })
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(method.toStdString() + ", " + kind.what);
            SurfaceData* s = kind.make();
            std::vector<SurfaceData*> all { s };
            if (auto* m = dynamic_cast<MixedSurfaceData*>(s))
                all = { s, m->whiteSurface, m->blackSurface };
            for (SurfaceData* one : all) {
                ASSERT_TRUE(one->setSynthesizerMode(method));
                ProjectTest::smallParams(*one, 48);
                if (auto* o = dynamic_cast<Weftor::OptimisedSynthesizer*>(one->synthesizer))
                    o->optimisedParams()->Iterations = 2; // the course matters here, not the result
            }
            int pass = -1;
            std::vector<std::pair<int, int>> reports; // (pass index, percent)
            s->generator->setPassObserver([&](const SurfaceGenerator::PassInfo&) { ++pass; });
            // The merge is a step without a pass; it announces itself.
            const QMetaObject::Connection merge = QObject::connect(
                MessageHandler::instance(), &MessageHandler::onMessage, MessageHandler::instance(),
                [&](const QString& text, int) {
                    if (text == QStringLiteral("MixedSurface Phase 4/4: merging surfaces."))
                        ++pass;
                },
                Qt::DirectConnection);
            s->generator->generate([&](int percent) { reports.emplace_back(pass, percent); });
            QObject::disconnect(merge);
            s->generator->setPassObserver({});
            EXPECT_EQ(messages.countLevel(MessageLevel::Error), 0) << messages.texts().join('\n').toStdString();
            ASSERT_FALSE(reports.empty());
            for (size_t i = 0; i < reports.size(); ++i) {
                EXPECT_GE(reports[i].second, 0);
                EXPECT_LE(reports[i].second, 100);
                if (i > 0) {
                    EXPECT_GE(reports[i].second, reports[i - 1].second) << "report " << i;
                }
                // What the first step reports stays within its share of the bar.
                if (reports[i].first == 0) {
                    EXPECT_LE(reports[i].second, (100 + kind.steps - 1) / kind.steps) << "report " << i;
                }
            }
            EXPECT_EQ(pass + 1, kind.steps);
            // A run that completed says so, whatever its last pass counted.
            EXPECT_EQ(reports.back().second, 100);
            messages.clear();
        }
}

// ---- Fill phases and freezing -----------------------------------------------------------------

// The optimised method goes through the same passes as the patch methods (masked and seamless
// pre-passes, the phases of a mixed surface, frozen phases) and leaves complete results.
TEST_F(Generator, OptimisedMethodRunsEveryKindOfSurface)
{
    const QString optimised = QStringLiteral("Patch Based Optimised");
    MixedSurfaceData* m = seamlessMixedSurface();
    SurfaceData* white = m->whiteSurface;
    SurfaceData* black = m->blackSurface;
    for (SurfaceData* s : { white, black, static_cast<SurfaceData*>(m) }) {
        ASSERT_TRUE(s->setSynthesizerMode(optimised));
        ProjectTest::smallParams(*s);
    }
    PassLog log;
    log.attach(*m);
    m->generator->generate({});
    ASSERT_EQ(log.passes.size(), 5u);
    expectSeamlessMixedPasses(log.passes);
    EXPECT_EQ(messages.countLevel(MessageLevel::Error), 0) << messages.texts().join('\n').toStdString();

    SurfaceGenerator& g = *m->generator;
    for (const LayeredImage* result :
        std::vector<const LayeredImage*> { g.maskResult(), g.whiteResult(), g.blackResult(), m->synthesizer->output }) {
        ASSERT_NE(result, nullptr);
        for (const Image* layer : result->layers) {
            EXPECT_EQ(layer->width, 64u);
            double sum = 0;
            for (size_t i = 0; i < layer->sampleCount(); ++i)
                sum += layer->data[i];
            EXPECT_TRUE(std::isfinite(sum));
            EXPECT_GT(sum, 0.0); // written, not left black
        }
    }

    const LayeredImage* mask = g.maskResult();
    const LayeredImage* whiteResult = g.whiteResult();
    m->FreezeMask = true;
    m->FreezeWhiteSurface = true;
    log.passes.clear();
    m->generator->generate({});
    ASSERT_EQ(log.passes.size(), 1u);
    EXPECT_EQ(log.passes[0].phase, Phase::BlackSurface);
    EXPECT_EQ(g.maskResult(), mask);
    EXPECT_EQ(g.whiteResult(), whiteResult);
}

TEST_F(Generator, FilledMaskIsTiledOrStretched)
{
    SurfaceData* white = standardSurface("White");
    SurfaceData* black = standardSurface("Black");
    MixedSurfaceData* m = mixedSurface(white, black);
    delete m->maskTexture->image;
    m->maskTexture->image = ProjectTest::noiseImage(16, 16, PixelFormat::Grey, 11);
    m->SythesizeMask = false;
    m->SythesizeWhiteSurface = m->SythesizeBlackSurface = false;
    m->TileMask = true;
    PassLog log;
    log.attach(*m);
    m->generator->generate({});
    EXPECT_TRUE(log.passes.empty());
    EXPECT_EQ(messages.count(QStringLiteral("MixedSurface Phase 1/4: filling mask.")), 1);
    EXPECT_EQ(messages.count(QStringLiteral("MixedSurface Phase 2/4: filling white surface.")), 1);
    EXPECT_EQ(messages.count(QStringLiteral("MixedSurface Phase 3/4: filling black surface.")), 1);

    const Image& mask = *m->maskTexture->image;
    const Image* tiled = m->generator->maskResult()->layers[0];
    ASSERT_EQ(tiled->width, 64u);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(tiled->pixelAt(x, y)[0], mask.pixelAt(x % 16, y % 16)[0]) << x << "," << y;

    m->TileMask = false; // stretched with nearest sampling: four output pixels per mask pixel
    m->generator->generate({});
    const Image* stretched = m->generator->maskResult()->layers[0];
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(stretched->pixelAt(x, y)[0], mask.pixelAt(x / 4, y / 4)[0]) << x << "," << y;

    // A filled surface layer keeps its texture's format and file type.
    EXPECT_EQ(m->generator->whiteResult()->layers[0]->format, PixelFormat::RGB);
    EXPECT_EQ(m->generator->whiteResult()->layers[0]->sourceFormat, SourceFormat::PNG);
}

TEST_F(Generator, FrozenResultsSurviveTheNextRun)
{
    SurfaceData* white = standardSurface("White");
    SurfaceData* black = standardSurface("Black");
    MixedSurfaceData* m = mixedSurface(white, black);
    m->SythesizeWhiteSurface = m->SythesizeBlackSurface = false;
    m->generator->generate({});
    const LayeredImage* mask = m->generator->maskResult();
    const LayeredImage* whiteResult = m->generator->whiteResult();
    // Marks the black result: a rebuilt one (which may reuse its address) loses the mark.
    m->generator->blackResult()->layers[0]->data[0] = -42.f;

    m->FreezeMask = true;
    m->FreezeWhiteSurface = true;
    messages.clear();
    PassLog log;
    log.attach(*m);
    m->generator->generate({});
    EXPECT_TRUE(log.passes.empty());
    EXPECT_EQ(m->generator->maskResult(), mask);
    EXPECT_EQ(m->generator->whiteResult(), whiteResult);
    EXPECT_NE(m->generator->blackResult()->layers[0]->data[0], -42.f); // not frozen: made again
    EXPECT_EQ(messages.countContaining(QStringLiteral("Phase 1/4")), 0);
    EXPECT_EQ(messages.countContaining(QStringLiteral("Phase 2/4")), 0);
    EXPECT_EQ(messages.count(QStringLiteral("MixedSurface Phase 3/4: filling black surface.")), 1);
}

// ---- Merging ----------------------------------------------------------------------------------

TEST_F(Generator, MergeFollowsTheMaskAndTheOutputMask)
{
    SurfaceData* white = standardSurface("White");
    SurfaceData* black = standardSurface("Black");
    for (SurfaceLayer& l : white->layers) {
        delete l.texture->image;
        l.texture->image = MorviaTest::constantImage(
            32, 32, l.name == QLatin1String("Color") ? PixelFormat::RGB : PixelFormat::Grey, 1.f);
    }
    for (SurfaceLayer& l : black->layers) {
        delete l.texture->image;
        l.texture->image = MorviaTest::constantImage(
            32, 32, l.name == QLatin1String("Color") ? PixelFormat::RGB : PixelFormat::Grey, 0.f);
    }
    MixedSurfaceData* m = mixedSurface(white, black);
    delete m->maskTexture->image;
    m->maskTexture->image = MorviaTest::constantImage(32, 32, PixelFormat::RGB, 0.f);
    for (uint32_t i = 0; i < 32 * 32; ++i)
        m->maskTexture->image->data[i * 3 + 2] = 0.25f;
    m->MaskChannel = 5; // beyond the three channels: channel 2
    m->SythesizeMask = m->SythesizeWhiteSurface = m->SythesizeBlackSurface = false;
    // Left half of the output may be written, right half not.
    p.outputMask->reset(2, 1, PixelFormat::Grey);
    p.outputMask->data[0] = 1.f;
    m->generator->generate({});
    const Image* color = m->synthesizer->output->layers[0];
    EXPECT_FLOAT_EQ(color->pixelAt(5, 7)[0], 0.25f); // black + (white - black) * 0.25
    EXPECT_FLOAT_EQ(color->pixelAt(40, 7)[0], 0.f); // kept (zero) where the output mask is 0

    // With the output mask all 0 the output keeps what the previous run wrote.
    p.outputMask->data[0] = 0.f;
    m->MaskChannel = 0;
    m->generator->generate({});
    EXPECT_FLOAT_EQ(m->synthesizer->output->layers[0]->pixelAt(5, 7)[0], 0.25f);
}

TEST_F(Generator, MergeOfDifferentLayoutsAndLayerCounts)
{
    SurfaceData* white = standardSurface("White");
    SurfaceData* black = standardSurface("Black");
    SurfaceLayer& extra = white->addLayer();
    extra.name = QStringLiteral("Extra");
    extra.texture = addNoiseTexture(p, 32, 32, PixelFormat::Grey, 9);
    black->layers[0].name = QStringLiteral("BlackColor");
    // Layer 1 is Grey on the white side and Normal on the black side.
    black->layers[1].texture = addNoiseTexture(p, 32, 32, PixelFormat::Normal, 10);
    MixedSurfaceData* m = mixedSurface(white, black);
    m->SythesizeMask = m->SythesizeWhiteSurface = m->SythesizeBlackSurface = false;
    m->generator->generate({});
    EXPECT_EQ(
        messages.count(QStringLiteral("The two input surface of the mixed surface have different channel layout!"),
            MessageLevel::Warning),
        1);
    const LayeredImage* out = m->synthesizer->output;
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->names, (QStringList { QStringLiteral("BlackColor"), QStringLiteral("Height") }));
    EXPECT_EQ(out->layers[0]->format, PixelFormat::RGB);
    EXPECT_EQ(out->layers[1]->format, PixelFormat::RGBA);
    EXPECT_EQ(out->layers[1]->sourceFormat, SourceFormat::TGA);
    EXPECT_EQ(out->layers[1]->sampleDepth, SampleDepth::UInt8);
    EXPECT_EQ(messages.count(QStringLiteral("MixedSurface synthetize finished."), MessageLevel::Success), 1);
}

TEST_F(Generator, MergeReportsProgressInTensOfPercent)
{
    SurfaceData* white = p.addSurface(QStringLiteral("White"));
    SurfaceData* black = p.addSurface(QStringLiteral("Black"));
    white->addLayer().texture = addNoiseTexture(p, 8, 8, PixelFormat::Grey, 1);
    black->addLayer().texture = addNoiseTexture(p, 8, 8, PixelFormat::Grey, 2);
    MixedSurfaceData* m = mixedSurface(white, black);
    m->synthesizer->params->TargetWidth = 1000;
    m->synthesizer->params->TargetHeight = 2;
    m->SythesizeMask = m->SythesizeWhiteSurface = m->SythesizeBlackSurface = false;
    std::vector<int> progress;
    m->generator->generate([&](int percent) { progress.push_back(percent); });
    EXPECT_EQ(progress, (std::vector<int> { 10, 20, 30, 40, 50, 60, 70, 80, 90, 100 }));
}

// ---- Cancel -----------------------------------------------------------------------------------

TEST_F(Generator, CancelBeforeEveryPassTakesNoResultOfThatPhase)
{
    struct Case {
        const char* what;
        int cancelAtPass; // cancel while this pass is about to run
        bool maskResult, whiteResult, blackResult;
    };
    // Passes of this mixed surface: mask pre, mask main, white pre, white main, black.
    const Case cases[] = {
        { "mask pre-pass", 0, false, false, false },
        { "mask main pass", 1, false, false, false },
        { "white pre-pass", 2, true, false, false },
        { "white main pass", 3, true, false, false },
        { "black pass", 4, true, true, false },
    };
    for (const Case& c : cases) {
        SurfaceData* white = standardSurface("White");
        white->MakeInputSeamless = true;
        SurfaceData* black = standardSurface("Black");
        MixedSurfaceData* m = mixedSurface(white, black);
        m->MakeInputSeamless = true;
        m->scaleMap = p.addScaleMap();
        PassLog log;
        log.extra = [&](const SurfaceGenerator::PassInfo&, int index) {
            if (index == c.cancelAtPass)
                m->generator->cancel();
        };
        log.attach(*m);
        messages.clear();
        m->generator->generate({});
        EXPECT_EQ(int(log.passes.size()), c.cancelAtPass + 1) << c.what;
        EXPECT_EQ(m->generator->maskResult() != nullptr, c.maskResult) << c.what;
        EXPECT_EQ(m->generator->whiteResult() != nullptr, c.whiteResult) << c.what;
        EXPECT_EQ(m->generator->blackResult() != nullptr, c.blackResult) << c.what;
        EXPECT_EQ(m->synthesizer->output, nullptr) << c.what;
        EXPECT_EQ(messages.count(QStringLiteral("MixedSurface Phase 4/4: merging surfaces.")), 0) << c.what;
        EXPECT_EQ(messages.count(QStringLiteral("MixedSurface synthetize finished.")), 0) << c.what;
        EXPECT_EQ(m->generator->runningSynthesizer(), nullptr) << c.what;
        EXPECT_TRUE(m->generator->cancelRequested()) << c.what;
    }
}

TEST_F(Generator, CancelDuringThePrePassSkipsTheMainPass)
{
    SurfaceData* s = standardSurface("S");
    s->MakeInputSeamless = true;
    s->directionMap = p.addDirectionMap();
    PassLog log;
    log.extra = [&](const SurfaceGenerator::PassInfo&, int) { s->generator->cancel(); };
    log.attach(*s);
    s->generator->generate({});
    EXPECT_EQ(log.passes.size(), 1u);
    // The main pass never started, so no output of its size was made: the surface shows nothing
    // the run did not write.
    EXPECT_EQ(s->synthesizer->output, nullptr);
    // The next run starts afresh.
    log.extra = nullptr;
    s->generator->generate({});
    EXPECT_EQ(log.passes.size(), 3u);
    EXPECT_NE(s->synthesizer->output, nullptr);
}

TEST_F(Generator, CancelInsideAPassStopsTheRunningSynthesizer)
{
    SurfaceData* s = standardSurface("S");
    s->synthesizer->params->TargetWidth = 256;
    s->synthesizer->params->TargetHeight = 256;
    std::vector<int> progress;
    s->generator->generate([&](int percent) {
        progress.push_back(percent);
        if (percent >= 20)
            s->generator->cancel();
    });
    ASSERT_FALSE(progress.empty());
    EXPECT_LT(progress.back(), 60); // stopped long before the last row
    EXPECT_NE(s->synthesizer->output, nullptr); // as far as it was written
    EXPECT_EQ(messages.count(QStringLiteral("Texture synthesis finished."), MessageLevel::Success), 1);
}

TEST_F(Generator, CancelFromAnotherThreadAtEveryPass)
{
    // The worker waits at pass k until the main thread has called cancel; cancel then reaches
    // the synthesizer about to run (or, between passes, only the generator).
    for (int k = 0; k < 5; ++k) {
        SurfaceData* white = standardSurface("White");
        white->MakeInputSeamless = true;
        SurfaceData* black = standardSurface("Black");
        MixedSurfaceData* m = mixedSurface(white, black);
        m->MakeInputSeamless = true;
        m->scaleMap = p.addScaleMap();
        std::mutex mutex;
        std::condition_variable cv;
        bool atPass = false, cancelled = false;
        PassLog log;
        log.extra = [&](const SurfaceGenerator::PassInfo&, int index) {
            if (index != k)
                return;
            std::unique_lock<std::mutex> lock(mutex);
            atPass = true;
            cv.notify_all();
            cv.wait(lock, [&] { return cancelled; });
        };
        log.attach(*m);
        ASSERT_TRUE(m->generator->prepare());
        std::thread worker([&] { m->generator->generate({}); });
        {
            std::unique_lock<std::mutex> lock(mutex);
            cv.wait(lock, [&] { return atPass; });
        }
        EXPECT_NE(m->generator->runningSynthesizer(), nullptr);
        EXPECT_TRUE(m->generator->isRunning());
        m->generator->cancel();
        {
            std::lock_guard<std::mutex> lock(mutex);
            cancelled = true;
        }
        cv.notify_all();
        worker.join();
        EXPECT_EQ(int(log.passes.size()), k + 1);
        EXPECT_FALSE(m->generator->isRunning());
        EXPECT_EQ(m->synthesizer->output, nullptr);
    }
}

TEST_F(Generator, CancelDuringTheFillsAndTheMergeAfterASynthesizedPhase)
{
    // Each case synthesizes a phase first, so that its synthesizer clone is gone when the
    // cancel comes during a later fill or during the merge: the cancel must reach only the
    // generator then (a synthesizer pointer kept past its pass would be used after free; the
    // sanitizer run checks that).
    const QString kMerging = QStringLiteral("MixedSurface Phase 4/4: merging surfaces.");
    const QString kFinished = QStringLiteral("MixedSurface synthetize finished.");
    struct Case {
        const char* what;
        bool synthesizeMask, synthesizeWhite, synthesizeBlack;
        QString cancelAt; // cancel when this message is posted, or in the merge at 30 % when empty
        std::vector<QString> notPosted;
    };
    const Case cases[] = {
        { "filling the white surface after the mask synthesis", true, false, true,
            QStringLiteral("MixedSurface Phase 2/4: filling white surface."),
            { QStringLiteral("MixedSurface Phase 3/4: black surface synthesis."), kMerging, kFinished } },
        { "filling the black surface after the white synthesis", false, true, false,
            QStringLiteral("MixedSurface Phase 3/4: filling black surface."), { kMerging, kFinished } },
        { "as the merge starts, after the black synthesis", false, false, true, kMerging, { kFinished } },
        { "inside the merge, after the black synthesis", false, false, true, QString(), { kFinished } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SurfaceData* white = standardSurface("White");
        SurfaceData* black = standardSurface("Black");
        MixedSurfaceData* m = mixedSurface(white, black);
        m->SythesizeMask = c.synthesizeMask;
        m->SythesizeWhiteSurface = c.synthesizeWhite;
        m->SythesizeBlackSurface = c.synthesizeBlack;
        bool merging = false;
        // Direct: generate runs on this thread, so the cancel comes while the phase runs.
        const QMetaObject::Connection hook = QObject::connect(
            MessageHandler::instance(), &MessageHandler::onMessage, MessageHandler::instance(),
            [&](const QString& text, int) {
                merging = merging || text == kMerging;
                if (!c.cancelAt.isEmpty() && text == c.cancelAt) {
                    // No synthesizer runs in a fill or the merge.
                    EXPECT_EQ(m->generator->runningSynthesizer(), nullptr);
                    m->generator->cancel();
                }
            },
            Qt::DirectConnection);
        std::vector<int> mergeProgress;
        messages.clear();
        m->generator->generate([&](int percent) {
            if (!merging)
                return;
            mergeProgress.push_back(percent);
            if (c.cancelAt.isEmpty() && mergeProgress.size() == 3)
                m->generator->cancel();
        });
        QObject::disconnect(hook);

        EXPECT_TRUE(m->generator->cancelRequested());
        EXPECT_EQ(m->generator->runningSynthesizer(), nullptr);
        for (const QString& text : c.notPosted)
            EXPECT_FALSE(messages.has(text)) << text.toStdString();
        if (c.cancelAt.isEmpty()) {
            // The merge is the second of the run's two steps (black synthesis, merge): its
            // tenths land in the second half of the run's bar.
            EXPECT_EQ(mergeProgress, (std::vector<int> { 55, 60, 65 }));
        } else {
            EXPECT_TRUE(mergeProgress.empty());
        }
        // The phases that were done stay for the next run.
        EXPECT_NE(m->generator->maskResult(), nullptr);
        if (c.cancelAt != QStringLiteral("MixedSurface Phase 2/4: filling white surface.")) {
            EXPECT_NE(m->generator->whiteResult(), nullptr);
        }
        p.removeSurface(m);
        p.removeSurface(white);
        p.removeSurface(black);
    }
}

TEST_F(Generator, RemovingASurfaceWaitsForItsRun)
{
    SurfaceData* s = standardSurface("S");
    s->synthesizer->params->TargetWidth = 512;
    s->synthesizer->params->TargetHeight = 512;
    std::mutex mutex;
    std::condition_variable cv;
    bool started = false;
    s->generator->setPassObserver([&](const SurfaceGenerator::PassInfo&) {
        std::lock_guard<std::mutex> lock(mutex);
        started = true;
        cv.notify_all();
    });
    std::thread worker([&] { s->generator->generate({}); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return started; });
    }
    p.removeSurface(s); // cancels and waits; the worker must not touch freed memory
    worker.join();
    EXPECT_TRUE(p.surfaces.empty());
}

// ---- Isolation from edits ---------------------------------------------------------------------

TEST_F(Generator, TheRunReadsCopiesTakenWhenItWasPrepared)
{
    SurfaceData* s = standardSurface("S");
    s->directionMap = p.addDirectionMap();
    Image* original = s->layers[0].texture->image->clone();
    ASSERT_TRUE(s->generator->prepare());

    // Edits after prepare: the texture is painted over, the map and mask replaced.
    Image* live = s->layers[0].texture->image;
    std::fill(live->data, live->data + live->sampleCount(), 0.f);
    delete s->directionMap->image;
    s->directionMap->image = new Image(4, 4, PixelFormat::Normal);
    p.outputMask->reset(2, 2, PixelFormat::Grey);

    bool checked = false;
    s->generator->setPassObserver([&](const SurfaceGenerator::PassInfo& info) {
        const Image* seen = info.input->layers[0];
        EXPECT_NE(seen, live);
        EXPECT_TRUE(MorviaTest::sameBits(*seen, *original));
        EXPECT_EQ(info.synthesizer->directionMap->width, 512u);
        EXPECT_EQ(info.synthesizer->outputMask->width, 512u);
        checked = true;
    });
    s->generator->generate({});
    EXPECT_TRUE(checked);
    delete original;
}

TEST_F(Generator, EditsOnAnotherThreadDoNotReachARunningPass)
{
    // The main thread replaces every image the run reads while the worker synthesizes; the
    // sanitizer builds turn any shared read into a report.
    SurfaceData* s = standardSurface("S");
    s->synthesizer->params->TargetWidth = 256;
    s->synthesizer->params->TargetHeight = 256;
    s->directionMap = p.addDirectionMap();
    s->scaleMap = p.addScaleMap();
    ASSERT_TRUE(s->generator->prepare());
    std::thread worker([&] { s->generator->generate({}); });
    for (int i = 0; i < 20 && s->generator->isRunning(); ++i) {
        for (SurfaceLayer& l : s->layers) {
            Image* old = l.texture->image;
            l.texture->image = MorviaTest::constantImage(8, 8, old->format, float(i));
            delete old;
        }
        s->directionMap->image->reset(16, 16, PixelFormat::Normal);
        s->scaleMap->image->reset(16, 16, PixelFormat::Grey);
        p.outputMask->reset(16, 16, PixelFormat::Grey);
    }
    worker.join();
    EXPECT_NE(s->synthesizer->output, nullptr);
    EXPECT_EQ(s->synthesizer->output->layers[0]->width, 256u);
}

TEST_F(Generator, SurfacesThatCannotBeSynthesizedAreRefused)
{
    struct Case {
        const char* what;
        std::function<SurfaceData*()> make;
    };
    const Case cases[] = {
        { "no layers", [&] { return p.addSurface(QStringLiteral("Empty")); } },
        { "layer without texture",
            [&] {
                SurfaceData* s = standardSurface("S");
                s->layers[1].texture = nullptr;
                return s;
            } },
        { "masked without mask",
            [&] {
                SurfaceData* s = standardSurface("S");
                s->Masked = true;
                return s;
            } },
        { "mixed without black", [&] { return mixedSurface(standardSurface("W"), nullptr); } },
        { "mixed of itself",
            [&] {
                MixedSurfaceData* m = mixedSurface(standardSurface("W"), nullptr);
                m->blackSurface = m;
                return m;
            } },
        { "mixed without mask",
            [&] {
                MixedSurfaceData* m = mixedSurface(standardSurface("W"), standardSurface("B"));
                m->maskTexture = nullptr;
                return m;
            } },
    };
    for (const Case& c : cases) {
        SurfaceData* s = c.make();
        messages.clear();
        PassLog log;
        log.attach(*s);
        EXPECT_FALSE(s->generator->prepare()) << c.what;
        s->generator->generate({});
        EXPECT_TRUE(log.passes.empty()) << c.what;
        EXPECT_EQ(messages.countContaining(QStringLiteral("Cannot synthesize surface"), MessageLevel::Error), 2)
            << c.what;
        EXPECT_FALSE(s->generator->isRunning()) << c.what;
    }
}
