// Image files to maps and back: conversions, resampling, refusals that leave the map alone.
#include "MapImageImport.h"

#include "Image.h"
#include "ImageFileInfo.h"
#include "ImageIO.h"
#include "MapPainter.h"
#include "MessageRecorder.h"
#include "TestImages.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using MorviaTest::constantImage;
using MorviaTest::noiseImage;
using MorviaTest::samePixels;

namespace {

std::unique_ptr<Image> directionField(uint32_t w, uint32_t h)
{
    std::unique_ptr<Image> m(new Image(w, h, PixelFormat::Normal));
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const float a = float(x) * 0.05f + float(y) * 0.11f;
            float* p = m->row(y) + size_t(x) * 3;
            p[0] = std::cos(a);
            p[1] = std::sin(a);
            p[2] = 0.f;
        }
    return m;
}

TEST(MapImageImport, DirectionMapRoundTripsThroughAnEightBitFileWithinItsPrecision)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::unique_ptr<Image> map = directionField(96, 64);
    std::unique_ptr<Image> original(map->clone());
    MapImageImport::prepareDirectionExport(map.get());
    const QString path = dir.filePath("dir.png");
    ASSERT_TRUE(saveImage(path, map.get()));
    EXPECT_TRUE(samePixels(*map, *original)); // the map keeps its vectors

    Image file;
    ImageFileInfo info;
    ASSERT_TRUE(loadImage(info, path, &file));
    std::unique_ptr<Image> back(constantImage(96, 64, PixelFormat::Normal, 0.f));
    ASSERT_TRUE(MapImageImport::importDirectionMap(back.get(), file));
    double worst = 0.0;
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 96; ++x)
            for (int c = 0; c < 2; ++c)
                worst = std::max(
                    worst, double(std::fabs(back->pixelAt(int(x), int(y))[c] - original->pixelAt(int(x), int(y))[c])));
    EXPECT_LT(worst, 0.01);
}

TEST(MapImageImport, DirectionMapKeepsItsSizeAndSamplesTheFileProportionally)
{
    // A 256 x 256 file in a 512 x 512 map: map pixel (i, j) samples file (i / 2, j / 2).
    Image file(256, 256, PixelFormat::RGB);
    for (uint32_t y = 0; y < 256; ++y)
        for (uint32_t x = 0; x < 256; ++x) {
            float* p = file.row(y) + size_t(x) * 3;
            p[0] = x < 128 ? 1.f : 0.5f; // +x on the left half, 0 on the right
            p[1] = x < 128 ? 0.5f : 1.f; // +y on the right half
            p[2] = 0.5f;
        }
    std::unique_ptr<Image> map(constantImage(512, 512, PixelFormat::Normal, 0.f));
    ASSERT_TRUE(MapImageImport::importDirectionMap(map.get(), file));
    EXPECT_EQ(map->width, 512u);
    EXPECT_NEAR(map->pixelAt(200, 100)[0], 1.f, 1e-5); // file x = 100
    EXPECT_NEAR(map->pixelAt(300, 100)[1], 1.f, 1e-5); // file x = 150
    // Odd pixels fall half way between file pixels: (255, y) lies between file x 127 and 128.
    const Pixel mid = map->pixelAt(255, 10);
    EXPECT_NEAR(mid[0], std::sqrt(0.5f), 1e-4);
    EXPECT_NEAR(mid[1], std::sqrt(0.5f), 1e-4);
    // The right edge wraps around to file column 0.
    EXPECT_NEAR(map->pixelAt(511, 10)[0], std::sqrt(0.5f), 1e-4);
}

TEST(MapImageImport, MaskTakesTheFileSizeAndThresholdsChannelZero)
{
    Image file(1000, 600, PixelFormat::RGB);
    for (uint32_t y = 0; y < 600; ++y)
        for (uint32_t x = 0; x < 1000; ++x) {
            float* p = file.row(y) + size_t(x) * 3;
            p[0] = x < 10 ? 0.5f : (x < 20 ? 0.51f : 0.f);
            p[1] = 1.f; // only channel 0 counts
        }
    std::unique_ptr<Image> mask(constantImage(512, 512, PixelFormat::Grey, 1.f));
    mask->sampleDepth = SampleDepth::UInt8;
    ASSERT_TRUE(MapImageImport::importMask(mask.get(), file));
    EXPECT_EQ(mask->width, 1000u);
    EXPECT_EQ(mask->height, 600u);
    EXPECT_EQ(mask->format, PixelFormat::Grey);
    EXPECT_EQ(mask->sampleDepth, SampleDepth::UInt8);
    EXPECT_EQ(mask->pixelAt(5, 300)[0], 0.f); // exactly 0.5 is not above 0.5
    EXPECT_EQ(mask->pixelAt(15, 300)[0], 1.f);
    EXPECT_EQ(mask->pixelAt(500, 300)[0], 0.f);
}

TEST(MapImageImport, ScaleMapIsTwiceChannelZero)
{
    std::unique_ptr<Image> map(constantImage(64, 64, PixelFormat::Grey, 1.3f));
    std::unique_ptr<Image> black(constantImage(20, 30, PixelFormat::RGB, 0.f));
    ASSERT_TRUE(MapImageImport::importScaleMap(map.get(), *black));
    EXPECT_EQ(map->pixelAt(40, 40)[0], 0.f);
    std::unique_ptr<Image> mid(constantImage(20, 30, PixelFormat::Grey, 0.5f));
    ASSERT_TRUE(MapImageImport::importScaleMap(map.get(), *mid));
    EXPECT_EQ(map->width, 64u);
    EXPECT_FLOAT_EQ(map->pixelAt(40, 40)[0], 1.f);
}

TEST(MapImageImport, UnusableFilesLeaveTheMapAsItWas)
{
    std::unique_ptr<Image> dir = directionField(32, 32);
    std::unique_ptr<Image> mask(noiseImage(32, 16, PixelFormat::Grey, 4, 0.f, 1.f));
    std::unique_ptr<Image> scale(noiseImage(32, 32, PixelFormat::Grey, 5, 0.f, 2.f));
    std::unique_ptr<Image> d0(dir->clone()), m0(mask->clone()), s0(scale->clone());
    Image empty; // what a failed loadImage leaves
    QString why;
    EXPECT_FALSE(MapImageImport::importDirectionMap(dir.get(), empty, &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_FALSE(MapImageImport::importMask(mask.get(), empty));
    EXPECT_FALSE(MapImageImport::importScaleMap(scale.get(), empty));
    // One channel cannot hold a direction.
    std::unique_ptr<Image> greyFile(constantImage(8, 8, PixelFormat::Grey, 0.7f));
    EXPECT_FALSE(MapImageImport::importDirectionMap(dir.get(), *greyFile, &why));
    EXPECT_TRUE(samePixels(*dir, *d0));
    EXPECT_TRUE(samePixels(*mask, *m0));
    EXPECT_TRUE(samePixels(*scale, *s0));
    EXPECT_FALSE(MapImageImport::importMask(nullptr, *greyFile));
}

TEST(MapImageImport, ReadsFilesOtherToolsWrote)
{
    const QString convert = QStandardPaths::findExecutable("convert");
    if (convert.isEmpty())
        GTEST_SKIP() << "ImageMagick is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A 200 x 100 mask: the left half white, the right half black; and a mid-grey scale file.
    const QString maskPath = dir.filePath("mask.tga"), scalePath = dir.filePath("scale.bmp");
    ASSERT_EQ(QProcess::execute(
                  convert, { "-size", "100x100", "xc:white", "-size", "100x100", "xc:black", "+append", maskPath }),
        0);
    // ImageMagick's default BMP has a version 5 header.
    ASSERT_EQ(QProcess::execute(convert, { "-size", "40x40", "xc:rgb(128,128,128)", scalePath }), 0);
    Image maskFile, scaleFile;
    ImageFileInfo info;
    ASSERT_TRUE(loadImage(info, maskPath, &maskFile));
    ASSERT_TRUE(loadImage(info, scalePath, &scaleFile));
    std::unique_ptr<Image> mask(constantImage(512, 512, PixelFormat::Grey, 0.f));
    ASSERT_TRUE(MapImageImport::importMask(mask.get(), maskFile));
    EXPECT_EQ(mask->width, 200u);
    EXPECT_EQ(mask->pixelAt(50, 50)[0], 1.f);
    EXPECT_EQ(mask->pixelAt(150, 50)[0], 0.f);
    std::unique_ptr<Image> scale(constantImage(64, 64, PixelFormat::Grey, 0.f));
    ASSERT_TRUE(MapImageImport::importScaleMap(scale.get(), scaleFile));
    EXPECT_NEAR(scale->pixelAt(10, 10)[0], 1.f, 0.01f);
    // A direction map painted elsewhere: red full on the left half (+x), green full on the
    // right half (+y), blue at the middle (z = 0). ImageMagick writes so few colours as a
    // palette PNG, as it does for most hand-made maps.
    const QString dirPath = dir.filePath("directions.png");
    ASSERT_EQ(
        QProcess::execute(convert,
            { "-size", "50x40", "xc:rgb(255,128,128)", "-size", "50x40", "xc:rgb(128,255,128)", "+append", dirPath }),
        0);
    Image dirFile;
    ASSERT_TRUE(loadImage(info, dirPath, &dirFile));
    std::unique_ptr<Image> directions(constantImage(128, 64, PixelFormat::Normal, 0.f));
    ASSERT_TRUE(MapImageImport::importDirectionMap(directions.get(), dirFile));
    EXPECT_NEAR(directions->pixelAt(20, 30)[0], 1.f, 0.001f);
    EXPECT_NEAR(directions->pixelAt(100, 30)[1], 1.f, 0.001f);
    EXPECT_NEAR(directions->pixelAt(100, 30)[0], 0.f, 0.01f);
}

} // namespace
