// morvia-assetgen OUTDIR [--preview DIR]: regenerates Morvia's built-in data under OUTDIR/data
// (example surface, bridge and tree meshes, environment maps). Output is deterministic.
#include "BridgeMesh.h"
#include "EnvironmentMaps.h"
#include "StoneWall.h"
#include "TreeMesh.h"

#include <QDir>
#include <QString>

#include <cstdio>
#include <cstring>

// Regenerates the built-in data by reading one output directory and an optional preview directory
// from the command line, then running the four writers in a fixed order. Each writer gets its own
// path below OUTDIR/data and the same preview directory, which stays empty when none was asked
// for. The exit status is 2 for a bad command line, 1 for a failed step and 0 otherwise.
int main(int argc, char** argv)
{
    QString outDir, previewDir;
    for (int i = 1; i < argc; ++i) {
        // A trailing "--preview" without a directory fails this test and, starting with '-', ends
        // in the usage branch.
        if (std::strcmp(argv[i], "--preview") == 0 && i + 1 < argc)
            previewDir = QString::fromLocal8Bit(argv[++i]);
        else if (outDir.isEmpty() && argv[i][0] != '-')
            outDir = QString::fromLocal8Bit(argv[i]);
        else {
            // Dropping a directory already read makes the check after the loop print the usage, so
            // a second directory or an unknown option is refused.
            outDir.clear();
            break;
        }
    }
    if (outDir.isEmpty()) {
        std::fprintf(stderr,
            "usage: morvia-assetgen OUTDIR [--preview DIR]\n"
            "Writes OUTDIR/data/Examples, OUTDIR/data/Meshes and OUTDIR/data/Textures/EnvMaps.\n");
        return 2;
    }
    const QString data = QDir(outDir).absoluteFilePath("data");
    if (!previewDir.isEmpty())
        QDir().mkpath(previewDir);
    if (!QDir().mkpath(data + "/Meshes")) {
        std::fprintf(stderr, "morvia-assetgen: cannot create %s/Meshes\n", qPrintable(data));
        return 1;
    }

    bool ok = AssetGen::writeStoneWall(data + "/Examples/StoneWall", previewDir);
    // The && skips the remaining writers once one has failed.
    ok = ok && AssetGen::writeBridgeMesh(data + "/Meshes/Bridge.obj", previewDir);
    ok = ok && AssetGen::writeTreeMesh(data + "/Meshes/Tree.obj", previewDir);
    ok = ok && AssetGen::writeEnvironmentMaps(data + "/Textures/EnvMaps", previewDir);
    if (!ok)
        return 1;
    std::printf("Wrote the built-in data to %s\n", qPrintable(data));
    return 0;
}
