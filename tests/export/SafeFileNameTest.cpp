// Names typed by users become file names that stay inside the export's parent folder and work
// on every file system.
#include "SafeFileName.h"
#include "SurfaceExporter.h"

#include "ExportTestSupport.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

using MaterialExport::SafeFileName;

namespace {

struct NameCase {
    const char* input; // UTF-8
    const char* expected;
};

TEST(SafeFileName, HostileAndNonAsciiNames)
{
    const NameCase cases[] = {
        { "Stone Wall", "Stone_Wall" }, { "../../etc/passwd", "etc_passwd" }, { "..", "Surface" }, { "", "Surface" },
        { "   ", "Surface" }, { "a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j" }, { ".hidden", "hidden" },
        { "-rf", "rf" }, { "trailing. ", "trailing" }, { "CON", "CON_" }, { "nul.txt", "nul_.txt" },
        { "COM1", "COM1_" }, { "Console", "Console" },
        { "Mur en pierre \xc3\xa9\xc3\xa0\xc3\xaf", "Mur_en_pierre_eai" }, // é à ï
        { "\xc3\x85ngstr\xc3\xb6m", "Angstrom" }, { "\xe7\x9f\xb3\xe5\xa2\x99", "u77F3u5899" }, // 石墙
        { "\xe7\x9f\xb3 wall", "u77F3_wall" }, { "tab\there\nnewline", "tab_here_newline" },
        { "emoji \xf0\x9f\xa7\xb1", "emoji_u1F9F1" }, // a brick, outside the BMP
        { "$(rm -rf ~)", "rm_-rf" },
        { "a\xe2\x80\x8b"
          "b",
            "a_b" }, // zero-width space
    };
    const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9_.-]*$"));
    for (const NameCase& c : cases) {
        const QString out = SafeFileName::from(QString::fromUtf8(c.input));
        EXPECT_EQ(out.toStdString(), c.expected) << "for " << c.input;
        EXPECT_TRUE(safe.match(out).hasMatch()) << out.toStdString();
    }
    const QString longName = SafeFileName::from(QString(300, QLatin1Char('x')));
    EXPECT_EQ(longName.size(), SafeFileName::kMaxLength);
    // Cut where a run of separators was: no trailing underscore.
    EXPECT_FALSE(SafeFileName::from(QString(63, QLatin1Char('y')) + QStringLiteral(" /z")).endsWith('_'));
}

// The export of a hostile name lands in one new folder directly inside the parent.
TEST(SafeFileName, ExportStaysInsideItsParent)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("parent"));
    const QString parent = QDir(dir.path()).filePath("parent");
    Mesh plane;
    plane.makePlane();
    auto colour = MorviaTest::steppedImage(4, 4, PixelFormat::RGB, 1);
    for (const char* name : { "../escape", "/abs/olute", "..", "\xe7\x9f\xb3/..", "a\\..\\..\\b" }) {
        MaterialExport::ExportSettings s;
        s.name = QString::fromUtf8(name);
        const MaterialExport::ExportResult r
            = MaterialExport::SurfaceExporter({ { ProjectData::LayerMode::Color, colour.get() } }, plane, s)
                  .exportInto(parent);
        ASSERT_TRUE(r.ok) << name << ": " << r.error.toStdString();
        EXPECT_EQ(QFileInfo(r.folder).dir().absolutePath(), QFileInfo(parent).absoluteFilePath()) << name;
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList { "parent" })
            << name;
        // The material keeps the name as typed; only the files are made safe.
        const QJsonObject gltf
            = MorviaTest::readJson(QDir(r.folder).filePath(QFileInfo(r.folder).fileName() + QStringLiteral(".gltf")));
        EXPECT_EQ(gltf["materials"].toArray()[0].toObject()["name"].toString(), QString::fromUtf8(name));
    }
}

} // namespace
