// Random-ashlar stone wall: rows of varying height, stones of varying length with rounded,
// noise-warped outlines, per-stone colour and relief, recessed grainy mortar. Every input is
// periodic over the unit square, so the images tile.
#include "StoneWall.h"

#include "AssetMath.h"
#include "PeriodicNoise.h"
#include "Random.h"

#include <QDir>
#include <QImage>

#include <cstdio>
#include <vector>

namespace AssetGen {

namespace {

struct Stone {
    double cx, cy; // centre in tile coordinates (y downwards, like the image rows)
    double halfW, halfH; // half extents of the rounded rectangle
    double corner[4]; // corner radii, one per quadrant
    double bevel; // width of the rounded edge band
    double top; // mean relief height of the face
    double tiltX, tiltY; // slope of the face, so that stones do not sit flush
    double bulge; // how much the face is domed
    Vec3 colour, colour2; // two tints mixed by a noise field
    double roughness;
    double crackiness; // 0 for sound stones, up to 1 for cracked ones
    uint32_t seed;
};

struct Row {
    double y0, y1;
    std::vector<int> stones;
};

struct Wall {
    std::vector<Stone> stones;
    std::vector<Row> rows;
};

// Difference of two tile coordinates, wrapped into -0.5..0.5.
double wrapDelta(double v)
{
    return v - std::floor(v + 0.5);
}
double wrap01(double v)
{
    return v - std::floor(v);
}

Wall layoutWall(Random& rng)
{
    static const Vec3 palette[] = {
        { 0.58, 0.54, 0.48 }, // sandstone grey
        { 0.50, 0.49, 0.47 }, // grey limestone
        { 0.55, 0.50, 0.43 }, // warm beige
        { 0.43, 0.42, 0.40 }, // dark grey
        { 0.62, 0.59, 0.54 }, // pale
        { 0.53, 0.46, 0.39 }, // brownish
    };
    constexpr int paletteSize = int(sizeof(palette) / sizeof(palette[0]));

    Wall wall;
    const int rowCount = 7;
    std::vector<double> heights;
    double total = 0.0;
    for (int r = 0; r < rowCount; ++r) {
        heights.push_back(rng.uniform(0.55, 1.45));
        total += heights.back();
    }
    double y = 0.0;
    for (int r = 0; r < rowCount; ++r) {
        Row row;
        row.y0 = y;
        row.y1 = y + heights[r] / total;
        y = row.y1;

        // Stone lengths for this course, rescaled to close the tile exactly.
        std::vector<double> widths;
        double sum = 0.0;
        while (sum < 0.92) {
            widths.push_back(rng.uniform(0.09, 0.27));
            sum += widths.back();
        }
        double x = rng.uniform(0.0, 1.0);
        const double rowH = row.y1 - row.y0;
        for (double w : widths) {
            w /= sum;
            Stone s;
            // Uneven insets give mortar joints of varying width and stones of varying height.
            const double insetL = rng.uniform(0.003, 0.007), insetR = rng.uniform(0.003, 0.007);
            const double insetT = rng.uniform(0.003, 0.008), insetB = rng.uniform(0.003, 0.008);
            s.cx = wrap01(x + (insetL + w - insetR) * 0.5);
            s.cy = row.y0 + (insetT + rowH - insetB) * 0.5;
            s.halfW = (w - insetL - insetR) * 0.5;
            s.halfH = (rowH - insetT - insetB) * 0.5;
            for (double& c : s.corner)
                c = std::min(std::min(s.halfW, s.halfH) * 0.9, rng.uniform(0.004, 0.045));
            s.bevel = rng.uniform(0.012, 0.03);
            s.top = rng.uniform(0.62, 0.86);
            s.tiltX = rng.uniform(-1.2, 1.2);
            s.tiltY = rng.uniform(-1.2, 1.2);
            s.bulge = rng.uniform(0.03, 0.12);
            const Vec3 base = palette[rng.range(0, paletteSize - 1)];
            const double brightness = rng.uniform(0.85, 1.1);
            const Vec3 shift(rng.uniform(-0.015, 0.015), rng.uniform(-0.012, 0.012), rng.uniform(-0.015, 0.015));
            s.colour = (base + shift) * brightness;
            s.colour2 = lerp(s.colour, palette[rng.range(0, paletteSize - 1)] * brightness, 0.45) * 0.9;
            s.roughness = rng.uniform(0.58, 0.82);
            s.crackiness = rng.uniform() < 0.25 ? rng.uniform(0.5, 1.0) : 0.0;
            s.seed = rng.next();
            row.stones.push_back(int(wall.stones.size()));
            wall.stones.push_back(s);
            x += w;
        }
        wall.rows.push_back(row);
    }
    return wall;
}

double roundedRectDistance(double dx, double dy, const Stone& s)
{
    // Each corner has its own radius, so stones are not all the same rounded box.
    const double r = s.corner[(dx > 0 ? 1 : 0) + (dy > 0 ? 2 : 0)];
    const double qx = std::fabs(dx) - s.halfW + r;
    const double qy = std::fabs(dy) - s.halfH + r;
    const double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - r;
}

struct Sample {
    double height;
    Vec3 colour;
    double roughness;
};

class WallShader {
public:
    explicit WallShader(const Wall& shaded)
        : wall(shaded)
        , warp(11)
        , detail(23)
        , grain(37)
        , crack(51)
    {
    }

    Sample shade(double px, double py) const
    {
        // Warp the domain so that stone outlines and joints wander instead of running straight.
        const double wx = px + 0.010 * warp.fbm(px, py, 6, 3) + 0.003 * warp.noise(px + 0.3, py, 40);
        const double wy = py + 0.010 * warp.fbm(px + 0.5, py + 0.5, 6, 3) + 0.003 * warp.noise(px, py + 0.7, 40);
        const double qx = wrap01(wx), qy = wrap01(wy);

        // Nearest stone among this course and its two neighbours.
        int rowIndex = 0;
        for (int r = 0; r < int(wall.rows.size()); ++r) {
            const Row& row = wall.rows[r];
            const double local = wrap01(qy - row.y0);
            if (local < row.y1 - row.y0)
                rowIndex = r;
        }
        const int rowCount = int(wall.rows.size());
        double bestDist = 1e9, bestHeight = -1e9;
        const Stone* nearest = nullptr;
        double nearestDy = 0;
        for (int dr = -1; dr <= 1; ++dr) {
            const Row& row = wall.rows[(rowIndex + dr + rowCount) % rowCount];
            for (int index : row.stones) {
                const Stone& s = wall.stones[index];
                const double dx = wrapDelta(qx - s.cx), dy = wrapDelta(qy - s.cy);
                // Rough, chipped outlines: a per-stone noise offset on the distance.
                const double d = roundedRectDistance(dx, dy, s) + 0.006 * detail.noise(px + s.seed % 97 * 0.01, py, 20)
                    + 0.0012 * detail.noise(px, py, 80);
                const double h = stoneHeight(s, dx, dy, d, px, py);
                if (h > bestHeight)
                    bestHeight = h;
                if (d < bestDist) {
                    bestDist = d;
                    nearest = &s;
                    nearestDy = dy;
                }
            }
        }

        // Recessed mortar with sand grain.
        const double mortarHeight = 0.16 + 0.035 * grain.fbm(px, py, 64, 3) + 0.02 * grain.noise(px, py, 256);
        const double height = std::max(mortarHeight, bestHeight);

        Sample out;
        out.height = height;
        const Vec3 mortarColour = Vec3(0.62, 0.60, 0.56) * (0.9 + 0.12 * grain.fbm(px + 0.2, py, 32, 4))
            + Vec3(1, 1, 1) * (0.06 * grain.noise(px, py, 256));
        const double mortarRough = 0.9 + 0.06 * grain.noise(px, py, 128);

        const Stone& s = *nearest;
        const double offset = (s.seed % 1000) * 0.001;
        const double mix = smoothstep(-0.35, 0.45, detail.fbm(px + offset, py + offset, 8, 4));
        Vec3 stoneColour = lerp(s.colour, s.colour2, mix);
        stoneColour *= 1.0 + 0.10 * detail.fbm(px + offset, py, 24, 4);
        stoneColour
            += Vec3(1, 1, 1) * (0.03 * detail.noise(px, py + offset, 192) + 0.02 * detail.noise(px + offset, py, 256));
        // Weathered high spots are paler.
        stoneColour *= 0.9 + 0.2 * smoothstep(0.55, 0.95, bestHeight);
        // Edges and cracks collect dirt; the lower part of a face is a little darker.
        stoneColour *= 0.86 + 0.14 * smoothstep(0.0, 0.02, -bestDist);
        stoneColour *= 0.94 + 0.06 * smoothstep(s.halfH, -s.halfH, nearestDy);
        const double crackAmount = crackMask(s, px, py);
        stoneColour *= 1.0 - 0.45 * crackAmount;

        // Cavity darkening follows the relief so that joints read as deep.
        const double cavity = 0.68 + 0.32 * smoothstep(0.12, 0.55, height);
        const double stoneWeight
            = smoothstep(0.002, -0.002, bestDist) * smoothstep(mortarHeight - 0.02, mortarHeight + 0.05, height);
        out.colour = lerp(mortarColour, stoneColour, stoneWeight) * cavity;
        out.roughness = lerp(
            mortarRough, s.roughness + 0.07 * detail.fbm(px, py + offset, 16, 3) + 0.1 * crackAmount, stoneWeight);
        return out;
    }

private:
    double crackMask(const Stone& s, double px, double py) const
    {
        if (s.crackiness <= 0.0)
            return 0.0;
        const double offset = (s.seed % 613) * 0.0017;
        // Long hairline cracks: the ridge lines of low-frequency noise, thinly thresholded.
        const double r = crack.ridged(px + offset, py - offset, 4, 2, 0.35);
        return s.crackiness * smoothstep(0.955, 0.985, r);
    }

    double stoneHeight(const Stone& s, double dx, double dy, double d, double px, double py) const
    {
        if (d > 0.004)
            return -1.0;
        // Convex rounded edge: height rises like a quarter circle over the bevel band.
        const double t = clamp01(-d / s.bevel);
        const double profile = std::sqrt(1.0 - (1.0 - t) * (1.0 - t));
        const double nx = dx / s.halfW, ny = dy / s.halfH;
        const double offset = (s.seed % 1000) * 0.001;
        double face = s.top + 0.06 * (s.tiltX * nx + s.tiltY * ny) + s.bulge * (1.0 - std::min(1.0, nx * nx + ny * ny))
            + 0.07 * detail.fbm(px + offset, py + offset, 12, 5, 0.55) + 0.025 * detail.noise(px, py + offset, 64);
        face -= 0.18 * crackMask(s, px, py);
        return 0.1 + (face - 0.1) * profile - std::max(0.0, d) * 20.0;
    }

    const Wall& wall;
    PeriodicNoise warp, detail, grain, crack;
};

int toByte(double v)
{
    return int(std::lround(clamp01(v) * 255.0));
}
double srgbEncode(double linear)
{
    return std::pow(clamp01(linear), 1.0 / 2.2);
}

bool save(const QImage& image, const QString& path)
{
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "morvia-assetgen: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

bool writeStoneWall(const QString& dir, const QString& previewDir, int size)
{
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "morvia-assetgen: cannot create %s\n", qPrintable(dir));
        return false;
    }
    Random rng(20240611u);
    const Wall wall = layoutWall(rng);
    const WallShader shader(wall);

    std::vector<Sample> samples(size_t(size) * size);
#pragma omp parallel for schedule(dynamic, 8)
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            samples[size_t(y) * size + x] = shader.shade((x + 0.5) / size, (y + 0.5) / size);

    double minH = 1e9, maxH = -1e9;
    for (const Sample& s : samples) {
        minH = std::min(minH, s.height);
        maxH = std::max(maxH, s.height);
    }
    auto heightAt = [&](int x, int y) {
        x = (x % size + size) % size;
        y = (y % size + size) % size;
        return (samples[size_t(y) * size + x].height - minH) / (maxH - minH);
    };

    QImage color(size, size, QImage::Format_RGB888);
    QImage normal(size, size, QImage::Format_RGB888);
    QImage height(size, size, QImage::Format_Grayscale16);
    QImage roughness(size, size, QImage::Format_Grayscale8);
    QImage preview(size, size, QImage::Format_RGB888);
    // Full relief (0..1) is this many pixels deep; it sets how strong the normal map is.
    const double depthInPixels = 14.0;
    const Vec3 light = normalize(Vec3(-0.5, 0.6, 0.62));
    for (int y = 0; y < size; ++y) {
        uchar* cRow = color.scanLine(y);
        uchar* nRow = normal.scanLine(y);
        auto* hRow = reinterpret_cast<quint16*>(height.scanLine(y));
        uchar* rRow = roughness.scanLine(y);
        uchar* pRow = preview.scanLine(y);
        for (int x = 0; x < size; ++x) {
            const Sample& s = samples[size_t(y) * size + x];
            const double h = heightAt(x, y);
            // Slopes in relief units per pixel; image rows run downwards while the normal map's
            // green axis points up the picture (OpenGL convention), hence the sign of ny.
            const double dhdx = (heightAt(x + 1, y) - heightAt(x - 1, y)) * 0.5 * depthInPixels;
            const double dhdyDown = (heightAt(x, y + 1) - heightAt(x, y - 1)) * 0.5 * depthInPixels;
            const Vec3 n = normalize(Vec3(-dhdx, dhdyDown, 1.0));
            for (int c = 0; c < 3; ++c) {
                const double lin = c == 0 ? s.colour.x : c == 1 ? s.colour.y : s.colour.z;
                cRow[3 * x + c] = uchar(toByte(lin));
            }
            nRow[3 * x + 0] = uchar(toByte(0.5 * n.x + 0.5));
            nRow[3 * x + 1] = uchar(toByte(0.5 * n.y + 0.5));
            nRow[3 * x + 2] = uchar(toByte(0.5 * n.z + 0.5));
            hRow[x] = quint16(std::lround(clamp01(h) * 65535.0));
            rRow[x] = uchar(toByte(s.roughness));
            // Preview: the colour image treated as sRGB, lit by one light from the upper left.
            const double diffuse = std::max(0.0, dot(n, light)) * 0.85 + 0.2;
            for (int c = 0; c < 3; ++c) {
                const double srgb = (c == 0 ? s.colour.x : c == 1 ? s.colour.y : s.colour.z);
                pRow[3 * x + c] = uchar(toByte(srgbEncode(std::pow(srgb, 2.2) * diffuse)));
            }
        }
    }

    bool ok = save(color, dir + "/Color.png") && save(normal, dir + "/Normal.png") && save(height, dir + "/Height.png")
        && save(roughness, dir + "/Roughness.png");
    if (ok && !previewDir.isEmpty()) {
        QDir().mkpath(previewDir);
        ok = save(preview, previewDir + "/StoneWall-lit.png");
        // Two by two copies show whether the tile repeats without seams.
        QImage tiled(size * 2, size * 2, QImage::Format_RGB888);
        for (int y = 0; y < size * 2; ++y)
            for (int x = 0; x < size * 2; ++x)
                tiled.setPixel(x, y, preview.pixel(x % size, y % size));
        ok = ok && save(tiled, previewDir + "/StoneWall-tiled.png");
    }
    return ok;
}

} // namespace AssetGen
