// Latitude-longitude panorama: rendering, solid-angle aware downsampling and spherical lobe
// convolution for the blurred levels of the environment sets.
#include "Panorama.h"

#include <QImage>

#include <cstdio>

namespace AssetGen {

// Stores one RGB value per texel in row order and converts between texels and directions on the
// sphere. Pictures are filled by supersampling a radiance function, then halved, blurred or
// measured with weights that follow the solid angle of each row, because rows near the poles stand
// for less of the sphere. The filters return new panoramas and leave their source untouched, so
// one source can feed several blur levels. The results leave either as interleaved floats or as
// tone-mapped PNG previews.
Panorama::Panorama(int width, int height)
    : w(width)
    , h(height)
    , pixels(size_t(width) * height)
{
}

Vec3 Panorama::direction(double u, double v)
{
    // The middle of the picture (u = 0.5, v = 0.5) looks along +x, u = 0.75 along +z, and v = 0
    // straight up along +y.
    const double phi = (u - 0.5) * 2.0 * kPi;
    const double theta = (0.5 - v) * kPi;
    return { std::cos(theta) * std::cos(phi), std::sin(theta), std::cos(theta) * std::sin(phi) };
}

// Sample points sit at the centres of a regular subgrid: with samples = 2 they lie at 0.25 and
// 0.75 of the pixel in both axes. Rows run in parallel, so radiance must tolerate concurrent
// calls; samples must be at least 1 or the mean divides by zero.
void Panorama::render(const std::function<Vec3(const Vec3& dir)>& radiance, int samples)
{
#pragma omp parallel for schedule(dynamic, 4)
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Vec3 sum;
            for (int sy = 0; sy < samples; ++sy)
                for (int sx = 0; sx < samples; ++sx)
                    sum += radiance(direction((x + (sx + 0.5) / samples) / w, (y + (sy + 0.5) / samples) / h));
            set(x, y, sum / double(samples * samples));
        }
}

Panorama Panorama::downsampled() const
{
    // Integer halving drops the last column or row of an odd size, so even dimensions are needed
    // to cover the whole sphere.
    Panorama out(w / 2, h / 2);
    for (int y = 0; y < out.h; ++y) {
        // Rows near the poles cover less solid angle; weight by cos(latitude).
        const double w0 = std::cos((0.5 - (2 * y + 0.5) / h) * kPi);
        const double w1 = std::cos((0.5 - (2 * y + 1.5) / h) * kPi);
        for (int x = 0; x < out.w; ++x) {
            const Vec3 top = at(2 * x, 2 * y) + at(2 * x + 1, 2 * y);
            const Vec3 bottom = at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1);
            // Each weight applies to two texels, hence the factor 2 in the divisor. With h = 4 the
            // top output row uses w0 = 0.383 and w1 = 0.924, so the row nearer the equator counts
            // more.
            out.set(x, y, (top * w0 + bottom * w1) / (2.0 * (w0 + w1)));
        }
    }
    return out;
}

Panorama Panorama::convolved(double power) const
{
    // Directions and solid angles of all texels.
    std::vector<Vec3> dirs(size_t(w) * h);
    std::vector<double> solidAngle(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
        const double t0 = (0.5 - double(y) / h) * kPi, t1 = (0.5 - double(y + 1) / h) * kPi;
        // Exact area of a latitude band divided by its w texels; over the whole picture these add
        // up to 4 pi.
        solidAngle[size_t(y)] = (std::sin(t0) - std::sin(t1)) * (2.0 * kPi / w);
        for (int x = 0; x < w; ++x)
            dirs[size_t(y) * w + x] = texelDirection(x, y);
    }
    // Beyond this angle the lobe weight is below 1e-4 of its peak and is ignored.
    const double cosLimit = power <= 1.5 ? 0.0 : std::pow(1e-4, 1.0 / power);
    const double angleLimit = std::acos(cosLimit);
    // Power 100 gives cosLimit 0.912 and an angle of about 24.2 degrees; at h = 64 that is 8.6
    // rows, rounded up to 9, plus one spare row.
    const int rowReach = int(std::ceil(angleLimit / kPi * h)) + 1;

    Panorama out(w, h);
#pragma omp parallel for schedule(dynamic, 1)
    for (int y = 0; y < h; ++y) {
        const int y0 = std::max(0, y - rowReach), y1 = std::min(h - 1, y + rowReach);
        // Longitudes reached: a cap of radius angleLimit around latitude L spans
        // asin(sin(angleLimit) / cos L) either way unless it contains a pole.
        const double latitude = std::fabs((0.5 - (y + 0.5) / h) * kPi);
        // Starts with the full circle, which is required when the cap touches a pole. The test
        // below also keeps the asin argument under 1.
        int columnReach = w / 2;
        if (angleLimit + latitude < kPi / 2 - 1e-6)
            columnReach = std::min(
                w / 2, int(std::ceil(std::asin(std::sin(angleLimit) / std::cos(latitude)) / (2.0 * kPi) * w)) + 1);
        for (int x = 0; x < w; ++x) {
            const Vec3 n = dirs[size_t(y) * w + x];
            Vec3 sum;
            double weightSum = 0.0;
            for (int sy = y0; sy <= y1; ++sy) {
                // A full reach stops before +w/2 so that no column is counted twice: w = 8 visits
                // -4..3. A shorter reach includes both ends, so reach 2 visits -2..2.
                for (int dx = -columnReach; dx < columnReach + (columnReach < w / 2 ? 1 : 0); ++dx) {
                    const int sx = ((x + dx) % w + w) % w;
                    const double c = dot(n, dirs[size_t(sy) * w + sx]);
                    // As cosLimit is never negative, pow below only sees positive cosines.
                    if (c <= cosLimit)
                        continue;
                    const double weight = std::pow(c, power) * solidAngle[size_t(sy)];
                    sum += at(sx, sy) * weight;
                    weightSum += weight;
                }
            }
            // Dividing by the gathered weight keeps a constant picture constant despite the
            // cut-off lobe; if no texel passed the limit, the source value is kept.
            out.set(x, y, weightSum > 0.0 ? sum / weightSum : at(x, y));
        }
    }
    return out;
}

std::vector<float> Panorama::rgbFloats() const
{
    std::vector<float> out;
    out.reserve(pixels.size() * 3);
    for (const Vec3& p : pixels) {
        out.push_back(float(p.x));
        out.push_back(float(p.y));
        out.push_back(float(p.z));
    }
    return out;
}

bool Panorama::writePreview(const QString& path, double exposure) const
{
    QImage image(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const Vec3 c = at(x, y) * exposure;
            const double v[3] = { c.x, c.y, c.z };
            // An exposed value of 1 becomes 0.5 after tone mapping and is stored as 186.
            for (int i = 0; i < 3; ++i)
                row[3 * x + i] = uchar(std::lround(std::pow(v[i] / (1.0 + v[i]), 1.0 / 2.2) * 255.0));
        }
    }
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "morvia-assetgen: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

bool Panorama::writeAppLookPreview(const QString& path) const
{
    QImage image(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const Vec3 c = at(x, y);
            const double v[3] = { c.x, c.y, c.z };
            // Negative values are raised to 0 first because pow with a fractional exponent has no
            // real result for them.
            for (int i = 0; i < 3; ++i)
                row[3 * x + i] = uchar(std::lround(std::min(1.0, std::pow(std::max(0.0, v[i]), 0.45)) * 255.0));
        }
    }
    return image.save(path, "PNG");
}

double Panorama::maxValue() const
{
    double m = 0.0;
    for (const Vec3& p : pixels)
        m = std::max(m, std::max(p.x, std::max(p.y, p.z)));
    return m;
}

Vec3 Panorama::mean() const
{
    Vec3 sum;
    double weights = 0.0;
    for (int y = 0; y < h; ++y) {
        const double weight = std::cos((0.5 - (y + 0.5) / h) * kPi);
        for (int x = 0; x < w; ++x)
            sum += at(x, y) * weight;
        weights += weight * w;
    }
    return sum / weights;
}

} // namespace AssetGen
