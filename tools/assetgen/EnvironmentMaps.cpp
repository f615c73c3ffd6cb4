// Procedural HDR scenes of the built-in environment sets and their mipmap chains. Radiance is
// linear, in the units the preview expects: ordinary surfaces well below 1, light sources
// (window, lamps, soft boxes, sun) far above.
#include "EnvironmentMaps.h"

#include "Panorama.h"
#include "PeriodicNoise.h"
#include "RadianceWriter.h"
#include "Random.h"

#include <QDir>

#include <cstdio>
#include <vector>

namespace AssetGen {

namespace {

double azimuthOf(const Vec3& d)
{
    return std::atan2(d.z, d.x);
}
double elevationOf(const Vec3& d)
{
    return std::asin(std::max(-1.0, std::min(1.0, d.y)));
}

// An axis-aligned box seen from outside: distance along the ray and the face normal it hits.
struct Box {
    Vec3 lo, hi;
    Vec3 albedo;
    bool hit(const Vec3& origin, const Vec3& dir, double& t, Vec3& normal) const
    {
        double tNear = -1e30, tFar = 1e30;
        Vec3 nNear;
        const double o[3] = { origin.x, origin.y, origin.z }, d[3] = { dir.x, dir.y, dir.z };
        const double l[3] = { lo.x, lo.y, lo.z }, h[3] = { hi.x, hi.y, hi.z };
        for (int a = 0; a < 3; ++a) {
            if (std::fabs(d[a]) < 1e-12) {
                if (o[a] < l[a] || o[a] > h[a])
                    return false;
                continue;
            }
            double t0 = (l[a] - o[a]) / d[a], t1 = (h[a] - o[a]) / d[a];
            double sign = -1.0;
            if (t0 > t1) {
                std::swap(t0, t1);
                sign = 1.0;
            }
            if (t0 > tNear) {
                tNear = t0;
                nNear = Vec3(a == 0 ? sign : 0, a == 1 ? sign : 0, a == 2 ? sign : 0);
            }
            tFar = std::min(tFar, t1);
        }
        if (tNear > tFar || tNear <= 1e-6)
            return false;
        t = tNear;
        normal = nNear;
        return true;
    }
};

// ---------------------------------------------------------------------------------------------
// HotelRoom: a warm room lit by a daylight window, a ceiling globe and a bedside lamp.
class HotelRoom {
public:
    HotelRoom()
        : pattern(101)
    {
        boxes.push_back({ { 1.0, 0.0, -1.0 }, { 3.0, 0.55, 1.0 }, { 0.62, 0.58, 0.52 } }); // bed
        boxes.push_back({ { 2.82, 0.0, -1.15 }, { 3.0, 1.25, 1.15 }, { 0.16, 0.08, 0.04 } }); // headboard
        boxes.push_back({ { 2.4, 0.0, 1.2 }, { 3.0, 0.6, 1.7 }, { 0.2, 0.1, 0.05 } }); // bedside table
        boxes.push_back({ { -3.5, 0.0, 0.5 }, { -2.95, 0.82, 2.1 }, { 0.22, 0.11, 0.05 } }); // dresser
        boxes.push_back({ { -2.3, 0.0, -2.6 }, { -1.1, 0.45, -2.15 }, { 0.32, 0.1, 0.07 } }); // bench under the window
    }

    Vec3 operator()(const Vec3& d) const
    {
        // Glowing lamps are seen directly.
        double tLamp;
        if (hitSphere(d, ceilingLamp, 0.16, tLamp))
            return Vec3(17.0, 12.5, 7.5);
        if (hitSphere(d, bedsideLamp, 0.14, tLamp))
            return Vec3(9.0, 6.2, 3.4);

        // Nearest of the room's inner faces and the furniture boxes.
        double tRoom = 1e30;
        Vec3 nRoom;
        const double o[3] = { eye.x, eye.y, eye.z }, dv[3] = { d.x, d.y, d.z };
        const double lo[3] = { roomLo.x, roomLo.y, roomLo.z }, hi[3] = { roomHi.x, roomHi.y, roomHi.z };
        for (int a = 0; a < 3; ++a) {
            if (std::fabs(dv[a]) < 1e-12)
                continue;
            const double bound = dv[a] > 0 ? hi[a] : lo[a];
            const double t = (bound - o[a]) / dv[a];
            if (t < tRoom) {
                tRoom = t;
                nRoom = Vec3(a == 0 ? -std::copysign(1.0, dv[a]) : 0, a == 1 ? -std::copysign(1.0, dv[a]) : 0,
                    a == 2 ? -std::copysign(1.0, dv[a]) : 0);
            }
        }
        double tHit = tRoom;
        Vec3 normal = nRoom;
        const Box* furniture = nullptr;
        for (const Box& b : boxes) {
            double t;
            Vec3 n;
            if (b.hit(eye, d, t, n) && t < tHit) {
                tHit = t;
                normal = n;
                furniture = &b;
            }
        }
        const Vec3 p = eye + d * tHit;

        Vec3 albedo;
        if (furniture) {
            albedo = furniture->albedo;
            // Wood grain on the dark pieces.
            if (albedo.x < 0.4)
                albedo *= 0.85 + 0.3 * (0.5 + 0.5 * pattern.noise(p.x * 0.21 + p.z * 0.05, p.y * 1.7, 16));
        } else if (normal.z > 0.5 && inWindow(p.x, p.y)) {
            return windowView(d, p);
        } else {
            albedo = surfaceAlbedo(p, normal);
        }
        return albedo * irradiance(p, normal) * (1.0 / kPi);
    }

private:
    bool hitSphere(const Vec3& d, const Vec3& centre, double radius, double& t) const
    {
        const Vec3 oc = eye - centre;
        const double b = dot(oc, d), c = dot(oc, oc) - radius * radius;
        const double disc = b * b - c;
        t = 1e30;
        if (disc < 0)
            return false;
        t = -b - std::sqrt(disc);
        return t > 0;
    }

    bool inWindow(double x, double y) const { return x > winX0 && x < winX1 && y > winY0 && y < winY1; }

    // Is (x, y) on the window plane glass rather than frame or mullion?
    bool isGlass(double x, double y) const
    {
        const double frame = 0.06, bar = 0.025;
        if (x < winX0 + frame || x > winX1 - frame || y < winY0 + frame || y > winY1 - frame)
            return false;
        const double midX = 0.5 * (winX0 + winX1), barY = winY0 + 0.62 * (winY1 - winY0);
        return std::fabs(x - midX) > bar && std::fabs(y - barY) > bar;
    }

    Vec3 windowView(const Vec3& d, const Vec3& p) const
    {
        if (!isGlass(p.x, p.y))
            return Vec3(0.78, 0.75, 0.7) * irradiance(p, Vec3(0, 0, 1)) * (1.0 / kPi);
        // Outside: bright overcast-blue sky over a band of sunlit trees and roofs.
        const double el = elevationOf(d);
        const double skyline = 0.06 + 0.05 * (0.5 + 0.5 * pattern.fbm(azimuthOf(d) / (2 * kPi) + 0.5, 0.3, 24, 3));
        if (el < skyline)
            return Vec3(1.6, 1.9, 1.2)
                * (0.7 + 0.5 * (0.5 + 0.5 * pattern.noise(azimuthOf(d) / (2 * kPi) + 0.5, el, 64)));
        const double t = clamp01((el - skyline) / 0.8);
        return lerp(Vec3(11.0, 11.5, 12.0), Vec3(4.5, 6.5, 10.0), std::sqrt(t));
    }

    Vec3 surfaceAlbedo(const Vec3& p, const Vec3& n) const
    {
        if (n.y > 0.5) {
            // Carpet with a patterned rug in the middle.
            const double rx = std::fabs(p.x + 0.6), rz = std::fabs(p.z + 0.3);
            const bool rug = rx < 1.4 && rz < 1.0;
            const bool rugBorder = rug && (rx > 1.25 || rz > 0.85);
            const double grain = 0.92 + 0.16 * (0.5 + 0.5 * pattern.noise(p.x / 7.0 + 0.5, p.z / 6.0 + 0.5, 256));
            if (rugBorder)
                return Vec3(0.42, 0.32, 0.16) * grain;
            if (rug) {
                const double motif = smoothstep(0.6, 0.8, 0.5 + 0.5 * std::cos(p.x * 14.0) * std::cos(p.z * 14.0));
                return lerp(Vec3(0.3, 0.07, 0.05), Vec3(0.42, 0.3, 0.14), motif) * grain;
            }
            return Vec3(0.2, 0.11, 0.07) * grain;
        }
        if (n.y < -0.5) {
            // Ceiling with a darker cornice band near the walls.
            const double edge
                = std::min(std::min(p.x - roomLo.x, roomHi.x - p.x), std::min(p.z - roomLo.z, roomHi.z - p.z));
            return edge < 0.12 ? Vec3(0.62, 0.58, 0.52) : Vec3(0.78, 0.74, 0.67);
        }
        // Walls: wainscot below, striped wallpaper above, a picture and a door.
        const double along = std::fabs(n.x) > 0.5 ? p.z : p.x;
        if (p.y < 0.12)
            return Vec3(0.12, 0.06, 0.03);
        if (p.y < 0.9) {
            const double panel = std::fmod(std::fabs(along) + 10.0, 0.6);
            return (panel < 0.04 ? Vec3(0.18, 0.09, 0.04) : Vec3(0.3, 0.16, 0.08));
        }
        if (p.y < 0.96)
            return Vec3(0.2, 0.1, 0.05);
        if (n.z < -0.5 && p.x > -1.0 && p.x < -0.1 && p.y < 2.15) {
            // Door on the far wall.
            const bool panel = std::fmod(p.y + 10.0, 0.55) > 0.08 && std::fabs(p.x + 0.55) > 0.06;
            return panel ? Vec3(0.26, 0.13, 0.06) : Vec3(0.2, 0.1, 0.05);
        }
        if (n.x > 0.5 && p.z > 0.7 && p.z < 1.9 && p.y > 1.3 && p.y < 2.05) {
            // Landscape painting above the dresser, in a gilt frame.
            if (p.z < 0.76 || p.z > 1.84 || p.y < 1.36 || p.y > 1.99)
                return Vec3(0.55, 0.4, 0.14);
            const double h = (p.y - 1.36) / 0.63;
            const double hill = 0.35 + 0.12 * std::sin(p.z * 7.0);
            return h < hill ? Vec3(0.15, 0.25, 0.08) : lerp(Vec3(0.7, 0.55, 0.35), Vec3(0.3, 0.45, 0.7), h);
        }
        const double stripe = 0.5 + 0.5 * std::cos(along * 2.0 * kPi / 0.18);
        return lerp(Vec3(0.62, 0.46, 0.3), Vec3(0.68, 0.53, 0.36), stripe);
    }

    // Irradiance at p with normal n: warm interreflected fill, the window as an area light,
    // the sun patch through the panes and the two lamps as point lights.
    Vec3 irradiance(const Vec3& p, const Vec3& n) const
    {
        Vec3 e(0.42, 0.31, 0.21);
        const Vec3 windowRadiance(9.0, 9.5, 10.5);
        const int cells = 4;
        const double cellArea = (winX1 - winX0) * (winY1 - winY0) / (cells * cells);
        for (int i = 0; i < cells; ++i)
            for (int j = 0; j < cells; ++j) {
                const Vec3 q(
                    winX0 + (i + 0.5) / cells * (winX1 - winX0), winY0 + (j + 0.5) / cells * (winY1 - winY0), roomLo.z);
                const Vec3 toLight = q - p;
                const double r2 = std::max(0.3, dot(toLight, toLight));
                const Vec3 l = toLight / std::sqrt(r2);
                e += windowRadiance * (cellArea * std::max(0.0, dot(n, l)) * std::max(0.0, -l.z) / r2);
            }
        // Sunlight: trace back towards the sun and see whether the ray leaves through glass.
        const Vec3 toSun = normalize(Vec3(-0.35, 0.8, -0.5));
        if (dot(n, toSun) > 0 && p.z > roomLo.z + 1e-3) {
            const double t = (roomLo.z - p.z) / toSun.z;
            const Vec3 q = p + toSun * t;
            if (isGlass(q.x, q.y))
                e += Vec3(14.0, 12.0, 9.0) * dot(n, toSun);
        }
        // The lamps have shades: most of their light goes downwards.
        const struct {
            Vec3 pos;
            Vec3 power;
        } lamps[] = {
            { ceilingLamp, Vec3(4.0, 2.9, 1.7) },
            { bedsideLamp, Vec3(1.0, 0.7, 0.38) },
        };
        for (const auto& lamp : lamps) {
            const Vec3 toLight = lamp.pos - p;
            const double r2 = std::max(0.3, dot(toLight, toLight));
            const Vec3 l = toLight / std::sqrt(r2);
            const double shade = 0.2 + 0.8 * std::max(0.0, l.y);
            e += lamp.power * (shade * std::max(0.0, dot(n, l)) / r2);
        }
        return e;
    }

    const Vec3 eye { 0.0, 1.3, 0.0 };
    const Vec3 roomLo { -3.5, 0.0, -2.6 }, roomHi { 3.0, 2.7, 2.8 };
    const double winX0 = -2.7, winX1 = -0.7, winY0 = 0.75, winY1 = 2.4;
    const Vec3 ceilingLamp { 1.2, 2.4, -0.8 };
    const Vec3 bedsideLamp { 2.7, 1.0, 1.45 };
    std::vector<Box> boxes;
    PeriodicNoise pattern;
};

// ---------------------------------------------------------------------------------------------
// Venice: a lagoon at sunset, the sun low over open water, a skyline of houses, a dome and a
// bell tower in silhouette, and rippled water reflecting all of it.
class Venice {
public:
    Venice()
        : clouds(202)
    {
        sunDir = Vec3(std::cos(sunEl) * std::cos(sunAz), std::sin(sunEl), std::cos(sunEl) * std::sin(sunAz));
        Random rng(7771u);
        // Two stretches of houses along the horizon, leaving the water open under the sun.
        addHouses(rng, -2.5, -1.0);
        addHouses(rng, 1.75, 2.95);
        // Random wave trains for the water surface.
        // Mostly wind-driven (one main direction), wavelengths of a few centimetres to a metre
        // for an eye one unit above the water; each train has a slope of about 0.05.
        for (int i = 0; i < 14; ++i) {
            const double angle = 0.4 + rng.uniform(-0.9, 0.9);
            const double k = 8.0 * std::pow(1.35, i) * rng.uniform(0.9, 1.1);
            waveTrains.push_back({ std::cos(angle) * k, std::sin(angle) * k, rng.uniform(0.0, 2.0 * kPi), 0.05 / k });
        }
    }

    Vec3 operator()(const Vec3& d) const
    {
        if (d.y >= 0.0)
            return above(d);
        return water(d);
    }

private:
    struct House {
        double az0, az1, height;
        int kind; // 0 flat roof, 1 dome, 2 bell tower
    };
    struct Wave {
        double kx, kz, phase, amplitude;
    };

    void addHouses(Random& rng, double from, double to)
    {
        double az = from;
        while (az < to) {
            const double width = rng.uniform(0.02, 0.07);
            houses.push_back({ az, std::min(to, az + width), rng.uniform(0.02, 0.055), 0 });
            if (rng.uniform() < 0.08)
                houses.push_back({ az + width * 0.3, az + width * 0.3 + 0.012, rng.uniform(0.11, 0.17), 2 });
            az += width;
        }
        const double mid = 0.5 * (from + to) + rng.uniform(-0.2, 0.2);
        houses.push_back({ mid - 0.06, mid + 0.06, 0.1, 1 });
    }

    // Silhouette height (elevation, radians) at an azimuth, and whether a window is lit there.
    double skyline(double az, double el, bool& litWindow) const
    {
        double top = -1.0;
        litWindow = false;
        for (const House& h : houses) {
            if (az < h.az0 || az > h.az1)
                continue;
            double hTop = h.height;
            const double centre = 0.5 * (h.az0 + h.az1), half = 0.5 * (h.az1 - h.az0);
            if (h.kind == 1) // dome on a drum
                hTop = h.height * 0.55
                    + h.height * 0.45 * std::sqrt(std::max(0.0, 1.0 - std::pow((az - centre) / half, 2)));
            else if (h.kind == 2) // spire on top of the tower
                hTop = h.height * (0.85 + 0.15 * (1.0 - std::fabs(az - centre) / half));
            if (hTop > top) {
                top = hTop;
                if (h.kind == 0 && el < hTop - 0.004) {
                    const double col = std::fmod((az - h.az0) / 0.006, 1.0), row = std::fmod(el / 0.008, 1.0);
                    const double pick = hashToUnit(int((az - h.az0) / 0.006) + int(h.az0 * 1000), int(el / 0.008), 9);
                    litWindow = col > 0.35 && col < 0.75 && row > 0.3 && row < 0.8 && pick < 0.05;
                }
            }
        }
        return top;
    }

    Vec3 sky(const Vec3& d) const
    {
        const double el = std::max(0.0, elevationOf(d));
        const double az = azimuthOf(d);
        const double towardSun = std::pow(0.5 + 0.5 * std::cos(az - sunAz), 2.0);
        const Vec3 horizon = lerp(Vec3(0.75, 0.45, 0.5), Vec3(2.6, 1.25, 0.5), towardSun);
        const Vec3 zenith(0.09, 0.15, 0.36);
        Vec3 c = lerp(horizon, zenith, std::pow(clamp01(el / (0.5 * kPi)), 0.4));
        const double gamma = std::acos(std::max(-1.0, std::min(1.0, dot(d, sunDir))));
        c += Vec3(9.0, 4.6, 1.5) * std::exp(-gamma / 0.05) + Vec3(1.8, 0.8, 0.25) * std::exp(-gamma / 0.32);

        // Thin streaks of cloud lit from below on the sun's side.
        const double u = az / (2.0 * kPi) + 0.5;
        const double band = smoothstep(0.04, 0.12, el) * (1.0 - smoothstep(0.35, 0.6, el));
        const double density
            = band * smoothstep(0.05, 0.55, clouds.fbm(u, el * 1.2 + 0.1, 9, 5) + 0.25 * clouds.noise(u, el * 4.0, 40));
        const Vec3 cloudColour = lerp(Vec3(0.32, 0.22, 0.3), Vec3(3.2, 1.5, 0.55), towardSun * std::exp(-el * 3.0));
        c = lerp(c, cloudColour, density * 0.85);

        if (gamma < sunRadius) {
            const double r = gamma / sunRadius;
            c = Vec3(230.0, 160.0, 90.0) * (0.55 + 0.45 * std::sqrt(1.0 - r * r));
        }
        return c;
    }

    Vec3 above(const Vec3& d) const
    {
        const double el = elevationOf(d), az = azimuthOf(d);
        bool lit = false;
        const double top = skyline(az, el, lit);
        if (el < top) {
            if (lit)
                return Vec3(1.4, 0.85, 0.35);
            // Backlit masonry: nearly black, a little warmer towards the sun.
            const double towardSun = std::pow(0.5 + 0.5 * std::cos(az - sunAz), 4.0);
            return lerp(Vec3(0.03, 0.026, 0.035), Vec3(0.09, 0.05, 0.035), towardSun);
        }
        return sky(d);
    }

    Vec3 water(const Vec3& d) const
    {
        // Water plane one unit below the eye; ripples fade with distance, where they average out.
        const double t = 1.0 / std::max(1e-4, -d.y);
        const double px = d.x * t, pz = d.z * t;
        const double distance = std::sqrt(px * px + pz * pz);
        // A wave whose length is below a few pixels at this distance cannot be resolved: fade it
        // out there (the pixel footprint grows with the square of the distance on the plane).
        const double footprint = 0.006 * (1.0 + distance * distance);
        double sx = 0.0, sz = 0.0;
        for (const Wave& w : waveTrains) {
            const double k = std::sqrt(w.kx * w.kx + w.kz * w.kz);
            const double fade = 1.0 / (1.0 + std::pow(k * footprint / 1.5, 2.0));
            const double c = -std::sin(w.kx * px + w.kz * pz + w.phase) * w.amplitude * fade;
            sx += c * w.kx;
            sz += c * w.kz;
        }
        const Vec3 n = normalize(Vec3(-sx, 1.0, -sz));
        Vec3 r = d - n * (2.0 * dot(d, n));
        if (r.y < 0.002)
            r = normalize(Vec3(r.x, 0.002, r.z));
        const double cosI = std::max(0.0, -dot(d, n));
        const double fresnel = 0.02 + 0.98 * std::pow(1.0 - cosI, 5.0);
        Vec3 reflected = above(r);
        // The sun's glitter path: waves tilted towards the viewer stretch the sun's reflection
        // into a tall, narrow column that widens towards the viewer and sparkles on the crests.
        const double depression = -elevationOf(d);
        double dAz = azimuthOf(d) - sunAz;
        dAz -= 2.0 * kPi * std::floor(dAz / (2.0 * kPi) + 0.5);
        const double width = 0.012 + 0.25 * depression;
        const double column = std::exp(-std::pow(dAz / width, 2.0)) * std::exp(-depression / 0.1);
        const double sparkle = clamp01(0.5 + 5.0 * (sx * std::cos(sunAz) + sz * std::sin(sunAz)));
        const Vec3 glitter = Vec3(60.0, 34.0, 14.0) * (column * (0.25 + 0.75 * sparkle));
        const Vec3 body(0.012, 0.022, 0.03);
        return body + reflected * fresnel + glitter;
    }

    const double sunAz = -2.72, sunEl = 0.065, sunRadius = 0.02;
    Vec3 sunDir;
    std::vector<House> houses;
    std::vector<Wave> waveTrains;
    PeriodicNoise clouds;
};

// ---------------------------------------------------------------------------------------------
// Studio: grey cyclorama, dim neutral floor, three soft boxes (key, fill, strip rim).
class Studio {
public:
    Studio()
    {
        addBox(0.75, 0.6, 3.0, 1.5, 1.05, 8.0); // key: front left of the default camera, above
        addBox(-1.15, 0.2, 3.2, 1.9, 1.3, 5.0); // fill: front right, low and broad
        addBox(-2.55, 0.45, 3.0, 0.45, 1.7, 7.0); // strip rim light behind the model
    }

    Vec3 operator()(const Vec3& d) const
    {
        double nearest = 1e30;
        Vec3 colour;
        bool hitBox = false;
        for (const SoftBox& b : boxes) {
            const double denom = dot(d, b.normal);
            if (denom >= -1e-6)
                continue;
            const double t = dot(b.centre, b.normal) / denom;
            if (t <= 0 || t >= nearest)
                continue;
            const Vec3 q = d * t - b.centre;
            const double a = dot(q, b.axisU) / b.halfU, c = dot(q, b.axisV) / b.halfV;
            if (std::fabs(a) > 1.0 || std::fabs(c) > 1.0)
                continue;
            nearest = t;
            hitBox = true;
            // Diffuser brightest in the middle, a thin black frame around it.
            if (std::fabs(a) > 0.94 || std::fabs(c) > 0.94)
                colour = Vec3(0.01, 0.01, 0.01);
            else
                colour = Vec3(1.0, 0.98, 0.95) * (b.intensity * (1.0 - 0.22 * (a * a + c * c)));
        }
        if (hitBox)
            return colour;

        // Backdrop: a seamless grey cyclorama that curves into the floor, darker towards the
        // unlit ceiling, with a soft spill of light around every box and pools on the floor.
        const double el = elevationOf(d);
        double grey = lerp(0.05, 0.16, smoothstep(-0.3, 0.08, el));
        grey *= lerp(1.0, 0.3, smoothstep(0.35, 1.3, el));
        for (const SoftBox& b : boxes) {
            const Vec3 towards = normalize(b.centre);
            const double angle = std::acos(std::max(-1.0, std::min(1.0, dot(d, towards))));
            grey += b.intensity * 0.012 * std::exp(-angle / 0.5);
            // Where this box's light lands on the floor in front of it.
            const Vec3 pool = normalize(Vec3(towards.x * 0.5, -0.8, towards.z * 0.5));
            const double poolAngle = std::acos(std::max(-1.0, std::min(1.0, dot(d, pool))));
            grey += b.intensity * 0.006 * std::exp(-std::pow(poolAngle / 0.45, 2.0));
        }
        return Vec3(grey, grey * 0.99, grey * 0.97);
    }

private:
    struct SoftBox {
        Vec3 centre, normal, axisU, axisV;
        double halfU, halfV, intensity;
    };

    void addBox(double az, double el, double distance, double width, double height, double intensity)
    {
        const Vec3 dir(std::cos(el) * std::cos(az), std::sin(el), std::cos(el) * std::sin(az));
        SoftBox b;
        b.centre = dir * distance;
        b.normal = -dir;
        b.axisU = normalize(cross(Vec3(0, 1, 0), dir));
        b.axisV = cross(dir, b.axisU);
        b.halfU = width * 0.5;
        b.halfV = height * 0.5;
        b.intensity = intensity;
        boxes.push_back(b);
    }

    std::vector<SoftBox> boxes;
};

// ---------------------------------------------------------------------------------------------

bool writeSet(const QString& dir, const QString& name, const std::function<Vec3(const Vec3&)>& scene, int baseWidth,
    const QString& previewDir)
{
    const QString setDir = dir + "/" + name;
    if (!QDir().mkpath(setDir)) {
        std::fprintf(stderr, "morvia-assetgen: cannot create %s\n", qPrintable(setDir));
        return false;
    }
    Panorama level0(baseWidth, baseWidth / 2);
    level0.render(scene, 3);

    // Lobe sharpness per level: a light blur, a glossy blur, then the cosine lobe (diffuse).
    const double powers[3] = { 600.0, 48.0, 1.0 };
    std::vector<Panorama> levels { level0 };
    Panorama reduced = level0;
    for (int k = 0; k < 3; ++k) {
        reduced = reduced.downsampled();
        levels.push_back(reduced.convolved(powers[k]));
    }

    bool ok = true;
    for (int k = 0; k < 4; ++k) {
        const Panorama& p = levels[size_t(k)];
        ok = ok
            && writeRadianceHdr(
                setDir + QStringLiteral("/envmap%1.hdr").arg(k + 1), p.width(), p.height(), p.rgbFloats());
        const Vec3 m = p.mean();
        std::printf("%s level %d: %dx%d, max %.2f, mean %.3f %.3f %.3f\n", qPrintable(name), k, p.width(), p.height(),
            p.maxValue(), m.x, m.y, m.z);
        if (!previewDir.isEmpty()) {
            QDir().mkpath(previewDir);
            ok = ok && p.writePreview(previewDir + QStringLiteral("/%1-level%2.png").arg(name).arg(k), 1.0);
            if (k == 0)
                ok = ok && p.writeAppLookPreview(previewDir + QStringLiteral("/%1-applook.png").arg(name));
        }
    }
    return ok;
}

} // namespace

bool writeEnvironmentMaps(const QString& dir, const QString& previewDir, int baseWidth)
{
    const HotelRoom hotel;
    const Venice venice;
    const Studio studio;
    return writeSet(
               dir, "HotelRoom", [&](const Vec3& d) { return hotel(d); }, baseWidth, previewDir)
        && writeSet(
            dir, "Venice", [&](const Vec3& d) { return venice(d); }, baseWidth, previewDir)
        && writeSet(
            dir, "Studio", [&](const Vec3& d) { return studio(d); }, baseWidth, previewDir);
}

} // namespace AssetGen
