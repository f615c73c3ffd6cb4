// Checking a mesh file for morvia-cli: import, islands, bounding box, UVs and tangent frames.
#include "MeshCommand.h"

#include "CliArguments.h"
#include "ConsoleReporter.h"
#include "Mesh.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// Imports one mesh file and reports whether its texture coordinates and tangent frames can be
// used. run() loads the mesh, measures its bounding box, has checkFrames() find the worst angle
// error over the vertices, prints the figures and turns the two checks into the exit status.
// lean() supplies the measure for a single pair of vectors, built on length3(). Status 2 is
// returned before any of the report is printed, while 1 follows a complete report.
float length3(const float* v)
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// |a.b| / (|a| |b|); 1 (fully leaning) when either vector is zero or not finite.
float lean(const float* a, const float* b)
{
    // Written as !(la > 0) so that NaN is caught along with zero; la <= 0 would let NaN through.
    const float la = length3(a), lb = length3(b);
    if (!(la > 0.f) || !(lb > 0.f) || !std::isfinite(la) || !std::isfinite(lb))
        return 1.f;
    // This is the absolute cosine of the angle, so the vectors' lengths and signs do not matter.
    // (1,0,0) and (1,1,0) give 1 / 1.4142 = 0.7071, and a right angle gives 0.
    return std::fabs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (la * lb);
}

} // namespace

const char* MeshCommand::summary()
{
    return "check a mesh file as the 3D preview imports it";
}

QString MeshCommand::help()
{
    return QStringLiteral("morvia-cli mesh FILE\n"
                          "  Imports FILE (OBJ, 3DS, FBX) as the 3D preview's custom model does and prints its\n"
                          "  triangle count, UV island count, bounding box (fitted into the unit sphere) and\n"
                          "  whether every vertex has texture coordinates and an orthogonal tangent frame\n"
                          "  (tangent, binormal and normal at right angles). The import straightens tangent\n"
                          "  frames that are not orthonormal and makes frames where the file has none; both\n"
                          "  are counted. Exit status 0 when UVs and frames hold, 1 when one fails, 2 when the\n"
                          "  file cannot be used.\n");
}

// Keeps the largest lean of each pair over all vertices, so a single bad vertex decides the
// result. Only angles are tested: a tangent of length 2 at right angles to the normal passes.
MeshCommand::FrameCheck MeshCommand::checkFrames(const Mesh& mesh)
{
    FrameCheck check;
    for (const MeshVertex& v : mesh.vertices()) {
        const float t = lean(v.tangent, v.normal), b = lean(v.binormal, v.normal), tb = lean(v.tangent, v.binormal);
        check.maxTangentLean = std::max(check.maxTangentLean, t);
        check.maxBinormalLean = std::max(check.maxBinormalLean, b);
        check.maxTangentBinormalLean = std::max(check.maxTangentBinormalLean, tb);
    }
    check.orthogonal = check.maxTangentLean <= kMaxLean && check.maxBinormalLean <= kMaxLean
        && check.maxTangentBinormalLean <= kMaxLean;
    return check;
}

int MeshCommand::run(const QStringList& args, ConsoleReporter& console)
{
    CliArguments parsed;
    QString error;
    if (!parsed.parse(args, {}, {}, error)) {
        console.error(error);
        return 2;
    }
    if (parsed.positionals.size() != 1) {
        console.error(QStringLiteral("usage: morvia-cli mesh FILE"));
        return 2;
    }
    const QString path = parsed.positionals.front();
    if (!QFileInfo(path).isFile()) {
        console.error(QStringLiteral("mesh file '%1' does not exist").arg(path));
        return 2;
    }

    // The importer reports its reason through the message log; keep it for the one-line error.
    console.hold();
    Mesh mesh;
    const bool loaded = mesh.loadFromFile(path.toUtf8().constData());
    // Released before the branch, so the hold ends on success and on failure alike.
    const QStringList reasons = console.release(loaded);
    if (!loaded) {
        // Only the first reason is used, and simplified() folds line breaks and runs of spaces so
        // that the error stays on one line.
        QString reason = reasons.isEmpty() ? QStringLiteral("cannot read mesh file '%1'").arg(path) : reasons.front();
        console.error(reason.simplified());
        return 2;
    }

    float lo[3]
        = { std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max() };
    // The box starts inside out, so the first vertex sets both ends: x values -0.5 and 0.25 end as
    // lo -0.5 and hi 0.25. The start is the negated maximum because numeric_limits<float>::min()
    // is a small positive number and would be wrong for a mesh lying wholly below zero.
    float hi[3] = { -lo[0], -lo[1], -lo[2] };
    for (const MeshVertex& v : mesh.vertices())
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], v.vertex[a]);
            hi[a] = std::max(hi[a], v.vertex[a]);
        }
    const FrameCheck frames = checkFrames(mesh);
    const bool uvs = mesh.hasTextureCoordinates();
    const bool tangents = frames.orthogonal;

    std::printf("file: %s\n", path.toLocal8Bit().constData());
    std::printf("triangles: %d\n", mesh.triangleCount());
    std::printf("uv islands: %d\n", mesh.uvIslandCount());
    std::printf(
        "bounding box: min (%.4f, %.4f, %.4f) max (%.4f, %.4f, %.4f)\n", lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
    std::printf("texture coordinates: %s\n", uvs ? "every vertex" : "missing");
    // The three maxima are printed in either case, so a failed check shows which pair of vectors
    // leans.
    std::printf("tangent frames: %s (largest |T.N| %.4f, |B.N| %.4f, |T.B| %.4f)\n",
        frames.orthogonal ? "orthogonal" : "not orthogonal", frames.maxTangentLean, frames.maxBinormalLean,
        frames.maxTangentBinormalLean);
    // Frames straightened or made on import are reported only; they do not affect the exit status,
    // which judges the frames as they are after the import.
    std::printf("tangent frames straightened on import: %d of %d\n", mesh.fixedFrameCount(), mesh.importedFrameCount());
    if (!mesh.hasTangents())
        std::printf("tangent frames missing in the file, made on import: %d of %d\n", mesh.madeFrameCount(),
            mesh.importedFrameCount());
    return uvs && tangents ? 0 : 1;
}
