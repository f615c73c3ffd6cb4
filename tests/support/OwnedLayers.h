// A layer set that owns its Images, so that a test needs no cleanup code of its own.
#pragma once

#include "LayeredImage.h"

#include <QString>

#include <initializer_list>
#include <utility>

namespace MorviaTest {

// Owns the layers (and the mask, once set) of li for the duration of a test.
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

    // Appends even when the name repeats (setLayer would replace, and the replaced Image would
    // then have no owner).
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

} // namespace MorviaTest
