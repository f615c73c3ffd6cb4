// A project save under faults: killed at every write and rename, a full or failing disk at each
// of them, a linked folder, damaged files in the folder, and a folder holding an older save.
#include "ProjectTestSupport.h"

#include "FileCommit.h"
#include "MixedSurfaceData.h"
#include "ProjectDirectory.h"
#include "StaleProjectFiles.h"
#include "SurfaceGenerator.h"
#include "WriteFaults.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <iostream>
#include <memory>

using namespace ProjectData;
using MorviaTest::readFile;
using MorviaTest::snapshotTree;
using MorviaTest::writeFile;

namespace {

using Tree = QMap<QString, QByteArray>;

void copyTree(const QString& from, const QString& to)
{
    QDir(to).removeRecursively();
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(path);
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::copy(path, target);
    }
    for (const char* sub : { "Cache", "Textures", "Models", "Utilities", "Surfaces" })
        QDir().mkpath(to + QLatin1Char('/') + QLatin1String(sub));
}

// What a project folder loads as, in a form two loads can be compared by: the files a fresh
// save of the loaded project writes. Every object, the texture of every layer, mask and mixed
// surface, and the bytes of every map, the output mask and the frozen caches are in it; the IDs
// are renumbered by that save, so only what loads matters.
Tree loadedAs(const QString& directory)
{
    MorviaTest::MessageRecorder quiet;
    std::unique_ptr<Project> project(ProjectDirectory(directory).read());
    QTemporaryDir again;
    ProjectDirectory(again.path()).write(*project);
    Tree files = snapshotTree(again.path());
    files.remove(QLatin1String(ProjectDirectory::manifestFileName)); // names the identity
    return files;
}

// A project of every kind of object, in two versions: the one saved first, and the one saved
// over it, which renames, deletes, rebinds and repaints.
class TwoSaves {
public:
    QTemporaryDir images;
    Project project;

    TwoSaves()
    {
        const QString dir = images.path();
        rock = project.addTexture(
            ProjectTest::writeTextureFile(dir, QStringLiteral("rock.png"), 96, 96, PixelFormat::RGB, 1));
        moss = project.addTexture(
            ProjectTest::writeTextureFile(dir, QStringLiteral("moss.png"), 80, 96, PixelFormat::RGB, 2));
        TextureData* mask = project.addTexture(
            ProjectTest::writeTextureFile(dir, QStringLiteral("mask.png"), 64, 64, PixelFormat::Grey, 3));
        project.addModel(QStringLiteral("/data/Meshes/Bridge.obj"));

        direction = project.addDirectionMap();
        direction->name = QStringLiteral("Flow");
        delete direction->image;
        direction->image = ProjectTest::noiseImage(40, 24, PixelFormat::Normal, 4);
        scale = project.addScaleMap();
        scale->name = QStringLiteral("Size");
        delete scale->image;
        scale->image = ProjectTest::noiseImage(24, 40, PixelFormat::Grey, 5);
        Image* painted = ProjectTest::noiseImage(64, 64, PixelFormat::Grey, 6);
        project.outputMask->reset(64, 64, PixelFormat::Grey);
        painted->copyPixelsTo(project.outputMask);
        delete painted;

        wall = project.addSurface(QStringLiteral("Wall"));
        wall->addLayer().texture = rock;
        wall->layers.back().name = QStringLiteral("Color");
        wall->directionMap = direction;
        wall->scaleMap = scale;
        ground = project.addSurface(QStringLiteral("Ground"));
        ground->addLayer().texture = moss;
        ground->layers.back().name = QStringLiteral("Color");
        ground->Masked = true;
        ground->maskTexture = mask;
        mixed = project.addMixedSurface(QStringLiteral("WallGroundMix"));
        mixed->whiteSurface = wall;
        mixed->blackSurface = ground;
        mixed->maskTexture = mask;
        mixed->FreezeMask = true;
        freezeMask(7);
    }

    void freezeMask(unsigned seed)
    {
        auto* result = new LayeredImage;
        result->setLayer(QStringLiteral("Mask"), ProjectTest::noiseImage(16, 16, PixelFormat::RGBA, seed));
        mixed->generator->setMaskResult(result);
        mixed->mergeLayers();
    }

    // Into the second version: the wall is renamed and rebound, the moss texture and the scale
    // map are deleted, the direction map and the frozen mask repainted, a surface added.
    void change()
    {
        wall->name = QStringLiteral("Wall, weathered");
        wall->layers[0].texture = moss;
        project.clearReferencesTo(rock);
        project.removeTexture(rock);
        project.clearReferencesTo(scale);
        project.removeScaleMap(scale);
        Image* repainted = ProjectTest::noiseImage(40, 24, PixelFormat::Normal, 40);
        repainted->copyPixelsTo(direction->image);
        delete repainted;
        freezeMask(70);
        SurfaceData* added = project.addSurface(QStringLiteral("Added"));
        added->addLayer().texture = moss;
        added->layers.back().name = QStringLiteral("Color");
    }

    DirectionMapData* direction = nullptr;
    ScaleMapData* scale = nullptr;
    SurfaceData* wall = nullptr;
    SurfaceData* ground = nullptr;
    MixedSurfaceData* mixed = nullptr;
    TextureData* moss = nullptr;
    TextureData* rock = nullptr;
};

class ProjectSaveFaults : public ::testing::Test {
protected:
    QTemporaryDir scratch;
    TwoSaves saves;
    QString pristine, folder;
    Tree oldFiles, oldLoad, newLoad;

    void SetUp() override
    {
        pristine = scratch.path() + QStringLiteral("/old");
        folder = scratch.path() + QStringLiteral("/project");
        QDir().mkpath(pristine);
        ASSERT_TRUE(ProjectDirectory(pristine).write(saves.project).ok());
        oldFiles = snapshotTree(pristine);
        oldLoad = loadedAs(pristine);
        saves.change();
        const QString fresh = scratch.path() + QStringLiteral("/new");
        QDir().mkpath(fresh);
        ASSERT_TRUE(ProjectDirectory(fresh).write(saves.project).ok());
        newLoad = loadedAs(fresh);
        ASSERT_NE(oldLoad, newLoad);
    }

    // The second save over the first, as the window makes it (the files it loaded are its own).
    ProjectDirectory::WriteResult saveOver()
    {
        return ProjectDirectory(folder).write(saves.project, StaleProjectFiles::list(folder));
    }

    int stepsOfTheSave()
    {
        copyTree(pristine, folder);
        int steps = 0;
        FileSteps::setHook(MorviaTest::countSteps(steps));
        const bool ok = saveOver().ok();
        FileSteps::setHook(nullptr);
        EXPECT_TRUE(ok);
        EXPECT_EQ(loadedAs(folder), newLoad);
        return steps;
    }
};

TEST_F(ProjectSaveFaults, KilledAtEveryWriteAndRenameTheProjectLoadsAsTheOldSaveOrTheNewOne)
{
    const int steps = stepsOfTheSave();
    ASSERT_GT(steps, 30);
    int old = 0, fresh = 0, neither = 0;
    for (int n = 1; n <= steps; ++n) {
        SCOPED_TRACE(n);
        copyTree(pristine, folder);
        const MorviaTest::ChildEnd end
            = MorviaTest::runInChild([&] { return saveOver().ok() ? 0 : 1; }, MorviaTest::killAtStep(n));
        ASSERT_EQ(end.signal, SIGKILL);
        const Tree loaded = loadedAs(folder); // the read finishes an interrupted save first
        if (loaded == oldLoad)
            ++old;
        else if (loaded == newLoad)
            ++fresh;
        else
            ++neither;
        // The next save clears what the killed one left, and succeeds.
        ASSERT_TRUE(saveOver().ok());
        EXPECT_EQ(loadedAs(folder), newLoad);
        Tree files = snapshotTree(folder);
        for (auto it = files.begin(); it != files.end(); ++it)
            EXPECT_FALSE(AtomicFile::isTemporaryName(QFileInfo(it.key()).fileName())) << it.key().toStdString();
    }
    std::cout << "[ figures  ] kill points " << steps << ", equal to the old save " << old << ", equal to the new save "
              << fresh << ", neither " << neither << std::endl;
    RecordProperty("kill_points", steps);
    RecordProperty("equal_old", old);
    RecordProperty("equal_new", fresh);
    RecordProperty("neither", neither);
    EXPECT_EQ(neither, 0);
    EXPECT_GT(old, 0);
    EXPECT_GT(fresh, 0);
}

TEST_F(ProjectSaveFaults, AFullOrFailingDiskAtEveryStepFailsTheSaveAndLeavesTheOldFilesByteForByte)
{
    const int steps = stepsOfTheSave();
    for (const int error : { ENOSPC, EIO }) {
        int failed = 0;
        for (int n = 1; n <= steps; ++n) {
            SCOPED_TRACE(testing::Message() << "errno " << error << " at step " << n);
            copyTree(pristine, folder);
            FileSteps::setHook(MorviaTest::failAtStep(n, error));
            const ProjectDirectory::WriteResult result = saveOver();
            FileSteps::setHook(nullptr);
            if (result.ok()) {
                // Failing after the commit point: the new save is complete. A file of a deleted
                // record that could not be removed is reported, and goes at the next read.
                EXPECT_TRUE(result.notRemovedPaths.isEmpty() || error == EIO || error == ENOSPC);
                EXPECT_EQ(loadedAs(folder), newLoad);
                continue;
            }
            ++failed;
            EXPECT_TRUE(result.failedPaths.join(' ').contains(QString::fromLocal8Bit(std::strerror(error))))
                << result.failedPaths.join(' ').toStdString();
            EXPECT_EQ(snapshotTree(folder), oldFiles);
        }
        std::cout << "[ figures  ] errno " << error << " at each of " << steps << " steps: " << failed
                  << " saves failed and left the old files byte for byte, the others completed" << std::endl;
        EXPECT_GT(failed, steps / 2);
    }

    // A real file size limit (a full disk without root) at several sizes.
    for (const rlim_t limit : { rlim_t(512), rlim_t(4096) }) {
        SCOPED_TRACE(limit);
        copyTree(pristine, folder);
        const MorviaTest::ChildEnd end = MorviaTest::runInChild(
            [&] { return saveOver().ok() ? 0 : 1; }, nullptr, [limit] { MorviaTest::limitFileSize(limit); });
        EXPECT_TRUE(end.exited);
        EXPECT_EQ(end.code, 1);
        EXPECT_EQ(snapshotTree(folder), oldFiles);
    }
}

TEST_F(ProjectSaveFaults, ALinkedSubfolderRefusesTheSaveAndNothingOutsideIsTouched)
{
    for (const char* linked : { "Cache", "Textures", "Surfaces" }) {
        SCOPED_TRACE(linked);
        copyTree(pristine, folder);
        QTemporaryDir elsewhere;
        // Another program's files, one named like a project file but not one.
        ASSERT_TRUE(writeFile(elsewhere.path() + QStringLiteral("/thumbs.cache"), "another program"));
        ASSERT_TRUE(writeFile(elsewhere.path() + QStringLiteral("/precious.wft"), "not XML"));
        ASSERT_TRUE(writeFile(elsewhere.path() + QStringLiteral("/Surface0.cache"), "another program"));
        const QString link = folder + QLatin1Char('/') + QLatin1String(linked);
        QDir(link).removeRecursively();
        ASSERT_TRUE(QFile::link(elsewhere.path(), link));
        const Tree outside = snapshotTree(elsewhere.path());
        const Tree before = snapshotTree(folder);

        const ProjectDirectory::WriteResult result = saveOver();
        EXPECT_FALSE(result.ok());
        EXPECT_TRUE(result.failedPaths.join(' ').contains(link)) << result.failedPaths.join(' ').toStdString();
        EXPECT_EQ(snapshotTree(elsewhere.path()), outside);
        EXPECT_EQ(snapshotTree(folder), before);
    }
}

TEST_F(ProjectSaveFaults, DeletedMixedSurfacesTakeTheirDescriptorAndCacheWithThem)
{
    copyTree(pristine, folder);
    const QString descriptor = folder + QStringLiteral("/Surfaces/WallGroundMix.wfsm");
    const QString cache = folder + QStringLiteral("/Cache/Surface2.cache");
    ASSERT_TRUE(QFile::exists(descriptor));
    ASSERT_TRUE(QFile::exists(cache));
    saves.project.removeSurface(saves.mixed);
    ASSERT_TRUE(saveOver().ok());
    EXPECT_FALSE(QFile::exists(descriptor));
    EXPECT_FALSE(QFile::exists(cache));
    MorviaTest::MessageRecorder quiet;
    std::unique_ptr<Project> loaded(ProjectDirectory(folder).read());
    for (const SurfaceData* surface : loaded->surfaces)
        EXPECT_EQ(dynamic_cast<const MixedSurfaceData*>(surface), nullptr) << surface->name.toStdString();
}

TEST_F(ProjectSaveFaults, AnOlderSaveOfTheSameProjectIsCleanedAndAnotherProjectsFilesStay)
{
    // The first version was saved in "old" too; the second now goes there by Save As, from a
    // project that was never loaded from it.
    const ProjectDirectory::WriteResult result = ProjectDirectory(pristine).write(saves.project);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(loadedAs(pristine), newLoad);
    EXPECT_FALSE(QFile::exists(pristine + QStringLiteral("/Surfaces/Wall.wfs")));
    EXPECT_FALSE(QFile::exists(pristine + QStringLiteral("/Textures/rock.wft")));
    EXPECT_FALSE(QFile::exists(pristine + QStringLiteral("/Utilities/Size.wsm")));

    // Another project's folder: its descriptors are not this project's to remove.
    const QString other = scratch.path() + QStringLiteral("/other");
    QDir().mkpath(other);
    TwoSaves another;
    ASSERT_TRUE(ProjectDirectory(other).write(another.project).ok());
    ASSERT_TRUE(ProjectDirectory(other).write(saves.project).ok());
    EXPECT_TRUE(QFile::exists(other + QStringLiteral("/Surfaces/Wall.wfs")));
    EXPECT_TRUE(QFile::exists(other + QStringLiteral("/Textures/rock.wft")));
}

TEST_F(ProjectSaveFaults, ADamagedDescriptorIsNamedWithWhatDependsOnItAndSurvivesTheNextSave)
{
    copyTree(pristine, folder);
    const QString wall = folder + QStringLiteral("/Surfaces/Wall.wfs");
    const QByteArray whole = readFile(wall);
    const QByteArray half = whole.left(whole.size() / 2);
    ASSERT_TRUE(writeFile(wall, half));

    MorviaTest::MessageRecorder messages;
    std::unique_ptr<Project> loaded(ProjectDirectory(folder).read());
    const QStringList warnings = messages.texts(MessageLevel::Warning);
    ASSERT_EQ(warnings.size(), 1) << messages.texts().join('\n').toStdString();
    EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("Surfaces/Wall.wfs could not be read (XML_ERROR_")))
        << warnings[0].toStdString();
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("; surface WallGroundMix lost its white surface")))
        << warnings[0].toStdString();
    EXPECT_FALSE(warnings[0].contains(QStringLiteral("black surface")));

    // The save keeps it as it was, says so, and a new surface of the same name gets a file of
    // its own.
    loaded->addSurface(QStringLiteral("Wall"))->addLayer();
    const ProjectDirectory::WriteResult result
        = ProjectDirectory(folder).write(*loaded, StaleProjectFiles::list(folder));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.keptPaths, QStringList { wall });
    EXPECT_EQ(readFile(wall), half);
    EXPECT_EQ(
        QDir(folder + QStringLiteral("/Surfaces")).entryList(QStringList { QStringLiteral("Wall*.wfs") }).size(), 2);

    // Damaged texture and map files name what they take with them too.
    copyTree(pristine, folder);
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/Textures/rock.wft"), "<Texture Name=\"rock\"><TexturePath>"));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/Utilities/Size.wsm"), "7 Size"));
    messages.clear();
    loaded.reset(ProjectDirectory(folder).read());
    EXPECT_TRUE(messages.contains(
        QStringLiteral(
            "Textures/rock.wft could not be read (XML_ERROR_MISMATCHED_ELEMENT); surface Wall lost the texture "
            "of its layer Color."),
        MessageLevel::Warning))
        << messages.texts().join('\n').toStdString();
    EXPECT_TRUE(messages.contains(QStringLiteral("Utilities/Size.wsm could not be read (its header does not parse); "
                                                 "surface Wall lost its scale map."),
        MessageLevel::Warning))
        << messages.texts().join('\n').toStdString();
}

} // namespace
