// The owning layer set: the view it lends always matches what it owns, through replacement,
// masks, moves and clearing, so that no Image is freed twice or left behind.
#include "OwnedLayeredImage.h"
#include "Image.h"
#include "LayeredImage.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace {

using ImagePtr = std::unique_ptr<Image>;

ImagePtr grey(float v)
{
    return ImagePtr(makeImage(2, 1, PixelFormat::Grey, { v, v + 1.f }));
}

// Every view pointer is the owned Image at the same index, and the names line up.
void expectViewMatches(const OwnedLayeredImage& set)
{
    const LayeredImage& v = set.view();
    ASSERT_EQ(v.layerCount(), set.layerCount());
    ASSERT_EQ(v.names.size(), set.layerCount());
    for (int i = 0; i < set.layerCount(); ++i)
        EXPECT_EQ(v.layers[size_t(i)], set.layer(i)) << "layer " << i;
}

TEST(OwnedLayeredImage, LayersAddReplaceAndLendTheirPixels)
{
    OwnedLayeredImage set;
    Image* a = set.add("Height", grey(1.f));
    set.add("Color", ImagePtr(makeImage(1, 1, PixelFormat::RGB, { 0.1f, 0.2f, 0.3f })));
    Image* repeated = set.add("Height", grey(5.f)); // a repeated name is a layer of its own
    EXPECT_EQ(set.layerCount(), 3);
    EXPECT_EQ(set.names(), QStringList({ "Height", "Color", "Height" }));
    EXPECT_EQ(set.layer(0), a);
    EXPECT_EQ(set.layer(2), repeated);
    expectViewMatches(set);

    // Replacing frees the old Image (the leak check would see it otherwise) and the view
    // follows: a stale pointer here would read freed memory.
    Image* b = set.setLayer("Color", grey(7.f));
    EXPECT_EQ(set.layerCount(), 3);
    EXPECT_EQ(set.layer(1), b);
    expectViewMatches(set);
    EXPECT_EQ(set.view().layers[1]->data[1], 8.f);
    set.setLayer("Roughness", grey(2.f)); // an unknown name is appended
    EXPECT_EQ(set.names().last(), "Roughness");
    expectViewMatches(set);

    // Pixels written through the view land in the owned Image.
    set.view().layers[0]->data[0] = 42.f;
    EXPECT_EQ(set.layer(0)->data[0], 42.f);
    // The view's pixel helpers read the owned layers.
    LayeredPixel p = set.view().pixelAt(1, 0);
    EXPECT_EQ(p.size(), 4);
}

TEST(OwnedLayeredImage, LayersAreReplacedAndTakenByIndexWhenNamesRepeat)
{
    OwnedLayeredImage set;
    set.add("Height", grey(1.f));
    set.add("Color", grey(2.f));
    set.add("Height", grey(3.f));

    // By index, the second "Height" is the one replaced (setLayer would pick the first).
    Image* replaced = set.replaceLayer(2, grey(9.f));
    EXPECT_EQ(set.layerCount(), 3);
    EXPECT_EQ(set.names(), QStringList({ "Height", "Color", "Height" }));
    EXPECT_EQ(set.layer(2), replaced);
    EXPECT_EQ(set.layer(0)->data[0], 1.f);
    expectViewMatches(set);
    EXPECT_EQ(set.view().layers[2]->data[1], 10.f);

    // A taken layer leaves the set; the ones after it move up, names with them.
    Image* color = set.layer(1);
    std::unique_ptr<Image> taken = set.takeLayer(1);
    EXPECT_EQ(taken.get(), color);
    EXPECT_EQ(taken->data[0], 2.f);
    EXPECT_EQ(set.layerCount(), 2);
    EXPECT_EQ(set.names(), QStringList({ "Height", "Height" }));
    EXPECT_EQ(set.layer(1), replaced);
    expectViewMatches(set);

    // Taking the first layer of a set leaves the rest to be freed with the set.
    std::unique_ptr<Image> first = set.takeLayer(0);
    EXPECT_EQ(first->data[0], 1.f);
    EXPECT_EQ(set.names(), QStringList({ "Height" }));
    EXPECT_EQ(set.layer(0), replaced);
    expectViewMatches(set);
}

TEST(OwnedLayeredImage, MaskMovesAndClearLeaveNothingDangling)
{
    OwnedLayeredImage set;
    set.add("Height", grey(1.f));
    set.setMask(ImagePtr(makeImage(2, 1, PixelFormat::RGB)), 2);
    EXPECT_NE(set.view().mask, nullptr);
    EXPECT_EQ(set.view().maskChannel, 2);
    set.setMask(ImagePtr(makeImage(2, 1, PixelFormat::Grey, { 0.25f, 1.f })), 0); // frees the first
    EXPECT_EQ(set.view().mask->data[0], 0.25f);
    EXPECT_EQ(set.view().maskChannel, 0);

    // A move keeps the Images where they are; the source is left empty, mask included.
    const Image* layer = set.layer(0);
    const Image* mask = set.view().mask;
    OwnedLayeredImage moved(std::move(set));
    EXPECT_EQ(moved.layer(0), layer);
    EXPECT_EQ(moved.view().mask, mask);
    expectViewMatches(moved);
    EXPECT_EQ(set.layerCount(), 0);
    EXPECT_EQ(set.view().layerCount(), 0);
    EXPECT_TRUE(set.view().names.isEmpty());
    EXPECT_EQ(set.view().mask, nullptr);

    // Move assignment frees what the target held and takes the source's.
    OwnedLayeredImage target;
    target.add("Color", grey(3.f));
    target = std::move(moved);
    EXPECT_EQ(target.layer(0), layer);
    EXPECT_EQ(target.view().mask, mask);
    expectViewMatches(target);
    EXPECT_EQ(moved.view().mask, nullptr);
    EXPECT_EQ(moved.view().layerCount(), 0);

    target.clear();
    EXPECT_EQ(target.layerCount(), 0);
    EXPECT_EQ(target.view().layerCount(), 0);
    EXPECT_TRUE(target.names().isEmpty());
    EXPECT_EQ(target.view().mask, nullptr);
    target.add("Height", grey(9.f)); // usable again after clearing
    expectViewMatches(target);
}

} // namespace
