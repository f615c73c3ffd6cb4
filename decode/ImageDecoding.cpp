// Image requests: what travels to the helper and back, and both ends of it.
#include "ImageDecoding.h"

#include "DecodeProtocol.h"
#include "DecodeServer.h"
#include "DecoderProcess.h"
#include "Image.h"
#include "ImageIO.h"
#include "MessageHandler.h"

#include <QString>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

using DecodeProtocol::WireReader;
using DecodeProtocol::WireWriter;

namespace {

// How the samples travel. Files of 8- and 16-bit samples decode to k / 255 or k / 65535; such
// an Image is sent as its integers, a quarter or half of the floats, when every sample is that
// float bit for bit, and the client divides again with the same float table.
enum class SampleEncoding : uint32_t { Float = 0, Byte = 1, Word = 2 };

template <int Levels> const std::vector<float>& levelTable()
{
    static const std::vector<float> table = [] {
        std::vector<float> t(Levels);
        for (int k = 0; k < Levels; ++k)
            t[size_t(k)] = float(k) / float(Levels - 1);
        return t;
    }();
    return table;
}

// Packs samples into integers of type T when every one of them is exactly a table level.
template <typename T, int Levels> bool packLevels(const float* samples, size_t n, std::vector<T>& out)
{
    const std::vector<float>& table = levelTable<Levels>();
    out.resize(n);
    bool exact = true;
#pragma omp parallel for schedule(static) reduction(&& : exact) if (n >= 65536)
    for (int64_t i = 0; i < int64_t(n); ++i) {
        const float s = samples[i];
        const float scaled = s * float(Levels - 1) + 0.5f;
        const int k = scaled >= 0.f && scaled < float(Levels) ? int(scaled) : 0;
        uint32_t a, b;
        std::memcpy(&a, &s, 4);
        std::memcpy(&b, &table[size_t(k)], 4);
        exact = exact && a == b;
        out[size_t(i)] = T(k);
    }
    return exact;
}

template <typename T, int Levels> void unpackLevels(const T* packed, size_t n, float* samples)
{
    const std::vector<float>& table = levelTable<Levels>();
#pragma omp parallel for schedule(static) if (n >= 65536)
    for (int64_t i = 0; i < int64_t(n); ++i)
        samples[i] = table[packed[i]];
}

void putInfo(WireWriter& w, const ImageFileInfo& info)
{
    w.put(int32_t(info.width));
    w.put(int32_t(info.height));
    w.put(int32_t(info.bitsPerPixel));
    w.put(int32_t(info.channelCount));
}

bool getInfo(WireReader& r, ImageFileInfo& info)
{
    int32_t v[4];
    for (int32_t& x : v)
        if (!r.get(x))
            return false;
    info.width = v[0];
    info.height = v[1];
    info.bitsPerPixel = v[2];
    info.channelCount = v[3];
    return true;
}

// The fields of an Image other than its samples.
void putAttributes(WireWriter& w, const Image& image)
{
    w.put(image.width);
    w.put(image.height);
    w.put(int32_t(image.format));
    w.put(int32_t(image.sourceFormat));
    w.put(int32_t(image.sampleDepth));
    w.put(uint8_t(image.invertX));
    w.put(uint8_t(image.invertY));
    w.put(uint8_t(image.xyUnsigned));
    w.put(uint8_t(image.zUnsigned));
}

struct Attributes {
    uint32_t width = 0, height = 0;
    int32_t format = 0, sourceFormat = 0, sampleDepth = 0;
    uint8_t flags[4] = { 0, 0, 0, 0 };
};

bool getAttributes(WireReader& r, Attributes& a)
{
    r.get(a.width);
    r.get(a.height);
    r.get(a.format);
    r.get(a.sourceFormat);
    r.get(a.sampleDepth);
    for (uint8_t& f : a.flags)
        r.get(f);
    return r.ok();
}

// Everything but width, height and samples, which only change together with the storage.
void applyAttributes(const Attributes& a, Image& image)
{
    image.format = PixelFormat(a.format);
    image.sourceFormat = SourceFormat(a.sourceFormat);
    image.sampleDepth = SampleDepth(a.sampleDepth);
    image.invertX = a.flags[0] != 0;
    image.invertY = a.flags[1] != 0;
    image.xyUnsigned = a.flags[2] != 0;
    image.zUnsigned = a.flags[3] != 0;
}

} // namespace

bool serveImageRequest(WireReader& request, DecodeServer& server)
{
    QString path;
    ImageFileInfo info;
    Attributes before;
    if (!request.getString(path) || !getInfo(request, info) || !getAttributes(request, before) || !request.atEnd())
        return false;

    // The caller's Image as loadImage would find it, without its samples: whatever loadImage
    // leaves alone comes back unchanged.
    Image image;
    applyAttributes(before, image);
    const bool ok = loadImage(info, path, &image);

    WireWriter fields;
    fields.put(uint8_t(ok));
    putInfo(fields, info);
    putAttributes(fields, image);
    const size_t n = ok && image.data ? image.sampleCount() : 0;
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> words;
    if (n > 0 && image.sampleDepth == SampleDepth::UInt8 && packLevels<uint8_t, 256>(image.data, n, bytes)) {
        fields.put(uint32_t(SampleEncoding::Byte));
        return server.sendResult(fields.bytes, bytes.data(), n);
    }
    if (n > 0 && image.sampleDepth == SampleDepth::UInt16 && packLevels<uint16_t, 65536>(image.data, n, words)) {
        fields.put(uint32_t(SampleEncoding::Word));
        return server.sendResult(fields.bytes, words.data(), n * 2);
    }
    fields.put(uint32_t(SampleEncoding::Float));
    return server.sendResult(fields.bytes, image.data, n * sizeof(float));
}

bool loadImageIsolated(ImageFileInfo& info, const QString& path, Image* image)
{
    DecoderProcess& helper = DecoderProcess::instance();
    if (!image || !helper.isolated())
        return loadImage(info, path, image);

    WireWriter request;
    request.put(uint32_t(DecodeProtocol::RequestKind::Image));
    request.putString(path);
    putInfo(request, info);
    putAttributes(request, *image);

    bool ok = false;
    ImageFileInfo infoAfter;
    Attributes after;
    std::unique_ptr<float[]> samples;
    const auto readResult = [&](DecodeResultStream& result) {
        // Fixed fields: 1 + 16 + 8 + 12 + 4 + 4 bytes.
        QByteArray head(45, Qt::Uninitialized);
        if (!result.read(head.data(), uint64_t(head.size())))
            return false;
        WireReader r(head);
        uint8_t okByte = 0;
        uint32_t encoding = 0;
        if (!r.get(okByte) || !getInfo(r, infoAfter) || !getAttributes(r, after) || !r.get(encoding) || !r.atEnd())
            return false;
        ok = okByte != 0;
        const uint64_t channels = uint64_t(channelCount(PixelFormat(after.format)));
        const uint64_t n = ok ? uint64_t(after.width) * after.height * channels : 0;
        // The sizes were checked by the reader in the helper; a result that breaks them is not
        // believed (and nothing is allocated for it).
        if (ok && (n == 0 || !Image::sizeIsSane(after.width, after.height)))
            return false;
        const uint64_t width = encoding == uint32_t(SampleEncoding::Byte) ? 1
            : encoding == uint32_t(SampleEncoding::Word)                  ? 2
            : encoding == uint32_t(SampleEncoding::Float)                 ? 4
                                                                          : 0;
        if (width == 0 || result.remaining() != n * width)
            return false;
        if (n == 0)
            return true;
        samples.reset(new (std::nothrow) float[n]);
        if (!samples)
            return false;
        if (width == 4)
            return result.read(samples.get(), n * 4);
        std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[n * width]);
        if (!packed || !result.read(packed.get(), n * width))
            return false;
        if (width == 1)
            unpackLevels<uint8_t, 256>(packed.get(), n, samples.get());
        else
            unpackLevels<uint16_t, 65536>(reinterpret_cast<const uint16_t*>(packed.get()), n, samples.get());
        return true;
    };

    const DecoderProcess::Outcome outcome = helper.decode(request.bytes, readResult);
    if (outcome == DecoderProcess::Outcome::Unavailable)
        return loadImage(info, path, image);
    if (outcome != DecoderProcess::Outcome::Decoded) {
        MessageHandler::post(
            QStringLiteral("Unable to load image \"%1\": %2").arg(path, helper.reason(outcome)), MessageLevel::Error);
        return false;
    }
    info = infoAfter;
    if (!ok)
        return false;
    delete[] image->data;
    image->data = samples.release();
    image->width = after.width;
    image->height = after.height;
    applyAttributes(after, *image);
    return true;
}
