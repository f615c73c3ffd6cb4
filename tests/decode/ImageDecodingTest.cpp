// Images decoded in the helper: good files give exactly what an in-process load gives, damaged
// files give an Error and leave both the caller and its Image as they were.
#include "ImageDecoding.h"
#include "CliRun.h"
#include "DecodeTestSupport.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace DecodeTest;
using MorviaTest::MessageRecorder;

namespace {

// What a load left behind, for comparing the two ways of loading.
struct LoadResult {
    bool ok = false;
    ImageFileInfo info;
    std::unique_ptr<Image> image;
    std::vector<std::pair<QString, int>> messages;
};

// A caller's Image with content and flags of its own, and an ImageFileInfo that is not zeroed,
// so that whatever a load touches or leaves alone shows.
std::unique_ptr<Image> callerImage()
{
    std::unique_ptr<Image> image(MorviaTest::noiseImage(3, 2, PixelFormat::Grey, 5, 0.f, 1.f));
    image->sourceFormat = SourceFormat::BMP;
    image->sampleDepth = SampleDepth::Int16;
    image->invertX = true;
    image->xyUnsigned = true;
    return image;
}

LoadResult load(const QString& path, bool isolated)
{
    LoadResult r;
    r.info = ImageFileInfo { 7, 8, 9, 10 };
    r.image = callerImage();
    MessageRecorder recorder;
    r.ok = isolated ? loadImageIsolated(r.info, path, r.image.get()) : loadImage(r.info, path, r.image.get());
    for (const auto& e : recorder.entries())
        r.messages.push_back({ e.text, e.level });
    return r;
}

void expectSameImage(const Image& a, const Image& b)
{
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.format, b.format);
    EXPECT_EQ(a.sourceFormat, b.sourceFormat);
    EXPECT_EQ(a.sampleDepth, b.sampleDepth);
    EXPECT_EQ(a.invertX, b.invertX);
    EXPECT_EQ(a.invertY, b.invertY);
    EXPECT_EQ(a.xyUnsigned, b.xyUnsigned);
    EXPECT_EQ(a.zUnsigned, b.zUnsigned);
    EXPECT_TRUE(MorviaTest::sameBits(a, b));
}

struct FileCase {
    const char* name;
    std::function<bool(const QString& path)> make;
    bool mayLoad = false; // damage the reader may not notice: the file then loads as in-process
};

Image* noise(uint32_t w, uint32_t h, PixelFormat f, unsigned seed)
{
    return MorviaTest::noiseImage(w, h, f, seed, 0.f, 1.f);
}

bool saved(const QString& path, Image* image, SampleDepth depth)
{
    std::unique_ptr<Image> owned(image);
    return save(path, owned.get(), depth);
}

} // namespace

// Every layout and depth the reader knows, through FreeImage and through the float-TIFF
// reader, and files it refuses: the result, the ImageFileInfo, every Image field, the sample
// bits and the posted messages are those of loadImage in this process.
TEST(ImageDecoding, FilesLoadExactlyAsInProcess)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const FileCase cases[] = {
        { "grey8.png",
            [](const QString& p) { return saved(p, noise(37, 23, PixelFormat::Grey, 1), SampleDepth::UInt8); } },
        { "rgb8.png",
            [](const QString& p) { return saved(p, noise(40, 30, PixelFormat::RGB, 2), SampleDepth::UInt8); } },
        { "rgba8.png",
            [](const QString& p) { return saved(p, noise(17, 9, PixelFormat::RGBA, 3), SampleDepth::UInt8); } },
        { "rgb16.png",
            [](const QString& p) { return saved(p, noise(300, 257, PixelFormat::RGB, 4), SampleDepth::UInt16); } },
        { "grey16.png",
            [](const QString& p) { return saved(p, noise(31, 7, PixelFormat::Grey, 5), SampleDepth::UInt16); } },
        { "rgb.bmp",
            [](const QString& p) { return saved(p, noise(33, 21, PixelFormat::RGB, 6), SampleDepth::UInt8); } },
        { "rgba.tga",
            [](const QString& p) { return saved(p, noise(19, 12, PixelFormat::RGBA, 7), SampleDepth::UInt8); } },
        { "rgb.jpg",
            [](const QString& p) { return saved(p, noise(64, 48, PixelFormat::RGB, 8), SampleDepth::UInt8); } },
        { "rgbf.tif",
            [](const QString& p) { return saved(p, noise(29, 13, PixelFormat::RGB, 9), SampleDepth::Float32); } },
        { "greyf.tif",
            [](const QString& p) { return saved(p, noise(29, 13, PixelFormat::Grey, 10), SampleDepth::Float32); } },
        { "greyi16.tif",
            [](const QString& p) { return saved(p, noise(8, 8, PixelFormat::Grey, 11), SampleDepth::Int16); } },
        { "greyu32.tif",
            [](const QString& p) { return saved(p, noise(8, 8, PixelFormat::Grey, 12), SampleDepth::UInt32); } },
        { "rgbaf.exr",
            [](const QString& p) { return saved(p, noise(24, 16, PixelFormat::RGBA, 13), SampleDepth::Float32); } },
        // A 600 x 400 RGB image of 8-bit levels: large enough for the packed transfer to be
        // split over many socket reads.
        { "large.png",
            [](const QString& p) { return saved(p, noise(600, 400, PixelFormat::RGB, 14), SampleDepth::UInt8); } },
        // Float samples read by libtiff (FreeImage is bypassed); ImageFileInfo stays untouched.
        { "separated-float.tif", [](const QString& p) { return writeWideTiff(p, 4, 32, PHOTOMETRIC_SEPARATED); } },
        { "bilevel.pbm",
            [](const QString& p) { return MorviaTest::writeFile(p, QByteArray("P4\n12 2\n\xA5\x0F\x3C\xF0", 13)); } },
        // Refused: a palette image (its ImageFileInfo is partly filled), text, nothing.
        { "palette.bmp",
            [](const QString& p) {
                return MorviaTest::writeFile(p, bmp(4, 2, 8, QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08", 8), 256));
            } },
        { "text.png", [](const QString& p) { return MorviaTest::writeFile(p, "not an image at all"); } },
        { "missing.png", [](const QString&) { return true; } },
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(c.make(path));
        const LoadResult local = load(path, false);
        const LoadResult isolated = load(path, true);
        // The comparison means something only where the files load: all but the last three.
        const bool refused = c.name == std::string("palette.bmp") || c.name == std::string("text.png")
            || c.name == std::string("missing.png");
        EXPECT_EQ(local.ok, !refused);
        EXPECT_EQ(local.ok, isolated.ok);
        EXPECT_EQ(local.info.width, isolated.info.width);
        EXPECT_EQ(local.info.height, isolated.info.height);
        EXPECT_EQ(local.info.bitsPerPixel, isolated.info.bitsPerPixel);
        EXPECT_EQ(local.info.channelCount, isolated.info.channelCount);
        expectSameImage(*local.image, *isolated.image);
        EXPECT_EQ(local.messages, isolated.messages);
    }
}

// Files that crash, hang or mislead the decoding libraries, as the tests make them. Each load
// either fails with an Error, leaving the caller's Image as it was, or (for damage the reader
// does not notice) gives exactly what an in-process load gives; the next load works.
TEST(ImageDecoding, DamagedFilesGiveAnErrorAndTheCallerGoesOn)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const ScopedLimits limits(1.0, 512);
    const QString exr = dir.filePath("valid.exr");
    ASSERT_TRUE(saved(exr, noise(16, 16, PixelFormat::RGB, 20), SampleDepth::Float32));
    const QByteArray exrBytes = MorviaTest::readFile(exr);
    const QString png = dir.filePath("valid.png");
    ASSERT_TRUE(saved(png, noise(64, 64, PixelFormat::RGB, 21), SampleDepth::UInt8));
    const QByteArray pngBytes = MorviaTest::readFile(png);
    const QString tif = dir.filePath("valid.tif");
    ASSERT_TRUE(saved(tif, noise(64, 64, PixelFormat::RGB, 22), SampleDepth::UInt8));
    const QByteArray tifBytes = MorviaTest::readFile(tif);

    const FileCase cases[] = {
        { "wide.pbm",
            [](const QString& p) {
                QByteArray b("P4\n4294967295 1\n");
                return MorviaTest::writeFile(p, b + QByteArray(70 - b.size(), '\xff'));
            } },
        { "truncated.pgm",
            [](const QString& p) {
                return MorviaTest::writeFile(p, QByteArray("P5\n64 64\n255\n") + QByteArray(10, 'x'));
            },
            true },
        { "lying.bmp",
            [](const QString& p) { return MorviaTest::writeFile(p, bmp(30000, 30000, 24, QByteArray(16, '\x7f'))); } },
        // Found by fuzzing: 16 x 8 323 080 pixels of 32 bits in a 205-byte file. The reader
        // allocates for it, and the helper is stopped at its memory limit.
        { "tall.bmp",
            [](const QString& p) { return MorviaTest::writeFile(p, bmp(16, 0x7F0008, 32, QByteArray(151, '\x5d'))); } },
        { "lying.png", [](const QString& p) { return MorviaTest::writeFile(p, lyingPng(100000, 100000)); } },
        { "lying.tga",
            [](const QString& p) {
                return MorviaTest::writeFile(p, QByteArray("\0\0\x02\0\0\0\0\0\0\0\0\0\xff\xff\xff\xff\x18\0", 18));
            } },
        { "spp16-rgb.tif", [](const QString& p) { return writeWideTiff(p, 16, 8, PHOTOMETRIC_RGB); }, true },
        { "spp32-rgb.tif", [](const QString& p) { return writeWideTiff(p, 32, 8, PHOTOMETRIC_RGB); } },
        { "spp16-separated.tif", [](const QString& p) { return writeWideTiff(p, 16, 8, PHOTOMETRIC_SEPARATED); },
            true },
        { "spp32-separated.tif", [](const QString& p) { return writeWideTiff(p, 32, 32, PHOTOMETRIC_SEPARATED); } },
        { "head35.exr", [&](const QString& p) { return MorviaTest::writeFile(p, exrBytes.left(35)); } },
        { "half.exr", [&](const QString& p) { return MorviaTest::writeFile(p, exrBytes.left(exrBytes.size() / 2)); },
            true },
        { "half.png", [&](const QString& p) { return MorviaTest::writeFile(p, pngBytes.left(pngBytes.size() / 2)); },
            true },
        { "head100.tif", [&](const QString& p) { return MorviaTest::writeFile(p, tifBytes.left(100)); }, true },
        { "empty.png", [](const QString& p) { return MorviaTest::writeFile(p, QByteArray()); } },
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(c.make(path));
        const std::unique_ptr<Image> before = callerImage();
        std::unique_ptr<Image> image = callerImage();
        ImageFileInfo info;
        MessageRecorder recorder;
        const bool loaded = loadImageIsolated(info, path, image.get());
        if (!loaded) {
            EXPECT_FALSE(errors(recorder).isEmpty());
            expectSameImage(*before, *image);
        } else {
            EXPECT_TRUE(c.mayLoad);
            const LoadResult local = load(path, false);
            ASSERT_TRUE(local.ok);
            // A truncated EXR decodes its missing part from memory nobody wrote: then not even
            // two loads in this process agree, and only the fields can be compared.
            const LoadResult again = load(path, false);
            if (MorviaTest::sameBits(*local.image, *again.image)) {
                expectSameImage(*local.image, *image);
            } else {
                EXPECT_EQ(local.image->width, image->width);
                EXPECT_EQ(local.image->height, image->height);
                EXPECT_EQ(local.image->format, image->format);
                EXPECT_EQ(local.image->sampleDepth, image->sampleDepth);
            }
        }

        ImageFileInfo goodInfo;
        Image good;
        EXPECT_TRUE(loadImageIsolated(goodInfo, png, &good));
        EXPECT_EQ(good.width, 64u);
    }
}

// Files written by another program (ImageMagick, when installed): encodings Morvia's writer
// never produces (progressive JPEG, interlaced PNG, compressed TIFF, palettes, PSD) load through
// the helper exactly as in-process.
TEST(ImageDecoding, FilesOfOtherToolsLoadExactlyAsInProcess)
{
    const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
    if (convert.isEmpty())
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = dir.filePath("source.png");
    ASSERT_TRUE(saved(source, noise(48, 32, PixelFormat::RGB, 30), SampleDepth::UInt8));
    const QStringList outputs[] = {
        { "-interlace", "Plane", "progressive.jpg" },
        { "-interlace", "PNG", "interlaced.png" },
        { "-compress", "lzw", "lzw.tif" },
        { "-compress", "zip", "zip.tif" },
        { "-depth", "16", "deep.png" },
        { "-colors", "16", "palette.gif" },
        { "-colorspace", "Gray", "grey.pgm" },
        { "image.psd" },
    };
    int written = 0;
    for (const QStringList& arguments : outputs) {
        SCOPED_TRACE(arguments.back().toStdString());
        const QString path = dir.filePath(arguments.back());
        QStringList args { source };
        args << arguments.mid(0, arguments.size() - 1) << path;
        const MorviaTest::CliRun made = MorviaTest::runProgram(convert, args);
        if (made.exitCode != 0 || !QFileInfo::exists(path))
            continue; // this build of ImageMagick cannot write it
        ++written;
        const LoadResult local = load(path, false);
        const LoadResult isolated = load(path, true);
        EXPECT_EQ(local.ok, isolated.ok);
        EXPECT_EQ(local.info.bitsPerPixel, isolated.info.bitsPerPixel);
        EXPECT_EQ(local.info.channelCount, isolated.info.channelCount);
        expectSameImage(*local.image, *isolated.image);
        EXPECT_EQ(local.messages, isolated.messages);
    }
    EXPECT_GE(written, 6);
}
