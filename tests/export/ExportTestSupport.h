// Shared pieces of the export tests: procedural layers in 8-bit or 16-bit steps, an export
// into a scratch folder, and readers for what it wrote (the glTF JSON, its buffer, PNG files).
#pragma once

#include "Image.h"
#include "ImageIO.h"
#include "LayerMode.h"
#include "Mesh.h"
#include "SurfaceExporter.h"
#include "TestFiles.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace MorviaTest {

// Samples uniform in 0.1 .. 0.9, rounded to the steps of the depth, so that an 8-bit or 16-bit
// file gives every value back exactly. Distinct seeds give unrelated layers.
inline std::unique_ptr<Image> steppedImage(
    uint32_t w, uint32_t h, PixelFormat f, unsigned seed, SampleDepth depth = SampleDepth::UInt8)
{
    auto img = std::make_unique<Image>(w, h, f);
    img->sampleDepth = depth;
    img->sourceFormat = SourceFormat::PNG;
    const float steps = depth == SampleDepth::UInt8 ? 255.f : 65535.f;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.1f, 0.9f);
    for (size_t i = 0; i < img->sampleCount(); ++i)
        img->data[i] = std::round(u(rng) * steps) / steps;
    return img;
}

// Unit vectors with z > 0.3, x and y spread over both signs.
inline std::unique_ptr<Image> normalImage(uint32_t w, uint32_t h, unsigned seed)
{
    auto img = std::make_unique<Image>(w, h, PixelFormat::Normal);
    img->sampleDepth = SampleDepth::UInt8;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.7f, 0.7f);
    for (size_t p = 0; p < img->pixelCount(); ++p) {
        float* v = img->data + p * 3;
        v[0] = u(rng);
        v[1] = u(rng);
        v[2] = 0.3f + std::fabs(u(rng));
        const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int c = 0; c < 3; ++c)
            v[c] /= len;
    }
    return img;
}

inline std::unique_ptr<Image> readPng(const QString& path)
{
    auto img = std::make_unique<Image>();
    ImageFileInfo info;
    if (!loadImage(info, path, img.get()))
        return nullptr;
    return img;
}

inline QJsonObject readJson(const QString& path)
{
    return QJsonDocument::fromJson(readFile(path)).object();
}

// The floats of accessor i of a .gltf whose buffer is beside it (tightly packed views).
inline std::vector<float> accessorFloats(const QJsonObject& gltf, const QByteArray& bin, int i)
{
    const QJsonObject a = gltf["accessors"].toArray()[i].toObject();
    const QJsonObject v = gltf["bufferViews"].toArray()[a["bufferView"].toInt()].toObject();
    const int count = a["count"].toInt();
    const QString type = a["type"].toString();
    const int n = type == "VEC4" ? 4 : type == "VEC3" ? 3 : type == "VEC2" ? 2 : 1;
    std::vector<float> out(size_t(count * n));
    const int offset = v["byteOffset"].toInt() + a["byteOffset"].toInt();
    if (offset + int(out.size() * 4) <= bin.size())
        std::memcpy(out.data(), bin.constData() + offset, out.size() * 4);
    return out;
}

inline std::vector<uint32_t> accessorIndices(const QJsonObject& gltf, const QByteArray& bin, int i)
{
    const QJsonObject a = gltf["accessors"].toArray()[i].toObject();
    const QJsonObject v = gltf["bufferViews"].toArray()[a["bufferView"].toInt()].toObject();
    std::vector<uint32_t> out(size_t(a["count"].toInt()));
    const int offset = v["byteOffset"].toInt() + a["byteOffset"].toInt();
    if (a["componentType"].toInt() == 5125 && offset + int(out.size() * 4) <= bin.size())
        std::memcpy(out.data(), bin.constData() + offset, out.size() * 4);
    return out;
}

// The uri of the image behind a material slot's textureInfo, or empty when the slot is absent.
inline QString slotUri(const QJsonObject& gltf, const QJsonObject& textureInfo)
{
    if (!textureInfo.contains("index"))
        return QString();
    const QJsonObject t = gltf["textures"].toArray()[textureInfo["index"].toInt()].toObject();
    return gltf["images"].toArray()[t["source"].toInt()].toObject()["uri"].toString();
}

} // namespace MorviaTest
