// The four mipmap levels of one HDR environment set, read from the data directory.
#pragma once

#include "Image.h"

#include <QString>

// Level 0 is the sharpest latitude-longitude panorama, level 3 the most blurred; the preview
// reads level 3 for diffuse light and levels 0-3 by roughness for reflections. Each level must
// be half the width and height of the one before for the texture to be complete, so load()
// repairs a chain that does not halve by rebuilding the later levels from level 0, and replaces
// a set it cannot read with a neutral grey environment: the preview never gets an incomplete
// (black) texture. Images are RGB, row 0 the bottom row (v = 0 looks straight down).
//
// Not thread-safe; used on the GUI thread by the preview.
class EnvironmentSet {
public:
    static constexpr int kLevels = 4;
    static constexpr int kSetCount = 3;

    Image levels[kLevels];

    // "HotelRoom", "Venice", "Studio"; empty outside 0-2.
    static QString directoryName(int set);
    // "Hotel room", "Venice", "Studio" as the environment-map selector names them.
    static QString displayName(int set);
    // "Textures/EnvMaps/<dir>/envmap<level + 1>.hdr" in the built-in data (DataFiles).
    static QString filePath(int set, int level);

    // Reads the set's four files. An index outside 0-2 loads nothing and returns false. A file
    // that is missing or damaged posts a Warning naming the set and fills all four levels with
    // the neutral environment (false); levels that do not halve are rebuilt with a Warning
    // (true). Non-finite samples read as 0.
    bool load(int set);
    // Fills the levels with a soft grey gradient (brighter above the horizon): neutral in
    // colour, but it still gives reflections and diffuse light a direction.
    void makeNeutral();
    bool isNeutral() const { return neutral; }

    // 2 x 2 box downsampling to max(1, w / 2) x max(1, h / 2), wrapping at odd edges.
    static void downsample(const Image& from, Image& to);

private:
    bool neutral = false;
};
