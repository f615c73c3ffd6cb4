// The "mesh" verb of morvia-cli: imports a mesh as the 3D preview's custom model does and
// reports what an artist needs to know before using it.
#pragma once

#include <QString>
#include <QStringList>

class ConsoleReporter;
class Mesh;

// morvia-cli mesh FILE
// Prints the triangle count, the UV island count, the bounding box after fitting into the unit
// sphere, whether every vertex has texture coordinates and an orthogonal tangent frame, and how
// many tangent frames the import straightened or made.
// Exit status 0 when both hold, 1 when the mesh loads but one of them fails, 2 for bad
// arguments or a file that cannot be read or holds no triangles (one line on stderr).
class MeshCommand {
public:
    static const char* summary();
    static QString help();

    int run(const QStringList& args, ConsoleReporter& console);

    // Largest |T.N|, |B.N| and |T.B| over the vertices (unit vectors), and whether every
    // tangent and binormal is non-zero, within kMaxLean of the tangent plane and within
    // kMaxLean of a right angle to each other.
    struct FrameCheck {
        float maxTangentLean = 0.f;
        float maxBinormalLean = 0.f;
        float maxTangentBinormalLean = 0.f;
        bool orthogonal = true;
    };
    // The built-in sphere's tangents are chords of one facet and lean by up to sin(pi / 32).
    static constexpr float kMaxLean = 0.2f;
    static FrameCheck checkFrames(const Mesh& mesh);
};
