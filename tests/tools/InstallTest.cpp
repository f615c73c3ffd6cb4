// The installed programs: `cmake --install` into a fresh prefix, then the programs started from
// the root folder, where no data folder of the source tree can help them. The bridge mesh and
// the environment maps must come from the installation.
#include "CliRun.h"
#include "Image.h"
#include "ImageIO.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

namespace {

// The desktop program started from "/" for a few seconds (it loads the built-in meshes and the
// environment maps as it starts), then stopped; what it wrote on the standard error stream.
QString desktopProgramErrors(const QString& program, const QString& home)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Its own settings and autosave place: no recovery offer, nothing of the user's touched.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/share"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QStringLiteral("/"));
    process.start(program, QStringList());
    if (!process.waitForStarted())
        return QStringLiteral("did not start");
    // The window is up once the start-up messages are out; the loads come before it shows.
    process.waitForFinished(4000);
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
    }
    return QString::fromLocal8Bit(process.readAllStandardError());
}

} // namespace

TEST(Install, InstalledProgramsFindTheirDataFromAnyFolder)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString prefix = scratch.filePath(QStringLiteral("prefix"));
    const MorviaTest::CliRun install = MorviaTest::runProgram(QStringLiteral(MORVIA_CMAKE_COMMAND),
        { QStringLiteral("--install"), QStringLiteral(MORVIA_BINARY_DIR), QStringLiteral("--prefix"), prefix });
    ASSERT_EQ(install.exitCode, 0) << install.out.toStdString() << install.err.toStdString();

    const char* installed[] = { "bin/morvia", "bin/morvia-cli", "bin/morvia-decode", "share/morvia/Meshes/Bridge.obj",
        "share/morvia/Meshes/Tree.obj", "share/morvia/Textures/EnvMaps/HotelRoom/envmap1.hdr",
        "share/morvia/Textures/EnvMaps/Venice/envmap1.hdr", "share/morvia/Textures/EnvMaps/Studio/envmap1.hdr",
        "share/morvia/docs/guide.html", "share/applications/morvia.desktop",
        "share/icons/hicolor/128x128/apps/morvia.png" };
    for (const char* file : installed)
        EXPECT_TRUE(QFileInfo(prefix + QLatin1Char('/') + QLatin1String(file)).isFile()) << file;
    QFile desktop(prefix + QStringLiteral("/share/applications/morvia.desktop"));
    ASSERT_TRUE(desktop.open(QIODevice::ReadOnly));
    const QByteArray entry = desktop.readAll();
    EXPECT_TRUE(entry.contains("\nExec=morvia\n"));
    EXPECT_TRUE(entry.contains("\nIcon=morvia\n"));

    // The headless twin renders the bridge under an environment map from "/".
    Image colour(32, 32, PixelFormat::RGB);
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x)
            for (int c = 0; c < 3; ++c)
                colour.row(y)[x * 3 + c] = float((x + y + 8 * c) % 32) / 31.f;
    colour.sampleDepth = SampleDepth::UInt8;
    const QString colourFile = scratch.filePath(QStringLiteral("colour.png"));
    ASSERT_TRUE(saveImage(colourFile, &colour));
    const QString out = scratch.filePath(QStringLiteral("bridge.png"));
    MorviaTest::CliOptions fromRoot;
    fromRoot.workingDirectory = QStringLiteral("/");
    const MorviaTest::CliRun render = MorviaTest::runProgram(prefix + QStringLiteral("/bin/morvia-cli"),
        { QStringLiteral("render"), QStringLiteral("--model"), QStringLiteral("bridge"),
            QStringLiteral("--environment"), QStringLiteral("2"), QStringLiteral("--background"),
            QStringLiteral("environment"), QStringLiteral("--size"), QStringLiteral("96x96"), QStringLiteral("--out"),
            out, QStringLiteral("Color=") + colourFile },
        fromRoot);
    EXPECT_EQ(render.exitCode, 0) << render.err.toStdString();
    EXPECT_TRUE(QFileInfo(out).isFile());
    EXPECT_FALSE(render.err.contains(QStringLiteral("environment map"))) << render.err.toStdString();

    // The desktop program from "/": no mesh or environment map is missing.
    const QString errors = desktopProgramErrors(prefix + QStringLiteral("/bin/morvia"), scratch.filePath("home"));
    EXPECT_FALSE(errors.contains(QStringLiteral("Bridge.obj"))) << errors.toStdString();
    EXPECT_FALSE(errors.contains(QStringLiteral("Tree.obj"))) << errors.toStdString();
    EXPECT_FALSE(errors.contains(QStringLiteral("environment map"))) << errors.toStdString();

    // The same programs without the installed data do say so: the check above can fail.
    const QString bare = scratch.filePath(QStringLiteral("bare/bin"));
    ASSERT_TRUE(QDir().mkpath(bare));
    for (const char* program : { "morvia", "morvia-decode" })
        ASSERT_TRUE(QFile::copy(prefix + QStringLiteral("/bin/") + QLatin1String(program),
            bare + QLatin1Char('/') + QLatin1String(program)));
    const QString bareErrors = desktopProgramErrors(bare + QStringLiteral("/morvia"), scratch.filePath("home2"));
    EXPECT_TRUE(bareErrors.contains(QStringLiteral("Bridge.obj"))) << bareErrors.toStdString();
    EXPECT_TRUE(bareErrors.contains(QStringLiteral("environment map"))) << bareErrors.toStdString();
}
