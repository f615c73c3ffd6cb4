// Record names become safe, unique file names that decode back to the name.
#include "RecordFileNames.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using ProjectData::RecordFileNames;

namespace {

// Checks RecordFileNames in two ways: a table of names with their expected stems drives the static
// encode and decode, and an instance's allocate is tested for names that would land on the same
// file. Encoding must be reversible and leave no separator, colon or double dot in a stem. The
// allocator remembers what it has handed out, so the order of calls within a test decides which
// suffix each name gets.
struct NameCase {
    const char* name;
    // Expected result of encode, in UTF-8 like the name. An empty name maps to a lone "%", which
    // cannot clash with a real percent sign because that becomes "%25".
    const char* stem;
};

// The stems of ordinary names stay readable; everything a file system could misread is escaped.
const NameCase kCases[] = {
    { "Rock", "Rock" },
    { "Moss Wall 2", "Moss Wall 2" },
    { "archive.tar", "archive.tar" },
    { "", "%" },
    { "a/b", "a%2Fb" },
    { "..\\..\\evil", "%2E%2E%5C%2E%2E%5Cevil" },
    { "../../etc/passwd", "%2E%2E%2F%2E%2E%2Fetc%2Fpasswd" },
    { "C:drive", "C%3Adrive" },
    { "100%", "100%25" },
    { ".hidden", "%2Ehidden" },
    { "trailing.", "trailing%2E" },
    { " padded ", "%20padded%20" },
    { "a..b", "a%2E%2Eb" },
    { "CON", "%43ON" },
    { "com1.backup", "%63om1.backup" },
    { "tab\there", "tab%09here" },
    { "q?*<>|\"", "q%3F%2A%3C%3E%7C%22" },
    { "Fels\xC3\xA4", "Fels\xC3\xA4" },
};

} // namespace

TEST(RecordFileNames, EscapesWhatFileSystemsMisreadAndDecodesBack)
{
    for (const NameCase& c : kCases) {
        const QString name = QString::fromUtf8(c.name);
        const QString stem = RecordFileNames::encode(name);
        EXPECT_EQ(stem, QString::fromUtf8(c.stem)) << c.name;
        EXPECT_EQ(RecordFileNames::decode(stem), name) << c.name;
        EXPECT_FALSE(
            stem.contains(QLatin1Char('/')) || stem.contains(QLatin1Char('\\')) || stem.contains(QLatin1Char(':')));
        // A single inner dot may stay, as in "archive.tar", but in "a..b" both dots are escaped,
        // giving "a%2E%2Eb".
        EXPECT_FALSE(stem.contains(QLatin1String("..")));
    }
}

TEST(RecordFileNames, EveryControlCharacterIsEscaped)
{
    for (int c = 1; c < 0x20; ++c) {
        const QString name = QStringLiteral("x") + QChar(c) + QStringLiteral("y");
        const QString stem = RecordFileNames::encode(name);
        for (QChar ch : stem)
            EXPECT_GE(ch.unicode(), 0x20) << c;
        EXPECT_EQ(RecordFileNames::decode(stem), name);
    }
}

TEST(RecordFileNames, HostileNamesStayInsideTheirDirectory)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QDir(root.path()).mkdir(QStringLiteral("Textures"));
    const QString dir = root.path() + QStringLiteral("/Textures");
    // One allocator serves the whole table, so a stem already given out counts as taken for later
    // names.
    RecordFileNames files;
    for (const NameCase& c : kCases) {
        const QString path
            = dir + QLatin1Char('/') + files.allocate(QString::fromUtf8(c.name)) + QStringLiteral(".wft");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << c.name;
        f.close();
    }
    // Nothing was created outside, and every name got its own file.
    EXPECT_EQ(QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 1);
    // Opening for writing truncates an existing file, so two names sharing a path would pass the
    // loop unnoticed and only lower this count.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), int(std::size(kCases)));
}

TEST(RecordFileNames, AllocateSeparatesNamesThatDifferOnlyInCase)
{
    RecordFileNames files;
    EXPECT_EQ(files.allocate(QStringLiteral("Rock")), QStringLiteral("Rock"));
    // Each clash keeps the caller's own spelling, while the number runs on across all case
    // variants: rock_1, ROCK_2, Rock_3.
    EXPECT_EQ(files.allocate(QStringLiteral("rock")), QStringLiteral("rock_1"));
    EXPECT_EQ(files.allocate(QStringLiteral("ROCK")), QStringLiteral("ROCK_2"));
    EXPECT_EQ(files.allocate(QStringLiteral("Rock")), QStringLiteral("Rock_3"));
    // A name that looks like an earlier suffix does not steal it twice.
    EXPECT_EQ(files.allocate(QStringLiteral("rock_1")), QStringLiteral("rock_1_1"));
    // Composed and decomposed spellings of the same letter share a file on some systems.
    EXPECT_EQ(files.allocate(QString::fromUtf8("Fels\xC3\xA4")), QString::fromUtf8("Fels\xC3\xA4"));
    EXPECT_EQ(
        files.allocate(QString::fromUtf8("Felsa\xCC\x88")), QString::fromUtf8("Felsa\xCC\x88") + QStringLiteral("_1"));
}

TEST(RecordFileNames, OverlongNamesAreShortenedWithoutBreakingAnEscapeOrACharacter)
{
    const QString longName = QString(150, QChar(0x00E4)) + QStringLiteral("/x"); // 300+ UTF-8 bytes
    const QString stem = RecordFileNames::encode(longName);
    // The limit counts UTF-8 bytes, not characters: 150 two-byte letters already take 300.
    EXPECT_LE(stem.toUtf8().size(), RecordFileNames::kMaxStemBytes);
    // A cut between the two bytes of a letter would decode to the replacement character.
    EXPECT_FALSE(stem.contains(QChar(QChar::ReplacementCharacter)));
    const QString slashes(120, QLatin1Char('/'));
    const QString escaped = RecordFileNames::encode(slashes);
    EXPECT_LE(escaped.toUtf8().size(), RecordFileNames::kMaxStemBytes);
    // The 120 slashes encode to 360 characters, so a remainder of 1 or 2 would mean the cut split
    // an escape.
    EXPECT_EQ(escaped.size() % 3, 0); // whole %2F escapes only
}
