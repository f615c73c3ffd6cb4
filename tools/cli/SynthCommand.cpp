// Argument checking, input reading, the synthesis pass and the all-or-nothing output writing
// of "morvia-cli synth". The engine does the work; this file only wires files to it.
#include "SynthCommand.h"

#include "BasicPatchSynthesizer.h"
#include "CliArguments.h"
#include "ConsoleReporter.h"
#include "CutoutPatchSynthesizer.h"
#include "Image.h"
#include "ImageDecoding.h"
#include "ImageIO.h"
#include "InterruptGuard.h"
#include "LayerFileWriter.h"
#include "OptimisedSynthesizer.h"
#include "OutputDirectory.h"
#include "OwnedLayeredImage.h"
#include "PDG_GridAll.h"
#include "PSGBoundaryAll.h"
#include "PSGMasked.h"
#include "SynthesisRandom.h"
#include "WorkerPool.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

using namespace Weftor;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct LayerSpec {
    QString name;
    QString file;
    // Set by --normal: the file's colours are decoded to vectors before the pass.
    bool normal = false;
};

// What the command line asked for. An optional member without a value means that the option was
// absent, so configure leaves the method's own default in place and the warnings can tell a given
// value from a default.
struct Settings {
    // With both flags false the method is blended. Wherever a method is picked, optimised is
    // tested before cutout.
    bool cutout = false;
    bool optimised = false;
    int width = 1024, height = 1024;
    std::optional<int> patch, boundary, tries, feather;
    std::optional<float> threshold;
    bool firstLayerOnly = false;
    std::vector<LayerSpec> layers;
    // These stay null until their option is given, and an empty path adds no file to the inputs.
    QString directionMap, scaleMap, outputMask, sourceMask;
    int maskChannel = 0;
    std::optional<uint32_t> seed;
    QString outDir;
};

// Failure with a one-line reason, carried up to run().
struct Failure {
    // A default-constructed Failure is a success, which is what "return {}" means in these
    // functions. The conversion to bool is true on failure, so "if (failure)" reads as it sounds.
    int status = kExitOk;
    QString reason;
    explicit operator bool() const { return status != kExitOk; }
};

// Used for bad arguments and equally for input files that cannot be read; both end with status 2.
Failure usage(const QString& reason)
{
    return { kExitUsage, reason };
}

// ---- Arguments ----------------------------------------------------------------------------

// The parameter record of the method s names; its ranges are the ones the options must keep to.
std::unique_ptr<ImageSynthesizer::ImageSynthesizerParams> recordOf(const Settings& s)
{
    // The tests come in the same order as in methodName and synthesize. They have to agree, or the
    // ranges of one method would be checked for a run of another.
    if (s.optimised)
        return std::make_unique<OptimisedSynthesizer::OptimisedSynthesizerParams>();
    if (s.cutout)
        return std::make_unique<CutoutPatchSynthesizer::CutoutPatchSynthesizerParams>();
    return std::make_unique<BasicPatchSynthesizer::BasicPatchSynthesizerParams>();
}

QString methodName(const Settings& s)
{
    return QLatin1String(s.optimised ? "optimised" : s.cutout ? "cutout" : "blended");
}

// Refuses a given value outside the range the method's record has for its field, the range the
// panels offer and the project reader clamps to. A field the method does not have is left to the
// warning that ignores it. The output size keeps only the lower bound: the panels' largest edge
// is a limit of the window, and a strip wider than it is a size an image file can have.
Failure checkRanges(const Settings& s)
{
    // Made only to be asked for its ranges. The values themselves go into the synthesizer's own
    // record later, in configure.
    const auto record = recordOf(s);
    const QString method = methodName(s);
    auto refuse = [&](const char* option, const QString& value, const ParamRange& range) {
        return usage(QStringLiteral("--%1 %2: the %3 method takes %4 to %5")
                         .arg(QLatin1String(option), value, method)
                         .arg(range.minimum)
                         .arg(range.maximum));
    };
    using Base = ImageSynthesizer::ImageSynthesizerParams;
    if (s.width < Base::kTargetWidthRange.minimum || s.height < Base::kTargetHeightRange.minimum)
        return usage(QStringLiteral("--size %1x%2: the width starts at %3 pixels, the height at %4")
                         .arg(s.width)
                         .arg(s.height)
                         .arg(Base::kTargetWidthRange.minimum)
                         .arg(Base::kTargetHeightRange.minimum));
    // Ties each option to the field name under which the record knows its range. A new integer
    // option needs a row here to be checked at all; the values are references into s.
    const struct {
        const char* option;
        const char* field;
        const std::optional<int>& value;
    } integers[] = {
        { "patch", "PatchSize", s.patch },
        { "boundary", "PatchBoundary", s.boundary },
        { "tries", "MaxTries", s.tries },
        { "feather", "Feather", s.feather },
    };
    for (const auto& option : integers) {
        // No range means that the method lacks the field, and the value passes here whatever it
        // is.
        const ParamRange* range = record->range(option.field);
        if (option.value && range && !range->contains(*option.value))
            return refuse(option.option, QString::number(*option.value), *range);
    }
    // The same rule as in the loop, kept apart because the threshold is a float.
    const ParamRange* threshold = record->range("ErrorThreshold");
    if (s.threshold && threshold && !threshold->contains(*s.threshold))
        return refuse("threshold", QString::number(double(*s.threshold)), *threshold);
    return {};
}

// Works in stages: the options, then the positionals as layers, then the --normal names, which
// need the finished layer list, and last the ranges, which need the final method. The first
// problem found is returned, and s may then be only partly filled and must not be used.
Failure parseSettings(const QStringList& args, Settings& s)
{
    const QSet<QString> valueOptions = { QStringLiteral("method"), QStringLiteral("size"), QStringLiteral("patch"),
        QStringLiteral("boundary"), QStringLiteral("threshold"), QStringLiteral("tries"), QStringLiteral("feather"),
        QStringLiteral("normal"), QStringLiteral("direction-map"), QStringLiteral("scale-map"),
        QStringLiteral("output-mask"), QStringLiteral("source-mask"), QStringLiteral("seed"), QStringLiteral("out") };
    const QSet<QString> flags = { QStringLiteral("first-layer-only") };
    CliArguments parsed;
    QString error;
    if (!parsed.parse(args, valueOptions, flags, error))
        return usage(error);

    // Whether a value is in its range depends on the method, which may come later: see
    // checkRanges.
    auto intOption = [](const CliArguments::Option& o, std::optional<int>& out) -> Failure {
        // The result is stored only after the text has parsed, so an optional that holds a value
        // always holds a number the user gave.
        int v = 0;
        if (!CliArguments::toInt(o.value, v))
            return usage(QStringLiteral("--%1: expected an integer, got '%2'").arg(o.name, o.value));
        out = v;
        return {};
    };

    // Kept aside until the layers are known, because a name can only be matched against the
    // complete list.
    QStringList normalNames;
    for (const CliArguments::Option& o : parsed.options) {
        // Each branch either stores its value or fills f; the test at the end of the loop body
        // then returns the first failure in option order.
        Failure f;
        if (o.name == QLatin1String("method")) {
            if (o.value == QLatin1String("blended"))
                s.cutout = false;
            else if (o.value == QLatin1String("cutout"))
                s.cutout = true;
            else if (o.value == QLatin1String("optimised"))
                s.optimised = true;
            else
                f = usage(
                    QStringLiteral("--method: expected 'blended', 'cutout' or 'optimised', got '%1'").arg(o.value));
        } else if (o.name == QLatin1String("size")) {
            // The form of the value and the total number of pixels are checked here. The limit is
            // on the total, so a long thin strip can pass where a square with the same long edge
            // would not. The smallest edges are left to checkRanges.
            if (!CliArguments::toSize(o.value, s.width, s.height)
                || !Image::sizeIsSane(uint64_t(s.width), uint64_t(s.height)))
                f = usage(
                    QStringLiteral("--size: expected WxH with positive sizes of at most %1 pixels in all, got '%2'")
                        .arg(qulonglong(Image::kMaxPixels))
                        .arg(o.value));
        } else if (o.name == QLatin1String("patch")) {
            f = intOption(o, s.patch);
        } else if (o.name == QLatin1String("boundary")) {
            f = intOption(o, s.boundary);
        } else if (o.name == QLatin1String("tries")) {
            f = intOption(o, s.tries);
        } else if (o.name == QLatin1String("feather")) {
            f = intOption(o, s.feather);
        } else if (o.name == QLatin1String("threshold")) {
            // Parsed into a local first, so that the threshold stays unset when the text is no
            // number.
            float v = 0.f;
            if (!CliArguments::toFloat(o.value, v))
                f = usage(QStringLiteral("--threshold: expected a number, got '%1'").arg(o.value));
            else
                s.threshold = v;
        } else if (o.name == QLatin1String("first-layer-only")) {
            s.firstLayerOnly = true;
        } else if (o.name == QLatin1String("normal")) {
            // Collected instead of overwritten, which is what makes the option repeatable.
            normalNames << o.value;
        } else if (o.name == QLatin1String("direction-map")) {
            s.directionMap = o.value;
        } else if (o.name == QLatin1String("scale-map")) {
            s.scaleMap = o.value;
        } else if (o.name == QLatin1String("output-mask")) {
            s.outputMask = o.value;
        } else if (o.name == QLatin1String("source-mask")) {
            // FILE or FILE:CHANNEL; a colon followed by anything but digits belongs to the name.
            s.sourceMask = o.value;
            // Only the last colon counts. "a:b.png:2" is the file "a:b.png" with channel 2;
            // "a:b.png" stays whole, because "b.png" is not a number, and "mask.png:" keeps its
            // colon, because nothing follows it.
            const int colon = o.value.lastIndexOf(QLatin1Char(':'));
            if (colon >= 0) {
                const QString tail = o.value.mid(colon + 1);
                int channel = 0;
                if (!tail.isEmpty() && tail.indexOf(QRegularExpression(QStringLiteral("[^0-9]"))) < 0) {
                    // The text is all digits by now, so what can still fail is a number too large
                    // for an int.
                    if (!CliArguments::toInt(tail, channel))
                        f = usage(QStringLiteral("--source-mask: channel '%1' is not a channel number").arg(tail));
                    s.sourceMask = o.value.left(colon);
                    s.maskChannel = channel;
                }
            }
            // An argument such as ":2" leaves no file name and is refused here. Testing f first
            // keeps the message about a bad channel from being replaced.
            if (!f && s.sourceMask.isEmpty())
                f = usage(QStringLiteral("--source-mask: no file given"));
        } else if (o.name == QLatin1String("seed")) {
            uint32_t v = 0;
            if (!CliArguments::toUInt32(o.value, v))
                f = usage(QStringLiteral("--seed: expected an integer from 0 to 4294967295, got '%1'").arg(o.value));
            else
                s.seed = v;
        } else if (o.name == QLatin1String("out")) {
            s.outDir = o.value;
        }
        if (f)
            return f;
    }
    // A null path was never given and is fine; one that is set but empty came from an option
    // without a name. The source mask has had the same check in its own branch.
    for (const QString* path : { &s.directionMap, &s.scaleMap, &s.outputMask })
        if (path->isNull() == false && path->isEmpty())
            return usage(QStringLiteral("a map option was given an empty file name"));

    if (s.outDir.isEmpty())
        return usage(QStringLiteral("no output directory: give --out DIR"));
    if (parsed.positionals.isEmpty())
        return usage(QStringLiteral("no layers: give at least one NAME=FILE"));

    for (const QString& arg : parsed.positionals) {
        // The first equals sign separates the two parts, so "Height=a=b.png" is the layer "Height"
        // read from "a=b.png", and a layer name can never contain the sign.
        const int eq = arg.indexOf(QLatin1Char('='));
        if (eq < 0)
            return usage(QStringLiteral("'%1' is not a layer: expected NAME=FILE").arg(arg));
        LayerSpec layer;
        layer.name = arg.left(eq);
        layer.file = arg.mid(eq + 1);
        if (layer.name.isEmpty() || layer.file.isEmpty())
            return usage(QStringLiteral("'%1' is not a layer: expected NAME=FILE with both parts").arg(arg));
        // The name becomes the output file name.
        if (layer.name.contains(QLatin1Char('/')) || layer.name.contains(QLatin1Char('\\'))
            || layer.name.startsWith(QLatin1Char('.')))
            return usage(
                QStringLiteral("layer name '%1' cannot be a file name: no slashes and no leading dot").arg(layer.name));
        // Two layers of one name would be written to the same file. The comparison is
        // case-sensitive, so "Height" and "height" are different layers.
        for (const LayerSpec& other : s.layers)
            if (other.name == layer.name)
                return usage(QStringLiteral("layer name '%1' is given twice").arg(layer.name));
        s.layers.push_back(layer);
    }
    // Layer names are unique at this point, so each entry marks at most one layer, and naming the
    // same layer twice changes nothing.
    for (const QString& name : normalNames) {
        bool found = false;
        for (LayerSpec& layer : s.layers)
            if (layer.name == name) {
                layer.normal = true;
                found = true;
            }
        if (!found)
            return usage(QStringLiteral("--normal %1: there is no layer of that name").arg(name));
    }

    // The method is settled only now, whatever the order of the options, so this check has to come
    // last.
    return checkRanges(s);
}

// ---- Inputs -------------------------------------------------------------------------------

// Reads path into a new Image; on failure a one-line reason that includes the reader's own.
std::unique_ptr<Image> readImage(const QString& what, const QString& path, ConsoleReporter& console, Failure& failure)
{
    // Runs on the worker threads of Inputs::read, so a problem is stored in failure instead of
    // being printed, and the caller decides which one is shown. The result is null exactly when
    // failure has been set.
    const QFileInfo info(path);
    if (!info.exists()) {
        failure = usage(QStringLiteral("%1: file '%2' does not exist").arg(what, path));
        return nullptr;
    }
    if (!info.isFile()) {
        failure = usage(QStringLiteral("%1: '%2' is not a regular file").arg(what, path));
        return nullptr;
    }
    auto image = std::make_unique<Image>();
    ImageFileInfo fileInfo;
    // The reader's own messages are collected around the load and joined with "; " behind the
    // reason, which keeps the report on one line.
    console.hold();
    const bool ok = loadImageIsolated(fileInfo, path, image.get());
    const QStringList errors = console.release(ok);
    // A file that loads but holds no pixels is treated like one that cannot be read, so later
    // steps never see an empty image.
    if (!ok || image->isEmpty()) {
        QString reason = QStringLiteral("%1: cannot read '%2'").arg(what, path);
        if (!errors.isEmpty())
            reason += QStringLiteral(": ") + errors.join(QStringLiteral("; "));
        failure = usage(reason);
        return nullptr;
    }
    return image;
}

// The maps are read as the edit view imports them, keeping the file's size: direction colours
// c become 2c - 1 (and unit vectors, as its bilinear import makes them), scale values are
// doubled, the output mask is channel 0 above 0.5.
std::unique_ptr<Image> directionFrom(std::unique_ptr<Image> file, const QString& path, Failure& failure)
{
    // A direction needs more than one component, which a single grey channel cannot supply.
    if (file->format != PixelFormat::RGB && file->format != PixelFormat::RGBA) {
        failure = usage(QStringLiteral("direction map '%1' has one channel; it needs a colour image").arg(path));
        return nullptr;
    }
    // Converts the file's image in place, which is why the function takes it over instead of
    // borrowing it. Red 0.5 and green 1 become x = 2 * 0.5 - 1 = 0 and y = 2 * 1 - 1 = 1, the
    // upright direction named in the help text.
    file->toNormalMap(false, false, true, true);
    auto map = std::make_unique<Image>(file->width, file->height, PixelFormat::Normal);
    // One scratch pixel for the whole loop: sample fills it, then set copies it into the map.
    Pixel v(PixelFormat::Normal);
    for (uint32_t y = 0; y < map->height; ++y)
        for (uint32_t x = 0; x < map->width; ++x) {
            // Sampled at whole pixel positions, one for each pixel of the map, so the map keeps
            // the file's size.
            file->sample(float(x), float(y), 1, v);
            map->pixelAt(int(x), int(y)).set(v);
        }
    return map;
}

std::unique_ptr<Image> scaleFrom(const Image& file)
{
    // Only channel 0 is read, so a colour image works too and contributes its first channel. A
    // value of 0.25 becomes the scale 0.5, 0.5 becomes 1 and 1 becomes 2; nothing is clamped here.
    auto map = std::make_unique<Image>(file.width, file.height, PixelFormat::Grey);
    for (uint32_t y = 0; y < map->height; ++y)
        for (uint32_t x = 0; x < map->width; ++x)
            map->row(y)[x] = file.pixelAt(int(x), int(y))[0] * 2.f;
    return map;
}

std::unique_ptr<Image> maskFrom(const Image& file)
{
    // The comparison below is strict, so 0.5 itself becomes 0 and 0.51 becomes 1. The result holds
    // just these two values, whatever shades the file has.
    auto mask = std::make_unique<Image>(file.width, file.height, PixelFormat::Grey);
    // The mask is a new image and not one that was read, so its format and depth are set by hand.
    mask->sourceFormat = SourceFormat::PNG;
    mask->sampleDepth = SampleDepth::UInt8;
    for (uint32_t y = 0; y < mask->height; ++y)
        for (uint32_t x = 0; x < mask->width; ++x)
            mask->row(y)[x] = file.pixelAt(int(x), int(y))[0] > 0.5f ? 1.f : 0.f;
    return mask;
}

// ---- Running ------------------------------------------------------------------------------

void configure(ImageSynthesizer& synth, const Settings& s)
{
    // The optimised method has a parameter record of its own and is finished here, before
    // patchParams is asked for the record of the patch methods. Of the tuning options it takes
    // only the patch size.
    if (auto* o = dynamic_cast<OptimisedSynthesizer::OptimisedSynthesizerParams*>(synth.params)) {
        o->TargetWidth = s.width;
        o->TargetHeight = s.height;
        o->UseAllLayers = !s.firstLayerOnly;
        // Overwritten only when given; otherwise the record keeps its own default. The same holds
        // for the other optional values below.
        if (s.patch)
            o->PatchSize = *s.patch;
        return;
    }
    ImageSynthesizer::PatchSynthesizerParams* p = synth.patchParams();
    p->TargetWidth = s.width;
    p->TargetHeight = s.height;
    p->UseAllLayers = !s.firstLayerOnly;
    if (s.patch)
        p->PatchSize = *s.patch;
    if (s.boundary)
        p->PatchBoundary = *s.boundary;
    if (s.tries)
        p->MaxTries = *s.tries;
    if (s.threshold)
        p->ErrorThreshold = *s.threshold;
    // The cast gives null for the blended method, so --feather has no effect there, and synthesize
    // warns about it.
    if (auto* c = dynamic_cast<CutoutPatchSynthesizer::CutoutPatchSynthesizerParams*>(p); c && s.feather)
        c->Feather = *s.feather;
}

// Every input file of the run, read side by side: decoding a large PNG or JPEG takes a good
// part of a second, and the files are independent. Failures are reported in argument order.
struct Inputs {
    struct File {
        QString what, path;
        std::unique_ptr<Image> image;
        // Each file has its own slot for the image and the failure, so the tasks that read side by
        // side never write to the same element.
        Failure failure;
    };
    std::vector<File> files;

    // Gives back the index under which take finds the image later, or -1 for an empty path. An
    // absent map can thus be added like the others and is recognised by its negative index.
    int add(const QString& what, const QString& path)
    {
        if (path.isEmpty())
            return -1;
        files.push_back({ what, path, nullptr, {} });
        return int(files.size()) - 1;
    }
    void read(ConsoleReporter& console)
    {
        // The tasks hold references into files, so the vector must not grow while they run; every
        // add has to come before read.
        Weftor::WorkerPool::instance().run(int(files.size()), [&](int i) {
            File& f = files[size_t(i)];
            f.image = readImage(f.what, f.path, console, f.failure);
        });
    }
    // The first failure in argument order, if any.
    Failure failure() const
    {
        // Goes by position and not by which read ended first: when the second and the fourth file
        // fail, the second is reported every time.
        for (const File& f : files)
            if (f.failure)
                return f.failure;
        return {};
    }
    // Moves the image out, so each index can be taken once; a second call would give null.
    std::unique_ptr<Image> take(int index) { return index < 0 ? nullptr : std::move(files[size_t(index)].image); }
};

// Reads all inputs, turns them into layers and maps, makes the output directory, runs the pass and
// writes the files. Problems are returned and not printed: run prints the reason and then takes
// back a directory that stayed empty.
Failure synthesize(const Settings& s, OutputDirectory& outDir, ConsoleReporter& console)
{
    Inputs inputs;
    // Runs parallel to s.layers: entry i is the input index of layer i. Layer files are never
    // empty names, as parseSettings refuses those, so no entry is -1.
    std::vector<int> layerFiles;
    for (const LayerSpec& layer : s.layers)
        layerFiles.push_back(inputs.add(QStringLiteral("layer %1").arg(layer.name), layer.file));
    const int directionFile = inputs.add(QStringLiteral("--direction-map"), s.directionMap);
    const int scaleFile = inputs.add(QStringLiteral("--scale-map"), s.scaleMap);
    const int outputMaskFile = inputs.add(QStringLiteral("--output-mask"), s.outputMask);
    const int sourceMaskFile = inputs.add(QStringLiteral("--source-mask"), s.sourceMask);
    inputs.read(console);
    // Asked before the read failures, so an interrupt during the reading gives the signal's status
    // even when a file failed as well.
    if (InterruptGuard::interrupted())
        return { InterruptGuard::exitStatus(), QStringLiteral("interrupted; nothing written") };
    Failure failure = inputs.failure();
    if (failure)
        return failure;

    // Layers, in order; normal layers are decoded with the usual file convention.
    OwnedLayeredImage source;
    for (size_t i = 0; i < s.layers.size(); ++i) {
        const LayerSpec& layer = s.layers[i];
        // Cannot be null here, since the function has already returned if any file failed.
        std::unique_ptr<Image> image = inputs.take(layerFiles[i]);
        // Refused now rather than after a pass that could never be saved.
        const QString sizeProblem
            = imageFileSizeProblem(image->sourceFormat, image->format, uint64_t(s.width), uint64_t(s.height));
        if (!sizeProblem.isEmpty())
            return usage(QStringLiteral("--size %1x%2: layer %3 is written as it was read, and %4")
                             .arg(s.width)
                             .arg(s.height)
                             .arg(layer.name, sizeProblem));
        // Decoded only after the size check above, which needs the pixel format the file was read
        // with.
        if (layer.normal) {
            if (image->format != PixelFormat::RGB && image->format != PixelFormat::RGBA)
                return usage(QStringLiteral("--normal %1: '%2' has one channel; a normal map needs a colour image")
                                 .arg(layer.name, layer.file));
            image->toNormalMap(false, false, true, true);
        }
        // The source takes over the image. The order of these calls is the order of the layers, so
        // the first argument becomes layer 0.
        source.add(layer.name, std::move(image));
    }

    // These own the converted maps until the function returns. The synthesizer is given bare
    // pointers to them, so they must outlive the pass.
    std::unique_ptr<Image> directionMap, scaleMap, outputMask;
    const Image* sourceMask = nullptr;
    // directionFrom sets failure whenever it returns null. The scale and mask conversions below
    // have no failing case and need no such test.
    if (directionFile >= 0 && !(directionMap = directionFrom(inputs.take(directionFile), s.directionMap, failure)))
        return failure;
    // The image taken here is a temporary that lives to the end of the statement, long enough for
    // the conversion to read it.
    if (scaleFile >= 0)
        scaleMap = scaleFrom(*inputs.take(scaleFile));
    if (outputMaskFile >= 0)
        outputMask = maskFrom(*inputs.take(outputMaskFile));
    if (sourceMaskFile >= 0) {
        std::unique_ptr<Image> mask = inputs.take(sourceMaskFile);
        if (s.maskChannel >= mask->channelCount())
            console.warning(QStringLiteral("The source mask has %1 channel(s); channel %2 reads channel 0 instead.")
                                .arg(mask->channelCount())
                                .arg(s.maskChannel));
        // The pointer is fetched before the mask is moved into source, which owns it from then on.
        // Here it serves only to choose the source generator below.
        sourceMask = mask.get();
        source.setMask(std::move(mask), s.maskChannel);
    }

    // The output directory is made only once every input has been read, so that bad inputs
    // leave nothing behind, and before the work, so that an unusable one costs no pass.
    QString dirProblem;
    if (!outDir.create(dirProblem))
        return usage(QStringLiteral("--out: ") + dirProblem);

    std::unique_ptr<ImageSynthesizer> synth;
    if (s.optimised)
        synth = std::make_unique<OptimisedSynthesizer>();
    else if (s.cutout)
        synth = std::make_unique<CutoutPatchSynthesizer>();
    else
        synth = std::make_unique<BasicPatchSynthesizer>();
    configure(*synth, s);
    // Options for which the method has no field passed checkRanges and were skipped by configure;
    // this is where the user learns of it.
    if (s.feather && !s.cutout)
        console.warning(QStringLiteral("--feather only applies to --method cutout; ignored."));
    if (s.optimised && (s.boundary || s.tries || s.threshold))
        console.warning(
            QStringLiteral("--boundary, --tries and --threshold do not apply to --method optimised; ignored."));
    // A map that was not given is passed as null.
    if (!synth->setInputs(&source.view(), s.width, s.height, directionMap.get(), scaleMap.get(), outputMask.get()))
        return { kExitFailure, QStringLiteral("the synthesizer refused its inputs; nothing written") };

    // Fixed before the pass draws its first random number; without --seed the generator is left as
    // it is.
    if (s.seed)
        SynthesisRandom::setFixedSeed(*s.seed);
    PSGBoundaryAll boundarySources;
    PSGMasked maskedSources;
    // The two generators have different types, so one side is cast to the common base; the
    // conditional expression could not name a single type otherwise.
    PixelSourceGenerator& sources = sourceMask ? static_cast<PixelSourceGenerator&>(maskedSources) : boundarySources;
    PDG_GridAll destinations;

    // The target is registered before the interrupt is asked for. A signal that came earlier is
    // seen by the test, and one that comes later finds the synthesizer to cancel, so none falls in
    // between. In the other order a signal between the two steps would be missed.
    InterruptGuard::setCancelTarget(synth.get());
    const bool ran = !InterruptGuard::interrupted()
        && synth->synthesize(
            sources, destinations, [&](int percent) { console.progress(percent); }, 0);
    // Withdrawn while the synthesizer still exists, so that no later signal is passed to a
    // destroyed object.
    InterruptGuard::setCancelTarget(nullptr);

    // Tested before ran, because ran is also false when the pass was skipped for an interrupt, and
    // the status must then be that of the signal.
    if (InterruptGuard::interrupted()) {
        console.endProgress();
        return { InterruptGuard::exitStatus(), QStringLiteral("interrupted; nothing written") };
    }
    if (!ran)
        return { kExitFailure, QStringLiteral("synthesis did not run; nothing written") };
    console.progress(100);
    console.endProgress();
    // The layer names serve as file names unchanged, because parseSettings has refused slashes,
    // leading dots and duplicates.
    const QString problem = writeLayerFiles(*synth->output, synth->output->names, outDir.path(), console);
    // Writing can fail by itself or be stopped by a signal. Both arrive as a problem text, and
    // only the status tells them apart.
    if (!problem.isEmpty())
        return { InterruptGuard::interrupted() ? InterruptGuard::exitStatus() : kExitFailure, problem };
    return {};
}

} // namespace

const char* SynthCommand::summary()
{
    return "synthesise a layered texture from image files";
}

QString SynthCommand::help()
{
    // The ranges and defaults are the parameter records' own.
    using Patch = ImageSynthesizer::PatchSynthesizerParams;
    using Optimised = OptimisedSynthesizer::OptimisedSynthesizerParams;
    // Formats one range for the text below: a minimum of 1, a maximum of 9 and a default of 3
    // would read "1..9, default 3".
    auto span = [](const ParamRange& r) {
        return QStringLiteral("%1..%2, default %3").arg(r.minimum).arg(r.maximum).arg(r.defaultValue);
    };
    // %1 is the patch range of the optimised method and %2 that of the patch methods; the
    // arguments at the end must keep the order of the numbers. The percent sign in "progress N%"
    // has no digit behind it and is therefore left alone.
    return QStringLiteral(
        "usage: morvia-cli synth [options] --out DIR NAME=FILE [NAME=FILE ...]\n"
        "\n"
        "Synthesises a new texture from the given layers with one patch-based pass. Each NAME=FILE\n"
        "is one layer, the first being layer 0; all layers are synthesised together so that they\n"
        "stay registered. One file per layer is written into DIR, named after the layer, with the\n"
        "extension of the format it was read from and its sample depth.\n"
        "\n"
        "options:\n"
        "  --out DIR                 output directory, created when missing (required)\n"
        "  --method blended|cutout|optimised\n"
        "                            Patch Based Blended (default), Patch Based Cutout or Patch Based\n"
        "                            Optimised (texture optimisation; --patch is its neighbourhood, %1)\n"
        "  --size WxH                output size in pixels (default 1024x1024)\n"
        "  --patch P                 patch interior edge in pixels (%2)\n"
        "  --boundary B              band matched and blended around the patch (%3)\n"
        "  --threshold T             error per layer accepted at once (%4)\n"
        "  --tries N                 candidates per patch at most (%5)\n"
        "  --feather F               cut-out feather width in pixels (%6; cutout only)\n"
        "  --first-layer-only        match on the first layer only (other layers follow)\n"
        "  --normal NAME             read layer NAME as a normal map stored as colours c = 0.5 v + 0.5\n"
        "                            and write it back the same way; repeatable\n"
        "  --direction-map FILE      colour image of directions (c becomes 2c - 1); (0.5, 1) is upright\n"
        "  --scale-map FILE          grey image of scales (value doubled: mid grey is 1)\n"
        "  --output-mask FILE        only pixels whose first channel is above 0.5 are written\n"
        "  --source-mask FILE[:C]    take patches only where channel C (default 0) of FILE is above 0;\n"
        "                            writes the usable region as finalmask.png into the working directory\n"
        "  --seed N                  fixed random seed (0..4294967295) for repeatable output\n"
        "\n"
        "The maps keep their own size and are read in proportion to the output. Messages go to\n"
        "stderr as \"[info] ...\", \"[warning] ...\", \"[error] ...\", \"[success] ...\"; progress is a bar\n"
        "on a terminal and \"progress N%\" lines otherwise.\n"
        "\n"
        "exit status: 0 done, 1 synthesis or writing failed, 2 bad arguments or unreadable inputs\n"
        "(nothing is written), 130, 143, 129 interrupted by Ctrl-C, SIGTERM, SIGHUP (nothing is written).\n")
        .arg(span(Optimised::kPatchSizeRange), span(Patch::kPatchSizeRange), span(Patch::kPatchBoundaryRange),
            span(Patch::kErrorThresholdRange), span(Patch::kMaxTriesRange),
            span(CutoutPatchSynthesizer::CutoutPatchSynthesizerParams::kFeatherRange));
}

int SynthCommand::run(const QStringList& args, ConsoleReporter& console)
{
    // Looked for before parsing, so that help appears even when the other arguments are incomplete
    // or wrong.
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        // Help goes to stdout, since it was asked for.
        std::fputs(help().toLocal8Bit().constData(), stdout);
        return kExitOk;
    }
    Settings settings;
    Failure failure = parseSettings(args, settings);
    if (!failure) {
        // Ctrl-C from here on stops the run in order: nothing half-written stays behind.
        InterruptGuard guard;
        // Lives out here so that it is still at hand after synthesize has failed. If the failure
        // came before the directory was made, its list is empty and removeIfEmpty does nothing.
        // The guard is declared earlier and destroyed later, so signals stay under its control
        // during this clean-up.
        OutputDirectory outDir(settings.outDir);
        failure = synthesize(settings, outDir, console);
        if (failure)
            outDir.removeIfEmpty();
    }
    if (failure) {
        // The one place where a failure is printed, whether it came from the arguments or from the
        // run, so each failed run gives a single reason.
        console.error(failure.reason);
        return failure.status;
    }
    return kExitOk;
}
