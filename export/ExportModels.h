// The models a surface can be exported on: the preview's built-in ones or a mesh file.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class Mesh;

namespace MaterialExport {

class ExportModels {
public:
    // "sphere", "plane", "cube", "cylinder", "bridge", "tree": the 3D preview's models, built
    // the way the preview builds them (bridge and tree read from ./data/Meshes, relative to
    // the working directory, as the preview reads them).
    static QStringList builtInNames();
    // A built-in model by name, or else a mesh file; null with a reason when neither works.
    static std::unique_ptr<Mesh> load(const QString& nameOrFile, QString& error);
};

} // namespace MaterialExport
