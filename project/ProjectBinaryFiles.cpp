// Reading and writing of the map, output-mask and generator-cache files.
#include "ProjectBinaryFiles.h"

#include "AtomicFile.h"
#include "DirectionMapData.h"
#include "FileCommit.h"
#include "MessageHandler.h"
#include "MixedSurfaceData.h"
#include "Project.h"
#include "RecordFileNames.h"
#include "ScaleMapData.h"
#include "SurfaceGenerator.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace ProjectData {

namespace {

// Most layers a generator cache may hold; surfaces have a handful.
constexpr int64_t kMaxCacheLayers = 64;
// Source formats are Morvia's six codes or, for other files, the image library's own file-type
// codes, which end at 36 (JPEG XR) in FreeImage 3.18.
constexpr int64_t kMaxSourceFormatCode = 36;

// The sample depths an image of the given format can carry: what the image reader gives files
// of that layout, and so what saving can write back. Grey images come in every integer and
// float type; colour images in 8 and 16 bits and float.
bool depthFits(PixelFormat format, int64_t depth)
{
    switch (SampleDepth(depth)) {
    case SampleDepth::UInt8:
    case SampleDepth::UInt16:
    case SampleDepth::Float32:
        return true;
    case SampleDepth::Int16:
    case SampleDepth::UInt32:
    case SampleDepth::Int32:
        return format == PixelFormat::Grey;
    }
    return false;
}

// Opening anything but a regular file (a FIFO, a device) could block the load for ever.
bool openRegular(QFile& file, const QString& kind, const QString& path)
{
    if (!QFileInfo(path).isFile()) {
        MessageHandler::post(
            QStringLiteral("Cannot read %1 file %2: it is not a regular file.").arg(kind, path), MessageLevel::Error);
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        MessageHandler::post(
            QStringLiteral("Cannot read %1 file %2: it cannot be opened.").arg(kind, path), MessageLevel::Error);
        return false;
    }
    return true;
}
// Longest header word the reader accepts.
constexpr int kMaxWordBytes = 4096;
// Deflate never compresses better than about 1032:1, so a block of L bytes cannot hold more
// than this many; a header that claims a larger image is refused before anything is allocated.
uint64_t maxInflatedSize(uint64_t compressed)
{
    return compressed * 1100 + 4096;
}

bool isHeaderSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// ---- Writing ------------------------------------------------------------------------------

class BlockWriter {
public:
    void number(int64_t v)
    {
        bytes += std::to_string(v);
        bytes += ' ';
    }
    void word(const QString& name)
    {
        bytes += headerWord(name).toUtf8().toStdString();
        bytes += ' ';
    }
    // The samples of image, little-endian, compressed at level 9.
    static bool compress(const Image& image, std::vector<Bytef>& compressed)
    {
        const float* src = image.data;
        const uLong n = uLong(image.sampleCount() * sizeof(float));
#if Q_BYTE_ORDER == Q_BIG_ENDIAN
        std::vector<float> samples(image.data, image.data + image.sampleCount());
        for (float& f : samples) {
            uint32_t u;
            std::memcpy(&u, &f, 4);
            u = qToLittleEndian(u);
            std::memcpy(&f, &u, 4);
        }
        src = samples.data();
#endif
        uLongf length = compressBound(n);
        compressed.resize(length);
        if (compress2(compressed.data(), &length, reinterpret_cast<const Bytef*>(src), n, 9) != Z_OK
            || length > UINT32_MAX)
            return false;
        compressed.resize(length);
        return true;
    }
    void raw(const std::vector<Bytef>& data)
    {
        bytes.append(reinterpret_cast<const char*>(data.data()), data.size());
    }
    // L, one space and the compressed samples of image.
    bool block(const Image& image)
    {
        std::vector<Bytef> compressed;
        if (!compress(image, compressed))
            return false;
        number(int64_t(compressed.size()));
        raw(compressed);
        return true;
    }
    // Into commit when given (renamed with the rest of its set), else straight over path.
    bool save(const QString& path, FileCommit* commit) const
    {
        if (commit) {
            AtomicFile* file = commit->stage(path);
            if (!file)
                return false;
            if (!file->write(bytes.data(), bytes.size()) || !file->finish()) {
                commit->fail(path, file->errorString());
                return false;
            }
            return true;
        }
        AtomicFile file(path);
        return file.open() && file.write(bytes.data(), bytes.size()) && file.commit();
    }

private:
    std::string bytes;
};

// ---- Reading ------------------------------------------------------------------------------

struct ReadError {
    QString reason;
};

// Reads one header item at a time from an open file; every item must end in white space, which
// is consumed with it (for the item before a block that is the one separating space).
class HeaderReader {
public:
    explicit HeaderReader(QFile& f)
        : file(f)
        , size(f.size())
    {
    }

    bool number(int64_t& value, int64_t lo, int64_t hi)
    {
        char c = 0;
        if (!skipSpace(c))
            return false;
        bool negative = false;
        if (c == '-' || c == '+') {
            negative = c == '-';
            if (!file.getChar(&c))
                return false;
        }
        int digits = 0;
        int64_t v = 0;
        while (c >= '0' && c <= '9') {
            if (++digits > 18)
                return false;
            v = v * 10 + (c - '0');
            if (!file.getChar(&c))
                return false;
        }
        if (digits == 0 || !isHeaderSpace(c))
            return false;
        value = negative ? -v : v;
        return value >= lo && value <= hi;
    }

    bool word(QByteArray& out)
    {
        char c = 0;
        if (!skipSpace(c))
            return false;
        out.clear();
        while (!isHeaderSpace(c)) {
            if (out.size() >= kMaxWordBytes)
                return false;
            out.append(c);
            if (!file.getChar(&c))
                return false;
        }
        return true;
    }

    // The L bytes after the header, inflated into a new Image of the given size and format.
    std::unique_ptr<Image> block(int64_t length, uint32_t width, uint32_t height, PixelFormat format, ReadError& error)
    {
        const uint64_t n = uint64_t(width) * height * uint64_t(channelCount(format)) * sizeof(float);
        if (uint64_t(length) > uint64_t(size - file.pos())) {
            error.reason = QStringLiteral("the compressed block is longer than the file");
            return nullptr;
        }
        if (n > maxInflatedSize(uint64_t(length))) {
            error.reason
                = QStringLiteral("the compressed block is too short for a %1 x %2 image").arg(width).arg(height);
            return nullptr;
        }
        std::vector<Bytef> compressed(static_cast<size_t>(length));
        if (length > 0 && file.read(reinterpret_cast<char*>(compressed.data()), length) != length) {
            error.reason = QStringLiteral("the compressed block cannot be read");
            return nullptr;
        }
        auto image = std::make_unique<Image>(width, height, format);
        if (image->isEmpty()) {
            error.reason = QStringLiteral("there is not enough memory for a %1 x %2 image").arg(width).arg(height);
            return nullptr;
        }
        uLongf destLength = uLongf(n);
        const int status
            = uncompress(reinterpret_cast<Bytef*>(image->data), &destLength, compressed.data(), uLong(length));
        if (status != Z_OK || destLength != n) {
            error.reason = QStringLiteral("the compressed block does not inflate to the image size");
            return nullptr;
        }
#if Q_BYTE_ORDER == Q_BIG_ENDIAN
        for (size_t i = 0; i < image->sampleCount(); ++i) {
            uint32_t u;
            std::memcpy(&u, image->data + i, 4);
            u = qFromLittleEndian(u);
            std::memcpy(image->data + i, &u, 4);
        }
#endif
        return image;
    }

private:
    bool skipSpace(char& c)
    {
        do {
            if (!file.getChar(&c))
                return false;
        } while (isHeaderSpace(c));
        return true;
    }

    QFile& file;
    qint64 size;
};

const QString kHeaderError = QStringLiteral("the header does not parse");

void postReadError(const QString& kind, const QString& path, const QString& reason)
{
    MessageHandler::post(QStringLiteral("Cannot read %1 file %2: %3.").arg(kind, path, reason), MessageLevel::Error);
}

bool readSize(HeaderReader& header, int64_t& width, int64_t& height, ReadError& error)
{
    if (!header.number(width, INT32_MIN, INT32_MAX) || !header.number(height, INT32_MIN, INT32_MAX)) {
        error.reason = kHeaderError;
        return false;
    }
    if (width < 1 || height < 1 || !Image::sizeIsSane(uint64_t(width), uint64_t(height))) {
        error.reason = QStringLiteral("the image size %1 x %2 is not valid").arg(width).arg(height);
        return false;
    }
    return true;
}

bool readLength(HeaderReader& header, int64_t& length, ReadError& error)
{
    if (!header.number(length, 0, UINT32_MAX)) {
        error.reason = kHeaderError;
        return false;
    }
    return true;
}

// Gives target the decoded pixels while keeping the Image object itself (views and panels hold
// pointers to it) and its format and file attributes.
void adoptPixels(Image& target, Image& decoded)
{
    std::swap(target.data, decoded.data);
    std::swap(target.width, decoded.width);
    std::swap(target.height, decoded.height);
}

// The name a map file stands for. The header word lost the white space of the name; the file
// name, which the writer made from the full name, gives it back when it matches the word.
QString recoverName(const QByteArray& word, const QString& path)
{
    const QString token = QString::fromUtf8(word);
    QString stem = QFileInfo(path).fileName();
    const int dot = stem.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        stem.truncate(dot);
    const QString decoded = RecordFileNames::decode(stem);
    if (headerWord(decoded) == token)
        return decoded;
    static const QRegularExpression dedupSuffix(QStringLiteral("^(.*)_[0-9]+$"));
    const QRegularExpressionMatch match = dedupSuffix.match(stem);
    if (match.hasMatch()) {
        const QString undeduped = RecordFileNames::decode(match.captured(1));
        if (headerWord(undeduped) == token)
            return undeduped;
    }
    return token == QLatin1String("_") ? QString() : token;
}

template <typename Map>
Map* loadMapFile(const QString& path, Project& project, const QString& kind, Map* (Project::*add)())
{
    QFile file(path);
    if (!file.exists())
        return nullptr;
    if (!openRegular(file, kind, path))
        return nullptr;
    HeaderReader header(file);
    ReadError error;
    int64_t id = 0, width = 0, height = 0, length = 0;
    QByteArray word;
    if (!header.number(id, INT32_MIN, INT32_MAX) || !header.word(word)) {
        postReadError(kind, path, kHeaderError);
        return nullptr;
    }
    if (!readSize(header, width, height, error) || !readLength(header, length, error)) {
        postReadError(kind, path, error.reason);
        return nullptr;
    }

    Map* map = (project.*add)();
    map->ID = int32_t(id);
    map->name = recoverName(word, path);
    std::unique_ptr<Image> decoded = header.block(length, uint32_t(width), uint32_t(height), map->image->format, error);
    if (!decoded) {
        postReadError(kind, path, error.reason);
        map->readProblem = QStringLiteral("the %1 file %2 could not be read (%3)").arg(kind, path, error.reason);
        return map; // keeps its default image
    }
    adoptPixels(*map->image, *decoded);
    return map;
}

bool storable(const Image* image)
{
    return image && !image->isEmpty() && int(image->format) >= 0 && int(image->format) <= 3;
}

} // namespace

bool isProjectBinaryFile(const QString& path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    HeaderReader header(file);
    ReadError error;
    int64_t a = 0, b = 0, c = 0, width = 0, height = 0, length = 0;
    QByteArray word;
    if (path.endsWith(QLatin1String(".wdm")) || path.endsWith(QLatin1String(".wsm"))) {
        if (!header.number(a, INT32_MIN, INT32_MAX) || !header.word(word) || !readSize(header, width, height, error)
            || !readLength(header, length, error))
            return false;
        return length <= file.size() - file.pos();
    }
    // A mixed surface's cache starts with its three 0/1 flags, the output mask with its size.
    if (!header.number(a, INT32_MIN, INT32_MAX) || !header.number(b, INT32_MIN, INT32_MAX))
        return false;
    if (a >= 0 && a <= 1 && b >= 0 && b <= 1 && header.number(c, 0, 1))
        return readSize(header, width, height, error);
    file.seek(0);
    HeaderReader mask(file);
    return readSize(mask, width, height, error) && readLength(mask, length, error)
        && length <= file.size() - file.pos();
}

QString headerWord(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("_");
    QString word = name;
    for (QChar& c : word) {
        const ushort u = c.unicode();
        if (u < 0x80 && isHeaderSpace(char(u)))
            c = QLatin1Char('_');
    }
    return word;
}

bool saveMapFile(const QString& path, const UtilityMapData& map, FileCommit* commit)
{
    if (!map.image || map.image->isEmpty())
        return false;
    BlockWriter out;
    out.number(map.ID);
    out.word(map.name);
    out.number(map.image->width);
    out.number(map.image->height);
    return out.block(*map.image) && out.save(path, commit);
}

DirectionMapData* loadDirectionMapFile(const QString& path, Project& project)
{
    return loadMapFile<DirectionMapData>(path, project, QStringLiteral("direction map"), &Project::addDirectionMap);
}

ScaleMapData* loadScaleMapFile(const QString& path, Project& project)
{
    return loadMapFile<ScaleMapData>(path, project, QStringLiteral("scale map"), &Project::addScaleMap);
}

bool saveOutputMask(const QString& path, const Project& project, FileCommit* commit)
{
    const Image* mask = project.outputMask;
    if (!mask || mask->isEmpty())
        return false;
    BlockWriter out;
    out.number(mask->width);
    out.number(mask->height);
    return out.block(*mask) && out.save(path, commit);
}

bool loadOutputMask(const QString& path, Project& project)
{
    const QString kind = QStringLiteral("output mask");
    QFile file(path);
    if (!file.exists())
        return false;
    if (!openRegular(file, kind, path)) {
        project.outputMaskProblem = QStringLiteral("the output mask file %1 is not a regular file").arg(path);
        return false;
    }
    HeaderReader header(file);
    ReadError error;
    int64_t width = 0, height = 0, length = 0;
    std::unique_ptr<Image> decoded;
    if (readSize(header, width, height, error) && readLength(header, length, error))
        decoded = header.block(length, uint32_t(width), uint32_t(height), PixelFormat::Grey, error);
    if (!decoded) {
        postReadError(kind, path, error.reason);
        project.outputMaskProblem
            = QStringLiteral("the output mask file %1 could not be read (%2)").arg(path, error.reason);
        return false;
    }
    project.outputMask->format = PixelFormat::Grey;
    adoptPixels(*project.outputMask, *decoded);
    return true;
}

bool saveGeneratorCache(const QString& path, SurfaceGenerator& generator, FileCommit* commit)
{
    const auto* mixed = dynamic_cast<const MixedSurfaceData*>(generator.surface);
    if (!mixed)
        return true;
    const SurfaceGenerator::LockedResults held = generator.lockResults();

    // What is frozen and stored. Every stored image must have the size W x H of the first one;
    // a frozen result left from a run at another target size cannot share the header's single
    // size and is not stored.
    const LayeredImage* results[3] = {
        mixed->FreezeMask ? held.mask : nullptr,
        mixed->FreezeWhiteSurface ? held.white : nullptr,
        mixed->FreezeBlackSurface ? held.black : nullptr,
    };
    const char* labels[3] = { "mask", "white surface", "black surface" };
    bool stored[3] = { false, false, false };
    uint32_t W = 0, H = 0;
    for (int r = 0; r < 3; ++r) {
        const LayeredImage* result = results[r];
        if (!result || result->layerCount() == 0)
            continue;
        const int count = r == 0 ? 1 : result->layerCount();
        const Image* first = result->layers[0];
        const uint32_t w = stored[0] || stored[1] || stored[2] ? W : (first ? first->width : 0);
        const uint32_t h = stored[0] || stored[1] || stored[2] ? H : (first ? first->height : 0);
        bool ok = true;
        for (int i = 0; i < count && ok; ++i) {
            const Image* image = result->layers[size_t(i)];
            ok = storable(image) && image->width == w && image->height == h;
        }
        if (!ok) {
            MessageHandler::post(
                QStringLiteral(
                    "The frozen %1 result of mixed surface %2 does not fit the other results and was not saved.")
                    .arg(QLatin1String(labels[r]), mixed->name),
                MessageLevel::Warning);
            continue;
        }
        W = w;
        H = h;
        stored[r] = true;
    }

    if (!stored[0] && !stored[1] && !stored[2]) {
        // A cache left from an earlier save would hand stale results to whichever mixed surface
        // gets this ID at the next load.
        if (commit) {
            commit->removeAfterCommit(path);
            return true;
        }
        return !QFile::exists(path) || QFile::remove(path);
    }

    // One layer count for both surfaces: when both are stored, the smaller one, so that the
    // writer never reads past the end of either.
    int k = 0;
    if (stored[1] && stored[2])
        k = std::min(results[1]->layerCount(), results[2]->layerCount());
    else if (stored[1])
        k = results[1]->layerCount();
    else if (stored[2])
        k = results[2]->layerCount();
    k = int(std::min<int64_t>(k, kMaxCacheLayers));

    BlockWriter out;
    out.number(stored[0]);
    out.number(stored[1]);
    out.number(stored[2]);
    out.number(W);
    out.number(H);
    if (stored[0]) {
        const Image& mask = *results[0]->layers[0];
        out.number(int(mask.format));
        out.number(int(mask.sourceFormat));
        out.number(int(mask.sampleDepth));
        if (!out.block(mask))
            return false;
    }
    if (stored[1] || stored[2]) {
        out.number(k);
        for (int r = 1; r <= 2; ++r) {
            if (!stored[r])
                continue;
            for (int i = 0; i < k; ++i) {
                const Image& layer = *results[r]->layers[size_t(i)];
                out.number(int(layer.format));
                out.number(int(layer.sourceFormat));
                out.number(int(layer.sampleDepth));
                // In a layer record the name stands between L and the block.
                std::vector<Bytef> compressed;
                if (!BlockWriter::compress(layer, compressed))
                    return false;
                out.number(int64_t(compressed.size()));
                out.word(results[r]->names.value(i));
                out.raw(compressed);
            }
        }
    }
    return out.save(path, commit);
}

bool loadGeneratorCache(const QString& path, SurfaceGenerator& generator)
{
    const auto* mixed = dynamic_cast<const MixedSurfaceData*>(generator.surface);
    if (!mixed || !(mixed->FreezeMask || mixed->FreezeWhiteSurface || mixed->FreezeBlackSurface))
        return true;
    const QString kind = QStringLiteral("generator cache");
    QFile file(path);
    if (!file.exists())
        return true;
    if (!openRegular(file, kind, path))
        return false;

    HeaderReader header(file);
    ReadError error;
    int64_t m = 0, w = 0, b = 0, width = 0, height = 0;
    if (!header.number(m, 0, 1) || !header.number(w, 0, 1) || !header.number(b, 0, 1)) {
        postReadError(kind, path, kHeaderError);
        return false;
    }
    if (!readSize(header, width, height, error)) {
        postReadError(kind, path, error.reason);
        return false;
    }

    // One image record: format, source format, sample depth, L (and, for layers, the name).
    auto readImage = [&](QByteArray* name) -> std::unique_ptr<Image> {
        int64_t format = 0, sourceFormat = 0, sampleDepth = 0, length = 0;
        if (!header.number(format, INT32_MIN, INT32_MAX) || !header.number(sourceFormat, INT32_MIN, INT32_MAX)
            || !header.number(sampleDepth, INT32_MIN, INT32_MAX)) {
            error.reason = kHeaderError;
            return nullptr;
        }
        if (format < 0 || format > 3) {
            error.reason = QStringLiteral("the pixel format code %1 is not valid").arg(format);
            return nullptr;
        }
        // Checked like the format: an image with a depth or source format no file can have
        // would load, and then make every result made from it unsaveable.
        if (!depthFits(PixelFormat(format), sampleDepth)) {
            error.reason = QStringLiteral("the sample depth code %1 is not valid for pixel format %2")
                               .arg(sampleDepth)
                               .arg(format);
            return nullptr;
        }
        if (sourceFormat < 0 || sourceFormat > kMaxSourceFormatCode) {
            error.reason = QStringLiteral("the source format code %1 is not valid").arg(sourceFormat);
            return nullptr;
        }
        if (!readLength(header, length, error))
            return nullptr;
        if (name && !header.word(*name)) {
            error.reason = kHeaderError;
            return nullptr;
        }
        std::unique_ptr<Image> image
            = header.block(length, uint32_t(width), uint32_t(height), PixelFormat(format), error);
        if (image) {
            image->sourceFormat = SourceFormat(sourceFormat);
            image->sampleDepth = SampleDepth(sampleDepth);
        }
        return image;
    };

    // The layer names of a surface, to give back names whose white space the header lost.
    auto layerName = [](const SurfaceData* s, int i, const QByteArray& word) {
        const QString token = QString::fromUtf8(word);
        if (s && i < int(s->layers.size()) && headerWord(s->layers[size_t(i)].name) == token)
            return s->layers[size_t(i)].name;
        return token;
    };

    auto discard = [](LayeredImage* result) { SurfaceGenerator::deleteResult(result); };
    std::unique_ptr<LayeredImage, decltype(discard)> maskResult(nullptr, discard), whiteResult(nullptr, discard),
        blackResult(nullptr, discard);

    if (m) {
        std::unique_ptr<Image> image = readImage(nullptr);
        if (!image) {
            postReadError(kind, path, error.reason);
            return false;
        }
        maskResult.reset(new LayeredImage);
        maskResult->setLayer(QStringLiteral("Mask"), image.release());
    }
    if (w || b) {
        int64_t k = 0;
        if (!header.number(k, INT32_MIN, INT32_MAX)) {
            postReadError(kind, path, kHeaderError);
            return false;
        }
        if (k < 1 || k > kMaxCacheLayers) {
            postReadError(kind, path, QStringLiteral("the layer count %1 is not valid").arg(k));
            return false;
        }
        for (int r = 0; r < 2; ++r) {
            if (!(r == 0 ? w : b))
                continue;
            auto& result = r == 0 ? whiteResult : blackResult;
            const SurfaceData* source = r == 0 ? mixed->whiteSurface : mixed->blackSurface;
            result.reset(new LayeredImage);
            for (int i = 0; i < int(k); ++i) {
                QByteArray word;
                std::unique_ptr<Image> image = readImage(&word);
                if (!image) {
                    postReadError(kind, path, error.reason);
                    return false;
                }
                // Appended, not set by name: layers may share a name.
                result->names.append(layerName(source, i, word));
                result->layers.push_back(image.release());
            }
        }
    }

    if (maskResult)
        generator.setMaskResult(maskResult.release());
    if (whiteResult)
        generator.setWhiteResult(whiteResult.release());
    if (blackResult)
        generator.setBlackResult(blackResult.release());
    return true;
}

} // namespace ProjectData
