// Recognises the purpose of a PBR image file (colour, normal, ...) from its file name.
#pragma once

#include <QString>

// Purposes in slot order; the value is also the LayerMode of the layer made from the file.
enum class PbrPurpose : int {
    Undetermined = -1,
    Color = 0,
    Normal = 1,
    Displacement = 2,
    Roughness = 3,
    Metalness = 4,
    Occlusion = 5
};

constexpr int kPbrPurposeCount = 6;

// The base name of a path: after the last "/" or "\", up to the last "." (all of it without one).
QString pbrBaseName(const QString& path);

// Tests the base name against each purpose's keys in the order colour, roughness, metalness,
// normal, displacement, ambient occlusion; the last matching test wins. A key that starts with
// "_" may occur anywhere in the name, the bare keys must be the whole name. Case-sensitive.
PbrPurpose pbrPurpose(const QString& baseName);

// The layer name of a purpose: "color", "normal", "displacement", "roughness", "metalness",
// "occlusion".
QString pbrLayerName(PbrPurpose purpose);
