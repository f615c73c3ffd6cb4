// All-or-nothing export folders: a new export replaces the earlier one whole, a failed one
// (full disk) leaves it as it was, and folders that are not exports are never replaced.
#include "ExportFolder.h"

#include "ExportTestSupport.h"
#include "WriteFaults.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace MaterialExport;
using ProjectData::LayerMode;

namespace {

class ExportFolderTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    Mesh sphere;
    std::unique_ptr<Image> colour = MorviaTest::steppedImage(64, 48, PixelFormat::RGB, 1);
    std::unique_ptr<Image> normal = MorviaTest::normalImage(64, 48, 2);
    std::unique_ptr<Image> rough = MorviaTest::steppedImage(64, 48, PixelFormat::Grey, 3);

    void SetUp() override { sphere.makeSphere(16, 12); }

    ExportResult run(std::vector<TexturePacker::Source> layers, bool binary = false)
    {
        ExportSettings s;
        s.name = "Wall";
        s.binary = binary;
        return SurfaceExporter(std::move(layers), sphere, s).exportInto(dir.path());
    }
    std::vector<TexturePacker::Source> full() const
    {
        return { { LayerMode::Color, colour.get() }, { LayerMode::Normal, normal.get() },
            { LayerMode::Roughness, rough.get() } };
    }
    QStringList entries() const
    {
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    }
};

TEST_F(ExportFolderTest, ANewExportReplacesTheEarlierOneWhole)
{
    ASSERT_TRUE(run(full()).ok);
    const QString folder = QDir(dir.path()).filePath("Wall");
    EXPECT_TRUE(QFile::exists(folder + "/Wall_Normal.png"));
    // The same surface without its normal, as a .glb: nothing of the earlier files stays.
    const ExportResult second = run({ { LayerMode::Color, colour.get() } }, true);
    ASSERT_TRUE(second.ok) << second.error.toStdString();
    const QMap<QString, QByteArray> files = MorviaTest::snapshotTree(folder);
    EXPECT_EQ(files.keys(), QStringList({ ".morvia-export", "Wall.glb" }));
    EXPECT_EQ(entries(), QStringList { "Wall" }); // no staging folder, no earlier export aside
    EXPECT_TRUE(files[".morvia-export"].startsWith("Morvia export\nWall.glb\n"));
}

TEST_F(ExportFolderTest, RefusesToReplaceWhatIsNotAnExport)
{
    const QString folder = QDir(dir.path()).filePath("Wall");
    struct Case {
        const char* name;
        const char* reason;
        std::function<void()> make;
    };
    QTemporaryDir elsewhere;
    const Case cases[] = {
        { "a folder with the user's files", "holds files that are not a Morvia export; it is not replaced",
            [&] {
                QDir().mkpath(folder);
                MorviaTest::writeFile(folder + "/notes.txt", "mine");
            } },
        { "a file", "is not a folder; it is not replaced", [&] { MorviaTest::writeFile(folder, "mine"); } },
        { "a symbolic link to an export", "is a symbolic link; it is not replaced",
            [&] {
                QDir().mkpath(elsewhere.path() + "/x");
                MorviaTest::writeFile(elsewhere.path() + "/x/.morvia-export", "Morvia export\n");
                QFile::link(elsewhere.path() + "/x", folder);
            } },
    };
    for (const Case& c : cases) {
        QDir(folder).removeRecursively();
        QFile::remove(folder);
        c.make();
        const auto before = MorviaTest::snapshotTree(dir.path());
        const auto beforeElsewhere = MorviaTest::snapshotTree(elsewhere.path());
        const ExportResult r = run(full());
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_TRUE(r.error.contains(QString::fromLatin1(c.reason))) << c.name << ": " << r.error.toStdString();
        EXPECT_EQ(MorviaTest::snapshotTree(dir.path()), before) << c.name;
        EXPECT_EQ(MorviaTest::snapshotTree(elsewhere.path()), beforeElsewhere) << c.name;
        EXPECT_EQ(entries(), QStringList { "Wall" }) << c.name;
    }
    // An empty folder is taken.
    QFile::remove(folder);
    QDir().mkpath(folder);
    EXPECT_TRUE(run(full()).ok);
}

// A full disk in the middle of the export: the earlier export stays byte for byte and nothing
// of the new one is left. The child process writes under RLIMIT_FSIZE with SIGXFSZ ignored, so
// the writes fail as on a full disk.
TEST_F(ExportFolderTest, FullDiskLeavesTheEarlierExport)
{
    // On the plane the buffer is far smaller than the textures, so each texture's failed write
    // must be noticed by itself.
    sphere.makePlane();
    // One byte less than each file of this export fails that file's write (and those of the
    // larger ones).
    ASSERT_TRUE(run(full()).ok);
    std::vector<rlim_t> limits = { 0, 100 };
    for (const QByteArray& bytes : MorviaTest::snapshotTree(dir.path()))
        if (bytes.size() > 100)
            limits.push_back(rlim_t(bytes.size() - 1));
    ASSERT_GE(limits.size(), 5u);
    ASSERT_TRUE(run({ { LayerMode::Color, colour.get() } }).ok);
    const auto before = MorviaTest::snapshotTree(dir.path());
    for (rlim_t limit : limits) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit rl { limit, limit };
            setrlimit(RLIMIT_FSIZE, &rl);
            const ExportResult r = run(full());
            _exit(r.ok ? 0 : (r.error.contains("nothing exported") ? 3 : 4));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 3) << "file size limit " << limit;
        EXPECT_EQ(MorviaTest::snapshotTree(dir.path()), before) << "file size limit " << limit;
        EXPECT_EQ(entries(), QStringList { "Wall" }) << "file size limit " << limit;
    }
}

// A process killed mid-export leaves its staging folder; the next export into the same parent
// removes it (and leaves a running process's staging folder and other hidden folders alone).
TEST_F(ExportFolderTest, StagingOfDeadProcessesIsRemoved)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    const QString dead = QStringLiteral(".morvia-export-%1-0-Wall.tmp").arg(child);
    const QString alive = QStringLiteral(".morvia-export-%1-7-Other.tmp").arg(getppid());
    for (const QString& name : { dead, alive, QStringLiteral(".morvia-export-x-Wall.tmp") }) {
        QDir(dir.path()).mkdir(name);
        MorviaTest::writeFile(QDir(dir.path()).filePath(name + "/Wall.bin"), "half");
    }
    ASSERT_TRUE(run(full()).ok);
    const QStringList left = entries();
    EXPECT_FALSE(left.contains(dead));
    EXPECT_TRUE(left.contains(alive));
    EXPECT_TRUE(left.contains(".morvia-export-x-Wall.tmp"));
    EXPECT_TRUE(left.contains("Wall"));
}

// Cancelling between files leaves nothing.
TEST_F(ExportFolderTest, CancelledExportLeavesNothing)
{
    for (int after : { 0, 1, 2, 3, 4 }) {
        int asked = 0;
        ExportSettings s;
        s.name = "Wall";
        s.cancelled = [&] { return asked++ >= after; };
        const ExportResult r = SurfaceExporter(full(), sphere, s).exportInto(dir.path());
        EXPECT_FALSE(r.ok) << after;
        EXPECT_TRUE(entries().isEmpty()) << after;
    }
}

} // namespace
