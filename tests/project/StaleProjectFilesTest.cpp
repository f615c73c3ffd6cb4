// The files a save leaves behind: which files of a project directory are the project's, and
// that only those the project knew and did not write again go.
#include "ProjectTestSupport.h"

#include "ProjectDirectory.h"
#include "StaleProjectFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>

using namespace ProjectData;
namespace {

// Writes a small file, making its folder first.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    return QDir().mkpath(QFileInfo(path).path()) && MorviaTest::writeFile(path, bytes);
}

class StaleFiles : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QTemporaryDir inputs;
    QString at(const QString& relative) const { return QDir::cleanPath(dir.path() + QLatin1Char('/') + relative); }

    QStringList sorted(QStringList paths) const
    {
        for (QString& p : paths)
            p = QDir::cleanPath(p);
        paths.sort();
        return paths;
    }
};

} // namespace

TEST_F(StaleFiles, ListsTheProjectFilesOfEachKindAndNothingElse)
{
    const QStringList project = {
        at("Cache/Surface.cache"),
        at("Models/Bridge.wfm"),
        at("Surfaces/Mixed.wfsm"),
        at("Surfaces/Stone.wfs"),
        at("Textures/.hidden.wft"),
        at("Textures/rock.wft"),
        at("Utilities/Along.wdm"),
        at("Utilities/Scale.wsm"),
    };
    for (const QString& path : project)
        ASSERT_TRUE(writeFile(path, "x"));
    // Not the project's: other kinds, files in the wrong folder, a folder named like a file,
    // a symbolic link, and files at the top.
    ASSERT_TRUE(writeFile(at("Textures/notes.txt"), "x"));
    ASSERT_TRUE(writeFile(at("Surfaces/rock.wft"), "x"));
    ASSERT_TRUE(writeFile(at("Stone.wfs"), "x"));
    ASSERT_TRUE(QDir().mkpath(at("Surfaces/Folder.wfs")));
    ASSERT_TRUE(QFile::link(at("Surfaces/Stone.wfs"), at("Surfaces/Link.wfs")));

    EXPECT_EQ(sorted(StaleProjectFiles::list(dir.path())), project);
    EXPECT_TRUE(StaleProjectFiles::list(at("missing")).isEmpty());
}

TEST_F(StaleFiles, RemovesWhatWasKnownAndNotWrittenAndLeavesTheRest)
{
    for (const char* name : { "Surfaces/Kept.wfs", "Surfaces/Old.wfs", "Textures/gone.wft", "Surfaces/Foreign.wfs" })
        ASSERT_TRUE(writeFile(at(QString::fromLatin1(name)), "x"));
    ASSERT_TRUE(QDir().mkpath(at("Textures/folder.wft")));
    const QStringList known = {
        at("Surfaces/Kept.wfs"),
        at("Surfaces/Old.wfs"),
        at("Textures/vanished.wft"), // known but already gone: nothing to report
        at("Textures/folder.wft"), // cannot be removed as a file
        dir.path() + QStringLiteral("/Textures/../Textures/gone.wft"),
    };
    // Written under an unclean spelling of the same path.
    const QStringList written = { dir.path() + QStringLiteral("//Surfaces/./Kept.wfs") };

    const QStringList failed = StaleProjectFiles::remove(known, written);
    EXPECT_EQ(failed, QStringList { at("Textures/folder.wft") });
    EXPECT_TRUE(QFileInfo::exists(at("Surfaces/Kept.wfs")));
    EXPECT_FALSE(QFileInfo::exists(at("Surfaces/Old.wfs")));
    EXPECT_FALSE(QFileInfo::exists(at("Textures/gone.wft")));
    EXPECT_TRUE(QFileInfo::exists(at("Surfaces/Foreign.wfs"))); // never known
}

// A save after a rename and a deletion: the old files go, every file just written stays, and
// the project reads back whole with every layer's texture.
TEST_F(StaleFiles, ASaveAfterARenameAndADeletionKeepsEverythingItWrote)
{
    Project p;
    TextureData* rock = p.addTexture(
        ProjectTest::writeTextureFile(inputs.path(), QStringLiteral("rock.png"), 32, 32, PixelFormat::RGB, 1));
    TextureData* moss = p.addTexture(
        ProjectTest::writeTextureFile(inputs.path(), QStringLiteral("moss.png"), 24, 40, PixelFormat::Grey, 2));
    TextureData* sand = p.addTexture(
        ProjectTest::writeTextureFile(inputs.path(), QStringLiteral("sand.png"), 16, 16, PixelFormat::RGB, 3));
    SurfaceData* wall = p.addSurface(QStringLiteral("Wall"));
    wall->addLayer().texture = rock;
    SurfaceLayer& second = wall->addLayer();
    second.name = QStringLiteral("Moss");
    second.texture = moss;
    SurfaceData* floor = p.addSurface(QStringLiteral("Floor"));
    floor->addLayer().texture = sand;

    ASSERT_TRUE(ProjectDirectory(dir.path()).write(p).ok());
    const QStringList known = StaleProjectFiles::list(dir.path());
    ASSERT_TRUE(known.contains(at("Surfaces/Wall.wfs")));
    ASSERT_TRUE(known.contains(at("Textures/sand.wft")));
    ASSERT_TRUE(writeFile(at("Surfaces/Foreign.wfs"), "not ours"));

    wall->name = QStringLiteral("Old wall");
    p.removeSurface(floor);
    p.removeTexture(sand);
    const ProjectDirectory::WriteResult result = ProjectDirectory(dir.path()).write(p);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(StaleProjectFiles::remove(known, result.writtenPaths).isEmpty());

    QStringList expected = result.writtenPaths;
    expected << at("Surfaces/Foreign.wfs");
    EXPECT_EQ(sorted(StaleProjectFiles::list(dir.path())), sorted(expected));
    EXPECT_FALSE(QFileInfo::exists(at("Surfaces/Wall.wfs")));
    EXPECT_FALSE(QFileInfo::exists(at("Surfaces/Floor.wfs")));
    EXPECT_FALSE(QFileInfo::exists(at("Textures/sand.wft")));

    MorviaTest::MessageRecorder messages;
    std::unique_ptr<Project> loaded(ProjectDirectory(dir.path()).read());
    ASSERT_NE(loaded, nullptr);
    std::vector<QString> names;
    for (SurfaceData* s : loaded->surfaces)
        names.push_back(s->name);
    std::sort(names.begin(), names.end());
    // The foreign file is no surface descriptor; the reader skips it.
    ASSERT_TRUE(std::find(names.begin(), names.end(), QStringLiteral("Old wall")) != names.end());
    EXPECT_TRUE(std::find(names.begin(), names.end(), QStringLiteral("Floor")) == names.end());
    EXPECT_EQ(loaded->textures.size(), 2u);
    for (SurfaceData* s : loaded->surfaces) {
        if (s->name != QStringLiteral("Old wall"))
            continue;
        ASSERT_EQ(s->layers.size(), 2u);
        for (const SurfaceLayer& layer : s->layers) {
            ASSERT_NE(layer.texture, nullptr) << layer.name.toStdString();
            ASSERT_NE(layer.texture->image, nullptr) << layer.name.toStdString();
        }
        EXPECT_EQ(s->layers[1].texture->image->width, 24u);
        EXPECT_EQ(s->layers[1].texture->image->height, 40u);
    }
}
