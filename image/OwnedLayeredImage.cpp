// The owning layer set behind results and working copies.
#include "OwnedLayeredImage.h"

#include <utility>

OwnedLayeredImage::OwnedLayeredImage(OwnedLayeredImage&& other) noexcept
    : owned(std::move(other.owned))
    , ownedMask(std::move(other.ownedMask))
    , borrowed(std::move(other.borrowed))
{
    // A moved-from vector or list need not be empty; the source must not keep pointers to
    // Images it no longer owns.
    other.owned.clear();
    other.borrowed = LayeredImage();
}

OwnedLayeredImage& OwnedLayeredImage::operator=(OwnedLayeredImage&& other) noexcept
{
    if (this != &other) {
        owned = std::move(other.owned);
        ownedMask = std::move(other.ownedMask);
        borrowed = std::move(other.borrowed);
        other.owned.clear();
        other.borrowed = LayeredImage();
    }
    return *this;
}

Image* OwnedLayeredImage::add(const QString& name, std::unique_ptr<Image> image)
{
    Image* raw = image.get();
    // Room first, so that a failing allocation leaves the two lists of equal length.
    owned.reserve(owned.size() + 1);
    borrowed.layers.reserve(owned.size() + 1);
    borrowed.names.append(name);
    owned.push_back(std::move(image));
    borrowed.layers.push_back(raw);
    return raw;
}

Image* OwnedLayeredImage::setLayer(const QString& name, std::unique_ptr<Image> image)
{
    const int i = borrowed.names.indexOf(name);
    if (i < 0)
        return add(name, std::move(image));
    owned[size_t(i)] = std::move(image);
    borrowed.layers[size_t(i)] = owned[size_t(i)].get();
    return borrowed.layers[size_t(i)];
}

Image* OwnedLayeredImage::replaceLayer(int i, std::unique_ptr<Image> image)
{
    std::unique_ptr<Image>& slot = owned.at(size_t(i));
    slot = std::move(image);
    borrowed.layers[size_t(i)] = slot.get();
    return slot.get();
}

std::unique_ptr<Image> OwnedLayeredImage::takeLayer(int i)
{
    std::unique_ptr<Image> taken = std::move(owned.at(size_t(i)));
    owned.erase(owned.begin() + i);
    borrowed.layers.erase(borrowed.layers.begin() + i);
    borrowed.names.removeAt(i);
    return taken;
}

void OwnedLayeredImage::setMask(std::unique_ptr<Image> mask, int channel)
{
    ownedMask = std::move(mask);
    borrowed.mask = ownedMask.get();
    borrowed.maskChannel = channel;
}

void OwnedLayeredImage::clear()
{
    borrowed = LayeredImage();
    owned.clear();
    ownedMask.reset();
}
