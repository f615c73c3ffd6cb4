// The helper process itself: kept between loads, restarted after it dies, stopped at the time
// and memory limits, resolving relative paths as the caller does, and replaced by in-process
// decoding, with a Warning, when it cannot be started.
#include "CliRun.h"
#include "DecodeTestSupport.h"
#include "ImageDecoding.h"
#include "Mesh.h"
#include "ScopedWorkingDirectory.h"

#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

using namespace DecodeTest;
using MorviaTest::MessageRecorder;

namespace {

QString goodPng(const QTemporaryDir& dir, const char* name = "good.png")
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    std::unique_ptr<Image> image(MorviaTest::noiseImage(32, 16, PixelFormat::RGB, 3, 0.f, 1.f));
    return save(path, image.get(), SampleDepth::UInt8) ? path : QString();
}

bool loads(const QString& path)
{
    ImageFileInfo info;
    Image image;
    return loadImageIsolated(info, path, &image) && image.width == 32;
}

// A named pipe nobody writes to: opening it for reading blocks, so the mesh importer handed
// it hangs exactly like one stuck in a damaged header, whatever the libraries' own bugs (and
// whatever checks the readers add in front of them: the importer opens the file first).
QString hangingFile(const QTemporaryDir& dir)
{
    const QString path = dir.filePath("hang.obj");
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0 ? path : QString();
}

bool importHanging(const QString& path)
{
    Mesh mesh;
    return mesh.loadFromFile(QFile::encodeName(path).constData());
}

// Waits until a helper runs and has been handed a request (the load runs on another thread).
pid_t runningHelper()
{
    for (int i = 0; i < 500; ++i) {
        const pid_t pid = DecoderProcess::instance().helperPid();
        if (pid > 0)
            return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

} // namespace

TEST(DecoderProcess, OneHelperServesLoadAfterLoadAndIsRestartedWhenKilled)
{
    QTemporaryDir dir;
    const QString png = goodPng(dir);
    ASSERT_FALSE(png.isEmpty());
    ASSERT_TRUE(loads(png));
    pid_t first = DecoderProcess::instance().helperPid();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(loads(png));
    EXPECT_EQ(DecoderProcess::instance().helperPid(), first);

    // A file the decoder refuses may have damaged the helper's memory: the next load gets a
    // fresh helper; good files keep it.
    const QString text = dir.filePath("text.png");
    ASSERT_TRUE(MorviaTest::writeFile(text, "no picture"));
    ImageFileInfo info;
    Image image;
    EXPECT_FALSE(loadImageIsolated(info, text, &image));
    ASSERT_TRUE(loads(png));
    const pid_t fresh = DecoderProcess::instance().helperPid();
    EXPECT_NE(fresh, first);
    ASSERT_TRUE(loads(png));
    EXPECT_EQ(DecoderProcess::instance().helperPid(), fresh);
    // A missing file reaches no decoder: the helper stays.
    EXPECT_FALSE(loadImageIsolated(info, dir.filePath("missing.png"), &image));
    ASSERT_TRUE(loads(png));
    EXPECT_EQ(DecoderProcess::instance().helperPid(), fresh);
    first = fresh;

    // Killed between loads: the next load starts a new one and works.
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(loads(png));
    const pid_t second = DecoderProcess::instance().helperPid();
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
}

TEST(DecoderProcess, HelperEndedDuringALoadIsACrashOrAStopAndTheNextLoadWorks)
{
    QTemporaryDir dir;
    const QString png = goodPng(dir);
    const QString hang = hangingFile(dir);
    ASSERT_FALSE(hang.isEmpty());
    const ScopedLimits limits(30.0, 2048);
    ASSERT_TRUE(loads(png)); // a helper runs

    // A fault of the helper's own is a crash; a signal from outside is not the file's doing.
    struct Case {
        int signal;
        const char* reason;
    };
    for (const Case c : { Case { SIGSEGV, "crashed while decoding" }, Case { SIGABRT, "crashed while decoding" },
             Case { SIGKILL, "the decoding helper was stopped (signal 9)" },
             Case { SIGTERM, "the decoding helper was stopped (signal 15)" } }) {
        SCOPED_TRACE(c.signal);
        MessageRecorder recorder;
        auto load = std::async(std::launch::async, [&] { return importHanging(hang); });
        const pid_t pid = runningHelper();
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_EQ(::kill(pid, c.signal), 0);
        ASSERT_EQ(load.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_FALSE(load.get());
        const QStringList errs = errors(recorder);
        ASSERT_EQ(errs.size(), 1);
        EXPECT_EQ(errs.front(), QStringLiteral("Unable to load mesh \"%1\": %2").arg(hang, QLatin1String(c.reason)));

        EXPECT_TRUE(loads(png));
        EXPECT_NE(DecoderProcess::instance().helperPid(), pid);
    }
}

TEST(DecoderProcess, LoadPastTheTimeLimitIsStopped)
{
    QTemporaryDir dir;
    const QString png = goodPng(dir);
    const QString hang = hangingFile(dir);
    ASSERT_FALSE(hang.isEmpty());
    const ScopedLimits limits(0.5, 2048);
    MessageRecorder recorder;
    const auto start = std::chrono::steady_clock::now();
    auto load = std::async(std::launch::async, [&] { return importHanging(hang); });
    // Without the limit the load would wait for ever: after a generous wait it is failed here
    // and the helper killed, so that the test ends with a message instead of a ctest timeout.
    if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the load of a file that never ends was not stopped by the 0.5 s limit";
        const pid_t pid = DecoderProcess::instance().helperPid();
        if (pid > 0)
            ::kill(pid, SIGKILL);
        load.wait();
        return;
    }
    EXPECT_FALSE(load.get());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 0.5);
    EXPECT_EQ(errors(recorder),
        QStringList { QStringLiteral("Unable to load mesh \"%1\": took longer than 0.5 s").arg(hang) });
    EXPECT_TRUE(loads(png));
}

TEST(DecoderProcess, LoadNeedingMoreThanTheMemoryLimitIsStopped)
{
    QTemporaryDir dir;
    const QString png = goodPng(dir);
    // 4096 x 4096 grey bytes: 16 MB on disk, 64 MB of float samples in the helper, on top of
    // its own resident set.
    const QString big = dir.filePath("big.pgm");
    QByteArray pgm("P5\n4096 4096\n255\n");
    pgm += QByteArray(4096 * 4096, '\x40');
    ASSERT_TRUE(MorviaTest::writeFile(big, pgm));
    {
        const ScopedLimits limits(30.0, 48);
        MessageRecorder recorder;
        ImageFileInfo info;
        Image image;
        EXPECT_FALSE(loadImageIsolated(info, big, &image));
        EXPECT_TRUE(image.isEmpty());
        EXPECT_EQ(errors(recorder),
            QStringList { QStringLiteral("Unable to load image \"%1\": needs more than 48 MB").arg(big) });
    }
    // Under the default limit the same file loads.
    ImageFileInfo info;
    Image image;
    EXPECT_TRUE(loadImageIsolated(info, big, &image));
    EXPECT_EQ(image.width, 4096u);
    EXPECT_FLOAT_EQ(image.data[12345], 64.f / 255.f);
}

// The helper keeps the working directory it was started in; a relative path must still mean
// what it means to the caller at the time of the load.
TEST(DecoderProcess, RelativePathsAreResolvedInTheCallersWorkingDirectory)
{
    QTemporaryDir dir;
    ASSERT_TRUE(loads(goodPng(dir))); // started here, in the test's own directory
    MorviaTest::ScopedWorkingDirectory cwd;
    ASSERT_TRUE(cwd.isValid());
    std::unique_ptr<Image> image(MorviaTest::noiseImage(32, 16, PixelFormat::RGB, 3, 0.f, 1.f));
    ASSERT_TRUE(save(cwd.filePath("relative.png"), image.get(), SampleDepth::UInt8));
    EXPECT_TRUE(loads(QStringLiteral("relative.png")));
}

#ifdef MORVIA_CLI_PATH
// morvia-cli without its helper reads in-process and says so; with it, an input that crashes
// the importer is a one-line error and exit status 2, not a crash of morvia-cli.
TEST(DecoderProcess, CommandLineFallsBackWithAWarningAndSurvivesCrashingInputs)
{
    QTemporaryDir dir;
    ASSERT_TRUE(MorviaTest::writeFile(dir.filePath("early.mtl"), "map_Kd c.png\nnewmtl m\n"));
    const QString obj = dir.filePath("crash.obj");
    ASSERT_TRUE(MorviaTest::writeFile(obj, "mtllib early.mtl\nusemtl m\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"));
    const MorviaTest::CliRun crashed = MorviaTest::runCli({ "mesh", obj });
    EXPECT_EQ(crashed.exitCode, 2);
    EXPECT_TRUE(crashed.err.contains(QStringLiteral("Unable to load mesh \"%1\": crashed while decoding").arg(obj)))
        << crashed.err.toStdString();

    const QString good = dir.filePath("good.obj");
    ASSERT_TRUE(MorviaTest::writeFile(good, "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n"));
    MorviaTest::CliOptions options;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MORVIA_DECODE_HELPER", dir.filePath("no-such-helper"));
    options.environment = env;
    const MorviaTest::CliRun fallback = MorviaTest::runCli({ "mesh", good }, options);
    EXPECT_EQ(fallback.exitCode, 0) << fallback.err.toStdString();
    EXPECT_TRUE(fallback.err.contains(QLatin1String("The decoding helper could not be started")))
        << fallback.err.toStdString();
    EXPECT_TRUE(fallback.out.contains(QLatin1String("triangles: 1"))) << fallback.out.toStdString();
}
#endif

// Unless set, the helper may take half the machine's memory, and never more than 6144 MB.
TEST(DecoderProcess, TheDefaultMemoryLimitIsHalfThePhysicalMemoryAtMost6144MB)
{
    constexpr uint64_t GiB = uint64_t(1) << 30;
    struct Case {
        uint64_t physical;
        int limit;
    };
    for (const Case c : { Case { 2 * GiB, 1024 }, Case { 8 * GiB, 4096 }, Case { 12 * GiB - GiB / 2, 5888 },
             Case { 12 * GiB, 6144 }, Case { 64 * GiB, 6144 }, Case { 0, 6144 } }) {
        SCOPED_TRACE(c.physical);
        EXPECT_EQ(DecoderProcess::defaultMemoryLimit(c.physical), c.limit);
    }
    // This machine's, from the kernel's own count (MemTotal leaves out a few percent).
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    ASSERT_TRUE(meminfo.open(QIODevice::ReadOnly));
    const QList<QByteArray> first = meminfo.readLine().simplified().split(' ');
    ASSERT_EQ(first.value(0), QByteArray("MemTotal:"));
    const double expected = std::min(6144.0, first.value(1).toDouble() / 1024.0 / 2.0);
    EXPECT_NEAR(double(DecoderProcess::defaultMemoryLimit()), expected, expected * 0.05);
}
