// Writing the glTF JSON and binary buffers.
#include "GltfDocument.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <cstring>

namespace MaterialExport {

namespace {

// Builds the glTF JSON together with the binary buffer it describes. json() appends each array to
// the buffer, records its place as a buffer view and points an accessor at it; references in the
// JSON are positions in these arrays, so the order of appending matters. gltf() hands back the two
// parts for separate files, and glb() packs them into one. Both need geometry to point to a
// GltfGeometry whose build() succeeded, and both rewrite the index of every texture slot.
constexpr int kFloat = 5126;
constexpr int kUnsignedInt = 5125;
constexpr int kArrayBuffer = 34962;
constexpr int kElementArrayBuffer = 34963;

// Grows bytes to the next multiple of four: 5 bytes become 8, and 8 stay 8. The filler is the
// caller's choice because JSON text needs spaces where binary data takes zeros.
void pad(QByteArray& bytes, char with)
{
    while (bytes.size() % 4 != 0)
        bytes.append(with);
}

template <typename T> int appendView(QByteArray& buffer, QJsonArray& views, const std::vector<T>& data, int target)
{
    // Padding comes before the offset is read, so the view starts on a multiple of four, as glTF
    // requires for accessors of 4-byte components. The offset must also be taken before the data
    // is appended.
    pad(buffer, '\0');
    QJsonObject view;
    view[QStringLiteral("buffer")] = 0;
    view[QStringLiteral("byteOffset")] = buffer.size();
    view[QStringLiteral("byteLength")] = int(data.size() * sizeof(T));
    if (target)
        view[QStringLiteral("target")] = target;
    buffer.append(reinterpret_cast<const char*>(data.data()), int(data.size() * sizeof(T)));
    views.append(view);
    return views.size() - 1;
}

// For whole image files. No target is written, since that field describes only vertex and index
// data, and byteLength is the file's exact size without the padding before it.
int appendBytes(QByteArray& buffer, QJsonArray& views, const QByteArray& bytes)
{
    pad(buffer, '\0');
    QJsonObject view;
    view[QStringLiteral("buffer")] = 0;
    view[QStringLiteral("byteOffset")] = buffer.size();
    view[QStringLiteral("byteLength")] = bytes.size();
    buffer.append(bytes);
    views.append(view);
    return views.size() - 1;
}

// Widening float to double is exact, so bounds written through here still equal the stored floats.
QJsonArray vec(const float* v, int n)
{
    QJsonArray a;
    for (int i = 0; i < n; ++i)
        a.append(double(v[i]));
    return a;
}

} // namespace

// bin is cleared and refilled. It must be written to its file unchanged, because the JSON states
// its exact length.
QByteArray GltfDocument::gltf(const QString& binUri, QByteArray& bin)
{
    return json(binUri, false, bin);
}

QByteArray GltfDocument::glb()
{
    QByteArray buffer;
    // Has to run first: it fills buffer, whose size the header and the second chunk need.
    QByteArray text = json(QString(), true, buffer);
    // Chunk lengths include their padding, so both parts are padded before any length is computed.
    // Spaces after the JSON are valid whitespace.
    pad(text, ' ');
    pad(buffer, '\0');
    QByteArray out;
    // Copies the value as it lies in memory. On a little-endian machine 0x46546C67 comes out as
    // the bytes 67 6C 54 46, which read "glTF".
    auto u32 = [&out](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    // 12 bytes of file header and 8 for each chunk's length and type. With 1000 bytes of JSON and
    // 400 of buffer: 12 + 8 + 1000 + 8 + 400 = 1428.
    const uint32_t length = 12 + 8 + uint32_t(text.size()) + 8 + uint32_t(buffer.size());
    u32(0x46546C67); // "glTF"
    u32(2);
    u32(length);
    u32(uint32_t(text.size()));
    u32(0x4E4F534A); // "JSON"
    out.append(text);
    u32(uint32_t(buffer.size()));
    u32(0x004E4942); // "BIN\0"
    out.append(buffer);
    return out;
}

QByteArray GltfDocument::json(const QString& binUri, bool embedded, QByteArray& buffer)
{
    QJsonObject root;
    root[QStringLiteral("asset")] = QJsonObject { { QStringLiteral("version"), QStringLiteral("2.0") },
        { QStringLiteral("generator"), QStringLiteral("Morvia") } };
    root[QStringLiteral("scene")] = 0;
    root[QStringLiteral("scenes")] = QJsonArray { QJsonObject {
        { QStringLiteral("name"), name }, { QStringLiteral("nodes"), QJsonArray { 0 } } } };
    root[QStringLiteral("nodes")]
        = QJsonArray { QJsonObject { { QStringLiteral("name"), name }, { QStringLiteral("mesh"), 0 } } };

    // Geometry: one buffer view per attribute, tightly packed.
    buffer.clear();
    QJsonArray views, accessors;
    // Returns the new accessor's index. No byteOffset is needed because each view holds a single
    // attribute and the accessor starts where the view does.
    auto accessor = [&](int view, int componentType, int count, const char* type) {
        QJsonObject a;
        a[QStringLiteral("bufferView")] = view;
        a[QStringLiteral("componentType")] = componentType;
        a[QStringLiteral("count")] = count;
        a[QStringLiteral("type")] = QString::fromLatin1(type);
        accessors.append(a);
        return accessors.size() - 1;
    };
    const GltfGeometry& g = *geometry;
    // build() extends the four attribute vectors together, so one count serves them all; the
    // indices have their own.
    const int n = int(g.vertexCount());
    const int position = accessor(appendView(buffer, views, g.positions, kArrayBuffer), kFloat, n, "VEC3");
    {
        // glTF requires bounds on POSITION. toObject() gives a copy, so the changed object has to
        // be stored back into the array.
        QJsonObject a = accessors[position].toObject();
        a[QStringLiteral("min")] = vec(g.minimum, 3);
        a[QStringLiteral("max")] = vec(g.maximum, 3);
        accessors[position] = a;
    }
    const int normalAccessor = accessor(appendView(buffer, views, g.normals, kArrayBuffer), kFloat, n, "VEC3");
    const int tangent = accessor(appendView(buffer, views, g.tangents, kArrayBuffer), kFloat, n, "VEC4");
    const int uv = accessor(appendView(buffer, views, g.texCoords, kArrayBuffer), kFloat, n, "VEC2");
    const int index = accessor(
        appendView(buffer, views, g.indices, kElementArrayBuffer), kUnsignedInt, int(g.indices.size()), "SCALAR");

    // Textures, in the order base colour, metallic-roughness, occlusion, normal; a packed file
    // that serves two slots is one image and one texture.
    QJsonArray images, textures;
    // Clears what an earlier call left. Otherwise a second call would take the old indices as
    // already assigned and write no images.
    for (Texture* t : { &baseColor, &metallicRoughness, &occlusion, &normal })
        t->index = -1;
    for (Texture* t : { &baseColor, &metallicRoughness, &occlusion, &normal }) {
        // An absent texture keeps index -1, which leaves it out of the material below. Even for a
        // .glb the uri must be set, although it is not written there: it marks the slot as used
        // and identifies shared files.
        if (t->uri.isEmpty())
            continue;
        // Looks only at the slots before t. With one ORM file for two slots, base colour gets 0,
        // metallic-roughness 1, occlusion finds that same 1, and normal gets 2.
        for (const Texture* earlier : { &baseColor, &metallicRoughness, &occlusion, &normal }) {
            if (earlier == t)
                break;
            if (earlier->index >= 0 && earlier->uri == t->uri) {
                t->index = earlier->index;
                break;
            }
        }
        if (t->index >= 0)
            continue;
        QJsonObject image;
        if (embedded) {
            image[QStringLiteral("bufferView")] = appendBytes(buffer, views, t->png);
            image[QStringLiteral("mimeType")] = QStringLiteral("image/png");
        } else {
            // The encoding also escapes '/', turning "a/b.png" into "a%2Fb.png", so uri has to be
            // a plain file name beside the asset.
            image[QStringLiteral("uri")] = QString::fromLatin1(QUrl::toPercentEncoding(t->uri));
        }
        images.append(image);
        textures.append(
            QJsonObject { { QStringLiteral("sampler"), 0 }, { QStringLiteral("source"), images.size() - 1 } });
        t->index = textures.size() - 1;
    }

    const bool tiled = tilingU != 1.f || tilingV != 1.f;
    auto textureInfo = [&](const Texture& t) {
        QJsonObject info { { QStringLiteral("index"), t.index } };
        if (tiled) {
            // Morvia repeats the texture from the bottom of the picture, glTF's v starts at
            // its top: the offset keeps the same texel under every vertex for any tiling.
            QJsonObject transform { { QStringLiteral("scale"), QJsonArray { double(tilingU), double(tilingV) } } };
            // With v' = 1 - v, scaling and offset give (1 - v) * tilingV + 1 - tilingV = 1 - v *
            // tilingV. For tilingV = 2 and v = 0.25: 0.75 * 2 - 1 = 0.5, which is 1 - 0.25 * 2. U
            // runs the same way in both and needs no offset.
            if (tilingV != 1.f)
                transform[QStringLiteral("offset")] = QJsonArray { 0.0, double(1.f - tilingV) };
            info[QStringLiteral("extensions")] = QJsonObject { { QStringLiteral("KHR_texture_transform"), transform } };
        }
        return info;
    };

    QJsonObject pbr;
    if (baseColor.index >= 0)
        pbr[QStringLiteral("baseColorTexture")] = textureInfo(baseColor);
    // Written with or without a texture: glTF multiplies the texture by the factor, or uses the
    // factor alone when there is none.
    pbr[QStringLiteral("metallicFactor")] = double(metallicFactor);
    pbr[QStringLiteral("roughnessFactor")] = double(roughnessFactor);
    if (metallicRoughness.index >= 0)
        pbr[QStringLiteral("metallicRoughnessTexture")] = textureInfo(metallicRoughness);
    QJsonObject material { { QStringLiteral("name"), name }, { QStringLiteral("pbrMetallicRoughness"), pbr } };
    if (normal.index >= 0)
        material[QStringLiteral("normalTexture")] = textureInfo(normal);
    if (occlusion.index >= 0)
        material[QStringLiteral("occlusionTexture")] = textureInfo(occlusion);
    // Only a reference: the height picture is not embedded, so even a .glb needs that file beside
    // it.
    if (!heightUri.isEmpty())
        material[QStringLiteral("extras")] = QJsonObject { { QStringLiteral("heightTexture"),
            QString::fromLatin1(QUrl::toPercentEncoding(heightUri)) } };
    root[QStringLiteral("materials")] = QJsonArray { material };

    QJsonObject attributes { { QStringLiteral("POSITION"), position }, { QStringLiteral("NORMAL"), normalAccessor },
        { QStringLiteral("TANGENT"), tangent }, { QStringLiteral("TEXCOORD_0"), uv } };
    root[QStringLiteral("meshes")] = QJsonArray { QJsonObject { { QStringLiteral("name"), name },
        { QStringLiteral("primitives"),
            QJsonArray {
                QJsonObject { { QStringLiteral("attributes"), attributes }, { QStringLiteral("indices"), index },
                    { QStringLiteral("material"), 0 }, { QStringLiteral("mode"), 4 } } } } } };
    root[QStringLiteral("accessors")] = accessors;
    root[QStringLiteral("bufferViews")] = views;
    // glTF does not allow empty arrays, so these are left out when no texture is used. The one
    // sampler is the index 0 each texture names.
    if (!images.isEmpty()) {
        root[QStringLiteral("images")] = images;
        root[QStringLiteral("textures")] = textures;
        // Linear filtering with mipmaps, repeating: the tiling of the preview.
        root[QStringLiteral("samplers")]
            = QJsonArray { QJsonObject { { QStringLiteral("magFilter"), 9729 }, { QStringLiteral("minFilter"), 9987 },
                { QStringLiteral("wrapS"), 10497 }, { QStringLiteral("wrapT"), 10497 } } };
    }
    // textureInfo() runs only for textures that exist, so without images the extension appears
    // nowhere and must not be declared.
    if (tiled && !images.isEmpty())
        root[QStringLiteral("extensionsUsed")] = QJsonArray { QStringLiteral("KHR_texture_transform") };
    // The last image can end at any length. Padding before byteLength is taken makes the stated
    // length match the buffer returned, and in a .glb the chunk's length too.
    pad(buffer, '\0');
    QJsonObject bufferObject { { QStringLiteral("byteLength"), buffer.size() } };
    // A buffer without a uri is how glTF refers to the binary chunk of a .glb.
    if (!embedded)
        bufferObject[QStringLiteral("uri")] = QString::fromLatin1(QUrl::toPercentEncoding(binUri));
    root[QStringLiteral("buffers")] = QJsonArray { bufferObject };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace MaterialExport
