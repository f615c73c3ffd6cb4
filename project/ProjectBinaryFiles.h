// The project's own binary files: direction and scale maps (".wdm", ".wsm"), the output mask
// ("Mask.cache") and the frozen results of mixed surfaces ("Surface<ID>.cache").
#pragma once

#include <QString>

class FileCommit;

namespace ProjectData {

class DirectionMapData;
class Project;
class ScaleMapData;
class SurfaceGenerator;
class UtilityMapData;

// Layout: a header of decimal numbers and words, each followed by exactly one space, then the
// raw float samples of an Image (little-endian, channels interleaved, row 0 first) compressed
// with zlib at level 9; the compressed length precedes the block in the header.
//
// Writers build the whole file in memory and replace the old file atomically (AtomicFile), so a
// failed save leaves the previous file whole; given a FileCommit they stage the file (and list a
// file to remove) in it instead, to be replaced with the rest of the project. They return false
// when it could not be written and post nothing. Names are bare words in the header: white space in them is written as
// "_" (and an empty name as "_"), so the header always parses back.
//
// Readers check everything before they allocate or change anything: a header that does not
// parse, an impossible size, a compressed length beyond the end of the file, a block that does
// not inflate to exactly the image size, an unknown format code or layer count each give one
// Error naming the file and leave the target as it was. A missing file is not an error (a new
// project has none) and is passed over silently.
bool saveMapFile(const QString& path, const UtilityMapData& map, FileCommit* commit = nullptr);
// Adds a record to the project (addDirectionMap / addScaleMap) only when the file's header is
// whole; the image is replaced only when the block decodes. Null when nothing was added.
DirectionMapData* loadDirectionMapFile(const QString& path, Project& project);
ScaleMapData* loadScaleMapFile(const QString& path, Project& project);

bool saveOutputMask(const QString& path, const Project& project, FileCommit* commit = nullptr);
// True when the mask was read; false (mask unchanged) when the file is missing or damaged.
bool loadOutputMask(const QString& path, Project& project);

// Writes the frozen results of a mixed surface's generator; writes no file, and removes a file
// left from an earlier save, when nothing is frozen. True unless writing or removing failed.
// Does nothing (true) for other surfaces.
bool saveGeneratorCache(const QString& path, SurfaceGenerator& generator, FileCommit* commit = nullptr);
// Restores the frozen results of a mixed surface; does nothing when none of its freeze flags is
// set or the file is missing. All or nothing: a damaged file leaves every result as it was.
bool loadGeneratorCache(const QString& path, SurfaceGenerator& generator);

// Whether path holds a whole header of a map file (".wdm", ".wsm", by its extension) or of a
// cache file (".cache": the output mask's or a mixed surface's) with a block that fits in the
// file: a file one of the writers above could have written. Posts nothing.
bool isProjectBinaryFile(const QString& path);

// The header word a name is written as.
QString headerWord(const QString& name);

} // namespace ProjectData
