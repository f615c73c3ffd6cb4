// The built-in "Tree" model: a trunk with two orders of branches and single-sided leaf blades,
// written as data/Meshes/Tree.obj.
#pragma once

#include <QString>

namespace AssetGen {

class MeshBuilder;

// Builds the tree (Y up, about 2 units tall, centred on the origin) with packed UV islands:
// one island per trunk or branch (unrolled tube) and one per leaf.
void buildTree(MeshBuilder& mesh);

// Builds and writes the OBJ; with a preview directory also the UV layout as PNG.
bool writeTreeMesh(const QString& path, const QString& previewDir);

} // namespace AssetGen
