// Tree geometry: branches are generalised cylinders along bent paths with parallel-transported
// frames; leaves are small folded, pointed blades, each its own UV island so every blade has
// its own piece of texture. All randomness comes from one fixed seed.
#include "TreeMesh.h"

#include "MeshBuilder.h"
#include "Random.h"

#include <cstdio>
#include <vector>

namespace AssetGen {

namespace {

struct Branch {
    std::vector<Vec3> points;
    std::vector<double> radii;
    int level = 0;
    int sides = 6;

    double lengthAt(size_t i) const
    {
        double s = 0.0;
        for (size_t k = 1; k <= i && k < points.size(); ++k)
            s += length(points[k] - points[k - 1]);
        return s;
    }
    // Position, direction and radius at fraction t (0..1) of the point list.
    void sample(double t, Vec3& position, Vec3& direction, double& radius) const
    {
        const double f = t * double(points.size() - 1);
        const size_t i = std::min(points.size() - 2, size_t(f));
        const double local = f - double(i);
        position = lerp(points[i], points[i + 1], local);
        direction = normalize(points[i + 1] - points[i]);
        radius = lerp(radii[i], radii[i + 1], local);
    }
};

struct Leaf {
    Vec3 base, forward, side, normal;
    double length, width;
};

// A bent path: starts at `start` heading `direction`, bends towards `up` by `lift` per step and
// wanders randomly by `wander`.
Branch growBranch(Random& rng, const Vec3& start, Vec3 direction, double totalLength, int steps, double baseRadius,
    double tipRadius, double lift, double wander, int level, int sides)
{
    Branch b;
    b.level = level;
    b.sides = sides;
    Vec3 p = start;
    const double step = totalLength / steps;
    for (int i = 0; i <= steps; ++i) {
        const double t = double(i) / steps;
        b.points.push_back(p);
        b.radii.push_back(lerp(baseRadius, tipRadius, std::pow(t, 0.8)));
        const Vec3 jitter(rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1));
        direction = normalize(direction + Vec3(0, lift, 0) + jitter * wander);
        p += direction * step;
    }
    return b;
}

// Tube along a branch with radial normals, closed at the tip by a short cone. UV: u = arc
// length around (per ring, so tapering keeps the texel density even), v = length along the
// path, so bark grain runs along the branch.
void addTube(MeshBuilder& mesh, const Branch& b)
{
    const size_t n = b.points.size();
    const int sides = b.sides;
    mesh.beginIsland();
    // Parallel-transported frame, so the rings do not twist.
    std::vector<Vec3> tangents(n), axesA(n), axesB(n);
    for (size_t i = 0; i < n; ++i) {
        const Vec3 forward = i + 1 < n ? b.points[i + 1] - b.points[i] : b.points[i] - b.points[i - 1];
        const Vec3 backward = i > 0 ? b.points[i] - b.points[i - 1] : forward;
        tangents[i] = normalize(normalize(forward) + normalize(backward));
    }
    axesA[0] = perpendicular(tangents[0]);
    for (size_t i = 1; i < n; ++i) {
        const Vec3 a = axesA[i - 1] - tangents[i] * dot(axesA[i - 1], tangents[i]);
        axesA[i] = normalize(a);
    }
    for (size_t i = 0; i < n; ++i)
        axesB[i] = cross(tangents[i], axesA[i]);

    std::vector<std::vector<int>> ring(n, std::vector<int>(size_t(sides) + 1));
    for (size_t i = 0; i < n; ++i) {
        const double s = b.lengthAt(i);
        const double dr = i + 1 < n
            ? (b.radii[i + 1] - b.radii[i]) / std::max(1e-9, length(b.points[i + 1] - b.points[i]))
            : (b.radii[i] - b.radii[i - 1]) / std::max(1e-9, length(b.points[i] - b.points[i - 1]));
        for (int j = 0; j <= sides; ++j) {
            const double angle = 2.0 * kPi * j / sides;
            const Vec3 radial = axesA[i] * std::cos(angle) + axesB[i] * std::sin(angle);
            const Vec3 normal = normalize(radial - tangents[i] * dr);
            ring[i][size_t(j)]
                = mesh.vertex(b.points[i] + radial * b.radii[i], normal, Vec2((angle - kPi) * b.radii[i], s));
        }
    }
    for (size_t i = 0; i + 1 < n; ++i)
        for (int j = 0; j < sides; ++j)
            mesh.quad(ring[i][size_t(j)], ring[i + 1][size_t(j)], ring[i + 1][size_t(j) + 1], ring[i][size_t(j) + 1]);

    // Tip cone: one apex vertex per side (its own UV), so no triangle is degenerate in UV.
    const Vec3 tip = b.points[n - 1] + tangents[n - 1] * (b.radii[n - 1] * 2.0);
    const double sTip = b.lengthAt(n - 1) + b.radii[n - 1] * 2.0;
    for (int j = 0; j < sides; ++j) {
        const double angle = 2.0 * kPi * (j + 0.5) / sides;
        const int apex = mesh.vertex(tip, tangents[n - 1], Vec2((angle - kPi) * b.radii[n - 1] * 0.5, sTip));
        mesh.triangle(ring[n - 1][size_t(j)], apex, ring[n - 1][size_t(j) + 1]);
    }
}

void addLeaf(MeshBuilder& mesh, const Leaf& leaf, const Vec3& crownCentre)
{
    // Shading normal: half the blade's own, half pointing out of the crown, which makes the
    // foliage read as one soft volume.
    const Vec3 outward = normalize(leaf.base - crownCentre);
    const Vec3 normal = normalize(leaf.normal + outward * 0.9);
    const double s[4] = { 0.0, 1.0 / 3.0, 2.0 / 3.0, 1.0 };
    const double halfWidth[4] = { 0.0, 0.95, 0.72, 0.0 };
    mesh.beginIsland();
    int mid[4], left[4], right[4];
    for (int k = 0; k < 4; ++k) {
        // The midrib droops towards the tip; the blade halves rise a little (folded leaf).
        const Vec3 m
            = leaf.base + leaf.forward * (leaf.length * s[k]) - leaf.normal * (0.25 * leaf.length * s[k] * s[k]);
        mid[k] = mesh.vertex(m, normal, Vec2(leaf.length * s[k], 0.0));
        const double w = leaf.width * halfWidth[k];
        if (k == 1 || k == 2) {
            left[k] = mesh.vertex(m + leaf.side * w + leaf.normal * (0.3 * w), normal, Vec2(leaf.length * s[k], w));
            right[k] = mesh.vertex(m - leaf.side * w + leaf.normal * (0.3 * w), normal, Vec2(leaf.length * s[k], -w));
        }
    }
    for (int* edge : { left, right }) {
        mesh.triangle(mid[0], edge[1], mid[1]);
        mesh.triangle(mid[1], edge[1], edge[2]);
        mesh.triangle(mid[1], edge[2], mid[2]);
        mesh.triangle(mid[2], edge[2], mid[3]);
    }
}

void addLeavesAlong(Random& rng, const Branch& b, double from, double to, int count, std::vector<Leaf>& leaves)
{
    for (int i = 0; i < count; ++i) {
        const double t = lerp(from, to, (i + rng.uniform(0.2, 0.8)) / count);
        Vec3 p, dir;
        double radius;
        b.sample(t, p, dir, radius);
        // Leaves spring sideways and forwards from the twig and hang a little.
        const double around = rng.uniform(0.0, 2.0 * kPi);
        const Vec3 sideways = rotate(perpendicular(dir), dir, around);
        Vec3 forward = normalize(sideways + dir * rng.uniform(0.5, 1.1) + Vec3(0, -0.25, 0));
        Leaf leaf;
        leaf.length = rng.uniform(0.14, 0.19);
        leaf.width = leaf.length * rng.uniform(0.26, 0.32);
        leaf.base = p + forward * radius;
        leaf.forward = forward;
        const Vec3 up = normalize(Vec3(rng.uniform(-0.4, 0.4), 1.0, rng.uniform(-0.4, 0.4)));
        leaf.side = normalize(cross(up, forward));
        if (length(cross(up, forward)) < 1e-3)
            leaf.side = perpendicular(forward);
        leaf.normal = normalize(cross(forward, leaf.side));
        if (leaf.normal.y < 0)
            leaf.normal = -leaf.normal;
        leaves.push_back(leaf);
    }
    // A leaf at the very tip of every twig.
    Vec3 p, dir;
    double radius;
    b.sample(1.0, p, dir, radius);
    Leaf tip;
    tip.length = 0.16;
    tip.width = 0.048;
    tip.base = p;
    tip.forward = normalize(dir + Vec3(0, -0.2, 0));
    tip.side = perpendicular(tip.forward);
    tip.normal = normalize(cross(tip.forward, tip.side));
    if (tip.normal.y < 0)
        tip.normal = -tip.normal;
    leaves.push_back(tip);
}

} // namespace

void buildTree(MeshBuilder& mesh)
{
    Random rng(424242u);
    std::vector<Branch> branches;
    std::vector<Leaf> leaves;

    // Trunk with a flared foot, leaning and wandering slightly.
    Branch trunk
        = growBranch(rng, Vec3(0, -1.0, 0), normalize(Vec3(0.05, 1, 0.02)), 1.45, 14, 0.075, 0.014, 0.0, 0.035, 0, 14);
    for (size_t i = 0; i < trunk.radii.size(); ++i) {
        const double t = double(i) / double(trunk.radii.size() - 1);
        trunk.radii[i] *= 1.0 + 0.6 * std::exp(-t * 14.0);
    }
    branches.push_back(trunk);

    // Main limbs, spiralling up the trunk, shorter and steeper towards the top.
    const int limbCount = 8;
    for (int k = 0; k < limbCount; ++k) {
        const double t = lerp(0.36, 0.86, (k + rng.uniform(0.1, 0.9)) / limbCount);
        Vec3 p, dir;
        double r;
        trunk.sample(t, p, dir, r);
        const double azimuth = k * 2.39996 + rng.uniform(-0.3, 0.3);
        const double elevation = lerp(0.55, 1.0, double(k) / (limbCount - 1)) + rng.uniform(-0.1, 0.1);
        const Vec3 heading(
            std::cos(azimuth) * std::cos(elevation), std::sin(elevation), std::sin(azimuth) * std::cos(elevation));
        const double len = lerp(0.8, 0.45, double(k) / (limbCount - 1)) * rng.uniform(0.9, 1.1);
        Branch limb = growBranch(rng, p, heading, len, 7, r * 0.6, 0.006, 0.06, 0.06, 1, 7);
        branches.push_back(limb);

        // Twigs along the limb, alternating sides.
        const int twigCount = rng.range(5, 6);
        for (int m = 0; m < twigCount; ++m) {
            const double tt = lerp(0.3, 0.9, (m + rng.uniform(0.2, 0.8)) / twigCount);
            Vec3 q, along;
            double rr;
            limb.sample(tt, q, along, rr);
            const Vec3 axis = rotate(perpendicular(along), along, rng.uniform(0.0, 2.0 * kPi));
            const Vec3 twigDir = normalize(rotate(along, axis, rng.uniform(0.6, 0.95)) + Vec3(0, 0.25, 0));
            const double twigLen = rng.uniform(0.24, 0.38) * (1.0 - 0.35 * tt);
            Branch twig = growBranch(rng, q, twigDir, twigLen, 3, rr * 0.6, 0.004, 0.05, 0.08, 2, 4);
            branches.push_back(twig);
            addLeavesAlong(rng, twig, 0.2, 1.0, 7, leaves);
        }
        addLeavesAlong(rng, limb, 0.75, 1.0, 3, leaves);
    }
    addLeavesAlong(rng, trunk, 0.88, 1.0, 5, leaves);

    for (const Branch& b : branches)
        addTube(mesh, b);

    // Foot of the trunk.
    {
        const Branch& t = branches.front();
        mesh.beginIsland();
        const int sides = t.sides;
        std::vector<int> rim;
        const Vec3 a = perpendicular(normalize(t.points[1] - t.points[0]));
        const Vec3 bAxis = cross(normalize(t.points[1] - t.points[0]), a);
        for (int j = 0; j < sides; ++j) {
            const double angle = 2.0 * kPi * j / sides;
            const Vec3 offset = (a * std::cos(angle) + bAxis * std::sin(angle)) * t.radii[0];
            rim.push_back(mesh.planarVertex(t.points[0] + offset, Vec3(0, -1, 0), Vec3(1, 0, 0), Vec3(0, 0, -1)));
        }
        for (int j = 1; j + 1 < sides; ++j)
            mesh.triangle(rim[0], rim[size_t(j)], rim[size_t(j) + 1]);
    }

    Vec3 centre;
    for (const Leaf& l : leaves)
        centre += l.base;
    centre = centre / double(leaves.size());
    centre.y -= 0.15;
    for (const Leaf& l : leaves)
        addLeaf(mesh, l, centre);

    // Centre on the origin.
    Vec3 lo, hi;
    mesh.boundingBox(lo, hi);
    mesh.translate(-(lo + hi) * 0.5);
    mesh.packIslands(0.004);
}

bool writeTreeMesh(const QString& path, const QString& previewDir)
{
    MeshBuilder mesh;
    buildTree(mesh);
    Vec3 lo, hi;
    mesh.boundingBox(lo, hi);
    std::printf("Tree: %d triangles, %d UV islands, size %.2f x %.2f x %.2f\n", mesh.triangleCount(),
        mesh.islandCount(), hi.x - lo.x, hi.y - lo.y, hi.z - lo.z);
    if (!mesh.writeObj(
            path, "Tree", "Morvia built-in model: tree with branches and leaves, Y up (made by morvia-assetgen)"))
        return false;
    if (!previewDir.isEmpty() && !mesh.writeUvLayout(previewDir + "/Tree-uv.png", 1024))
        std::fprintf(stderr, "morvia-assetgen: cannot write the tree UV preview\n");
    return true;
}

} // namespace AssetGen
