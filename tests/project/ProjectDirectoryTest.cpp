// Whole projects written and read back, the reader's edge cases and damaged descriptors.
#include "ProjectTestSupport.h"

#include "AtomicFile.h"
#include "BasicPatchSynthesizer.h"
#include "CutoutPatchSynthesizer.h"
#include "OptimisedSynthesizer.h"
#include "ProjectDirectory.h"
#include "SurfaceGenerator.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QMap>

#include <chrono>
#include <functional>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ProjectData;
using MorviaTest::MessageRecorder;
using MorviaTest::readFile;
using MorviaTest::sameBits;
using MorviaTest::writeFile;

namespace {

using PatchParams = Weftor::ImageSynthesizer::PatchSynthesizerParams;
using CutoutParams = Weftor::CutoutPatchSynthesizer::CutoutPatchSynthesizerParams;
using OptimisedParams = Weftor::OptimisedSynthesizer::OptimisedSynthesizerParams;

// Every file under dir with its bytes, by relative path.
QMap<QString, QByteArray> snapshot(const QString& dir)
{
    // A QMap sorts by key, so keys() comes out in a fixed order whatever the directory iterator
    // yields. Hidden files are included because the temporary files of a save start with a dot.
    QMap<QString, QByteArray> files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files[QDir(dir).relativeFilePath(path)] = readFile(path);
    }
    return files;
}

// Returns the first record of that name or null. Callers compare list sizes beforehand, so with
// unique names a full round of lookups also shows that nothing was added.
template <typename Record> Record* byName(const std::vector<Record*>& list, const QString& name)
{
    for (Record* r : list)
        if (r->name == name)
            return r;
    return nullptr;
}

// The overloads let references be compared across two projects, where the pointers differ by
// nature. A null reference becomes a text of its own, so it matches another null and not a record
// with an empty name.
QString nameOf(const TextureData* t)
{
    return t ? t->name : QStringLiteral("<none>");
}
QString nameOf(const UtilityMapData* m)
{
    return m ? m->name : QStringLiteral("<none>");
}
QString nameOf(const SurfaceData* s)
{
    return s ? s->name : QStringLiteral("<none>");
}

// Numbers are compared exactly, floats included, because the text form in the descriptor has to
// give back the same value. A failed ASSERT leaves this helper only; the calling test goes on.
void expectSameParams(const SurfaceData::Params* a, const SurfaceData::Params* b, const QString& where)
{
    ASSERT_TRUE(a && b) << where.toStdString();
    EXPECT_EQ(a->getName(), b->getName()) << where.toStdString();
    EXPECT_EQ(a->TargetWidth, b->TargetWidth) << where.toStdString();
    EXPECT_EQ(a->TargetHeight, b->TargetHeight) << where.toStdString();
    EXPECT_EQ(a->UseAllLayers, b->UseAllLayers) << where.toStdString();
    auto* oa = dynamic_cast<const OptimisedParams*>(a);
    auto* ob = dynamic_cast<const OptimisedParams*>(b);
    // Either both records are of the optimised kind or neither is. After this, checking oa alone
    // is enough to use ob as well.
    ASSERT_EQ(oa != nullptr, ob != nullptr) << where.toStdString();
    if (oa) {
        EXPECT_EQ(oa->PatchSize, ob->PatchSize) << where.toStdString();
        EXPECT_EQ(oa->Levels, ob->Levels) << where.toStdString();
        EXPECT_EQ(oa->Iterations, ob->Iterations) << where.toStdString();
        EXPECT_EQ(oa->Uniformity, ob->Uniformity) << where.toStdString();
        // The optimised record has a set of fields of its own. The checks below are for the two
        // other methods and would fail on it.
        return;
    }
    auto* pa = dynamic_cast<const PatchParams*>(a);
    auto* pb = dynamic_cast<const PatchParams*>(b);
    ASSERT_TRUE(pa && pb);
    EXPECT_EQ(pa->PatchSize, pb->PatchSize) << where.toStdString();
    EXPECT_EQ(pa->PatchBoundary, pb->PatchBoundary) << where.toStdString();
    EXPECT_EQ(pa->MaxTries, pb->MaxTries) << where.toStdString();
    EXPECT_EQ(pa->ErrorThreshold, pb->ErrorThreshold) << where.toStdString();
    // The cut-out record adds Feather to the common patch fields. Blended records give null on
    // both sides and are done.
    auto* ca = dynamic_cast<const CutoutParams*>(a);
    auto* cb = dynamic_cast<const CutoutParams*>(b);
    EXPECT_EQ(ca != nullptr, cb != nullptr);
    if (ca && cb) {
        EXPECT_EQ(ca->Feather, cb->Feather) << where.toStdString();
    }
}

void expectSameResult(const LayeredImage* a, const LayeredImage* b, const char* what)
{
    // Two missing results count as equal; one missing result is a failure. Layers are compared by
    // position, so their order has to survive too.
    ASSERT_EQ(a != nullptr, b != nullptr) << what;
    if (!a)
        return;
    ASSERT_EQ(a->layerCount(), b->layerCount()) << what;
    EXPECT_EQ(a->names, b->names) << what;
    for (int i = 0; i < a->layerCount(); ++i)
        EXPECT_TRUE(sameBits(*a->layers[size_t(i)], *b->layers[size_t(i)])) << what << " layer " << i;
}

// Compares every saved field of two projects; records are matched by name, since the loaded
// lists follow the file names.
void expectSameProject(const Project& a, const Project& b)
{
    ASSERT_EQ(a.textures.size(), b.textures.size());
    for (const TextureData* t : a.textures) {
        const TextureData* u = byName(b.textures, t->name);
        ASSERT_NE(u, nullptr) << t->name.toStdString();
        EXPECT_EQ(t->path, u->path);
        // The ID is the position in the list that was saved, for example 2 for the third texture.
        // It need not be the position in the loaded list.
        EXPECT_EQ(t->ID, u->ID);
        // A descriptor holds the path and the normal-map flags but no pixels. Equal bits therefore
        // mean that the image was read again and converted in the same way.
        EXPECT_TRUE(sameBits(*t->image, *u->image)) << t->name.toStdString();
        EXPECT_EQ(t->image->invertX, u->image->invertX);
        EXPECT_EQ(t->image->invertY, u->image->invertY);
        EXPECT_EQ(t->image->xyUnsigned, u->image->xyUnsigned);
        EXPECT_EQ(t->image->zUnsigned, u->image->zUnsigned);
    }
    ASSERT_EQ(a.models.size(), b.models.size());
    for (const ModelData* m : a.models) {
        const ModelData* n = byName(b.models, m->name);
        ASSERT_NE(n, nullptr) << m->name.toStdString();
        EXPECT_EQ(m->path, n->path);
        EXPECT_EQ(m->RotX, n->RotX);
        EXPECT_EQ(m->RotY, n->RotY);
        EXPECT_EQ(m->RotZ, n->RotZ);
        EXPECT_EQ(m->Scale, n->Scale);
    }
    ASSERT_EQ(a.directionMaps.size(), b.directionMaps.size());
    for (const DirectionMapData* d : a.directionMaps) {
        const DirectionMapData* e = byName(b.directionMaps, d->name);
        ASSERT_NE(e, nullptr) << d->name.toStdString();
        EXPECT_EQ(d->ID, e->ID);
        EXPECT_TRUE(sameBits(*d->image, *e->image));
    }
    ASSERT_EQ(a.scaleMaps.size(), b.scaleMaps.size());
    for (const ScaleMapData* s : a.scaleMaps) {
        const ScaleMapData* t = byName(b.scaleMaps, s->name);
        ASSERT_NE(t, nullptr) << s->name.toStdString();
        EXPECT_EQ(s->ID, t->ID);
        EXPECT_TRUE(sameBits(*s->image, *t->image));
    }
    EXPECT_TRUE(sameBits(*a.outputMask, *b.outputMask));

    ASSERT_EQ(a.surfaces.size(), b.surfaces.size());
    for (const SurfaceData* s : a.surfaces) {
        const SurfaceData* t = byName(b.surfaces, s->name);
        ASSERT_NE(t, nullptr) << s->name.toStdString();
        const std::string where = s->name.toStdString();
        EXPECT_EQ(s->ID, t->ID) << where;
        EXPECT_EQ(s->Masked, t->Masked) << where;
        EXPECT_EQ(nameOf(s->maskTexture), nameOf(t->maskTexture)) << where;
        EXPECT_EQ(s->MaskChannel, t->MaskChannel) << where;
        EXPECT_EQ(nameOf(s->directionMap), nameOf(t->directionMap)) << where;
        EXPECT_EQ(nameOf(s->scaleMap), nameOf(t->scaleMap)) << where;
        EXPECT_EQ(s->UseDirectionMap, t->UseDirectionMap) << where;
        EXPECT_EQ(s->UseScaleMap, t->UseScaleMap) << where;
        EXPECT_EQ(s->MakeInputSeamless, t->MakeInputSeamless) << where;
        EXPECT_EQ(s->synthesizerMode(), t->synthesizerMode()) << where;
        // The live record and the stored ones are separate objects and may differ, so each is
        // compared by itself.
        expectSameParams(s->synthesizer->params, t->synthesizer->params, s->name + QStringLiteral(" active"));
        ASSERT_EQ(s->paramStore.size(), t->paramStore.size());
        for (size_t i = 0; i < s->paramStore.size(); ++i)
            expectSameParams(s->paramStore[i], t->paramStore[i], s->name + QStringLiteral(" store"));

        const auto* ms = dynamic_cast<const MixedSurfaceData*>(s);
        const auto* mt = dynamic_cast<const MixedSurfaceData*>(t);
        ASSERT_EQ(ms != nullptr, mt != nullptr) << where;
        // The layers of a mixed surface come from the merge and are not written, so they are
        // compared for the other surfaces alone.
        if (!ms) {
            ASSERT_EQ(s->layers.size(), t->layers.size()) << where;
            for (size_t i = 0; i < s->layers.size(); ++i) {
                EXPECT_EQ(s->layers[i].name, t->layers[i].name) << where;
                EXPECT_EQ(nameOf(s->layers[i].texture), nameOf(t->layers[i].texture)) << where;
                EXPECT_EQ(s->layers[i].mode, t->layers[i].mode) << where;
            }
            continue;
        }
        EXPECT_EQ(nameOf(ms->whiteSurface), nameOf(mt->whiteSurface));
        EXPECT_EQ(nameOf(ms->blackSurface), nameOf(mt->blackSurface));
        EXPECT_EQ(ms->SythesizeMask, mt->SythesizeMask);
        EXPECT_EQ(ms->SythesizeWhiteSurface, mt->SythesizeWhiteSurface);
        EXPECT_EQ(ms->SythesizeBlackSurface, mt->SythesizeBlackSurface);
        EXPECT_EQ(ms->TileMask, mt->TileMask);
        EXPECT_EQ(ms->TileWhiteSurface, mt->TileWhiteSurface);
        EXPECT_EQ(ms->TileBlackSurface, mt->TileBlackSurface);
        EXPECT_EQ(ms->FreezeMask, mt->FreezeMask);
        EXPECT_EQ(ms->FreezeWhiteSurface, mt->FreezeWhiteSurface);
        EXPECT_EQ(ms->FreezeBlackSurface, mt->FreezeBlackSurface);
        EXPECT_EQ(ms->MaskFilterMode, mt->MaskFilterMode);
        // No Masked element is written for a mixed surface; the flag has to come from the type.
        EXPECT_TRUE(mt->Masked);
        // A result is saved only when its part is frozen. For a part that is not frozen the loaded
        // side has to be null, even if the saved project holds a result.
        expectSameResult(
            ms->FreezeMask ? ms->generator->maskResult() : nullptr, mt->generator->maskResult(), "mask result");
        expectSameResult(ms->FreezeWhiteSurface ? ms->generator->whiteResult() : nullptr, mt->generator->whiteResult(),
            "white result");
        expectSameResult(ms->FreezeBlackSurface ? ms->generator->blackResult() : nullptr, mt->generator->blackResult(),
            "black result");
    }
}

// A project that uses every kind of record and field, with names that are not file names.
class RichProject {
public:
    // Declared before the project, so the directory with the image files is removed after the
    // project is gone.
    QTemporaryDir files;
    Project p;

    // The order of the calls below fixes the IDs that the descriptor tests spell out: textures
    // rock 0, ROCK 1, normal 2 and mask 3; surfaces Stone wall 0, Masked 1, Plain 2 and Mixed 3.
    // Adding a record in between changes those texts and the name of the cache file.
    RichProject()
    {
        // Textures large enough for every patch window the surfaces below use: the reader fits
        // the boundary to the inputs as the parameter panel does.
        const QString dir = files.path();
        TextureData* rock = p.addTexture(
            ProjectTest::writeTextureFile(dir, QStringLiteral("rock.png"), 256, 256, PixelFormat::RGB, 1));
        TextureData* rockLower = p.addTexture(
            ProjectTest::writeTextureFile(dir, QStringLiteral("rock2.png"), 256, 256, PixelFormat::RGB, 2));
        rockLower->name = QStringLiteral("ROCK"); // differs from "rock" only in case
        TextureData* normal = p.addTexture(
            ProjectTest::writeTextureFile(dir, QStringLiteral("normal.png"), 256, 256, PixelFormat::RGB, 3));
        // The four flags differ enough to show a mix-up. They return in the descriptor as
        // FlipNormalX 1, FlipNormalY 0, MappedNormalXY 1 and MappedNormalZ 1.
        normal->image->toNormalMap(true, false, true, true);
        TextureData* mask = p.addTexture(
            ProjectTest::writeTextureFile(dir, QStringLiteral("mask.png"), 256, 256, PixelFormat::RGBA, 4));
        // The name has to be escaped in two ways: with percent codes in the file name, where "../"
        // would otherwise lead out of the directory, and as markup in the Name attribute.
        mask->name = QStringLiteral("../mask: \"one\" <&>");

        ModelData* bridge = p.addModel(QStringLiteral("/data/Meshes/Bridge.obj"));
        // The values cover an exact fraction, a negative one, one that needs an exponent and one
        // that needs all its digits: 3.14159274f is written as 3.1415927 and reads back as the
        // same float.
        bridge->RotX = 12.5f;
        bridge->RotY = -0.125f;
        bridge->RotZ = 1e-7f;
        bridge->Scale = 3.14159274f;
        p.addModel(QStringLiteral("C:\\models\\tree.fbx"))->name = QStringLiteral("tree/CON");

        DirectionMapData* dir1 = p.addDirectionMap();
        dir1->name = QStringLiteral("Along the path");
        // The record holds its image by raw pointer, so the default image is freed before another
        // one takes its place.
        delete dir1->image;
        dir1->image = ProjectTest::noiseImage(64, 32, PixelFormat::Normal, 5);
        // Left at its default name and image, as a counterpart to the edited map. The damage tests
        // later use its file, DirMap.wdm.
        p.addDirectionMap();
        ScaleMapData* scale = p.addScaleMap();
        delete scale->image;
        scale->image = ProjectTest::noiseImage(16, 48, PixelFormat::Grey, 6);

        Image* painted = ProjectTest::noiseImage(128, 128, PixelFormat::Grey, 7);
        // The mask is brought to the size and format of the source first, so that the copy has a
        // matching target. The source can be deleted afterwards because its pixels were copied.
        p.outputMask->reset(128, 128, PixelFormat::Grey);
        painted->copyPixelsTo(p.outputMask);
        delete painted;

        SurfaceData* std = p.addSurface(QStringLiteral("Stone wall"));
        SurfaceLayer& c = std->addLayer();
        c.name = QStringLiteral("Color");
        c.texture = rock;
        SurfaceLayer& n = std->addLayer();
        n.name = QStringLiteral("Normal");
        n.texture = normal;
        n.mode = LayerMode::Normal;
        std->directionMap = dir1;
        std->UseDirectionMap = false;
        std->scaleMap = scale;
        std->MakeInputSeamless = true;
        // Cut-out is the method of a new surface, so the live parameters have this type without a
        // switch.
        auto* cut = dynamic_cast<CutoutParams*>(std->synthesizer->params);
        cut->Feather = 7;
        cut->PatchSize = 30;
        // Within both limits of the reader: 12 is at most 30 / 2, and 30 + 2 * 12 = 54 fits into
        // 256. The value therefore comes back unchanged.
        cut->PatchBoundary = 12;
        cut->ErrorThreshold = 0.0375f;
        cut->UseAllLayers = false;
        cut->TargetWidth = 300;
        // Changes a record whose method is not active. It has to be saved as well, although the
        // surface works with the cut-out method.
        static_cast<PatchParams*>(std->paramStore[0])->PatchBoundary = 11;
        auto* stored = static_cast<OptimisedParams*>(std->paramStore[2]);
        stored->PatchSize = 9;
        stored->Levels = 3;
        stored->Iterations = 6;
        // 0.0375 has no exact binary form, so it comes back equal only if enough digits are
        // written.
        stored->Uniformity = 0.0375f;

        // Saved under the blended method: its own target size must come back.
        SurfaceData* masked = p.addSurface(QStringLiteral("Masked"));
        masked->Masked = true;
        masked->maskTexture = mask;
        masked->MaskChannel = 2;
        SurfaceLayer& m1 = masked->addLayer();
        m1.name = QStringLiteral("Ambient Occlusion");
        m1.texture = rockLower;
        m1.mode = LayerMode::AmbientOcclusion;
        SurfaceLayer& m2 = masked->addLayer(); // a layer without texture is legitimate
        m2.name = QString();
        m2.mode = LayerMode::Custom;
        // The switch comes before the edits. It carries the target size over, so values set
        // earlier would end up in both records, whereas 640 x 480 now belongs to the blended one
        // alone.
        masked->setSynthesizerMode(QStringLiteral("Patch Based Blended"));
        masked->synthesizer->params->TargetWidth = 640;
        masked->synthesizer->params->TargetHeight = 480;
        masked->synthesizer->patchParams()->MaxTries = 5;

        // Has two layers like "Stone wall", because the merge refuses surfaces with different
        // layer counts.
        SurfaceData* plain = p.addSurface(QStringLiteral("Plain"));
        plain->addLayer().texture = rock;
        SurfaceLayer& p2 = plain->addLayer();
        p2.texture = normal;
        p2.name = QStringLiteral("Normal");

        MixedSurfaceData* mixed = p.addMixedSurface(QStringLiteral("Mixed: moss"));
        mixed->whiteSurface = std;
        mixed->blackSurface = plain;
        mixed->maskTexture = mask;
        mixed->MaskChannel = 3;
        // The flags here are set against their defaults or against their neighbours, so a field
        // that is skipped or swapped shows up in the comparison.
        mixed->SythesizeMask = false;
        mixed->TileMask = true;
        mixed->MaskFilterMode = 1;
        mixed->FreezeMask = true;
        mixed->SythesizeWhiteSurface = false;
        mixed->TileBlackSurface = true;
        mixed->FreezeWhiteSurface = true;
        // Mask and white result are frozen, the black one is not. Both the saved and the unsaved
        // path of the cache are covered this way.
        mixed->FreezeBlackSurface = false;
        mixed->directionMap = dir1;
        mixed->UseScaleMap = false;
        mixed->synthesizer->params->TargetWidth = 48;
        auto* maskResult = new LayeredImage;
        maskResult->setLayer(QStringLiteral("Mask"), ProjectTest::noiseImage(24, 24, PixelFormat::RGBA, 8));
        mixed->generator->setMaskResult(maskResult);
        auto* whiteResult = new LayeredImage;
        whiteResult->setLayer(QStringLiteral("Color"), ProjectTest::noiseImage(24, 24, PixelFormat::RGB, 9));
        whiteResult->setLayer(QStringLiteral("Normal"), ProjectTest::noiseImage(24, 24, PixelFormat::Normal, 10));
        mixed->generator->setWhiteResult(whiteResult);
        // The surface now holds merged layers when it is saved. They must not turn up in its
        // descriptor, nor their textures among the texture files.
        mixed->mergeLayers();
    }
};

class ProjectFiles : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString sub(const char* name) const { return dir.path() + QLatin1Char('/') + QLatin1String(name); }
};

} // namespace

TEST_F(ProjectFiles, WholeProjectLoadsBackIdentical)
{
    RichProject rich;
    MessageRecorder messages;
    const ProjectDirectory::WriteResult written = ProjectDirectory(dir.path()).write(rich.p);
    EXPECT_TRUE(written.ok()) << written.failedPaths.join(QLatin1Char('\n')).toStdString();
    // The five directories were created, with one message each and nothing else.
    EXPECT_EQ(messages.countContaining(QStringLiteral("Creating Directory: "), MessageLevel::Info), 5);
    EXPECT_EQ(messages.size(), 5u);

    // A new ProjectDirectory reads the files, so nothing can be passed on from the one that wrote
    // them. The caller owns the project that read() returns.
    std::unique_ptr<Project> loaded(ProjectDirectory(dir.path()).read());
    EXPECT_EQ(messages.countLevel(MessageLevel::Error), 0) << messages.texts().join('\n').toStdString();
    EXPECT_EQ(messages.countLevel(MessageLevel::Warning), 0) << messages.texts().join('\n').toStdString();
    expectSameProject(rich.p, *loaded);

    auto* mixed = dynamic_cast<MixedSurfaceData*>(byName(loaded->surfaces, QStringLiteral("Mixed: moss")));
    ASSERT_NE(mixed, nullptr);
    // The descriptor has no layers for a mixed surface, so the reader has to merge again once both
    // source surfaces are resolved. Two layers on each side give two.
    EXPECT_TRUE(mixed->layersMerged);
    EXPECT_EQ(mixed->layers.size(), 2u);
    // Surfaces start without a generated result.
    EXPECT_EQ(byName(loaded->surfaces, QStringLiteral("Plain"))->synthesizer->output, nullptr);
}

TEST_F(ProjectFiles, WritingTwiceGivesIdenticalFilesAndNoLeftovers)
{
    RichProject rich;
    ASSERT_TRUE(ProjectDirectory(dir.path()).write(rich.p).ok());
    const QMap<QString, QByteArray> first = snapshot(dir.path());
    MessageRecorder messages;
    ASSERT_TRUE(ProjectDirectory(dir.path()).write(rich.p).ok());
    EXPECT_TRUE(messages.empty()); // the directories exist now
    const QMap<QString, QByteArray> second = snapshot(dir.path());
    // The key lists are compared first because a failure prints the names of extra or missing
    // files. The map comparison then covers the bytes.
    EXPECT_EQ(first.keys(), second.keys());
    EXPECT_TRUE(first == second);

    // One file per record (the two case-different textures included) and nothing temporary.
    const QStringList expected = {
        QStringLiteral("Cache/Mask.cache"),
        QStringLiteral("Cache/Surface3.cache"),
        QStringLiteral("Models/Bridge.wfm"),
        QStringLiteral("Models/tree%2FCON.wfm"),
        QStringLiteral("Project.manifest"),
        QStringLiteral("Surfaces/Masked.wfs"),
        QStringLiteral("Surfaces/Mixed%3A moss.wfsm"),
        QStringLiteral("Surfaces/Plain.wfs"),
        QStringLiteral("Surfaces/Stone wall.wfs"),
        QStringLiteral("Textures/%2E%2E%2Fmask%3A %22one%22 %3C&%3E.wft"),
        QStringLiteral("Textures/ROCK_1.wft"),
        QStringLiteral("Textures/normal.wft"),
        QStringLiteral("Textures/rock.wft"),
        QStringLiteral("Utilities/Along the path.wdm"),
        QStringLiteral("Utilities/DirMap.wdm"),
        QStringLiteral("Utilities/ScaleMap.wsm"),
    };
    // The list is in the sort order of the map: "%" comes before letters and capitals before small
    // letters, so ROCK_1.wft precedes normal.wft. ROCK gets a suffix because its name would clash
    // with rock.wft where case is ignored. The 3 in Surface3.cache is the ID of the mixed surface.
    EXPECT_EQ(second.keys(), expected);
}

TEST_F(ProjectFiles, DescriptorsHoldTheDocumentedElements)
{
    RichProject rich;
    ASSERT_TRUE(ProjectDirectory(dir.path()).write(rich.p).ok());
    const QByteArray texture = readFile(sub("Textures/normal.wft"));
    // The texture path contains the temporary directory and changes with every run, so the text
    // before and after it is compared in pieces.
    EXPECT_TRUE(texture.startsWith("<Texture Name=\"normal\">\n    <TexturePath>")) << texture.constData();
    EXPECT_TRUE(texture.contains("<ID>2</ID>\n    <IsNormalMap>1</IsNormalMap>\n    <FlipNormalX>1</FlipNormalX>\n"
                                 "    <FlipNormalY>0</FlipNormalY>\n    <MappedNormalXY>1</MappedNormalXY>\n"
                                 "    <MappedNormalZ>1</MappedNormalZ>\n</Texture>"))
        << texture.constData();

    // This path is fixed, so the whole file can be compared byte for byte, including indentation
    // and the final line break.
    const QByteArray model = readFile(sub("Models/Bridge.wfm"));
    EXPECT_EQ(model,
        QByteArray("<Model Name=\"Bridge\">\n    <ModelPath>/data/Meshes/Bridge.obj</ModelPath>\n"
                   "    <Transform RotX=\"12.5\" RotY=\"-0.125\" RotZ=\"1e-07\" Scale=\"3.1415927\"/>\n</Model>\n"));

    const QByteArray masked = readFile(sub("Surfaces/Masked.wfs"));
    // A list of landmarks and not the full text. IDs are list positions: mask texture 3 is the
    // fourth texture added and TextureID 1 is ROCK. Feather 4 is the default in a record that was
    // not active.
    const char* order[] = { "<Surface Name=\"Masked\">", "<ID>1</ID>", "<Masked>1</Masked>",
        "<MaskTextureID>3</MaskTextureID>", "<MaskChannel>2</MaskChannel>", "<Layer Name=\"Ambient Occlusion\">",
        "<TextureID>1</TextureID>", "<Mode>5</Mode>", "<Layer Name=\"\">", "<Mode>6</Mode>",
        "<UseDirectionMap>1</UseDirectionMap>", "<UseScaleMap>1</UseScaleMap>",
        "<MakeInputSeamless>0</MakeInputSeamless>", "<Synthesizer Type=\"Patch Based Blended\">",
        "<TargetWidth>640</TargetWidth>", "<Synthesizer Type=\"Patch Based Cutout\">", "<Feather>4</Feather>",
        "<SynthesizerMode>Patch Based Blended</SynthesizerMode>" };
    // Each search starts where the last one hit, so repeated elements are told apart by their
    // place: the Mode 6 that counts is the one after the unnamed layer.
    int pos = 0;
    for (const char* item : order) {
        const int at = masked.indexOf(item, pos);
        EXPECT_GE(at, 0) << item << "\n" << masked.constData();
        // After a miss the position stays, so the remaining items are still searched from the last
        // hit and each missing one is reported.
        if (at >= 0)
            pos = at;
    }
    EXPECT_FALSE(masked.contains("<DirectionMap>")); // only written when set
    // The layer without texture has only its mode.
    EXPECT_TRUE(masked.contains("<Layer Name=\"\">\n        <Mode>6</Mode>\n    </Layer>")) << masked.constData();

    // The colon is percent-coded in the file name but stands as it is in the Name attribute, from
    // which the name is loaded.
    const QByteArray mixed = readFile(sub("Surfaces/Mixed%3A moss.wfsm"));
    // WhiteSurfaceID 0 is "Stone wall" and BlackSurfaceID 2 is "Plain", by their places in the
    // surface list. The mode at the end is cut-out, although the blended record is written before
    // it.
    const char* mixedOrder[] = { "<MixedSurface Name=\"Mixed: moss\">", "<ID>3</ID>",
        "<MaskTextureID>3</MaskTextureID>", "<MaskChannel>3</MaskChannel>", "<SythesizeMask>0</SythesizeMask>",
        "<TileMask>1</TileMask>", "<MaskFilterMode>1</MaskFilterMode>", "<FreezeMask>1</FreezeMask>",
        "<WhiteSurfaceID>0</WhiteSurfaceID>", "<BlackSurfaceID>2</BlackSurfaceID>",
        "<SythesizeWhiteSurface>0</SythesizeWhiteSurface>", "<TileWhiteSurface>0</TileWhiteSurface>",
        "<FreezeWhiteSurface>1</FreezeWhiteSurface>", "<SythesizeBlackSurface>1</SythesizeBlackSurface>",
        "<TileBlackSurface>1</TileBlackSurface>", "<FreezeBlackSurface>0</FreezeBlackSurface>",
        "<DirectionMap>0</DirectionMap>", "<UseDirectionMap>1</UseDirectionMap>", "<UseScaleMap>0</UseScaleMap>",
        "<MakeInputSeamless>0</MakeInputSeamless>", "<Synthesizer Type=\"Patch Based Blended\">",
        "<SynthesizerMode>Patch Based Cutout</SynthesizerMode>" };
    pos = 0;
    for (const char* item : mixedOrder) {
        const int at = mixed.indexOf(item, pos);
        EXPECT_GE(at, 0) << item << "\n" << mixed.constData();
        if (at >= 0)
            pos = at;
    }
    // Merged layers are rebuilt on reading, and a mixed surface is masked by its type. The joint
    // FreezeSurfaces flag is understood on reading but not written; the separate flags take its
    // place.
    EXPECT_FALSE(mixed.contains("<Layer") || mixed.contains("<Masked>") || mixed.contains("FreezeSurfaces"));
    EXPECT_FALSE(mixed.startsWith("<?xml"));
}

TEST_F(ProjectFiles, ReferencesResolveByIDWhateverTheListingOrder)
{
    // The images lie in a directory of their own, so the project directory holds just what the
    // save puts there.
    QTemporaryDir images;
    Project p;
    // List order Zeta, Alpha; the listing (by file name) yields Alpha first.
    TextureData* zeta = p.addTexture(
        ProjectTest::writeTextureFile(images.path(), QStringLiteral("Zeta.png"), 8, 8, PixelFormat::RGB, 1));
    TextureData* alpha = p.addTexture(
        ProjectTest::writeTextureFile(images.path(), QStringLiteral("Alpha.png"), 8, 8, PixelFormat::RGB, 2));
    SurfaceData* s = p.addSurface(QStringLiteral("S"));
    s->addLayer().texture = alpha;
    s->maskTexture = zeta;
    ASSERT_TRUE(ProjectDirectory(dir.path()).write(p).ok());
    EXPECT_TRUE(readFile(sub("Textures/Alpha.wft")).contains("<ID>1</ID>"));
    EXPECT_TRUE(readFile(sub("Surfaces/S.wfs")).contains("<TextureID>1</TextureID>"));

    // The loaded list is Alpha, Zeta, while the saved IDs are Zeta 0 and Alpha 1. Taking an ID as
    // an index into the loaded list would swap the layer texture and the mask.
    std::unique_ptr<Project> q(ProjectDirectory(dir.path()).read());
    ASSERT_EQ(q->textures.size(), 2u);
    EXPECT_EQ(q->textures[0]->name, QStringLiteral("Alpha"));
    ASSERT_EQ(q->surfaces.size(), 1u);
    EXPECT_EQ(nameOf(q->surfaces[0]->layers[0].texture), QStringLiteral("Alpha"));
    EXPECT_EQ(nameOf(q->surfaces[0]->maskTexture), QStringLiteral("Zeta"));
}

TEST_F(ProjectFiles, ReferencesToRecordsOutsideTheProjectAreNotSaved)
{
    Project p;
    TextureData stray; // e.g. removed from the project without clearing the layer
    DirectionMapData strayMap;
    SurfaceData* s = p.addSurface(QStringLiteral("S"));
    s->addLayer().texture = &stray;
    s->maskTexture = &stray;
    s->directionMap = &strayMap;
    ASSERT_TRUE(ProjectDirectory(dir.path()).write(p).ok());
    const QByteArray bytes = readFile(sub("Surfaces/S.wfs"));
    // The mask element is written even without a valid reference, with -1 for none. Layer texture
    // and direction map show the same state by leaving their elements out.
    EXPECT_TRUE(bytes.contains("<MaskTextureID>-1</MaskTextureID>"));
    EXPECT_FALSE(bytes.contains("<TextureID>"));
    EXPECT_FALSE(bytes.contains("<DirectionMap>"));
    // The stray records were declared after the project and are destroyed before it, so the
    // surface drops its pointers to them.
    s->layers.clear();
    s->maskTexture = nullptr;
    s->directionMap = nullptr;
}

TEST_F(ProjectFiles, MissingDirectoriesGiveAnEmptyProjectWithFourWarnings)
{
    MessageRecorder messages;
    std::unique_ptr<Project> q(ProjectDirectory(dir.path()).read());
    EXPECT_TRUE(q->textures.empty() && q->models.empty() && q->surfaces.empty() && q->directionMaps.empty()
        && q->scaleMaps.empty());
    // The output mask keeps its default size when there is no cache file to read.
    EXPECT_EQ(q->outputMask->width, 512u);
    const QStringList warnings = messages.texts(MessageLevel::Warning);
    // The warnings follow the order of loading. Surfaces come last because they refer to textures
    // and maps that have to be there by then.
    EXPECT_EQ(warnings,
        (QStringList {
            QStringLiteral("Texture directory does not exists, no textures will be loaded: ") + sub("Textures"),
            QStringLiteral("Model directory does not exists, no models will be loaded: ") + sub("Models"),
            QStringLiteral("Utilities directory does not exists, no utility nodes will be loaded: ") + sub("Utilities"),
            QStringLiteral("Surface directory does not exists, no surfaces will be loaded: ") + sub("Surfaces"),
        }));
    // The cache directory is missing too, but that gets no message, so four is the total.
    EXPECT_EQ(messages.size(), 4u);
}

TEST_F(ProjectFiles, OtherFilesAreSkippedSilentlyAndMissingChildrenKeepDefaults)
{
    // All directories exist here, so any warning would have to come from the files inside them.
    for (const char* d : { "Textures", "Models", "Utilities", "Surfaces", "Cache" })
        QDir(dir.path()).mkdir(QLatin1String(d));
    ASSERT_TRUE(writeFile(sub("Textures/notes.txt"), "hello"));
    ASSERT_TRUE(writeFile(sub("Textures/README"), "hello"));
    // The end of the name decides: ".wft.bak" is not a descriptor, even though ".wft" occurs in it
    // and the content would parse.
    ASSERT_TRUE(writeFile(sub("Textures/x.wft.bak"), "<Texture/>"));
    QDir(dir.path()).mkdir(QStringLiteral("Surfaces/folder.wfs")); // a directory, not a descriptor
    ASSERT_TRUE(writeFile(sub("Surfaces/Bare.wfs"), "<Surface Name=\"Bare\"><Layer/></Surface>"));
    // The suffix is right but the root element belongs to another kind. The file is opened and
    // announced, yet it yields no surface.
    ASSERT_TRUE(writeFile(sub("Surfaces/Other.wfs"), "<Texture Name=\"wrong root\"/>"));
    // Flags are accepted as words and as numbers: "false" turns the option off, and 7 counts as
    // true because it is not zero.
    ASSERT_TRUE(writeFile(
        sub("Surfaces/Nameless.wfs"), "<Surface><UseScaleMap>false</UseScaleMap><Masked>7</Masked></Surface>"));

    MessageRecorder messages;
    std::unique_ptr<Project> q(ProjectDirectory(dir.path()).read());
    EXPECT_EQ(messages.countLevel(MessageLevel::Warning) + messages.countLevel(MessageLevel::Error), 0)
        << messages.texts().join('\n').toStdString();
    // Three files are announced in order of file name. The directory folder.wfs is not among them,
    // because it is left out before any attempt to open it.
    EXPECT_EQ(messages.texts(MessageLevel::Info),
        (QStringList { QStringLiteral("Loading surface file: Bare.wfs"),
            QStringLiteral("Loading surface file: Nameless.wfs"), QStringLiteral("Loading surface file: Other.wfs") }));
    EXPECT_TRUE(q->textures.empty());
    ASSERT_EQ(q->surfaces.size(), 2u);
    const SurfaceData* bare = q->surfaces[0];
    EXPECT_EQ(bare->name, QStringLiteral("Bare"));
    ASSERT_EQ(bare->layers.size(), 1u);
    EXPECT_EQ(bare->layers[0].name, QString());
    EXPECT_EQ(bare->layers[0].texture, nullptr);
    EXPECT_EQ(bare->layers[0].mode, LayerMode::Color);
    EXPECT_TRUE(bare->UseScaleMap && bare->UseDirectionMap);
    EXPECT_FALSE(bare->Masked);
    EXPECT_EQ(bare->synthesizerMode(), QStringLiteral("Patch Based Cutout"));
    EXPECT_EQ(bare->synthesizer->params->TargetWidth, 1024);
    // Index 1 is Nameless.wfs: Other.wfs lies between the two in neither list nor count, having
    // given no record.
    const SurfaceData* nameless = q->surfaces[1];
    EXPECT_EQ(nameless->name, QStringLiteral("Surface")); // the default name, made unique
    EXPECT_FALSE(nameless->UseScaleMap);
    EXPECT_TRUE(nameless->Masked);
}

TEST_F(ProjectFiles, OutOfRangeValuesAreClampedOnRead)
{
    QDir(dir.path()).mkdir(QStringLiteral("Surfaces"));
    // Values lie beyond both ends of their ranges, and two fields are not numbers. "12x" starts
    // like a number but does not count as one, so the layer gets no texture.
    ASSERT_TRUE(writeFile(sub("Surfaces/A.wfs"),
        "<Surface Name=\"A\"><ID>abc</ID><MaskChannel>99</MaskChannel>"
        "<Layer Name=\"L\"><Mode>42</Mode><TextureID>12x</TextureID></Layer><Layer><Mode>-5</Mode></Layer>"
        "<Synthesizer Type=\"Patch Based Cutout\"><TargetWidth>999999</TargetWidth><TargetHeight>0</TargetHeight>"
        "<PatchSize>0</PatchSize><PatchBoundary>9000</PatchBoundary><MaxTries>0</MaxTries>"
        "<ErrorThreshold>1e30</ErrorThreshold><Feather>500</Feather></Synthesizer>"
        "<Synthesizer Type=\"Unknown Method\"><PatchSize>5</PatchSize></Synthesizer>"
        "<SynthesizerMode>Patch Based Cutout</SynthesizerMode></Surface>"));
    ASSERT_TRUE(writeFile(sub("Surfaces/B.wfsm"),
        "<MixedSurface Name=\"B\"><MaskFilterMode>5</MaskFilterMode><MaskChannel>-2</MaskChannel>"
        "<WhiteSurfaceID>5</WhiteSurfaceID><BlackSurfaceID>0</BlackSurfaceID></MixedSurface>"));
    MessageRecorder messages;
    std::unique_ptr<Project> q(ProjectDirectory(dir.path()).read());
    // Two surfaces in spite of the unknown synthesizer type: that element is passed over and the
    // rest of the descriptor still applies.
    ASSERT_EQ(q->surfaces.size(), 2u);
    const SurfaceData* a = q->surfaces[0];
    EXPECT_EQ(a->ID, 0); // did not parse: the default stands
    EXPECT_EQ(a->MaskChannel, 3);
    // Modes run from Color at the low end to Custom at the high end, so 42 becomes Custom and -5
    // becomes Color.
    EXPECT_EQ(a->layers[0].mode, LayerMode::Custom);
    EXPECT_EQ(a->layers[0].texture, nullptr);
    EXPECT_EQ(a->layers[1].mode, LayerMode::Color);
    const auto* p = dynamic_cast<const CutoutParams*>(a->synthesizer->params);
    ASSERT_NE(p, nullptr);
    // The target size is held between 1 and 20000, so 999999 goes down to the upper bound and 0
    // goes up to the lower one.
    EXPECT_EQ(p->TargetWidth, 20000);
    EXPECT_EQ(p->TargetHeight, 1);
    EXPECT_EQ(p->PatchSize, 1);
    // Fitted to the clamped patch size as the panel fits it: at most P / 2.
    EXPECT_EQ(p->PatchBoundary, 0);
    EXPECT_EQ(p->MaxTries, 1);
    EXPECT_FLOAT_EQ(p->ErrorThreshold, 1.f);
    EXPECT_EQ(p->Feather, 99);
    const auto* b = dynamic_cast<const MixedSurfaceData*>(q->surfaces[1]);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->MaskFilterMode, 1);
    EXPECT_EQ(b->MaskChannel, 0);
    EXPECT_EQ(b->whiteSurface, nullptr); // ID 5 does not exist
    // A's own ID "abc" did not parse and stayed 0, which is why BlackSurfaceID 0 finds it.
    EXPECT_EQ(b->blackSurface, a);
    EXPECT_FALSE(b->layersMerged);
    // The other directories are missing and give warnings, so only errors are required to be
    // absent.
    EXPECT_EQ(messages.countLevel(MessageLevel::Error), 0);
    EXPECT_EQ(messages.countContaining(QStringLiteral("MixedSurface:")), 0); // merge stops silently without white
}

TEST_F(ProjectFiles, MixedSurfacesCannotMixMixedSurfaces)
{
    QDir(dir.path()).mkdir(QStringLiteral("Surfaces"));
    // A names itself as its white surface, and B names A, which is a mixed surface. Both
    // references exist by ID and have to be refused because of the kind of surface they lead to.
    ASSERT_TRUE(writeFile(sub("Surfaces/A.wfsm"),
        "<MixedSurface Name=\"A\"><ID>0</ID><WhiteSurfaceID>0</WhiteSurfaceID></MixedSurface>"));
    ASSERT_TRUE(writeFile(sub("Surfaces/B.wfsm"),
        "<MixedSurface Name=\"B\"><ID>1</ID><BlackSurfaceID>0</BlackSurfaceID></MixedSurface>"));
    MessageRecorder messages;
    std::unique_ptr<Project> q(ProjectDirectory(dir.path()).read());
    ASSERT_EQ(q->surfaces.size(), 2u);
    EXPECT_EQ(static_cast<MixedSurfaceData*>(q->surfaces[0])->whiteSurface, nullptr);
    EXPECT_EQ(static_cast<MixedSurfaceData*>(q->surfaces[1])->blackSurface, nullptr);
    // One warning for each dropped reference; both surfaces stay in the project.
    EXPECT_EQ(messages.countContaining(QStringLiteral("the reference is dropped"), MessageLevel::Warning), 2);
}

TEST_F(ProjectFiles, DamagedDescriptorsAreReportedAndTheRestLoads)
{
    struct Case {
        const char* what;
        // A byte array and not a C string, because the zero-filled case contains bytes that would
        // end a C string at once. Its length has to be given explicitly.
        QByteArray bytes;
        const char* error; // tinyxml2's name of the error
    };
    // A thousand open tags without an end. The depth limit is reached before the end of the text,
    // so the error is about depth and not about unclosed elements.
    QByteArray deep;
    for (int i = 0; i < 1000; ++i)
        deep += "<a>";
    const Case cases[] = {
        { "empty file", "", "XML_ERROR_EMPTY_DOCUMENT" },
        { "unclosed root", "<Texture Name=\"a\"><ID>1</ID>", "XML_ERROR_PARSING" },
        { "unquoted attribute", "<Texture Name=a/>", "XML_ERROR_PARSING_ATTRIBUTE" },
        { "mismatched tags", "<Texture><ID>1</Name></Texture>", "XML_ERROR_MISMATCHED_ELEMENT" },
        { "zero-filled file", QByteArray(64, '\0'), "XML_ERROR_EMPTY_DOCUMENT" },
        { "binary garbage", "\x01\x02<<>>", "XML_ERROR_PARSING" },
        { "nested too deep", deep, "XML_ELEMENT_DEPTH_EXCEEDED" },
        { "larger than any descriptor", QByteArray(int(ProjectDirectory::kMaxDescriptorBytes) + 1, ' '),
            "XML_ERROR_FILE_READ_ERROR" },
    };
    QTemporaryDir images;
    const QString good
        = ProjectTest::writeTextureFile(images.path(), QStringLiteral("good.png"), 8, 8, PixelFormat::RGB, 1);
    for (const Case& c : cases) {
        // Each case gets a project of its own with one bad and one good descriptor. "bad" comes
        // first in the listing, so the good one loads only if the reader carries on after an
        // error.
        QTemporaryDir project;
        QDir(project.path()).mkdir(QStringLiteral("Textures"));
        ASSERT_TRUE(writeFile(project.path() + QStringLiteral("/Textures/bad.wft"), c.bytes)) << c.what;
        ASSERT_TRUE(writeFile(project.path() + QStringLiteral("/Textures/good.wft"),
            "<Texture Name=\"good\"><TexturePath>" + good.toUtf8() + "</TexturePath></Texture>"));
        MessageRecorder messages;
        std::unique_ptr<Project> q(ProjectDirectory(project.path()).read());
        // Exactly one error with the parser's own name for it, so a file is neither passed over in
        // silence nor reported twice.
        EXPECT_EQ(messages.count(QStringLiteral("XML parse error: ") + QLatin1String(c.error), MessageLevel::Error), 1)
            << c.what << "\n"
            << messages.texts().join('\n').toStdString();
        ASSERT_EQ(q->textures.size(), 1u) << c.what;
        EXPECT_EQ(q->textures[0]->name, QStringLiteral("good"));
    }
}

TEST_F(ProjectFiles, DamagedBinaryFilesDoNotStopTheLoad)
{
    RichProject rich;
    ASSERT_TRUE(ProjectDirectory(dir.path()).write(rich.p).ok());
    QByteArray map = readFile(sub("Utilities/DirMap.wdm"));
    // Half of the file is kept, so it begins correctly and ends too early.
    ASSERT_TRUE(writeFile(sub("Utilities/DirMap.wdm"), map.left(map.size() / 2)));
    // Here the content itself is wrong: one of the leading numbers is negative, which no size can
    // be.
    ASSERT_TRUE(writeFile(sub("Cache/Mask.cache"), "12 -1 7 "));
    QByteArray cache = readFile(sub("Cache/Surface3.cache"));
    ASSERT_TRUE(writeFile(sub("Cache/Surface3.cache"), cache.left(40)));

    MessageRecorder messages;
    std::unique_ptr<Project> q(ProjectDirectory(dir.path()).read());
    // Three damaged files give one error each, and no error leads to a second one.
    EXPECT_EQ(messages.countLevel(MessageLevel::Error), 3) << messages.texts().join('\n').toStdString();
    EXPECT_EQ(q->textures.size(), 4u);
    EXPECT_EQ(q->surfaces.size(), 4u);
    // The map with the broken file is still in the list. Dropping the record would leave surfaces
    // that refer to it without their map.
    EXPECT_EQ(q->directionMaps.size(), 2u);
    EXPECT_EQ(q->outputMask->width, 512u); // the default mask stands
    auto* mixed = dynamic_cast<MixedSurfaceData*>(byName(q->surfaces, QStringLiteral("Mixed: moss")));
    ASSERT_NE(mixed, nullptr);
    // A cache file that breaks off must not leave a partly filled result behind.
    EXPECT_EQ(mixed->generator->maskResult(), nullptr);
    // The merge works from the descriptors and the texture images, so it succeeds without the
    // cache.
    EXPECT_TRUE(mixed->layersMerged);
}

TEST_F(ProjectFiles, WriteFailuresAreReturned)
{
    // The project "directory" is a file: no subdirectory can be made.
    ASSERT_TRUE(writeFile(sub("file"), "x"));
    RichProject rich;
    MessageRecorder messages;
    const ProjectDirectory::WriteResult result = ProjectDirectory(sub("file")).write(rich.p);
    EXPECT_FALSE(result.ok());
    // Cache is the first directory to be made, and the failure ends the save there. That is why
    // one path is listed and not five.
    EXPECT_EQ(result.failedPaths, QStringList { sub("file") + QStringLiteral("/Cache") });
    EXPECT_EQ(messages.count(QStringLiteral("Directory creation ERROR!!"), MessageLevel::Error), 1);

    // A descriptor whose name is taken by a directory cannot be written, and so nothing is: a
    // save is all or nothing.
    QTemporaryDir other;
    // A directory sits where the descriptor of "Plain" should go, so this one file cannot be put
    // in place while all the others could.
    QDir(other.path()).mkpath(QStringLiteral("Surfaces/Plain.wfs"));
    const ProjectDirectory::WriteResult partial = ProjectDirectory(other.path()).write(rich.p);
    EXPECT_EQ(partial.failedPaths,
        QStringList { QStringLiteral("'%1/Surfaces/Plain.wfs': Is a directory").arg(other.path()) });
    // The three files belong to different directories. Each could have been written by itself, so
    // their absence shows that the save was held back or undone as a whole.
    EXPECT_FALSE(QFile::exists(other.path() + QStringLiteral("/Surfaces/Masked.wfs")));
    EXPECT_FALSE(QFile::exists(other.path() + QStringLiteral("/Cache/Mask.cache")));
    EXPECT_FALSE(QFile::exists(other.path() + QStringLiteral("/Textures/rock.wft")));
    // Looks for any file at all, hidden ones included, since temporary files of the failed save
    // have to be gone as well. Directories may remain.
    QStringList left;
    QDirIterator it(other.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        left << it.next();
    EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
}

TEST_F(ProjectFiles, SavedUnderTheBlendedMethodKeepsItsOwnTargetSize)
{
    Project p;
    SurfaceData* s = p.addSurface(QStringLiteral("S"));
    s->synthesizer->params->TargetWidth = 256; // cut-out
    // The switch takes 256 along into the blended record, and the next line changes it to 640
    // there. The two records now differ, which a reader that switches methods after loading could
    // destroy by carrying 256 over once more.
    s->setSynthesizerMode(QStringLiteral("Patch Based Blended"));
    s->synthesizer->params->TargetWidth = 640;
    s->synthesizer->params->UseAllLayers = false;
    ASSERT_TRUE(ProjectDirectory(dir.path()).write(p).ok());
    std::unique_ptr<Project> q(ProjectDirectory(dir.path()).read());
    const SurfaceData* t = q->surfaces[0];
    EXPECT_EQ(t->synthesizerMode(), QStringLiteral("Patch Based Blended"));
    // The value of the active method wins over the size that a switch from the cut-out record
    // would bring along.
    EXPECT_EQ(t->synthesizer->params->TargetWidth, 640);
    EXPECT_FALSE(t->synthesizer->params->UseAllLayers);
    EXPECT_EQ(t->paramStore[1]->TargetWidth, 256); // the cut-out record as it was written
}

TEST_F(ProjectFiles, SavedUnderTheOptimisedMethodComesBackOptimised)
{
    Project p;
    SurfaceData* s = p.addSurface(QStringLiteral("S"));
    ASSERT_TRUE(s->setSynthesizerMode(QStringLiteral("Patch Based Optimised")));
    auto* o = dynamic_cast<OptimisedParams*>(s->synthesizer->params);
    ASSERT_NE(o, nullptr);
    // Each value differs from the default, so a field missing from the descriptor shows up in the
    // comparison at the end.
    o->TargetWidth = 320;
    o->PatchSize = 11;
    o->Iterations = 3;
    o->Uniformity = 0.25f;
    ASSERT_TRUE(ProjectDirectory(dir.path()).write(p).ok());
    EXPECT_TRUE(readFile(sub("Surfaces/S.wfs")).contains("<SynthesizerMode>Patch Based Optimised</SynthesizerMode>"));
    std::unique_ptr<Project> q(ProjectDirectory(dir.path()).read());
    const SurfaceData* t = q->surfaces[0];
    EXPECT_EQ(t->synthesizerMode(), QStringLiteral("Patch Based Optimised"));
    // Checks the type of the synthesizer besides its name, since the parameters alone could be
    // right while another method would run.
    EXPECT_NE(dynamic_cast<const Weftor::OptimisedSynthesizer*>(t->synthesizer), nullptr);
    expectSameParams(s->synthesizer->params, t->synthesizer->params, QStringLiteral("active"));
}

// A descriptor written before the optimised method existed has two Synthesizer elements; it
// loads as it was, and the optimised record starts from its defaults. Out-of-range optimised
// values are clamped like the others.
TEST_F(ProjectFiles, DescriptorsWithoutTheOptimisedRecordLoadUnchanged)
{
    QDir(dir.path()).mkdir(QStringLiteral("Surfaces"));
    ASSERT_TRUE(writeFile(sub("Surfaces/Old.wfs"),
        "<Surface Name=\"Old\"><Synthesizer Type=\"Patch Based Blended\"><TargetWidth>512</TargetWidth>"
        "<PatchSize>64</PatchSize></Synthesizer><Synthesizer Type=\"Patch Based Cutout\"><Feather>6</Feather>"
        "</Synthesizer><SynthesizerMode>Patch Based Blended</SynthesizerMode></Surface>"));
    // Every value is outside its range. PatchSize 1 rises to 3, Levels 40 falls to 12, Iterations
    // 0 rises to 1 and Uniformity 1e30 falls to 10.
    ASSERT_TRUE(writeFile(sub("Surfaces/Wild.wfs"),
        "<Surface Name=\"Wild\"><Synthesizer Type=\"Patch Based Optimised\"><PatchSize>1</PatchSize>"
        "<Levels>40</Levels><Iterations>0</Iterations><Uniformity>1e30</Uniformity></Synthesizer>"
        "<SynthesizerMode>Patch Based Optimised</SynthesizerMode></Surface>"));
    MessageRecorder messages;
    std::unique_ptr<Project> q(ProjectDirectory(dir.path()).read());
    EXPECT_EQ(messages.countLevel(MessageLevel::Error), 0);
    ASSERT_EQ(q->surfaces.size(), 2u);
    const SurfaceData* old = byName(q->surfaces, QStringLiteral("Old"));
    EXPECT_EQ(old->synthesizerMode(), QStringLiteral("Patch Based Blended"));
    EXPECT_EQ(old->synthesizer->params->TargetWidth, 512);
    EXPECT_EQ(old->synthesizer->patchParams()->PatchSize, 64);
    EXPECT_EQ(static_cast<const CutoutParams*>(old->paramStore[1])->Feather, 6);
    ASSERT_EQ(old->paramStore.size(), 3u);
    // A freshly made record supplies the expected values, so this check follows the defaults if
    // they are changed.
    const OptimisedParams defaults;
    expectSameParams(&defaults, old->paramStore[2], QStringLiteral("store"));

    const auto* wild
        = dynamic_cast<const OptimisedParams*>(byName(q->surfaces, QStringLiteral("Wild"))->synthesizer->params);
    ASSERT_NE(wild, nullptr);
    EXPECT_EQ(wild->PatchSize, 3);
    EXPECT_EQ(wild->Levels, 12);
    EXPECT_EQ(wild->Iterations, 1);
    EXPECT_EQ(wild->Uniformity, 10.f);
}

TEST_F(ProjectFiles, FreezeSurfacesIsReadAndOverriddenBySpecificFlags)
{
    QDir(dir.path()).mkdir(QStringLiteral("Surfaces"));
    // The joint flag stands for the white and the black surface together. The separate flag then
    // takes black back to 0, which leaves white alone frozen.
    ASSERT_TRUE(writeFile(sub("Surfaces/A.wfsm"),
        "<MixedSurface Name=\"A\"><FreezeSurfaces>1</FreezeSurfaces>"
        "<FreezeBlackSurface>0</FreezeBlackSurface></MixedSurface>"));
    std::unique_ptr<Project> q(ProjectDirectory(dir.path()).read());
    const auto* a = dynamic_cast<const MixedSurfaceData*>(q->surfaces[0]);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->FreezeWhiteSurface);
    EXPECT_FALSE(a->FreezeBlackSurface);
}

TEST_F(ProjectFiles, NamesWithWhiteSpaceAndMarkupRoundTrip)
{
    // The names cover outer and double spaces, control characters that XML attributes tend to turn
    // into spaces, markup, text that already looks escaped and must not be decoded twice, and a
    // character that takes two units in a QString.
    const QString names[] = { QStringLiteral("  two  spaces  "), QStringLiteral("tab\tand\nnewline"),
        QStringLiteral("<Surface Name=\"x\"/>"), QStringLiteral("&amp; &lt;"),
        QString::fromUtf8("Fels \xE2\x80\x94 \xF0\x9F\xAA\xA8") };
    Project p;
    for (const QString& name : names) {
        SurfaceData* s = p.addSurface(QStringLiteral("S"));
        // Set directly after the record was added under a plain name, so the text is stored as it
        // is, without going through the choice of a unique name. The rename also frees "S" for the
        // next round.
        s->name = name;
        // The same text is tried as a layer name, which has to be escaped in another element and
        // has no part in a file name.
        s->addLayer().name = name;
    }
    ASSERT_TRUE(ProjectDirectory(dir.path()).write(p).ok());
    std::unique_ptr<Project> q(ProjectDirectory(dir.path()).read());
    ASSERT_EQ(q->surfaces.size(), std::size(names));
    for (const QString& name : names) {
        const SurfaceData* s = byName(q->surfaces, name);
        ASSERT_NE(s, nullptr) << name.toStdString();
        EXPECT_EQ(s->layers[0].name, name);
    }
}

TEST_F(ProjectFiles, SpecialFilesNamedLikeProjectFilesDoNotBlockTheLoad)
{
    RichProject rich;
    ASSERT_TRUE(ProjectDirectory(dir.path()).write(rich.p).ok());
    // A FIFO blocks whoever opens it for reading until a writer comes, which never happens.
    const char* fifos[] = { "Textures/pipe.wft", "Models/pipe.wfm", "Utilities/pipe.wdm", "Utilities/pipe.wsm",
        "Surfaces/pipe.wfs", "Surfaces/pipe.wfsm", "Cache/Mask.cache", "Cache/Surface3.cache" };
    for (const char* fifo : fifos) {
        // The two cache files exist from the save, and mkfifo fails on an existing path. For the
        // other names there is nothing to remove, and the result is ignored.
        QFile::remove(sub(fifo));
        ASSERT_EQ(::mkfifo(QFile::encodeName(sub(fifo)).constData(), 0600), 0) << fifo;
    }

    MessageRecorder messages;
    // The reading runs in a thread of its own, so that this one can notice when it does not come
    // back.
    auto reading = std::async(std::launch::async, [&] { return ProjectDirectory(dir.path()).read(); });
    // Giving up at this point would not help: the destructor of a future from std::async waits for
    // its thread, so the test would hang on leaving. The reader has to be released first.
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "reading the project blocks on a FIFO";
        // Give the FIFOs writers that go away at once, so that the reader sees empty files,
        // until it is through.
        while (reading.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
            for (const char* fifo : fifos) {
                // Opening for reading and writing without blocking returns at once on Linux and
                // counts as a writer. A waiting reader gets through its open, and the close then
                // gives it the end of the file. The round is repeated because the reader may meet
                // several FIFOs one after another.
                const int fd = ::open(QFile::encodeName(sub(fifo)).constData(), O_RDWR | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
    }
    std::unique_ptr<Project> q(reading.get());
    // The counts are those of the saved project: the six FIFOs named like descriptors add no
    // records, and no other record is lost because of them.
    EXPECT_EQ(q->textures.size(), 4u);
    EXPECT_EQ(q->models.size(), 2u);
    EXPECT_EQ(q->directionMaps.size(), 2u);
    EXPECT_EQ(q->scaleMaps.size(), 1u);
    EXPECT_EQ(q->surfaces.size(), 4u);
    EXPECT_EQ(q->outputMask->width, 512u); // the default mask: its file is no file
    EXPECT_EQ(
        messages.count(
            QStringLiteral("Cannot read output mask file %1: it is not a regular file.").arg(sub("Cache/Mask.cache")),
            MessageLevel::Error),
        1);
    EXPECT_TRUE(messages.contains(QStringLiteral("Cannot read generator cache file %1: it is not a regular file.")
                                      .arg(sub("Cache/Surface3.cache")),
        MessageLevel::Error));
    EXPECT_FALSE(messages.contains(QStringLiteral("pipe")));
}

TEST_F(ProjectFiles, ReadBoundariesAreFittedToTheInputsAsThePanelFitsThem)
{
    // Textures of 256 x 128 and a 64 x 64 mask: a window P + 2B must fit both directions.
    const QString wide
        = ProjectTest::writeTextureFile(dir.path(), QStringLiteral("wide.png"), 256, 128, PixelFormat::RGB, 1);
    const QString mask
        = ProjectTest::writeTextureFile(dir.path(), QStringLiteral("mask.png"), 64, 64, PixelFormat::Grey, 2);
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Textures")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("Surfaces")));
    // The IDs are written out because the surfaces below refer to them. The listing puts mask.wft
    // before wide.wft, so the places in the loaded list are the other way round.
    ASSERT_TRUE(writeFile(sub("Textures/wide.wft"),
        QStringLiteral("<Texture Name=\"wide\"><TexturePath>%1</TexturePath><ID>0</ID></Texture>").arg(wide).toUtf8()));
    ASSERT_TRUE(writeFile(sub("Textures/mask.wft"),
        QStringLiteral("<Texture Name=\"mask\"><TexturePath>%1</TexturePath><ID>1</ID></Texture>").arg(mask).toUtf8()));

    // The expected boundary is the smallest of the given one, P / 2 and (shorter input side - P) /
    // 2, and not below 0. For P = 200 and a height of 128 the last term is negative, so the
    // boundary is 0 while the patch size stays.
    struct Case {
        const char* name;
        int patch, boundary;
        bool mixed; // sized by the mask texture instead of the layers
        int expectedPatch, expectedBoundary;
    };
    const Case cases[] = {
        { "Fits", 20, 8, false, 20, 8 },
        { "HalfThePatch", 100, 70, false, 100, 14 }, // 50 from P / 2, then the height: (128 - 100) / 2
        { "Height", 100, 40, false, 100, 14 }, // the width alone would allow 40
        { "LargerThanTheInput", 200, 40, false, 200, 0 },
        { "PatchZero", 0, 20, false, 1, 0 }, // clamped to 1, then at most 1 / 2
        { "Mixed", 40, 20, true, 40, 12 }, // (64 - 40) / 2
    };
    for (const Case& c : cases) {
        // No SynthesizerMode element is written, so the surface keeps cut-out as its active method
        // and these values reach its live parameters.
        const QByteArray synthesizer
            = QStringLiteral("<Synthesizer Type=\"Patch Based Cutout\"><PatchSize>%1</PatchSize>"
                             "<PatchBoundary>%2</PatchBoundary></Synthesizer>")
                  .arg(c.patch)
                  .arg(c.boundary)
                  .toUtf8();
        const QString name = QLatin1String(c.name);
        // The mixed surface has a mask but no white or black surface, so the 64 x 64 mask is the
        // one input that can limit the window.
        if (c.mixed)
            ASSERT_TRUE(writeFile(sub("Surfaces/") + name + QStringLiteral(".wfsm"),
                "<MixedSurface Name=\"" + name.toUtf8() + "\"><MaskTextureID>1</MaskTextureID>" + synthesizer
                    + "</MixedSurface>"));
        else
            ASSERT_TRUE(writeFile(sub("Surfaces/") + name + QStringLiteral(".wfs"),
                "<Surface Name=\"" + name.toUtf8() + "\"><Layer Name=\"Color\"><TextureID>0</TextureID></Layer>"
                    + synthesizer + "</Surface>"));
    }
    std::unique_ptr<Project> q(ProjectDirectory(dir.path()).read());
    for (const Case& c : cases) {
        const SurfaceData* s = byName(q->surfaces, QLatin1String(c.name));
        ASSERT_NE(s, nullptr) << c.name;
        // The fit has to reach the live record and the stored cut-out record. If one were left
        // out, a later switch of method would bring the unfitted boundary back.
        for (const SurfaceData::Params* record : { s->synthesizer->params, s->paramStore[1] }) {
            const auto* p = dynamic_cast<const PatchParams*>(record);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->PatchSize, c.expectedPatch) << c.name;
            EXPECT_EQ(p->PatchBoundary, c.expectedBoundary) << c.name;
        }
    }
}

TEST_F(ProjectFiles, SavingRemovesTheTemporaryFilesOfAKilledSave)
{
    RichProject rich;
    ASSERT_TRUE(ProjectDirectory(dir.path()).write(rich.p).ok());

    // A save killed mid-write: a child process opens and fills a map's temporary file and dies.
    const QString map = sub("Utilities/DirMap.wdm");
    // A real process is needed because its number becomes part of the temporary file's name and
    // later decides whether the file is a leftover.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child opens the temporary file for the map but does not commit it, so DirMap.wdm
        // itself stays as the first save left it.
        AtomicFile file(map);
        if (file.open())
            file.write(QByteArray(1 << 20, 'x'));
        ::_exit(0); // no destructor runs: the temporary file stays as a kill would leave it
    }
    int status = 0;
    // Waits until the child is gone. Until it has been collected its process number is still
    // taken, and the file would look like that of a running save.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The temporary name starts with a dot, so the listing needs the Hidden filter to show it.
    const QStringList left = QDir(sub("Utilities")).entryList(QDir::Files | QDir::Hidden);
    const QStringList temporaries = left.filter(QStringLiteral(".morvia-save-%1-").arg(child));
    ASSERT_EQ(temporaries.size(), 1) << left.join(' ').toStdString();
    EXPECT_FALSE(temporaries[0].endsWith(QLatin1String(".wdm"))); // never read as a map

    // Files of the same look that are not such leftovers stay: another running process's
    // temporary file, and the user's own files.
    const QStringList kept
        = { QStringLiteral(".morvia-save-%1-0-rock.wft.tmp").arg(::getppid()), QStringLiteral("rock.wft.backup"),
              QStringLiteral("rock.wft.AbCd12"), QStringLiteral(".morvia-save-notes.tmp") };
    // One file of each kind that has to stay: one with the number of the parent process, which is
    // still running; two without the prefix; and one with the prefix but no process number.
    for (const QString& name : kept)
        ASSERT_TRUE(writeFile(sub("Textures/") + name, "keep"));

    // The second save does the cleaning. It looks beyond the files it has just written, since the
    // leftover carries the number of another process.
    ASSERT_TRUE(ProjectDirectory(dir.path()).write(rich.p).ok());
    EXPECT_FALSE(QFile::exists(sub("Utilities/") + temporaries[0]));
    for (const QString& name : kept)
        EXPECT_TRUE(QFile::exists(sub("Textures/") + name)) << name.toStdString();
    // The project still reads as before: two direction maps, with no record made from a file that
    // was left or kept.
    std::unique_ptr<Project> q(ProjectDirectory(dir.path()).read());
    EXPECT_EQ(q->directionMaps.size(), 2u);
}
