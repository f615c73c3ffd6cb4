// Recognises the purpose of a PBR image file (colour, normal, ...) from its file name.
#pragma once

#include <QString>

// Purposes in slot order; the value is also the LayerMode of the layer made from the file
// (a specular map becomes a Custom layer: Morvia's preview has no specular slot).
enum class PbrPurpose : int {
    Undetermined = -1,
    Color = 0,
    Normal = 1,
    Displacement = 2,
    Roughness = 3,
    Metalness = 4,
    Occlusion = 5,
    Specular = 6,
};

constexpr int kPbrPurposeCount = 7;

// The base name of a path: after the last "/" or "\", up to the last "." (all of it without one).
QString pbrBaseName(const QString& path);

// Tests the base name against each purpose's keys in the order colour, roughness, metalness,
// normal, displacement, ambient occlusion; the last matching test wins. A key that starts with
// "_" may occur anywhere in the name, the bare keys must be the whole name. Case-sensitive.
PbrPurpose pbrPurpose(const QString& baseName);

// What the import makes of one file: its purpose and how its pixels are to be read.
struct PbrFileKind {
    PbrPurpose purpose = PbrPurpose::Undetermined;
    // A DirectX normal map: its green channel points down, so Y is flipped.
    bool directXNormal = false;
    // A gloss map: roughness is one minus its value.
    bool inverted = false;
    // A packed map: occlusion in red, roughness in green, metalness in blue (purpose stays
    // Undetermined; each channel becomes a layer of its own).
    bool packedOcclusionRoughnessMetalness = false;
};

// The rules of pbrPurpose first; a name they leave undetermined is tested against the naming
// of the common texture libraries and of game data (ambientCG "_Color", "_NormalDX", ...;
// Poly Haven "_arm_"; "name_n", "_nrm", "_spec", "_gloss", ...). Case-sensitive.
PbrFileKind pbrFileKind(const QString& baseName);

// The layer name of a purpose: "color", "normal", "displacement", "roughness", "metalness",
// "occlusion", "specular".
QString pbrLayerName(PbrPurpose purpose);
