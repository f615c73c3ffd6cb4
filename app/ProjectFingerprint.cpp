// The digest behind the window's unsaved-changes mark.
#include "ProjectFingerprint.h"

#include "Project.h"
#include "SurfaceGenerator.h"

#include <QCryptographicHash>

#include <tinyxml2.h>

#include <algorithm>
#include <cstdint>

using namespace ProjectData;

namespace {

// Reduces a project to one SHA-1 digest, so that comparing two digests shows whether the covered
// state differs. ProjectFingerprint::of walks the project's lists in a fixed order and feeds
// names, numbers and references to a Digest. Pixels are hashed on their own and only their digest
// enters the main hash, which lets PixelDigestCache reuse it between calls. Cached mixed-surface
// results enter as addresses, so digests are comparable only within one run of the program.
QByteArray hashPixels(const Image& image)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(reinterpret_cast<const char*>(image.data), int(image.sampleCount() * sizeof(float)));
    return hash.result();
}

// Wraps one running hash, so the order of the calls is part of the result. Integers of other types
// must be cast to int64_t by the caller, because an int would be ambiguous between the int64_t,
// float and bool overloads.
class Digest {
public:
    explicit Digest(ProjectFingerprint::PixelDigestCache* pixelCache)
        : cache(pixelCache)
    {
    }
    void add(const QString& text)
    {
        const QByteArray bytes = text.toUtf8();
        // The length goes first to keep neighbouring texts apart: "ab", "c" and "a", "bc" would
        // otherwise feed the same bytes.
        add(int64_t(bytes.size()));
        hash.addData(bytes);
    }
    void add(int64_t value) { hash.addData(reinterpret_cast<const char*>(&value), sizeof value); }
    void add(float value) { hash.addData(reinterpret_cast<const char*>(&value), sizeof value); }
    void add(bool value) { add(int64_t(value ? 1 : 0)); }
    // Position of record in list, -1 for none (a reference as the descriptors store it).
    template <typename Record> void reference(const std::vector<Record*>& list, const void* record)
    {
        const auto it = std::find(list.begin(), list.end(), record);
        // A record missing from the list counts the same as null. Moving a record within its list
        // changes the digest even when the reference still points to it.
        add(int64_t(record && it != list.end() ? it - list.begin() : -1));
    }
    void pixels(const Image* image)
    {
        if (!image || image->isEmpty()) {
            // A null image and an empty one are treated alike; -1 stands where the width of a real
            // image would be.
            add(int64_t(-1));
            return;
        }
        // Size and format are added because the sample bytes alone don't tell a 2 x 8 image from a
        // 4 x 4 one.
        add(int64_t(image->width));
        add(int64_t(image->height));
        add(int64_t(image->format));
        hash.addData(cache ? cache->digestOf(*image) : hashPixels(*image));
    }
    void params(const Weftor::ImageSynthesizer::ImageSynthesizerParams* p)
    {
        if (!p) {
            add(int64_t(-1));
            return;
        }
        tinyxml2::XMLDocument doc;
        tinyxml2::XMLElement* element = doc.NewElement("Synthesizer");
        doc.InsertEndChild(element);
        // The parameters are hashed as the XML that writeParams produces, so a setting it leaves
        // out does not affect the digest.
        p->writeParams(element);
        tinyxml2::XMLPrinter printer;
        doc.Print(&printer);
        // CStrSize counts the terminating zero, which also separates this text from what follows.
        hash.addData(printer.CStr(), printer.CStrSize());
    }
    QByteArray result() const { return hash.result(); }

private:
    QCryptographicHash hash { QCryptographicHash::Sha1 };
    ProjectFingerprint::PixelDigestCache* cache;
};

} // namespace

void ProjectFingerprint::PixelDigestCache::forget(const Image* image)
{
    if (!image) {
        entries.clear();
        return;
    }
    entries.erase(std::remove_if(entries.begin(), entries.end(), [image](const Entry& e) { return e.image == image; }),
        entries.end());
}

QByteArray ProjectFingerprint::PixelDigestCache::digestOf(const Image& image)
{
    const int format = int(image.format);
    // An edit of the pixels in place leaves all five compared values equal and would return the
    // old digest, so whoever edits an image must call forget for it.
    for (const Entry& e : entries)
        if (e.image == &image && e.data == image.data && e.width == int(image.width) && e.height == int(image.height)
            && e.format == format)
            return e.digest;
    // Drops an entry for the same image with an older buffer, size or format, which keeps at most
    // one entry per image.
    forget(&image);
    entries.push_back({ &image, image.data, int(image.width), int(image.height), format, hashPixels(image) });
    return entries.back().digest;
}

QByteArray ProjectFingerprint::of(const Project& project, PixelDigestCache* cache)
{
    Digest d(cache);
    d.add(int64_t(project.textures.size()));
    for (const TextureData* t : project.textures) {
        d.add(t->name);
        d.add(t->path);
        const Image* image = t->image;
        // The flag separates a texture without a loaded image from one with an image, whose
        // settings follow.
        d.add(bool(image));
        if (image) {
            // The normal-map settings the texture panel edits; the pixels come from the file.
            d.add(int64_t(image->format));
            d.add(image->invertX);
            d.add(image->invertY);
            d.add(image->xyUnsigned);
            d.add(image->zUnsigned);
        }
    }
    d.add(int64_t(project.models.size()));
    for (const ModelData* m : project.models) {
        d.add(m->name);
        d.add(m->path);
        d.add(m->RotX);
        d.add(m->RotY);
        d.add(m->RotZ);
        d.add(m->Scale);
    }
    d.add(int64_t(project.directionMaps.size()));
    for (const DirectionMapData* m : project.directionMaps) {
        d.add(m->name);
        d.pixels(m->image);
    }
    d.add(int64_t(project.scaleMaps.size()));
    for (const ScaleMapData* m : project.scaleMaps) {
        d.add(m->name);
        d.pixels(m->image);
    }
    d.pixels(project.outputMask);
    d.add(int64_t(project.surfaces.size()));
    for (const SurfaceData* s : project.surfaces) {
        d.add(s->name);
        d.add(s->synthesizerMode());
        d.params(s->synthesizer ? s->synthesizer->params : nullptr);
        // Stored parameter sets count as well as the current synthesizer's, and a null slot adds
        // -1, so filling one changes the digest.
        for (const SurfaceData::Params* record : s->paramStore)
            d.params(record);
        d.add(int64_t(s->layers.size()));
        for (const SurfaceLayer& layer : s->layers) {
            d.add(layer.name);
            d.add(int64_t(layer.mode));
            d.reference(project.textures, layer.texture);
        }
        d.reference(project.textures, s->maskTexture);
        d.reference(project.directionMaps, s->directionMap);
        d.reference(project.scaleMaps, s->scaleMap);
        d.add(s->UseDirectionMap);
        d.add(s->UseScaleMap);
        d.add(s->MakeInputSeamless);
        d.add(s->Masked);
        d.add(int64_t(s->MaskChannel));
        if (const auto* m = dynamic_cast<const MixedSurfaceData*>(s)) {
            d.reference(project.surfaces, m->whiteSurface);
            d.reference(project.surfaces, m->blackSurface);
            for (bool flag : { m->SythesizeMask, m->SythesizeWhiteSurface, m->SythesizeBlackSurface, m->TileMask,
                     m->TileWhiteSurface, m->TileBlackSurface, m->FreezeMask, m->FreezeWhiteSurface,
                     m->FreezeBlackSurface })
                d.add(flag);
            d.add(int64_t(m->MaskFilterMode));
            // The cached results are saved with the project: a new run makes new ones.
            const SurfaceGenerator::LockedResults results = m->generator->lockResults();
            // Only the address is hashed, which avoids reading the pixels; a missing result gives
            // 0.
            for (const LayeredImage* result : { results.mask, results.white, results.black })
                d.add(int64_t(reinterpret_cast<quintptr>(result)));
        }
    }
    return d.result();
}
