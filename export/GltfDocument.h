// The glTF 2.0 asset of an export: one node, one mesh, one material, written as .gltf + .bin
// or as one .glb.
#pragma once

#include "GltfGeometry.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace MaterialExport {

class GltfDocument {
public:
    // A texture of the material: its file name beside the asset (uri) and, for a .glb, its PNG
    // bytes. Slots with the same uri share one image.
    struct Texture {
        QString uri;
        QByteArray png;
        int index = -1; // set by the writer
    };

    QString name; // the asset's mesh, node, scene and material name
    const GltfGeometry* geometry = nullptr;
    // Absent textures have no uri and are left out of the material.
    Texture baseColor;
    Texture metallicRoughness; // G roughness, B metalness
    Texture occlusion; // R
    Texture normal; // OpenGL convention
    // Height has no place in glTF's material; the file beside the asset is named in the
    // material's extras as "heightTexture" (a relative uri), or nothing when empty.
    QString heightUri;
    float roughnessFactor = 1.f;
    float metallicFactor = 1.f;
    // The preview's tiling, applied through KHR_texture_transform when not (1, 1).
    float tilingU = 1.f;
    float tilingV = 1.f;

    // The JSON of a .gltf whose buffer, bin, goes into the file binUri names.
    QByteArray gltf(const QString& binUri, QByteArray& bin);
    // A whole .glb: JSON chunk, then one binary chunk with the geometry and the PNG bytes.
    QByteArray glb();

private:
    QByteArray json(const QString& binUri, bool embedded, QByteArray& buffer);
};

} // namespace MaterialExport
