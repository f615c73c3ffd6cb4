// File-name rules of the PBR import.
#include "PbrPurpose.h"

#include <algorithm>

namespace {

struct PurposeTest {
    PbrPurpose purpose;
    const char* contains[5];
    const char* equals[5];
};

// In test order; the last match wins, so a name like rock_normal_rough ends as normal.
const PurposeTest kTests[] = {
    { PbrPurpose::Color, { "_col", "_color", "_diffuse", "_diff", "_albedo" },
        { "col", "color", "diffuse", "diff", "albedo" } },
    { PbrPurpose::Roughness, { "_roughness", "_rough" }, { "roughness", "rough" } },
    { PbrPurpose::Metalness, { "_metalness", "_metal" }, { "metalness", "metal" } },
    { PbrPurpose::Normal, { "_norm", "_nor", "_normal" }, { "norm", "nor", "normal" } },
    { PbrPurpose::Displacement, { "_displacement", "_displ", "_disp" }, { "displacement", "displ", "disp" } },
    { PbrPurpose::Occlusion, { "_ao", "_occlusion", "_ambient" }, { "ao", "occlusion", "ambient" } },
};

} // namespace

QString pbrBaseName(const QString& path)
{
    const int slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    QString name = path.mid(slash + 1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    return name;
}

PbrPurpose pbrPurpose(const QString& baseName)
{
    PbrPurpose purpose = PbrPurpose::Undetermined;
    for (const PurposeTest& test : kTests) {
        bool match = false;
        for (const char* key : test.contains)
            match = match || (key && baseName.contains(QLatin1String(key), Qt::CaseSensitive));
        for (const char* key : test.equals)
            match = match || (key && baseName == QLatin1String(key));
        if (match)
            purpose = test.purpose;
    }
    return purpose;
}

namespace {

struct NamingKey {
    const char* key;
    bool atEnd; // the name must end with the key (short game-data suffixes), else contain it
    PbrPurpose purpose;
    bool directX, inverted, packed;
};

// Library and game-data naming, consulted only for names the rules above leave undetermined;
// the first key that matches decides.
const NamingKey kNamingKeys[] = {
    // ambientCG: Ground010_1K_Color, _NormalGL, _NormalDX, _Roughness, _Displacement, ...
    { "_Color", false, PbrPurpose::Color, false, false, false },
    { "_NormalGL", false, PbrPurpose::Normal, false, false, false },
    { "_NormalDX", false, PbrPurpose::Normal, true, false, false },
    { "_Roughness", false, PbrPurpose::Roughness, false, false, false },
    { "_Displacement", false, PbrPurpose::Displacement, false, false, false },
    { "_AmbientOcclusion", false, PbrPurpose::Occlusion, false, false, false },
    { "_Metalness", false, PbrPurpose::Metalness, false, false, false },
    // Poly Haven's packed occlusion, roughness, metalness (and the same packing named orm).
    { "_arm_", false, PbrPurpose::Undetermined, false, false, true },
    { "_arm", true, PbrPurpose::Undetermined, false, false, true },
    { "_orm_", false, PbrPurpose::Undetermined, false, false, true },
    { "_orm", true, PbrPurpose::Undetermined, false, false, true },
    // Game data.
    { "_nrm", false, PbrPurpose::Normal, false, false, false },
    { "_spec", false, PbrPurpose::Specular, false, false, false },
    { "_gloss", false, PbrPurpose::Roughness, false, true, false },
    { "_n", true, PbrPurpose::Normal, false, false, false },
    { "_s", true, PbrPurpose::Specular, false, false, false },
    { "_z", true, PbrPurpose::Displacement, false, false, false },
    { "_d", true, PbrPurpose::Color, false, false, false },
};

// Poly Haven names its DirectX normal maps _nor_dx_, which the rules above take as normal.
const char* const kDirectXNormalKeys[] = { "_nor_dx", "_NormalDX" };

} // namespace

PbrFileKind pbrFileKind(const QString& baseName)
{
    PbrFileKind kind;
    kind.purpose = pbrPurpose(baseName);
    if (kind.purpose == PbrPurpose::Undetermined) {
        for (const NamingKey& k : kNamingKeys) {
            const QLatin1String key(k.key);
            if (k.atEnd ? baseName.endsWith(key, Qt::CaseSensitive) : baseName.contains(key, Qt::CaseSensitive)) {
                kind.purpose = k.purpose;
                kind.directXNormal = k.directX;
                kind.inverted = k.inverted;
                kind.packedOcclusionRoughnessMetalness = k.packed;
                break;
            }
        }
    }
    if (kind.purpose == PbrPurpose::Normal)
        for (const char* key : kDirectXNormalKeys)
            kind.directXNormal = kind.directXNormal || baseName.contains(QLatin1String(key), Qt::CaseSensitive);
    return kind;
}

QString pbrLayerName(PbrPurpose purpose)
{
    static const char* const names[]
        = { "color", "normal", "displacement", "roughness", "metalness", "occlusion", "specular" };
    const int i = int(purpose);
    return i >= 0 && i < kPbrPurposeCount ? QString::fromLatin1(names[i]) : QString();
}
