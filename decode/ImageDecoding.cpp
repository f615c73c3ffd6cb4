// Image requests: what travels to the helper and back, and both ends of it.
#include "ImageDecoding.h"

#include "DecodeProtocol.h"
#include "DecodeServer.h"
#include "DecoderProcess.h"
#include "Image.h"
#include "ImageIO.h"
#include "MessageHandler.h"

#include <QFileInfo>
#include <QString>

#include <atomic>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <memory>
#include <new>
#include <vector>

using DecodeProtocol::WireReader;
using DecodeProtocol::WireWriter;

namespace {

// How the samples travel. Files of 8- and 16-bit samples decode to k / 255 or k / 65535; such
// an Image is sent as its integers, a quarter or half of the floats, when every sample is that
// quotient bit for bit, and the client divides again in the same float arithmetic. Whatever
// the reader does, an Image that is not exactly such quotients travels as floats.
enum class SampleEncoding : uint32_t { Float = 0, Byte = 1, Word = 2 };

inline uint32_t bitsOf(float v)
{
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}

// One sample: the level k nearest to s, and whether k / top gives s back bit for bit. NaN and
// out-of-range samples give some k that fails the test.
inline uint32_t levelOf(float s, float top, int& k)
{
    float c = s * top + 0.5f;
    c = c > 0.f ? c : 0.f; // NaN as well
    c = c < top ? c : top;
    k = int(c);
    return bitsOf(float(k) / top) ^ bitsOf(s);
}

// Packs samples into integers of type T (8 or 16 bits) when every one of them is exactly
// k / (levels - 1). The check runs on the load's critical path, so it is done four samples
// at a time where SSE2 is there; the arithmetic (one IEEE division per sample) is the same.
template <typename T> bool packLevels(const float* samples, size_t n, float levels, std::vector<T>& out)
{
    const float top = levels - 1.f;
    out.resize(n);
    T* packed = out.data();
    uint32_t differences = 0;
    size_t i = 0;
#ifdef __SSE2__
    const __m128 top4 = _mm_set1_ps(top), half = _mm_set1_ps(0.5f), zero = _mm_setzero_ps();
    // 16-bit levels are packed with signed saturation, so they are moved into -32768 .. 32767.
    const __m128i bias = _mm_set1_epi32(sizeof(T) == 2 ? 32768 : 0);
    __m128i acc = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        __m128i k[4];
        for (int j = 0; j < 4; ++j) {
            const __m128 v = _mm_loadu_ps(samples + i + 4 * size_t(j));
            // maxps gives its second operand for NaN: such samples become level 0 and fail.
            const __m128 c = _mm_min_ps(_mm_max_ps(_mm_add_ps(_mm_mul_ps(v, top4), half), zero), top4);
            k[j] = _mm_cvttps_epi32(c);
            const __m128 back = _mm_div_ps(_mm_cvtepi32_ps(k[j]), top4);
            acc = _mm_or_si128(acc, _mm_xor_si128(_mm_castps_si128(back), _mm_castps_si128(v)));
            k[j] = _mm_sub_epi32(k[j], bias);
        }
        const __m128i w0 = _mm_packs_epi32(k[0], k[1]), w1 = _mm_packs_epi32(k[2], k[3]);
        if (sizeof(T) == 1) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(packed + i), _mm_packus_epi16(w0, w1));
        } else {
            const __m128i flip = _mm_set1_epi16(short(0x8000));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(packed + i), _mm_xor_si128(w0, flip));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(packed + i + 8), _mm_xor_si128(w1, flip));
        }
    }
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
    differences = lanes[0] | lanes[1] | lanes[2] | lanes[3];
#endif
    for (; i < n; ++i) {
        int k = 0;
        differences |= levelOf(samples[i], top, k);
        packed[i] = T(k);
    }
    return differences == 0;
}

template <typename T> void unpackLevels(const T* packed, size_t n, float levels, float* samples)
{
    const float top = levels - 1.f;
#pragma omp simd
    for (size_t i = 0; i < n; ++i)
        samples[i] = float(packed[i]) / top;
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
    // A file that is not there reaches no decoder, so failing on it damages nothing; projects
    // whose textures have moved then keep their helper.
    const bool present = QFileInfo::exists(path);
    const bool ok = loadImage(info, path, &image);

    WireWriter fields;
    fields.put(uint8_t(ok));
    putInfo(fields, info);
    putAttributes(fields, image);
    const size_t n = ok && image.data ? image.sampleCount() : 0;
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> words;
    if (n > 0 && image.sampleDepth == SampleDepth::UInt8 && packLevels<uint8_t>(image.data, n, 256.f, bytes)) {
        fields.put(uint32_t(SampleEncoding::Byte));
        return server.sendResult(fields.bytes, bytes.data(), n, false);
    }
    if (n > 0 && image.sampleDepth == SampleDepth::UInt16 && packLevels<uint16_t>(image.data, n, 65536.f, words)) {
        fields.put(uint32_t(SampleEncoding::Word));
        return server.sendResult(fields.bytes, words.data(), n * 2, false);
    }
    fields.put(uint32_t(SampleEncoding::Float));
    return server.sendResult(fields.bytes, image.data, n * sizeof(float), !ok && present);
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
    // The fresh sample storage costs a page fault per 4 KB when it is first written; textures
    // of a project mostly share one size, so storage of the last result's size is made ready
    // while the helper decodes, and used when the result has that size.
    static std::atomic<uint64_t> lastSampleCount { 0 };
    const uint64_t spareCount = lastSampleCount.load();
    std::unique_ptr<float[]> spare;
    const auto prepareSpare = [&] {
        if (spareCount == 0 || spareCount > Image::kMaxPixels * 4)
            return;
        spare.reset(new (std::nothrow) float[spareCount]);
        if (!spare)
            return;
        volatile float* touch = spare.get();
        for (uint64_t i = 0; i < spareCount; i += 1024)
            touch[i] = 0.f;
    };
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
        if (spare && n == spareCount)
            samples = std::move(spare);
        else
            samples.reset(new (std::nothrow) float[n]);
        if (!samples)
            return false;
        if (width == 4)
            return result.read(samples.get(), n * 4);
        std::unique_ptr<uint8_t[]> packed(new (std::nothrow) uint8_t[n * width]);
        if (!packed || !result.read(packed.get(), n * width))
            return false;
        if (width == 1)
            unpackLevels<uint8_t>(packed.get(), n, 256.f, samples.get());
        else
            unpackLevels<uint16_t>(reinterpret_cast<const uint16_t*>(packed.get()), n, 65536.f, samples.get());
        return true;
    };

    const DecoderProcess::Outcome outcome = helper.decode(request.bytes, readResult, prepareSpare);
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
    lastSampleCount = uint64_t(after.width) * after.height * uint64_t(channelCount(PixelFormat(after.format)));
    delete[] image->data;
    image->data = samples.release();
    image->width = after.width;
    image->height = after.height;
    applyAttributes(after, *image);
    return true;
}
