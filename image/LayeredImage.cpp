// The layered image of a surface.
#include "LayeredImage.h"

// Keeps names and layers as parallel lists, so an index found in one addresses the other, and
// hands pixel work to each Image in layer order. Clearing and copying skip null layers. Pixel
// access and sampling dereference every layer they visit, so those must be set.
void LayeredImage::setLayer(const QString& name, Image* image)
{
    const int i = names.indexOf(name);
    if (i >= 0) {
        layers[size_t(i)] = image;
        return;
    }
    names.append(name);
    layers.push_back(image);
}

void LayeredImage::clearAll()
{
    for (Image* layer : layers)
        if (layer)
            layer->clear();
}

void LayeredImage::copyPixelsFrom(const LayeredImage& other)
{
    if (other.layers.size() != layers.size())
        return;
    // Layers pair up by index; their names are not compared.
    for (size_t i = 0; i < layers.size(); ++i)
        if (other.layers[i] && layers[i])
            other.layers[i]->copyPixelsTo(layers[i]);
}

void LayeredImage::deleteAll()
{
    for (Image* layer : layers)
        delete layer;
    // Both lists are emptied together to stay parallel; mask is neither deleted nor reset.
    layers.clear();
    names.clear();
}

LayeredPixel LayeredImage::pixelAt(int32_t x, int32_t y) const
{
    LayeredPixel out;
    out.pixels.reserve(layers.size());
    for (const Image* layer : layers)
        out.pixels.push_back(layer->pixelAt(x, y));
    return out;
}

void LayeredImage::sample(float x, float y, int mode, LayeredPixel& out) const
{
    for (size_t i = 0; i < layers.size() && i < out.pixels.size(); ++i)
        layers[i]->sample(x, y, mode, out.pixels[i]);
}

LayeredPixel LayeredImage::makeValuePixel() const
{
    LayeredPixel out;
    out.pixels.reserve(layers.size());
    for (const Image* layer : layers)
        out.pixels.emplace_back(layer->format);
    return out;
}

int LayeredImage::effectiveMaskChannel() const
{
    if (!mask)
        return 0;
    // With 3 mask channels, 2 is kept, while 3 and -1 give 0.
    return (maskChannel >= 0 && maskChannel < mask->channelCount()) ? maskChannel : 0;
}
