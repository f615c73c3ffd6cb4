// Patch energy of a synthesised texture against its source, for the quality benchmark
// (bench/quality_benchmark.sh): for seeded random 8 x 8 windows of the output, the smallest RMS
// difference to any 8 x 8 window of the source, found by exhaustive search. Lower is better; the
// worst quarter (tail25) is where seams and artefacts show.
//
//     patch_energy SOURCE OUTPUT [WINDOWS [SEED]]
//
// prints "mean p90 tail25" with values in 0..1 (samples as read, colour channels only).
#include "Image.h"
#include "ImageIO.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr int kWindow = 8;

// The first three channels (or the grey one, repeated), as a plain RGB raster.
std::vector<float> rgbOf(const Image& img)
{
    std::vector<float> out(img.pixelCount() * 3);
    const int C = img.channelCount();
    for (size_t p = 0; p < img.pixelCount(); ++p)
        for (int c = 0; c < 3; ++c)
            out[p * 3 + size_t(c)] = img.data[p * size_t(C) + size_t(C >= 3 ? c : 0)];
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: patch_energy SOURCE OUTPUT [WINDOWS [SEED]]\n");
        return 2;
    }
    const int windows = argc > 3 ? std::atoi(argv[3]) : 3000;
    const unsigned seed = argc > 4 ? unsigned(std::atoi(argv[4])) : 1u;
    Image source, output;
    ImageFileInfo info;
    if (!loadImage(info, QString::fromLocal8Bit(argv[1]), &source)
        || !loadImage(info, QString::fromLocal8Bit(argv[2]), &output)) {
        std::fprintf(stderr, "cannot read the images\n");
        return 1;
    }
    const int sw = int(source.width), sh = int(source.height), ow = int(output.width), oh = int(output.height);
    if (sw < kWindow || sh < kWindow || ow < kWindow || oh < kWindow) {
        std::fprintf(stderr, "images smaller than the window\n");
        return 1;
    }
    const std::vector<float> S = rgbOf(source), O = rgbOf(output);

    std::mt19937 rng(seed);
    std::vector<std::pair<int, int>> corners(static_cast<size_t>(windows));
    for (auto& c : corners) {
        c.first = int(rng() % uint32_t(ow - kWindow + 1));
        c.second = int(rng() % uint32_t(oh - kWindow + 1));
    }

    // Exhaustive search with an early stop per window row once the best is beaten.
    std::vector<float> energy(static_cast<size_t>(windows));
    std::atomic<int> next { 0 };
    auto work = [&] {
        float win[kWindow * kWindow * 3];
        for (int i; (i = next.fetch_add(1)) < windows;) {
            const auto [x0, y0] = corners[size_t(i)];
            for (int y = 0; y < kWindow; ++y)
                std::copy_n(&O[(size_t(y0 + y) * size_t(ow) + size_t(x0)) * 3], kWindow * 3, &win[y * kWindow * 3]);
            float best = 1e30f;
            for (int sy = 0; sy + kWindow <= sh; ++sy)
                for (int sx = 0; sx + kWindow <= sw; ++sx) {
                    float sum = 0.f;
                    for (int y = 0; y < kWindow && sum < best; ++y) {
                        const float* s = &S[(size_t(sy + y) * size_t(sw) + size_t(sx)) * 3];
                        const float* w = &win[y * kWindow * 3];
                        float row[4] = { 0.f, 0.f, 0.f, 0.f };
                        for (int k = 0; k < kWindow * 3; k += 4)
                            for (int j = 0; j < 4; ++j) {
                                const float d = s[k + j] - w[k + j];
                                row[j] += d * d;
                            }
                        sum += (row[0] + row[1]) + (row[2] + row[3]);
                    }
                    best = std::min(best, sum);
                }
            energy[size_t(i)] = std::sqrt(best / float(kWindow * kWindow * 3));
        }
    };
    std::vector<std::thread> threads;
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < n; ++t)
        threads.emplace_back(work);
    for (std::thread& t : threads)
        t.join();

    std::vector<float> sorted = energy;
    std::sort(sorted.begin(), sorted.end());
    double mean = 0;
    for (float e : sorted)
        mean += e;
    mean /= double(sorted.size());
    const float p90 = sorted[std::min(sorted.size() - 1, size_t(0.9 * double(sorted.size())))];
    const size_t quarter = std::max<size_t>(1, sorted.size() / 4);
    double tail = 0;
    for (size_t i = sorted.size() - quarter; i < sorted.size(); ++i)
        tail += sorted[i];
    tail /= double(quarter);
    std::printf("%.4f %.4f %.4f\n", mean, double(p90), tail);
    return 0;
}
