// Exports a surface's layers as a glTF 2.0 material on a model, with the layer files of an
// engine preset, into a folder of its own.
#pragma once

#include "ExportPresets.h"
#include "TexturePacker.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class Mesh;

namespace MaterialExport {

struct ExportSettings {
    ExportPreset preset = ExportPreset::Gltf;
    bool binary = false; // one .glb instead of .gltf + .bin + texture files
    QString name; // the surface's name; the files are named after SafeFileName::from(name)
    float tilingU = 1.f; // the 3D preview's tiling
    float tilingV = 1.f;
    float roughness = 0.5f; // the preview's constants, used where a layer is missing
    float metalness = 0.f;
    // Asked between files; true stops the export, which then leaves nothing behind.
    std::function<bool()> cancelled;
};

struct ExportResult {
    bool ok = false;
    QString error; // one line when !ok
    QString folder; // absolute path of the export folder
    QStringList files; // in the folder, in the order written
    QStringList notes; // what the material leaves out, and why
};

// The folder is parentDir/<safe name>; it replaces an earlier export of that name whole (see
// ExportFolder). In it: "<name>.gltf" and "<name>.bin", or "<name>.glb", and the preset's layer
// files "<name>_<suffix>.png" (ExportPresets::fileSuffix). The glTF material always uses glTF's
// own packing (ORM, OpenGL normal), so a .gltf shares the files that are the same for its
// preset and references extra ones where the preset differs (Unreal's normal, Unity's mask); a
// .glb embeds them and leaves the preset's files beside it (for the glTF preset only Height).
// Height is no part of glTF's material: its file is written for every preset and named in the
// material's extras ("heightTexture").
//
// A layer the surface lacks is left out of the material (a note says so); an export with no
// layer at all that a texture could be made from is refused.
class SurfaceExporter {
public:
    SurfaceExporter(std::vector<TexturePacker::Source> layers, const Mesh& mesh, ExportSettings settings);

    ExportResult exportInto(const QString& parentDir) const;

private:
    std::vector<TexturePacker::Source> layers;
    const Mesh& mesh;
    ExportSettings settings;
};

} // namespace MaterialExport
