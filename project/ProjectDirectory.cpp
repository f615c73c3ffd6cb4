// Writing and reading a project directory: the XML descriptors and the order of the files.
// Kept whole past 900 lines: each descriptor's writer sits beside its reader, so a field one of them lacks shows.
#include "ProjectDirectory.h"

#include "AtomicFile.h"
#include "FileCommit.h"
#include "MessageHandler.h"
#include "ModelData.h"
#include "Project.h"
#include "ProjectBinaryFiles.h"
#include "RecordFileNames.h"
#include "StaleProjectFiles.h"
#include "SurfaceGenerator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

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

// Into commit when given (replaced with the rest of the project), else straight over path.
bool saveDocument(const XMLDocument& doc, const QString& path, FileCommit* commit)
{
    tinyxml2::XMLPrinter printer; // indented form, no declaration
    doc.Print(&printer);
    const QByteArray bytes(printer.CStr(), printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0);
    return commit ? commit->stage(path, bytes) : AtomicFile::write(path, bytes);
}

// What a project read met: the files it could not read and the references that came to
// nothing, so that one Warning per damaged file can say what depends on it.
struct ReadReport {
    enum Kind { Texture, Model, DirectionMap, ScaleMap, Surface, KindCount };
    struct Damaged {
        Kind kind;
        QString path;
        QString reason;
    };
    std::vector<Damaged> damaged;
    QStringList lost[KindCount];
};

// The report of the read in progress on this thread, if any.
thread_local ReadReport* gReadReport = nullptr;
// Why the last descriptor read on this thread failed.
thread_local QString gLastReadReason;

void reportLost(ReadReport::Kind kind, const QString& what)
{
    if (gReadReport)
        gReadReport->lost[kind].append(what);
}

void reportDamaged(ReadReport::Kind kind, const QString& path, const QString& reason)
{
    if (gReadReport && !reason.isEmpty())
        gReadReport->damaged.push_back({ kind, path, reason });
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
    appendBool(root, "Live", surface.Live);
    for (const SurfaceData::Params* record : surface.paramStore) {
        XMLElement* element = root->GetDocument()->NewElement("Synthesizer");
        record->writeParams(element);
        root->InsertEndChild(element);
    }
    appendText(root, "SynthesizerMode", utf8(surface.synthesizerMode()));
}

// ---- Reading ------------------------------------------------------------------------------

// Loads a descriptor, or posts the parse error and returns false.
bool loadDocument(XMLDocument& doc, const QString& path, QString* reason = nullptr)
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
        gLastReadReason = QString::fromLatin1(XMLDocument::ErrorIDToName(error));
        if (reason)
            *reason = gLastReadReason;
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
    if (readInt(root, "DirectionMap", id)) {
        surface.directionMap = project.directionMapByID(id);
        if (!surface.directionMap && id >= 0) {
            reportLost(ReadReport::DirectionMap, QStringLiteral("surface %1 lost its direction map").arg(surface.name));
            surface.lostDirectionMap = QStringLiteral("?"); // named after the read, when a map file failed
        }
    }
    if (readInt(root, "ScaleMap", id)) {
        surface.scaleMap = project.scaleMapByID(id);
        if (!surface.scaleMap && id >= 0) {
            reportLost(ReadReport::ScaleMap, QStringLiteral("surface %1 lost its scale map").arg(surface.name));
            surface.lostScaleMap = QStringLiteral("?");
        }
    }
    readBool(root, "UseDirectionMap", surface.UseDirectionMap);
    readBool(root, "UseScaleMap", surface.UseScaleMap);
    readBool(root, "MakeInputSeamless", surface.MakeInputSeamless);
    readBool(root, "Live", surface.Live);
}

void readMask(const XMLElement* root, SurfaceData& surface, const Project& project)
{
    int32_t id = -1;
    if (readInt(root, "MaskTextureID", id) && id >= 0) {
        surface.maskTexture = project.textureByID(id);
        if (!surface.maskTexture)
            reportLost(ReadReport::Texture, QStringLiteral("surface %1 lost its mask texture").arg(surface.name));
    }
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

bool ProjectDirectory::writeTextureFile(const QString& path, const TextureData& texture, FileCommit* commit)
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
    return saveDocument(doc, path, commit);
}

TextureData* ProjectDirectory::readTextureFile(const QString& path, Project& project)
{
    XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (!loadDocument(doc, path))
        return nullptr;
    const XMLElement* root = doc.FirstChildElement("Texture");
    if (!root) {
        gLastReadReason.clear(); // not a texture descriptor: passed over silently
        return nullptr;
    }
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

bool ProjectDirectory::writeModelFile(const QString& path, const ModelData& model, FileCommit* commit)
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
    return saveDocument(doc, path, commit);
}

ModelData* ProjectDirectory::readModelFile(const QString& path, Project& project)
{
    XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (!loadDocument(doc, path))
        return nullptr;
    const XMLElement* root = doc.FirstChildElement("Model");
    if (!root) {
        gLastReadReason.clear();
        return nullptr;
    }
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

bool ProjectDirectory::writeSurfaceFile(const QString& path, SurfaceData& surface, FileCommit* commit)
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
    return saveDocument(doc, path, commit);
}

SurfaceData* ProjectDirectory::readSurfaceFile(const QString& path, Project& project)
{
    XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (!loadDocument(doc, path))
        return nullptr;
    const XMLElement* root = doc.FirstChildElement("Surface");
    if (!root) {
        gLastReadReason.clear();
        return nullptr;
    }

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
        if (readInt(e, "TextureID", id)) {
            layer.texture = project.textureByID(id);
            if (!layer.texture && id >= 0)
                reportLost(ReadReport::Texture,
                    QStringLiteral("surface %1 lost the texture of its layer %2").arg(surface->name, layer.name));
        }
        int32_t mode = 0;
        if (readInt(e, "Mode", mode))
            layer.mode = clampedLayerMode(mode);
    }
    readSynthesizers(root, *surface);
    return surface;
}

bool ProjectDirectory::writeMixedSurfaceFile(
    const QString& path, const QString& cacheDirectory, MixedSurfaceData& surface, FileCommit* commit)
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
    const bool descriptor = saveDocument(doc, path, commit);
    const bool cache
        = saveGeneratorCache(cacheDirectory + QLatin1Char('/') + cacheFileName(surface.ID), *surface.generator, commit);
    return descriptor && cache;
}

MixedSurfaceData* ProjectDirectory::readMixedSurfaceFile(
    const QString& path, const QString& cacheDirectory, Project& project)
{
    XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (!loadDocument(doc, path))
        return nullptr;
    const XMLElement* root = doc.FirstChildElement("MixedSurface");
    if (!root) {
        gLastReadReason.clear();
        return nullptr;
    }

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
    auto resolve = [&](const char* element, SurfaceData*& target, const char* role) {
        int32_t id = -1;
        if (!readInt(root, element, id) || id < 0)
            return;
        SurfaceData* found = project.surfaceByID(id);
        if (!found)
            reportLost(ReadReport::Surface,
                QStringLiteral("surface %1 lost its %2 surface").arg(surface->name, QLatin1String(role)));
        if (found && !surface->acceptsSource(found)) {
            MessageHandler::post(
                QStringLiteral("Mixed surface %1 cannot mix the mixed surface %2; the reference is dropped.")
                    .arg(surface->name, found->name),
                MessageLevel::Warning);
            found = nullptr;
        }
        target = found;
    };
    resolve("WhiteSurfaceID", surface->whiteSurface, "white");
    resolve("BlackSurfaceID", surface->blackSurface, "black");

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

    const QString cache = cacheDirectory + QLatin1Char('/') + cacheFileName(surface->ID);
    if (!loadGeneratorCache(cache, *surface->generator))
        surface->cacheProblem = QStringLiteral("the frozen results in %1 could not be read").arg(cache);
    surface->mergeLayers();
    return surface;
}

// ---- The whole directory ------------------------------------------------------------------

const char* const ProjectDirectory::manifestFileName = "Project.manifest";

namespace {

// One Warning per file the read could not use, naming it and what lost a reference because of
// it, so that the user knows what the next save would otherwise quietly drop.
void postReadReport(const ReadReport& report)
{
    for (const ReadReport::Damaged& damaged : report.damaged) {
        QString text = damaged.path + QStringLiteral(" could not be read");
        if (!damaged.reason.isEmpty())
            text += QStringLiteral(" (%1)").arg(damaged.reason);
        const QStringList& lost = report.lost[damaged.kind];
        if (!lost.isEmpty())
            text += QStringLiteral("; ") + lost.join(QStringLiteral("; "));
        text += QLatin1Char('.');
        MessageHandler::post(text, MessageLevel::Warning);
    }
}

} // namespace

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

// The subdirectories of a project, in the order the writer fills them.
const char* const kSubdirectories[] = { "Cache", "Textures", "Models", "Utilities", "Surfaces" };
constexpr int kSubdirectoryCount = 5;
constexpr int kTexturesIndex = 1, kModelsIndex = 2, kUtilitiesIndex = 3, kSurfacesIndex = 4;

// What a manifest says: the project's identity on its first line, then the files of that save,
// one path relative to the project directory per line.
struct Manifest {
    QString identity;
    QStringList files; // absolute, clean
};

Manifest readManifest(const QString& directory)
{
    Manifest manifest;
    const QString path = directory + QLatin1Char('/') + QLatin1String(ProjectDirectory::manifestFileName);
    QFile file(path);
    if (!QFileInfo(path).isFile() || file.size() > ProjectDirectory::kMaxDescriptorBytes
        || !file.open(QIODevice::ReadOnly))
        return manifest;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.isEmpty() || QUuid::fromString(lines.first().trimmed()).isNull())
        return manifest;
    manifest.identity = lines.first().trimmed();
    for (int i = 1; i < lines.size(); ++i) {
        const QString listed = QDir::cleanPath(directory + QLatin1Char('/') + lines[i]);
        // Only files inside the project.
        if (!QDir(directory).relativeFilePath(listed).startsWith(QLatin1String("..")))
            manifest.files.append(listed);
    }
    return manifest;
}

int subdirectoryIndex(const QString& name)
{
    for (int i = 0; i < kSubdirectoryCount; ++i)
        if (name == QLatin1String(kSubdirectories[i]))
            return i;
    return -1;
}

// Whether the file at path is what its name says: a descriptor Morvia could have written (one
// that parses, with the root element of its kind) or a binary file whose header is whole. Reads
// quietly: this decides only whether a save may replace or remove it.
bool isProjectFile(const QString& path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    const QString extension = extensionOf(name);
    static const QRegularExpression ownCache(QStringLiteral("^(Mask|Surface[0-9]+)\\.cache$"));
    if (extension == QLatin1String(".cache") && ownCache.match(name).hasMatch())
        return true; // written under these names by every save, whatever was there
    if (extension == QLatin1String(".cache") || extension == QLatin1String(".wdm")
        || extension == QLatin1String(".wsm"))
        return isProjectBinaryFile(path);
    const char* root = extension == QLatin1String(".wft") ? "Texture"
        : extension == QLatin1String(".wfm")              ? "Model"
        : extension == QLatin1String(".wfs")              ? "Surface"
        : extension == QLatin1String(".wfsm")             ? "MixedSurface"
                                                          : nullptr;
    if (!root || !info.isFile() || info.size() > ProjectDirectory::kMaxDescriptorBytes)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.read(ProjectDirectory::kMaxDescriptorBytes);
    XMLDocument doc;
    return doc.Parse(bytes.constData(), size_t(bytes.size())) == tinyxml2::XML_SUCCESS && doc.FirstChildElement(root);
}

} // namespace

ProjectDirectory::WriteResult ProjectDirectory::write(Project& project, const QStringList& knownFiles)
{
    WriteResult result;
    // An earlier save that was cut short is finished first: its journal names files of its own.
    QString recoveryError;
    if (FileCommit::recover(directory, &recoveryError) == FileCommit::Recovery::Failed) {
        result.failedPaths.append(recoveryError);
        return result;
    }
    AtomicFile::removeStaleTemporaries(directory); // the manifest's and the journal's
    // Nothing is written through a link inside the project, and the check comes before the first
    // byte is written, so that a refused save leaves the folder as it was.
    for (const char* name : kSubdirectories) {
        const QString dir = directory + QLatin1Char('/') + QLatin1String(name);
        if (QFileInfo(dir).isSymLink()) {
            result.failedPaths.append(
                QStringLiteral("'%1': it is a symbolic link, and nothing is written through one").arg(dir));
            return result;
        }
        if (!ensureDirectory(dir)) {
            result.failedPaths.append(dir);
            return result;
        }
        // Temporary files of earlier saves killed mid-write (only the writer's own).
        AtomicFile::removeStaleTemporaries(dir);
    }

    // The files already there that do not read back as what their name says (damaged, or not
    // Morvia's) are neither overwritten nor removed.
    const QStringList existing = StaleProjectFiles::list(directory);
    QSet<QString> keptStems[kSubdirectoryCount];
    QSet<QString> kept;
    for (const QString& path : existing) {
        if (isProjectFile(path))
            continue;
        kept.insert(path);
        result.keptPaths.append(path);
        const QFileInfo info(path);
        const int sub = subdirectoryIndex(info.dir().dirName());
        if (sub >= 0)
            keptStems[sub].insert(info.fileName());
    }
    // Allocates a file name in subdirectory sub that no kept file has.
    auto fileFor = [&](RecordFileNames& names, int sub, const QString& name, const char* extension) {
        QString file;
        do
            file = names.allocate(name) + QLatin1String(extension);
        while (keptStems[sub].contains(file));
        return directory + QLatin1Char('/') + QLatin1String(kSubdirectories[sub]) + QLatin1Char('/') + file;
    };

    // Whose the other project files there are: those an earlier save of this project wrote
    // there (its manifest says which) and those this project was loaded from.
    const QString manifestPath = directory + QLatin1Char('/') + QLatin1String(manifestFileName);
    if (project.identity.isEmpty())
        project.identity = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QSet<QString> known;
    for (const QString& path : knownFiles)
        known.insert(QDir::cleanPath(path));
    const Manifest previous = readManifest(directory);
    if (previous.identity == project.identity)
        for (const QString& path : previous.files)
            known.insert(path);

    FileCommit commit(directory);
    auto check = [&](bool ok, const QString& path) {
        if (!ok)
            result.failedPaths.append(commit.failed() ? commit.errorString() : path);
    };

    const QString cache = directory + QStringLiteral("/Cache");
    const QString maskPath = cache + QStringLiteral("/Mask.cache");
    check(saveOutputMask(maskPath, project, &commit), maskPath);

    RecordFileNames textureFiles;
    for (size_t i = 0; i < project.textures.size() && !commit.failed(); ++i) {
        TextureData* texture = project.textures[i];
        texture->ID = int32_t(i);
        const QString path = fileFor(textureFiles, kTexturesIndex, texture->name, ".wft");
        check(writeTextureFile(path, *texture, &commit), path);
    }

    RecordFileNames modelFiles;
    for (ModelData* model : project.models) {
        if (commit.failed())
            break;
        const QString path = fileFor(modelFiles, kModelsIndex, model->name, ".wfm");
        check(writeModelFile(path, *model, &commit), path);
    }

    RecordFileNames directionFiles, scaleFiles;
    for (size_t i = 0; i < project.directionMaps.size() && !commit.failed(); ++i) {
        DirectionMapData* map = project.directionMaps[i];
        map->ID = int32_t(i);
        const QString path = fileFor(directionFiles, kUtilitiesIndex, map->name, ".wdm");
        check(saveMapFile(path, *map, &commit), path);
    }
    for (size_t i = 0; i < project.scaleMaps.size() && !commit.failed(); ++i) {
        ScaleMapData* map = project.scaleMaps[i];
        map->ID = int32_t(i);
        const QString path = fileFor(scaleFiles, kUtilitiesIndex, map->name, ".wsm");
        check(saveMapFile(path, *map, &commit), path);
    }

    for (size_t i = 0; i < project.surfaces.size(); ++i)
        project.surfaces[i]->ID = int32_t(i);
    RecordFileNames surfaceFiles, mixedFiles;
    for (SurfaceData* surface : project.surfaces) {
        if (commit.failed())
            break;
        if (auto* mixed = dynamic_cast<MixedSurfaceData*>(surface)) {
            const QString path = fileFor(mixedFiles, kSurfacesIndex, mixed->name, ".wfsm");
            check(writeMixedSurfaceFile(path, cache, *mixed, &commit), path);
        } else {
            const QString path = fileFor(surfaceFiles, kSurfacesIndex, surface->name, ".wfs");
            check(writeSurfaceFile(path, *surface, &commit), path);
        }
    }
    if (!result.ok())
        return result; // the commit discards what it staged

    // The project's other files go with the commit: the files of records deleted or renamed
    // since, and, in a folder that held an older save, those of records this project no longer
    // has. They would come back at the next load.
    QStringList staged = commit.stagedTargets();
    QSet<QString> written;
    QByteArray manifest = project.identity.toUtf8() + '\n';
    for (const QString& path : staged) {
        written.insert(QDir::cleanPath(path));
        manifest += QDir(directory).relativeFilePath(path).toUtf8() + '\n';
    }
    if (!commit.stage(manifestPath, manifest)) {
        result.failedPaths.append(commit.errorString());
        return result;
    }
    for (const QString& path : existing)
        if (!written.contains(path) && !kept.contains(path) && known.contains(path))
            commit.removeAfterCommit(path);
    if (!commit.commit()) {
        result.failedPaths.append(commit.errorString());
        return result;
    }
    result.writtenPaths = staged;
    result.notRemovedPaths = commit.notRemoved();
    // What could not be read at the load is now saved as the project holds it.
    project.outputMaskProblem.clear();
    for (DirectionMapData* map : project.directionMaps)
        map->readProblem.clear();
    for (ScaleMapData* map : project.scaleMaps)
        map->readProblem.clear();
    for (SurfaceData* surface : project.surfaces) {
        surface->lostDirectionMap.clear();
        surface->lostScaleMap.clear();
        if (auto* mixed = dynamic_cast<MixedSurfaceData*>(surface))
            mixed->cacheProblem.clear();
    }
    return result;
}

Project* ProjectDirectory::read()
{
    // A save that was cut short after it had written everything is finished before anything is
    // read (or its undo, when it failed), so what loads is one whole save.
    QString recoveryError;
    switch (FileCommit::recover(directory, &recoveryError)) {
    case FileCommit::Recovery::None:
        break;
    case FileCommit::Recovery::RolledForward:
        MessageHandler::post(QStringLiteral("The last save of this project was interrupted after it had written "
                                            "everything; it was completed."),
            MessageLevel::Info);
        break;
    case FileCommit::Recovery::RolledBack:
        MessageHandler::post(QStringLiteral("The last save of this project failed; the save before it was put back."),
            MessageLevel::Info);
        break;
    case FileCommit::Recovery::Failed:
        MessageHandler::post(QStringLiteral("An interrupted save of this project could not be finished (%1); what "
                                            "loads may mix two saves.")
                                 .arg(recoveryError),
            MessageLevel::Error);
        break;
    }
    ReadReport report;
    gReadReport = &report;
    Project* project = readFiles();
    project->identity = readManifest(directory).identity;
    gReadReport = nullptr;
    postReadReport(report);
    // A reference that came to nothing because its map file is damaged keeps the surface from
    // generating; one that pointed nowhere in an intact project is dropped as before.
    auto damagedFiles = [&](ReadReport::Kind kind) {
        QStringList files;
        for (const ReadReport::Damaged& damaged : report.damaged)
            if (damaged.kind == kind)
                files << directory + QLatin1Char('/') + damaged.path;
        return files.join(QStringLiteral(", "));
    };
    const QString directionFiles = damagedFiles(ReadReport::DirectionMap);
    const QString scaleFiles = damagedFiles(ReadReport::ScaleMap);
    for (SurfaceData* surface : project->surfaces) {
        if (!surface->lostDirectionMap.isEmpty())
            surface->lostDirectionMap = directionFiles.isEmpty()
                ? QString()
                : QStringLiteral("the direction map file %1 could not be read").arg(directionFiles);
        if (!surface->lostScaleMap.isEmpty())
            surface->lostScaleMap = scaleFiles.isEmpty()
                ? QString()
                : QStringLiteral("the scale map file %1 could not be read").arg(scaleFiles);
    }
    return project;
}

Project* ProjectDirectory::readFiles()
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
            if (!readTextureFile(textures + QLatin1Char('/') + file, *project))
                reportDamaged(ReadReport::Texture, QStringLiteral("Textures/") + file, gLastReadReason);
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
            if (!readModelFile(models + QLatin1Char('/') + file, *project))
                reportDamaged(ReadReport::Model, QStringLiteral("Models/") + file, gLastReadReason);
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
                if (!loadDirectionMapFile(utilities + QLatin1Char('/') + file, *project))
                    reportDamaged(ReadReport::DirectionMap, QStringLiteral("Utilities/") + file,
                        QStringLiteral("its header does not parse"));
            } else if (extension == QLatin1String(".wsm")) {
                MessageHandler::post(QStringLiteral("Loading scale map file: ") + file, MessageLevel::Info);
                if (!loadScaleMapFile(utilities + QLatin1Char('/') + file, *project))
                    reportDamaged(ReadReport::ScaleMap, QStringLiteral("Utilities/") + file,
                        QStringLiteral("its header does not parse"));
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
        if (!readSurfaceFile(surfaces + QLatin1Char('/') + file, *project))
            reportDamaged(ReadReport::Surface, QStringLiteral("Surfaces/") + file, gLastReadReason);
    }
    for (const QString& file : files) {
        if (extensionOf(file) != QLatin1String(".wfsm"))
            continue;
        MessageHandler::post(QStringLiteral("Loading mixed surface file: ") + file, MessageLevel::Info);
        if (!readMixedSurfaceFile(surfaces + QLatin1Char('/') + file, cache, *project))
            reportDamaged(ReadReport::Surface, QStringLiteral("Surfaces/") + file, gLastReadReason);
    }
    return project;
}

QString ProjectDirectory::savedIdentity(const QString& directory)
{
    return readManifest(directory).identity;
}

} // namespace ProjectData
