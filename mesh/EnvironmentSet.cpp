// Reading, repairing and replacing the environment sets of the 3D preview.
#include "EnvironmentSet.h"

#include "DataFiles.h"

#include "ImageIO.h"
#include "MessageHandler.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace {

// Brings any loaded layout to RGB with finite samples, which is what the GL_RGB upload reads.
bool toFiniteRgb(Image& image)
{
    if (image.isEmpty())
        return false;
    // The alpha channel goes first, so the checks below see the layout that remains.
    if (image.format == PixelFormat::RGBA)
        image.dropAlpha();
    if (image.format == PixelFormat::Grey) {
        // Expanded into a second image because reset() gives the original a new layout, and the
        // grey samples must be read before that.
        Image rgb(image.width, image.height, PixelFormat::RGB);
        if (rgb.isEmpty())
            return false;
        for (size_t i = 0; i < image.pixelCount(); ++i)
            rgb.data[i * 3] = rgb.data[i * 3 + 1] = rgb.data[i * 3 + 2] = image.data[i];
        image.reset(rgb.width, rgb.height, PixelFormat::RGB);
        rgb.copyPixelsTo(&image);
    }
    if (image.format == PixelFormat::Normal)
        image.format = PixelFormat::RGB; // same layout; an odd file, shown as colours
    if (image.format != PixelFormat::RGB || image.isEmpty())
        return false;
    // One NaN or infinity would otherwise spread through downsample(), since every average that
    // includes it becomes non-finite as well.
    for (size_t i = 0; i < image.sampleCount(); ++i)
        if (!std::isfinite(image.data[i]))
            image.data[i] = 0.f;
    return true;
}

} // namespace

QString EnvironmentSet::directoryName(int set)
{
    switch (set) {
    case 0:
        return "HotelRoom";
    case 1:
        return "Venice";
    case 2:
        return "Studio";
    default:
        return QString();
    }
}

QString EnvironmentSet::displayName(int set)
{
    switch (set) {
    case 0:
        return "Hotel room";
    case 1:
        return "Venice";
    case 2:
        return "Studio";
    default:
        return QString();
    }
}

QString EnvironmentSet::filePath(int set, int level)
{
    // The set is not range-checked here: an index outside 0-2 gives a path with an empty directory
    // name. Files count from 1, so level 3 of set 1 is Venice/envmap4.hdr.
    return DataFiles::path(QString("Textures/EnvMaps/%1/envmap%2.hdr").arg(directoryName(set)).arg(level + 1));
}

void EnvironmentSet::downsample(const Image& from, Image& to)
{
    // A side never drops below 1: 5 x 3 becomes 2 x 1, and 1 x 1 stays 1 x 1.
    const uint32_t w = std::max<uint32_t>(1, from.width / 2), h = std::max<uint32_t>(1, from.height / 2);
    // The target must not be the source, whose pixels would be lost here. It gets its new size
    // even when the source is rejected below.
    to.reset(w, h, PixelFormat::RGB);
    if (from.isEmpty() || from.format != PixelFormat::RGB || to.isEmpty())
        return;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            float* out = to.row(y) + size_t(x) * 3;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    // At width 5 the two output columns read columns 0 to 3, and column 4 is left
                    // out. Only a side of length 1 leads to a read past the edge.
                    const Pixel p = from.pixelAt(int32_t(2 * x + dx), int32_t(2 * y + dy));
                    // Adds a quarter of each of the four pixels, so the sum starts from what
                    // reset() left and depends on that being zero.
                    for (int c = 0; c < 3; ++c)
                        out[c] += p[c] / 4.f;
                }
        }
    to.copyAttributesFrom(from);
    to.format = PixelFormat::RGB;
}

void EnvironmentSet::makeNeutral()
{
    // 64 x 32 is enough for a gradient and keeps four halving levels.
    Image& base = levels[0];
    base.reset(64, 32, PixelFormat::RGB);
    for (uint32_t y = 0; y < base.height; ++y) {
        const float v = (float(y) + 0.5f) / float(base.height); // 0 looks down, 1 up
        // Runs from about 0.256 in the bottom row (v = 0.5 / 32) to about 0.644 in the top row (v
        // = 31.5 / 32).
        const float value = 0.25f + 0.4f * v;
        float* row = base.row(y);
        for (uint32_t x = 0; x < base.width * 3; ++x)
            row[x] = value;
    }
    // Ascending order matters, as each level is made from the one just filled: 32 x 16, 16 x 8,
    // then 8 x 4.
    for (int i = 1; i < kLevels; ++i)
        downsample(levels[i - 1], levels[i]);
    neutral = true;
}

bool EnvironmentSet::load(int set)
{
    // Returns before anything is changed, so the levels loaded earlier stay in place.
    if (set < 0 || set >= kSetCount)
        return false;
    for (int i = 0; i < kLevels; ++i) {
        const QString path = filePath(set, i);
        ImageFileInfo info;
        Image loaded;
        // The order matters: a missing file is never opened, and the conversion runs only on an
        // image that loaded.
        const bool ok = QFileInfo::exists(path) && loadImage(info, path, &loaded) && toFiniteRgb(loaded);
        if (!ok) {
            MessageHandler::post(QString("Unable to read the environment map \"%1\"; the \"%2\" environment is "
                                         "replaced by a neutral grey one.")
                                     .arg(path, displayName(set)),
                MessageLevel::Warning);
            // Overwrites the levels already read as well, so a failure at level 2 does not leave
            // levels 0 and 1 from the files beside grey ones.
            makeNeutral();
            return false;
        }
        levels[i].reset(loaded.width, loaded.height, PixelFormat::RGB);
        loaded.copyPixelsTo(&levels[i]);
        levels[i].copyAttributesFrom(loaded);
    }
    neutral = false;

    // A complete mipmap chain halves at every level; rebuild one that does not.
    bool halving = true;
    // Uses the same rounding as downsample(), so a rebuilt chain meets this rule. After 1024 x 512
    // the next level must be 512 x 256.
    for (int i = 1; i < kLevels; ++i)
        halving = halving && levels[i].width == std::max<uint32_t>(1, levels[i - 1].width / 2)
            && levels[i].height == std::max<uint32_t>(1, levels[i - 1].height / 2);
    if (!halving) {
        MessageHandler::post(QString("The levels of the \"%1\" environment do not halve in size; they are rebuilt "
                                     "from \"%2\".")
                                 .arg(displayName(set), filePath(set, 0)),
            MessageLevel::Warning);
        // Level 0 is kept as loaded; levels 1 to 3 lose their file contents and become plain box
        // reductions of it. The load still counts as successful, and the set is not marked
        // neutral.
        for (int i = 1; i < kLevels; ++i)
            downsample(levels[i - 1], levels[i]);
    }
    return true;
}
