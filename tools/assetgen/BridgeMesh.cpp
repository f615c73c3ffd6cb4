// Bridge geometry, built along x (y up, the two faces at z = +-halfWidth) and finally turned to
// run along z.
// Every flat face and every smooth strip is its own UV island with a planar or unrolled
// parametrisation in world units, so one common scale gives an even texel density.
#include "BridgeMesh.h"

#include "MeshBuilder.h"

#include <cstdio>
#include <vector>

namespace AssetGen {

namespace {

// Dimensions in model units.
constexpr double kHalfLength = 1.0;
constexpr double kHalfWidth = 0.28;
constexpr double kGround = -0.45; // water line: foot of piers and abutments
constexpr double kSpring = -0.17; // springing line of all arches
constexpr double kCorniceHeight = 0.045;
constexpr double kCorniceOut = 0.025;
constexpr double kParapetHeight = 0.12;
constexpr double kParapetThickness = 0.06;
constexpr double kCutwaterOut = 0.09;

double deckHeight(double x)
{
    return 0.25 + 0.05 * std::cos(x * kPi / 2.0);
}
double wallTop(double x)
{
    return deckHeight(x) - kCorniceHeight;
}

struct Segment {
    double x0, x1;
    bool arch;
    double centre, radius;
    int steps;
};

std::vector<Segment> layout()
{
    // Abutment, side arch, pier, main arch, pier, side arch, abutment.
    const double mainR = 0.28, sideR = 0.22, pier = 0.13;
    const double sideC = mainR + pier + sideR;
    const double abut = sideC + sideR;
    auto solid = [](double a, double b) {
        return Segment { a, b, false, 0, 0, std::max(2, int(std::ceil((b - a) / 0.04))) };
    };
    auto arch = [](double c, double r, int steps) { return Segment { c - r, c + r, true, c, r, steps }; };
    return { solid(-kHalfLength, -abut), arch(-sideC, sideR, 20), solid(-mainR - pier, -mainR), arch(0.0, mainR, 24),
        solid(mainR, mainR + pier), arch(sideC, sideR, 20), solid(abut, kHalfLength) };
}

// Sample positions of a segment along x (arches by equal angle, so the curve is even).
std::vector<double> samples(const Segment& s)
{
    std::vector<double> xs;
    for (int i = 0; i <= s.steps; ++i) {
        if (s.arch)
            xs.push_back(s.centre - s.radius * std::cos(kPi * i / s.steps));
        else
            xs.push_back(s.x0 + (s.x1 - s.x0) * i / s.steps);
    }
    xs.front() = s.x0;
    xs.back() = s.x1;
    return xs;
}

double archBottom(const Segment& s, double x)
{
    const double dx = std::min(s.radius, std::fabs(x - s.centre));
    return kSpring + std::sqrt(std::max(0.0, s.radius * s.radius - dx * dx));
}

// All x positions used along the length, shared by the wall, cornice, parapets and deck so
// that their edges meet exactly.
std::vector<double> lengthSamples(const std::vector<Segment>& segments)
{
    std::vector<double> xs;
    for (const Segment& s : segments) {
        const std::vector<double> part = samples(s);
        xs.insert(xs.end(), part.begin() + (xs.empty() ? 0 : 1), part.end());
    }
    return xs;
}

// One face of the bridge (z = side * halfWidth) between the ground or arch and the cornice:
// vertical strips between neighbouring samples; where a pier meets an arch its edge carries an
// extra corner at the springing line, so the arch strips meet it without T-junctions.
void addFaceWall(MeshBuilder& mesh, const std::vector<Segment>& segments, double side)
{
    const double z = side * kHalfWidth;
    const Vec3 normal(0, 0, side);
    const Vec3 axisU(side, 0, 0), axisV(0, 1, 0);
    mesh.beginIsland();
    for (size_t k = 0; k < segments.size(); ++k) {
        const Segment& s = segments[k];
        const std::vector<double> xs = samples(s);
        for (size_t i = 0; i + 1 < xs.size(); ++i) {
            const double xa = xs[i], xb = xs[i + 1];
            std::vector<Vec3> left, right; // bottom to top
            if (s.arch) {
                left = { Vec3(xa, archBottom(s, xa), z), Vec3(xa, wallTop(xa), z) };
                right = { Vec3(xb, archBottom(s, xb), z), Vec3(xb, wallTop(xb), z) };
            } else {
                left = { Vec3(xa, kGround, z), Vec3(xa, wallTop(xa), z) };
                right = { Vec3(xb, kGround, z), Vec3(xb, wallTop(xb), z) };
                if (i == 0 && k > 0 && segments[k - 1].arch)
                    left.insert(left.begin() + 1, Vec3(xa, kSpring, z));
                if (i + 2 == xs.size() && k + 1 < segments.size() && segments[k + 1].arch)
                    right.insert(right.begin() + 1, Vec3(xb, kSpring, z));
            }
            // Convex outline: bottom left, up the right edge, back down the left edge.
            std::vector<Vec3> outline { left.front() };
            outline.insert(outline.end(), right.begin(), right.end());
            for (size_t j = left.size() - 1; j >= 1; --j)
                outline.push_back(left[j]);
            mesh.flatPolygon(outline, normal, axisU, axisV);
        }
    }
}

// A strip along the whole length between two cross-section points given as functions of x.
template <typename Edge>
void addLengthRibbon(MeshBuilder& mesh, const std::vector<double>& xs, Edge edge, int across, const Vec3& outward)
{
    std::vector<std::vector<Vec3>> rows;
    for (double x : xs) {
        std::vector<Vec3> row;
        for (int j = 0; j <= across; ++j)
            row.push_back(edge(x, double(j) / across));
        rows.push_back(row);
    }
    mesh.ribbon(rows, outward);
}

// Arch barrel with the pier faces below it, unrolled into one strip: up the left pier face,
// round the arch, down the right pier face.
void addBarrel(MeshBuilder& mesh, const Segment& s)
{
    std::vector<Vec2> path;
    const int pierSteps = 4;
    for (int i = 0; i < pierSteps; ++i)
        path.emplace_back(s.x0, kGround + (kSpring - kGround) * i / pierSteps);
    for (int i = 0; i <= s.steps; ++i) {
        const double angle = kPi * (1.0 - double(i) / s.steps);
        path.emplace_back(s.centre + s.radius * std::cos(angle), kSpring + s.radius * std::sin(angle));
    }
    path.front().x = s.x0;
    path[pierSteps].x = s.x0;
    path[pierSteps].y = kSpring;
    path.back() = Vec2(s.x1, kSpring);
    for (int i = 1; i <= pierSteps; ++i)
        path.emplace_back(s.x1, kSpring + (kGround - kSpring) * i / pierSteps);

    std::vector<std::vector<Vec3>> rows;
    for (const Vec2& p : path)
        rows.push_back({ Vec3(p.x, p.y, -kHalfWidth), Vec3(p.x, p.y, 0.0), Vec3(p.x, p.y, kHalfWidth) });
    // Inside the opening the surface faces down towards the water.
    mesh.ribbon(rows, Vec3(0, -1, 0));
}

// End wall at x = end * halfLength: a grid of rectangles covering the wall, the cornice and the
// two parapet ends.
void addEndFace(MeshBuilder& mesh, double end)
{
    const double x = end * kHalfLength;
    const double zs[6] = { -kHalfWidth - kCorniceOut, -kHalfWidth, -kHalfWidth + kParapetThickness,
        kHalfWidth - kParapetThickness, kHalfWidth, kHalfWidth + kCorniceOut };
    const double ys[4] = { kGround, wallTop(x), deckHeight(x), deckHeight(x) + kParapetHeight };
    const bool filled[3][5]
        = { { false, true, true, true, false }, { true, true, true, true, true }, { false, true, false, true, false } };
    const Vec3 normal(end, 0, 0);
    const Vec3 axisU(0, 0, -end), axisV(0, 1, 0);
    mesh.beginIsland();
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 5; ++i)
            if (filled[j][i])
                mesh.flatPolygon({ Vec3(x, ys[j], zs[i]), Vec3(x, ys[j], zs[i + 1]), Vec3(x, ys[j + 1], zs[i + 1]),
                                     Vec3(x, ys[j + 1], zs[i]) },
                    normal, axisU, axisV);
}

// Pointed cutwater on one face of a pier: two vertical faces and a two-faced sloping cap.
void addCutwater(MeshBuilder& mesh, const Segment& pier, double side)
{
    const double zWall = side * kHalfWidth, zTip = side * (kHalfWidth + kCutwaterOut);
    const double xc = 0.5 * (pier.x0 + pier.x1);
    const double top = kSpring - 0.06, peak = top + 0.1;
    auto outwardOf = [&](const std::vector<Vec3>& poly) {
        Vec3 c;
        for (const Vec3& p : poly)
            c += p;
        c = c / double(poly.size());
        return Vec3(c.x - xc, 0.0, c.z) + Vec3(0, c.y > top - 1e-9 ? 0.5 : 0.0, 0);
    };
    const std::vector<std::vector<Vec3>> faces = {
        { Vec3(pier.x0, kGround, zWall), Vec3(xc, kGround, zTip), Vec3(xc, top, zTip), Vec3(pier.x0, top, zWall) },
        { Vec3(xc, kGround, zTip), Vec3(pier.x1, kGround, zWall), Vec3(pier.x1, top, zWall), Vec3(xc, top, zTip) },
        { Vec3(pier.x0, top, zWall), Vec3(xc, top, zTip), Vec3(xc, peak, zWall) },
        { Vec3(xc, top, zTip), Vec3(pier.x1, top, zWall), Vec3(xc, peak, zWall) },
    };
    for (const auto& face : faces) {
        mesh.beginIsland();
        mesh.flatPolygon(face, outwardOf(face));
    }
}

} // namespace

void buildBridge(MeshBuilder& mesh)
{
    const std::vector<Segment> segments = layout();
    const std::vector<double> xs = lengthSamples(segments);

    for (double side : { 1.0, -1.0 }) {
        const double s = side;
        addFaceWall(mesh, segments, side);
        // Cornice: underside, front and top.
        addLengthRibbon(
            mesh, xs, [s](double x, double t) { return Vec3(x, wallTop(x), s * (kHalfWidth + t * kCorniceOut)); }, 1,
            Vec3(0, -1, 0));
        addLengthRibbon(
            mesh, xs,
            [s](double x, double t) {
                return Vec3(x, lerp(wallTop(x), deckHeight(x), t), s * (kHalfWidth + kCorniceOut));
            },
            1, Vec3(0, 0, s));
        addLengthRibbon(
            mesh, xs,
            [s](double x, double t) { return Vec3(x, deckHeight(x), s * (kHalfWidth + (1.0 - t) * kCorniceOut)); }, 1,
            Vec3(0, 1, 0));
        // Parapet: outer face, coping, inner face.
        addLengthRibbon(
            mesh, xs, [s](double x, double t) { return Vec3(x, deckHeight(x) + t * kParapetHeight, s * kHalfWidth); },
            1, Vec3(0, 0, s));
        addLengthRibbon(
            mesh, xs,
            [s](double x, double t) {
                return Vec3(x, deckHeight(x) + kParapetHeight, s * (kHalfWidth - t * kParapetThickness));
            },
            1, Vec3(0, 1, 0));
        addLengthRibbon(
            mesh, xs,
            [s](double x, double t) {
                return Vec3(x, deckHeight(x) + kParapetHeight * (1.0 - t), s * (kHalfWidth - kParapetThickness));
            },
            1, Vec3(0, 0, -s));
    }
    // Road deck between the parapets.
    addLengthRibbon(
        mesh, xs,
        [](double x, double t) {
            return Vec3(x, deckHeight(x), lerp(-1.0, 1.0, t) * (kHalfWidth - kParapetThickness));
        },
        2, Vec3(0, 1, 0));

    addEndFace(mesh, 1.0);
    addEndFace(mesh, -1.0);

    for (const Segment& s : segments) {
        if (s.arch) {
            addBarrel(mesh, s);
            continue;
        }
        const bool pier = s.x0 > -kHalfLength + 1e-9 && s.x1 < kHalfLength - 1e-9;
        if (pier) {
            addCutwater(mesh, s, 1.0);
            addCutwater(mesh, s, -1.0);
        }
        // Foot of the pier or abutment, closing the solid underneath.
        const double xc = 0.5 * (s.x0 + s.x1);
        const double tip = pier ? kHalfWidth + kCutwaterOut : kHalfWidth;
        std::vector<Vec3> foot { Vec3(s.x0, kGround, -kHalfWidth), Vec3(xc, kGround, -tip),
            Vec3(s.x1, kGround, -kHalfWidth), Vec3(s.x1, kGround, kHalfWidth), Vec3(xc, kGround, tip),
            Vec3(s.x0, kGround, kHalfWidth) };
        if (!pier)
            foot = { Vec3(s.x0, kGround, -kHalfWidth), Vec3(s.x1, kGround, -kHalfWidth),
                Vec3(s.x1, kGround, kHalfWidth), Vec3(s.x0, kGround, kHalfWidth) };
        mesh.beginIsland();
        mesh.flatPolygon(foot, Vec3(0, -1, 0));
    }

    // Built along x; turned so that it runs along z and the preview's starting camera (on the
    // +x axis) looks at the arches. Then centred on the origin.
    mesh.rotateY(-kPi / 2.0);
    Vec3 lo, hi;
    mesh.boundingBox(lo, hi);
    mesh.translate(-(lo + hi) * 0.5);
    mesh.packIslands(0.006);
}

bool writeBridgeMesh(const QString& path, const QString& previewDir)
{
    MeshBuilder mesh;
    buildBridge(mesh);
    std::printf("Bridge: %d triangles, %d UV islands\n", mesh.triangleCount(), mesh.islandCount());
    if (!mesh.writeObj(
            path, "Bridge", "Morvia built-in model: three-arch stone bridge, Y up (made by morvia-assetgen)"))
        return false;
    if (!previewDir.isEmpty() && !mesh.writeUvLayout(previewDir + "/Bridge-uv.png", 1024))
        std::fprintf(stderr, "morvia-assetgen: cannot write the bridge UV preview\n");
    return true;
}

} // namespace AssetGen
