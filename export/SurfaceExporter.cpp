// One export: textures, geometry and the glTF asset into a staged folder, then one swap.
#include "SurfaceExporter.h"

#include "ExportFolder.h"
#include "GltfDocument.h"
#include "GltfGeometry.h"
#include "Image.h"
#include "ImageIO.h"
#include "Mesh.h"
#include "SafeFileName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <map>
#include <memory>

using ProjectData::LayerMode;

namespace MaterialExport {

namespace {

// Turns a surface's layers and a mesh into a finished export folder. exportInto first builds the
// geometry and checks that some texture can be made, so unusable input is refused before the
// folder is begun. It then writes the loose PNG files, fills a glTF document whose slots name
// these files or embed their bytes, and writes that document as .glb or as .bin and .gltf. One
// texture cache and one naming rule serve both stages, so each kind is packed once and the names
// agree.
bool contains(const std::vector<TextureKind>& kinds, TextureKind k)
{
    return std::find(kinds.begin(), kinds.end(), k) != kinds.end();
}

// PNG bytes of an image, for a .glb (the image library writes files only).
QByteArray pngBytes(const Image& image)
{
    // The directory goes away with this object, so the file is read in full before returning; file
    // is declared later and therefore closed first.
    QTemporaryDir dir;
    if (!dir.isValid())
        return QByteArray();
    const QString path = dir.filePath(QStringLiteral("texture.png"));
    if (!saveImage(path, &image))
        return QByteArray();
    QFile file(path);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    // A PNG that was cut short lacks the end marker and becomes an empty array, which the caller
    // takes as failure.
    return bytes.endsWith(ExportFolder::kPngTrailer) ? bytes : QByteArray();
}

} // namespace

// The mesh is kept by reference and must outlive the exporter, as must the images the layers point
// to.
SurfaceExporter::SurfaceExporter(
    std::vector<TexturePacker::Source> layers_, const Mesh& mesh_, ExportSettings settings_)
    : layers(std::move(layers_))
    , mesh(mesh_)
    , settings(std::move(settings_))
{
}

ExportResult SurfaceExporter::exportInto(const QString& parentDir) const
{
    ExportResult result;
    auto fail = [&result](const QString& why) {
        result.ok = false;
        result.error = why;
        result.files.clear();
        return result;
    };
    auto stopped = [this] { return settings.cancelled && settings.cancelled(); };

    const QString base = SafeFileName::from(settings.name);
    result.folder = QDir::cleanPath(QDir(QFileInfo(parentDir).absoluteFilePath()).filePath(base));

    GltfGeometry geometry;
    QString problem;
    if (!geometry.build(mesh, problem))
        return fail(problem + QStringLiteral("; nothing exported"));
    if (!mesh.hasTextureCoordinates())
        result.notes << QStringLiteral("the model has parts without texture coordinates; they show one texel");
    if (geometry.droppedTriangles > 0)
        result.notes
            << QStringLiteral("%1 triangle(s) of the model without area were left out").arg(geometry.droppedTriangles);

    const TexturePacker packer(layers, settings.roughness, settings.metalness);
    const std::pair<LayerMode, const char*> missingNotes[]
        = { { LayerMode::Color, "no Color layer: the material has no base colour texture" },
              { LayerMode::Roughness, "no Roughness layer: roughness is the preview's constant" },
              { LayerMode::Metalness, "no Metalness layer: metalness is the preview's constant" },
              { LayerMode::AmbientOcclusion, "no AmbientOcclusion layer: the material has no occlusion texture" },
              { LayerMode::Normal, "no Normal layer: the material has no normal texture" },
              { LayerMode::HeightMap, "no HeightMap layer: no height file" } };
    for (const auto& s : missingNotes)
        if (!packer.has(s.first))
            result.notes << QString::fromLatin1(s.second);
    for (const TexturePacker::Source& s : layers)
        if (s.mode == LayerMode::Custom)
            result.notes << QStringLiteral("Custom layers have no place in the material and are not exported");

    // Which textures: the glTF material's, and the preset's layer files.
    const std::vector<TextureKind> gltfKinds = ExportPresets::gltfTextures();
    std::vector<TextureKind> loose = ExportPresets::layerFiles(settings.preset);
    // A .glb of the glTF preset embeds these textures, so loose copies would be duplicates. With
    // another preset the list stays whole, even where a kind is embedded too.
    if (settings.binary && settings.preset == ExportPreset::Gltf)
        loose.erase(std::remove_if(loose.begin(), loose.end(), [&](TextureKind k) { return contains(gltfKinds, k); }),
            loose.end());
    if (!settings.binary)
        for (TextureKind k : gltfKinds)
            if (!contains(loose, k))
                loose.push_back(k);
    std::map<TextureKind, std::unique_ptr<Image>> made;
    // Makes a texture on first request and keeps it until the export ends, so a loose file and an
    // embedded slot share one image. A null is kept as well and not tried again.
    auto texture = [&](TextureKind k) -> const Image* {
        auto found = made.find(k);
        if (found == made.end())
            found = made.emplace(k, packer.make(k)).first;
        return found->second.get();
    };
    // These four kinds cover the layer modes the packer draws on: the Unity mask and the DirectX
    // normal need the same layers as the packed and OpenGL ones. A surface with just a Custom
    // layer therefore stops here.
    bool any = false;
    for (TextureKind k : { TextureKind::BaseColor, TextureKind::OcclusionRoughnessMetal, TextureKind::NormalOpenGL,
             TextureKind::Height })
        any = any || packer.canMake(k);
    if (!any)
        return fail(QStringLiteral("the surface has no layer to export (Color, Normal, HeightMap, Roughness, "
                                   "Metalness or AmbientOcclusion); nothing exported"));
    auto fileName = [&](TextureKind k) {
        return base + QLatin1Char('_') + ExportPresets::fileSuffix(k) + QStringLiteral(".png");
    };

    ExportFolder folder(result.folder);
    if (!folder.begin(problem))
        return fail(problem + QStringLiteral("; nothing exported"));
    for (TextureKind k : loose) {
        if (!packer.canMake(k))
            continue;
        if (stopped())
            return fail(QStringLiteral("interrupted; nothing exported"));
        const Image* image = texture(k);
        if (!image)
            return fail(QStringLiteral("out of memory making '%1'; nothing exported").arg(fileName(k)));
        if (!folder.writeImage(fileName(k), *image, problem))
            return fail(problem + QStringLiteral("; nothing exported"));
    }

    GltfDocument document;
    document.name = settings.name.isEmpty() ? base : settings.name;
    document.geometry = &geometry;
    document.tilingU = settings.tilingU;
    document.tilingV = settings.tilingV;
    // glTF multiplies texture by factor, and the packer already wrote the constants into channels
    // without a layer. With a Roughness layer and metalness 0.3 the blue channel holds 0.3; a
    // factor of 0.3 on top would give 0.09.
    document.roughnessFactor = 1.f;
    document.metallicFactor = 1.f;
    if (!packer.has(LayerMode::Roughness) && !packer.has(LayerMode::Metalness)) {
        // No metallic-roughness texture: the constants are the factors.
        document.roughnessFactor = std::min(1.f, std::max(0.f, settings.roughness));
        document.metallicFactor = std::min(1.f, std::max(0.f, settings.metalness));
    }
    // True also means there was nothing to fill: a kind without a layer leaves its slot unset and
    // is no error. A .gltf needs just the name, as the loop above wrote the file; a .glb needs the
    // bytes.
    auto slot = [&](GltfDocument::Texture& t, TextureKind k, bool wanted) -> bool {
        if (!wanted || !packer.canMake(k))
            return true;
        t.uri = fileName(k);
        if (settings.binary) {
            if (stopped())
                return false;
            const Image* image = texture(k);
            t.png = image ? pngBytes(*image) : QByteArray();
            if (t.png.isEmpty())
                return false;
        }
        return true;
    };
    // With just an occlusion layer the packed texture still exists, but its green and blue only
    // repeat the constants. It then serves occlusion alone, and the factors set above carry
    // roughness and metalness.
    const bool packedSlots = packer.has(LayerMode::Roughness) || packer.has(LayerMode::Metalness);
    if (!slot(document.baseColor, TextureKind::BaseColor, true)
        || !slot(document.metallicRoughness, TextureKind::OcclusionRoughnessMetal, packedSlots)
        || !slot(document.occlusion, TextureKind::OcclusionRoughnessMetal, packer.has(LayerMode::AmbientOcclusion))
        || !slot(document.normal, TextureKind::NormalOpenGL, true))
        return fail(stopped() ? QStringLiteral("interrupted; nothing exported")
                              : QStringLiteral("cannot encode the textures of the .glb; nothing exported"));
    if (packer.canMake(TextureKind::Height))
        document.heightUri = fileName(TextureKind::Height);

    if (stopped())
        return fail(QStringLiteral("interrupted; nothing exported"));
    if (settings.binary) {
        if (!folder.writeFile(base + QStringLiteral(".glb"), document.glb(), problem))
            return fail(problem + QStringLiteral("; nothing exported"));
    } else {
        QByteArray bin;
        // bin is filled by this call, so it has to come before both files are written.
        const QByteArray json = document.gltf(base + QStringLiteral(".bin"), bin);
        if (!folder.writeFile(base + QStringLiteral(".bin"), bin, problem)
            || !folder.writeFile(base + QStringLiteral(".gltf"), json, problem))
            return fail(problem + QStringLiteral("; nothing exported"));
    }
    if (stopped())
        return fail(QStringLiteral("interrupted; nothing exported"));
    // The failure returns above skip this call, so a failed or interrupted export never reaches
    // the swap. The file list is taken only once it has succeeded.
    if (!folder.commit(problem))
        return fail(problem + QStringLiteral("; nothing exported"));
    result.ok = true;
    result.files = folder.files();
    return result;
}

} // namespace MaterialExport
