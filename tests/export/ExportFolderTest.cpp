// All-or-nothing export folders: a new export replaces the earlier one whole, a failed one
// (full disk) leaves it as it was, and folders that are not exports are never replaced.
#include "ExportFolder.h"

#include "ExportTestSupport.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <map>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace MaterialExport;
using ProjectData::LayerMode;

namespace {

// Every file below dir, relative path -> bytes.
std::map<QString, QByteArray> snapshot(const QString& dir)
{
    std::map<QString, QByteArray> files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files[QDir(dir).relativeFilePath(path)] = MorviaTest::readFile(path);
    }
    return files;
}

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
    std::map<QString, QByteArray> files = snapshot(folder);
    QStringList names;
    for (const auto& f : files)
        names << f.first;
    EXPECT_EQ(names, QStringList({ ".morvia-export", "Wall.glb" }));
    EXPECT_EQ(entries(), QStringList { "Wall" }); // no staging folder, no earlier export aside
    EXPECT_TRUE(files[".morvia-export"].startsWith("Morvia export\nWall.glb\n"));
}

TEST_F(ExportFolderTest, RefusesToReplaceWhatIsNotAnExport)
{
    const QString folder = QDir(dir.path()).filePath("Wall");
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    QTemporaryDir elsewhere;
    const Case cases[] = {
        { "a folder with the user's files",
            [&] {
                QDir().mkpath(folder);
                MorviaTest::writeFile(folder + "/notes.txt", "mine");
            } },
        { "a file", [&] { MorviaTest::writeFile(folder, "mine"); } },
        { "a symbolic link to an export",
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
        const auto before = snapshot(dir.path());
        const auto beforeElsewhere = snapshot(elsewhere.path());
        const ExportResult r = run(full());
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_TRUE(r.error.contains("not replaced")) << c.name << ": " << r.error.toStdString();
        EXPECT_EQ(snapshot(dir.path()), before) << c.name;
        EXPECT_EQ(snapshot(elsewhere.path()), beforeElsewhere) << c.name;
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
    // The largest file of this export: one byte less fails the last big write.
    ASSERT_TRUE(run(full()).ok);
    qint64 largest = 0;
    for (const auto& f : snapshot(dir.path()))
        largest = std::max(largest, qint64(f.second.size()));
    ASSERT_GT(largest, 4000);
    ASSERT_TRUE(run({ { LayerMode::Color, colour.get() } }).ok);
    const auto before = snapshot(dir.path());
    for (rlim_t limit : { rlim_t(0), rlim_t(100), rlim_t(4000), rlim_t(largest - 1) }) {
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
        EXPECT_EQ(snapshot(dir.path()), before) << "file size limit " << limit;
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
