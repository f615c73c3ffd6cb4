// Building the export's model.
#include "ExportModels.h"

#include "Mesh.h"

#include <QFileInfo>

namespace MaterialExport {

// Turns a built-in name or a file path into a filled mesh. Names are compared first, so a built-in
// name wins over a file called the same. Four models are generated in code; bridge and tree are
// only redirected to a path and then take the same route as a file the user gave. Failure gives
// null with a reason in error, which a successful load leaves untouched.
QStringList ExportModels::builtInNames()
{
    return { QStringLiteral("sphere"), QStringLiteral("plane"), QStringLiteral("cube"), QStringLiteral("cylinder"),
        QStringLiteral("bridge"), QStringLiteral("tree") };
}

std::unique_ptr<Mesh> ExportModels::load(const QString& nameOrFile, QString& error)
{
    auto mesh = std::make_unique<Mesh>();
    // The comparison ignores case, so "Sphere" builds the sphere; file keeps the caller's spelling
    // because paths can be case-sensitive.
    const QString name = nameOrFile.toLower();
    QString file = nameOrFile;
    // The sizes are those of the 3D preview, so that the exported model is the one shown.
    if (name == QLatin1String("sphere")) {
        mesh->makeSphere(32, 32);
        return mesh;
    }
    if (name == QLatin1String("plane")) {
        mesh->makePlane();
        return mesh;
    }
    if (name == QLatin1String("cube")) {
        mesh->makeCube();
        return mesh;
    }
    if (name == QLatin1String("cylinder")) {
        mesh->makeCylinder(32, 1);
        return mesh;
    }
    if (name == QLatin1String("bridge"))
        file = QStringLiteral("./data/Meshes/Bridge.obj");
    else if (name == QLatin1String("tree"))
        file = QStringLiteral("./data/Meshes/Tree.obj");
    if (!QFileInfo(file).isFile()) {
        // The two differ only when bridge or tree redirected the path: a missing "rock.obj" gets
        // the list of names, a missing "Tree" the path that was looked for.
        error = file == nameOrFile
            ? QStringLiteral("unknown model '%1': neither a built-in model (%2) nor a mesh file")
                  .arg(nameOrFile, builtInNames().join(QStringLiteral(", ")))
            : QStringLiteral("the %1 model is not available: '%2' not found (run from Morvia's folder)")
                  .arg(name, file);
        return nullptr;
    }
    // A file that loads but leaves the mesh empty is refused as well, with the same message.
    if (!mesh->loadFromFile(QFile::encodeName(file).constData()) || mesh->isEmpty()) {
        error = QStringLiteral("cannot use mesh file '%1'").arg(file);
        return nullptr;
    }
    return mesh;
}

} // namespace MaterialExport
