// Builds the texture files of an export from a surface's layers: colour as it is, grey layers
// packed into the channels an engine expects, normals in the convention it expects.
#pragma once

#include "ExportPresets.h"
#include "LayerMode.h"

#include <memory>
#include <vector>

class Image;

namespace MaterialExport {

// Layers are borrowed. A layer of a mode that occurs twice counts once (the first). Grey
// layers read channel 0 of whatever image they hold (the red channel of a colour image, as the
// 3D preview does); a Normal layer holds Morvia's signed vectors (PixelFormat::Normal, any flip
// flags, which only say how the file stored them) or file colours, which are decoded with the
// image's own flags first.
//
// A packed texture exists when at least one of the layers it packs exists; its other channels
// hold the constants the 3D preview shows for a missing layer (roughness and metalness as set
// there, no occlusion), so the packed file means the same as the preview without any factor.
// Textures are as large as the largest layer packed into them (smaller ones are resampled
// bilinearly), PNG, 16-bit when any of the layers packed came from a file of more than 8 bits
// per sample and 8-bit otherwise.
class TexturePacker {
public:
    struct Source {
        ProjectData::LayerMode mode;
        const Image* image;
    };

    TexturePacker(std::vector<Source> sources, float constantRoughness, float constantMetalness);

    const Image* layer(ProjectData::LayerMode mode) const;
    bool has(ProjectData::LayerMode mode) const { return layer(mode) != nullptr; }
    // Whether the surface has a layer the texture is made from.
    bool canMake(TextureKind kind) const;
    // The texture, or null when canMake is false or memory runs out.
    std::unique_ptr<Image> make(TextureKind kind) const;

private:
    std::vector<Source> sources;
    float roughness;
    float metalness;
};

} // namespace MaterialExport
