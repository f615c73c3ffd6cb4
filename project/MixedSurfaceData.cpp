// Mixed-surface records and the merge that gives them their own layers.
#include "MixedSurfaceData.h"

#include "ImageConversions.h"
#include "MessageHandler.h"
#include "TextureData.h"

#include <algorithm>
#include <cstdint>

namespace ProjectData {

namespace {

// Blends two source surfaces through a mask into layers that the mixed surface owns. mergeLayers
// discards the earlier result first, then checks the sources, the mask and the layer counts, and
// allocates only after that, so a refused merge leaves no layers behind. The merged textures are
// in no project list; dropMergedLayers, run before each merge and at destruction, is what frees
// them.
bool hasImage(const TextureData* texture)
{
    return texture && texture->image && !texture->image->isEmpty();
}

// Also true for a surface without layers, so mergeLayers tests for a count of 0 separately.
bool allLayersHaveImages(const SurfaceData& surface)
{
    for (const SurfaceLayer& layer : surface.layers)
        if (!hasImage(layer.texture))
            return false;
    return true;
}

} // namespace

MixedSurfaceData::MixedSurfaceData(const QString& n, Project* p)
    : SurfaceData(n, p)
{
    Masked = true;
}

MixedSurfaceData::~MixedSurfaceData()
{
    dropMergedLayers();
}

void MixedSurfaceData::getResolution(int& width, int& height) const
{
    if (!maskTexture || !maskTexture->image) {
        width = INT32_MAX;
        height = INT32_MAX;
        return;
    }
    // Capped while still unsigned, so that a huge width cannot turn negative in the cast.
    width = static_cast<int>(std::min<uint32_t>(maskTexture->image->width, INT32_MAX));
    height = static_cast<int>(std::min<uint32_t>(maskTexture->image->height, INT32_MAX));
}

void MixedSurfaceData::dropMergedLayers()
{
    // Layers hold plain pointers, so clearing the vector alone would leak the textures. Pointers
    // taken from these layers earlier dangle afterwards.
    for (SurfaceLayer& layer : layers)
        delete layer.texture;
    layers.clear();
}

bool MixedSurfaceData::acceptsSource(const SurfaceData* s) const
{
    // Refusing mixed surfaces keeps merges from nesting or forming a cycle.
    return s && s != this && !dynamic_cast<const MixedSurfaceData*>(s);
}

bool MixedSurfaceData::mergeLayers()
{
    layersMerged = false;
    dropMergedLayers();

    if (!whiteSurface || !blackSurface)
        return false;
    if (!acceptsSource(whiteSurface) || !acceptsSource(blackSurface)) {
        MessageHandler::post(
            QStringLiteral("MixedSurface: The white and black surfaces must be standard or masked surfaces!"),
            MessageLevel::Warning);
        return false;
    }
    if (!hasImage(maskTexture)) {
        MessageHandler::post(QStringLiteral("MixedSurface: Mask image is invalid!"), MessageLevel::Warning);
        return false;
    }
    const size_t n = whiteSurface->layers.size();
    if (blackSurface->layers.size() != n) {
        MessageHandler::post(
            QStringLiteral("MixedSurface: Number of layers of two surfaces does not match!"), MessageLevel::Warning);
        return false;
    }
    if (n == 0 || !allLayersHaveImages(*whiteSurface) || !allLayersHaveImages(*blackSurface)) {
        MessageHandler::post(QStringLiteral("MixedSurface: Every layer of the two surfaces needs a texture image!"),
            MessageLevel::Warning);
        return false;
    }

    const Image* mask = maskTexture->image;
    const Image* white0 = whiteSurface->layers[0].texture->image;
    const Image* black0 = blackSurface->layers[0].texture->image;
    // Layer 0 of each source and the mask set the size for all merged layers: widths 1024, 2048
    // and 512 give 512. Pixels are read at the same x and y without scaling, so larger images are
    // cropped.
    const uint32_t W = std::min({ white0->width, black0->width, mask->width });
    const uint32_t H = std::min({ white0->height, black0->height, mask->height });
    // With a three-channel mask, a MaskChannel of 5 reads channel 2.
    const int c = std::clamp<int>(MaskChannel, 0, mask->channelCount() - 1);

    for (size_t i = 0; i < n; ++i) {
        const Image* A = whiteSurface->layers[i].texture->image;
        const Image* B = blackSurface->layers[i].texture->image;
        Image* R = new Image(W, H, PixelFormat::RGBA);
        if (R->data) {
#pragma omp parallel for schedule(static)
            for (int64_t y = 0; y < int64_t(H); ++y) {
                // Declared inside the parallel loop so that each row has its own scratch pixels.
                Pixel a(PixelFormat::RGBA), b(PixelFormat::RGBA);
                float* out = R->row(uint32_t(y));
                for (uint32_t x = 0; x < W; ++x) {
                    toDisplayRGBA(A->pixelAt(int32_t(x), int32_t(y)), a);
                    toDisplayRGBA(B->pixelAt(int32_t(x), int32_t(y)), b);
                    const float t = mask->pixelAt(int32_t(x), int32_t(y))[c];
                    // Alpha is blended like the colours. With a = 0.8, b = 0.2 and t = 0.25 the
                    // result is 0.2 + 0.6 * 0.25 = 0.35.
                    for (int k = 0; k < 4; ++k)
                        out[x * 4 + k] = b[k] + (a[k] - b[k]) * t;
                }
            }
        }
        TextureData* merged = new TextureData();
        // Frees an image the new record may already hold before R takes its place.
        delete merged->image;
        merged->image = R;
        SurfaceLayer layer;
        // Layers pair up by index; the black layer's name and mode are ignored even when they
        // differ.
        layer.name = whiteSurface->layers[i].name;
        layer.mode = whiteSurface->layers[i].mode;
        layer.texture = merged;
        layers.push_back(layer);
    }
    layersMerged = true;
    return true;
}

} // namespace ProjectData
