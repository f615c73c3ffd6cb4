// Environment sets: reading the four levels, repairing the mip chain, the neutral fallback.
#include "EnvironmentSet.h"
#include "ImageIO.h"
#include "MessageRecorder.h"
#include "ScopedWorkingDirectory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using MorviaTest::MessageRecorder;

namespace {

// Runs each test inside an empty working directory, where the relative data paths resolve.
class EnvironmentSetFiles : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test writes its relative
    // paths into whatever directory the process was started from.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Writes level `level` of `set` as a w x h RGB panorama of one colour.
    static void writeLevel(int set, int level, uint32_t w, uint32_t h, float r, float g, float b)
    {
        const QString path = EnvironmentSet::filePath(set, level);
        // The working directory starts empty, so the set's folder has to be created before the
        // save. mkpath also succeeds when the folder exists, as it does for levels 1 to 3 of the
        // same set.
        QDir().mkpath(QFileInfo(path).path());
        Image image(w, h, PixelFormat::RGB);
        image.sampleDepth = SampleDepth::Float32;
        for (size_t i = 0; i < image.pixelCount(); ++i) {
            image.data[i * 3] = r;
            image.data[i * 3 + 1] = g;
            image.data[i * 3 + 2] = b;
        }
        // ASSERT leaves only this helper, not the calling test: after a failed save the test goes
        // on, with the failure already recorded.
        ASSERT_TRUE(saveImage(path, &image)) << path.toStdString();
    }

    // Checks that every level halves the base size, never below 1, and holds finite RGB samples.
    // For 64 x 32 the levels are 64 x 32, 32 x 16, 16 x 8 and 8 x 4.
    static void expectChain(const EnvironmentSet& set, uint32_t w, uint32_t h)
    {
        for (int i = 0; i < EnvironmentSet::kLevels; ++i) {
            EXPECT_EQ(set.levels[i].width, std::max<uint32_t>(1, w >> i)) << "level " << i;
            EXPECT_EQ(set.levels[i].height, std::max<uint32_t>(1, h >> i)) << "level " << i;
            EXPECT_EQ(set.levels[i].format, PixelFormat::RGB) << "level " << i;
            for (size_t s = 0; s < set.levels[i].sampleCount(); ++s)
                ASSERT_TRUE(std::isfinite(set.levels[i].data[s]));
        }
    }

    // gtest builds a new fixture object for each test, so files written by one test are not seen
    // by the next.
    MorviaTest::ScopedWorkingDirectory dir;
};

} // namespace

TEST(EnvironmentSetNames, PathsFollowTheDataLayout)
{
    // Levels count from 0 but file names from 1: level 3 is envmap4.hdr.
    EXPECT_EQ(EnvironmentSet::filePath(0, 0), "data/Textures/EnvMaps/HotelRoom/envmap1.hdr");
    EXPECT_EQ(EnvironmentSet::filePath(1, 3), "data/Textures/EnvMaps/Venice/envmap4.hdr");
    EXPECT_EQ(EnvironmentSet::filePath(2, 1), "data/Textures/EnvMaps/Studio/envmap2.hdr");
    EXPECT_EQ(EnvironmentSet::displayName(0), "Hotel room");
    // Index 3 is one past the last set and gives an empty name.
    EXPECT_TRUE(EnvironmentSet::directoryName(3).isEmpty());
}

TEST_F(EnvironmentSetFiles, MissingFilesGiveANeutralGreyEnvironment)
{
    MessageRecorder messages;
    EnvironmentSet set;
    EXPECT_FALSE(set.load(0));
    EXPECT_TRUE(set.isNeutral());
    // Four files are missing, but the set is reported once, by the path of its first level.
    EXPECT_EQ(messages.countLevel(MessageLevel::Warning), 1);
    EXPECT_TRUE(messages.contains("data/Textures/EnvMaps/HotelRoom/envmap1.hdr", MessageLevel::Warning));
    expectChain(set, 64, 32);
    // Grey, and brighter above the horizon than below, so lighting keeps a direction.
    const Image& base = set.levels[0];
    // Row 0 is the bottom of the panorama, so the last row is the top.
    const Pixel bottom = base.pixelAt(0, 0), top = base.pixelAt(0, int32_t(base.height) - 1);
    EXPECT_EQ(top[0], top[1]);
    EXPECT_EQ(top[1], top[2]);
    EXPECT_GT(top[0], bottom[0]);
    EXPECT_GT(bottom[0], 0.f);
}

TEST_F(EnvironmentSetFiles, ReadsFourHalvingLevels)
{
    // Each level has its own colour, so a level rebuilt from the one above would show: averaging a
    // uniform red of 2 gives 2 again, not the 1 stored in level 1.
    const float colours[4][3]
        = { { 2.f, 1.f, 0.5f }, { 1.f, 0.5f, 0.25f }, { 0.5f, 0.25f, 0.125f }, { 0.25f, 0.125f, 0.0625f } };
    for (int i = 0; i < 4; ++i)
        writeLevel(1, i, 64u >> i, 32u >> i, colours[i][0], colours[i][1], colours[i][2]);
    MessageRecorder messages;
    EnvironmentSet set;
    EXPECT_TRUE(set.load(1));
    EXPECT_FALSE(set.isNeutral());
    EXPECT_EQ(messages.countLevel(MessageLevel::Warning), 0) << messages.dump();
    expectChain(set, 64, 32);
    // Pixel (3, 1) exists even in the smallest level, 8 x 4.
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c) // Radiance files keep about 1% precision
            EXPECT_NEAR(set.levels[i].pixelAt(3, 1)[c], colours[i][c], colours[i][c] * 0.01f) << i << " " << c;
}

TEST_F(EnvironmentSetFiles, LevelsThatDoNotHalveAreRebuiltFromTheFirst)
{
    // All four files are 32 x 16, where level 1 should be 16 x 8. The first level is still usable,
    // so load succeeds with a warning.
    for (int i = 0; i < 4; ++i)
        writeLevel(2, i, 32, 16, 0.5f, 0.5f, 0.5f);
    MessageRecorder messages;
    EnvironmentSet set;
    EXPECT_TRUE(set.load(2));
    EXPECT_TRUE(messages.contains("do not halve", MessageLevel::Warning));
    expectChain(set, 32, 16);
    EXPECT_NEAR(set.levels[3].pixelAt(0, 0)[0], 0.5f, 0.01f);
}

TEST_F(EnvironmentSetFiles, DamagedFileGivesTheNeutralEnvironment)
{
    for (int i = 0; i < 4; ++i)
        writeLevel(0, i, 64u >> i, 32u >> i, 1.f, 1.f, 1.f);
    // Level 2 is envmap3.hdr. The other three files stay intact, yet one unreadable level makes
    // the whole set neutral.
    QFile damaged(EnvironmentSet::filePath(0, 2));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The header announces about ten billion pixels, but only two bytes of data follow.
    damaged.write("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 99999 +X 99999\n\x02\x02");
    damaged.close();
    MessageRecorder messages;
    EnvironmentSet set;
    EXPECT_FALSE(set.load(0));
    EXPECT_TRUE(set.isNeutral());
    EXPECT_TRUE(messages.contains("envmap3.hdr", MessageLevel::Warning));
    expectChain(set, 64, 32);
}

TEST_F(EnvironmentSetFiles, IndexOutsideTheSetsLoadsNothing)
{
    EnvironmentSet set;
    // Filled beforehand, so the final check shows that a refused index leaves the existing levels
    // usable.
    set.makeNeutral();
    MessageRecorder messages;
    EXPECT_FALSE(set.load(3));
    EXPECT_FALSE(set.load(-1));
    EXPECT_TRUE(messages.empty());
    expectChain(set, 64, 32);
}

TEST_F(EnvironmentSetFiles, DownsampleAveragesTwoByTwoBlocks)
{
    // Row 0 holds 0, 1, 2, 3 in red, so the two blocks average to 0.25 and 1.25.
    Image from(4, 2, PixelFormat::RGB), to;
    for (uint32_t x = 0; x < 4; ++x)
        from.pixelAt(int32_t(x), 0)[0] = float(x); // row 1 stays 0
    EnvironmentSet::downsample(from, to);
    ASSERT_EQ(to.width, 2u);
    ASSERT_EQ(to.height, 1u);
    EXPECT_FLOAT_EQ(to.pixelAt(0, 0)[0], (0.f + 1.f) / 4.f);
    EXPECT_FLOAT_EQ(to.pixelAt(1, 0)[0], (2.f + 3.f) / 4.f);
}

// The sets delivered in data/ (generated by tools/assetgen).
TEST(EnvironmentSetData, BuiltInSetsAreCompleteChains)
{
    const QString root = QString(MORVIA_SOURCE_DIR);
    bool present = true;
    for (int s = 0; s < EnvironmentSet::kSetCount; ++s)
        for (int i = 0; i < EnvironmentSet::kLevels; ++i)
            present = present && QFile::exists(root + "/" + EnvironmentSet::filePath(s, i));
    // The sets are checked in: a missing file is a failure, not a reason to skip.
    ASSERT_TRUE(present) << "the environment sets are missing from " << root.toStdString() << "/data";
    // The current directory belongs to the whole process, so it must be put back for later tests.
    // The ASSERT above returns before the change, and the checks below are EXPECTs, which do not
    // skip the restore.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(root);
    for (int s = 0; s < EnvironmentSet::kSetCount; ++s) {
        MessageRecorder messages;
        EnvironmentSet set;
        EXPECT_TRUE(set.load(s)) << s;
        EXPECT_FALSE(set.isNeutral()) << s;
        EXPECT_TRUE(messages.empty()) << messages.dump();
        // Plausible HDR content: not black, brighter somewhere than display white.
        float sum = 0.f, peak = 0.f;
        const Image& base = set.levels[0];
        for (size_t i = 0; i < base.sampleCount(); ++i) {
            sum += base.data[i];
            peak = std::max(peak, base.data[i]);
        }
        EXPECT_GT(sum / float(base.sampleCount()), 0.05f) << s;
        EXPECT_GT(peak, 1.f) << s;
    }
    QDir::setCurrent(previous);
}
