// Tests of the normal-map conversions, slope correction and display conversions.
#include "ImageConversions.h"
#include "Image.h"
#include "MessageRecorder.h"
#include "TestImages.h"
#include "TestSupport.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

using ImagePtr = std::unique_ptr<Image>;
using MorviaTest::MessageRecorder;

TEST(NormalMapConversion, EncodesFileColoursToSignedVectors)
{
    struct Case {
        float in[3];
        bool invertX, invertY, xyUnsigned, zUnsigned;
        float out[3];
    };
    // An unsigned channel maps c to 2c - 1, and an inverted axis then changes sign. In the second
    // case 0.75 becomes 0.5, while 0.25 becomes -0.5 and is flipped to 0.5. Without the unsigned
    // flags the values are taken as they are and only the signs change, as in the fourth case. The
    // last two cases show that XY and Z are scaled independently.
    const Case cases[] = {
        { { 0.5f, 0.5f, 1.f }, false, false, true, true, { 0.f, 0.f, 1.f } },
        { { 0.75f, 0.25f, 1.f }, false, true, true, true, { 0.5f, 0.5f, 1.f } },
        { { 0.75f, 0.25f, 1.f }, true, false, true, true, { -0.5f, -0.5f, 1.f } },
        { { 0.25f, -0.5f, 0.5f }, true, true, false, false, { -0.25f, 0.5f, 0.5f } },
        { { 0.f, 1.f, 0.f }, false, false, true, false, { -1.f, 1.f, 0.f } },
        { { 0.f, 1.f, 0.f }, false, false, false, true, { 0.f, 1.f, -1.f } },
    };
    for (const Case& c : cases) {
        // The conversion works in place, so each case needs a fresh image.
        ImagePtr image(makeImage(1, 1, PixelFormat::RGB, { c.in[0], c.in[1], c.in[2] }));
        image->toNormalMap(c.invertX, c.invertY, c.xyUnsigned, c.zUnsigned);
        ASSERT_EQ(image->format, PixelFormat::Normal);
        EXPECT_EQ(image->invertX, c.invertX);
        EXPECT_EQ(image->invertY, c.invertY);
        EXPECT_EQ(image->xyUnsigned, c.xyUnsigned);
        EXPECT_EQ(image->zUnsigned, c.zUnsigned);
        for (int k = 0; k < 3; ++k)
            EXPECT_FLOAT_EQ(image->data[k], c.out[k]) << k; // no normalisation either
    }
}

TEST(NormalMapConversion, RgbaLosesAlphaAndOtherFormatsAreLeftAlone)
{
    ImagePtr rgba(makeImage(2, 1, PixelFormat::RGBA, { 0.5f, 0.5f, 1.f, 0.3f, 1.f, 0.f, 0.5f, 0.9f }));
    // Four channels become three, so the second pixel starts at sample 3: its colours (1, 0, 0.5)
    // turn into (1, -1, 0), and 0.9 is dropped with the alpha.
    rgba->toNormalMap(false, false, true, true);
    ASSERT_EQ(rgba->format, PixelFormat::Normal);
    ASSERT_EQ(rgba->sampleCount(), 6u);
    EXPECT_FLOAT_EQ(rgba->data[3], 1.f);
    EXPECT_FLOAT_EQ(rgba->data[4], -1.f);
    EXPECT_FLOAT_EQ(rgba->data[5], 0.f);

    ImagePtr grey(makeImage(2, 1, PixelFormat::Grey, { 0.25f, 0.75f }));
    // A format that cannot be a normal map keeps its samples, and the requested flags are not
    // recorded either.
    grey->toNormalMap(true, true, true, true);
    EXPECT_EQ(grey->format, PixelFormat::Grey);
    EXPECT_FALSE(grey->invertX || grey->invertY || grey->xyUnsigned || grey->zUnsigned);
    EXPECT_EQ(grey->data[0], 0.25f);

    // Decoding and slope correction only apply to Normal images.
    ImagePtr rgb(makeImage(1, 1, PixelFormat::RGB, { 0.2f, 0.4f, 0.6f }));
    // The recorder must exist before the calls. On a Normal image fixNormalSlope() posts a
    // message, so an empty recorder shows that it left early.
    MessageRecorder messages;
    rgb->fromNormalMap();
    rgb->fixNormalSlope();
    EXPECT_EQ(rgb->format, PixelFormat::RGB);
    EXPECT_EQ(rgb->data[1], 0.4f);
    EXPECT_TRUE(messages.empty());

    // A Normal image encoded again is not re-encoded.
    ImagePtr normal(makeImage(1, 1, PixelFormat::RGB, { 0.5f, 0.5f, 1.f }));
    normal->toNormalMap(false, false, true, true);
    // A second encoding would turn the stored 0 into 2 * 0 - 1 = -1 before flipping it. Both the
    // samples and the flags must stay those of the first call.
    normal->toNormalMap(true, true, true, true);
    EXPECT_FALSE(normal->invertX);
    EXPECT_EQ(normal->data[0], 0.f);
}

TEST(NormalMapConversion, DecodeThenEncodeRestoresTheVectorsForEveryFlagSet)
{
    // Each of the four low bits drives one flag, so the loop covers all 16 combinations.
    for (int flags = 0; flags < 16; ++flags) {
        const bool ix = flags & 1, iy = flags & 2, xyU = flags & 4, zU = flags & 8;
        // Every value is a short binary fraction, so 0.5v + 0.5 and 2c - 1 are exact in float:
        // 0.625 becomes 0.8125 and returns to 0.625. This is what allows exact comparison below.
        ImagePtr image(makeImage(
            2, 2, PixelFormat::RGB, { 0.f, 0.f, 1.f, 0.5f, -0.5f, 0.625f, -1.f, 1.f, 0.f, 0.25f, 0.75f, -0.125f }));
        image->toNormalMap(false, false, false, false); // take the values as vectors
        image->setInvertX(ix);
        image->setInvertY(iy);
        image->setXyUnsigned(xyU);
        image->setZUnsigned(zU);
        // The copy is taken after the flags are set and before the decode, since the decode
        // overwrites the samples in place.
        const std::vector<float> vectors(image->data, image->data + image->sampleCount());

        image->fromNormalMap();
        ASSERT_EQ(image->format, PixelFormat::RGB);
        EXPECT_EQ(image->invertX, ix); // flags survive the decode
        EXPECT_EQ(image->zUnsigned, zU);
        // The decode matches the per-pixel helper used by saving and display.
        float expected[3];
        // Checks the second pixel, (0.5, -0.5, 0.625). With all flags set the signs of X and Y
        // flip first, and the colour is (0.25, 0.75, 0.8125).
        normalToFileColour(ix, iy, xyU, zU, &vectors[3], expected);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(image->data[3 + k], expected[k]);

        // The encode has to use the flags of the decode; other flags would give flipped or
        // rescaled vectors.
        image->toNormalMap(ix, iy, xyU, zU);
        for (size_t k = 0; k < vectors.size(); ++k)
            ASSERT_EQ(image->data[k], vectors[k]) << "flags " << flags << " sample " << k;
    }
}

TEST(NormalMapConversion, FixSlopeRemovesTheMeanTilt)
{
    ImagePtr image(new Image(8, 4, PixelFormat::Normal));
    for (size_t p = 0; p < image->pixelCount(); ++p) {
        image->data[p * 3 + 0] = 0.1f;
        image->data[p * 3 + 1] = 0.f;
        image->data[p * 3 + 2] = 0.99499f;
    }
    MessageRecorder messages;
    // The mean of X and Y is (0.1, 0). Subtracting it leaves (0, 0, 0.99499), and renormalising
    // brings Z to 1. Without that second step Z would miss the tolerance.
    image->fixNormalSlope();
    ASSERT_EQ(messages.size(), 1u);
    // The averages are printed with six decimals, and they are the ones measured before the
    // correction.
    EXPECT_EQ(messages.at(0).text, "Fixing normal map slope... Normal Map X Y average: 0.100000 0.000000");
    EXPECT_EQ(messages.at(0).level, int(MessageLevel::Info));
    for (size_t p = 0; p < image->pixelCount(); ++p) {
        EXPECT_NEAR(image->data[p * 3 + 0], 0.f, 1e-6f);
        EXPECT_NEAR(image->data[p * 3 + 1], 0.f, 1e-6f);
        EXPECT_NEAR(image->data[p * 3 + 2], 1.f, 1e-6f);
    }
}

TEST(NormalMapConversion, FixSlopeFormatsTheAveragesAndRenormalises)
{
    // The averages are 0.024 / 2 = 0.012 and -0.007 / 2 = -0.0035. The corrected X values are
    // 0.012 and -0.012, and renormalising changes them by far less than the 1e-4 allowed below.
    ImagePtr image(makeImage(2, 1, PixelFormat::Normal, { 0.024f, -0.007f, 1.f, 0.f, 0.f, 1.f }));
    MessageRecorder messages;
    image->fixNormalSlope();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages.at(0).text, "Fixing normal map slope... Normal Map X Y average: 0.012000 -0.003500");
    for (int p = 0; p < 2; ++p) {
        const float* v = image->data + p * 3;
        EXPECT_NEAR(v[0] * v[0] + v[1] * v[1] + v[2] * v[2], 1.f, 1e-6f);
    }
    EXPECT_NEAR(image->data[0], 0.012f, 1e-4f);
    EXPECT_NEAR(image->data[3], -0.012f, 1e-4f);
}

TEST(NormalMapConversion, FixSlopeOfAVectorCorrectedToZeroGivesAValidNormal)
{
    // Every pixel equals the mean and has no Z: after the correction nothing is left.
    ImagePtr image(new Image(3, 3, PixelFormat::Normal));
    // Z is not written and keeps the zero of a new image.
    for (size_t p = 0; p < image->pixelCount(); ++p) {
        image->data[p * 3 + 0] = 0.25f;
        image->data[p * 3 + 1] = -0.5f;
    }
    // Subtracting the mean (0.25, -0.5) leaves the zero vector, which cannot be divided by its
    // length. The result must then be (0, 0, 1), as with blended normals.
    image->fixNormalSlope();
    for (size_t p = 0; p < image->pixelCount(); ++p) {
        EXPECT_EQ(image->data[p * 3 + 0], 0.f);
        EXPECT_EQ(image->data[p * 3 + 1], 0.f);
        EXPECT_EQ(image->data[p * 3 + 2], 1.f);
    }
}

TEST(NormalMapConversion, LargeImagesGiveThePerPixelResults)
{
    // Big enough for the pixel loops to run on several threads.
    const uint32_t w = 256, h = 200;
    ImagePtr image(new Image(w, h, PixelFormat::RGB));
    // The samples are multiples of 1/64, so 2c - 1 is exact in float and the encoded values can be
    // compared without a tolerance. Since 7 and 64 share no factor, the pattern runs through all
    // 64 values before it repeats.
    for (size_t k = 0; k < image->sampleCount(); ++k)
        image->data[k] = float((k * 7) % 64) / 64.f;
    // Encoding replaces the colours in place, so they are kept here for the two comparisons that
    // follow.
    const std::vector<float> colours(image->data, image->data + image->sampleCount());
    image->toNormalMap(true, false, true, true);
    for (size_t p = 0; p < image->pixelCount(); ++p) {
        ASSERT_EQ(image->data[p * 3 + 0], -(2.f * colours[p * 3 + 0] - 1.f));
        ASSERT_EQ(image->data[p * 3 + 1], 2.f * colours[p * 3 + 1] - 1.f);
        ASSERT_EQ(image->data[p * 3 + 2], 2.f * colours[p * 3 + 2] - 1.f);
    }
    std::unique_ptr<QImage> q(toQImage(*image));
    for (int r = 0; r < int(h); r += 37)
        for (int x = 0; x < int(w); x += 29) {
            // Image row 0 is at the bottom and QImage row 0 at the top, so display row 0 shows
            // image row 199. The image is a normal map by now, yet the display has to give back
            // the original colours.
            const float* c = &colours[(size_t(h - 1 - r) * w + x) * 3];
            ASSERT_EQ(q->pixel(x, r), qRgb(int(c[0] * 255.f), int(c[1] * 255.f), int(c[2] * 255.f))) << x << "," << r;
        }

    // The slope correction subtracts the mean and leaves unit vectors.
    double sumX = 0, sumY = 0;
    // The sums are kept in double because float would lose digits over 51200 pixels, and the
    // averages must agree with the message to six decimals.
    for (size_t p = 0; p < image->pixelCount(); ++p) {
        sumX += image->data[p * 3];
        sumY += image->data[p * 3 + 1];
    }
    const float avgX = float(sumX / (w * h)), avgY = float(sumY / (w * h));
    const std::vector<float> vectors(image->data, image->data + image->sampleCount());
    MessageRecorder messages;
    image->fixNormalSlope();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages.at(0).text.endsWith(QString::asprintf("%f %f", double(avgX), double(avgY))))
        << messages.dump();
    for (size_t p = 0; p < image->pixelCount(); p += 101) {
        // Repeats the correction by hand from the saved vectors: the mean is taken off X and Y but
        // not Z, and the result is divided by its length.
        float v[3] = { vectors[p * 3] - avgX, vectors[p * 3 + 1] - avgY, vectors[p * 3 + 2] };
        const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int c = 0; c < 3; ++c)
            ASSERT_NEAR(image->data[p * 3 + c], v[c] / len, 1e-6f) << p;
    }
}

TEST(QtImageConversion, FlipsRowsAndClampsGrey)
{
    // Row 0 holds 0.2, which shows as 0.2 * 255 = 51, and row 1 holds 1.5, which clamps to 255.
    // Grey is repeated in all three display channels.
    ImagePtr image(makeImage(1, 2, PixelFormat::Grey, { 0.2f, 1.5f }));
    std::unique_ptr<QImage> q(toQImage(*image));
    ASSERT_FALSE(q->isNull());
    EXPECT_EQ(q->format(), QImage::Format_RGB888);
    EXPECT_EQ(q->width(), 1);
    EXPECT_EQ(q->height(), 2);
    EXPECT_EQ(q->pixel(0, 0), qRgb(255, 255, 255)); // Image row 1 is the top row
    EXPECT_EQ(q->pixel(0, 1), qRgb(51, 51, 51));
}

TEST(QtImageConversion, ColourChannelsClampAndIgnoreAlpha)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The first pixel has alpha 0 and must still show its colour. Scaling truncates instead of
    // rounding: 0.5 * 255 = 127.5 gives 127, and 0.999 * 255 = 254.7 gives 254. Values outside 0
    // to 1 are clamped before they become bytes.
    ImagePtr rgba(
        makeImage(3, 1, PixelFormat::RGBA, { 1.f, 0.5f, 0.f, 0.f, -1.f, 2.f, nan, 1.f, 0.999f, 0.004f, 0.1f, 0.5f }));
    std::unique_ptr<QImage> q(toQImage(*rgba));
    EXPECT_EQ(q->pixel(0, 0), qRgb(255, 127, 0));
    EXPECT_EQ(q->pixel(1, 0), qRgb(0, 255, 0)); // NaN shows as 0
    EXPECT_EQ(q->pixel(2, 0), qRgb(254, 1, 25));

    // An odd width exercises the padded Qt scanlines.
    ImagePtr rgb(new Image(5, 3, PixelFormat::RGB));
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 5; ++x) {
            // The Pixel is a view, so the three assignments below fill the image itself.
            Pixel p = rgb->pixelAt(int(x), int(y));
            p[0] = x / 4.f;
            p[1] = y / 2.f;
            p[2] = 1.f;
        }
    q.reset(toQImage(*rgb));
    // Display row r shows image row 2 - r, whose green value is (2 - r) / 2.
    for (int r = 0; r < 3; ++r)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(q->pixel(x, r), qRgb(int(x / 4.f * 255.f), int((2 - r) / 2.f * 255.f), 255)) << x << "," << r;
}

TEST(QtImageConversion, NormalImagesShowFileColoursAndStayEncoded)
{
    ImagePtr image(makeImage(2, 1, PixelFormat::RGB, { 0.5f, 0.5f, 1.f, 1.f, 0.f, 0.5f }));
    image->toNormalMap(true, false, true, true);
    // The bytes are compared rather than the values because inverting X turns the first pixel's 0
    // into -0, which compares equal to 0 but has another bit pattern.
    const std::vector<float> before(image->data, image->data + image->sampleCount());
    std::unique_ptr<QImage> q(toQImage(*image));
    EXPECT_EQ(image->format, PixelFormat::Normal);
    EXPECT_EQ(std::memcmp(before.data(), image->data, before.size() * sizeof(float)), 0);
    EXPECT_EQ(q->pixel(0, 0), qRgb(127, 127, 255));
    EXPECT_EQ(q->pixel(1, 0), qRgb(255, 0, 127));
}

TEST(QtImageConversion, NormalVectorsThatDoNotRoundTripStayBitForBit)
{
    // Vectors whose decode to colours and encode back changes their last bits: showing the
    // image must not go through its pixels that way.
    ImagePtr image(new Image(7, 3, PixelFormat::Normal));
    // The sine gives values with full mantissas, unlike the short fractions used elsewhere, so
    // scaling them has to round. The factor 0.9 keeps them between -1 and 1.
    for (size_t i = 0; i < image->sampleCount(); ++i)
        image->data[i] = std::sin(0.7f * float(i) + 0.1f) * 0.9f;
    // The flags are set directly because the image is created as Normal, and toNormalMap() would
    // leave such an image and its flags alone.
    image->invertY = true;
    image->xyUnsigned = true;
    image->zUnsigned = true;
    ImagePtr roundTrip(image->clone());
    roundTrip->fromNormalMap();
    roundTrip->toNormalMap(false, true, true, true);
    // Guards the test itself: if these vectors survived the round trip, the comparison below could
    // not detect one. ASSERT stops the test in that case.
    ASSERT_FALSE(MorviaTest::sameBits(*roundTrip, *image)) << "the vectors round-trip after all";

    ImagePtr before(image->clone());
    std::unique_ptr<QImage> q(toQImage(*image));
    EXPECT_TRUE(MorviaTest::sameBits(*image, *before));
    EXPECT_EQ(image->format, PixelFormat::Normal);
    // Shown in file colours: X and Z as 0.5 v + 0.5, Y mirrored first.
    const float* v = image->row(2);
    EXPECT_EQ(q->pixel(0, 0),
        qRgb(int((0.5f * v[0] + 0.5f) * 255.f), int((0.5f * -v[1] + 0.5f) * 255.f), int((0.5f * v[2] + 0.5f) * 255.f)));
}

TEST(QtImageConversion, EmptyImageGivesANullQImage)
{
    Image empty;
    std::unique_ptr<QImage> q(toQImage(empty));
    // The caller gets a QImage object even for an empty image, so code that shows the result tests
    // isNull() and not the pointer.
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(q->isNull());
}

TEST(DisplayColour, PerFormat)
{
    struct Case {
        PixelFormat format;
        std::vector<float> in;
        std::vector<float> out;
    };
    // Formats without alpha get an alpha of 1, and RGBA keeps its own. Normal components are shown
    // as 0.5v + 0.5, so (-1, 1, -1) becomes (0, 1, 0). None has nothing to show and leaves the
    // output as it was.
    const Case cases[] = {
        { PixelFormat::Grey, { 0.3f }, { 0.3f, 0.3f, 0.3f, 1.f } },
        { PixelFormat::RGB, { 0.1f, 0.2f, 0.3f }, { 0.1f, 0.2f, 0.3f, 1.f } },
        { PixelFormat::RGBA, { 0.1f, 0.2f, 0.3f, 0.4f }, { 0.1f, 0.2f, 0.3f, 0.4f } },
        { PixelFormat::Normal, { 0.f, 0.f, 1.f }, { 0.5f, 0.5f, 1.f, 1.f } },
        { PixelFormat::Normal, { -1.f, 1.f, -1.f }, { 0.f, 1.f, 0.f, 1.f } },
        { PixelFormat::None, {}, { 9.f, 9.f, 9.f, 9.f } },
    };
    for (const Case& c : cases) {
        Pixel in(c.format);
        for (size_t k = 0; k < c.in.size(); ++k)
            in[int(k)] = c.in[k];
        Pixel out(PixelFormat::RGBA);
        // Filling the output with 9 exposes a channel that is not written, and it is also the
        // expected result for None.
        for (int k = 0; k < 4; ++k)
            out[k] = 9.f;
        toDisplayRGBA(in, out);
        for (int k = 0; k < 4; ++k)
            EXPECT_FLOAT_EQ(out[k], c.out[size_t(k)]) << int(c.format) << " channel " << k;
    }

    // A view into an RGBA image is written through; a view of fewer channels is left alone.
    ImagePtr target(new Image(1, 1, PixelFormat::RGBA));
    Pixel view = target->pixelAt(0, 0);
    Pixel grey(PixelFormat::Grey);
    grey[0] = 0.5f;
    toDisplayRGBA(grey, view);
    EXPECT_EQ(target->data[0], 0.5f);
    EXPECT_EQ(target->data[3], 1.f);
    ImagePtr small(new Image(1, 1, PixelFormat::Grey));
    Pixel greyView = small->pixelAt(0, 0);
    // The target has one channel where four would be written, so the call must do nothing, and the
    // sample keeps the zero of a new image.
    toDisplayRGBA(grey, greyView);
    EXPECT_EQ(small->data[0], 0.f);
}

} // namespace
