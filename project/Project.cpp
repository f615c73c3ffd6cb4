// The project's record lists: creation, naming, lookup and removal.
#include "Project.h"

#include "ImageDecoding.h"
#include "MessageHandler.h"

#include <QFileInfo>

#include <algorithm>

namespace ProjectData {

namespace {

// Creates, names, finds and deletes the records of the project's lists. The add operations choose
// a name unused in the target list, append the record and return it while the project keeps
// ownership. Removal goes through removeFrom, which deletes a record only if the list holds it and
// otherwise leaves it alone. Surfaces point at other records with plain pointers that removal does
// not reset, so the matching clearReferencesTo has to run before it.
template <typename Record> void removeFrom(std::vector<Record*>& list, Record* record)
{
    auto it = std::find(list.begin(), list.end(), record);
    if (it == list.end())
        return;
    // Taken out of the list before the delete, so that the list does not hold a dangling pointer.
    list.erase(it);
    delete record;
}

template <typename Record> Record* findByID(const std::vector<Record*>& list, int32_t id)
{
    for (Record* record : list)
        if (record->ID == id)
            return record;
    return nullptr;
}

} // namespace

Project::Project()
    : outputMask(new Image(512, 512, PixelFormat::Grey))
    , seamMap(new Image(512, 512, PixelFormat::RGB))
{
    // At 1.0 the whole mask starts above the 0.5 limit, so everything may be written until the
    // user paints it.
    if (outputMask->data)
        std::fill(outputMask->data, outputMask->data + outputMask->sampleCount(), 1.f);
    // The depth is only a tag on the image; its samples stay floats in memory.
    outputMask->sampleDepth = SampleDepth::UInt8;
    seamMap->sampleDepth = SampleDepth::UInt16;
    seamMap->sourceFormat = SourceFormat::TIFF;
}

Project::~Project()
{
    // Surfaces first: a mixed surface's generator may still be stopping a run that reads the
    // other records' copies, and surfaces refer to textures and maps.
    for (SurfaceData* s : surfaces)
        delete s;
    for (ModelData* m : models)
        delete m;
    for (TextureData* t : textures)
        delete t;
    for (DirectionMapData* d : directionMaps)
        delete d;
    for (ScaleMapData* s : scaleMaps)
        delete s;
    delete outputMask;
    delete seamMap;
}

QString Project::nameFromPath(const QString& path)
{
    // Takes the later of the two separators, so mixed paths work too. Without either, both
    // searches give -1 and mid(0) keeps the whole text. "maps\old/wood.v2.png" gives "wood.v2",
    // and ".png" gives an empty name.
    const int slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    QString fileName = path.mid(slash + 1);
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        fileName.truncate(dot);
    return fileName;
}

// Returns a record even when loading fails, so callers have to test its image, not the returned
// pointer.
TextureData* Project::addTexture(const QString& path)
{
    TextureData* texture = new TextureData();
    texture->name = uniqueName(nameFromPath(path), textures);
    texture->path = path;
    texture->info = ImageFileInfo();
    // A texture whose file is gone (moved, deleted, or not a regular file that could be read
    // without blocking) or unreadable keeps its record without an image, rather than a blank
    // one that would be synthesized into a black result.
    bool loaded = false;
    if (!QFileInfo::exists(path))
        MessageHandler::post(QStringLiteral("Texture file is missing: ") + path, MessageLevel::Warning);
    else if (!QFileInfo(path).isFile())
        MessageHandler::post(QStringLiteral("Texture file is not a regular file: ") + path, MessageLevel::Warning);
    else {
        loaded = loadImageIsolated(texture->info, path, texture->image);
        // The reader's error says what went wrong but not with which file.
        if (!loaded)
            MessageHandler::post(QStringLiteral("Texture file cannot be read: ") + path, MessageLevel::Warning);
    }
    if (!loaded) {
        // Covers both a skipped and a failed load: whatever image the record holds by now is
        // dropped, and the null pointer marks it as having none.
        delete texture->image;
        texture->image = nullptr;
    }
    textures.push_back(texture);
    return texture;
}

ModelData* Project::addModel(const QString& path)
{
    ModelData* model = new ModelData();
    model->name = uniqueName(nameFromPath(path), models);
    model->path = path;
    models.push_back(model);
    return model;
}

SurfaceData* Project::addSurface(const QString& baseName)
{
    SurfaceData* surface = new SurfaceData(uniqueName(baseName, surfaces), this);
    surfaces.push_back(surface);
    return surface;
}

// Mixed surfaces share one list with the others, so names are unique across all kinds: if a
// standard surface is called "Rock", a mixed one asked for as "Rock" becomes "Rock_1".
MixedSurfaceData* Project::addMixedSurface(const QString& baseName)
{
    MixedSurfaceData* surface = new MixedSurfaceData(uniqueName(baseName, surfaces), this);
    surfaces.push_back(surface);
    return surface;
}

DirectionMapData* Project::addDirectionMap()
{
    DirectionMapData* map = new DirectionMapData();
    // Has to come before the push_back: the constructor already named the map "DirMap", so once
    // listed it would collide with itself and the first map would become "DirMap_1".
    map->name = uniqueName(QStringLiteral("DirMap"), directionMaps);
    directionMaps.push_back(map);
    return map;
}

ScaleMapData* Project::addScaleMap()
{
    ScaleMapData* map = new ScaleMapData();
    map->name = uniqueName(QStringLiteral("ScaleMap"), scaleMaps);
    scaleMaps.push_back(map);
    return map;
}

void Project::removeTexture(TextureData* texture)
{
    removeFrom(textures, texture);
}
void Project::removeModel(ModelData* model)
{
    removeFrom(models, model);
}
// Deletes through the base pointer; the virtual destructor lets a mixed surface free its merged
// layers as well.
void Project::removeSurface(SurfaceData* surface)
{
    removeFrom(surfaces, surface);
}
void Project::removeDirectionMap(DirectionMapData* map)
{
    removeFrom(directionMaps, map);
}
void Project::removeScaleMap(ScaleMapData* map)
{
    removeFrom(scaleMaps, map);
}

void Project::clearReferencesTo(const TextureData* texture)
{
    for (SurfaceData* s : surfaces) {
        // Tested before mixed surfaces are skipped below, because they use a mask texture too.
        if (s->maskTexture == texture)
            s->maskTexture = nullptr;
        // A mixed surface's layers hold its own merged textures, never project textures.
        if (dynamic_cast<MixedSurfaceData*>(s))
            continue;
        // The layer stays in place with a null texture, which keeps the layer count and indices. A
        // mixed surface built on this one then refuses to merge until the layer has an image
        // again.
        for (SurfaceLayer& layer : s->layers)
            if (layer.texture == texture)
                layer.texture = nullptr;
    }
}

// Covers mixed surfaces without a special case, as they inherit the map pointers.
void Project::clearReferencesTo(const DirectionMapData* map)
{
    for (SurfaceData* s : surfaces)
        if (s->directionMap == map)
            s->directionMap = nullptr;
}

void Project::clearReferencesTo(const ScaleMapData* map)
{
    for (SurfaceData* s : surfaces)
        if (s->scaleMap == map)
            s->scaleMap = nullptr;
}

// Only mixed surfaces refer to other surfaces. Layers they have already merged stay, since those
// are blended copies that no longer need the source.
void Project::clearReferencesTo(const SurfaceData* surface)
{
    for (SurfaceData* s : surfaces) {
        if (auto* mixed = dynamic_cast<MixedSurfaceData*>(s)) {
            // Two separate tests, because one surface may serve as both white and black.
            if (mixed->whiteSurface == surface)
                mixed->whiteSurface = nullptr;
            if (mixed->blackSurface == surface)
                mixed->blackSurface = nullptr;
        }
    }
}

TextureData* Project::textureByID(int32_t id) const
{
    return findByID(textures, id);
}
DirectionMapData* Project::directionMapByID(int32_t id) const
{
    return findByID(directionMaps, id);
}
ScaleMapData* Project::scaleMapByID(int32_t id) const
{
    return findByID(scaleMaps, id);
}
// The result may be a mixed surface, so callers that need a standard or masked one have to check
// its type.
SurfaceData* Project::surfaceByID(int32_t id) const
{
    return findByID(surfaces, id);
}

} // namespace ProjectData
