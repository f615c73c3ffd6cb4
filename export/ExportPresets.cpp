// Names and file lists of the export presets.
#include "ExportPresets.h"

namespace MaterialExport {

// Fixed tables that tie each preset to its label, its key and the textures it writes, and each
// texture to its file name part. The functions keep no state and can be called in any order.
// fromKey() searches the list all() returns by way of key(), so a new preset must be added to
// all() as well as to the switches, or its key will not be found.
std::vector<ExportPreset> ExportPresets::all()
{
    return { ExportPreset::Gltf, ExportPreset::Unreal, ExportPreset::Unity };
}

QString ExportPresets::displayName(ExportPreset preset)
{
    switch (preset) {
    case ExportPreset::Gltf:
        return QStringLiteral("glTF / Blender / Godot");
    case ExportPreset::Unreal:
        return QStringLiteral("Unreal");
    case ExportPreset::Unity:
        return QStringLiteral("Unity HDRP");
    }
    // Reached only by a value that is none of the enumerators. The switch has no default, which
    // lets compilers warn when a new preset lacks a case.
    return QString();
}

QString ExportPresets::key(ExportPreset preset)
{
    switch (preset) {
    case ExportPreset::Gltf:
        return QStringLiteral("gltf");
    case ExportPreset::Unreal:
        return QStringLiteral("unreal");
    case ExportPreset::Unity:
        return QStringLiteral("unity");
    }
    return QString();
}

// The match is exact, so "Unity" is not "unity". When nothing matches, preset keeps the value the
// caller gave it.
bool ExportPresets::fromKey(const QString& text, ExportPreset& preset)
{
    for (ExportPreset p : all()) {
        if (key(p) == text) {
            preset = p;
            return true;
        }
    }
    return false;
}

std::vector<TextureKind> ExportPresets::layerFiles(ExportPreset preset)
{
    switch (preset) {
    case ExportPreset::Gltf:
        return { TextureKind::BaseColor, TextureKind::OcclusionRoughnessMetal, TextureKind::NormalOpenGL,
            TextureKind::Height };
    case ExportPreset::Unreal:
        // Unreal's ORM convention happens to be glTF's: only the normal's green channel differs.
        return { TextureKind::BaseColor, TextureKind::OcclusionRoughnessMetal, TextureKind::NormalDirectX,
            TextureKind::Height };
    case ExportPreset::Unity:
        return { TextureKind::BaseColor, TextureKind::UnityMaskMap, TextureKind::NormalOpenGL, TextureKind::Height };
    }
    return {};
}

// Not always a subset of layerFiles(): Unreal's list lacks NormalOpenGL and Unity's lacks
// OcclusionRoughnessMetal, so the files a glTF material needs are the union of both lists, not the
// preset's list alone.
std::vector<TextureKind> ExportPresets::gltfTextures()
{
    return { TextureKind::BaseColor, TextureKind::OcclusionRoughnessMetal, TextureKind::NormalOpenGL };
}

QString ExportPresets::fileSuffix(TextureKind kind)
{
    switch (kind) {
    case TextureKind::BaseColor:
        return QStringLiteral("BaseColor");
    case TextureKind::OcclusionRoughnessMetal:
        return QStringLiteral("ORM");
    case TextureKind::NormalOpenGL:
        return QStringLiteral("Normal");
    // Must differ from the OpenGL suffix, since an Unreal export with a glTF asset needs both
    // normal maps side by side.
    case TextureKind::NormalDirectX:
        return QStringLiteral("Normal_DirectX");
    case TextureKind::UnityMaskMap:
        return QStringLiteral("MaskMap");
    case TextureKind::Height:
        return QStringLiteral("Height");
    }
    return QString();
}

} // namespace MaterialExport
