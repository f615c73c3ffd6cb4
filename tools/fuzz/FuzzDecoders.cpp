// morvia-fuzz-decoders: feeds mutated image or mesh files to Morvia's loaders, which decode them
// in the helper process, and counts what happens. This program is the caller: if any input
// makes it crash or hang, the run dies with it and tools/fuzz-decoders.sh reports that.
//
//   morvia-fuzz-decoders --make-image-seeds DIR
//   morvia-fuzz-decoders --kind image|mesh --seeds DIR --work DIR --keep DIR
//                        [--executions N] [--seconds S] [--random R]
//                        [--time-limit S] [--memory-limit MB]
#include "DecoderProcess.h"
#include "Image.h"
#include "ImageDecoding.h"
#include "ImageIO.h"
#include "Mesh.h"
#include "MessageHandler.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// Runs a loop that picks a seed file, mutates its bytes, writes them to a work directory and loads
// that file through Morvia's own loaders. The last error message the loader emits, together with
// its return value, sorts each pass into one outcome, and inputs that crash, stall or exhaust the
// helper are copied to a keep directory. Seed choice and mutation draw from two generators derived
// from the same number, so one build with the same seed files repeats its sequence of inputs. A
// separate mode only writes the image seeds and exits.
struct Seed {
    QString extension; // with the dot, lower case
    QByteArray bytes;
};

// A file that can't be opened gives the same empty array as an empty file; readSeeds drops both.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The old content is discarded, so a short input leaves no tail of a longer one written to the
// same path before. The file is closed on return, which flushes it before a loader opens it.
bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// ---- Mutations, in the manner of a havoc stage: a few stacked edits per input ----------------

class Mutator {
public:
    explicit Mutator(uint32_t seed)
        : rng(seed)
    {
    }

    // Works on a copy, so the seed stays intact for later passes. Edits stack: each one sees the
    // result of the one before. An edit whose size condition fails changes nothing, so the output
    // can equal the input. With others empty, as for materials, the splice edit does nothing.
    QByteArray mutate(const QByteArray& input, const std::vector<Seed>& others)
    {
        QByteArray b = input;
        const int edits = 1 + int(below(4));
        for (int e = 0; e < edits; ++e)
            edit(b, others);
        return b;
    }

private:
    // Gives 0 to n - 1, and 0 for n = 0 instead of dividing by zero.
    uint32_t below(uint32_t n) { return n ? uint32_t(rng() % n) : 0; }

    void edit(QByteArray& b, const std::vector<Seed>& others)
    {
        // Values at the edges of signed and unsigned 8, 16 and 32-bit ranges, plus some small
        // powers of two. A narrow write keeps only the low bytes, so 0x100 written as one byte
        // becomes 0.
        static const uint32_t interesting[] = { 0u, 1u, 0x7Fu, 0x80u, 0xFFu, 0x100u, 0x7FFFu, 0x8000u, 0xFFFFu,
            0x10000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 16u, 32u, 64u, 4096u, 65535u };
        static const char* numbers[] = { "0", "-1", "1", "4294967295", "2147483648", "99999999", "-99999999", "1e38",
            "nan", "inf", "65536", "" };
        const int size = b.size();
        switch (below(9)) {
        case 0: // flip bits
            if (size > 0)
                for (uint32_t k = 0, n = 1 + below(8); k < n; ++k)
                    b[int(below(uint32_t(size)))] = char(b[int(below(uint32_t(size)))] ^ (1 << below(8)));
            break;
        case 1: // random bytes
            if (size > 0)
                for (uint32_t k = 0, n = 1 + below(4); k < n; ++k)
                    b[int(below(uint32_t(size)))] = char(below(256));
            break;
        case 2: // an interesting 8/16/32-bit value in either byte order
            // Four bytes are required whatever width is drawn, so the widest write fits: with size
            // 4 and width 4 the only start is 0.
            if (size >= 4) {
                const uint32_t v = interesting[below(sizeof interesting / sizeof *interesting)];
                const int width = 1 << below(3);
                const int at = int(below(uint32_t(size - width + 1)));
                const bool big = below(2) != 0;
                // For v = 0x8000 and width 2, big-endian order shifts by 8 and then 0 and writes
                // 80 00; little-endian order writes 00 80.
                for (int k = 0; k < width; ++k)
                    b[at + k] = char((v >> (8 * (big ? width - 1 - k : k))) & 0xFF);
            }
            break;
        case 3: // delete a block
            if (size > 1) {
                const int at = int(below(uint32_t(size)));
                // The length is clipped to what follows: at the last byte it is 1, and at 900 of
                // 1000 bytes it is 1 to 100. A small input can become empty, which is why the
                // other edits test the size.
                b.remove(at, 1 + int(below(uint32_t(std::min(size - at, 256)))));
            }
            break;
        case 4: // duplicate a block
            // The size cap keeps stacked edits from growing an input without bound; one
            // duplication adds at most 512 bytes.
            if (size > 0 && size < (1 << 22)) {
                const int at = int(below(uint32_t(size)));
                const int n = 1 + int(below(uint32_t(std::min(size - at, 512))));
                b.insert(int(below(uint32_t(size + 1))), b.mid(at, n));
            }
            break;
        case 5: // truncate
            // The new length is 0 to size - 1, so at least one byte goes.
            if (size > 1)
                b.truncate(int(below(uint32_t(size))));
            break;
        case 6: { // replace a decimal number (headers of text formats: OBJ, MTL, PNM)
            std::vector<int> starts;
            // Collects the first digit of each run, at most 4096 of them. "12.5" has two starts,
            // the 1 and the 5, because the dot ends a run here.
            for (int i = 0; i < size && starts.size() < 4096; ++i)
                if ((b[i] >= '0' && b[i] <= '9') && (i == 0 || !(b[i - 1] >= '0' && b[i - 1] <= '9')))
                    starts.push_back(i);
            if (starts.empty())
                break;
            const int at = starts[below(uint32_t(starts.size()))];
            int end = at;
            // The replaced part takes in dots as well: from the 1 in "12.5" the whole number goes,
            // from the 5 only that digit. A leading minus stays, so "-3" can turn into "--1".
            while (end < size && ((b[end] >= '0' && b[end] <= '9') || b[end] == '.'))
                ++end;
            b.replace(at, end - at, numbers[below(sizeof numbers / sizeof *numbers)]);
            break;
        }
        case 7: // splice with another seed
            // Joins the front of this input to the tail of a seed of possibly another format. The
            // extension doesn't change, so a file named .png can end in TIFF data.
            if (!others.empty()) {
                const QByteArray& o = others[below(uint32_t(others.size()))].bytes;
                if (!o.isEmpty() && size > 0)
                    b = b.left(int(below(uint32_t(size)))) + o.mid(int(below(uint32_t(o.size()))));
            }
            break;
        default: // repeat one line or a run of bytes many times (counts, long lines)
            // The piece is copied first and its repeats go in front of the original, so 4 bytes
            // repeated 200 times add 800. The most one edit adds is 16 * 200 = 3200 bytes.
            if (size > 0 && size < (1 << 20)) {
                const int at = int(below(uint32_t(size)));
                const QByteArray piece = b.mid(at, 1 + int(below(16)));
                b.insert(at, piece.repeated(int(1 + below(200))));
            }
            break;
        }
    }

    // One stream serves all calls, so an added or dropped draw changes every later mutation of the
    // run.
    std::mt19937 rng;
};

// ---- Seeds ------------------------------------------------------------------------------------

Image* pattern(uint32_t w, uint32_t h, PixelFormat f, uint32_t seed)
{
    // The caller owns the returned image; makeImageSeeds holds it in a unique_ptr.
    auto* image = new Image(w, h, f);
    std::mt19937 rng(seed);
    // Samples run from 0 to 1 inclusive, as 999 / 999 is 1. The fixed seed gives the same pixels
    // each time.
    for (size_t i = 0; i < image->sampleCount(); ++i)
        image->data[i] = float(rng() % 1000) / 999.f;
    return image;
}

// Small files of every layout the image reader knows, written by Morvia's own writer.
int makeImageSeeds(const QString& dir)
{
    QDir().mkpath(dir);
    struct SeedFile {
        const char* name;
        uint32_t w, h;
        PixelFormat format;
        SampleDepth depth;
    } seedFiles[] = {
        { "grey8.png", 23, 17, PixelFormat::Grey, SampleDepth::UInt8 },
        { "rgb8.png", 24, 16, PixelFormat::RGB, SampleDepth::UInt8 },
        { "rgba8.png", 16, 16, PixelFormat::RGBA, SampleDepth::UInt8 },
        { "rgb16.png", 16, 12, PixelFormat::RGB, SampleDepth::UInt16 },
        { "grey16.png", 16, 12, PixelFormat::Grey, SampleDepth::UInt16 },
        { "rgb.jpg", 32, 24, PixelFormat::RGB, SampleDepth::UInt8 },
        { "grey.jpg", 24, 16, PixelFormat::Grey, SampleDepth::UInt8 },
        { "rgb.bmp", 17, 13, PixelFormat::RGB, SampleDepth::UInt8 },
        { "rgba.bmp", 16, 8, PixelFormat::RGBA, SampleDepth::UInt8 },
        { "rgb.tga", 17, 13, PixelFormat::RGB, SampleDepth::UInt8 },
        { "rgba.tga", 16, 8, PixelFormat::RGBA, SampleDepth::UInt8 },
        { "rgb8.tif", 16, 16, PixelFormat::RGB, SampleDepth::UInt8 },
        { "rgb16.tif", 16, 16, PixelFormat::RGB, SampleDepth::UInt16 },
        { "rgbf.tif", 12, 12, PixelFormat::RGB, SampleDepth::Float32 },
        { "rgbaf.tif", 12, 12, PixelFormat::RGBA, SampleDepth::Float32 },
        { "greyf.tif", 12, 12, PixelFormat::Grey, SampleDepth::Float32 },
        { "greyi16.tif", 12, 12, PixelFormat::Grey, SampleDepth::Int16 },
        { "rgbf.exr", 16, 16, PixelFormat::RGB, SampleDepth::Float32 },
        { "rgbaf.exr", 16, 8, PixelFormat::RGBA, SampleDepth::Float32 },
        { "greyf.exr", 16, 8, PixelFormat::Grey, SampleDepth::Float32 },
        { "grey.pgm", 16, 8, PixelFormat::Grey, SampleDepth::UInt8 },
        { "rgb.ppm", 16, 8, PixelFormat::RGB, SampleDepth::UInt8 },
        { "rgbf.hdr", 16, 8, PixelFormat::RGB, SampleDepth::Float32 },
    };
    int written = 0;
    for (const SeedFile& s : seedFiles) {
        // The count of files written so far doubles as the random seed, so the images differ in
        // content.
        std::unique_ptr<Image> image(pattern(s.w, s.h, s.format, uint32_t(written + 1)));
        image->sampleDepth = s.depth;
        if (saveImage(QDir(dir).filePath(QString::fromLatin1(s.name)), image.get()))
            ++written;
        else
            std::fprintf(stderr, "could not write the seed %s\n", s.name);
    }
    // Bilevel PBM, written by hand (the writer has no 1-bit layout).
    writeAll(QDir(dir).filePath("bilevel.pbm"), QByteArray("P4\n16 4\n\xA5\x0F\x3C\xF0\x12\x34\x56\x78", 16));
    std::printf("%d image seeds in %s\n", written + 1, dir.toLocal8Bit().constData());
    return 0;
}

std::vector<Seed> readSeeds(const QString& dir, bool meshes)
{
    std::vector<Seed> seeds;
    // Sorting by name fixes each seed's index; the random picks would otherwise depend on
    // directory order.
    const QStringList entries = QDir(dir).entryList(QDir::Files, QDir::Name);
    for (const QString& name : entries) {
        const QString ext = QLatin1Char('.') + QFileInfo(name).suffix().toLower();
        if (meshes && ext == QLatin1String(".mtl"))
            continue; // material files go beside every OBJ (below)
        const QByteArray bytes = readAll(QDir(dir).filePath(name));
        // Leaves out unreadable and empty files and those of 8 MiB or more.
        if (!bytes.isEmpty() && bytes.size() < (8 << 20))
            seeds.push_back({ ext, bytes });
    }
    return seeds;
}

std::vector<QByteArray> readMaterials(const QString& dir)
{
    std::vector<QByteArray> out;
    for (const QString& name : QDir(dir).entryList({ "*.mtl", "*.MTL" }, QDir::Files, QDir::Name))
        out.push_back(readAll(QDir(dir).filePath(name)));
    return out;
}

// ---- The run ----------------------------------------------------------------------------------

struct Counts {
    // Each pass adds one to exactly one of the five outcomes, so together they equal executions
    // when the loop ends.
    long long executions = 0, loaded = 0, refused = 0, crashed = 0, timedOut = 0, outOfMemory = 0;
};

// Takes the argument after the first occurrence of name; the fallback serves when name is absent
// or stands last.
QString value(const QStringList& args, const char* name, const QString& fallback = QString())
{
    const int i = args.indexOf(QLatin1String(name));
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (args.contains(QLatin1String("--make-image-seeds")))
        return makeImageSeeds(value(args, "--make-image-seeds"));

    // Any other kind, or none, means images.
    const bool meshes = value(args, "--kind") == QLatin1String("mesh");
    const QString seedDir = value(args, "--seeds"), work = value(args, "--work"), keep = value(args, "--keep");
    // The defaults are text because they pass through the same conversion as given values. 1e9
    // seconds leaves the execution count as the limit in practice.
    const long long executions = value(args, "--executions", "100000").toLongLong();
    const double seconds = value(args, "--seconds", "1e9").toDouble();
    const uint32_t random = value(args, "--random", "1").toUInt();
    if (seedDir.isEmpty() || work.isEmpty() || keep.isEmpty()) {
        std::fprintf(stderr, "usage: morvia-fuzz-decoders --kind image|mesh --seeds DIR --work DIR --keep DIR ...\n");
        return 2;
    }
    DecoderProcess& helper = DecoderProcess::instance();
    // Both limits are set before the loop loads anything, so they are in place for the first input
    // too.
    helper.setTimeLimit(value(args, "--time-limit", "0.5").toDouble());
    helper.setMemoryLimit(value(args, "--memory-limit", "1024").toInt());
    QDir().mkpath(work);
    QDir().mkpath(keep);

    const std::vector<Seed> seeds = readSeeds(seedDir, meshes);
    const std::vector<QByteArray> materials = meshes ? readMaterials(seedDir) : std::vector<QByteArray>();
    if (seeds.empty()) {
        std::fprintf(stderr, "no seeds in %s\n", seedDir.toLocal8Bit().constData());
        return 2;
    }

    // What the loaders report tells the outcome apart; the texts are the loaders' own.
    QStringList errors;
    // The direct connection runs the lambda inside the emit, so errors is filled by the time a
    // load returns. A queued one would need an event loop, and this program runs none.
    QObject::connect(
        MessageHandler::instance(), &MessageHandler::onMessage, MessageHandler::instance(),
        [&](const QString& text, int level) {
            if (level == MessageLevel::Error)
                errors << text;
            else if (level == MessageLevel::Warning && text.startsWith(QLatin1String("The decoding helper could not")))
                std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        },
        Qt::DirectConnection);

    Mutator mutator(random);
    // Kept apart from the mutator's generator, so the order of seeds doesn't depend on how many
    // draws an edit takes. For random = 1 this starts from 7920.
    std::mt19937 pick(random * 7919u + 1u);
    Counts counts;
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    int kept = 0;
    // Time is checked only between passes, so a load under way finishes first.
    for (; counts.executions < executions && elapsed() < seconds; ++counts.executions) {
        const Seed& seed = seeds[pick() % seeds.size()];
        const QByteArray input = mutator.mutate(seed.bytes, seeds);
        // The path is reused and written before the load, so if this program itself dies, the
        // newest input in the work directory is the one that did it.
        const QString path = QDir(work).filePath(QStringLiteral("input") + seed.extension);
        writeAll(path, input);
        QByteArray material;
        if (meshes && !materials.empty()) {
            // Every OBJ seed names "fuzz.mtl"; the material file is mutated half of the time.
            material = materials[pick() % materials.size()];
            if (pick() % 2)
                material = mutator.mutate(material, {});
            writeAll(QDir(work).filePath(QStringLiteral("fuzz.mtl")), material);
        }

        // Without this, a message from an earlier pass would be counted again for an input that
        // loads without error.
        errors.clear();
        bool ok = false;
        if (meshes) {
            Mesh mesh;
            ok = mesh.loadFromFile(QFile::encodeName(path).constData());
        } else {
            ImageFileInfo info;
            Image image;
            ok = loadImageIsolated(info, path, &image);
        }
        const QString last = errors.isEmpty() ? QString() : errors.back();
        const char* kind = nullptr;
        // The messages are tested before ok, so a load that returns true after reporting a crash
        // still counts as one. The texts must match the loaders' wording exactly; if they drift
        // apart, such cases fall through to loaded or refused.
        if (last.endsWith(QLatin1String("crashed while decoding")))
            ++counts.crashed, kind = "crash";
        else if (last.contains(QLatin1String(": took longer than ")))
            ++counts.timedOut, kind = "hang";
        else if (last.contains(QLatin1String(": needs more than ")))
            ++counts.outOfMemory, kind = "memory";
        else if (ok)
            ++counts.loaded;
        else
            ++counts.refused;
        // Only the first 200 are stored, while counting goes on. A name such as crash-1-42.png
        // holds the --random value and the pass number, so runs with different values can share
        // the directory.
        if (kind && kept < 200) {
            const QString name
                = QStringLiteral("%1-%2-%3%4").arg(kind).arg(random).arg(counts.executions).arg(seed.extension);
            writeAll(QDir(keep).filePath(name), input);
            // Saved as, for example, crash-1-42.obj.mtl. To replay the pair, it has to be named
            // fuzz.mtl again, which is what the OBJ refers to.
            if (!material.isEmpty())
                writeAll(QDir(keep).filePath(name + QStringLiteral(".mtl")), material);
            ++kept;
        }
        // The counter rises only after the body, hence the + 1: the first line appears after pass
        // 5000. Progress goes to stderr, which leaves stdout to the summary.
        if ((counts.executions + 1) % 5000 == 0)
            std::fprintf(stderr, "  [%s %u] %lld executions, %.0f s\n", meshes ? "mesh" : "image", random,
                counts.executions + 1, elapsed());
    }
    std::printf("kind=%s random=%u executions=%lld loaded=%lld refused=%lld helper_crashes=%lld timeouts=%lld "
                "memory_stops=%lld seconds=%.0f\n",
        meshes ? "mesh" : "image", random, counts.executions, counts.loaded, counts.refused, counts.crashed,
        counts.timedOut, counts.outOfMemory, elapsed());
    std::fflush(stdout);
    // Helper crashes and timeouts are results in the summary, not failures of the run, so they
    // don't affect the exit status.
    return 0;
}
