// Multiresolution texture optimisation: per level, PatchMatch nearest-neighbour fields from
// output neighbourhoods to source neighbourhoods, alternated with rebuilding every output pixel
// from the matched source pixels that cover it.
#include "TextureOptimiser.h"

#include "PixelKernels.h"
#include "WorkerPool.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Weftor {

namespace {

// Rows per task of every parallel step. Fixed, so that the split of the work (and with it the
// PatchMatch propagation across task borders) does not depend on the number of workers.
constexpr int kStripRows = 8;

// Robust averaging (iteratively reweighted least squares): a neighbourhood's vote counts with
// (mean squared difference + eps)^-1, so that good matches dominate and the average stays sharp.
// eps is a thousandth of the source's contrast (its variance per pixel): an absolute one would
// make every vote of a faint texture count alike and blur it. Both chosen from measured patch
// energy.
constexpr double kWeightEpsilon = 1e-3;
constexpr float kWeightExponent = -1.f;

// Direction and scale are quantised to 64 angles and to eighths of an octave of magnification
// between 1/8 and 8.
constexpr int kAngleBins = 64;
constexpr int kMagnitudeBins = 49;
constexpr int kMagnitudeZero = 24;

constexpr int kFineSearchRadius = 8;

constexpr float kInfinity = std::numeric_limits<float>::max();

int roundUp4(int n)
{
    return (n + 3) & ~3;
}

int wrapInt(int v, int n)
{
    if (v >= 0 && v < n)
        return v;
    v %= n;
    return v < 0 ? v + n : v;
}

uint64_t mix64(uint64_t z)
{
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A small generator per pixel and step, derived from the pass seed only.
struct PixelRandom {
    uint64_t state;
    PixelRandom(uint64_t seed, uint64_t a, uint64_t b)
        : state(mix64(seed ^ mix64(a * 0x100000001B3ull + b)))
    {
    }
    uint32_t next()
    {
        state = mix64(state);
        return uint32_t(state >> 32);
    }
    // Uniform in -r .. r.
    int symmetric(int r) { return int(next() % uint32_t(2 * r + 1)) - r; }
};

// A padded raster of D floats per pixel; the margin repeats the raster wrapped around, so that
// neighbourhood reads need no index wrapping.
struct Plane {
    int w = 0, h = 0, m = 0, D = 0;
    size_t stride = 0; // floats per padded row
    std::vector<float> px;

    void reset(int width, int height, int margin, int dims)
    {
        w = width;
        h = height;
        m = margin;
        D = dims;
        stride = size_t(w + 2 * m) * size_t(D);
        px.assign(stride * size_t(h + 2 * m), 0.f);
    }
    float* at(int x, int y) { return px.data() + size_t(y + m) * stride + size_t(x + m) * size_t(D); }
    const float* at(int x, int y) const { return px.data() + size_t(y + m) * stride + size_t(x + m) * size_t(D); }

    void wrapMargins()
    {
        if (m == 0)
            return;
        for (int y = 0; y < h; ++y) {
            for (int x = -m; x < 0; ++x)
                std::memcpy(at(x, y), at(wrapInt(x, w), y), sizeof(float) * size_t(D));
            for (int x = w; x < w + m; ++x)
                std::memcpy(at(x, y), at(wrapInt(x, w), y), sizeof(float) * size_t(D));
        }
        for (int y = -m; y < 0; ++y)
            std::memcpy(at(-m, y), at(-m, wrapInt(y, h)), sizeof(float) * stride);
        for (int y = h; y < h + m; ++y)
            std::memcpy(at(-m, y), at(-m, wrapInt(y, h)), sizeof(float) * stride);
    }
};

struct Centre {
    int32_t x = 0, y = 0;
    bool operator==(const Centre& o) const { return x == o.x && y == o.y; }
};

// One quantised direction and scale: where each neighbourhood offset reads the source.
struct Transform {
    float cosA = 1.f, sinA = 0.f, k = 1.f;
    struct Tap {
        int ix, iy; // integer part of the source offset
        float fx, fy; // bilinear fractions
        int nx, ny; // nearest pixel, for matching
    };
    std::vector<Tap> taps; // row by row, p x p
    // The inverse mapping, from a source offset to where it lies in the output: matching resamples
    // the output neighbourhood into the source's frame once per pixel, so that every candidate is
    // compared with plain source rows.
    std::vector<Tap> inverse;
    int inverseReach = 0;
    int reach = 0; // largest |offset| read, plus one for the bilinear neighbour
    // Rounded source step of k = 1, 2, 3 output pixels along x and along y. A turned or scaled
    // step is not a whole number of pixels; propagating from two and three pixels back as well
    // lets the field follow it without the rounding error piling up.
    int step[3][2][2] = { { { 1, 0 }, { 0, 1 } }, { { 2, 0 }, { 0, 2 } }, { { 3, 0 }, { 0, 3 } } };
};

#if defined(__SSE2__)
inline float horizontalSum(__m128 v)
{
    __m128 shuf = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1));
    __m128 sums = _mm_add_ps(v, shuf);
    shuf = _mm_movehl_ps(shuf, sums);
    sums = _mm_add_ss(sums, shuf);
    return _mm_cvtss_f32(sums);
}

// Adds the squared differences of o[0..len) and s[0..len) (len a multiple of 4) into the
// accumulators: eight floats a step into a0 and a1, a last four into tail (which may be a0).
inline void addSquaredDifferences(const float* o, const float* s, int len, __m128& a0, __m128& a1, __m128& tail)
{
    int k = 0;
    for (; k + 8 <= len; k += 8) {
        const __m128 d0 = _mm_sub_ps(_mm_loadu_ps(o + k), _mm_loadu_ps(s + k));
        const __m128 d1 = _mm_sub_ps(_mm_loadu_ps(o + k + 4), _mm_loadu_ps(s + k + 4));
        a0 = _mm_add_ps(a0, _mm_mul_ps(d0, d0));
        a1 = _mm_add_ps(a1, _mm_mul_ps(d1, d1));
    }
    if (k < len) {
        const __m128 d = _mm_sub_ps(_mm_loadu_ps(o + k), _mm_loadu_ps(s + k));
        tail = _mm_add_ps(tail, _mm_mul_ps(d, d));
    }
}
#endif

// Sum of squared differences of two neighbourhoods read row by row (rowLen floats, a multiple of
// 4); stops early once bound is reached.
inline float plainDistance(
    const float* o, size_t oStride, const float* s, size_t sStride, int rows, int rowLen, float bound)
{
#if defined(__SSE2__)
    // Two accumulators, so that the additions do not wait for each other.
    __m128 acc0 = _mm_setzero_ps(), acc1 = _mm_setzero_ps();
    float sum = 0.f;
    for (int r = 0; r < rows; ++r) {
        addSquaredDifferences(o, s, rowLen, acc0, acc1, acc0);
        sum = horizontalSum(_mm_add_ps(acc0, acc1));
        if (sum >= bound)
            return sum;
        o += oStride;
        s += sStride;
    }
    return sum;
#else
    float acc[4] = { 0.f, 0.f, 0.f, 0.f };
    for (int r = 0; r < rows; ++r) {
        for (int k = 0; k < rowLen; k += 4)
            for (int j = 0; j < 4; ++j) {
                const float d = o[k + j] - s[k + j];
                acc[j] += d * d;
            }
        const float sum = (acc[0] + acc[1]) + (acc[2] + acc[3]);
        if (sum >= bound)
            return sum;
        o += oStride;
        s += sStride;
    }
    return (acc[0] + acc[1]) + (acc[2] + acc[3]);
#endif
}

#if defined(__x86_64__) && defined(__GNUC__)
#define MORVIA_HAVE_AVX2_PATH 1
#include <immintrin.h>

// The same sum eight lanes at a time, for processors with AVX2 (chosen at run time).
__attribute__((target("avx2"))) float plainDistanceAvx2(
    const float* o, size_t oStride, const float* s, size_t sStride, int rows, int rowLen, float bound)
{
    // Two wide accumulators and one for a 4-float tail, so that the additions do not wait for
    // each other.
    __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
    __m128 tail = _mm_setzero_ps();
    float sum = 0.f;
    for (int r = 0; r < rows; ++r) {
        int k = 0;
        for (; k + 16 <= rowLen; k += 16) {
            const __m256 d0 = _mm256_sub_ps(_mm256_loadu_ps(o + k), _mm256_loadu_ps(s + k));
            const __m256 d1 = _mm256_sub_ps(_mm256_loadu_ps(o + k + 8), _mm256_loadu_ps(s + k + 8));
            acc0 = _mm256_add_ps(acc0, _mm256_mul_ps(d0, d0));
            acc1 = _mm256_add_ps(acc1, _mm256_mul_ps(d1, d1));
        }
        if (k + 8 <= rowLen) {
            const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(o + k), _mm256_loadu_ps(s + k));
            acc0 = _mm256_add_ps(acc0, _mm256_mul_ps(d, d));
            k += 8;
        }
        if (k < rowLen) {
            const __m128 d = _mm_sub_ps(_mm_loadu_ps(o + k), _mm_loadu_ps(s + k));
            tail = _mm_add_ps(tail, _mm_mul_ps(d, d));
        }
        const __m256 both = _mm256_add_ps(acc0, acc1);
        const __m128 half = _mm_add_ps(_mm256_castps256_ps128(both), _mm256_extractf128_ps(both, 1));
        sum = horizontalSum(_mm_add_ps(half, tail));
        if (sum >= bound)
            return sum;
        o += oStride;
        s += sStride;
    }
    return sum;
}

// out[0..D) += w * v[0..D), D a multiple of 4.
__attribute__((target("avx2"))) void accumulateAvx2(float* out, const float* v, float w, int D)
{
    int k = 0;
    const __m256 w8 = _mm256_set1_ps(w);
    for (; k + 8 <= D; k += 8)
        _mm256_storeu_ps(out + k, _mm256_add_ps(_mm256_loadu_ps(out + k), _mm256_mul_ps(w8, _mm256_loadu_ps(v + k))));
    if (k < D) {
        const __m128 w4 = _mm_set1_ps(w);
        _mm_storeu_ps(out + k, _mm_add_ps(_mm_loadu_ps(out + k), _mm_mul_ps(w4, _mm_loadu_ps(v + k))));
    }
}

bool hasAvx2()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

// out[0..D) += w * v[0..D).
inline void accumulate(float* out, const float* v, float w, int D)
{
#if defined(__SSE2__)
    const __m128 wv = _mm_set1_ps(w);
    for (int k = 0; k < D; k += 4)
        _mm_storeu_ps(out + k, _mm_add_ps(_mm_loadu_ps(out + k), _mm_mul_ps(wv, _mm_loadu_ps(v + k))));
#else
    for (int k = 0; k < D; ++k)
        out[k] += w * v[k];
#endif
}

// Bilinear read of D floats around p00 (one row up is p00 + stride).
inline void bilinear(const float* p00, size_t stride, int D, float fx, float fy, float* out)
{
#if defined(__SSE2__)
    // D is a multiple of 4 for every raster here.
    if ((D & 3) == 0) {
        const __m128 vx = _mm_set1_ps(fx), vy = _mm_set1_ps(fy);
        const float* p01 = p00 + D;
        const float* p10 = p00 + stride;
        const float* p11 = p10 + D;
        for (int k = 0; k < D; k += 4) {
            const __m128 a00 = _mm_loadu_ps(p00 + k), a01 = _mm_loadu_ps(p01 + k);
            const __m128 a10 = _mm_loadu_ps(p10 + k), a11 = _mm_loadu_ps(p11 + k);
            const __m128 a = _mm_add_ps(a00, _mm_mul_ps(_mm_sub_ps(a01, a00), vx));
            const __m128 b = _mm_add_ps(a10, _mm_mul_ps(_mm_sub_ps(a11, a10), vx));
            _mm_storeu_ps(out + k, _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), vy)));
        }
        return;
    }
#endif
    const float* p01 = p00 + D;
    const float* p10 = p00 + stride;
    const float* p11 = p10 + D;
    for (int k = 0; k < D; ++k) {
        const float a = p00[k] + (p01[k] - p00[k]) * fx;
        const float b = p10[k] + (p11[k] - p10[k]) * fx;
        out[k] = a + (b - a) * fy;
    }
}

// Turns the XY parts of the normal channels back by the transform's angle, as the patch kinds
// rotate sampled normals.
inline void rotateNormals(float* v, const std::vector<int>& normalDims, const Transform& t)
{
    for (int d : normalDims) {
        const float X = v[d], Y = v[d + 1];
        v[d] = X * t.cosA + Y * t.sinA;
        v[d + 1] = Y * t.cosA - X * t.sinA;
    }
}

// What a pyramid level holds.
struct Level {
    int sw = 0, sh = 0; // source size
    int ow = 0, oh = 0; // output size
    Plane S; // source features
    Plane O; // output features
    std::vector<float> T; // ow x oh x D: the values of pixels that do not change (or the start)
    std::vector<uint8_t> changeable; // ow x oh
    std::vector<uint8_t> active; // neighbourhood touches a changeable pixel
    std::vector<uint8_t> admissible; // sw x sh, empty: every centre in range
    std::vector<Centre> admissibleList;
    std::vector<uint16_t> xform; // per output pixel, empty when unguided
    int cx0 = 0, cx1 = 0, cy0 = 0, cy1 = 0; // centre range, inclusive
    std::vector<Centre> nnf;
    std::vector<float> dist; // pure distance of each entry
    std::vector<float> weight;
    std::vector<float> penalty; // sw x sh, empty when the occurrence term is off
};

} // namespace

struct TextureOptimiser::Impl {
    Inputs in;
    int p = 7, h0 = 3, lo = -3, hi = 3; // neighbourhood offsets lo .. hi
    int levelCount = 1;
    bool guided = false;
    // Channel layout of the all-layer raster (A) and of the features (F).
    int DA = 0, DF = 0;
    std::vector<int> layerOffset; // into A
    std::vector<int> normalDimsA, normalDimsF; // X channel of every normal layer
    std::vector<int> featureFromA; // A channel of feature channel k
    std::vector<float> featureWeight;
    Plane A0; // all channels of the source at full resolution
    std::vector<Transform> transforms;
    std::vector<int16_t> binToTransform;
    int reach = 0; // largest source reach of any transform in use
    int outputReach = 0; // largest output reach of their inverses
    std::vector<float> subpixel; // per match of the level being averaged: x, y offset (guided)
    std::vector<Level> levels;
    std::vector<std::vector<uint8_t>> changeableAt;
    std::vector<std::vector<float>> fixedAt;
    bool needFixed = false;
    double sourceVariance = 1.0;
    long long workTotal = 0, workDone = 0;
    int frameW = 0, frameH = 0; // the whole output a window lies in (the output itself if none)
    int lastPercent = -1;

#if defined(MORVIA_HAVE_AVX2_PATH)
    const bool avx2 = hasAvx2();
#endif

    explicit Impl(const Inputs& inputs)
        : in(inputs)
    {
    }

    bool cancelled() const
    {
        return in.cancel && in.cancel->load(std::memory_order_relaxed);
    }

    // Width of the frame on level l, and the window's corner there.
    int frameWidthAt(int l) const
    {
        int w = frameW;
        for (int k = 0; k < l; ++k)
            w = (w + 1) / 2;
        return w;
    }
    int frameXAt(int l) const
    {
        return in.frameX >> l;
    }
    int frameYAt(int l) const
    {
        return in.frameY >> l;
    }
    // Index of a level pixel in the frame: random draws depend on it, not on the window.
    uint64_t frameIndex(int l, int x, int y) const
    {
        return uint64_t(y + frameYAt(l)) * uint64_t(frameWidthAt(l)) + uint64_t(x + frameXAt(l));
    }

    void parallel(int tasks, const std::function<void(int)>& body)
    {
        if (in.singleThreaded) {
            for (int t = 0; t < tasks; ++t)
                body(t);
        } else {
            WorkerPool::instance().run(tasks, body);
        }
    }
    // Rows 0 .. rows - 1 in strips of kStripRows. A cancellable step waits before each strip
    // while the run is paused and skips the strips left once it is cancelled, so that both take
    // effect within a strip's work; the run then returns at its next check.
    void parallelRows(int rows, const std::function<void(int, int)>& body, bool cancellable = true)
    {
        const int strips = (rows + kStripRows - 1) / kStripRows;
        parallel(strips, [&](int s) {
            if (cancellable) {
                waitWhilePaused();
                if (cancelled())
                    return;
            }
            body(s * kStripRows, std::min(rows, (s + 1) * kStripRows));
        });
    }

    void waitWhilePaused() const
    {
        while (in.pause && in.pause->load(std::memory_order_relaxed) && !cancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void report()
    {
        if (!in.progress || workTotal <= 0)
            return;
        const int percent = int(std::min<long long>(100, workDone * 100 / workTotal));
        if (percent > lastPercent) {
            lastPercent = percent;
            in.progress(percent);
        }
    }

    // Structure is settled on the coarse levels, which are cheap: they get the full count; the
    // two finest levels only refine (an eighth and a sixteenth of it, at least one round).
    int iterationsAt(int l) const
    {
        if (l == 0)
            return std::max(1, in.iterations / 16);
        if (l == 1)
            return std::max(1, in.iterations / 8);
        return in.iterations;
    }

    // ---- Set-up ------------------------------------------------------------------------

    void layout()
    {
        const LayeredImage& src = *in.source;
        int offset = 0;
        for (int i = 0; i < src.layerCount(); ++i) {
            const Image* layer = src.layers[size_t(i)];
            layerOffset.push_back(offset);
            if (layer->format == PixelFormat::Normal)
                normalDimsA.push_back(offset);
            const bool feature = in.useAllLayers || i == 0;
            for (int c = 0; c < layer->channelCount(); ++c) {
                if (feature) {
                    if (layer->format == PixelFormat::Normal && c == 0)
                        normalDimsF.push_back(int(featureFromA.size()));
                    featureFromA.push_back(offset + c);
                    // 1 - dot(a, b) of unit normals is half their squared distance.
                    featureWeight.push_back(layer->format == PixelFormat::Normal ? float(M_SQRT1_2) : 1.f);
                }
            }
            offset += layer->channelCount();
        }
        DA = roundUp4(offset);
        DF = roundUp4(int(featureFromA.size()));
    }

    void buildTransforms()
    {
        guided = in.directionMap || in.scaleMap;
        binToTransform.assign(size_t(kAngleBins) * kMagnitudeBins, -1);
        if (!guided) {
            transforms.push_back(makeTransform(0, kMagnitudeZero));
            reach = transforms[0].reach;
        }
    }

    Transform makeTransform(int angleBin, int magnitudeBin) const
    {
        Transform t;
        const double a = double(angleBin) * 2.0 * M_PI / kAngleBins;
        t.cosA = float(std::cos(a));
        t.sinA = float(std::sin(a));
        if (angleBin == 0) {
            t.cosA = 1.f;
            t.sinA = 0.f;
        }
        t.k = float(std::exp2(double(magnitudeBin - kMagnitudeZero) / 8.0));
        for (int gy = lo; gy <= hi; ++gy)
            for (int gx = lo; gx <= hi; ++gx) {
                const float X = t.k * (t.cosA * float(gx) - t.sinA * float(gy));
                const float Y = t.k * (t.sinA * float(gx) + t.cosA * float(gy));
                Transform::Tap tap;
                tap.ix = int(std::floor(X));
                tap.iy = int(std::floor(Y));
                tap.fx = X - float(tap.ix);
                tap.fy = Y - float(tap.iy);
                tap.nx = int(std::lround(X));
                tap.ny = int(std::lround(Y));
                t.taps.push_back(tap);
                t.reach = std::max({ t.reach, std::abs(tap.ix) + 1, std::abs(tap.iy) + 1 });
                const float IX = (t.cosA * float(gx) + t.sinA * float(gy)) / t.k;
                const float IY = (-t.sinA * float(gx) + t.cosA * float(gy)) / t.k;
                Transform::Tap inv;
                inv.ix = int(std::floor(IX));
                inv.iy = int(std::floor(IY));
                inv.fx = IX - float(inv.ix);
                inv.fy = IY - float(inv.iy);
                inv.nx = int(std::lround(IX));
                inv.ny = int(std::lround(IY));
                t.inverse.push_back(inv);
                t.inverseReach = std::max({ t.inverseReach, std::abs(inv.ix) + 1, std::abs(inv.iy) + 1 });
            }
        for (int axis = 0; axis < 2; ++axis) {
            const float gx = axis == 0 ? 1.f : 0.f, gy = axis == 0 ? 0.f : 1.f;
            for (int k = 1; k <= 3; ++k) {
                t.step[k - 1][axis][0] = int(std::lround(float(k) * t.k * (t.cosA * gx - t.sinA * gy)));
                t.step[k - 1][axis][1] = int(std::lround(float(k) * t.k * (t.sinA * gx + t.cosA * gy)));
            }
        }
        return t;
    }

    // Transform bin of a full-resolution output position, read from the maps as the patch kinds
    // read them (proportional position, direction (0, 0) meaning none, the same scale formula).
    int binAt(int x, int y, int W, int H) const
    {
        auto mapCoord = [](int c, int outSize, uint32_t mapSize) {
            if (outSize <= 1)
                return 0;
            return int((float(c) / float(outSize - 1)) * float(mapSize - 1));
        };
        float ux = 0.f, uy = 1.f, s = 1.f;
        if (in.directionMap) {
            const Image* m = in.directionMap;
            const Pixel d = m->pixelAt(mapCoord(x, W, m->width), mapCoord(y, H, m->height));
            if (d[0] != 0.f || d[1] != 0.f) {
                ux = d[0];
                uy = d[1];
            }
        }
        if (in.scaleMap) {
            const Image* m = in.scaleMap;
            const float v = m->pixelAt(mapCoord(x, W, m->width), mapCoord(y, H, m->height))[0];
            s = v >= 1.f ? 1.f - (v - 1.f) * 0.1f : (1.f - v) * 2.f + 1.f;
        }
        float mag = std::sqrt(ux * ux + uy * uy) * s;
        if (!std::isfinite(mag) || mag <= 0.f)
            mag = 1.f;
        if (!std::isfinite(ux) || !std::isfinite(uy)) {
            ux = 0.f;
            uy = 1.f;
        }
        const double angle = std::atan2(double(ux), double(uy));
        const int a = wrapInt(int(std::lround(angle / (2.0 * M_PI) * kAngleBins)), kAngleBins);
        const int k
            = std::clamp(int(std::lround(std::log2(double(mag)) * 8.0)) + kMagnitudeZero, 0, kMagnitudeBins - 1);
        return a * kMagnitudeBins + k;
    }

    // Transform index of every output pixel of a level; new bins get their tap tables.
    void transformsFor(Level& L, int l)
    {
        const int W = frameW, H = frameH;
        std::vector<int> bins(size_t(L.ow) * size_t(L.oh));
        parallelRows(L.oh, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                for (int x = 0; x < L.ow; ++x) {
                    const int fx = std::min(W - 1, ((x + frameXAt(l)) << l) + ((1 << l) >> 1));
                    const int fy = std::min(H - 1, ((y + frameYAt(l)) << l) + ((1 << l) >> 1));
                    bins[size_t(y) * size_t(L.ow) + size_t(x)] = binAt(fx, fy, W, H);
                }
        });
        L.xform.resize(bins.size());
        for (size_t i = 0; i < bins.size(); ++i) {
            int16_t& t = binToTransform[size_t(bins[i])];
            if (t < 0) {
                t = int16_t(transforms.size());
                transforms.push_back(makeTransform(bins[i] / kMagnitudeBins, bins[i] % kMagnitudeBins));
            }
            L.xform[i] = uint16_t(t);
        }
    }

    // The source reach over every level decides the source margins; the transforms of all levels
    // are therefore made first.
    void sizes()
    {
        const Image* out0 = in.output->layers[0];
        const int W = int(out0->width), H = int(out0->height);
        const int sw = in.sourceWidth, sh = in.sourceHeight;
        levelCount = TextureOptimiser::levelCount(p, in.levels, sw, sh, frameW, frameH);
        levels.resize(size_t(levelCount));
        for (int l = 0; l < levelCount; ++l) {
            Level& L = levels[size_t(l)];
            L.sw = std::max(1, sw >> l);
            L.sh = std::max(1, sh >> l);
            L.ow = W;
            L.oh = H;
            for (int k = 0; k < l; ++k) {
                L.ow = (L.ow + 1) / 2;
                L.oh = (L.oh + 1) / 2;
            }
            if (guided)
                transformsFor(L, l);
        }
        for (const Transform& t : transforms) {
            reach = std::max(reach, t.reach);
            outputReach = std::max(outputReach, t.inverseReach);
        }
        for (int l = 0; l < levelCount; ++l) {
            Level& L = levels[size_t(l)];
            const int r = guided ? reach : std::max(-lo, hi);
            // Keep whole neighbourhoods inside the source when they fit; tiny sources wrap.
            if (L.sw > 2 * r) {
                L.cx0 = r;
                L.cx1 = L.sw - 1 - r;
            } else {
                L.cx0 = 0;
                L.cx1 = L.sw - 1;
            }
            if (L.sh > 2 * r) {
                L.cy0 = r;
                L.cy1 = L.sh - 1 - r;
            } else {
                L.cy0 = 0;
                L.cy1 = L.sh - 1;
            }
            workTotal += (long long)L.ow * L.oh * iterationsAt(l);
        }
    }

    // All source channels at full resolution, then the feature pyramid.
    void sourcePyramid()
    {
        const LayeredImage& src = *in.source;
        const int sw = in.sourceWidth, sh = in.sourceHeight;
        const int margin = reach + 2;
        A0.reset(sw, sh, margin, DA);
        parallelRows(sh, [&](int y0, int y1) {
            for (int i = 0; i < src.layerCount(); ++i) {
                const Image* layer = src.layers[size_t(i)];
                const int C = layer->channelCount();
                for (int y = y0; y < y1; ++y) {
                    const float* row = layer->row(uint32_t(y));
                    for (int x = 0; x < sw; ++x)
                        std::memcpy(A0.at(x, y) + layerOffset[size_t(i)], row + size_t(x) * size_t(C),
                            sizeof(float) * size_t(C));
                }
            }
        });
        A0.wrapMargins();

        Level& L0 = levels[0];
        L0.S.reset(sw, sh, margin, DF);
        parallelRows(sh, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                for (int x = 0; x < sw; ++x) {
                    const float* a = A0.at(x, y);
                    float* f = L0.S.at(x, y);
                    for (size_t k = 0; k < featureFromA.size(); ++k)
                        f[k] = a[featureFromA[k]] * featureWeight[k];
                }
        });
        L0.S.wrapMargins();
        {
            // Mean squared deviation per pixel, summed over the feature channels.
            std::vector<double> mean(size_t(DF), 0.0), sq(size_t(DF), 0.0);
            for (int y = 0; y < sh; ++y)
                for (int x = 0; x < sw; ++x) {
                    const float* f = L0.S.at(x, y);
                    for (int k = 0; k < DF; ++k) {
                        mean[size_t(k)] += f[k];
                        sq[size_t(k)] += double(f[k]) * f[k];
                    }
                }
            const double n = double(sw) * double(sh);
            sourceVariance = 0;
            for (int k = 0; k < DF; ++k)
                sourceVariance += std::max(0.0, sq[size_t(k)] / n - (mean[size_t(k)] / n) * (mean[size_t(k)] / n));
            sourceVariance = std::max(sourceVariance, 1e-6);
        }
        for (int l = 1; l < levelCount; ++l) {
            const Plane& F = levels[size_t(l - 1)].S;
            Level& L = levels[size_t(l)];
            L.S.reset(L.sw, L.sh, margin, DF);
            parallelRows(L.sh, [&](int y0, int y1) {
                for (int y = y0; y < y1; ++y)
                    for (int x = 0; x < L.sw; ++x) {
                        const int x0 = std::min(2 * x, F.w - 1), x1 = std::min(2 * x + 1, F.w - 1);
                        const int yy0 = std::min(2 * y, F.h - 1), yy1 = std::min(2 * y + 1, F.h - 1);
                        const float *a = F.at(x0, yy0), *b = F.at(x1, yy0), *c = F.at(x0, yy1), *d = F.at(x1, yy1);
                        float* o = L.S.at(x, y);
                        for (int k = 0; k < DF; ++k)
                            o[k] = 0.25f * ((a[k] + b[k]) + (c[k] + d[k]));
                    }
            });
            L.S.wrapMargins();
        }
    }

    // Admissible centres per level: a coarse centre is admissible when a full-resolution one
    // lies in its block; the finest level keeps exactly the given ones.
    void admissibility()
    {
        if (!in.admissible)
            return;
        const std::vector<uint8_t>& A = *in.admissible;
        for (int l = 0; l < levelCount; ++l) {
            Level& L = levels[size_t(l)];
            L.admissible.assign(size_t(L.sw) * size_t(L.sh), 0);
            for (int y = 0; y < in.sourceHeight; ++y)
                for (int x = 0; x < in.sourceWidth; ++x) {
                    if (!A[size_t(y) * size_t(in.sourceWidth) + size_t(x)])
                        continue;
                    const int X = x >> l, Y = y >> l;
                    if (X < L.sw && Y < L.sh)
                        L.admissible[size_t(Y) * size_t(L.sw) + size_t(X)] = 1;
                }
            for (int y = L.cy0; y <= L.cy1; ++y)
                for (int x = L.cx0; x <= L.cx1; ++x)
                    if (L.admissible[size_t(y) * size_t(L.sw) + size_t(x)])
                        L.admissibleList.push_back({ x, y });
            if (L.admissibleList.empty()) {
                // The centre range excludes every admitted centre (neighbourhoods rotated or
                // scaled beyond them): admit them regardless of the range.
                for (int y = 0; y < L.sh; ++y)
                    for (int x = 0; x < L.sw; ++x)
                        if (L.admissible[size_t(y) * size_t(L.sw) + size_t(x)])
                            L.admissibleList.push_back({ x, y });
                L.cx0 = 0;
                L.cx1 = L.sw - 1;
                L.cy0 = 0;
                L.cy1 = L.sh - 1;
            }
        }
    }

    // Which output pixels may change, and the values of those that may not, per level.
    void outputConstraints()
    {
        const Image* out0 = in.output->layers[0];
        const int W = int(out0->width), H = int(out0->height);
        needFixed = in.outputMask || in.seamsOnly || in.startFilled || in.changeable;
        changeableAt.resize(size_t(levelCount));
        std::vector<uint8_t>& c0 = changeableAt[0];
        c0.assign(size_t(W) * size_t(H), 1);
        const int band = in.seamsOnly ? seamBand(p, W, H) : 0;
        parallelRows(H, [&](int y0, int y1) {
            Pixel value(PixelFormat::Grey);
            if (in.outputMask)
                value = Pixel(in.outputMask->format);
            for (int y = y0; y < y1; ++y)
                for (int x = 0; x < W; ++x) {
                    bool ok = true;
                    if (in.seamsOnly)
                        ok = x < band || x >= W - band || y < band || y >= H - band;
                    if (ok && in.changeable)
                        ok = (*in.changeable)[size_t(y) * size_t(W) + size_t(x)] != 0;
                    if (ok && in.outputMask) {
                        const Image* m = in.outputMask;
                        m->sample(float(x + in.frameX) / float(frameW) * float(m->width),
                            float(y + in.frameY) / float(frameH) * float(m->height), 1, value);
                        ok = value[0] > 0.5f;
                    }
                    c0[size_t(y) * size_t(W) + size_t(x)] = ok ? 1 : 0;
                }
        });
        for (int l = 1; l < levelCount; ++l) {
            const Level& F = levels[size_t(l - 1)];
            const Level& L = levels[size_t(l)];
            const std::vector<uint8_t>& f = changeableAt[size_t(l - 1)];
            std::vector<uint8_t>& c = changeableAt[size_t(l)];
            c.assign(size_t(L.ow) * size_t(L.oh), 0);
            for (int y = 0; y < F.oh; ++y)
                for (int x = 0; x < F.ow; ++x)
                    if (f[size_t(y) * size_t(F.ow) + size_t(x)])
                        c[size_t(y >> 1) * size_t(L.ow) + size_t(x >> 1)] = 1;
        }
        if (!needFixed)
            return;

        // Features of what the output holds, averaged down the pyramid.
        fixedAt.resize(size_t(levelCount));
        std::vector<float>& t0 = fixedAt[0];
        t0.assign(size_t(W) * size_t(H) * size_t(DF), 0.f);
        const LayeredImage& out = *in.output;
        parallelRows(H, [&](int y0, int y1) {
            std::vector<float> all(static_cast<size_t>(DA), 0.f);
            for (int y = y0; y < y1; ++y)
                for (int x = 0; x < W; ++x) {
                    for (int i = 0; i < out.layerCount(); ++i) {
                        const Image* layer = out.layers[size_t(i)];
                        const int C = layer->channelCount();
                        std::memcpy(all.data() + layerOffset[size_t(i)],
                            layer->row(uint32_t(y)) + size_t(x) * size_t(C), sizeof(float) * size_t(C));
                    }
                    float* f = t0.data() + (size_t(y) * size_t(W) + size_t(x)) * size_t(DF);
                    for (size_t k = 0; k < featureFromA.size(); ++k)
                        f[k] = all[size_t(featureFromA[k])] * featureWeight[k];
                }
        });
        for (int l = 1; l < levelCount; ++l) {
            const Level& F = levels[size_t(l - 1)];
            const Level& L = levels[size_t(l)];
            const std::vector<float>& f = fixedAt[size_t(l - 1)];
            std::vector<float>& t = fixedAt[size_t(l)];
            t.assign(size_t(L.ow) * size_t(L.oh) * size_t(DF), 0.f);
            std::vector<float> count(size_t(L.ow) * size_t(L.oh), 0.f);
            for (int y = 0; y < F.oh; ++y)
                for (int x = 0; x < F.ow; ++x) {
                    const size_t ci = size_t(y >> 1) * size_t(L.ow) + size_t(x >> 1);
                    const float* v = f.data() + (size_t(y) * size_t(F.ow) + size_t(x)) * size_t(DF);
                    float* o = t.data() + ci * size_t(DF);
                    for (int k = 0; k < DF; ++k)
                        o[k] += v[k];
                    count[ci] += 1.f;
                }
            for (size_t i = 0; i < count.size(); ++i)
                for (int k = 0; k < DF; ++k)
                    t[i * size_t(DF) + size_t(k)] /= count[i];
        }
    }

    // A neighbourhood is active when it covers a changeable pixel (the output wraps).
    void activate(Level& L, int l)
    {
        const std::vector<uint8_t>& c = changeableAt[size_t(l)];
        const int w = L.ow, h = L.oh;
        std::vector<uint8_t> rows(c.size(), 0);
        // Neighbourhood of q covers q + lo .. q + hi.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t any = 0;
                for (int g = lo; g <= hi && !any; ++g)
                    any = c[size_t(y) * size_t(w) + size_t(wrapInt(x + g, w))];
                rows[size_t(y) * size_t(w) + size_t(x)] = any;
            }
        L.active.assign(c.size(), 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t any = 0;
                for (int g = lo; g <= hi && !any; ++g)
                    any = rows[size_t(wrapInt(y + g, h)) * size_t(w) + size_t(x)];
                L.active[size_t(y) * size_t(w) + size_t(x)] = any;
            }
    }

    // ---- Matching ----------------------------------------------------------------------

    bool admissibleCentre(const Level& L, Centre c) const
    {
        return L.admissible.empty() || L.admissible[size_t(c.y) * size_t(L.sw) + size_t(c.x)];
    }

    Centre randomCentre(const Level& L, PixelRandom& rng) const
    {
        if (!L.admissibleList.empty())
            return L.admissibleList[rng.next() % uint32_t(L.admissibleList.size())];
        Centre c;
        c.x = L.cx0 + int(rng.next() % uint32_t(L.cx1 - L.cx0 + 1));
        c.y = L.cy0 + int(rng.next() % uint32_t(L.cy1 - L.cy0 + 1));
        return c;
    }

    // The output neighbourhood of (x, y) resampled into the source's frame (guided passes):
    // p x p x DF floats, row by row, normals turned into the source's frame.
    void prepareNeighbourhood(const Level& L, int x, int y, float* nb) const
    {
        const Transform& t = transforms[L.xform[size_t(y) * size_t(L.ow) + size_t(x)]];
        const float* base = L.O.at(x, y);
        for (size_t tap = 0; tap < t.inverse.size(); ++tap) {
            const Transform::Tap& tp = t.inverse[tap];
            float* v = nb + tap * size_t(DF);
            bilinear(base + ptrdiff_t(tp.iy) * ptrdiff_t(L.O.stride) + ptrdiff_t(tp.ix) * DF, L.O.stride, DF, tp.fx,
                tp.fy, v);
            for (int d : normalDimsF) {
                const float X = v[d], Y = v[d + 1];
                v[d] = X * t.cosA - Y * t.sinA;
                v[d + 1] = X * t.sinA + Y * t.cosA;
            }
        }
    }

    // scratch holds DF floats (guided reads only); nb, when given, the prepared neighbourhood.
    float distance(const Level& L, int x, int y, Centre c, float bound, float* scratch, const float* nb = nullptr) const
    {
        if (nb) {
            const float* s = L.S.at(c.x + lo, c.y + lo);
            const size_t row = size_t(p) * size_t(DF);
#if defined(MORVIA_HAVE_AVX2_PATH)
            if (avx2)
                return plainDistanceAvx2(nb, row, s, L.S.stride, p, p * DF, bound);
#endif
            return plainDistance(nb, row, s, L.S.stride, p, p * DF, bound);
        }
        if (!guided) {
            const float* o = L.O.at(x + lo, y + lo);
            const float* s = L.S.at(c.x + lo, c.y + lo);
#if defined(MORVIA_HAVE_AVX2_PATH)
            if (avx2)
                return plainDistanceAvx2(o, L.O.stride, s, L.S.stride, p, p * DF, bound);
#endif
            return plainDistance(o, L.O.stride, s, L.S.stride, p, p * DF, bound);
        }
        const Transform& t = transforms[L.xform[size_t(y) * size_t(L.ow) + size_t(x)]];
        const float* base = L.S.at(c.x, c.y);
        float* v = scratch;
        float sum = 0.f;
#if defined(__SSE2__)
        // Three accumulators, so that the additions do not wait for each other.
        __m128 acc = _mm_setzero_ps(), acc1 = _mm_setzero_ps(), acc2 = _mm_setzero_ps();
#endif
        int tap = 0;
        for (int gy = lo; gy <= hi; ++gy) {
            const float* orow = L.O.at(x, y + gy);
            for (int gx = lo; gx <= hi; ++gx, ++tap) {
                const Transform::Tap& tp = t.taps[size_t(tap)];
                // Matching reads the nearest source pixel: a quarter of the reads of a bilinear
                // sample, and the averaging, which builds the output, still samples bilinearly.
                const float* n = base + ptrdiff_t(tp.ny) * ptrdiff_t(L.S.stride) + ptrdiff_t(tp.nx) * DF;
                if (!normalDimsF.empty()) {
                    std::memcpy(v, n, sizeof(float) * size_t(DF));
                    rotateNormals(v, normalDimsF, t);
                    n = v;
                }
                const float* sv = n;
                const float* o = orow + ptrdiff_t(gx) * DF;
#if defined(__SSE2__)
                addSquaredDifferences(o, sv, DF, acc, acc1, acc2);
#else
                for (int k = 0; k < DF; ++k) {
                    const float d = o[k] - sv[k];
                    sum += d * d;
                }
#endif
            }
#if defined(__SSE2__)
            sum = horizontalSum(_mm_add_ps(_mm_add_ps(acc, acc1), acc2));
#endif
            if (sum >= bound)
                return sum;
        }
        return sum;
    }

    Centre clampCentre(const Level& L, int x, int y) const
    {
        return { std::clamp(x, L.cx0, L.cx1), std::clamp(y, L.cy0, L.cy1) };
    }

    // Occurrence term: how often the source around each centre is already used, against the
    // count a uniform use would give.
    // It acts on the coarse levels, where the layout is decided; on the two finest levels it
    // would only pull matches towards worse neighbourhoods (measured).
    void occurrence(Level& L, int l)
    {
        if (in.uniformity <= 0.f || l <= 1) {
            L.penalty.clear();
            return;
        }
        std::vector<float> hist(size_t(L.sw) * size_t(L.sh), 0.f);
        double used = 0;
        for (size_t i = 0; i < L.nnf.size(); ++i)
            if (L.active[i]) {
                hist[size_t(L.nnf[i].y) * size_t(L.sw) + size_t(L.nnf[i].x)] += 1.f;
                used += 1;
            }
        // Box sum over the neighbourhood size, clamped at the source edges.
        std::vector<float> rows(hist.size(), 0.f);
        for (int y = 0; y < L.sh; ++y)
            for (int x = 0; x < L.sw; ++x) {
                float s = 0.f;
                for (int g = lo; g <= hi; ++g) {
                    const int xx = x + g;
                    if (xx >= 0 && xx < L.sw)
                        s += hist[size_t(y) * size_t(L.sw) + size_t(xx)];
                }
                rows[size_t(y) * size_t(L.sw) + size_t(x)] = s;
            }
        const double centres = L.admissibleList.empty() ? double(L.cx1 - L.cx0 + 1) * double(L.cy1 - L.cy0 + 1)
                                                        : double(L.admissibleList.size());
        const double expected = std::max(1e-6, used * double(p) * double(p) / std::max(1.0, centres));
        // In units of the source's own contrast, so that one weight suits faint and strong
        // textures alike.
        const float scale = float(double(in.uniformity) * sourceVariance * double(p) * double(p) / expected);
        L.penalty.assign(hist.size(), 0.f);
        for (int y = 0; y < L.sh; ++y)
            for (int x = 0; x < L.sw; ++x) {
                float s = 0.f;
                for (int g = lo; g <= hi; ++g) {
                    const int yy = y + g;
                    if (yy >= 0 && yy < L.sh)
                        s += rows[size_t(yy) * size_t(L.sw) + size_t(x)];
                }
                L.penalty[size_t(y) * size_t(L.sw) + size_t(x)] = s * scale;
            }
    }

    // One PatchMatch sweep: every active neighbourhood re-scores its match against the current
    // output, tries its neighbours' matches shifted by one pixel and a random search around the
    // best. Strips run in parallel; a strip reads rows outside itself from the field as it was
    // before the sweep, so the result does not depend on the order in which strips run.
    void sweep(Level& L, int l, int number)
    {
        const std::vector<Centre> before = L.nnf;
        const int dir = (number % 2 == 0) ? 1 : -1;
        // The coarse levels have placed the structures; on the two finest levels the search only
        // refines them nearby (measured: no loss of quality, half the candidates).
        const int searchStart = l <= 1 ? std::min(kFineSearchRadius, std::max(L.sw, L.sh)) : std::max(L.sw, L.sh);
        parallelRows(L.oh, [&](int y0, int y1) {
            if (cancelled())
                return;
            std::vector<float> scratch(static_cast<size_t>(DF));
            std::vector<float> neighbourhood(guided ? size_t(p) * size_t(p) * size_t(DF) : 0);
            const float* nb = guided ? neighbourhood.data() : nullptr;
            for (int yi = 0; yi < y1 - y0; ++yi) {
                const int y = dir > 0 ? y0 + yi : y1 - 1 - yi;
                for (int xi = 0; xi < L.ow; ++xi) {
                    const int x = dir > 0 ? xi : L.ow - 1 - xi;
                    const size_t idx = size_t(y) * size_t(L.ow) + size_t(x);
                    if (!L.active[idx])
                        continue;
                    PixelRandom rng(in.seed, uint64_t(l) * 1000003u + uint64_t(number), frameIndex(l, x, y));
                    Centre best = L.nnf[idx];
                    auto pen = [&](Centre c) {
                        return L.penalty.empty() ? 0.f : L.penalty[size_t(c.y) * size_t(L.sw) + size_t(c.x)];
                    };
                    if (guided)
                        prepareNeighbourhood(L, x, y, neighbourhood.data());
                    float bestE = distance(L, x, y, best, kInfinity, scratch.data(), nb) + pen(best);
                    auto tryCentre = [&](Centre c) {
                        if (c == best || !admissibleCentre(L, c))
                            return;
                        const float pc = pen(c);
                        if (pc >= bestE)
                            return;
                        const float d = distance(L, x, y, c, bestE - pc, scratch.data(), nb);
                        if (d + pc < bestE) {
                            bestE = d + pc;
                            best = c;
                        }
                    };
                    const Transform& t = guided ? transforms[L.xform[idx]] : transforms[0];
                    // Propagation from the neighbours already visited in x and in y (guided: also
                    // from two and three pixels back).
                    for (int k = 1; k <= (guided ? 3 : 1); ++k) {
                        const int(&st)[2][2] = t.step[k - 1];
                        const int nx = wrapInt(x - k * dir, L.ow);
                        const Centre n = L.nnf[size_t(y) * size_t(L.ow) + size_t(nx)];
                        tryCentre(clampCentre(L, n.x + dir * st[0][0], n.y + dir * st[0][1]));
                        const int ny = wrapInt(y - k * dir, L.oh);
                        const bool inside = ny >= y0 && ny < y1;
                        const Centre m = inside ? L.nnf[size_t(ny) * size_t(L.ow) + size_t(x)]
                                                : before[size_t(ny) * size_t(L.ow) + size_t(x)];
                        tryCentre(clampCentre(L, m.x + dir * st[1][0], m.y + dir * st[1][1]));
                    }
                    // Random search in shrinking windows around the best.
                    for (int radius = searchStart; radius >= 1; radius /= 2) {
                        const Centre c = clampCentre(L, best.x + rng.symmetric(radius), best.y + rng.symmetric(radius));
                        tryCentre(c);
                    }
                    L.nnf[idx] = best;
                    L.dist[idx] = std::max(0.f, bestE - pen(best));
                }
            }
        });
    }

    void weights(Level& L)
    {
        const float area = float(p * p);
        const float epsilon = float(kWeightEpsilon * sourceVariance);
        parallelRows(L.oh, [&](int y0, int y1) {
            for (size_t i = size_t(y0) * size_t(L.ow); i < size_t(y1) * size_t(L.ow); ++i)
                L.weight[i] = std::pow(L.dist[i] / area + epsilon, kWeightExponent);
        });
    }

    // ---- Voting ------------------------------------------------------------------------

    // Rebuilds the changeable pixels of a D-channel raster from the field: the average of what
    // every covering neighbourhood's match puts at the pixel, with the neighbourhoods' weights.
    // src is the source raster (features of this level, or all channels at full resolution),
    // normalDims its normal channels, write(x, y, values) stores a result.
    // Turned or scaled fields step by fractions of a pixel, which whole-pixel matches can only
    // round: each match gets the sub-pixel offset that its coherent neighbours imply (their match
    // less the step to them), so that the averaged samples line up instead of smearing.
    void refineCentres(const Level& L, int scale, bool cancellable)
    {
        subpixel.assign(size_t(L.ow) * size_t(L.oh) * 2, 0.f);
        parallelRows(
            L.oh,
            [&](int y0, int y1) {
                for (int y = y0; y < y1; ++y)
                    for (int x = 0; x < L.ow; ++x) {
                        const size_t q = size_t(y) * size_t(L.ow) + size_t(x);
                        const Transform& t = transforms[L.xform[q]];
                        const Centre c = L.nnf[q];
                        float sx = 0.f, sy = 0.f, n = 1.f;
                        const int dx[4] = { 1, -1, 0, 0 }, dy[4] = { 0, 0, 1, -1 };
                        for (int k = 0; k < 4; ++k) {
                            const Centre m = L.nnf[size_t(wrapInt(y + dy[k], L.oh)) * size_t(L.ow)
                                + size_t(wrapInt(x + dx[k], L.ow))];
                            const float gx = float(dx[k]) * float(scale), gy = float(dy[k]) * float(scale);
                            const float px = float(m.x - c.x) - t.k * (t.cosA * gx - t.sinA * gy) / float(scale);
                            const float py = float(m.y - c.y) - t.k * (t.sinA * gx + t.cosA * gy) / float(scale);
                            if (std::fabs(px) < 1.f && std::fabs(py) < 1.f) {
                                sx += px;
                                sy += py;
                                n += 1.f;
                            }
                        }
                        subpixel[2 * q] = std::clamp(sx / n, -0.5f, 0.5f);
                        subpixel[2 * q + 1] = std::clamp(sy / n, -0.5f, 0.5f);
                    }
            },
            cancellable);
    }

    template <typename Write>
    void vote(const Level& L, const Plane& src, const std::vector<int>& normalDims,
        const std::vector<uint8_t>& changeable, Write write, bool cancellable = true)
    {
        const int D = src.D;
        if (guided)
            refineCentres(L, 1, cancellable);
        parallelRows(
            L.oh,
            [&](int y0, int y1) {
                std::vector<float> acc(static_cast<size_t>(D)), v(static_cast<size_t>(D));
                for (int y = y0; y < y1; ++y)
                    for (int x = 0; x < L.ow; ++x) {
                        if (!changeable[size_t(y) * size_t(L.ow) + size_t(x)])
                            continue;
                        std::fill(acc.begin(), acc.end(), 0.f);
                        float wsum = 0.f;
                        // The neighbourhood centred at q - g covers this pixel at its offset g.
                        for (int gy = lo; gy <= hi; ++gy) {
                            const int qy = wrapInt(y - gy, L.oh);
                            for (int gx = lo; gx <= hi; ++gx) {

                                const int qx = wrapInt(x - gx, L.ow);
                                const size_t q = size_t(qy) * size_t(L.ow) + size_t(qx);
                                const Centre c = L.nnf[q];
                                const float w = L.weight[q];
                                if (!guided) {
#if defined(MORVIA_HAVE_AVX2_PATH)
                                    if (avx2) {
                                        accumulateAvx2(acc.data(), src.at(c.x + gx, c.y + gy), w, D);
                                        wsum += w;
                                        continue;
                                    }
#endif
                                    accumulate(acc.data(), src.at(c.x + gx, c.y + gy), w, D);
                                } else {
                                    const Transform& t = transforms[L.xform[q]];
                                    const Transform::Tap& tp = t.taps[size_t((gy - lo) * p + (gx - lo))];
                                    const float X = float(tp.ix) + tp.fx + subpixel[2 * q];
                                    const float Y = float(tp.iy) + tp.fy + subpixel[2 * q + 1];
                                    const int ix = int(std::floor(X)), iy = int(std::floor(Y));
                                    bilinear(src.at(c.x + ix, c.y + iy), src.stride, D, X - float(ix), Y - float(iy),
                                        v.data());
                                    rotateNormals(v.data(), normalDims, t);
                                    accumulate(acc.data(), v.data(), w, D);
                                }
                                wsum += w;
                            }
                        }
                        const float inv = wsum > 0.f ? 1.f / wsum : 0.f;
                        for (int k = 0; k < D; ++k)
                            acc[size_t(k)] *= inv;
                        write(x, y, acc.data());
                    }
            },
            cancellable);
    }

    void voteFeatures(Level& L, int l)
    {
        vote(L, L.S, normalDimsF, changeableAt[size_t(l)],
            [&](int x, int y, const float* v) { std::memcpy(L.O.at(x, y), v, sizeof(float) * size_t(DF)); });
        L.O.wrapMargins();
    }

    void voteOutput(const Level& L)
    {
        LayeredImage& out = *in.output;
        vote(
            L, A0, normalDimsA, changeableAt[0],
            [&](int x, int y, const float* v) {
                for (int i = 0; i < out.layerCount(); ++i) {
                    Image* layer = out.layers[size_t(i)];
                    const int C = layer->channelCount();
                    float* o = layer->row(uint32_t(y)) + size_t(x) * size_t(C);
                    std::memcpy(o, v + layerOffset[size_t(i)], sizeof(float) * size_t(C));
                    if (layer->format == PixelFormat::Normal)
                        PixelKernels::normalize3(o);
                }
            },
            false); // the result is written whole once it is begun
    }

    // A coarse level shown at full resolution: every changeable output pixel copies the source
    // pixel its coarse pixel's match puts there (turned and scaled as the match is), with no
    // averaging. Cheap, and sharp enough to show where the structures go.
    void drawLevel(const Level& L, int l)
    {
        LayeredImage& out = *in.output;
        const Image* out0 = out.layers[0];
        const int W = int(out0->width), H = int(out0->height);
        const float cell = float(1 << l);
        const std::vector<uint8_t>& c0 = changeableAt[0];
        parallelRows(H, [&](int y0, int y1) {
            std::vector<float> v(static_cast<size_t>(DA));
            for (int y = y0; y < y1; ++y)
                for (int x = 0; x < W; ++x) {
                    if (!c0[size_t(y) * size_t(W) + size_t(x)])
                        continue;
                    const int qx = std::min(L.ow - 1, x >> l), qy = std::min(L.oh - 1, y >> l);
                    const size_t q = size_t(qy) * size_t(L.ow) + size_t(qx);
                    const Centre c = L.nnf[q];
                    const Transform& t = guided ? transforms[L.xform[q]] : transforms[0];
                    // Offset from the coarse pixel's centre, in coarse pixels.
                    const float ux = (float(x - (qx << l)) + 0.5f) / cell - 0.5f;
                    const float uy = (float(y - (qy << l)) + 0.5f) / cell - 0.5f;
                    const float sx = float(c.x) + t.k * (t.cosA * ux - t.sinA * uy);
                    const float sy = float(c.y) + t.k * (t.sinA * ux + t.cosA * uy);
                    const float X = std::clamp((sx + 0.5f) * cell - 0.5f, 0.f, float(in.sourceWidth - 1));
                    const float Y = std::clamp((sy + 0.5f) * cell - 0.5f, 0.f, float(in.sourceHeight - 1));
                    const int ix = int(X), iy = int(Y);
                    bilinear(A0.at(ix, iy), A0.stride, DA, X - float(ix), Y - float(iy), v.data());
                    if (guided)
                        rotateNormals(v.data(), normalDimsA, t);
                    for (int i = 0; i < out.layerCount(); ++i) {
                        Image* layer = out.layers[size_t(i)];
                        const int C = layer->channelCount();
                        float* o = layer->row(uint32_t(y)) + size_t(x) * size_t(C);
                        std::memcpy(o, v.data() + layerOffset[size_t(i)], sizeof(float) * size_t(C));
                        if (layer->format == PixelFormat::Normal)
                            PixelKernels::normalize3(o);
                    }
                }
        });
    }

    // ---- Levels ------------------------------------------------------------------------

    void startLevel(Level& L, int l)
    {
        const int margin = std::max({ -lo, hi, guided ? outputReach + 1 : 0 });
        L.O.reset(L.ow, L.oh, margin, DF);
        activate(L, l);
        const size_t n = size_t(L.ow) * size_t(L.oh);
        L.dist.assign(n, 0.f);
        L.weight.assign(n, 1.f);
        if (needFixed) {
            const std::vector<float>& t = fixedAt[size_t(l)];
            for (int y = 0; y < L.oh; ++y)
                for (int x = 0; x < L.ow; ++x)
                    std::memcpy(L.O.at(x, y), t.data() + (size_t(y) * size_t(L.ow) + size_t(x)) * size_t(DF),
                        sizeof(float) * size_t(DF));
        }
    }

    void coarsest(Level& L, int l)
    {
        startLevel(L, l);
        L.nnf.resize(size_t(L.ow) * size_t(L.oh));
        // Coherent random blocks: each block of p x p output pixels copies one random source
        // block, so the first average is a patchwork of the source rather than its mean colour.
        // Blocks of the frame, so that a window gets the blocks a whole run gets there.
        const int bw = (frameWidthAt(l) + p - 1) / p;
        parallelRows(L.oh, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                for (int x = 0; x < L.ow; ++x) {
                    const int gx = x + frameXAt(l), gy = y + frameYAt(l);
                    const size_t block = size_t(gy / p) * size_t(bw) + size_t(gx / p);
                    PixelRandom rng(in.seed, 0xC0A25Eull, block);
                    const Centre c = randomCentre(L, rng);
                    Centre f = clampCentre(L, c.x + gx % p, c.y + gy % p);
                    if (!admissibleCentre(L, f))
                        f = c;
                    L.nnf[size_t(y) * size_t(L.ow) + size_t(x)] = f;
                }
        });
        if (!in.startFilled)
            voteFeatures(L, l);
        else
            L.O.wrapMargins();
    }

    void finer(Level& L, int l, const Level& C)
    {
        startLevel(L, l);
        L.nnf.resize(size_t(L.ow) * size_t(L.oh));
        parallelRows(L.oh, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                for (int x = 0; x < L.ow; ++x) {
                    const size_t ci = size_t(y >> 1) * size_t(C.ow) + size_t(x >> 1);
                    const Centre c = C.nnf[ci];
                    Centre f = clampCentre(L, 2 * c.x + (x & 1), 2 * c.y + (y & 1));
                    const size_t i = size_t(y) * size_t(L.ow) + size_t(x);
                    if (!admissibleCentre(L, f)) {
                        PixelRandom rng(in.seed, 0xF12Eull + uint64_t(l), frameIndex(l, x, y));
                        f = randomCentre(L, rng);
                    }
                    L.nnf[i] = f;
                    L.weight[i] = C.weight[ci];
                }
        });
        voteFeatures(L, l);
    }

    bool optimise(Level& L, int l)
    {
        const int n = iterationsAt(l);
        for (int it = 0; it < n; ++it) {
            waitWhilePaused();
            if (cancelled())
                return false;
            occurrence(L, l);
            sweep(L, l, it);
            if (cancelled())
                return false;
            weights(L);
            if (!(l == 0 && it == n - 1))
                voteFeatures(L, l);
            workDone += (long long)L.ow * L.oh;
            report();
        }
        return true;
    }

    bool run()
    {
        p = in.patchSize;
        h0 = p / 2;
        lo = -h0;
        hi = p - 1 - h0;
        {
            const Image* out0 = in.output->layers[0];
            frameW = in.frameWidth > 0 ? in.frameWidth : int(out0->width);
            frameH = in.frameHeight > 0 ? in.frameHeight : int(out0->height);
        }
        layout();
        buildTransforms();
        sizes();
        sourcePyramid();
        admissibility();
        outputConstraints();
        report();
        if (cancelled())
            return false;

        for (int l = levelCount - 1; l >= 0; --l) {
            Level& L = levels[size_t(l)];
            if (l == levelCount - 1)
                coarsest(L, l);
            else
                finer(L, l, levels[size_t(l + 1)]);
            if (!optimise(L, l))
                return false;
            if (in.levelDone && l > 0) {
                drawLevel(L, l);
                if (cancelled())
                    return false;
                in.levelDone(l, levelCount);
            }
            if (l + 1 < levelCount) {
                // The coarser level is no longer needed.
                Level& C = levels[size_t(l + 1)];
                C = Level();
            }
        }
        if (cancelled())
            return false;
        voteOutput(levels[0]);
        workDone = workTotal;
        report();
        if (in.levelDone)
            in.levelDone(0, levelCount);
        return true;
    }
};

TextureOptimiser::TextureOptimiser(const Inputs& inputs)
    : impl(new Impl(inputs))
{
}

TextureOptimiser::~TextureOptimiser()
{
    delete impl;
}

bool TextureOptimiser::run()
{
    return impl->run();
}

int TextureOptimiser::levelCount(int p, int levels, int sw, int sh, int W, int H)
{
    int count = 1;
    if (levels > 0) {
        count = levels;
    } else {
        // Down to a source of about 16 pixels: the coarsest level places the largest
        // structures, and measured quality keeps improving down to there.
        const int minSource = std::max(16, 2 * p + 2);
        while (count < 12 && std::min(sw, sh) >> count >= minSource && std::min(W, H) >> count >= 2 * p)
            ++count;
    }
    // Never below one pixel.
    while (count > 1 && (std::min(sw, sh) >> (count - 1) < 1 || std::min(W, H) >> (count - 1) < 1))
        --count;
    return count;
}

int TextureOptimiser::windowAlignmentX(int levelCount)
{
    return 1 << std::max(0, levelCount - 1);
}

int TextureOptimiser::windowAlignmentY(int levelCount)
{
    return kStripRows << std::max(0, levelCount - 1);
}

int TextureOptimiser::seamBand(int patchSize, int w, int h)
{
    const int side = std::min(w, h);
    const int band = std::max(2 * patchSize, side / 16);
    return std::max(1, std::min(band, side / 4));
}

} // namespace Weftor
