// Map, output-mask and generator-cache files: byte layout, exact round trips, damaged files.
#include "ProjectTestSupport.h"

#include "MixedSurfaceData.h"
#include "ProjectBinaryFiles.h"
#include "SurfaceGenerator.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <functional>

using namespace ProjectData;
using MorviaTest::MessageRecorder;
using MorviaTest::readFile;
using MorviaTest::sameBits;
using MorviaTest::writeFile;

namespace {

// Writes maps, output masks and generator caches to disk, reads them into a fresh Project and
// compares the result bit by bit. The files share one shape: text items that each end in a single
// space, followed by zlib blocks of float samples. The damage tests save a good file, splice a
// wrong header or block into its bytes, then check the exact message and what the project still
// holds. The splicing helpers count spaces, so they depend on that header shape. The cache tests
// add a mixed surface whose freeze flags steer both saving and loading.
QByteArray compressLevel9(const Image& image)
{
    const uLong n = uLong(image.sampleCount() * sizeof(float));
    // compressBound gives the worst-case size, so the buffer is large enough even for noise that
    // does not shrink.
    uLongf length = compressBound(n);
    QByteArray out(int(length), '\0');
    // length goes in as the buffer's capacity and comes back as the bytes written, which the
    // resize below then cuts to. Level 9 has to match the writer's level, or the byte comparison
    // in the layout test fails.
    compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(image.data), n, 9);
    out.resize(int(length));
    return out;
}

// A file's header items up to (not including) the first block, split at the single spaces.
QList<QByteArray> headerItems(const QByteArray& bytes, int count)
{
    QList<QByteArray> items;
    int pos = 0;
    for (int i = 0; i < count; ++i) {
        // At least count spaces must exist. For "0 ScaleMap 7 3 " pos moves through 0, 2, 11 and
        // 13, so an item never includes its space and binary data after the last one is not
        // touched.
        const int space = bytes.indexOf(' ', pos);
        items << bytes.mid(pos, space - pos);
        pos = space + 1;
    }
    return items;
}

// Each test gets its own temporary directory, removed along with the fixture, so tests can use
// fixed file names without meeting each other's files.
class BinaryFiles : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const char* name) const { return dir.path() + QLatin1Char('/') + QLatin1String(name); }
};

} // namespace

TEST_F(BinaryFiles, ScaleMapLayoutIsByteForByte)
{
    Project p;
    ScaleMapData* map = p.addScaleMap();
    map->ID = 0;
    // image is a plain pointer, so the image being replaced has to be deleted by hand or it would
    // leak.
    delete map->image;
    map->image = ProjectTest::noiseImage(7, 3, PixelFormat::Grey, 1);
    ASSERT_TRUE(saveMapFile(path("ScaleMap.wsm"), *map));

    const QByteArray block = compressLevel9(*map->image);
    // The header holds ID, name, width, height and the block's compressed length. Here the block
    // packs 7 x 3 = 21 grey floats, 84 bytes before compression.
    const QByteArray expected = "0 ScaleMap 7 3 " + QByteArray::number(block.size()) + ' ' + block;
    EXPECT_EQ(readFile(path("ScaleMap.wsm")), expected);
}

TEST_F(BinaryFiles, DirectionMapRoundTripKeepsSizeAndEveryBit)
{
    Project p;
    DirectionMapData* map = p.addDirectionMap();
    map->name = QStringLiteral("DirMap_2");
    // A negative ID shows that the sign survives the text header.
    map->ID = -3;
    // Width and height differ, so a reader or writer that swapped them would be noticed.
    map->image->reset(1024, 256, PixelFormat::Normal);
    Image* noise = ProjectTest::noiseImage(1024, 256, PixelFormat::Normal, 2);
    // The pixels are copied into the image the map already has, so the noise image stays the
    // test's own to delete.
    noise->copyPixelsTo(map->image);
    delete noise;
    ASSERT_TRUE(saveMapFile(path("DirMap_2.wdm"), *map));

    Project q;
    MessageRecorder messages;
    DirectionMapData* back = loadDirectionMapFile(path("DirMap_2.wdm"), q);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->name, QStringLiteral("DirMap_2"));
    EXPECT_EQ(back->ID, -3);
    EXPECT_TRUE(sameBits(*back->image, *map->image));
    EXPECT_TRUE(messages.empty());
}

TEST_F(BinaryFiles, MapNamesWithWhiteSpaceKeepTheHeaderReadable)
{
    Project p;
    ScaleMapData* map = p.addScaleMap();
    map->name = QStringLiteral("My scale\tmap");
    // %09 in the file name is the percent-encoded form of the tab in the map's name.
    ASSERT_TRUE(saveMapFile(path("My scale%09map.wsm"), *map));
    // Blanks separate header items, so one inside the name would shift each item after it; the
    // space and the tab are both written as underscores.
    EXPECT_EQ(headerItems(readFile(path("My scale%09map.wsm")), 2)[1], QByteArray("My_scale_map"));

    // Saved under the file name the writer gives it, the name comes back whole ...
    Project q;
    ScaleMapData* back = loadScaleMapFile(path("My scale%09map.wsm"), q);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->name, QStringLiteral("My scale\tmap"));
    // ... and under any other file name as the header word.
    ASSERT_TRUE(QFile::copy(path("My scale%09map.wsm"), path("other.wsm")));
    EXPECT_EQ(loadScaleMapFile(path("other.wsm"), q)->name, QStringLiteral("My_scale_map"));

    map->name = QString();
    ASSERT_TRUE(saveMapFile(path("%.wsm"), *map));
    // A base name of a lone percent sign is read back as an empty name, not as the character
    // itself.
    EXPECT_EQ(loadScaleMapFile(path("%.wsm"), q)->name, QString());
}

TEST_F(BinaryFiles, OutputMaskRestoresExactValuesIntoTheSameImage)
{
    Project p;
    Image* painted = ProjectTest::noiseImage(512, 512, PixelFormat::Grey, 3);
    painted->copyPixelsTo(p.outputMask);
    ASSERT_TRUE(saveOutputMask(path("Mask.cache"), p));
    const QByteArray bytes = readFile(path("Mask.cache"));
    // Unlike a map file, the mask has no ID or name in front: the header starts with the size.
    EXPECT_TRUE(bytes.startsWith("512 512 "));

    Project q;
    Image* before = q.outputMask;
    ASSERT_TRUE(loadOutputMask(path("Mask.cache"), q));
    EXPECT_EQ(q.outputMask, before); // views keep their pointer
    EXPECT_TRUE(sameBits(*q.outputMask, *painted));
    EXPECT_EQ(q.outputMask->sampleDepth, SampleDepth::UInt8);
    delete painted;

    MessageRecorder messages;
    // A mask file that does not exist makes the load return false but posts nothing, whereas a
    // damaged one also posts an error.
    EXPECT_FALSE(loadOutputMask(path("missing.cache"), q));
    EXPECT_TRUE(messages.empty());
}

// ---- Damaged map and mask files ---------------------------------------------------------------

namespace {

// One way to spoil a good file. make receives the intact bytes and returns the damaged ones;
// reason is the closing part of the message the loader must post, compared word for word.
struct Damage {
    const char* what;
    std::function<QByteArray(const QByteArray&)> make;
    const char* reason;
    bool recordKept; // the header was whole, so the map record exists with its default image
};

// Swaps the first items of a header for other text and keeps the rest, block included. The new
// text must bring its own closing space: replacing 4 items of a map header with "0 ScaleMap 4 0 "
// leaves the length and the block right behind it. The file must contain at least that many
// spaces.
QByteArray replaceHeader(const QByteArray& good, int items, const QByteArray& header)
{
    int pos = 0;
    for (int i = 0; i < items; ++i)
        pos = good.indexOf(' ', pos) + 1;
    return header + good.mid(pos);
}

} // namespace

TEST_F(BinaryFiles, DamagedMapFilesAreReportedAndSurvived)
{
    Project p;
    ScaleMapData* map = p.addScaleMap();
    map->image->reset(4, 2, PixelFormat::Grey);
    // The samples run 0.5, 1.5 up to 7.5, so none equals the 1.0 of the default image, and the
    // check on data[0] below can tell the two apart.
    for (size_t i = 0; i < 8; ++i)
        map->image->data[i] = 0.5f + float(i);
    ASSERT_TRUE(saveMapFile(path("good.wsm"), *map));
    const QByteArray good = readFile(path("good.wsm"));
    // The fifth item is the block length as text; the cases reuse it to build headers whose length
    // is right or off by one.
    const QByteArray L = headerItems(good, 5)[4];

    // The cases follow the order of the loader's checks. Header text and image size come first,
    // and a failure there leaves no map record; from "truncated block" on the header was accepted,
    // so the record stays. A 16000 x 16000 grey image passes the size check but needs
    // 1,024,000,000 bytes, far more than this small block could inflate to. With 4 x 4 the block
    // is plausible but yields 8 floats where 16 are needed.
    const Damage cases[] = {
        { "empty file", [](const QByteArray&) { return QByteArray(); }, "the header does not parse", false },
        { "truncated header", [](const QByteArray& g) { return g.left(5); }, "the header does not parse", false },
        { "ID not a number", [](const QByteArray& g) { return replaceHeader(g, 1, "x1 "); },
            "the header does not parse", false },
        { "ID beyond 32 bits", [](const QByteArray& g) { return replaceHeader(g, 1, "99999999999 "); },
            "the header does not parse", false },
        { "negative width", [&](const QByteArray& g) { return replaceHeader(g, 4, "0 ScaleMap -4 2 "); },
            "the image size -4 x 2 is not valid", false },
        { "zero height", [&](const QByteArray& g) { return replaceHeader(g, 4, "0 ScaleMap 4 0 "); },
            "the image size 4 x 0 is not valid", false },
        { "absurd size", [&](const QByteArray& g) { return replaceHeader(g, 4, "0 ScaleMap 100000 100000 "); },
            "the image size 100000 x 100000 is not valid", false },
        { "length not a number", [&](const QByteArray& g) { return replaceHeader(g, 5, "0 ScaleMap 4 2 ab "); },
            "the header does not parse", false },
        { "length beyond 32 bits",
            [&](const QByteArray& g) { return replaceHeader(g, 5, "0 ScaleMap 4 2 4294967296 "); },
            "the header does not parse", false },
        { "truncated block", [](const QByteArray& g) { return g.left(g.size() - 3); },
            "the compressed block is longer than the file", true },
        { "length beyond the file",
            [&](const QByteArray& g) {
                // One byte more than the file holds is the smallest overrun, so this pins the
                // exact limit of the length check.
                return replaceHeader(g, 5, "0 ScaleMap 4 2 " + QByteArray::number(L.toInt() + 1) + ' ');
            },
            "the compressed block is longer than the file", true },
        { "size larger than the block can hold",
            [&](const QByteArray& g) { return replaceHeader(g, 4, "0 ScaleMap 16000 16000 "); },
            "the compressed block is too short for a 16000 x 16000 image", true },
        { "block of the wrong size", [&](const QByteArray& g) { return replaceHeader(g, 4, "0 ScaleMap 4 4 "); },
            "the compressed block does not inflate to the image size", true },
        { "corrupt stream",
            [](const QByteArray& g) {
                QByteArray b = g;
                // A zlib stream ends in a four-byte checksum, so the sixth byte from the end lies
                // in the compressed data before it. The XOR with a nonzero value is certain to
                // change the byte.
                b[b.size() - 6] = char(b[b.size() - 6] ^ 0x5A);
                return b;
            },
            "the compressed block does not inflate to the image size", true },
        { "not a zlib stream",
            [&](const QByteArray& g) {
                QByteArray b = replaceHeader(g, 5, "0 ScaleMap 4 2 " + L + ' ');
                // The junk is exactly as long as the real block, so the length check passes and
                // only inflating can fail.
                b.replace(b.size() - L.toInt(), L.toInt(), QByteArray(L.toInt(), 'z'));
                return b;
            },
            "the compressed block does not inflate to the image size", true },
    };
    for (const Damage& c : cases) {
        ASSERT_TRUE(writeFile(path("bad.wsm"), c.make(good))) << c.what;
        // A fresh project for each case keeps the scaleMaps count below free of records from
        // earlier rounds.
        Project q;
        MessageRecorder messages;
        ScaleMapData* back = loadScaleMapFile(path("bad.wsm"), q);
        const QString expected
            = QStringLiteral("Cannot read scale map file %1: %2.").arg(path("bad.wsm"), QLatin1String(c.reason));
        EXPECT_EQ(messages.count(expected, MessageLevel::Error), 1) << c.what << "\n"
                                                                    << messages.texts().join('\n').toStdString();
        EXPECT_EQ(back != nullptr, c.recordKept) << c.what;
        // A file rejected for its header must not leave a half-made map in the project.
        EXPECT_EQ(q.scaleMaps.size(), c.recordKept ? 1u : 0u) << c.what;
        if (back) {
            EXPECT_EQ(back->image->width, 512u) << c.what; // the default image stays
            EXPECT_FLOAT_EQ(back->image->data[0], 1.f) << c.what;
        }
    }
}

TEST_F(BinaryFiles, DamagedOutputMaskLeavesTheMaskAsItWas)
{
    Project p;
    // The good file holds 8 x 8 while a new project's mask is 512 wide, so a load that resized the
    // mask before failing would show in the width check below.
    p.outputMask->reset(8, 8, PixelFormat::Grey);
    ASSERT_TRUE(saveOutputMask(path("Mask.cache"), p));
    const QByteArray good = readFile(path("Mask.cache"));
    // The cases are a block one byte short, a negative width, and a doubled height: 8 x 16 needs
    // 128 floats but the block inflates to 64.
    const QByteArray damaged[]
        = { good.left(good.size() - 1), replaceHeader(good, 2, "-8 8 "), replaceHeader(good, 2, "8 16 ") };
    for (const QByteArray& bytes : damaged) {
        ASSERT_TRUE(writeFile(path("bad.cache"), bytes));
        Project q;
        MessageRecorder messages;
        EXPECT_FALSE(loadOutputMask(path("bad.cache"), q));
        EXPECT_EQ(messages.countContaining(QStringLiteral("Cannot read output mask file"), MessageLevel::Error), 1);
        EXPECT_EQ(q.outputMask->width, 512u);
        EXPECT_FLOAT_EQ(q.outputMask->data[100], 1.f);
    }
}

// ---- Generator caches -------------------------------------------------------------------------

namespace {

// Builds a layered image from name and image pairs. Names and layers are appended together, so an
// index means the same layer in both lists. The images are stored by pointer, not copied, so each
// call needs images of its own.
LayeredImage* result(std::initializer_list<std::pair<const char*, Image*>> layers)
{
    auto* li = new LayeredImage;
    for (auto& [name, image] : layers) {
        li->names.append(QString::fromUtf8(name));
        li->layers.push_back(image);
    }
    return li;
}

// Sets the two codes that travel in the cache header rather than in the pixel data, and returns
// the same pointer so that the call can sit inside a layer list.
Image* tagged(Image* image, SourceFormat f, SampleDepth d)
{
    image->sourceFormat = f;
    image->sampleDepth = d;
    return image;
}

// Null on either side counts as different, even when both are null, so a result that failed to
// load cannot pass as equal. invertY is not compared; the round-trip test checks it separately
// because it is expected to change.
bool sameResult(const LayeredImage* a, const LayeredImage* b)
{
    if (!a || !b || a->layerCount() != b->layerCount() || a->names != b->names)
        return false;
    for (int i = 0; i < a->layerCount(); ++i) {
        const Image* x = a->layers[size_t(i)];
        const Image* y = b->layers[size_t(i)];
        if (!sameBits(*x, *y) || x->sourceFormat != y->sourceFormat || x->sampleDepth != y->sampleDepth)
            return false;
    }
    return true;
}

} // namespace

// Adds a project with a mixed surface that refers to a white surface. The tests give its generator
// results, set freeze flags on the surface, save, and then load into a matching surface that
// reader() builds in another project.
class GeneratorCache : public BinaryFiles {
protected:
    Project p;
    MixedSurfaceData* mixed = nullptr;
    SurfaceData* white = nullptr;
    void SetUp() override
    {
        white = p.addSurface(QStringLiteral("White"));
        white->addLayer().name = QStringLiteral("Ambient Occlusion");
        mixed = p.addMixedSurface(QStringLiteral("Mixed"));
        mixed->whiteSurface = white;
    }
    // A mixed surface of a fresh project that reads the cache like a load does.
    MixedSurfaceData* reader(Project& q, bool freezeMask, bool freezeWhite, bool freezeBlack) const
    {
        // Repeats the surface and layer names from SetUp, so the reading project looks like the
        // one that was saved.
        SurfaceData* w = q.addSurface(QStringLiteral("White"));
        w->addLayer().name = QStringLiteral("Ambient Occlusion");
        MixedSurfaceData* m = q.addMixedSurface(QStringLiteral("Mixed"));
        m->whiteSurface = w;
        // The flags have to be set before the load, because a surface with none of them set takes
        // nothing from the cache.
        m->FreezeMask = freezeMask;
        m->FreezeWhiteSurface = freezeWhite;
        m->FreezeBlackSurface = freezeBlack;
        return m;
    }
};

TEST_F(GeneratorCache, FrozenMaskAndWhiteRoundTrip)
{
    SurfaceGenerator& g = *mixed->generator;
    g.setMaskResult(result({ { "Mask",
        tagged(ProjectTest::noiseImage(16, 8, PixelFormat::RGB, 4), SourceFormat::PNG, SampleDepth::UInt8) } }));
    g.setWhiteResult(result({ { "Ambient Occlusion",
                                  tagged(ProjectTest::noiseImage(16, 8, PixelFormat::Grey, 5), SourceFormat::TIFF,
                                      SampleDepth::UInt16) },
        { "Normal", ProjectTest::noiseImage(16, 8, PixelFormat::Normal, 6) },
        { "Color",
            tagged(ProjectTest::noiseImage(16, 8, PixelFormat::RGBA, 7), SourceFormat::EXR, SampleDepth::Float32) } }));
    // Set on purpose: with the default left in place, the check at the end could not show that the
    // flag is lost.
    g.whiteResult()->layers[1]->invertY = true;
    g.setBlackResult(result({ { "Color", ProjectTest::noiseImage(16, 8, PixelFormat::RGB, 8) } }));
    mixed->FreezeMask = true;
    mixed->FreezeWhiteSurface = true; // black is not frozen: not stored
    ASSERT_TRUE(saveGeneratorCache(path("Surface3.cache"), g));

    const QByteArray bytes = readFile(path("Surface3.cache"));
    // First come the mask, white and black flags, then the size 16 x 8 shared by all results, then
    // the mask's pixel format, source format and sample depth. Here 1, 3 and 1 are the codes for
    // RGB, PNG and UInt8.
    EXPECT_EQ(headerItems(bytes, 8), (QList<QByteArray> { "1", "1", "0", "16", "8", "1", "3", "1" }));

    Project q;
    MixedSurfaceData* m = reader(q, true, true, false);
    MessageRecorder messages;
    ASSERT_TRUE(loadGeneratorCache(path("Surface3.cache"), *m->generator));
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(sameResult(m->generator->maskResult(), g.maskResult()));
    EXPECT_TRUE(sameResult(m->generator->whiteResult(), g.whiteResult())); // names with white space included
    // Black had a result but no freeze flag, so its header flag is 0 and the reader gets nothing
    // for it.
    EXPECT_EQ(m->generator->blackResult(), nullptr);
    EXPECT_EQ(m->generator->whiteResult()->layers[1]->format, PixelFormat::Normal);
    EXPECT_FALSE(m->generator->whiteResult()->layers[1]->invertY); // normal flags are not stored
}

TEST_F(GeneratorCache, NothingFrozenWritesNoFileAndRemovesAStaleOne)
{
    SurfaceGenerator& g = *mixed->generator;
    // A freeze flag alone stores nothing: a result has to exist as well.
    mixed->FreezeMask = mixed->FreezeWhiteSurface = mixed->FreezeBlackSurface = true; // but no results
    ASSERT_TRUE(writeFile(path("Surface0.cache"), "stale"));
    ASSERT_TRUE(saveGeneratorCache(path("Surface0.cache"), g));
    // Saving deletes the old file, as a later load would otherwise bring back results that no
    // longer belong to the surface.
    EXPECT_FALSE(QFile::exists(path("Surface0.cache")));

    Project q;
    MixedSurfaceData* m = reader(q, true, true, true);
    // A cache that does not exist counts as success, since a surface with nothing frozen has none.
    // loadOutputMask differs here and returns false for a missing file.
    EXPECT_TRUE(loadGeneratorCache(path("Surface0.cache"), *m->generator));
    EXPECT_EQ(m->generator->maskResult(), nullptr);
    EXPECT_EQ(m->generator->whiteResult(), nullptr);
}

TEST_F(GeneratorCache, DifferentLayerCountsStoreTheSmallerCount)
{
    SurfaceGenerator& g = *mixed->generator;
    g.setWhiteResult(result({ { "A", ProjectTest::noiseImage(8, 8, PixelFormat::Grey, 1) },
        { "B", ProjectTest::noiseImage(8, 8, PixelFormat::Grey, 2) },
        { "C", ProjectTest::noiseImage(8, 8, PixelFormat::Grey, 3) } }));
    g.setBlackResult(result({ { "A", ProjectTest::noiseImage(8, 8, PixelFormat::Grey, 4) },
        { "B", ProjectTest::noiseImage(8, 8, PixelFormat::Grey, 5) } }));
    mixed->FreezeWhiteSurface = mixed->FreezeBlackSurface = true;
    ASSERT_TRUE(saveGeneratorCache(path("Surface1.cache"), g));
    // Without a mask its codes and block are left out, so the layer count follows the size
    // directly: "0 1 1 8 8 2". White has 3 layers and black 2; the smaller number is written, and
    // white's layer C is dropped.
    EXPECT_EQ(headerItems(readFile(path("Surface1.cache")), 6)[5], QByteArray("2"));

    Project q;
    MixedSurfaceData* m = reader(q, false, true, true);
    ASSERT_TRUE(loadGeneratorCache(path("Surface1.cache"), *m->generator));
    ASSERT_EQ(m->generator->whiteResult()->layerCount(), 2);
    ASSERT_EQ(m->generator->blackResult()->layerCount(), 2);
    // Each image has its own noise seed, so a reader that mixed up white and black layers, or
    // their order, would fail here.
    EXPECT_TRUE(sameBits(*m->generator->blackResult()->layers[1], *g.blackResult()->layers[1]));
}

TEST_F(GeneratorCache, AResultOfAnotherSizeIsNotStored)
{
    SurfaceGenerator& g = *mixed->generator;
    g.setMaskResult(result({ { "Mask", ProjectTest::noiseImage(8, 8, PixelFormat::Grey, 1) } }));
    // The header has room for one size only. The 8 x 8 mask sets it, so this 4 x 4 result cannot
    // be stored.
    g.setWhiteResult(result({ { "A", ProjectTest::noiseImage(4, 4, PixelFormat::Grey, 2) } }));
    mixed->FreezeMask = mixed->FreezeWhiteSurface = true;
    MessageRecorder messages;
    ASSERT_TRUE(saveGeneratorCache(path("Surface2.cache"), g));
    // Leaving out a result is a warning, not a failure: the save still returns true, and the white
    // flag is written as 0 although the surface has it frozen.
    EXPECT_EQ(messages.countLevel(MessageLevel::Warning), 1);
    EXPECT_EQ(headerItems(readFile(path("Surface2.cache")), 3), (QList<QByteArray> { "1", "0", "0" }));
}

TEST_F(GeneratorCache, ReadingNeedsAFreezeFlagAndIgnoresOtherSurfaces)
{
    SurfaceGenerator& g = *mixed->generator;
    g.setMaskResult(result({ { "Mask", ProjectTest::noiseImage(8, 8, PixelFormat::Grey, 1) } }));
    mixed->FreezeMask = true;
    ASSERT_TRUE(saveGeneratorCache(path("Surface4.cache"), g));

    Project q;
    MixedSurfaceData* unfrozen = reader(q, false, false, false);
    // The file exists and holds a mask, but with no flag set the load returns true and leaves the
    // generator empty.
    EXPECT_TRUE(loadGeneratorCache(path("Surface4.cache"), *unfrozen->generator));
    EXPECT_EQ(unfrozen->generator->maskResult(), nullptr);
    // The file's flags decide what follows, not the surface's.
    MixedSurfaceData* onlyWhite = reader(q, false, true, false);
    EXPECT_TRUE(loadGeneratorCache(path("Surface4.cache"), *onlyWhite->generator));
    EXPECT_NE(onlyWhite->generator->maskResult(), nullptr);

    SurfaceData* plain = q.addSurface(QStringLiteral("Plain"));
    // A surface that is not a mixed one has nothing to cache: the save reports success and creates
    // no file.
    EXPECT_TRUE(saveGeneratorCache(path("plain.cache"), *plain->generator));
    EXPECT_FALSE(QFile::exists(path("plain.cache")));
}

TEST_F(GeneratorCache, DamagedCachesLeaveEveryResultAsItWas)
{
    SurfaceGenerator& g = *mixed->generator;
    g.setMaskResult(result({ { "Mask", ProjectTest::noiseImage(8, 8, PixelFormat::Grey, 1) } }));
    g.setWhiteResult(result({ { "A", ProjectTest::noiseImage(8, 8, PixelFormat::RGB, 2) } }));
    mixed->FreezeMask = mixed->FreezeWhiteSurface = true;
    ASSERT_TRUE(saveGeneratorCache(path("good.cache"), g));
    const QByteArray good = readFile(path("good.cache"));
    // Layout: "1 1 0 8 8 0 5 7 L <mask block>1 1 5 7 L A <layer block>".

    struct Case {
        // Holds finished bytes instead of a function as in Damage, because these cases are
        // assembled from pieces of the good file cut out beforehand.
        const char* what;
        QByteArray bytes;
        const char* reason;
    };
    QByteArray badFormat = good;
    // The first 12 bytes are the three flags, the size and the pixel format, "1 1 0 8 8 0 "; only
    // the format changes, from 0 to 7.
    badFormat.replace(0, 12, "1 1 0 8 8 7 ");
    QByteArray badFlag = good;
    badFlag[0] = '2';
    QByteArray noFlags = "1 1 ";
    // k sits right after the mask block: rebuild the file around a bad count.
    const int maskL = headerItems(good, 9)[8].toInt();
    // Joining the nine items gives back the header without its final space, so one is added to
    // land on the first byte of the mask block.
    const int maskBlockStart = headerItems(good, 9).join(' ').size() + 1;
    // head ends with the mask block and tail starts at the layer count. rest is tail without that
    // count, so head + "2 " + rest is the same file with a different count.
    const QByteArray head = good.left(maskBlockStart + maskL);
    const QByteArray tail = good.mid(maskBlockStart + maskL);
    const QByteArray rest = tail.mid(tail.indexOf(' ') + 1);
    // The mask's source format and sample depth, and the white layer's depth.
    auto maskCodes = [&](const char* codes) {
        // Works on a fresh copy of good in each call. The 16 bytes replaced cover the header
        // through the sample depth; the new codes may be longer or shorter, since the mask's
        // length and block simply follow them.
        QByteArray bytes = good;
        return bytes.replace(0, 16, QByteArray("1 1 0 8 8 0 ") + codes);
    };
    // The replacements use fixed byte counts, so the test stops here if the header no longer
    // starts with these codes instead of cutting in the wrong place.
    ASSERT_TRUE(good.startsWith("1 1 0 8 8 0 5 7 "));
    ASSERT_TRUE(rest.startsWith("1 5 7 "));
    QByteArray colourInt16 = rest;
    // Turns the white layer's depth code from 7 into 3 and leaves its pixel format at 1, a pair
    // the loader must refuse.
    colourInt16.replace(0, 6, "1 5 3 ");
    // The cases cover the mask's codes, the flags, the layer count and the layer blocks. In
    // "second layer missing" the count says 2 but only one layer follows, so the loader runs out
    // of data while reading the next layer's header.
    const Case cases[] = {
        { "unknown sample depth", maskCodes("5 99 "), "the sample depth code 99 is not valid for pixel format 0" },
        { "sample depth between the codes", maskCodes("5 4 "),
            "the sample depth code 4 is not valid for pixel format 0" },
        { "colour layer of a grey-only depth", head + "1 " + colourInt16,
            "the sample depth code 3 is not valid for pixel format 1" },
        { "negative source format", maskCodes("-3 7 "), "the source format code -3 is not valid" },
        { "source format beyond the library's", maskCodes("37 7 "), "the source format code 37 is not valid" },
        { "flag out of range", badFlag, "the header does not parse" },
        { "header cut short", noFlags, "the header does not parse" },
        { "unknown format code", badFormat, "the pixel format code 7 is not valid" },
        { "zero layers", head + "0 " + rest, "the layer count 0 is not valid" },
        { "too many layers", head + "100000 " + rest, "the layer count 100000 is not valid" },
        { "truncated last block", good.left(good.size() - 2), "the compressed block is longer than the file" },
        { "second layer missing", head + "2 " + rest, "the header does not parse" },
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writeFile(path("bad.cache"), c.bytes)) << c.what;
        Project q;
        MixedSurfaceData* m = reader(q, true, true, true);
        // A small mask is put in place first, so the test can tell a result left alone from one
        // that was cleared or replaced.
        LayeredImage* oldMask = result({ { "Mask", ProjectTest::noiseImage(2, 2, PixelFormat::Grey, 9) } });
        m->generator->setMaskResult(oldMask);
        MessageRecorder messages;
        EXPECT_FALSE(loadGeneratorCache(path("bad.cache"), *m->generator)) << c.what;
        const QString expected = QStringLiteral("Cannot read generator cache file %1: %2.")
                                     .arg(path("bad.cache"), QLatin1String(c.reason));
        EXPECT_EQ(messages.count(expected, MessageLevel::Error), 1) << c.what << "\n"
                                                                    << messages.texts().join('\n').toStdString();
        // Comparing pointers shows that the old result was not even swapped for an equal one. In
        // "truncated last block" the mask part is intact, yet it is not installed, so the loader
        // must read the whole file before it changes the generator.
        EXPECT_EQ(m->generator->maskResult(), oldMask) << c.what;
        EXPECT_EQ(m->generator->whiteResult(), nullptr) << c.what;
    }

    // The last codes on the valid side of those limits load.
    ASSERT_TRUE(writeFile(path("edge.cache"), maskCodes("36 6 ")));
    Project q;
    MixedSurfaceData* m = reader(q, true, true, true);
    MessageRecorder messages;
    EXPECT_TRUE(loadGeneratorCache(path("edge.cache"), *m->generator)) << messages.texts().join('\n').toStdString();
    ASSERT_NE(m->generator->maskResult(), nullptr);
    EXPECT_EQ(int(m->generator->maskResult()->layers[0]->sourceFormat), 36);
    EXPECT_EQ(m->generator->maskResult()->layers[0]->sampleDepth, SampleDepth::Int32);
}
