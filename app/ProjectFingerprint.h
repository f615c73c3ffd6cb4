// A digest of everything a project save writes, so that the window can tell an unsaved change
// from a project that is as it was loaded or last saved.
#pragma once

#include <QByteArray>

#include <vector>

class Image;

namespace ProjectData {
class Project;
}

// Covers every record's names, paths, settings, references (by position), every method's
// parameters, the layer lists, the pixels of the utility maps and of the output mask, and which
// mixed-surface results are cached. Record IDs are left out: every save renumbers them.
//
// Hashing the pixels costs about 1.5 ms a megabyte, so a 4096² direction map takes 300 ms. A
// caller that asks several times a second passes a PixelDigestCache: the digests of images it
// has seen are reused (keyed by image, size, format and buffer) until it is told of an edit.
class ProjectFingerprint {
public:
    class PixelDigestCache {
    public:
        // Forgets the digest of image (every digest when null): its pixels changed.
        void forget(const Image* image = nullptr);
        // The digest of image's pixels, hashed when not kept.
        QByteArray digestOf(const Image& image);

    private:
        struct Entry {
            const Image* image;
            const float* data;
            int width, height, format;
            QByteArray digest;
        };
        std::vector<Entry> entries;
    };

    // Hashes every pixel when cache is null; else reads and fills the cache.
    static QByteArray of(const ProjectData::Project& project, PixelDigestCache* cache = nullptr);
};
