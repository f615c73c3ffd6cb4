// Fixtures shared by the project tests: message recording, procedural images and texture files
// written to a private directory, and small project builders.
#pragma once

#include "Image.h"
#include "ImageIO.h"
#include "MessageHandler.h"
#include "Project.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

namespace ProjectTest {

// Records every message posted while it lives, from any thread.
class Messages {
public:
    struct Entry {
        QString text;
        int level;
    };

    Messages()
    {
        connection = QObject::connect(
            MessageHandler::instance(), &MessageHandler::onMessage, &context,
            [this](const QString& text, int level) {
                std::lock_guard<std::mutex> lock(mutex);
                entries.push_back({ text, level });
            },
            Qt::DirectConnection);
    }
    ~Messages() { QObject::disconnect(connection); }

    std::vector<Entry> all() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        entries.clear();
    }
    int count(const QString& text, int level = -1) const
    {
        int n = 0;
        for (const Entry& e : all())
            if (e.text == text && (level < 0 || e.level == level))
                ++n;
        return n;
    }
    int countContaining(const QString& part, int level = -1) const
    {
        int n = 0;
        for (const Entry& e : all())
            if (e.text.contains(part) && (level < 0 || e.level == level))
                ++n;
        return n;
    }
    int countLevel(int level) const
    {
        int n = 0;
        for (const Entry& e : all())
            if (e.level == level)
                ++n;
        return n;
    }
    QStringList texts(int level = -1) const
    {
        QStringList out;
        for (const Entry& e : all())
            if (level < 0 || e.level == level)
                out << e.text;
        return out;
    }

private:
    QObject context;
    QMetaObject::Connection connection;
    mutable std::mutex mutex;
    std::vector<Entry> entries;
};

// Values in 0.1 .. 0.9 from a fixed seed; unit vectors with positive Z for Normal.
inline Image* noiseImage(uint32_t w, uint32_t h, PixelFormat f, unsigned seed)
{
    auto* img = new Image(w, h, f);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.1f, 0.9f);
    const int cc = img->channelCount();
    for (size_t p = 0; p < img->pixelCount(); ++p) {
        float* v = img->data + p * size_t(cc);
        for (int c = 0; c < cc; ++c)
            v[c] = u(rng);
        if (f == PixelFormat::Normal) {
            v[0] -= 0.5f;
            v[1] -= 0.5f;
            const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            for (int c = 0; c < 3; ++c)
                v[c] /= len;
        }
    }
    return img;
}

inline Image* constantImage(uint32_t w, uint32_t h, PixelFormat f, float v)
{
    auto* img = new Image(w, h, f);
    for (size_t i = 0; i < img->sampleCount(); ++i)
        img->data[i] = v;
    return img;
}

// Writes an 8-bit PNG of noise (or a constant when value >= 0) and returns its path.
inline QString writeTextureFile(const QString& dir, const QString& fileName, uint32_t w, uint32_t h, PixelFormat f,
    unsigned seed, float value = -1.f)
{
    Image* img = value >= 0.f ? constantImage(w, h, f, value) : noiseImage(w, h, f, seed);
    img->sourceFormat = SourceFormat::PNG;
    img->sampleDepth = SampleDepth::UInt8;
    const QString path = dir + QLatin1Char('/') + fileName;
    saveImage(path, img);
    delete img;
    return path;
}

inline bool samePixels(const Image& a, const Image& b)
{
    if (a.width != b.width || a.height != b.height || a.format != b.format)
        return false;
    for (size_t i = 0; i < a.sampleCount(); ++i)
        if (std::memcmp(&a.data[i], &b.data[i], sizeof(float)) != 0)
            return false;
    return true;
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

// Small synthesis settings so that a run takes milliseconds.
inline void smallParams(ProjectData::SurfaceData& s, int size = 64)
{
    auto* p = s.synthesizer->patchParams();
    s.synthesizer->params->TargetWidth = size;
    s.synthesizer->params->TargetHeight = size;
    p->PatchSize = 16;
    p->PatchBoundary = 4;
    p->MaxTries = 3;
}

} // namespace ProjectTest
