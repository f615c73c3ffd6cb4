// Small fixtures shared by the synthesis engine tests: procedural images, owned layer sets,
// a message recorder and a private working directory.
#pragma once

#include "LayeredImage.h"
#include "MessageHandler.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>
#include <initializer_list>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

namespace SynthesisTest {

// A layer set that owns its Images (and mask) for the duration of a test.
struct OwnedLayers {
    LayeredImage li;
    Image* ownedMask = nullptr;

    OwnedLayers() = default;
    explicit OwnedLayers(std::initializer_list<std::pair<const char*, Image*>> layers)
    {
        for (auto& [name, image] : layers)
            add(name, image);
    }
    ~OwnedLayers()
    {
        li.deleteAll();
        delete ownedMask;
    }
    OwnedLayers(const OwnedLayers&) = delete;
    OwnedLayers& operator=(const OwnedLayers&) = delete;

    // Appends even when the name repeats (setLayer would replace).
    void add(const char* name, Image* image)
    {
        li.names.append(QString::fromLatin1(name));
        li.layers.push_back(image);
    }
    void setMask(Image* mask, int channel = 0)
    {
        delete ownedMask;
        ownedMask = mask;
        li.mask = mask;
        li.maskChannel = channel;
    }
};

inline Image* constantImage(uint32_t w, uint32_t h, PixelFormat f, float v)
{
    auto* img = new Image(w, h, f);
    for (size_t i = 0; i < img->sampleCount(); ++i)
        img->data[i] = v;
    return img;
}

// Values in 0.2 .. 0.9 (never 0, so that any write shows against a zero output); unit
// vectors with positive Z for Normal.
inline Image* noiseImage(uint32_t w, uint32_t h, PixelFormat f, unsigned seed)
{
    auto* img = new Image(w, h, f);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.2f, 0.9f);
    const int cc = img->channelCount();
    for (size_t p = 0; p < img->pixelCount(); ++p) {
        float* v = img->data + p * size_t(cc);
        for (int c = 0; c < cc; ++c)
            v[c] = u(rng);
        if (f == PixelFormat::Normal) {
            v[0] -= 0.55f;
            v[1] -= 0.55f;
            const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            for (int c = 0; c < 3; ++c)
                v[c] /= len;
        }
    }
    return img;
}

// Channel c of an image as a new Grey image.
inline Image* channelImage(const Image& from, int c)
{
    auto* img = new Image(from.width, from.height, PixelFormat::Grey);
    for (size_t p = 0; p < from.pixelCount(); ++p)
        img->data[p] = from.data[p * size_t(from.channelCount()) + size_t(c)];
    return img;
}

inline bool samePixels(const Image& a, const Image& b)
{
    if (a.width != b.width || a.height != b.height || a.format != b.format)
        return false;
    for (size_t i = 0; i < a.sampleCount(); ++i)
        if (a.data[i] != b.data[i])
            return false;
    return true;
}

// Records every message posted while it lives (from any thread).
class MessageRecorder {
public:
    struct Entry {
        QString text;
        int level;
    };

    MessageRecorder()
    {
        connection_
            = QObject::connect(MessageHandler::instance(), &MessageHandler::onMessage, [this](QString text, int level) {
                  std::lock_guard<std::mutex> lock(mutex_);
                  entries_.push_back({ text, level });
              });
    }
    ~MessageRecorder() { QObject::disconnect(connection_); }
    MessageRecorder(const MessageRecorder&) = delete;
    MessageRecorder& operator=(const MessageRecorder&) = delete;

    std::vector<Entry> entries() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.clear();
    }
    int count(const QString& text, int level) const
    {
        int n = 0;
        for (const Entry& e : entries())
            n += (e.text == text && e.level == level) ? 1 : 0;
        return n;
    }
    bool has(const QString& text, int level) const { return count(text, level) > 0; }
    int countLevel(int level) const
    {
        int n = 0;
        for (const Entry& e : entries())
            n += e.level == level ? 1 : 0;
        return n;
    }
    // Position of the first message with this text, or -1.
    int indexOf(const QString& text) const
    {
        const std::vector<Entry> all = entries();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].text == text)
                return int(i);
        return -1;
    }
    // The texts of all messages starting with prefix.
    QStringList startingWith(const QString& prefix) const
    {
        QStringList out;
        for (const Entry& e : entries())
            if (e.text.startsWith(prefix))
                out << e.text;
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    QMetaObject::Connection connection_;
};

// The counts of the last "%i patches out of %i timed out" message; false when none came.
inline bool lastCounts(const MessageRecorder& messages, int& timedOut, int& applied)
{
    static const QRegularExpression form(QStringLiteral("^(\\d+) patches out of (\\d+) timed out$"));
    bool found = false;
    for (const MessageRecorder::Entry& e : messages.entries()) {
        const QRegularExpressionMatch m = form.match(e.text);
        if (m.hasMatch() && e.level == MessageLevel::Info) {
            timedOut = m.captured(1).toInt();
            applied = m.captured(2).toInt();
            found = true;
        }
    }
    return found;
}

// Makes a fresh temporary directory the working directory while it lives, so that files the
// engine writes there ("finalmask.png") neither collide with parallel test processes nor
// stay behind.
class ScopedWorkingDirectory {
public:
    ScopedWorkingDirectory()
        : previous_(QDir::currentPath())
    {
        QDir::setCurrent(dir_.path());
    }
    ~ScopedWorkingDirectory() { QDir::setCurrent(previous_); }
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    QString previous_;
};

} // namespace SynthesisTest
