// A layer set that owns its Images, so that a test needs no cleanup code of its own.
#pragma once

#include "LayeredImage.h"
#include "OwnedLayeredImage.h"

#include <QString>

#include <initializer_list>
#include <memory>
#include <utility>

namespace MorviaTest {

// Owns the layers (and the mask, once set) that li refers to for the duration of a test.
struct OwnedLayers {
    OwnedLayeredImage owned;
    LayeredImage& li = owned.view();

    OwnedLayers() = default;
    explicit OwnedLayers(std::initializer_list<std::pair<const char*, Image*>> layers)
    {
        for (auto& [name, image] : layers)
            add(name, image);
    }
    OwnedLayers(const OwnedLayers&) = delete;
    OwnedLayers& operator=(const OwnedLayers&) = delete;

    // Appends even when the name repeats (setLayer would replace the earlier layer).
    void add(const char* name, Image* image) { owned.add(QString::fromLatin1(name), std::unique_ptr<Image>(image)); }
    void setMask(Image* mask, int channel = 0) { owned.setMask(std::unique_ptr<Image>(mask), channel); }
};

} // namespace MorviaTest
