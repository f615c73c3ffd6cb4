// The checked single-file writer and the all-or-nothing commit of a set of files, under kills,
// full and failing disks, and links where folders were.
#include "AtomicFile.h"
#include "FileCommit.h"
#include "FileSteps.h"
#include "TestFiles.h"
#include "WriteFaults.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>

#include <sys/stat.h>

using MorviaTest::readFile;
using MorviaTest::snapshotTree;
using MorviaTest::writeFile;

namespace {

using Tree = QMap<QString, QByteArray>;

class FileCommitTest : public ::testing::Test {
protected:
    QTemporaryDir scratch;
    QString root() const { return scratch.path() + QStringLiteral("/set"); }
    QString at(const QString& relative) const { return root() + QLatin1Char('/') + relative; }

    // The set before: two files to be replaced, one to be removed, one nobody touches.
    const Tree before = {
        { QStringLiteral("a.txt"), "old a" },
        { QStringLiteral("sub/b.txt"), "old b, longer than the new one" },
        { QStringLiteral("sub/gone.txt"), "removed by the commit" },
        { QStringLiteral("foreign.txt"), "not part of the set" },
    };
    // The set after: a and b replaced, c added in a new folder, gone removed.
    const Tree after = {
        { QStringLiteral("a.txt"), "new a, not the same length" },
        { QStringLiteral("sub/b.txt"), "new b" },
        { QStringLiteral("sub/deeper/c.txt"), "new c" },
        { QStringLiteral("foreign.txt"), "not part of the set" },
    };

    void makeBefore()
    {
        QDir(root()).removeRecursively();
        for (auto it = before.begin(); it != before.end(); ++it) {
            QDir().mkpath(QFileInfo(at(it.key())).absolutePath());
            ASSERT_TRUE(writeFile(at(it.key()), it.value()));
        }
    }

    // Stages the new set and commits it; true when the commit succeeded.
    bool commitNewSet()
    {
        FileCommit commit(root());
        for (const char* name : { "a.txt", "sub/b.txt", "sub/deeper/c.txt" })
            commit.stage(QLatin1String(name), after.value(QLatin1String(name)));
        commit.removeAfterCommit(QStringLiteral("sub/gone.txt"));
        return commit.commit();
    }

    // Steps a whole commit takes.
    int stepsOfACommit()
    {
        makeBefore();
        int steps = 0;
        FileSteps::setHook(MorviaTest::countSteps(steps));
        const bool ok = commitNewSet();
        FileSteps::setHook(nullptr);
        EXPECT_TRUE(ok);
        EXPECT_EQ(snapshotTree(root()), after);
        return steps;
    }
};

TEST_F(FileCommitTest, AKillAtEveryStepLeavesTheOldSetOrTheNewOneOnceRecovered)
{
    const int steps = stepsOfACommit();
    ASSERT_GT(steps, 8); // writes, flushes, links, the journal, renames, a removal
    int old = 0, fresh = 0;
    for (int n = 1; n <= steps; ++n) {
        SCOPED_TRACE(n);
        makeBefore();
        const MorviaTest::ChildEnd end
            = MorviaTest::runInChild([&] { return commitNewSet() ? 0 : 1; }, MorviaTest::killAtStep(n));
        ASSERT_EQ(end.signal, SIGKILL);
        const FileCommit::Recovery recovery = FileCommit::recover(root());
        ASSERT_NE(recovery, FileCommit::Recovery::Failed);
        MorviaTest::clearDeadTemporaries(root());
        const Tree now = snapshotTree(root());
        if (now == before)
            ++old;
        else if (now == after)
            ++fresh;
        else
            ADD_FAILURE() << "a mix of both sets after a kill at step " << n << ": "
                          << QStringList(now.keys()).join(' ').toStdString();
        // The journal is what tells the two apart: from the commit point on, it completes the set.
        if (recovery == FileCommit::Recovery::RolledForward) {
            EXPECT_EQ(now, after);
        }
    }
    EXPECT_GT(old, 0);
    EXPECT_GT(fresh, 0);
}

TEST_F(FileCommitTest, AFullOrFailingDiskAtEveryStepFailsTheCommitAndKeepsTheOldSet)
{
    const int steps = stepsOfACommit();
    for (const int error : { ENOSPC, EIO }) {
        int failed = 0;
        for (int n = 1; n <= steps; ++n) {
            SCOPED_TRACE(testing::Message() << "errno " << error << " at step " << n);
            makeBefore();
            FileSteps::setHook(MorviaTest::failAtStep(n, error));
            const bool ok = commitNewSet();
            FileSteps::setHook(nullptr);
            // Nothing is left to finish, apart from a journal that could not be removed at the very end.
            const FileCommit::Recovery recovery = FileCommit::recover(root());
            EXPECT_EQ(recovery, ok ? recovery : FileCommit::Recovery::None);
            EXPECT_NE(recovery, FileCommit::Recovery::Failed);
            const Tree now = snapshotTree(root());
            if (ok) {
                // Only the clean-up after the renames can fail without failing the commit.
                EXPECT_EQ(now.value(QStringLiteral("a.txt")), after.value(QStringLiteral("a.txt")));
                EXPECT_EQ(
                    now.value(QStringLiteral("sub/deeper/c.txt")), after.value(QStringLiteral("sub/deeper/c.txt")));
            } else {
                ++failed;
                EXPECT_EQ(now, before); // not a temporary file, not a backup, not a journal left
                EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("sub/deeper"))));
            }
        }
        EXPECT_GT(failed, steps / 2);
    }
}

TEST_F(FileCommitTest, ARenameThatFailsUndoesTheOnesBeforeItEvenWhenKilledWhileUndoing)
{
    makeBefore();
    // The second rename of the set (the journal's own is the first) fails: the first file, already
    // in place, goes back.
    int renames = 0;
    FileSteps::setHook([&](FileSteps::Kind kind, const QString&) {
        return kind == FileSteps::Kind::Rename && ++renames == 3 ? EIO : 0;
    });
    EXPECT_FALSE(commitNewSet());
    FileSteps::setHook(nullptr);
    EXPECT_EQ(snapshotTree(root()), before);

    // Killed at each step of the undo: the journal, switched to undoing first, has the next
    // reader finish it; killed before the switch, the next reader completes the new set instead.
    int old = 0;
    for (int k = 1; k <= 8; ++k) {
        SCOPED_TRACE(k);
        makeBefore();
        const MorviaTest::ChildEnd end = MorviaTest::runInChild([&] { return commitNewSet() ? 0 : 1; },
            [renamesInChild = 0, afterFailure = 0, k](FileSteps::Kind kind, const QString&) mutable {
                if (afterFailure > 0 && ++afterFailure == k + 1)
                    ::raise(SIGKILL);
                if (kind == FileSteps::Kind::Rename && ++renamesInChild == 3) {
                    afterFailure = 1;
                    return EIO;
                }
                return 0;
            });
        ASSERT_TRUE(end.signal == SIGKILL || (end.exited && end.code == 1));
        ASSERT_NE(FileCommit::recover(root()), FileCommit::Recovery::Failed);
        MorviaTest::clearDeadTemporaries(root());
        const Tree now = snapshotTree(root());
        EXPECT_TRUE(now == before || now == after) << QStringList(now.keys()).join(' ').toStdString();
        old += now == before;
    }
    EXPECT_GE(old, 4);
}

TEST_F(FileCommitTest, NothingIsWrittenOrRemovedThroughALinkedFolder)
{
    makeBefore();
    QTemporaryDir elsewhere;
    ASSERT_TRUE(writeFile(elsewhere.path() + QStringLiteral("/b.txt"), "another program's"));
    ASSERT_TRUE(writeFile(elsewhere.path() + QStringLiteral("/gone.txt"), "another program's too"));
    QDir(at(QStringLiteral("sub"))).removeRecursively();
    ASSERT_TRUE(QFile::link(elsewhere.path(), at(QStringLiteral("sub"))));

    FileCommit commit(root());
    EXPECT_TRUE(commit.stage(QStringLiteral("a.txt"), "new a"));
    EXPECT_FALSE(commit.stage(QStringLiteral("sub/b.txt"), "new b"));
    commit.removeAfterCommit(QStringLiteral("sub/gone.txt"));
    EXPECT_FALSE(commit.commit());
    EXPECT_EQ(commit.errorString(),
        QStringLiteral("'%1': it is a symbolic link, and nothing is written through one")
            .arg(at(QStringLiteral("sub"))));
    EXPECT_EQ(readFile(at(QStringLiteral("a.txt"))), QByteArray("old a"));
    EXPECT_EQ(snapshotTree(elsewhere.path()),
        (Tree { { QStringLiteral("b.txt"), "another program's" },
            { QStringLiteral("gone.txt"), "another program's too" } }));

    // A journal naming files beyond the root or through the link is refused as a whole.
    ASSERT_TRUE(writeFile(at(QLatin1String(FileCommit::journalFileName)),
        R"({"state":"forward","files":[],"remove":["sub/gone.txt","../outside.txt"]})"));
    ASSERT_TRUE(writeFile(scratch.path() + QStringLiteral("/outside.txt"), "outside"));
    FileCommit::recover(root());
    EXPECT_TRUE(QFile::exists(elsewhere.path() + QStringLiteral("/gone.txt")));
    EXPECT_TRUE(QFile::exists(scratch.path() + QStringLiteral("/outside.txt")));
}

// ---- AtomicFile ----

class AtomicFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const char* name) const { return dir.path() + QLatin1Char('/') + QLatin1String(name); }
};

TEST_F(AtomicFileTest, AShortWriteOnAFullDiskKeepsTheOldFileAndSaysWhy)
{
    const QString target = path("map.bin");
    ASSERT_TRUE(writeFile(target, "the earlier, complete file"));
    // 64 KiB may be written, the file needs 1 MiB.
    const MorviaTest::ChildEnd end = MorviaTest::runInChild(
        [&] {
            QString why;
            const bool ok = AtomicFile::write(target, QByteArray(1 << 20, 'x'), &why);
            return ok ? 0 : why == QStringLiteral("File too large") ? 3 : 4;
        },
        nullptr, [] { MorviaTest::limitFileSize(64 * 1024); });
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.code, 3);
    EXPECT_EQ(readFile(target), QByteArray("the earlier, complete file"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("map.bin") });
}

TEST_F(AtomicFileTest, TheReplacedFileKeepsItsPermissions)
{
    struct Case {
        mode_t mode;
    };
    // Modes the usual umask (022) would change, and one it would not.
    for (const Case c : { Case { 0666 }, Case { 0620 }, Case { 0777 }, Case { 0600 } }) {
        SCOPED_TRACE(c.mode);
        const QString target = path("descriptor.xml");
        ASSERT_TRUE(writeFile(target, "old"));
        ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), c.mode), 0);
        ASSERT_TRUE(AtomicFile::write(target, "new"));
        struct stat st { };
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(readFile(target), QByteArray("new"));
    }
}

TEST_F(AtomicFileTest, AFolderThatCannotBeWrittenIsReportedAndLeftAsItWas)
{
    const QString folder = path("locked");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(writeFile(folder + QStringLiteral("/a.txt"), "kept"));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    const MorviaTest::ChildEnd end = MorviaTest::runInChild(
        [&] {
            QString why;
            const bool ok = AtomicFile::write(folder + QStringLiteral("/a.txt"), "new", &why);
            return ok ? 0 : why == QStringLiteral("Permission denied") ? 3 : 4;
        },
        nullptr,
        [] {
            // Root may write anywhere: the child gives that up first.
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(5);
        });
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    EXPECT_EQ(end.code, 3);
    EXPECT_EQ(readFile(folder + QStringLiteral("/a.txt")), QByteArray("kept"));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

} // namespace
