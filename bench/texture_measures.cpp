// Measures of a synthesised texture against its source beside the patch energy, for the quality
// benchmark (bench/quality_benchmark.sh). Each reads the colour channels as grey or RGB in 0..1.
//
//     texture_measures copy SOURCE OUTPUT [PAIRS [SEED]]
//         Verbatim copying: for seeded random 8 x 8 output windows, the best source offset of the
//         window and of the window 32 px to its right (exhaustive search); prints the share of
//         pairs whose offsets agree within a pixel, i.e. a coherent copy at least 40 px wide.
//     texture_measures detail SOURCE OUTPUT
//         Prints "gradient std bias": the output's mean grey gradient magnitude over the source's,
//         its grey standard deviation over the source's, and its mean grey less the source's in
//         8-bit levels.
//     texture_measures seams SOURCE OUTPUT
//         A nearest-neighbour field (7 x 7 windows, PatchMatch) tells which source offset every
//         output pixel copies; a seam is where neighbours copy different offsets. Prints the
//         share of seam edges that lie on straight axis-aligned runs of 16 px or more.
//     texture_measures orient SOURCE OUTPUT A0 A1
//         For a direction field turning from A0 degrees at the left to A1 at the right: the median
//         over 8 column bands of the difference between the band's dominant orientation turned
//         back by the field and the source's, in degrees.
//
// Threads: MORVIA_MEASURE_THREADS (default 8), so that a shared machine keeps its other cores.
#include "Image.h"
#include "ImageIO.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace {

struct Raster {
    int w = 0, h = 0, c = 0;
    std::vector<float> v;
    const float* at(int x, int y) const { return v.data() + (size_t(y) * size_t(w) + size_t(x)) * size_t(c); }
};

Raster rgbOf(const Image& img)
{
    Raster r;
    r.w = int(img.width);
    r.h = int(img.height);
    r.c = 3;
    r.v.resize(img.pixelCount() * 3);
    const int C = img.channelCount();
    for (size_t p = 0; p < img.pixelCount(); ++p)
        for (int k = 0; k < 3; ++k)
            r.v[p * 3 + size_t(k)] = img.data[p * size_t(C) + size_t(C >= 3 ? k : 0)];
    return r;
}

Raster greyOf(const Raster& rgb)
{
    Raster g;
    g.w = rgb.w;
    g.h = rgb.h;
    g.c = 1;
    g.v.resize(size_t(rgb.w) * size_t(rgb.h));
    for (size_t p = 0; p < g.v.size(); ++p)
        g.v[p] = (rgb.v[3 * p] + rgb.v[3 * p + 1] + rgb.v[3 * p + 2]) / 3.f;
    return g;
}

int threadCount()
{
    const char* env = std::getenv("MORVIA_MEASURE_THREADS");
    const int n = env ? std::atoi(env) : 8;
    return std::max(1, n);
}

void parallelFor(int n, const std::function<void(int)>& body)
{
    std::atomic<int> next { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount(); ++t)
        threads.emplace_back([&] {
            for (int i; (i = next.fetch_add(1)) < n;)
                body(i);
        });
    for (std::thread& t : threads)
        t.join();
}

// Best source corner of the k x k output window at (x0, y0), read wrapped around the output.
void bestOffset(const Raster& S, const Raster& O, int x0, int y0, int k, int& bx, int& by)
{
    std::vector<float> win(size_t(k) * size_t(k) * 3);
    for (int y = 0; y < k; ++y)
        for (int x = 0; x < k; ++x)
            std::memcpy(
                &win[(size_t(y) * size_t(k) + size_t(x)) * 3], O.at((x0 + x) % O.w, (y0 + y) % O.h), sizeof(float) * 3);
    float best = 1e30f;
    bx = by = 0;
    for (int sy = 0; sy + k <= S.h; ++sy)
        for (int sx = 0; sx + k <= S.w; ++sx) {
            float sum = 0.f;
            for (int y = 0; y < k && sum < best; ++y) {
                const float* s = S.at(sx, sy + y);
                const float* w = &win[size_t(y) * size_t(k) * 3];
                for (int j = 0; j < 3 * k; ++j) {
                    const float d = s[j] - w[j];
                    sum += d * d;
                }
            }
            if (sum < best) {
                best = sum;
                bx = sx;
                by = sy;
            }
        }
}

int copyMeasure(const Raster& S, const Raster& O, int pairs, unsigned seed)
{
    constexpr int kWindow = 8, kApart = 32;
    std::mt19937 rng(seed);
    std::vector<std::pair<int, int>> at(static_cast<size_t>(pairs));
    for (auto& p : at) {
        p.first = int(rng() % uint32_t(O.w));
        p.second = int(rng() % uint32_t(O.h));
    }
    std::vector<int> agree(static_cast<size_t>(pairs), 0);
    parallelFor(pairs, [&](int i) {
        int ax, ay, bx, by;
        bestOffset(S, O, at[size_t(i)].first, at[size_t(i)].second, kWindow, ax, ay);
        bestOffset(S, O, (at[size_t(i)].first + kApart) % O.w, at[size_t(i)].second, kWindow, bx, by);
        agree[size_t(i)] = std::abs(bx - ax - kApart) <= 1 && std::abs(by - ay) <= 1;
    });
    int n = 0;
    for (int a : agree)
        n += a;
    std::printf("%.3f\n", double(n) / double(pairs));
    return 0;
}

double meanGradient(const Raster& g)
{
    double sum = 0;
    for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x) {
            const float gx = g.at(std::min(g.w - 1, x + 1), y)[0] - g.at(std::max(0, x - 1), y)[0];
            const float gy = g.at(x, std::min(g.h - 1, y + 1))[0] - g.at(x, std::max(0, y - 1))[0];
            sum += std::sqrt(double(gx) * gx + double(gy) * gy);
        }
    return sum / (double(g.w) * double(g.h));
}

void meanStd(const Raster& g, double& mean, double& sd)
{
    double s = 0, q = 0;
    for (float v : g.v) {
        s += v;
        q += double(v) * v;
    }
    const double n = double(g.v.size());
    mean = s / n;
    sd = std::sqrt(std::max(0.0, q / n - mean * mean));
}

int detail(const Raster& S, const Raster& O)
{
    const Raster gs = greyOf(S), go = greyOf(O);
    double ms, ss, mo, so;
    meanStd(gs, ms, ss);
    meanStd(go, mo, so);
    std::printf("%.3f %.3f %.3f\n", meanGradient(go) / std::max(1e-9, meanGradient(gs)), so / std::max(1e-9, ss),
        (mo - ms) * 255.0);
    return 0;
}

int seams(const Raster& S, const Raster& O)
{
    constexpr int kH = 3, kIterations = 6, kRun = 16; // 7 x 7 windows
    const int cx0 = kH, cx1 = S.w - 1 - kH, cy0 = kH, cy1 = S.h - 1 - kH;
    const int W = O.w, H = O.h;
    auto dist = [&](int x, int y, int sx, int sy, float bound) {
        float sum = 0.f;
        for (int dy = -kH; dy <= kH && sum < bound; ++dy) {
            const int oy = ((y + dy) % H + H) % H;
            for (int dx = -kH; dx <= kH; ++dx) {
                const float* o = O.at(((x + dx) % W + W) % W, oy);
                const float* s = S.at(sx + dx, sy + dy);
                for (int k = 0; k < 3; ++k) {
                    const float d = o[k] - s[k];
                    sum += d * d;
                }
            }
        }
        return sum;
    };
    std::vector<int> fx(size_t(W) * size_t(H)), fy(fx.size());
    std::vector<float> fd(fx.size());
    std::mt19937 rng(7);
    for (size_t i = 0; i < fx.size(); ++i) {
        fx[i] = cx0 + int(rng() % uint32_t(cx1 - cx0 + 1));
        fy[i] = cy0 + int(rng() % uint32_t(cy1 - cy0 + 1));
        fd[i] = dist(int(i % size_t(W)), int(i / size_t(W)), fx[i], fy[i], 1e30f);
    }
    // Strips of rows in parallel; propagation within a strip, random search everywhere.
    constexpr int kStrip = 16;
    for (int it = 0; it < kIterations; ++it) {
        const int dir = it % 2 == 0 ? 1 : -1;
        parallelFor((H + kStrip - 1) / kStrip, [&](int strip) {
            std::mt19937 r(unsigned(it * 100003 + strip));
            const int y0 = strip * kStrip, y1 = std::min(H, y0 + kStrip);
            for (int yi = y0; yi < y1; ++yi) {
                const int y = dir > 0 ? yi : y0 + y1 - 1 - yi;
                for (int xi = 0; xi < W; ++xi) {
                    const int x = dir > 0 ? xi : W - 1 - xi;
                    const size_t i = size_t(y) * size_t(W) + size_t(x);
                    auto tryIt = [&](int sx, int sy) {
                        sx = std::clamp(sx, cx0, cx1);
                        sy = std::clamp(sy, cy0, cy1);
                        const float d = dist(x, y, sx, sy, fd[i]);
                        if (d < fd[i]) {
                            fd[i] = d;
                            fx[i] = sx;
                            fy[i] = sy;
                        }
                    };
                    const int px = x - dir;
                    if (px >= 0 && px < W)
                        tryIt(fx[i - size_t(dir)] + dir, fy[i - size_t(dir)]);
                    const int py = y - dir;
                    if (py >= y0 && py < y1) {
                        const size_t j = size_t(py) * size_t(W) + size_t(x);
                        tryIt(fx[j], fy[j] + dir);
                    }
                    for (int rad = std::max(S.w, S.h); rad >= 1; rad /= 2)
                        tryIt(fx[i] + int(r() % uint32_t(2 * rad + 1)) - rad,
                            fy[i] + int(r() % uint32_t(2 * rad + 1)) - rad);
                }
            }
        });
    }
    auto differs = [&](size_t a, size_t b, int ox, int oy) {
        return std::abs(fx[b] - fx[a] - ox) > 1 || std::abs(fy[b] - fy[a] - oy) > 1;
    };
    long long total = 0, straight = 0;
    // Edges between x and x + 1 form vertical seams; runs along y.
    for (int x = 0; x + 1 < W; ++x) {
        int run = 0;
        for (int y = 0; y <= H; ++y) {
            const bool seam
                = y < H && differs(size_t(y) * size_t(W) + size_t(x), size_t(y) * size_t(W) + size_t(x + 1), 1, 0);
            if (seam) {
                ++run;
                ++total;
            } else {
                if (run >= kRun)
                    straight += run;
                run = 0;
            }
        }
    }
    for (int y = 0; y + 1 < H; ++y) {
        int run = 0;
        for (int x = 0; x <= W; ++x) {
            const bool seam
                = x < W && differs(size_t(y) * size_t(W) + size_t(x), size_t(y + 1) * size_t(W) + size_t(x), 0, 1);
            if (seam) {
                ++run;
                ++total;
            } else {
                if (run >= kRun)
                    straight += run;
                run = 0;
            }
        }
    }
    std::printf("%.3f\n", total > 0 ? double(straight) / double(total) : 0.0);
    return 0;
}

// Dominant orientation (radians, 0 .. pi) of the grey gradients over columns x0 .. x1 - 1, by the
// doubled-angle mean of the structure tensor.
double orientation(const Raster& g, int x0, int x1)
{
    double c = 0, s = 0;
    for (int y = 1; y + 1 < g.h; ++y)
        for (int x = std::max(1, x0); x < std::min(g.w - 1, x1); ++x) {
            const double gx = g.at(x + 1, y)[0] - g.at(x - 1, y)[0];
            const double gy = g.at(x, y + 1)[0] - g.at(x, y - 1)[0];
            c += gx * gx - gy * gy;
            s += 2 * gx * gy;
        }
    double a = 0.5 * std::atan2(s, c);
    if (a < 0)
        a += M_PI;
    return a;
}

int orient(const Raster& S, const Raster& O, double a0, double a1)
{
    constexpr int kBands = 8;
    const Raster gs = greyOf(S), go = greyOf(O);
    const double source = orientation(gs, 0, gs.w);
    auto wrap = [](double d) { // into -90 .. 90 degrees
        d = std::fmod(d, 180.0);
        if (d > 90)
            d -= 180;
        if (d < -90)
            d += 180;
        return d;
    };
    double best = 1e9;
    for (int sign = -1; sign <= 1; sign += 2) {
        std::vector<double> err;
        for (int b = 0; b < kBands; ++b) {
            const int x0 = b * go.w / kBands, x1 = (b + 1) * go.w / kBands;
            const double centre = 0.5 * (x0 + x1 - 1) / double(go.w - 1);
            const double field = a0 + (a1 - a0) * centre;
            const double got = orientation(go, x0, x1) * 180.0 / M_PI;
            err.push_back(std::fabs(wrap(got - sign * field - source * 180.0 / M_PI)));
        }
        std::sort(err.begin(), err.end());
        best = std::min(best, 0.5 * (err[kBands / 2 - 1] + err[kBands / 2]));
    }
    std::printf("%.1f\n", best);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: texture_measures copy|detail|seams|orient SOURCE OUTPUT [...]\n");
        return 2;
    }
    Image source, output;
    ImageFileInfo info;
    if (!loadImage(info, QString::fromLocal8Bit(argv[2]), &source)
        || !loadImage(info, QString::fromLocal8Bit(argv[3]), &output)) {
        std::fprintf(stderr, "cannot read the images\n");
        return 1;
    }
    if (source.width < 16 || source.height < 16 || output.width < 16 || output.height < 16) {
        std::fprintf(stderr, "images smaller than 16 x 16\n");
        return 1;
    }
    const Raster S = rgbOf(source), O = rgbOf(output);
    const std::string what = argv[1];
    if (what == "copy")
        return copyMeasure(S, O, argc > 4 ? std::atoi(argv[4]) : 400, argc > 5 ? unsigned(std::atoi(argv[5])) : 1u);
    if (what == "detail")
        return detail(S, O);
    if (what == "seams")
        return seams(S, O);
    if (what == "orient" && argc > 5)
        return orient(S, O, std::atof(argv[4]), std::atof(argv[5]));
    std::fprintf(stderr, "unknown measure %s\n", argv[1]);
    return 2;
}
