// Surface mask preprocessing and the masked source corners.
#include "PSGMasked.h"

#include "HaltonGenerator.h"
#include "ImageIO.h"
#include "MessageHandler.h"
#include "SynthesisRandom.h"

#include <algorithm>

namespace Weftor {

namespace {

// Fills next[k] with the smallest k' >= k whose entry is 0 (n when there is none), for the n
// entries data[0], data[stride], ... A window lo .. hi then holds no zero exactly when
// next[lo] > hi, which turns the per-pixel scan of the window into one comparison.
void nextZeroIndex(const uint8_t* data, int n, size_t stride, int* next)
{
    int nz = n;
    for (int k = n - 1; k >= 0; --k) {
        if (data[size_t(k) * stride] == 0)
            nz = k;
        next[k] = nz;
    }
}

} // namespace

void PSGMasked::next(int& x, int& y)
{
    if (maskOn && !candidates.empty()) {
        const double h = HaltonGenerator::shared().next();
        size_t index = size_t(h * double(candidates.size() - 1));
        index = std::min(index, candidates.size() - 1);
        x = candidates[index].first;
        y = candidates[index].second;
        return;
    }
    const int r1 = SynthesisRandom::next();
    const int r2 = SynthesisRandom::next();
    x = int((double(r1) / double(SynthesisRandom::kMax)) * double(width));
    y = int(double(height) * (double(r2) / double(SynthesisRandom::kMax)));
}

void PSGMasked::prepare(const LayeredImage* source)
{
    candidates.clear();
    maskOn = source && source->mask;
    if (!maskOn)
        return;
    MessageHandler::post(QStringLiteral("Preprocessing surface mask."), MessageLevel::Info);

    const Image* mask = source->mask;
    const int w = std::max(0, width), h = std::max(0, height);
    const size_t n = size_t(w) * size_t(h);
    std::vector<uint8_t> inside(n, 0), columnOk(n, 0), cornerOk(n, 0);

    // A mask without pixels admits nothing. Otherwise the mask is read pixel for pixel at the
    // source coordinates, not rescaled; a mask larger than the layers is read only over the
    // usable size.
    if (!mask->isEmpty() && uint32_t(w) <= mask->width && uint32_t(h) <= mask->height) {
        const int channel = source->effectiveMaskChannel();
        const int cc = mask->channelCount();
        for (int y = 0; y < h; ++y) {
            const float* row = mask->row(uint32_t(y));
            uint8_t* out = inside.data() + size_t(y) * w;
            for (int x = 0; x < w; ++x)
                out[x] = row[size_t(x) * cc + channel] > 0.f ? 1 : 0;
        }
    }

    // Window extents, in 64 bits so that no parameter combination overflows.
    const long long before = B;
    const long long after = (long long)P + B;

    MessageHandler::post(QStringLiteral("Filtering surface mask (phase Y)."), MessageLevel::Info);
    // Vertical phase: a column position qualifies on row y when the mask holds no gap from
    // y - B to y + P + B (rows beyond the image are not tested) and the column keeps clear of
    // the left and right edges. Each thread owns whole columns.
#pragma omp parallel
    {
        std::vector<int> next(size_t(h) + 1);
#pragma omp for schedule(static)
        for (int x = 0; x < w; ++x) {
            if (x <= before || x >= w - after)
                continue;
            nextZeroIndex(inside.data() + x, h, size_t(w), next.data());
            for (int y = 0; y < h; ++y) {
                const int lo = int(std::max(0LL, y - before));
                const long long hi = std::min((long long)h - 1, y + after);
                columnOk[size_t(y) * w + x] = next[size_t(lo)] > hi ? 1 : 0;
            }
        }
    }

    MessageHandler::post(QStringLiteral("Filtering surface mask (phase X)."), MessageLevel::Info);
    // Horizontal phase: a corner qualifies when every column position from x - B to x + P + B
    // qualified on its row and the row keeps clear of the bottom and top edges. Each thread
    // owns whole rows.
    const int lastRow = int(std::min<long long>(h, h - (long long)P)); // rows 0 .. h - P - 1
    const int lastColumn = int(std::min<long long>(w, w - after)); // x 0 .. w - B - P - 1
#pragma omp parallel
    {
        std::vector<int> next(size_t(w) + 1);
#pragma omp for schedule(static)
        for (int y = 0; y < lastRow; ++y) {
            if (y <= before || y >= h - after)
                continue;
            const uint8_t* ok = columnOk.data() + size_t(y) * w;
            nextZeroIndex(ok, w, 1, next.data());
            uint8_t* corner = cornerOk.data() + size_t(y) * w;
            for (int x = 0; x < lastColumn; ++x) {
                const int lo = int(std::max(0LL, x - before));
                const long long hi = std::min((long long)w - 1, x + after);
                corner[x] = next[size_t(lo)] > hi ? 1 : 0;
            }
        }
    }

    // Row by row, each row from left to right.
    size_t count = size_t(std::count(cornerOk.begin(), cornerOk.end(), uint8_t(1)));
    candidates.reserve(count);
    for (int y = 0; y < h; ++y) {
        const uint8_t* corner = cornerOk.data() + size_t(y) * w;
        for (int x = 0; x < w; ++x)
            if (corner[x])
                candidates.emplace_back(x, y);
    }

    if (candidates.empty()) {
        MessageHandler::post(QStringLiteral("Cannot find suitable source pixels for given pattern with. Mask is turned "
                                            "off. Try using smaller patch size!"),
            MessageLevel::Error);
        maskOn = false;
    }

    // The column result is kept on disk so that the user can see which part of the mask the
    // patch size leaves usable.
    if (w > 0 && h > 0) {
        Image dump(uint32_t(w), uint32_t(h), PixelFormat::Grey);
        if (!dump.isEmpty()) {
            for (size_t i = 0; i < n; ++i)
                dump.data[i] = columnOk[i] ? 1.f : 0.f;
            dump.sourceFormat = SourceFormat::PNG;
            dump.sampleDepth = SampleDepth::UInt8;
            saveImage(QString::fromLatin1(kMaskFileName), &dump);
        }
    }
}

} // namespace Weftor
