// The built-in "Bridge" model: a three-arch stone bridge with piers, cutwaters, a cornice,
// parapets and a gently humped deck, written as data/Meshes/Bridge.obj.
#pragma once

#include <QString>

namespace AssetGen {

class MeshBuilder;

// Builds the bridge (Y up, about 2 units long along z, centred on the origin) with packed UV
// islands.
void buildBridge(MeshBuilder& mesh);

// Builds and writes the OBJ; with a preview directory also the UV layout as PNG.
bool writeBridgeMesh(const QString& path, const QString& previewDir);

} // namespace AssetGen
