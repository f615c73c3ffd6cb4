// Float RGB latitude-longitude panorama with the direction convention of Morvia's 3D preview,
// plus the filters that turn one panorama into the blurred mipmap levels of an environment set.
#pragma once

#include "AssetMath.h"

#include <QString>

#include <functional>
#include <vector>

namespace AssetGen {

// Pixel (x, y), y = 0 the top row, covers the direction
//   longitude phi = (u - 0.5) * 2 pi, latitude theta = (0.5 - v) * pi,  with u = (x + 0.5) / width,
//   v = (y + 0.5) / height,  dir = (cos theta cos phi, sin theta, cos theta sin phi),
// i.e. u = atan2(dir.z, dir.x) / (2 pi) + 0.5 and v = acos(dir.y) / pi, the inverse of the
// preview shader's envCoord (whose t = 1 - v because images are stored bottom row first).
class Panorama {
public:
    Panorama(int width, int height);

    int width() const { return w; }
    int height() const { return h; }
    Vec3 at(int x, int y) const { return pixels[size_t(y) * w + x]; }
    void set(int x, int y, const Vec3& c) { pixels[size_t(y) * w + x] = c; }

    static Vec3 direction(double u, double v);
    Vec3 texelDirection(int x, int y) const { return direction((x + 0.5) / w, (y + 0.5) / h); }

    // Fills every pixel with the mean of samples x samples radiance values inside it.
    void render(const std::function<Vec3(const Vec3& dir)>& radiance, int samples);

    // Half width and height, each pixel the solid-angle weighted mean of the four it covers.
    Panorama downsampled() const;

    // Glossy prefilter at this panorama's resolution: each output texel is the normalised
    // integral of the input over the sphere weighted by max(0, cos angle)^power. Power 1 gives
    // the cosine-weighted mean, i.e. diffuse irradiance divided by pi.
    Panorama convolved(double power) const;

    // Interleaved RGB floats, row 0 first, for the file writer.
    std::vector<float> rgbFloats() const;

    // Reinhard tone mapping with the given exposure, then gamma 2.2, written as PNG.
    bool writePreview(const QString& path, double exposure) const;

    // What the preview's background shader shows at strength 1: value^0.45, clipped at 1.
    bool writeAppLookPreview(const QString& path) const;

    double maxValue() const;
    Vec3 mean() const; // solid-angle weighted

private:
    int w, h;
    std::vector<Vec3> pixels;
};

} // namespace AssetGen
