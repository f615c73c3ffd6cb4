// Usable source size and window geometry shared by every source generator.
#include "PixelSourceGenerator.h"

#include "MessageHandler.h"

#include <algorithm>

namespace Weftor {

void PixelSourceGenerator::prepare(const LayeredImage*)
{
}

void PixelSourceGenerator::init(const LayeredImage* source, int p, int b)
{
    width = 0;
    height = 0;
    bool differ = false;
    bool first = true;
    auto include = [&](const Image* image) {
        const int w = image ? int(image->width) : 0;
        const int h = image ? int(image->height) : 0;
        if (first) {
            width = w;
            height = h;
            first = false;
            return;
        }
        if (w != width || h != height)
            differ = true;
        width = std::min(width, w);
        height = std::min(height, h);
    };
    if (source) {
        for (const Image* layer : source->layers)
            include(layer);
        // A mask without pixels cannot restrict anything; PSGMasked reports it as a mask
        // that admits no position.
        if (source->mask && !source->mask->isEmpty() && !first)
            include(source->mask);
    }
    if (differ)
        MessageHandler::post(
            QStringLiteral("Input textures have different resolutions. Using minimal lowest resolution."),
            MessageLevel::Warning);

    P = p;
    B = b;
    W = P + 2 * B;
    half = W / 2;
    prepare(source);
}

} // namespace Weftor
