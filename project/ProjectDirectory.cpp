// Writing and reading a project directory: the XML descriptors and the order of the files.
#include "ProjectDirectory.h"

#include "AtomicFile.h"
#include "MessageHandler.h"
#include "ModelData.h"
#include "Project.h"
#include "ProjectBinaryFiles.h"
#include "RecordFileNames.h"
#include "SurfaceGenerator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace ProjectData {

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace {

// ---- Ranges a read value is clamped to ------------------------------------------------------
// The synthesizer parameters carry their own ranges (ImageSynthesizerParams::rangedFields).

constexpr int kMaxMaskChannel = 3;
constexpr int kMaxMaskFilterMode = 1;

// ---- Writing ------------------------------------------------------------------------------

QByteArray utf8(const QString& s)
{
    return s.toUtf8();
}

void appendText(XMLElement* parent, const char* name, const QByteArray& text)
{
    XMLElement* child = parent->GetDocument()->NewElement(name);
    child->SetText(text.constData());
    parent->InsertEndChild(child);
}

void appendInt(XMLElement* parent, const char* name, int64_t value)
{
    appendText(parent, name, QByteArray::number(qlonglong(value)));
}
void appendBool(XMLElement* parent, const char* name, bool value)
{
    appendText(parent, name, value ? "1" : "0");
}

// "%.8g" without the locale's decimal separator.
QByteArray formatFloat(float value)
{
    return QByteArray::number(double(value), 'g', 8);
}

XMLElement* newRoot(XMLDocument& doc, const char* name, const QString& recordName)
{
    XMLElement* root = doc.NewElement(name);
    root->SetAttribute("Name", utf8(recordName).constData());
    doc.InsertEndChild(root);
    return root;
}

bool saveDocument(const XMLDocument& doc, const QString& path)
{
    tinyxml2::XMLPrinter printer; // indented form, no declaration
    doc.Print(&printer);
    return AtomicFile::write(path, QByteArray(printer.CStr(), printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0));
}

template <typename Record> bool listed(const std::vector<Record*>& list, const void* record)
{
    return record && std::find(list.begin(), list.end(), record) != list.end();
}

// The ID written for a reference, or -1 when it points to no record of the project (a record
// removed without clearing its references must not be saved as a link to another one).
template <typename Record>
int32_t referenceID(const Project* project, const std::vector<Record*> Project::*list, const Record* record)
{
    if (!record || !project || !listed(project->*list, record))
        return -1;
    return record->ID;
}

// Children shared by surfaces and mixed surfaces: maps, their switches, the parameter store.
void appendMapsAndSynthesizers(XMLElement* root, SurfaceData& surface)
{
    const Project* project = surface.project;
    const int32_t directionMap
        = referenceID(project, &Project::directionMaps, static_cast<const DirectionMapData*>(surface.directionMap));
    const int32_t scaleMap
        = referenceID(project, &Project::scaleMaps, static_cast<const ScaleMapData*>(surface.scaleMap));
    if (directionMap >= 0)
        appendInt(root, "DirectionMap", directionMap);
    if (scaleMap >= 0)
        appendInt(root, "ScaleMap", scaleMap);
    appendBool(root, "UseDirectionMap", surface.UseDirectionMap);
    appendBool(root, "UseScaleMap", surface.UseScaleMap);
    appendBool(root, "MakeInputSeamless", surface.MakeInputSeamless);
    for (const SurfaceData::Params* record : surface.paramStore) {
        XMLElement* element = root->GetDocument()->NewElement("Synthesizer");
        record->writeParams(element);
        root->InsertEndChild(element);
    }
    appendText(root, "SynthesizerMode", utf8(surface.synthesizerMode()));
}

// ---- Reading ------------------------------------------------------------------------------

// Loads a descriptor, or posts the parse error and returns false.
bool loadDocument(XMLDocument& doc, const QString& path)
{
    QFile file(path);
    tinyxml2::XMLError error = tinyxml2::XML_SUCCESS;
    QByteArray bytes;
    if (!file.exists()) {
        error = tinyxml2::XML_ERROR_FILE_NOT_FOUND;
    } else if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        error = tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED;
    } else if (file.size() > ProjectDirectory::kMaxDescriptorBytes) {
        error = tinyxml2::XML_ERROR_FILE_READ_ERROR;
    } else {
        bytes = file.read(ProjectDirectory::kMaxDescriptorBytes + 1);
        if (bytes.size() > ProjectDirectory::kMaxDescriptorBytes)
            error = tinyxml2::XML_ERROR_FILE_READ_ERROR;
        else
            error = doc.Parse(bytes.constData(), size_t(bytes.size()));
    }
    if (error != tinyxml2::XML_SUCCESS) {
        MessageHandler::post(
            QStringLiteral("XML parse error: ") + QString::fromLatin1(XMLDocument::ErrorIDToName(error)),
            MessageLevel::Error);
        return false;
    }
    return true;
}

QByteArray textOf(const XMLElement* e)
{
    const char* text = e ? e->GetText() : nullptr;
    return text ? QByteArray(text) : QByteArray();
}

bool parseInt(const QByteArray& raw, int64_t& value)
{
    const QByteArray text = raw.trimmed();
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok, 10);
    if (!ok)
        return false;
    value = v;
    return true;
}

// Leaves value as it was when the child is missing or does not parse.
bool readInt(const XMLElement* parent, const char* name, int32_t& value)
{
    const XMLElement* e = parent->FirstChildElement(name);
    int64_t v = 0;
    if (!e || !parseInt(textOf(e), v) || v < INT32_MIN || v > INT32_MAX)
        return false;
    value = int32_t(v);
    return true;
}

// "1"/"0", any integer (non-zero is true) or "true"/"false".
bool readBool(const XMLElement* parent, const char* name, bool& value)
{
    const XMLElement* e = parent->FirstChildElement(name);
    if (!e)
        return false;
    const QByteArray text = textOf(e).trimmed();
    int64_t v = 0;
    if (parseInt(text, v)) {
        value = v != 0;
        return true;
    }
    if (text == "true" || text == "false") {
        value = text == "true";
        return true;
    }
    return false;
}

void readFloatAttribute(const XMLElement* e, const char* name, float& value)
{
    const char* text = e->Attribute(name);
    if (!text)
        return;
    bool ok = false;
    const float v = QByteArray(text).trimmed().toFloat(&ok);
    if (ok && std::isfinite(v))
        value = v;
}

QString nameAttribute(const XMLElement* e, bool* present = nullptr)
{
    const char* text = e->Attribute("Name");
    if (present)
        *present = text != nullptr;
    return text ? QString::fromUtf8(text) : QString();
}

// The Synthesizer elements and SynthesizerMode, shared by surfaces and mixed surfaces.
void readSynthesizers(const XMLElement* root, SurfaceData& surface)
{
    // The layers (or a mixed surface's mask texture) are read by now.
    int inputWidth = 0, inputHeight = 0;
    surface.getResolution(inputWidth, inputHeight);
    for (const XMLElement* e = root->FirstChildElement("Synthesizer"); e; e = e->NextSiblingElement("Synthesizer")) {
        const char* typeText = e->Attribute("Type");
        const QString type = typeText ? QString::fromUtf8(typeText) : QString();
        for (SurfaceData::Params* record : surface.paramStore) {
            if (record->getName() != type)
                continue;
            record->readParams(e);
            // Into the ranges the panels allow, then fitted to the inputs as the panel fits it
            // (a PatchSize of 0, clamped to 1, must not keep a boundary of 20).
            record->clampToRanges();
            record->fitToInput(inputWidth, inputHeight);
            if (surface.synthesizerMode() == type)
                record->copyTo(surface.synthesizer->params);
        }
    }
    // Records that came without a Synthesizer element keep their defaults: they are fitted too,
    // by the rule the window applies to a surface that gets its inputs.
    surface.fitPatchWindowsToInputs();
    const XMLElement* modeElement = root->FirstChildElement("SynthesizerMode");
    if (!modeElement)
        return;
    const QString mode = QString::fromUtf8(textOf(modeElement));

    // Switching copies the outgoing method's target size and similarity mode into every
    // record. The surface was saved under `mode`, so that method's own stored values are the
    // ones to keep: they are what was live when it was saved.
    SurfaceData::Params* saved = nullptr;
    for (SurfaceData::Params* record : surface.paramStore)
        if (record->getName() == mode)
            saved = record;
    const int width = saved ? saved->TargetWidth : 0;
    const int height = saved ? saved->TargetHeight : 0;
    const bool allLayers = saved ? saved->UseAllLayers : true;
    if (surface.setSynthesizerMode(mode) && saved && surface.synthesizerMode() == mode) {
        saved->TargetWidth = width;
        saved->TargetHeight = height;
        saved->UseAllLayers = allLayers;
        saved->copyTo(surface.synthesizer->params);
    }
}

// Maps and switches shared by surfaces and mixed surfaces.
void readMapsAndSwitches(const XMLElement* root, SurfaceData& surface, const Project& project)
{
    int32_t id = 0;
    if (readInt(root, "DirectionMap", id))
        surface.directionMap = project.directionMapByID(id);
    if (readInt(root, "ScaleMap", id))
        surface.scaleMap = project.scaleMapByID(id);
    readBool(root, "UseDirectionMap", surface.UseDirectionMap);
    readBool(root, "UseScaleMap", surface.UseScaleMap);
    readBool(root, "MakeInputSeamless", surface.MakeInputSeamless);
}

void readMask(const XMLElement* root, SurfaceData& surface, const Project& project)
{
    int32_t id = -1;
    if (readInt(root, "MaskTextureID", id) && id >= 0)
        surface.maskTexture = project.textureByID(id);
    if (readInt(root, "MaskChannel", surface.MaskChannel))
        surface.MaskChannel = std::clamp(surface.MaskChannel, 0, kMaxMaskChannel);
}

// The entries of dir that are regular files (or links to them), sorted by name so that the
// loaded lists (and the IDs of the next save) do not depend on the file system's listing
// order; false when it cannot be listed. FIFOs, sockets and devices are left out: opening one
// named like a descriptor would block the load for ever.
bool listFiles(const QString& dir, QStringList& names)
{
    QDir d(dir);
    if (!d.exists() || !d.isReadable())
        return false;
    const QFileInfoList entries = d.entryInfoList(QDir::Files | QDir::Hidden, QDir::NoSort);
    names.clear();
    for (const QFileInfo& entry : entries)
        if (entry.isFile())
            names.append(entry.fileName());
    std::sort(names.begin(), names.end(),
        [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseSensitive) < 0; });
    return true;
}

// The text from the last "." on; empty for names without one.
QString extensionOf(const QString& fileName)
{
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 ? fileName.mid(dot) : QString();
}

} // namespace

// ---- Descriptors --------------------------------------------------------------------------

QString ProjectDirectory::cacheFileName(int id)
{
    return QStringLiteral("Surface%1.cache").arg(id);
}

bool ProjectDirectory::writeTextureFile(const QString& path, const TextureData& texture)
{
    XMLDocument doc;
    XMLElement* root = newRoot(doc, "Texture", texture.name);
    appendText(root, "TexturePath", utf8(texture.path));
    appendInt(root, "ID", texture.ID);
    TextureData::NormalSettings normal = texture.settingsWithoutImage;
    if (const Image* image = texture.image)
        normal = { image->format == PixelFormat::Normal, image->invertX, image->invertY, image->xyUnsigned,
            image->zUnsigned };
    appendBool(root, "IsNormalMap", normal.isNormalMap);
    appendBool(root, "FlipNormalX", normal.invertX);
    appendBool(root, "FlipNormalY", normal.invertY);
    appendBool(root, "MappedNormalXY", normal.xyUnsigned);
    appendBool(root, "MappedNormalZ", normal.zUnsigned);
    return saveDocument(doc, path);
}

TextureData* ProjectDirectory::readTextureFile(const QString& path, Project& project)
{
    XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (!loadDocument(doc, path))
        return nullptr;
    const XMLElement* root = doc.FirstChildElement("Texture");
    if (!root)
        return nullptr;
    bool hasName = false;
    const QString name = nameAttribute(root, &hasName);
    const QString imagePath = QString::fromUtf8(textOf(root->FirstChildElement("TexturePath")));

    TextureData* texture = project.addTexture(imagePath);
    if (hasName)
        texture->name = name;
    readInt(root, "ID", texture->ID);
    bool isNormal = false, invertX = false, invertY = false, xyUnsigned = false, zUnsigned = false;
    readBool(root, "IsNormalMap", isNormal);
    readBool(root, "FlipNormalX", invertX);
    readBool(root, "FlipNormalY", invertY);
    readBool(root, "MappedNormalXY", xyUnsigned);
    readBool(root, "MappedNormalZ", zUnsigned);
    if (isNormal && texture->image)
        texture->image->toNormalMap(invertX, invertY, xyUnsigned, zUnsigned);
    if (!texture->image)
        texture->settingsWithoutImage = { isNormal, invertX, invertY, xyUnsigned, zUnsigned };
    return texture;
}

bool ProjectDirectory::writeModelFile(const QString& path, const ModelData& model)
{
    XMLDocument doc;
    XMLElement* root = newRoot(doc, "Model", model.name);
    appendText(root, "ModelPath", utf8(model.path));
    XMLElement* transform = doc.NewElement("Transform");
    transform->SetAttribute("RotX", formatFloat(model.RotX).constData());
    transform->SetAttribute("RotY", formatFloat(model.RotY).constData());
    transform->SetAttribute("RotZ", formatFloat(model.RotZ).constData());
    transform->SetAttribute("Scale", formatFloat(model.Scale).constData());
    root->InsertEndChild(transform);
    return saveDocument(doc, path);
}

ModelData* ProjectDirectory::readModelFile(const QString& path, Project& project)
{
    XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (!loadDocument(doc, path))
        return nullptr;
    const XMLElement* root = doc.FirstChildElement("Model");
    if (!root)
        return nullptr;
    bool hasName = false;
    const QString name = nameAttribute(root, &hasName);
    ModelData* model = project.addModel(QString::fromUtf8(textOf(root->FirstChildElement("ModelPath"))));
    if (hasName)
        model->name = name;
    if (const XMLElement* transform = root->FirstChildElement("Transform")) {
        readFloatAttribute(transform, "RotX", model->RotX);
        readFloatAttribute(transform, "RotY", model->RotY);
        readFloatAttribute(transform, "RotZ", model->RotZ);
        readFloatAttribute(transform, "Scale", model->Scale);
    }
    return model;
}

bool ProjectDirectory::writeSurfaceFile(const QString& path, SurfaceData& surface)
{
    surface.setSynthesizerMode(surface.synthesizerMode()); // the store receives the live settings
    const Project* project = surface.project;

    XMLDocument doc;
    XMLElement* root = newRoot(doc, "Surface", surface.name);
    appendInt(root, "ID", surface.ID);
    appendBool(root, "Masked", surface.Masked);
    appendInt(root, "MaskTextureID",
        referenceID(project, &Project::textures, static_cast<const TextureData*>(surface.maskTexture)));
    appendInt(root, "MaskChannel", surface.MaskChannel);
    for (const SurfaceLayer& layer : surface.layers) {
        XMLElement* element = doc.NewElement("Layer");
        element->SetAttribute("Name", utf8(layer.name).constData());
        const int32_t textureID
            = referenceID(project, &Project::textures, static_cast<const TextureData*>(layer.texture));
        if (textureID >= 0)
            appendInt(element, "TextureID", textureID);
        appendInt(element, "Mode", int32_t(layer.mode));
        root->InsertEndChild(element);
    }
    appendMapsAndSynthesizers(root, surface);
    return saveDocument(doc, path);
}

SurfaceData* ProjectDirectory::readSurfaceFile(const QString& path, Project& project)
{
    XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (!loadDocument(doc, path))
        return nullptr;
    const XMLElement* root = doc.FirstChildElement("Surface");
    if (!root)
        return nullptr;

    SurfaceData* surface = project.addSurface(QStringLiteral("Surface"));
    bool hasName = false;
    const QString name = nameAttribute(root, &hasName);
    if (hasName)
        surface->name = name;
    readInt(root, "ID", surface->ID);
    readBool(root, "Masked", surface->Masked);
    readMask(root, *surface, project);
    readMapsAndSwitches(root, *surface, project);

    for (const XMLElement* e = root->FirstChildElement("Layer"); e; e = e->NextSiblingElement("Layer")) {
        SurfaceLayer& layer = surface->addLayer();
        layer.name = nameAttribute(e);
        int32_t id = 0;
        if (readInt(e, "TextureID", id))
            layer.texture = project.textureByID(id);
        int32_t mode = 0;
        if (readInt(e, "Mode", mode))
            layer.mode = clampedLayerMode(mode);
    }
    readSynthesizers(root, *surface);
    return surface;
}

bool ProjectDirectory::writeMixedSurfaceFile(
    const QString& path, const QString& cacheDirectory, MixedSurfaceData& surface)
{
    surface.setSynthesizerMode(surface.synthesizerMode());
    const Project* project = surface.project;

    XMLDocument doc;
    XMLElement* root = newRoot(doc, "MixedSurface", surface.name);
    appendInt(root, "ID", surface.ID);
    appendInt(root, "MaskTextureID",
        referenceID(project, &Project::textures, static_cast<const TextureData*>(surface.maskTexture)));
    appendInt(root, "MaskChannel", surface.MaskChannel);
    appendBool(root, "SythesizeMask", surface.SythesizeMask);
    appendBool(root, "TileMask", surface.TileMask);
    appendInt(root, "MaskFilterMode", surface.MaskFilterMode);
    appendBool(root, "FreezeMask", surface.FreezeMask);
    appendInt(root, "WhiteSurfaceID",
        referenceID(project, &Project::surfaces, static_cast<const SurfaceData*>(surface.whiteSurface)));
    appendInt(root, "BlackSurfaceID",
        referenceID(project, &Project::surfaces, static_cast<const SurfaceData*>(surface.blackSurface)));
    appendBool(root, "SythesizeWhiteSurface", surface.SythesizeWhiteSurface);
    appendBool(root, "TileWhiteSurface", surface.TileWhiteSurface);
    appendBool(root, "FreezeWhiteSurface", surface.FreezeWhiteSurface);
    appendBool(root, "SythesizeBlackSurface", surface.SythesizeBlackSurface);
    appendBool(root, "TileBlackSurface", surface.TileBlackSurface);
    appendBool(root, "FreezeBlackSurface", surface.FreezeBlackSurface);
    appendMapsAndSynthesizers(root, surface);
    const bool descriptor = saveDocument(doc, path);
    const bool cache
        = saveGeneratorCache(cacheDirectory + QLatin1Char('/') + cacheFileName(surface.ID), *surface.generator);
    return descriptor && cache;
}

MixedSurfaceData* ProjectDirectory::readMixedSurfaceFile(
    const QString& path, const QString& cacheDirectory, Project& project)
{
    XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (!loadDocument(doc, path))
        return nullptr;
    const XMLElement* root = doc.FirstChildElement("MixedSurface");
    if (!root)
        return nullptr;

    MixedSurfaceData* surface = project.addMixedSurface(QStringLiteral("MixedSurface"));
    bool hasName = false;
    const QString name = nameAttribute(root, &hasName);
    if (hasName)
        surface->name = name;
    readInt(root, "ID", surface->ID);
    readMask(root, *surface, project);
    readBool(root, "SythesizeMask", surface->SythesizeMask);
    readBool(root, "TileMask", surface->TileMask);
    if (readInt(root, "MaskFilterMode", surface->MaskFilterMode))
        surface->MaskFilterMode = std::clamp(surface->MaskFilterMode, 0, kMaxMaskFilterMode);
    readBool(root, "FreezeMask", surface->FreezeMask);

    // Only standard and masked surfaces may be mixed; the surfaces loaded so far include the
    // mixed surfaces read before this one, and this one itself.
    auto resolve = [&](const char* element, SurfaceData*& target) {
        int32_t id = -1;
        if (!readInt(root, element, id) || id < 0)
            return;
        SurfaceData* found = project.surfaceByID(id);
        if (found && !surface->acceptsSource(found)) {
            MessageHandler::post(
                QStringLiteral("Mixed surface %1 cannot mix the mixed surface %2; the reference is dropped.")
                    .arg(surface->name, found->name),
                MessageLevel::Warning);
            found = nullptr;
        }
        target = found;
    };
    resolve("WhiteSurfaceID", surface->whiteSurface);
    resolve("BlackSurfaceID", surface->blackSurface);

    bool freezeSurfaces = false;
    if (readBool(root, "FreezeSurfaces", freezeSurfaces)) {
        surface->FreezeWhiteSurface = freezeSurfaces;
        surface->FreezeBlackSurface = freezeSurfaces;
    }
    readBool(root, "SythesizeWhiteSurface", surface->SythesizeWhiteSurface);
    readBool(root, "TileWhiteSurface", surface->TileWhiteSurface);
    readBool(root, "FreezeWhiteSurface", surface->FreezeWhiteSurface);
    readBool(root, "SythesizeBlackSurface", surface->SythesizeBlackSurface);
    readBool(root, "TileBlackSurface", surface->TileBlackSurface);
    readBool(root, "FreezeBlackSurface", surface->FreezeBlackSurface);
    readMapsAndSwitches(root, *surface, project);
    readSynthesizers(root, *surface);

    loadGeneratorCache(cacheDirectory + QLatin1Char('/') + cacheFileName(surface->ID), *surface->generator);
    surface->mergeLayers();
    return surface;
}

// ---- The whole directory ------------------------------------------------------------------

ProjectDirectory::ProjectDirectory(const QString& path)
    : directory(path)
{
}

namespace {

// Creates dir when it is missing, with the messages of a save; false when it cannot be made.
bool ensureDirectory(const QString& dir)
{
    if (QDir(dir).exists())
        return true;
    MessageHandler::post(QStringLiteral("Creating Directory: ") + dir, MessageLevel::Info);
    if (QDir().mkdir(dir))
        return true;
    MessageHandler::post(QStringLiteral("Directory creation ERROR!!"), MessageLevel::Error);
    return false;
}

} // namespace

ProjectDirectory::WriteResult ProjectDirectory::write(Project& project)
{
    WriteResult result;
    auto check = [&](bool ok, const QString& path) {
        if (!ok)
            result.failedPaths.append(path);
        else
            result.writtenPaths.append(path);
    };
    // Each directory is also cleared of the temporary files an earlier save, killed mid-write,
    // left there (only the writer's own).
    auto directoryFor = [&](const char* name) {
        const QString dir = directory + QLatin1Char('/') + QLatin1String(name);
        if (!ensureDirectory(dir))
            result.failedPaths.append(dir);
        else
            AtomicFile::removeStaleTemporaries(dir);
        return dir;
    };

    const QString cache = directoryFor("Cache");
    const QString maskPath = cache + QStringLiteral("/Mask.cache");
    check(saveOutputMask(maskPath, project), maskPath);

    const QString textures = directoryFor("Textures");
    RecordFileNames textureFiles;
    for (size_t i = 0; i < project.textures.size(); ++i) {
        TextureData* texture = project.textures[i];
        texture->ID = int32_t(i);
        const QString path
            = textures + QLatin1Char('/') + textureFiles.allocate(texture->name) + QStringLiteral(".wft");
        check(writeTextureFile(path, *texture), path);
    }

    const QString models = directoryFor("Models");
    RecordFileNames modelFiles;
    for (ModelData* model : project.models) {
        const QString path = models + QLatin1Char('/') + modelFiles.allocate(model->name) + QStringLiteral(".wfm");
        check(writeModelFile(path, *model), path);
    }

    const QString utilities = directoryFor("Utilities");
    RecordFileNames directionFiles, scaleFiles;
    for (size_t i = 0; i < project.directionMaps.size(); ++i) {
        DirectionMapData* map = project.directionMaps[i];
        map->ID = int32_t(i);
        const QString path = utilities + QLatin1Char('/') + directionFiles.allocate(map->name) + QStringLiteral(".wdm");
        check(saveMapFile(path, *map), path);
    }
    for (size_t i = 0; i < project.scaleMaps.size(); ++i) {
        ScaleMapData* map = project.scaleMaps[i];
        map->ID = int32_t(i);
        const QString path = utilities + QLatin1Char('/') + scaleFiles.allocate(map->name) + QStringLiteral(".wsm");
        check(saveMapFile(path, *map), path);
    }

    const QString surfaces = directoryFor("Surfaces");
    for (size_t i = 0; i < project.surfaces.size(); ++i)
        project.surfaces[i]->ID = int32_t(i);
    RecordFileNames surfaceFiles, mixedFiles;
    for (SurfaceData* surface : project.surfaces) {
        if (auto* mixed = dynamic_cast<MixedSurfaceData*>(surface)) {
            const QString path
                = surfaces + QLatin1Char('/') + mixedFiles.allocate(mixed->name) + QStringLiteral(".wfsm");
            check(writeMixedSurfaceFile(path, cache, *mixed), path);
            const QString cacheFile = cache + QLatin1Char('/') + cacheFileName(mixed->ID);
            if (QFileInfo::exists(cacheFile))
                result.writtenPaths.append(cacheFile);
        } else {
            const QString path
                = surfaces + QLatin1Char('/') + surfaceFiles.allocate(surface->name) + QStringLiteral(".wfs");
            check(writeSurfaceFile(path, *surface), path);
        }
    }
    return result;
}

Project* ProjectDirectory::read()
{
    auto* project = new Project();
    const QString cache = directory + QStringLiteral("/Cache");
    loadOutputMask(cache + QStringLiteral("/Mask.cache"), *project);

    QStringList files;
    const QString textures = directory + QStringLiteral("/Textures");
    if (!listFiles(textures, files)) {
        MessageHandler::post(
            QStringLiteral("Texture directory does not exists, no textures will be loaded: ") + textures,
            MessageLevel::Warning);
    } else {
        for (const QString& file : files) {
            if (extensionOf(file) != QLatin1String(".wft"))
                continue;
            MessageHandler::post(QStringLiteral("Loading texture file: ") + file, MessageLevel::Info);
            readTextureFile(textures + QLatin1Char('/') + file, *project);
        }
    }

    const QString models = directory + QStringLiteral("/Models");
    if (!listFiles(models, files)) {
        MessageHandler::post(QStringLiteral("Model directory does not exists, no models will be loaded: ") + models,
            MessageLevel::Warning);
    } else {
        for (const QString& file : files) {
            if (extensionOf(file) != QLatin1String(".wfm"))
                continue;
            MessageHandler::post(QStringLiteral("Loading model file: ") + file, MessageLevel::Info);
            readModelFile(models + QLatin1Char('/') + file, *project);
        }
    }

    const QString utilities = directory + QStringLiteral("/Utilities");
    if (!listFiles(utilities, files)) {
        MessageHandler::post(
            QStringLiteral("Utilities directory does not exists, no utility nodes will be loaded: ") + utilities,
            MessageLevel::Warning);
    } else {
        for (const QString& file : files) {
            const QString extension = extensionOf(file);
            if (extension == QLatin1String(".wdm")) {
                MessageHandler::post(QStringLiteral("Loading direction map file: ") + file, MessageLevel::Info);
                loadDirectionMapFile(utilities + QLatin1Char('/') + file, *project);
            } else if (extension == QLatin1String(".wsm")) {
                MessageHandler::post(QStringLiteral("Loading scale map file: ") + file, MessageLevel::Info);
                loadScaleMapFile(utilities + QLatin1Char('/') + file, *project);
            }
        }
    }

    const QString surfaces = directory + QStringLiteral("/Surfaces");
    if (!listFiles(surfaces, files)) {
        MessageHandler::post(
            QStringLiteral("Surface directory does not exists, no surfaces will be loaded: ") + surfaces,
            MessageLevel::Warning);
        return project;
    }
    for (const QString& file : files) {
        if (extensionOf(file) != QLatin1String(".wfs"))
            continue;
        MessageHandler::post(QStringLiteral("Loading surface file: ") + file, MessageLevel::Info);
        readSurfaceFile(surfaces + QLatin1Char('/') + file, *project);
    }
    for (const QString& file : files) {
        if (extensionOf(file) != QLatin1String(".wfsm"))
            continue;
        MessageHandler::post(QStringLiteral("Loading mixed surface file: ") + file, MessageLevel::Info);
        readMixedSurfaceFile(surfaces + QLatin1Char('/') + file, cache, *project);
    }
    return project;
}

} // namespace ProjectData
