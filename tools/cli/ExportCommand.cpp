// Reading the surface, building the model and exporting for "morvia-cli export".
#include "ExportCommand.h"

#include "CliArguments.h"
#include "ConsoleReporter.h"
#include "ExportModels.h"
#include "Image.h"
#include "ImageDecoding.h"
#include "ImageSynthesizer.h"
#include "InterruptGuard.h"
#include "LayeredImage.h"
#include "Mesh.h"
#include "OutputDirectory.h"
#include "Project.h"
#include "ProjectSynthCommand.h"
#include "SurfaceData.h"
#include "SurfaceExporter.h"
#include "SynthesisRandom.h"

#include <QFileInfo>

#include <cstdio>
#include <memory>
#include <vector>

using namespace MaterialExport;
using ProjectData::LayerMode;

namespace {

// Carries out the export verb from argument list to exit status. run() checks the options, loads
// the model, collects layers either from a freshly generated project surface or from image files,
// and passes layers, mesh and settings to SurfaceExporter. The layer list holds pointers to images
// owned elsewhere, so those owners must last until the export has finished. Model loading, image
// reading and the export are each bracketed by hold() and release(), which lets a failure be
// reported as one line with the engine's reasons.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
// Also returned when the model or a layer file cannot be loaded, not just for malformed options.
constexpr int kExitUsage = 2;

// Short form, shown when a required option is missing or the two kinds of input are mixed; help()
// has the formats and defaults.
const char* kUsage
    = "usage: morvia-cli export --out DIR [--preset gltf|unreal|unity] [--model sphere|plane|bridge|MESHFILE]\n"
      "       (--project DIR --surface NAME | [--name NAME] NAME=FILE ...)";

// Both ends of 0 to 1 are allowed. The value is stored before the range test, so "1.5" returns
// false but leaves 1.5 behind; the caller has to stop on false.
bool unitValue(const QString& text, float& value)
{
    return CliArguments::toFloat(text, value) && value >= 0.f && value <= 1.f;
}

// "2" sets both directions to 2, while "2,3" sets u to 2 and v to 3. Zero and negative factors are
// refused; 1000 is the largest accepted.
bool tiling(const QString& text, float& u, float& v)
{
    const QStringList parts = text.split(QLatin1Char(','));
    // split() yields at least one part even for empty text, so parts[0] exists, and toFloat() then
    // rejects the empty string. "2," fails in the same way on its second part.
    if (parts.size() > 2 || !CliArguments::toFloat(parts[0], u))
        return false;
    v = u;
    if (parts.size() == 2 && !CliArguments::toFloat(parts[1], v))
        return false;
    return u > 0.f && v > 0.f && u <= 1000.f && v <= 1000.f;
}

} // namespace

const char* ExportCommand::summary()
{
    return "export a surface as a glTF 2.0 material on a model, packed for an engine";
}

QString ExportCommand::help()
{
    return QStringLiteral(
        "morvia-cli export --out DIR [--preset gltf|unreal|unity] [--model sphere|plane|bridge|MESHFILE]\n"
        "                  [--format gltf|glb] [--tiling U[,V]] [--roughness V] [--metalness V]\n"
        "                  (--project DIR --surface NAME [--seed N] | [--name NAME] [--normal opengl|directx] "
        "NAME=FILE ...)\n"
        "  Writes the surface as a glTF 2.0 material on a model into DIR/NAME/ (NAME made safe as a\n"
        "  file name), replacing an earlier export there whole. The surface is a saved project's\n"
        "  surface, generated first as 'synth --project' does, or layer files (NAME=FILE, named as for\n"
        "  'render'; --name names the surface, default \"Surface\"; --normal says how the Normal file\n"
        "  stores green, default opengl).\n"
        "  --preset: gltf \"glTF / Blender / Godot\" (BaseColor, ORM = AO/roughness/metalness, OpenGL\n"
        "  Normal), unreal \"Unreal\" (BaseColor, ORM, DirectX Normal_DirectX), unity \"Unity HDRP\"\n"
        "  (BaseColor, MaskMap = metallic/AO/white/smoothness, OpenGL Normal); every preset adds Height.\n"
        "  PNG files, 16-bit where a source layer had more than 8 bits. --model: sphere (default),\n"
        "  plane, cube, cylinder, bridge, tree (read from ./data/Meshes) or a mesh file. --format: gltf\n"
        "  (.gltf + .bin + PNG files, default) or glb (one .glb; the preset's files beside it).\n"
        "  --tiling: the 3D preview's tiling, written as KHR_texture_transform (default 1). --roughness\n"
        "  and --metalness: the constants used where the surface lacks the layer (default 0.5 and 0).\n");
}

// Checks run from cheap to costly: options, then the model, then the layers, and the output
// directory is created last. Each failure returns at once, so a rejected input leaves no new
// directory behind.
int ExportCommand::run(const QStringList& args, ConsoleReporter& console)
{
    CliArguments parsed;
    QString error;
    const QSet<QString> valueOptions = { "out", "preset", "model", "format", "tiling", "roughness", "metalness",
        "project", "surface", "seed", "name", "normal" };
    // The flag set is empty because every option of this verb takes a value.
    if (!parsed.parse(args, valueOptions, {}, error)) {
        console.error(error);
        return kExitUsage;
    }
    ExportSettings settings;
    QString out, model = QStringLiteral("sphere"), projectDir, surfaceName, normal = QStringLiteral("opengl");
    bool haveSurface = false, haveName = false;
    // Options apply in the order given, so a repeated one overwrites the earlier value. The first
    // bad value ends the run.
    for (const CliArguments::Option& o : parsed.options) {
        const QString& v = o.value;
        bool ok = true;
        if (o.name == "out")
            out = v;
        else if (o.name == "preset")
            ok = ExportPresets::fromKey(v.toLower(), settings.preset);
        else if (o.name == "model")
            model = v;
        else if (o.name == "format") {
            ok = v == "gltf" || v == "glb";
            settings.binary = v == "glb";
        } else if (o.name == "tiling")
            ok = tiling(v, settings.tilingU, settings.tilingV);
        else if (o.name == "roughness")
            ok = unitValue(v, settings.roughness);
        else if (o.name == "metalness")
            ok = unitValue(v, settings.metalness);
        else if (o.name == "project")
            projectDir = v;
        else if (o.name == "surface") {
            surfaceName = v;
            haveSurface = true;
        } else if (o.name == "seed") {
            uint32_t seed = 0;
            ok = CliArguments::toUInt32(v, seed);
            // The seed goes straight to SynthesisRandom, not into settings, so it is in place
            // before loadAndGenerate() runs. 0 is accepted like any other number.
            if (ok)
                Weftor::SynthesisRandom::setFixedSeed(seed);
        } else if (o.name == "name") {
            settings.name = v;
            haveName = true;
        } else if (o.name == "normal") {
            normal = v.toLower();
            ok = normal == "opengl" || normal == "directx";
        } else
            ok = false;
        if (!ok) {
            console.error(QStringLiteral("invalid value '%1' for --%2").arg(v, o.name));
            return kExitUsage;
        }
    }
    // Either project option selects project mode, so "--surface X" alone is caught below as
    // incomplete and not taken for file input.
    const bool fromProject = !projectDir.isEmpty() || haveSurface;
    // A project needs both its directory and a surface and takes no layer files; file mode needs
    // at least one. --name is refused with a project because the surface brings its own name.
    if (out.isEmpty() || (fromProject && (projectDir.isEmpty() || !haveSurface || !parsed.positionals.isEmpty()))
        || (!fromProject && parsed.positionals.isEmpty()) || (fromProject && haveName)) {
        console.error(QString::fromLatin1(kUsage));
        return kExitUsage;
    }

    // The model first: a wrong name is a usage error and costs no generation.
    console.hold();
    QString modelProblem;
    std::unique_ptr<Mesh> mesh = ExportModels::load(model, modelProblem);
    // On success the kept messages that are not errors are printed now; on failure they are
    // dropped, leaving a single error line.
    const QStringList meshReasons = console.release(mesh != nullptr);
    if (!mesh) {
        // The first reason from the engine is preferred to the general problem text, and
        // simplified() folds its line breaks into spaces.
        console.error(meshReasons.isEmpty() ? modelProblem : meshReasons.front().simplified());
        return kExitUsage;
    }

    // Ctrl-C from here on stops the generation or the export and leaves nothing behind.
    InterruptGuard guard;
    // These three are declared outside both branches because exportInto() reads through the
    // pointers in layers after the branches have ended.
    std::vector<TexturePacker::Source> layers;
    std::vector<std::unique_ptr<Image>> images;
    std::unique_ptr<ProjectData::Project> project;
    if (fromProject) {
        ProjectData::SurfaceData* surface = nullptr;
        const int status = ProjectSynthCommand::loadAndGenerate(projectDir, surfaceName, project, surface, console);
        // A negative status means carry on. Zero or more is a finished exit status, passed on
        // unchanged.
        if (status >= 0)
            return status;
        const LayeredImage* output = surface->synthesizer->output;
        // Output image i is paired with the mode of surface layer i, and the loop stops at the
        // shorter list: 3 images and 4 modes give 3 layers.
        for (int i = 0; i < output->layerCount() && i < int(surface->layers.size()); ++i)
            layers.push_back({ surface->layers[size_t(i)].mode, output->layers[size_t(i)] });
        settings.name = surface->name;
    } else {
        if (!haveName)
            settings.name = QStringLiteral("Surface");
        for (const QString& positional : parsed.positionals) {
            const int eq = positional.indexOf('=');
            LayerMode mode = LayerMode::Color;
            // eq is -1 without an '=' and 0 with nothing before it; both are refused. The first
            // '=' splits, so "Color=a=b.png" reads the file "a=b.png".
            if (eq <= 0 || !CliArguments::toLayerMode(positional.left(eq), mode)) {
                console.error(QStringLiteral("'%1' is not a layer NAME=FILE (names: Color, Normal, Height, Roughness, "
                                             "Metalness, AmbientOcclusion)")
                                  .arg(positional));
                return kExitUsage;
            }
            const QString file = positional.mid(eq + 1);
            auto image = std::make_unique<Image>();
            ImageFileInfo info;
            console.hold();
            // The isFile() test comes first, so a missing path or a directory never reaches the
            // decoder.
            const bool loaded = QFileInfo(file).isFile() && loadImageIsolated(info, file, image.get());
            const QStringList reasons = console.release(loaded);
            if (!loaded) {
                console.error(QStringLiteral("cannot read the %1 layer '%2'%3")
                                  .arg(positional.left(eq), file,
                                      reasons.isEmpty() ? QString() : QStringLiteral(": ") + reasons.front())
                                  .simplified());
                return kExitUsage;
            }
            // Normals need colour channels, so greyscale input is refused before the conversion.
            // The second argument tells toNormalMap() whether --normal named the directx form.
            if (mode == LayerMode::Normal) {
                if (image->format != PixelFormat::RGB && image->format != PixelFormat::RGBA) {
                    console.error(QStringLiteral("the Normal layer '%1' must be a colour image").arg(file));
                    return kExitUsage;
                }
                image->toNormalMap(false, normal == "directx", true, true);
            }
            // The pointer must be taken before the move, which leaves image null. The Image itself
            // stays where it is, so the stored pointer remains valid while images owns it.
            layers.push_back({ mode, image.get() });
            images.push_back(std::move(image));
        }
    }

    OutputDirectory outDir(out);
    if (!outDir.create(error)) {
        console.error(QStringLiteral("--out: ") + error);
        return kExitFailure;
    }
    // The exporter gets a callback because it knows nothing of the guard; calling it returns the
    // current interrupt state.
    settings.cancelled = [] { return InterruptGuard::interrupted(); };
    console.hold();
    const ExportResult result = SurfaceExporter(layers, *mesh, settings).exportInto(out);
    const QStringList reasons = console.release(result.ok);
    if (!result.ok) {
        outDir.removeIfEmpty();
        // The interrupt is tested before the exporter's own error is reported, so Ctrl-C gets its
        // own message and exit status instead of a general failure.
        if (InterruptGuard::interrupted()) {
            console.error(QStringLiteral("interrupted; nothing exported"));
            return InterruptGuard::exitStatus();
        }
        // Several kept reasons are joined into one bracket, as in "error (first; second)".
        console.error(result.error + (reasons.isEmpty() ? QString() : QStringLiteral(" (") + reasons.join("; ") + ")"));
        return kExitFailure;
    }
    for (const QString& note : result.notes)
        console.message(note, 0);
    // The list of results goes to standard output, while the reporter writes to stderr by default,
    // so a script can capture the file names separately.
    std::printf(
        "exported '%s' to %s:\n", settings.name.toLocal8Bit().constData(), result.folder.toLocal8Bit().constData());
    for (const QString& f : result.files)
        std::printf("  %s\n", f.toLocal8Bit().constData());
    return kExitOk;
}
