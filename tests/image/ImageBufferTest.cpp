// Tests of the Image buffer: wrap-around addressing, sampling, resampling and pixel arithmetic.
#include "Image.h"
#include "LayeredImage.h"
#include "LayeredPixel.h"
#include "Pixel.h"
#include "TestImages.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

using ImagePtr = std::unique_ptr<Image>;

// A Grey image whose pixel (x, y) holds y * width + x, so a sample tells where it came from.
ImagePtr indexImage(uint32_t w, uint32_t h)
{
    // The shared helper returns a raw pointer; wrapping it here frees the image when the test
    // ends, even after a failed ASSERT.
    return ImagePtr(MorviaTest::indexImage(w, h));
}

TEST(ImageBuffer, ConstructionAndChannelCounts)
{
    Image empty;
    EXPECT_EQ(empty.format, PixelFormat::None);
    EXPECT_EQ(empty.channelCount(), 0);
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_TRUE(empty.isEmpty());

    // The cast 99 stands for a format value outside the enumeration: it must count as zero
    // channels, just like None.
    const struct {
        PixelFormat format;
        int channels;
    } cases[] = { { PixelFormat::Grey, 1 }, { PixelFormat::RGB, 3 }, { PixelFormat::RGBA, 4 },
        { PixelFormat::Normal, 3 }, { PixelFormat::None, 0 }, { static_cast<PixelFormat>(99), 0 } };
    for (const auto& c : cases) {
        EXPECT_EQ(channelCount(c.format), c.channels) << int(c.format);
        if (c.channels == 0)
            continue;
        Image image(3, 2, c.format);
        ASSERT_NE(image.data, nullptr);
        // 3 x 2 pixels give 6 samples per channel, so Grey has 6 and RGBA has 24, all of them zero
        // at the start.
        EXPECT_EQ(image.sampleCount(), size_t(6 * c.channels));
        for (size_t i = 0; i < image.sampleCount(); ++i)
            EXPECT_EQ(image.data[i], 0.f);
        EXPECT_FALSE(image.invertX || image.invertY || image.xyUnsigned || image.zUnsigned);
    }
}

TEST(ImageBuffer, ImpossibleSizesGiveEmptyImagesInsteadOfHugeAllocations)
{
    // 2^20 x 2^20 pixels of 4 floats would take 2^44 bytes. The constructor has to refuse this and
    // report a size of 0 x 0, so that loops over width and height do nothing.
    Image tooBig(1u << 20, 1u << 20, PixelFormat::RGBA);
    EXPECT_EQ(tooBig.data, nullptr);
    EXPECT_EQ(tooBig.width, 0u);
    EXPECT_EQ(tooBig.height, 0u);

    ImagePtr image = indexImage(2, 2);
    // A refused reset also gives up the old 2 x 2 contents instead of keeping them, but the object
    // stays usable: the next reset succeeds.
    EXPECT_FALSE(image->reset(1u << 20, 1u << 20, PixelFormat::Grey));
    EXPECT_TRUE(image->isEmpty());
    EXPECT_TRUE(image->reset(5, 1, PixelFormat::RGB));
    EXPECT_EQ(image->width, 5u);
    EXPECT_EQ(image->format, PixelFormat::RGB);
    // 5 x 1 RGB holds 15 samples, so index 14 is the last one and shows that the clearing reaches
    // the end.
    EXPECT_EQ(image->data[14], 0.f);
}

TEST(ImageBuffer, PixelAtWrapsWithFlooredModulo)
{
    ImagePtr image = indexImage(4, 4);
    // The % operator of C++ gives -5 % 4 = -1, whereas the floored modulo gives 3. With 9 wrapping
    // to row 1, the case (-5, 9) must read 1 * 4 + 3 = 7. The two int limits check that wrapping
    // does not overflow: the lowest int is a multiple of 4 and lands on 0, the highest lands on 3.
    const struct {
        int x, y, ex, ey;
    } cases[] = { { -1, 0, 3, 0 }, { 4, 0, 0, 0 }, { -5, 9, 3, 1 }, { 0, -1, 0, 3 }, { -4, -4, 0, 0 }, { 7, 5, 3, 1 },
        { -2147483647 - 1, 0, 0, 0 }, { 2147483647, 3, 3, 3 } };
    for (const auto& c : cases) {
        const Pixel p = image->pixelAt(c.x, c.y);
        EXPECT_EQ(p[0], float(c.ey * 4 + c.ex)) << c.x << "," << c.y;
        // The Pixel is a handle onto the image's own samples, so it must not claim ownership of
        // them.
        EXPECT_FALSE(p.owns);
    }
    // A view writes through to the Image.
    Pixel view = image->pixelAt(-1, -1);
    // (-1, -1) wraps to (3, 3), which is sample 3 * 4 + 3 = 15.
    view[0] = -7.f;
    EXPECT_EQ(image->data[15], -7.f);
}

TEST(ImageBuffer, NearestSampleFloorsAndWraps)
{
    ImagePtr image = indexImage(4, 4);
    // Negative coordinates tell flooring from truncation: -0.1 floors to -1 and wraps to column 3,
    // while truncation would give column 0. Likewise -4.5 floors to -5, which is column 3 again.
    const struct {
        float x, y;
        int ex, ey;
    } cases[] = { { 2.9f, 1.9f, 2, 1 }, { -0.1f, 0.f, 3, 0 }, { 4.f, 4.f, 0, 0 }, { -4.5f, 7.99f, 3, 3 } };
    for (const auto& c : cases) {
        Pixel out(PixelFormat::Grey);
        image->sample(c.x, c.y, 0, out);
        EXPECT_EQ(out[0], float(c.ey * 4 + c.ex)) << c.x << "," << c.y;
    }
}

TEST(ImageBuffer, BilinearSampleBlendsAcrossTheWrapSeam)
{
    ImagePtr image(makeImage(4, 1, PixelFormat::Grey, { 0.f, 0.f, 0.f, 1.f }));
    // The fraction above the floored coordinate weights the right-hand neighbour. At 3.5 column 3
    // (1) and column 0 (0) meet halfway, giving 0.5. At -0.25 the floor is -1, which is column 3,
    // with fraction 0.75, so the result is 1 * 0.25 + 0 * 0.75 = 0.25. At 4.25 columns 0 and 1
    // blend, and both are 0.
    const struct {
        float x, expected;
    } cases[] = { { 3.5f, 0.5f }, { -0.25f, 0.25f }, { 3.75f, 0.25f }, { 2.5f, 0.5f }, { 0.f, 0.f }, { 3.f, 1.f },
        { 4.25f, 0.f } };
    for (const auto& c : cases) {
        Pixel out(PixelFormat::Grey);
        image->sample(c.x, 0.f, 1, out);
        EXPECT_NEAR(out[0], c.expected, 1e-6f) << c.x;
    }

    // Vertical blending wraps too: row 1 of a 1 x 2 image blends with row 0.
    ImagePtr column(makeImage(1, 2, PixelFormat::Grey, { 0.f, 1.f }));
    Pixel out(PixelFormat::Grey);
    // y = 1.25 gives row 1 the weight 0.75 and the wrapped row 0 the weight 0.25. The image is one
    // pixel wide, so the column has itself as horizontal neighbour.
    column->sample(0.f, 1.25f, 1, out);
    EXPECT_NEAR(out[0], 0.75f, 1e-6f);
}

TEST(ImageBuffer, BilinearSampleOfRgbaIsChannelWise)
{
    ImagePtr image(makeImage(2, 2, PixelFormat::RGBA,
        { 0, 0, 0, 0, 1, 2, 3, 4, //
            4, 4, 4, 4, 0, 0, 0, 0 }));
    Pixel out(PixelFormat::RGBA);
    // In the middle of four pixels each has weight 0.25: the first channel is (0 + 1 + 4 + 0) / 4
    // = 1.25, and alpha is blended like the colours, (0 + 4 + 4 + 0) / 4 = 2.
    image->sample(0.5f, 0.5f, 1, out);
    EXPECT_NEAR(out[0], 1.25f, 1e-6f);
    EXPECT_NEAR(out[1], 1.5f, 1e-6f);
    EXPECT_NEAR(out[2], 1.75f, 1e-6f);
    EXPECT_NEAR(out[3], 2.f, 1e-6f);
}

TEST(ImageBuffer, BilinearSampleOfNormalsRenormalises)
{
    ImagePtr image(makeImage(2, 1, PixelFormat::Normal, { 1, 0, 0, 0, 1, 0 }));
    Pixel out(PixelFormat::Normal);
    // The plain blend is (0.5, 0.5, 0) with length 0.7071; dividing by that length gives the
    // expected components.
    image->sample(0.5f, 0.f, 1, out);
    EXPECT_NEAR(out[0], 0.70710678f, 1e-5f);
    EXPECT_NEAR(out[1], 0.70710678f, 1e-5f);
    EXPECT_NEAR(out[2], 0.f, 1e-6f);

    // Halfway between opposite normals the blend has no direction; it must still be a normal.
    ImagePtr opposite(makeImage(2, 1, PixelFormat::Normal, { 1, 0, 0, -1, 0, 0 }));
    // The blend of (1, 0, 0) and (-1, 0, 0) is the zero vector. Dividing by its length would give
    // NaN, so (0, 0, 1) is expected instead.
    opposite->sample(0.5f, 0.f, 1, out);
    EXPECT_EQ(out[0], 0.f);
    EXPECT_EQ(out[1], 0.f);
    EXPECT_EQ(out[2], 1.f);
}

TEST(ImageBuffer, SampleWithUnknownModeOrExtremeCoordinates)
{
    ImagePtr image = indexImage(4, 4);
    Pixel out(PixelFormat::Grey);
    // 42 is not a value of the 4 x 4 index image, so finding it afterwards proves that modes other
    // than 0 and 1 write nothing.
    out[0] = 42.f;
    image->sample(1.f, 1.f, 2, out);
    EXPECT_EQ(out[0], 42.f);
    image->sample(1.f, 1.f, -1, out);
    EXPECT_EQ(out[0], 42.f);

    // Coordinates from extreme direction or scale maps stay inside the Image.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Converting NaN, an infinity or 3e38 straight to int is undefined behaviour, so such values
    // need handling before an index is formed. -1e-30 is the subtle one: its floor is -1, and the
    // fraction -1e-30 + 1 rounds to exactly 1 in float.
    for (float v : { nan, inf, -inf, 3e38f, -3e38f, 1e9f + 0.5f, -1e-30f }) {
        for (int mode : { 0, 1 }) {
            image->sample(v, v, mode, out);
            EXPECT_TRUE(std::isfinite(out[0])) << v;
            // The index image holds 0 to 15, so a result outside that range cannot be a pixel or a
            // blend of pixels.
            EXPECT_GE(out[0], 0.f);
            EXPECT_LE(out[0], 15.f);
        }
    }

    // An empty Image leaves out alone.
    Image empty;
    out[0] = 5.f;
    empty.sample(0.f, 0.f, 1, out);
    EXPECT_EQ(out[0], 5.f);
}

TEST(ImageBuffer, ResizeResamplesBilinearlyWithWrapAround)
{
    ImagePtr image(makeImage(2, 2, PixelFormat::Grey, { 0.f, 1.f, 2.f, 3.f }));
    // These attributes describe where the image came from rather than its samples, so resampling
    // has to carry them over.
    image->sourceFormat = SourceFormat::PNG;
    image->sampleDepth = SampleDepth::UInt16;
    // Target column x samples the old image at x * 2 / 4. Column 1 reads at 0.5 and column 3 at
    // 1.5, which blends old column 1 with the wrapped column 0. Pixel (1, 1) reads at (0.5, 0.5)
    // and averages all four values: (0 + 1 + 2 + 3) / 4 = 1.5.
    image->resize(4, 4);
    ASSERT_EQ(image->width, 4u);
    ASSERT_EQ(image->height, 4u);
    EXPECT_EQ(image->format, PixelFormat::Grey);
    EXPECT_EQ(image->sourceFormat, SourceFormat::PNG);
    EXPECT_EQ(image->sampleDepth, SampleDepth::UInt16);
    EXPECT_FLOAT_EQ(image->pixelAt(0, 0)[0], 0.f); // keeps old (0, 0)
    EXPECT_FLOAT_EQ(image->pixelAt(1, 0)[0], 0.5f); // old (0, 0) and (1, 0)
    EXPECT_FLOAT_EQ(image->pixelAt(2, 0)[0], 1.f);
    EXPECT_FLOAT_EQ(image->pixelAt(3, 0)[0], 0.5f); // old (1, 0) and (0, 0) across the seam
    EXPECT_FLOAT_EQ(image->pixelAt(0, 1)[0], 1.f); // old (0, 0) and (0, 1)
    EXPECT_FLOAT_EQ(image->pixelAt(1, 1)[0], 1.5f);

    // Shrinking picks the samples at the scaled positions.
    ImagePtr big = indexImage(4, 4);
    // Column 1 reads at 1 * 4 / 2 = 2 and gets the single value 2. The pixels in between are
    // skipped, not averaged.
    big->resize(2, 1);
    EXPECT_FLOAT_EQ(big->pixelAt(0, 0)[0], 0.f);
    EXPECT_FLOAT_EQ(big->pixelAt(1, 0)[0], 2.f);

    // Normals stay unit vectors.
    ImagePtr normals(makeImage(2, 1, PixelFormat::Normal, { 1, 0, 0, 0, 0, 1 }));
    normals->resize(4, 1);
    // This pixel is sampled at x = 0.5, where the blend (0.5, 0, 0.5) has a squared length of only
    // 0.5 until it is renormalised.
    const Pixel p = normals->pixelAt(1, 0);
    EXPECT_NEAR(p[0] * p[0] + p[1] * p[1] + p[2] * p[2], 1.f, 1e-5f);

    // Without data the Image becomes zero-filled RGB.
    Image empty;
    // There is no format to keep here, so RGB is chosen: 3 x 2 x 3 = 18 samples.
    empty.resize(3, 2);
    EXPECT_EQ(empty.format, PixelFormat::RGB);
    ASSERT_NE(empty.data, nullptr);
    EXPECT_EQ(empty.sampleCount(), 18u);
    EXPECT_EQ(empty.data[17], 0.f);
}

TEST(ImageBuffer, DropAlphaKeepsColourChannels)
{
    ImagePtr image(makeImage(2, 1, PixelFormat::RGBA, { 1, 2, 3, 4, 5, 6, 7, 8 }));
    // The colour samples have to close up over the removed alpha: the second pixel moves from
    // offset 4 to offset 3.
    image->dropAlpha();
    EXPECT_EQ(image->format, PixelFormat::RGB);
    ASSERT_EQ(image->sampleCount(), 6u);
    const float expected[] = { 1, 2, 3, 5, 6, 7 };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(image->data[i], expected[i]);

    // Other formats are left alone.
    ImagePtr grey = indexImage(2, 2);
    grey->dropAlpha();
    EXPECT_EQ(grey->format, PixelFormat::Grey);
    EXPECT_EQ(grey->data[3], 3.f);

    Image empty;
    // Unlike the Grey image above, an image without data does change its format to RGB.
    empty.dropAlpha();
    EXPECT_EQ(empty.format, PixelFormat::RGB);
}

TEST(ImageBuffer, CopyPixelsToRequiresEqualFormatAndSize)
{
    ImagePtr source = indexImage(2, 2);
    ImagePtr same(new Image(2, 2, PixelFormat::Grey));
    source->copyPixelsTo(same.get());
    EXPECT_EQ(same->data[3], 3.f);

    ImagePtr otherFormat(makeImage(2, 2, PixelFormat::RGBA, { 9.f }));
    // 4 x 1 has as many samples as 2 x 2, so comparing sample counts would not be enough: width
    // and height must each match.
    ImagePtr otherSize(makeImage(4, 1, PixelFormat::Grey, { 9.f }));
    source->copyPixelsTo(otherFormat.get());
    source->copyPixelsTo(otherSize.get());
    // A null target must be ignored like a mismatched one.
    source->copyPixelsTo(nullptr);
    EXPECT_EQ(otherFormat->data[0], 9.f);
    EXPECT_EQ(otherSize->data[0], 9.f);
}

TEST(ImageBuffer, CloneIsDeepAndKeepsAttributes)
{
    ImagePtr image(makeImage(2, 1, PixelFormat::Normal, { 0, 0, 1, 1, 0, 0 }));
    image->sourceFormat = SourceFormat::JPEG;
    image->sampleDepth = SampleDepth::UInt8;
    image->setInvertY(true);
    image->setZUnsigned(true);
    ImagePtr copy(image->clone());
    EXPECT_NE(copy->data, image->data);
    EXPECT_EQ(copy->format, PixelFormat::Normal);
    EXPECT_EQ(copy->sourceFormat, SourceFormat::JPEG);
    EXPECT_EQ(copy->sampleDepth, SampleDepth::UInt8);
    EXPECT_TRUE(copy->invertY && copy->zUnsigned);
    EXPECT_FALSE(copy->invertX || copy->xyUnsigned);
    // Changing the original after cloning shows that the copy has samples of its own: sample 3,
    // the X of the second normal, stays 1 in the copy.
    image->data[3] = 5.f;
    EXPECT_EQ(copy->data[3], 1.f);
}

TEST(PixelArithmetic, LerpPerFormat)
{
    Pixel a(PixelFormat::RGBA), b(PixelFormat::RGBA), out(PixelFormat::RGBA);
    for (int c = 0; c < 4; ++c) {
        a[c] = float(c);
        b[c] = float(c) + 4.f;
    }
    // Each channel of b is 4 above a, so t = 0.25 adds exactly 1 to every channel, alpha included.
    lerp(a, b, 0.25f, out);
    for (int c = 0; c < 4; ++c)
        EXPECT_FLOAT_EQ(out[c], float(c) + 1.f);

    // out may be one of the inputs.
    lerp(a, b, 0.5f, a);
    EXPECT_FLOAT_EQ(a[3], 5.f);

    Pixel g0(PixelFormat::Grey), g1(PixelFormat::Grey), g(PixelFormat::Grey);
    g0[0] = 1.f;
    g1[0] = 3.f;
    // Extrapolation is allowed: 1 + 1.5 * (3 - 1) = 4.
    lerp(g0, g1, 1.5f, g); // no clamping of t
    EXPECT_FLOAT_EQ(g[0], 4.f);
}

TEST(PixelArithmetic, NormalLerpRenormalisesAndNeverGivesNaN)
{
    Pixel a(PixelFormat::Normal), b(PixelFormat::Normal), out(PixelFormat::Normal);
    // A value Pixel starts at zero, so setting one component makes a = (0, 0, 1) and b = (1, 0,
    // 0).
    a[2] = 1.f;
    b[0] = 1.f;
    lerp(a, b, 0.5f, out);
    EXPECT_NEAR(out[0], 0.70710678f, 1e-6f);
    EXPECT_NEAR(out[2], 0.70710678f, 1e-6f);

    // Opposite normals meet in a zero vector at t = 0.5: the result is a valid normal.
    const float opposites[][3] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, { 0.6f, 0, 0.8f } };
    for (const auto& v : opposites) {
        for (int c = 0; c < 3; ++c) {
            a[c] = v[c];
            b[c] = -v[c];
        }
        lerp(a, b, 0.5f, out);
        EXPECT_EQ(out[0], 0.f);
        EXPECT_EQ(out[1], 0.f);
        EXPECT_EQ(out[2], 1.f);
    }
}

TEST(PixelArithmetic, DistancesPerFormat)
{
    // Builds an owning Pixel from a list. The list must not have more entries than the format has
    // channels, since nothing here checks the index.
    auto pixel = [](PixelFormat f, std::initializer_list<float> v) {
        Pixel p(f);
        int c = 0;
        for (float x : v)
            p[c++] = x;
        return p;
    };
    // The measure depends on the format. Grey gives the absolute difference, 0.3 in either order.
    // RGBA adds squares and includes alpha, so a difference of 2 there gives 4. Normal behaves as
    // 1 minus the dot product: 0 for equal, 1 for perpendicular and 2 for opposite vectors.
    const struct {
        Pixel a, b;
        float expected;
    } cases[] = {
        { pixel(PixelFormat::RGB, { 0, 0, 0 }), pixel(PixelFormat::RGB, { 1, 1, 1 }), 3.f },
        { pixel(PixelFormat::Grey, { 0.2f }), pixel(PixelFormat::Grey, { 0.5f }), 0.3f },
        { pixel(PixelFormat::Grey, { 0.5f }), pixel(PixelFormat::Grey, { 0.2f }), 0.3f },
        { pixel(PixelFormat::RGBA, { 0, 0, 0, 0 }), pixel(PixelFormat::RGBA, { 0, 0, 0, 2 }), 4.f },
        { pixel(PixelFormat::Normal, { 0, 0, 1 }), pixel(PixelFormat::Normal, { 0, 0, 1 }), 0.f },
        { pixel(PixelFormat::Normal, { 0, 0, 1 }), pixel(PixelFormat::Normal, { 0, 0, -1 }), 2.f },
        { pixel(PixelFormat::Normal, { 1, 0, 0 }), pixel(PixelFormat::Normal, { 0, 1, 0 }), 1.f },
        { Pixel(PixelFormat::None), Pixel(PixelFormat::None), 0.f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR(pixelDistance(c.a, c.b), c.expected, 1e-6f) << int(c.a.format);
}

TEST(PixelArithmetic, ValuePixelsCopyValuesAndViewsCopyHandles)
{
    Pixel value(PixelFormat::RGB);
    value[1] = 2.f;
    Pixel copy = value;
    // Copying an owning Pixel copies its values, so this write must not reach the Pixel it came
    // from.
    copy[1] = 3.f;
    EXPECT_EQ(value[1], 2.f);
    EXPECT_TRUE(copy.owns);

    ImagePtr image = indexImage(2, 1);
    Pixel view = image->pixelAt(1, 0);
    // Copying a view copies the handle: alias and view refer to the same sample, and a write
    // through either lands in the image.
    Pixel alias = view;
    alias[0] = 9.f;
    EXPECT_EQ(image->data[1], 9.f);
    Pixel source(PixelFormat::Grey);
    source[0] = -1.f;
    // set() copies values into the viewed sample, so it changes the image and does not turn the
    // view into a copy of source.
    view.set(source);
    EXPECT_EQ(image->data[1], -1.f);
}

TEST(LayeredImageTest, SetLayerReplacesByNameOrAppends)
{
    ImagePtr colour(new Image(2, 2, PixelFormat::RGB));
    ImagePtr height(new Image(2, 2, PixelFormat::Grey));
    ImagePtr replacement(new Image(2, 2, PixelFormat::RGB));
    LayeredImage layered;
    // The unique_ptrs keep ownership of the layers, so deleteAll() must not be called on this
    // LayeredImage.
    layered.setLayer("Color", colour.get());
    layered.setLayer("Height", height.get());
    layered.setLayer("Color", replacement.get());
    ASSERT_EQ(layered.layerCount(), 2);
    // names and layers are parallel lists. The replacement takes slot 0 of the old layer, so the
    // order and the name list stay as they were.
    EXPECT_EQ(layered.names, QStringList({ "Color", "Height" }));
    EXPECT_EQ(layered.layers[0], replacement.get());
    EXPECT_EQ(layered.layers[1], height.get());
    EXPECT_EQ(colour->width, 2u); // the replaced Image is not deleted
}

TEST(LayeredImageTest, PixelsSamplesAndCopies)
{
    LayeredImage layered;
    // These layers are handed over as raw pointers with no smart pointer behind them, which is why
    // the test ends with the deleteAll() calls.
    layered.setLayer("Height", indexImage(2, 2).release());
    layered.setLayer("Normal", makeImage(2, 2, PixelFormat::Normal, { 1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0 }));

    // (-1, 2) wraps to (1, 0) in every layer, where the height is 1 and the normal is (0, 1, 0).
    LayeredPixel views = layered.pixelAt(-1, 2);
    ASSERT_EQ(views.size(), 2);
    EXPECT_EQ(views[0][0], 1.f);
    EXPECT_EQ(views[1][1], 1.f);

    // Sampling needs Pixels with storage of their own, one per layer. Sampling into the result of
    // pixelAt() would overwrite the layers.
    LayeredPixel sampled = layered.makeValuePixel();
    layered.sample(0.5f, 0.f, 1, sampled);
    EXPECT_FLOAT_EQ(sampled[0][0], 0.5f);
    EXPECT_NEAR(sampled[1][0], 0.70710678f, 1e-6f);

    // set() on views writes through to the layers.
    LayeredPixel target = layered.pixelAt(0, 0);
    // This also overwrites the first normal with the blended one, which the copy further down
    // expects to find.
    target.set(sampled);
    EXPECT_FLOAT_EQ(layered.layers[0]->data[0], 0.5f);

    LayeredImage copy;
    copy.setLayer("Height", new Image(2, 2, PixelFormat::Grey));
    copy.copyPixelsFrom(layered); // different layer count: nothing happens
    EXPECT_EQ(copy.layers[0]->data[3], 0.f);
    copy.setLayer("Normal", new Image(2, 2, PixelFormat::Normal));
    copy.copyPixelsFrom(layered);
    EXPECT_EQ(copy.layers[0]->data[3], 3.f);
    EXPECT_NEAR(copy.layers[1]->data[1], 0.70710678f, 1e-6f); // written through the view above
    EXPECT_EQ(copy.layers[1]->data[4], 1.f);

    // clearAll() zeroes the samples but keeps the layers, whereas deleteAll() leaves no layers or
    // names.
    copy.clearAll();
    EXPECT_EQ(copy.layers[0]->data[3], 0.f);
    copy.deleteAll();
    layered.deleteAll();
    EXPECT_EQ(layered.layerCount(), 0);
    EXPECT_TRUE(layered.names.isEmpty());
}

TEST(LayeredImageTest, LayerDistanceSumsOrTakesTheFirstLayer)
{
    LayeredPixel a, b;
    a.pixels = { Pixel(PixelFormat::Grey), Pixel(PixelFormat::RGB) };
    b.pixels = { Pixel(PixelFormat::Grey), Pixel(PixelFormat::RGB) };
    a[0][0] = 0.25f;
    b[1][0] = 1.f;
    b[1][2] = 1.f;
    // With true only the Grey difference of 0.25 counts. With false the RGB layer adds 1 + 1 = 2
    // for its two differing channels.
    EXPECT_FLOAT_EQ(layerDistance(a, b, true), 0.25f); // later layers ignored even though they differ
    EXPECT_FLOAT_EQ(layerDistance(a, b, false), 2.25f);

    LayeredPixel out;
    out.pixels = { Pixel(PixelFormat::Grey), Pixel(PixelFormat::RGB) };
    // Each layer is blended in its own format: Grey goes from 0.25 to 0 and gives 0.125, and the
    // RGB channel goes from 0 to 1 and gives 0.5.
    LayeredPixel::lerp(a, b, 0.5f, out);
    EXPECT_FLOAT_EQ(out[0][0], 0.125f);
    EXPECT_FLOAT_EQ(out[1][2], 0.5f);
}

TEST(LayeredImageTest, EffectiveMaskChannel)
{
    LayeredImage layered;
    EXPECT_EQ(layered.effectiveMaskChannel(), 0);
    Image mask(1, 1, PixelFormat::RGB);
    // The mask lives on the stack, so this LayeredImage must not be asked to delete its images.
    layered.mask = &mask;
    // An RGB mask has channels 0 to 2. A request outside that range falls back to channel 0 rather
    // than to the nearest valid channel.
    const struct {
        int requested, effective;
    } cases[] = { { 0, 0 }, { 2, 2 }, { 3, 0 }, { -1, 0 }, { 100, 0 } };
    for (const auto& c : cases) {
        layered.maskChannel = c.requested;
        EXPECT_EQ(layered.effectiveMaskChannel(), c.effective) << c.requested;
    }
}

} // namespace
