// The packing table of every preset, channel for channel against the source layers, for full
// surfaces and for surfaces that lack layers; and what the glTF material references.
#include "ExportTestSupport.h"

#include "ExportPresets.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <set>

using namespace MaterialExport;
using ProjectData::LayerMode;

namespace {

// Constants of the preview used where a layer is missing; 8-bit steps, so they compare exactly.
constexpr float kRoughness = 102.f / 255.f;
constexpr float kMetalness = 51.f / 255.f;
// Half an 8-bit step is the largest error rounding to the nearest step can add. The small extra
// term absorbs float error when a value falls midway between two steps.
constexpr float kTolerance = 0.5f / 255.f + 1e-6f;

// Says which layers a surface has. The flags decide what Layers lists in sources and, in the
// tests, which files, channels and glTF slots are expected.
struct Variant {
    const char* name;
    bool colour, normal, height, roughness, metalness, ao;
};

// Rows are addressed by index: the detail tests take row 0 as the full surface and row 3 as the
// one without a normal, so new rows belong at the end. The names become part of the test names, so
// they must be unique and hold just letters, digits or underscores.
const Variant kVariants[] = {
    { "Full", true, true, true, true, true, true },
    { "NoAO", true, true, true, true, true, false },
    { "NoMetal", true, true, true, true, false, true },
    { "NoNormal", true, false, true, true, true, true },
    { "NoRoughnessNoMetal", true, true, false, false, false, true },
    { "OnlyMetal", false, false, false, false, true, false },
    { "ColourOnly", true, false, false, false, false, false },
};

// Owns the images, while sources holds raw pointers to them. A Layers object must therefore
// outlive the exports made from it, and a test that replaces an image must also repoint its entry
// in sources.
struct Layers {
    std::unique_ptr<Image> colour, normal, height, roughness, metalness, ao;
    std::vector<TexturePacker::Source> sources;

    explicit Layers(const Variant& v, uint32_t w = 20, uint32_t h = 14)
    {
        // Every layer differs from the others, so a channel taken from the wrong one shows.
        colour = MorviaTest::steppedImage(w, h, PixelFormat::RGB, 1);
        // Holds signed vector components rather than colours, which is why the tests map them
        // through 0.5 * n + 0.5 before comparing them with a file.
        normal = MorviaTest::normalImage(w, h, 2);
        height = MorviaTest::steppedImage(w, h, PixelFormat::Grey, 3);
        roughness = MorviaTest::steppedImage(w, h, PixelFormat::Grey, 4);
        metalness = MorviaTest::steppedImage(w, h, PixelFormat::Grey, 5);
        ao = MorviaTest::steppedImage(w, h, PixelFormat::Grey, 6);
        // The images exist whatever the flags say; a layer counts as missing when it is not listed
        // here. The order of these pushes matters: with all flags set, roughness lands at index 3,
        // which the detail tests overwrite.
        if (v.colour)
            sources.push_back({ LayerMode::Color, colour.get() });
        if (v.normal)
            sources.push_back({ LayerMode::Normal, normal.get() });
        if (v.height)
            sources.push_back({ LayerMode::HeightMap, height.get() });
        if (v.roughness)
            sources.push_back({ LayerMode::Roughness, roughness.get() });
        if (v.metalness)
            sources.push_back({ LayerMode::Metalness, metalness.get() });
        if (v.ao)
            sources.push_back({ LayerMode::AmbientOcclusion, ao.get() });
    }
};

float at(const Image& img, uint32_t x, uint32_t y, int c)
{
    // Samples are interleaved, so in an RGB row the green of x = 2 is at 2 * 3 + 1 = 7. Nothing is
    // checked against the image's size or channel count; callers must stay within both.
    return img.row(y)[size_t(x) * size_t(img.channelCount()) + size_t(c)];
}

// Expects channel c of file to equal expected(x, y) everywhere.
template <typename F> void expectChannel(const Image& file, int c, F expected, const char* what)
{
    // Counts mismatches so that a wrong channel reports its first three pixels instead of flooding
    // the log. The comparison is written as a negated <= so that a NaN, for which <= is false,
    // counts as a mismatch. The coordinates come from the file, so a callback that reads a layer
    // needs that layer to be at least as large.
    int bad = 0;
    for (uint32_t y = 0; y < file.height; ++y)
        for (uint32_t x = 0; x < file.width; ++x)
            if (!(std::fabs(at(file, x, y, c) - expected(x, y)) <= kTolerance) && bad++ < 3)
                ADD_FAILURE() << what << " channel " << c << " at " << x << "," << y << ": " << at(file, x, y, c)
                              << " instead of " << expected(x, y);
}

// The parameter pairs a preset with an index into kVariants. GoogleTest builds a new fixture for
// each test, so each starts with its own empty folder and plane.
class PackingTest : public ::testing::TestWithParam<std::tuple<ExportPreset, int>> {
protected:
    QTemporaryDir dir;
    Mesh plane;

    void SetUp() override { plane.makePlane(); }

    // Sets the two constants explicitly so that the tests know what a channel without a layer must
    // hold. A test may export several times into the same parent, so callers find the output
    // through the result's folder, not through a path they build themselves.
    ExportResult exportSurface(const Layers& layers, ExportPreset preset, bool binary = false)
    {
        ExportSettings s;
        s.preset = preset;
        s.binary = binary;
        s.name = QStringLiteral("Wall");
        s.roughness = kRoughness;
        s.metalness = kMetalness;
        return SurfaceExporter(layers.sources, plane, s).exportInto(dir.path());
    }
};

TEST_P(PackingTest, FilesAndChannelsFollowThePresetTable)
{
    const ExportPreset preset = std::get<0>(GetParam());
    const Variant& v = kVariants[std::get<1>(GetParam())];
    const Layers layers(v);
    const ExportResult r = exportSurface(layers, preset);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    const QDir folder(r.folder);

    // The files: the preset's, plus those the glTF material uses, each only when a layer it is
    // made from exists.
    const bool packed = v.roughness || v.metalness || v.ao;
    // These two are expected even for a surface with a single layer. The set is later compared for
    // equality, so a surplus file fails the test just as a missing one does. Unity with
    // NoRoughnessNoMetal, for example, expects these plus BaseColor, ORM, Normal and MaskMap, but
    // no Height.
    std::set<QString> expected = { "Wall.gltf", "Wall.bin" };
    auto want = [&](bool present, const char* suffix) {
        if (present)
            expected.insert(QStringLiteral("Wall_%1.png").arg(suffix));
    };
    want(v.colour, "BaseColor");
    want(packed, "ORM"); // glTF's material, and Unreal's own ORM
    want(v.normal, "Normal");
    want(v.height, "Height");
    want(v.normal && preset == ExportPreset::Unreal, "Normal_DirectX");
    want(packed && preset == ExportPreset::Unity, "MaskMap");
    const QStringList listed = folder.entryList(QDir::Files);
    EXPECT_EQ(std::set<QString>(listed.begin(), listed.end()), expected);

    const float constRough = kRoughness, constMetal = kMetalness;
    // The inner lambda refers to the caller's unique_ptr itself, not to a copy, so it stays valid
    // as long as layers does.
    auto grey = [](const std::unique_ptr<Image>& img) {
        return [&img](uint32_t x, uint32_t y) { return at(*img, x, y, 0); };
    };
    auto constant = [](float c) { return [c](uint32_t, uint32_t) { return c; }; };
    if (v.colour) {
        auto f = MorviaTest::readPng(folder.filePath("Wall_BaseColor.png"));
        ASSERT_TRUE(f);
        for (int c = 0; c < 3; ++c)
            expectChannel(
                *f, c, [&](uint32_t x, uint32_t y) { return at(*layers.colour, x, y, c); }, "BaseColor");
    }
    if (packed) {
        auto orm = MorviaTest::readPng(folder.filePath("Wall_ORM.png"));
        ASSERT_TRUE(orm);
        ASSERT_EQ(orm->format, PixelFormat::RGB);
        // Red is occlusion, green roughness, blue metalness. Missing occlusion must read 1,
        // meaning unoccluded; the other two fall back to the preview constants. The conditional
        // picks between two calls rather than two callbacks, because grey and constant return
        // unrelated lambda types.
        v.ao ? expectChannel(*orm, 0, grey(layers.ao), "ORM") : expectChannel(*orm, 0, constant(1.f), "ORM");
        v.roughness ? expectChannel(*orm, 1, grey(layers.roughness), "ORM")
                    : expectChannel(*orm, 1, constant(constRough), "ORM");
        v.metalness ? expectChannel(*orm, 2, grey(layers.metalness), "ORM")
                    : expectChannel(*orm, 2, constant(constMetal), "ORM");
    }
    if (packed && preset == ExportPreset::Unity) {
        auto mask = MorviaTest::readPng(folder.filePath("Wall_MaskMap.png"));
        ASSERT_TRUE(mask);
        ASSERT_EQ(mask->format, PixelFormat::RGBA);
        // Unity's order differs from ORM: metalness is in red, occlusion in green, and blue is a
        // constant 1.
        v.metalness ? expectChannel(*mask, 0, grey(layers.metalness), "MaskMap")
                    : expectChannel(*mask, 0, constant(constMetal), "MaskMap");
        v.ao ? expectChannel(*mask, 1, grey(layers.ao), "MaskMap") : expectChannel(*mask, 1, constant(1.f), "MaskMap");
        expectChannel(*mask, 2, constant(1.f), "MaskMap");
        // Alpha is smoothness, the inverse of roughness. Without a roughness layer it must be 1 -
        // 102/255 = 153/255, that is 0.6.
        expectChannel(
            *mask, 3,
            [&](uint32_t x, uint32_t y) {
                return v.roughness ? 1.f - at(*layers.roughness, x, y, 0) : 1.f - constRough;
            },
            "MaskMap");
    }
    if (v.normal) {
        auto gl = MorviaTest::readPng(folder.filePath("Wall_Normal.png"));
        ASSERT_TRUE(gl);
        // Maps -1..1 to 0..1. A component of 0 becomes 0.5, or 127.5 in 8-bit steps, so either
        // neighbouring step is half a step off and must be accepted.
        for (int c = 0; c < 3; ++c)
            expectChannel(
                *gl, c, [&](uint32_t x, uint32_t y) { return 0.5f * at(*layers.normal, x, y, c) + 0.5f; }, "Normal");
        if (preset == ExportPreset::Unreal) {
            auto dx = MorviaTest::readPng(folder.filePath("Wall_Normal_DirectX.png"));
            ASSERT_TRUE(dx);
            // Red and blue are compared with the other exported file, not with the layer: the two
            // normal maps may differ in green alone.
            expectChannel(
                *dx, 0, [&](uint32_t x, uint32_t y) { return at(*gl, x, y, 0); }, "Normal_DirectX");
            expectChannel(
                *dx, 2, [&](uint32_t x, uint32_t y) { return at(*gl, x, y, 2); }, "Normal_DirectX");
            // Green inverted: 8-bit rounding of 1 - g may differ from 1 - round(g) by one step.
            for (uint32_t y = 0; y < dx->height; ++y)
                for (uint32_t x = 0; x < dx->width; ++x)
                    ASSERT_NEAR(at(*dx, x, y, 1), 1.f - at(*gl, x, y, 1), 1.f / 255.f + 1e-6f);
            // Compares green with the source layer within half a step, which is stricter than the
            // full step the loop above allows between the two files.
            expectChannel(
                *dx, 1, [&](uint32_t x, uint32_t y) { return 0.5f - 0.5f * at(*layers.normal, x, y, 1); },
                "Normal_DirectX");
        }
    }
    if (v.height) {
        auto h = MorviaTest::readPng(folder.filePath("Wall_Height.png"));
        ASSERT_TRUE(h);
        ASSERT_EQ(h->format, PixelFormat::Grey);
        expectChannel(*h, 0, grey(layers.height), "Height");
    }

    // The material: glTF's own packing whatever the preset, and nothing for a missing layer.
    const QJsonObject gltf = MorviaTest::readJson(folder.filePath("Wall.gltf"));
    const QJsonObject material = gltf["materials"].toArray()[0].toObject();
    const QJsonObject pbr = material["pbrMetallicRoughness"].toObject();
    EXPECT_EQ(MorviaTest::slotUri(gltf, pbr["baseColorTexture"].toObject()), v.colour ? "Wall_BaseColor.png" : "");
    // Having an ORM file is not enough for this slot: with occlusion alone the file exists, but
    // the material must reference it just as its occlusion texture.
    EXPECT_EQ(MorviaTest::slotUri(gltf, pbr["metallicRoughnessTexture"].toObject()),
        v.roughness || v.metalness ? "Wall_ORM.png" : "");
    EXPECT_EQ(MorviaTest::slotUri(gltf, material["occlusionTexture"].toObject()), v.ao ? "Wall_ORM.png" : "");
    EXPECT_EQ(MorviaTest::slotUri(gltf, material["normalTexture"].toObject()), v.normal ? "Wall_Normal.png" : "");
    EXPECT_EQ(material["extras"].toObject()["heightTexture"].toString(), v.height ? "Wall_Height.png" : "");
    // glTF multiplies the texture by the factor. Once a metallic-roughness texture exists, it
    // already holds the constant for a missing layer, so both factors must be 1; a roughness of
    // 0.4 would otherwise be applied twice and give 0.16. With neither layer there is no such
    // texture, and the factors carry 0.4 and 0.2.
    const bool factorsCarryConstants = !v.roughness && !v.metalness;
    EXPECT_NEAR(pbr["roughnessFactor"].toDouble(), factorsCarryConstants ? constRough : 1.0, 1e-6);
    EXPECT_NEAR(pbr["metallicFactor"].toDouble(), factorsCarryConstants ? constMetal : 1.0, 1e-6);
    // Every image is one file of the folder; packed slots share one.
    for (const QJsonValue& image : gltf["images"].toArray())
        EXPECT_TRUE(folder.exists(image.toObject()["uri"].toString()))
            << image.toObject()["uri"].toString().toStdString();
    // ORM counts once although two slots may use it. Height, MaskMap and the DirectX normal map
    // are not glTF images, so a full surface has three under each preset.
    EXPECT_EQ(gltf["images"].toArray().size(), int(v.colour) + int(packed) + int(v.normal));
}

std::string caseName(const ::testing::TestParamInfo<PackingTest::ParamType>& c)
{
    // Indexed by the enum's numeric value, so the order here must match that of ExportPreset. A
    // resulting name is Unreal_NoAO.
    const char* presets[] = { "Gltf", "Unreal", "Unity" };
    return std::string(presets[int(std::get<0>(c.param))]) + "_" + kVariants[std::get<1>(c.param)].name;
}

// Range leaves out its end, so the indices are exactly those of the table: 3 presets times 7
// surfaces make 21 tests, and a new row adds three more.
INSTANTIATE_TEST_SUITE_P(PresetsAndSurfaces, PackingTest,
    ::testing::Combine(::testing::Values(ExportPreset::Gltf, ExportPreset::Unreal, ExportPreset::Unity),
        ::testing::Range(0, int(sizeof kVariants / sizeof kVariants[0]))),
    caseName);

// Reuses the fixture's folder, plane and export helper for tests that run once. They have no
// parameter, so GetParam() must not be called in them.
class PackingDetailTest : public PackingTest { };

// A layer from a 16-bit file gives 16-bit textures where it is packed; 8-bit layers stay 8-bit.
TEST_F(PackingDetailTest, SixteenBitSourcesGiveSixteenBitFiles)
{
    const Variant full = kVariants[0];
    Layers layers(full);
    layers.roughness = MorviaTest::steppedImage(20, 14, PixelFormat::Grey, 14, SampleDepth::UInt16);
    // The assignment above destroyed the image this entry pointed to, so it must be repointed
    // before the export.
    layers.sources[3].image = layers.roughness.get();
    const ExportResult r = exportSurface(layers, ExportPreset::Unity);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    const QDir folder(r.folder);
    auto orm = MorviaTest::readPng(folder.filePath("Wall_ORM.png"));
    auto mask = MorviaTest::readPng(folder.filePath("Wall_MaskMap.png"));
    auto colour = MorviaTest::readPng(folder.filePath("Wall_BaseColor.png"));
    ASSERT_TRUE(orm && mask && colour);
    // One 16-bit layer is enough to make the whole packed file 16-bit, although occlusion and
    // metalness are still 8-bit here.
    EXPECT_EQ(orm->sampleDepth, SampleDepth::UInt16);
    EXPECT_EQ(mask->sampleDepth, SampleDepth::UInt16);
    EXPECT_EQ(colour->sampleDepth, SampleDepth::UInt8);
    for (uint32_t y = 0; y < 14; ++y)
        for (uint32_t x = 0; x < 20; ++x) {
            // Half a 16-bit step, about 0.0000076. Data that had passed through 8 bits could be
            // off by up to 0.002 and would fail.
            ASSERT_NEAR(at(*orm, x, y, 1), at(*layers.roughness, x, y, 0), 0.5f / 65535.f + 1e-7f);
            ASSERT_NEAR(at(*mask, x, y, 3), 1.f - at(*layers.roughness, x, y, 0), 0.5f / 65535.f + 1e-7f);
        }
}

// The flip flags of a Normal layer say how its file stored the vectors; the vectors themselves
// are Morvia's, so the export is the same whatever the flags. A Normal layer that still holds
// file colours is decoded with its own flags first.
TEST_F(PackingDetailTest, NormalsIgnoreFlipFlagsAndDecodeFileColours)
{
    Layers plain(kVariants[0]);
    std::vector<QByteArray> outputs;
    for (bool flipped : { false, true }) {
        // Changes the image in place; sources already points to it, so the next export sees the
        // new flags.
        plain.normal->invertX = flipped;
        plain.normal->invertY = flipped;
        plain.normal->xyUnsigned = flipped;
        const ExportResult r = exportSurface(plain, ExportPreset::Gltf);
        ASSERT_TRUE(r.ok);
        outputs.push_back(MorviaTest::readFile(QDir(r.folder).filePath("Wall_Normal.png")));
    }
    // Two empty results would compare equal, so this keeps the next check meaningful.
    EXPECT_FALSE(outputs[0].isEmpty());
    EXPECT_EQ(outputs[0], outputs[1]);

    // DirectX file colours: green stored inverted, decoded by the layer's own flag.
    auto colours = MorviaTest::steppedImage(20, 14, PixelFormat::RGB, 21);
    colours->invertY = true;
    Layers layers(kVariants[3]); // no normal
    // The chosen variant lists no normal, so this entry is the surface's single Normal layer.
    layers.sources.push_back({ LayerMode::Normal, colours.get() });
    const ExportResult r = exportSurface(layers, ExportPreset::Gltf);
    ASSERT_TRUE(r.ok);
    auto gl = MorviaTest::readPng(QDir(r.folder).filePath("Wall_Normal.png"));
    ASSERT_TRUE(gl);
    expectChannel(
        *gl, 0, [&](uint32_t x, uint32_t y) { return at(*colours, x, y, 0); }, "decoded normal");
    // Red comes back unchanged because decoding and writing cancel out: 0.25 becomes -0.5 and then
    // 0.25 again. Green has its sign flipped in between, so 0.25 must come out as 0.75.
    expectChannel(
        *gl, 1, [&](uint32_t x, uint32_t y) { return 1.f - at(*colours, x, y, 1); }, "decoded normal");
}

// Layers of other sizes are resampled to the largest one packed with them.
TEST_F(PackingDetailTest, PackedTextureTakesTheLargestLayersSize)
{
    Layers layers(kVariants[0], 24, 18);
    layers.roughness = MorviaTest::steppedImage(12, 9, PixelFormat::Grey, 31);
    layers.sources[3].image = layers.roughness.get();
    const ExportResult r = exportSurface(layers, ExportPreset::Gltf);
    ASSERT_TRUE(r.ok);
    auto orm = MorviaTest::readPng(QDir(r.folder).filePath("Wall_ORM.png"));
    ASSERT_TRUE(orm);
    EXPECT_EQ(orm->width, 24u);
    EXPECT_EQ(orm->height, 18u);
    // Occlusion and metalness already have the target size and must arrive unresampled. Green is
    // left out: it comes from the 12 x 9 layer, which has no pixel for most of the file's
    // coordinates.
    expectChannel(
        *orm, 0, [&](uint32_t x, uint32_t y) { return at(*layers.ao, x, y, 0); }, "ORM");
    expectChannel(
        *orm, 2, [&](uint32_t x, uint32_t y) { return at(*layers.metalness, x, y, 0); }, "ORM");
}

// A .glb holds the glTF textures itself; the glTF preset leaves only Height beside it.
TEST_F(PackingDetailTest, GlbEmbedsTheMaterialsTextures)
{
    const Layers layers(kVariants[0]);
    const ExportResult r = exportSurface(layers, ExportPreset::Gltf, true);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    const QDir folder(r.folder);
    EXPECT_EQ(folder.entryList(QDir::Files), QStringList({ "Wall.glb", "Wall_Height.png" }));
    const QByteArray glb = MorviaTest::readFile(folder.filePath("Wall.glb"));
    // The 12-byte file header and the 8-byte head of the JSON chunk make 20 bytes, just what the
    // five words below copy.
    ASSERT_GE(glb.size(), 20);
    uint32_t header[5];
    std::memcpy(header, glb.constData(), sizeof header);
    EXPECT_EQ(header[0], 0x46546C67u);
    EXPECT_EQ(header[1], 2u);
    // The third word is the length of the whole file; the fourth, used below, is the length of the
    // JSON chunk.
    EXPECT_EQ(header[2], uint32_t(glb.size()));
    EXPECT_EQ(header[4], 0x4E4F534Au);
    const QJsonObject gltf = QJsonDocument::fromJson(glb.mid(20, int(header[3]))).object();
    const QJsonArray images = gltf["images"].toArray();
    // Base colour, ORM and normal. This must stop the test on failure, since the lookup below
    // takes the first entry as the base colour.
    ASSERT_EQ(images.size(), 3);
    // The embedded base colour is the PNG the .gltf form writes as a file.
    const int view = images[0].toObject()["bufferView"].toInt();
    const QJsonObject bv = gltf["bufferViews"].toArray()[view].toObject();
    // Skips the 20 bytes before the JSON, the JSON itself and the 8-byte head of the binary chunk:
    // 1000 bytes of JSON would put the data at 1028. Buffer view offsets count from there, and an
    // absent byteOffset reads as 0, which is also glTF's default.
    const int binStart = 20 + int(header[3]) + 8;
    const QByteArray embedded = glb.mid(binStart + bv["byteOffset"].toInt(), bv["byteLength"].toInt());
    const ExportResult loose = exportSurface(layers, ExportPreset::Gltf, false);
    ASSERT_TRUE(loose.ok);
    EXPECT_EQ(embedded, MorviaTest::readFile(QDir(loose.folder).filePath("Wall_BaseColor.png")));
}

} // namespace
