// Common part of the direction and scale maps: a named, numbered image owned by the project.
#pragma once

#include "Image.h"

#include <QString>

#include <cstdint>

namespace ProjectData {

// The maps are addressed in proportion to the output size, so they may have any size.
class UtilityMapData {
public:
    QString name;
    int32_t ID = 0; // renumbered on every save: the position in its project list
    Image* image; // owned
    // Why the file this map was loaded from could not be read (its image is then the default
    // one), until the next save writes it; a surface using the map does not generate meanwhile.
    QString readProblem;

    virtual ~UtilityMapData();
    UtilityMapData(const UtilityMapData&) = delete;
    UtilityMapData& operator=(const UtilityMapData&) = delete;

protected:
    explicit UtilityMapData(Image* image);
};

} // namespace ProjectData
