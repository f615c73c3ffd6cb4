// Image files to guidance maps.
#include "MapImageImport.h"

#include "Image.h"

#include <QString>

namespace {

bool usable(const Image* map, const Image& file, QString* why)
{
    if (!map || map->isEmpty()) {
        if (why)
            *why = "there is no map to load into";
        return false;
    }
    if (file.isEmpty()) {
        if (why)
            *why = "the file holds no image";
        return false;
    }
    return true;
}

// Fills every texel of map from the file, stretched over the whole map, one sample of the given
// format per texel; store writes the sample into the texel (of the map's channel count).
template <typename Store> void resampleInto(Image* map, const Image& file, PixelFormat sampleFormat, Store store)
{
    const uint32_t W = map->width, H = map->height;
    const int C = map->channelCount();
    const float w = float(file.width), h = float(file.height);
#pragma omp parallel for schedule(static)
    for (int64_t j = 0; j < int64_t(H); ++j) {
        Pixel s(sampleFormat);
        float* row = map->row(uint32_t(j));
        for (uint32_t i = 0; i < W; ++i) {
            file.sample(float(i) / float(W) * w, float(j) / float(H) * h, 1, s);
            store(row + size_t(i) * C, s, C);
        }
    }
}

} // namespace

bool MapImageImport::importDirectionMap(Image* map, Image& file, QString* why)
{
    if (!usable(map, file, why))
        return false;
    file.toNormalMap(false, false, true, true);
    if (file.format != PixelFormat::Normal) {
        // One channel cannot say which way a direction points.
        if (why)
            *why = "a direction map needs a colour image (red for x, green for y)";
        return false;
    }
    resampleInto(map, file, PixelFormat::Normal, [](float* texel, const Pixel& s, int C) {
        for (int c = 0; c < 3 && c < C; ++c)
            texel[c] = s[c];
    });
    return true;
}

bool MapImageImport::importMask(Image* mask, const Image& file, QString* why)
{
    if (!usable(mask, file, why))
        return false;
    const PixelFormat format = mask->format;
    Image fresh(file.width, file.height, format);
    if (fresh.isEmpty()) {
        if (why)
            *why = "not enough memory for a mask of that size";
        return false;
    }
    const int C = fresh.channelCount(), FC = file.channelCount();
    for (uint32_t j = 0; j < file.height; ++j) {
        const float* src = file.row(j);
        float* dst = fresh.row(j);
        for (uint32_t i = 0; i < file.width; ++i) {
            const float v = src[size_t(i) * FC] > 0.5f ? 1.f : 0.f;
            for (int c = 0; c < C; ++c)
                dst[size_t(i) * C + c] = v;
        }
    }
    // Replace the storage only once the new mask is complete.
    std::swap(mask->data, fresh.data);
    std::swap(mask->width, fresh.width);
    std::swap(mask->height, fresh.height);
    return true;
}

bool MapImageImport::importScaleMap(Image* map, const Image& file, QString* why)
{
    if (!usable(map, file, why))
        return false;
    resampleInto(map, file, file.format, [](float* texel, const Pixel& s, int) { texel[0] = s[0] * 2.f; });
    return true;
}

void MapImageImport::prepareDirectionExport(Image* map)
{
    map->sampleDepth = SampleDepth::UInt8;
    map->xyUnsigned = true;
    map->zUnsigned = true;
}
