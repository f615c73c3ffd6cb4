// Channel packing and normal conventions of the exported textures.
#include "TexturePacker.h"

#include "Image.h"

#include <algorithm>
#include <cmath>

using ProjectData::LayerMode;

namespace MaterialExport {

namespace {

// Packs a surface's layers into the images that a glTF material or an engine reads. The
// constructor keeps the first usable layer of each mode, canMake tells from those whether a
// texture has a source, and make does the work: it picks the layers, sizes the output to cover
// them, brings them to that size through Fitted and fills the pixels channel by channel. In packed
// textures a constant stands in for a missing layer. Values are clamped to 0..1 and rounded to the
// file's steps.
float clamp01(float v)
{
    return std::isfinite(v) ? std::min(1.f, std::max(0.f, v)) : 0.f;
}

// A layer brought to the texture's size and, for normals, to signed vectors; refers to the
// source when nothing had to change.
class Fitted {
public:
    // The source is borrowed when it already fits and cloned before any change, so it must outlive
    // this object and is never modified. Decoding comes before resizing, so that resampling blends
    // vectors and not file colours.
    Fitted(const Image* source, uint32_t width, uint32_t height, bool normal)
    {
        if (!source)
            return;
        const bool decode = normal && source->format != PixelFormat::Normal;
        if (source->width == width && source->height == height && !decode) {
            view = source;
            return;
        }
        owned.reset(source->clone());
        if (decode)
            owned->toNormalMap(source->invertX, source->invertY, true, true);
        if (owned->width != width || owned->height != height)
            owned->resize(width, height);
        // A resize that did not reach the wanted size leaves view null, which make() turns into a
        // failure.
        if (owned->width != width || owned->height != height || owned->isEmpty())
            owned.reset();
        view = owned.get();
    }
    const Image* image() const { return view; }
    // Channel c of (x, y); channel 0 for an image with fewer channels.
    float at(uint32_t x, uint32_t y, int c) const
    {
        // Needs a non-null view. A grey image read as colour gives channel 0 three times, so it
        // stays grey. With three channels, x = 5 and c = 1 read index 16.
        const int cc = view->channelCount();
        return view->row(y)[size_t(x) * size_t(cc) + size_t(c < cc ? c : 0)];
    }

private:
    std::unique_ptr<Image> owned;
    const Image* view = nullptr;
};

bool wide(const Image* image)
{
    return image && image->sampleDepth != SampleDepth::UInt8;
}

} // namespace

TexturePacker::TexturePacker(std::vector<Source> sources_, float constantRoughness, float constantMetalness)
    : roughness(clamp01(constantRoughness))
    , metalness(clamp01(constantMetalness))
{
    // layer() searches what was accepted so far, so the first usable entry of a mode wins. Null
    // and empty images are passed over before that: of the Color entries null, A, B the packer
    // keeps A.
    for (const Source& s : sources_)
        if (s.image && !s.image->isEmpty() && !layer(s.mode))
            sources.push_back(s);
}

const Image* TexturePacker::layer(LayerMode mode) const
{
    for (const Source& s : sources)
        if (s.mode == mode)
            return s.image;
    return nullptr;
}

bool TexturePacker::canMake(TextureKind kind) const
{
    switch (kind) {
    case TextureKind::BaseColor:
        return has(LayerMode::Color);
    case TextureKind::OcclusionRoughnessMetal:
    case TextureKind::UnityMaskMap:
        return has(LayerMode::AmbientOcclusion) || has(LayerMode::Roughness) || has(LayerMode::Metalness);
    case TextureKind::NormalOpenGL:
    case TextureKind::NormalDirectX:
        return has(LayerMode::Normal);
    case TextureKind::Height:
        return has(LayerMode::HeightMap);
    }
    return false;
}

std::unique_ptr<Image> TexturePacker::make(TextureKind kind) const
{
    if (!canMake(kind))
        return nullptr;
    std::vector<LayerMode> used;
    switch (kind) {
    case TextureKind::BaseColor:
        used = { LayerMode::Color };
        break;
    case TextureKind::OcclusionRoughnessMetal:
    case TextureKind::UnityMaskMap:
        used = { LayerMode::AmbientOcclusion, LayerMode::Roughness, LayerMode::Metalness };
        break;
    case TextureKind::NormalOpenGL:
    case TextureKind::NormalDirectX:
        used = { LayerMode::Normal };
        break;
    case TextureKind::Height:
        used = { LayerMode::HeightMap };
        break;
    }
    // Width and height grow separately: layers of 1024x256 and 512x512 give a 1024x512 texture.
    // Both end above zero, since canMake() found a layer and the constructor kept no empty image.
    uint32_t width = 0, height = 0;
    bool deep = false;
    for (LayerMode m : used) {
        if (const Image* image = layer(m)) {
            width = std::max(width, image->width);
            height = std::max(height, image->height);
            deep = deep || wide(image);
        }
    }
    const bool normal = kind == TextureKind::NormalOpenGL || kind == TextureKind::NormalDirectX;
    const PixelFormat format = kind == TextureKind::Height ? PixelFormat::Grey
        : kind == TextureKind::UnityMaskMap                ? PixelFormat::RGBA
                                                           : PixelFormat::RGB;
    auto out = std::make_unique<Image>(width, height, format);
    if (out->isEmpty())
        return nullptr;
    out->sourceFormat = SourceFormat::PNG;
    out->sampleDepth = deep ? SampleDepth::UInt16 : SampleDepth::UInt8;

    const Fitted colour(layer(LayerMode::Color), width, height, false);
    const Fitted ao(layer(LayerMode::AmbientOcclusion), width, height, false);
    const Fitted rough(layer(LayerMode::Roughness), width, height, false);
    const Fitted metal(layer(LayerMode::Metalness), width, height, false);
    const Fitted vectors(layer(LayerMode::Normal), width, height, normal);
    const Fitted heightMap(layer(LayerMode::HeightMap), width, height, false);
    // A null image() means either a missing layer, for which a constant stands in, or one that
    // could not be fitted. Asking layer() tells them apart, so a failed layer is not silently
    // replaced by a constant.
    for (LayerMode m : used) {
        const Fitted* f = m == LayerMode::Color ? &colour
            : m == LayerMode::AmbientOcclusion  ? &ao
            : m == LayerMode::Roughness         ? &rough
            : m == LayerMode::Metalness         ? &metal
            : m == LayerMode::Normal            ? &vectors
                                                : &heightMap;
        if (layer(m) && !f->image())
            return nullptr; // resampling ran out of memory
    }

    const int cc = out->channelCount();
    // The highest integer of the chosen depth. In 8 bits 0.5 becomes 127.5, rounds to 128 and is
    // stored as 128/255.
    const float steps = deep ? 65535.f : 255.f;
    for (uint32_t y = 0; y < height; ++y) {
        float* row = out->row(y);
        for (uint32_t x = 0; x < width; ++x) {
            float* px = row + size_t(x) * size_t(cc);
            const float o = ao.image() ? ao.at(x, y, 0) : 1.f;
            const float r = rough.image() ? rough.at(x, y, 0) : roughness;
            const float m = metal.image() ? metal.at(x, y, 0) : metalness;
            switch (kind) {
            case TextureKind::BaseColor:
                for (int c = 0; c < 3; ++c)
                    px[c] = clamp01(colour.at(x, y, c));
                break;
            case TextureKind::OcclusionRoughnessMetal:
                px[0] = clamp01(o);
                px[1] = clamp01(r);
                px[2] = clamp01(m);
                break;
            // No layer feeds blue. Alpha is the inverse of roughness: 0.25 becomes 0.75, and a
            // roughness of 1.2 gives -0.2, which is clamped to 0.
            case TextureKind::UnityMaskMap:
                px[0] = clamp01(m);
                px[1] = clamp01(o);
                px[2] = 1.f;
                px[3] = clamp01(1.f - r);
                break;
            case TextureKind::NormalOpenGL:
            case TextureKind::NormalDirectX: {
                // Morvia's vectors are already in the OpenGL convention (+Y towards increasing
                // v, the top of the picture); DirectX stores -Y.
                const float vy = kind == TextureKind::NormalDirectX ? -vectors.at(x, y, 1) : vectors.at(x, y, 1);
                // Signed components go from -1..1 to 0..1. A y of 0.6 is stored as 0.8 for OpenGL
                // and, negated, as 0.2 for DirectX; x and z are the same in both.
                px[0] = clamp01(0.5f * vectors.at(x, y, 0) + 0.5f);
                px[1] = clamp01(0.5f * vy + 0.5f);
                px[2] = clamp01(0.5f * vectors.at(x, y, 2) + 0.5f);
                break;
            }
            case TextureKind::Height:
                px[0] = clamp01(heightMap.at(x, y, 0));
                break;
            }
            // The image library truncates when it writes integers; rounded to the file's
            // steps here, computed values (normal colours, 1 - roughness) get the nearest step.
            for (int c = 0; c < cc; ++c)
                px[c] = std::round(px[c] * steps) / steps;
        }
    }
    return out;
}

} // namespace MaterialExport
