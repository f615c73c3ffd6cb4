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

QString pbrLayerName(PbrPurpose purpose)
{
    static const char* const names[] = { "color", "normal", "displacement", "roughness", "metalness", "occlusion" };
    const int i = int(purpose);
    return i >= 0 && i < kPbrPurposeCount ? QString::fromLatin1(names[i]) : QString();
}
