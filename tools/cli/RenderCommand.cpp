// Offscreen rendering of the 3D preview for morvia-cli: layers from image files, preview
// settings from options, the frame into an image file.
#include "RenderCommand.h"

#include "CliArguments.h"
#include "ConsoleReporter.h"
#include "Image.h"
#include "ImageDecoding.h"
#include "LayerMode.h"
#include "Mesh.h"
#include "Preview3D.h"

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QSurfaceFormat>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

using ProjectData::LayerMode;

namespace {

// Connects to a local X server's socket, by path or in the abstract namespace (Xvfb listens on
// both); true when either answers.
bool localDisplayAnswers(int number)
{
    // Display N listens at /tmp/.X11-unix/XN, so display 99 is looked for at /tmp/.X11-unix/X99.
    const QByteArray path = "/tmp/.X11-unix/X" + QByteArray::number(number);
    for (bool abstract : { false, true }) {
        // Each attempt gets a fresh socket, because the state of a socket after a failed connect
        // is unspecified.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0)
            return false;
        // Zero-filled, which supplies both the terminator behind a file system path and the
        // leading zero byte of an abstract name.
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // An abstract name is marked by a zero byte in front, so the path is copied one byte
        // further in.
        const size_t offset = abstract ? 1 : 0;
        std::memcpy(address.sun_path + offset, path.constData(), size_t(path.size()));
        // The length must end exactly at the name, because in the abstract namespace trailing zero
        // bytes would be part of it. For display 99 the path has 18 characters, which makes 18
        // bytes of sun_path for the file and 19 for the abstract name.
        const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + size_t(path.size()));
        // Connecting is only a probe: nothing is sent, and the socket is closed whatever the
        // result.
        const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
        ::close(fd);
        if (connected)
            return true;
    }
    return false;
}

// Qt aborts the process when its X11 platform cannot connect, so the display is checked first.
bool displayReachable(QString& error)
{
    // An unset or empty variable is treated as xcb. The prefix test also covers a value with
    // something behind the name, while one such as "offscreen" skips the display check.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb"))
        return true; // another platform was chosen on purpose; it reports for itself
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) {
        error
            = QStringLiteral("render needs an X display, and DISPLAY is not set (run it under xvfb-run, for example)");
        return false;
    }
    // The last colon is the one in front of the display number, as the host part may hold colons
    // itself. In ":0" it is at index 0 and the host is empty; "unix:0" is local as well.
    const int colon = display.lastIndexOf(':');
    const QByteArray host = colon > 0 ? display.left(colon) : QByteArray();
    if (colon < 0 || (!host.isEmpty() && host != "unix"))
        return true; // a remote display: let the connection speak for itself
    bool ok = false;
    // For ":99.0" the text behind the colon is "99.0"; cutting at the dot drops the screen number
    // and leaves 99. Text that is no number clears ok, and the display is reported as not
    // answering.
    const int number = display.mid(colon + 1).split('.').front().toInt(&ok);
    if (ok && localDisplayAnswers(number))
        return true;
    error = QStringLiteral("render needs an X display, and DISPLAY=%1 does not answer")
                .arg(QString::fromLocal8Bit(display));
    return false;
}

// The settings as parsed. Lighting, environment and map set are applied with these defaults even
// when their options are absent, while a negative value in the last three members leaves the
// preview untouched.
struct Option {
    QString model = QStringLiteral("cube");
    int lighting = 0;
    int environment = 0;
    int envmap = 0;
    int width = 512;
    int height = 512;
    QString normal = QStringLiteral("opengl");
    float ambient = -1.f; // not given: keep the preview's own value
    float envmapScaler = -1.f;
    // -1 when not given, 0 for the background colour, 1 for the environment.
    int background = -1;
};

// Finds the preview slot whose visibility run switches on for a given layer. The result goes to
// setLayerVisible as it is, so a further mode accepted on the command line needs a case here.
int slotOf(LayerMode mode)
{
    switch (mode) {
    case LayerMode::Color:
        return Preview3D::ColorSlot;
    case LayerMode::Normal:
        return Preview3D::NormalSlot;
    case LayerMode::HeightMap:
        return Preview3D::DisplacementSlot;
    case LayerMode::Roughness:
        return Preview3D::RoughnessSlot;
    case LayerMode::Metalness:
        return Preview3D::MetalnessSlot;
    case LayerMode::AmbientOcclusion:
        return Preview3D::AmbientOcclusionSlot;
    default:
        return -1;
    }
}

// Both ends belong to the range. A number outside it has already been stored in value when this
// returns false, so the caller must give up on false, as run does.
bool intInRange(const QString& text, int lo, int hi, int& value)
{
    return CliArguments::toInt(text, value) && value >= lo && value <= hi;
}

} // namespace

const char* RenderCommand::summary()
{
    return "render the 3D preview of a set of layers into an image file";
}

QString RenderCommand::help()
{
    return QStringLiteral(
        "morvia-cli render --out FILE.png [--model cube|sphere|plane|cylinder|bridge|tree|MESHFILE]\n"
        "                  [--lighting 0-5] [--environment 0-2] [--envmap 0-2] [--size WxH]\n"
        "                  [--normal opengl|directx|signed] [--ambient V] [--envmap-scaler V]\n"
        "                  [--background color|environment]\n"
        "                  NAME=FILE ...\n"
        "  Renders the 3D preview offscreen and writes the frame. Layers are named as the surface\n"
        "  layer modes name them: Color, Normal, Height, Roughness, Metalness, AmbientOcclusion.\n"
        "  --lighting: 0 No lighting, 1 Environment only, 2 Headlamp, 3 Rembrandt, 4 Split, 5 Many light.\n"
        "  --environment: 0 White, 1 Background Color, 2 Environment Map; --envmap: 0 Hotel room,\n"
        "  1 Venice, 2 Studio. --normal says how the Normal file stores its vectors: opengl (colours,\n"
        "  green up; the default), directx (colours, green down) or signed (float values as they are).\n"
        "  --ambient sets the ambient and environment strength (0-1), --envmap-scaler the strength of the\n"
        "  environment map (0-6; the preview starts at 2.5): it lights the model with --environment 2\n"
        "  and an --ambient above 0, and brightens an environment background. Other settings keep the\n"
        "  preview's initial values; --size defaults to 512x512. Needs an X display (xvfb-run will do); data\n"
        "  (bridge, tree, environment maps) are found beside the program, in the installation or in ./data.\n");
}

// Works on the raw argv because its answer decides which application object is made. The verb must
// come first, but a help option may stand anywhere behind it: "render --out a.png -h" gives false.
bool RenderCommand::wants(int argc, char** argv)
{
    if (argc <= 1 || std::strcmp(argv[1], "render") != 0)
        return false;
    // Asking for the help text needs no display.
    for (int i = 2; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return false;
    return true;
}

std::unique_ptr<QCoreApplication> RenderCommand::makeApplication(int& argc, char** argv, QString& error)
{
    if (!displayReachable(error))
        return nullptr;
    // The attributes and the default format only take full effect when they are set before the
    // application object exists, so these lines must stay ahead of its construction.
    QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QSurfaceFormat format;
    format.setVersion(2, 1); // a compatibility context, as the desktop program uses
    // Swaps do not wait for the screen's refresh, which an offscreen frame has no use for.
    format.setSwapInterval(0);
    QSurfaceFormat::setDefaultFormat(format);
    // Qt keeps a reference to argc and uses argv as it is, so both must live as long as the
    // application object.
    return std::make_unique<QApplication>(argc, argv);
}

// Options are checked first, then the layer files are read, then the model is chosen, and only
// then is a frame rendered. Every failure on the way is one error line and status 2, and the
// output file is not touched before a frame exists.
int RenderCommand::run(const QStringList& args, ConsoleReporter& console)
{
    CliArguments parsed;
    QString error;
    const QSet<QString> valueOptions = { "out", "model", "lighting", "environment", "envmap", "size", "normal",
        "ambient", "envmap-scaler", "background" };
    if (!parsed.parse(args, valueOptions, {}, error)) {
        console.error(error);
        return 2;
    }
    // The preview is a widget, and Qt aborts when a widget is made without a QApplication, so this
    // is tested before the preview is constructed.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        console.error(QStringLiteral("render needs the widget application object"));
        return 2;
    }

    // Options.
    Option o;
    QString out;
    for (const CliArguments::Option& option : parsed.options) {
        const QString& v = option.value;
        // Starts true, so options that take any text, such as the model, cannot fail here; the
        // other branches replace it with the result of their check.
        bool ok = true;
        if (option.name == "out")
            out = v;
        else if (option.name == "model")
            o.model = v;
        else if (option.name == "lighting")
            ok = intInRange(v, 0, 5, o.lighting);
        else if (option.name == "environment")
            ok = intInRange(v, 0, 2, o.environment);
        else if (option.name == "envmap")
            ok = intInRange(v, 0, 2, o.envmap);
        else if (option.name == "size")
            ok = CliArguments::toSize(v, o.width, o.height) && o.width <= 8192 && o.height <= 8192;
        else if (option.name == "normal") {
            // Stored in lower case, so that "DirectX" is accepted and the comparisons made later
            // for the Normal layer can be exact.
            o.normal = v.toLower();
            ok = o.normal == "opengl" || o.normal == "directx" || o.normal == "signed";
        } else if (option.name == "ambient")
            ok = CliArguments::toFloat(v, o.ambient) && o.ambient >= 0.f && o.ambient <= 1.f;
        else if (option.name == "envmap-scaler") // the preview's slider reaches 0 to 6
            ok = CliArguments::toFloat(v, o.envmapScaler) && o.envmapScaler >= 0.f && o.envmapScaler <= 6.f;
        else if (option.name == "background") {
            // A wrong word also stores 0, but the run ends on ok before that value is used.
            ok = v == "color" || v == "colour" || v == "environment";
            o.background = v == "environment" ? 1 : 0;
        } else
            ok = false; // an option the parser knows but nothing here reads must not pass unnoticed
        if (!ok) {
            console.error(QStringLiteral("invalid value '%1' for --%2").arg(v, option.name));
            return 2;
        }
    }
    if (out.isEmpty()) {
        console.error(QStringLiteral("render needs --out FILE.png"));
        return 2;
    }

    // Layers, read as the library reads textures; the Normal layer decoded to signed vectors.
    std::vector<std::unique_ptr<Image>> images;
    // These entries hold bare pointers into the objects owned by images, so images must outlive
    // the rendering. Growing the vector is harmless, since moving a unique_ptr leaves the Image
    // where it is.
    std::vector<Preview3D::LayerImage> layers;
    for (const QString& positional : parsed.positionals) {
        const int eq = positional.indexOf('=');
        LayerMode mode = LayerMode::Color;
        // -1 means there is no equals sign and 0 that the name is empty. The split is at the first
        // sign, so "Color=a=b.png" reads the file "a=b.png".
        if (eq <= 0 || !CliArguments::toLayerMode(positional.left(eq), mode)) {
            console.error(QStringLiteral("'%1' is not a layer NAME=FILE (names: Color, Normal, Height, Roughness, "
                                         "Metalness, AmbientOcclusion)")
                              .arg(positional));
            return 2;
        }
        const QString file = positional.mid(eq + 1);
        auto image = std::make_unique<Image>();
        ImageFileInfo info;
        // The reader's messages are collected until release, and the first of them goes into the
        // single error line.
        console.hold();
        // The file test comes first, so a missing file or a directory never reaches the decoder.
        const bool loaded = QFileInfo(file).isFile() && loadImageIsolated(info, file, image.get());
        const QStringList reasons = console.release(loaded);
        if (!loaded) {
            console.error(QStringLiteral("cannot read the %1 layer '%2'%3")
                              .arg(positional.left(eq), file, reasons.isEmpty() ? QString() : ": " + reasons.front())
                              .simplified());
            return 2;
        }
        if (mode == LayerMode::Normal) {
            if (image->format != PixelFormat::RGB && image->format != PixelFormat::RGBA) {
                console.error(QStringLiteral("the Normal layer '%1' must be a colour image").arg(file));
                return 2;
            }
            // For "signed" both conversion arguments are false and the stored values are kept.
            // "directx" differs from "opengl" only in the second argument, which is set because
            // its green points down.
            const bool colours = o.normal != "signed";
            image->toNormalMap(false, o.normal == "directx", colours, colours);
        }
        // The pointer must be taken before the next line moves the image away; afterwards
        // image.get() would be null.
        layers.push_back({ mode, image.get() });
        images.push_back(std::move(image));
    }

    // The preview, with its initial settings except where an option says otherwise. It reads the
    // bridge and the tree as it starts; their errors matter only when one of them is asked for.
    console.hold();
    Preview3D preview;
    const QStringList startErrors = console.release(true);
    std::unique_ptr<Mesh> custom;
    const QStringList builtIn = { "cube", "sphere", "plane", "cylinder", "custom", "bridge", "tree" };
    // The index in the list is used as the preview's model type, so the order of the names must
    // match its numbering: "sphere" gives 1 and "plane" 2. "custom" keeps the place of its number,
    // but as an argument it is treated as a mesh file name.
    const int type = builtIn.indexOf(o.model.toLower());
    if (type >= 0 && type != Preview3D::Custom) {
        console.hold();
        preview.setModelType(type);
        console.release(false);
        // Reading the type back shows whether the preview took it; a different type means that the
        // model cannot be shown.
        if (preview.modelType() != type) {
            // Of the built-in models the bridge and the tree are the ones with a file, so the
            // reason is looked for among the start messages that name that file.
            const QString file
                = QFileInfo(type == Preview3D::Bridge ? Preview3D::kBridgePath : Preview3D::kTreePath).fileName();
            const QStringList reason = startErrors.filter(file);
            console.error(QStringLiteral("the %1 model is not available: %2")
                              .arg(o.model.toLower(),
                                  reason.isEmpty() ? QStringLiteral("no triangles") : reason.front().simplified()));
            return 2;
        }
    } else {
        if (!QFileInfo(o.model).isFile()) {
            console.error(QStringLiteral("unknown model '%1': neither a built-in model nor a mesh file").arg(o.model));
            return 2;
        }
        console.hold();
        custom.reset(preview.createMesh(o.model));
        // Whether the mesh can be used is judged by whether it is empty, and the messages
        // collected while it was read supply the reason.
        const QStringList reasons = console.release(!custom->isEmpty());
        if (custom->isEmpty()) {
            console.error(reasons.isEmpty() ? QStringLiteral("cannot use mesh file '%1'").arg(o.model)
                                            : reasons.front().simplified());
            return 2;
        }
        // The preview gets a bare pointer while custom stays the owner, which is why the pointer
        // is withdrawn again at the end.
        preview.setCustomModel(custom.get());
        preview.setModelType(Preview3D::Custom);
    }
    preview.setLightingMode(o.lighting);
    preview.setEnvironmentMode(o.environment);
    if (o.envmap != preview.environmentMapSet())
        preview.setEnvironmentMapSet(o.envmap);
    // 0 is a valid strength, so the test is for a value of 0 or more; the -1 of an absent option
    // fails it.
    if (o.ambient >= 0.f)
        preview.setEnvironmentScaler(o.ambient);
    if (o.envmapScaler >= 0.f)
        preview.setEnvironmentMapScaler(o.envmapScaler);
    if (o.background >= 0)
        preview.setBackgroundMode(o.background);
    preview.setLayers(layers);
    // Handing over the layers and showing them are separate steps, so the slot of each given layer
    // is switched on here.
    for (const Preview3D::LayerImage& layer : layers)
        preview.setLayerVisible(slotOf(layer.mode), true);

    // A null image is how a missing OpenGL context shows itself.
    const QImage frame = preview.renderImage(o.width, o.height);
    if (frame.isNull()) {
        console.error(QStringLiteral("OpenGL is not available on this display; nothing was rendered"));
        return 2;
    }
    // RGB32 has no alpha channel, so no transparency from the frame gets into the file. Qt picks
    // the file format from the suffix of the name.
    if (!frame.convertToFormat(QImage::Format_RGB32).save(out)) {
        console.error(QStringLiteral("cannot write '%1'").arg(out));
        return 2;
    }
    // The preview has to let go of the mesh before the mesh is destroyed. It is given back through
    // destroyMesh, its counterpart to createMesh, so the unique_ptr must release it rather than
    // delete it.
    if (custom) {
        preview.setCustomModel(nullptr);
        preview.destroyMesh(custom.release());
    }
    std::printf("wrote %s (%dx%d)\n", out.toLocal8Bit().constData(), frame.width(), frame.height());
    return 0;
}
