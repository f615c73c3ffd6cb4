// The engine presets of a surface export: which layer files are written and how they are packed.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace MaterialExport {

// One file a preset can write from a surface's layers.
enum class TextureKind {
    BaseColor, // the Color layer, RGB
    OcclusionRoughnessMetal, // R = AmbientOcclusion, G = Roughness, B = Metalness
    NormalOpenGL, // tangent-space normal, green up (+Y along increasing v)
    NormalDirectX, // the same with green inverted
    UnityMaskMap, // R = metallic, G = AmbientOcclusion, B = detail mask (white), A = 1 - roughness
    Height, // the HeightMap layer, grey
};

enum class ExportPreset { Gltf = 0, Unreal = 1, Unity = 2 };

class ExportPresets {
public:
    static std::vector<ExportPreset> all();
    // "glTF / Blender / Godot", "Unreal", "Unity HDRP".
    static QString displayName(ExportPreset preset);
    // "gltf", "unreal", "unity": the value of morvia-cli's --preset.
    static QString key(ExportPreset preset);
    // False when text names no preset.
    static bool fromKey(const QString& text, ExportPreset& preset);

    // The layer files of the preset, in the order they are written.
    static std::vector<TextureKind> layerFiles(ExportPreset preset);
    // The files the glTF material itself references (the same for every preset, because glTF
    // fixes its packing and its normal convention).
    static std::vector<TextureKind> gltfTextures();
    // File name part after "<name>_": "BaseColor", "ORM", "Normal", "Normal_DirectX", "MaskMap",
    // "Height".
    static QString fileSuffix(TextureKind kind);
};

} // namespace MaterialExport
