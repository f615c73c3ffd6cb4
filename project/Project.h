// The open project: every texture, model, surface and utility map the user works on, and the
// output mask painted over the model's UV layout.
#pragma once

#include "DirectionMapData.h"
#include "Image.h"
#include "MixedSurfaceData.h"
#include "ModelData.h"
#include "ScaleMapData.h"
#include "SurfaceData.h"
#include "TextureData.h"

#include <QString>

#include <vector>

namespace ProjectData {

// Owns every record in its lists and its two images; references between records are plain
// pointers. The remove operations unlink and delete one record and change no other record:
// callers first clear the references to it (clearReferencesTo helps).
//
// Threading: GUI thread. A running surface synthesis works on its own copies of what it reads
// (SurfaceGenerator), so painting the maps or the output mask meanwhile is safe.
class Project {
public:
    std::vector<ModelData*> models;
    std::vector<SurfaceData*> surfaces; // standard, masked and mixed surfaces in one list
    std::vector<TextureData*> textures;
    std::vector<DirectionMapData*> directionMaps;
    std::vector<ScaleMapData*> scaleMaps;
    Image* outputMask; // 512 x 512 Grey of 1.0, UInt8: channel 0 above 0.5 may be written
    Image* seamMap; // 512 x 512 RGB zeros, UInt16, TIFF: working image of seam fixing, never saved
    // Which project this is, across its saves and copies (a UUID the first save assigns, read
    // back from "Project.manifest"): the files an older save of this project left in a folder
    // are this project's to clean up when it is saved there.
    QString identity;
    // Why the saved output mask could not be read at the load (the default mask stands), until
    // the next save: no surface generates meanwhile, it would write outside the painted mask.
    QString outputMaskProblem;

    Project();
    ~Project();
    Project(const Project&) = delete;
    Project& operator=(const Project&) = delete;

    // Name from the file name of path (without directory and extension), made unique among
    // textures; the image is read from path (a missing file posts a Warning, and a file that is
    // missing or cannot be read leaves the record without image). Appends and returns the
    // record.
    TextureData* addTexture(const QString& path);
    ModelData* addModel(const QString& path);
    SurfaceData* addSurface(const QString& baseName);
    MixedSurfaceData* addMixedSurface(const QString& baseName);
    DirectionMapData* addDirectionMap();
    ScaleMapData* addScaleMap();

    // base, base_1, base_2, ...: the first candidate no record of list carries (exact compare).
    template <typename Record> static QString uniqueName(const QString& base, const std::vector<Record*>& list);

    void removeTexture(TextureData* texture);
    void removeModel(ModelData* model);
    void removeSurface(SurfaceData* surface);
    void removeDirectionMap(DirectionMapData* map);
    void removeScaleMap(ScaleMapData* map);

    // Clears every surface's reference to the record (layer textures, mask textures, maps,
    // white and black surfaces), so that it can be removed safely.
    void clearReferencesTo(const TextureData* texture);
    void clearReferencesTo(const DirectionMapData* map);
    void clearReferencesTo(const ScaleMapData* map);
    void clearReferencesTo(const SurfaceData* surface);

    // The record name a file path gives: the text after the last slash or backslash, without
    // the extension (from the last "." on).
    static QString nameFromPath(const QString& path);

    // Looks up a record by ID; the first match in list order, or null.
    TextureData* textureByID(int32_t id) const;
    DirectionMapData* directionMapByID(int32_t id) const;
    ScaleMapData* scaleMapByID(int32_t id) const;
    SurfaceData* surfaceByID(int32_t id) const;
};

template <typename Record> QString Project::uniqueName(const QString& base, const std::vector<Record*>& list)
{
    QString candidate = base;
    int k = 1;
    for (bool restart = true; restart;) {
        restart = false;
        for (const Record* record : list) {
            if (record->name == candidate) {
                candidate = base + QLatin1Char('_') + QString::number(k++);
                restart = true;
                break;
            }
        }
    }
    return candidate;
}

} // namespace ProjectData
