// Small vector helpers shared by the procedural generators of the built-in data.
#pragma once

#include <algorithm>
#include <cmath>

namespace AssetGen {

constexpr double kPi = 3.14159265358979323846;

struct Vec2 {
    double x = 0, y = 0;
    Vec2() = default;
    Vec2(double x_, double y_)
        : x(x_)
        , y(y_)
    {
    }
    Vec2 operator+(const Vec2& o) const { return { x + o.x, y + o.y }; }
    Vec2 operator-(const Vec2& o) const { return { x - o.x, y - o.y }; }
    Vec2 operator*(double s) const { return { x * s, y * s }; }
};

// Components start at zero, so a default-constructed vector can serve directly as the start of a
// sum.
struct Vec3 {
    double x = 0, y = 0, z = 0;
    Vec3() = default;
    Vec3(double x_, double y_, double z_)
        : x(x_)
        , y(y_)
        , z(z_)
    {
    }
    Vec3 operator+(const Vec3& o) const { return { x + o.x, y + o.y, z + o.z }; }
    Vec3 operator-(const Vec3& o) const { return { x - o.x, y - o.y, z - o.z }; }
    Vec3 operator-() const { return { -x, -y, -z }; }
    Vec3 operator*(double s) const { return { x * s, y * s, z * s }; }
    // Component by component, for tinting one colour by another; the scalar product is dot().
    Vec3 operator*(const Vec3& o) const { return { x * o.x, y * o.y, z * o.z }; }
    Vec3 operator/(double s) const { return { x / s, y / s, z / s }; }
    Vec3& operator+=(const Vec3& o)
    {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    Vec3& operator*=(double s)
    {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
};

inline double dot(const Vec3& a, const Vec3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
// Right-handed: x cross y gives z. Swapping the arguments flips the sign.
inline Vec3 cross(const Vec3& a, const Vec3& b)
{
    return { a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x };
}
inline double length(const Vec3& a)
{
    return std::sqrt(dot(a, a));
}
inline Vec3 normalize(const Vec3& a)
{
    const double l = length(a);
    // A vector too short to have a direction becomes straight up, so callers still get a unit
    // vector rather than a division by zero.
    return l > 1e-12 ? a / l : Vec3(0, 1, 0);
}
inline Vec3 lerp(const Vec3& a, const Vec3& b, double t)
{
    // t is not clamped; values outside 0..1 extrapolate beyond a or b.
    return a + (b - a) * t;
}
inline double lerp(double a, double b, double t)
{
    return a + (b - a) * t;
}
inline double clamp01(double v)
{
    return std::min(1.0, std::max(0.0, v));
}
inline double smoothstep(double e0, double e1, double v)
{
    // The edges must differ. With e0 > e1 the ramp falls instead of rising.
    const double t = clamp01((v - e0) / (e1 - e0));
    // The slope is zero at both ends; t = 0.25 gives 0.0625 * 2.5 = 0.15625.
    return t * t * (3.0 - 2.0 * t);
}

// Any unit vector perpendicular to n, used to build frames around branch axes.
inline Vec3 perpendicular(const Vec3& n)
{
    // The helper must not be nearly parallel to n, or the cross product would vanish and
    // normalize() would return its fallback, which need not be perpendicular. For n = (0, 1, 0)
    // the x axis is taken, giving (0, 0, 1).
    const Vec3 helper = std::fabs(n.y) < 0.9 ? Vec3(0, 1, 0) : Vec3(1, 0, 0);
    return normalize(cross(helper, n));
}

// Rotates v around the unit axis by angle (radians), Rodrigues' formula.
inline Vec3 rotate(const Vec3& v, const Vec3& axis, double angle)
{
    const double c = std::cos(angle), s = std::sin(angle);
    // A positive angle turns counterclockwise seen from the tip of the axis: (1, 0, 0) around y by
    // kPi / 2 becomes (0, 0, -1). A non-unit axis would distort the result.
    return v * c + cross(axis, v) * s + axis * (dot(axis, v) * (1.0 - c));
}

} // namespace AssetGen
