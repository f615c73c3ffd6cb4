// Loading a project headless and describing it for "morvia-cli info".
#include "InfoCommand.h"

#include "CliArguments.h"
#include "ConsoleReporter.h"
#include "MessageHandler.h"
#include "Project.h"
#include "ProjectDirectory.h"
#include "SurfaceGenerator.h"

#include <QDir>
#include <QFileInfo>
#include <QObject>

#include <tinyxml2.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

using namespace ProjectData;

namespace {

// Prints a plain-text report of a saved project on stdout. run() checks the arguments, loads the
// project while a message connection gathers what the loader posts, then walks the project's lists
// and ends with the gathered messages. describeSurface() prints one surface, with extra lines for
// a mixed one, and the small text helpers turn images, references and parameter records into
// pieces of a line. The helpers for images and references accept null and answer with words such
// as "no image" or "none". Bad arguments return 2 before anything is loaded.
const char* formatName(PixelFormat f)
{
    switch (f) {
    case PixelFormat::Grey:
        return "Grey";
    case PixelFormat::RGB:
        return "RGB";
    case PixelFormat::RGBA:
        return "RGBA";
    case PixelFormat::Normal:
        return "Normal";
    case PixelFormat::None:
        return "None";
    }
    // Reached only for a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new format is left out.
    return "None";
}

QString imageText(const Image* image)
{
    if (!image)
        return QStringLiteral("no image");
    // A 512 by 256 colour image gives "512x256 RGB".
    return QStringLiteral("%1x%2 %3")
        .arg(image->width)
        .arg(image->height)
        .arg(QLatin1String(formatName(image->format)));
}

QString quoted(const QString& s)
{
    return QLatin1Char('"') + s + QLatin1Char('"');
}

QString textureRef(const TextureData* t)
{
    if (!t)
        return QStringLiteral("none");
    return QStringLiteral("%1 (ID %2)").arg(quoted(t->name)).arg(t->ID);
}

QString mapRef(const UtilityMapData* map, bool use)
{
    if (!map)
        return QStringLiteral("none");
    // The flag is shown only beside an existing map; with no map the result is "none" even when
    // the flag is set.
    return QStringLiteral("%1 (ID %2, %3)")
        .arg(quoted(map->name))
        .arg(map->ID)
        .arg(use ? QStringLiteral("in use") : QStringLiteral("not used"));
}

// The parameter record as "Name=value" pairs, in the order the record writes them.
QString paramsText(const SurfaceData::Params* params)
{
    if (!params)
        return QString();
    // The parameters are read back through the record's own XML writer, so a parameter added to
    // writeParams() shows up here without a change. The document owns the element and frees it on
    // return; the pairs are copies and outlive it.
    tinyxml2::XMLDocument doc;
    tinyxml2::XMLElement* element = doc.NewElement("Synthesizer");
    doc.InsertEndChild(element);
    params->writeParams(element);
    QStringList pairs;
    // GetText() is null for an element without text, which then prints as "Name=". For example
    // <A>3</A><B/> gives "A=3 B=". Both strings go into one arg() call, so a "%2" inside a name is
    // not taken for a place marker.
    for (const tinyxml2::XMLElement* e = element->FirstChildElement(); e; e = e->NextSiblingElement())
        pairs << QStringLiteral("%1=%2").arg(
            QString::fromUtf8(e->Name()), QString::fromUtf8(e->GetText() ? e->GetText() : ""));
    return pairs.join(QLatin1Char(' '));
}

const char* kindOf(const SurfaceData* s)
{
    // The type is tested before the Masked flag, so a mixed surface with Masked set still reads
    // "mixed".
    if (dynamic_cast<const MixedSurfaceData*>(s))
        return "mixed";
    return s->Masked ? "masked" : "standard";
}

class Printer {
public:
    // The text is passed as an argument and not as the format, so a percent sign in a name prints
    // as it stands. The UTF-8 temporary lives until the call ends.
    void line(const QString& text) { std::fprintf(stdout, "%s\n", text.toUtf8().constData()); }
};

void describeSurface(Printer& out, SurfaceData& s)
{
    out.line(QStringLiteral("  [%1] %2 (%3)").arg(s.ID).arg(quoted(s.name)).arg(QLatin1String(kindOf(&s))));
    // Null for every other kind of surface; this pointer decides below how layers are shown and
    // whether the mixed part is printed.
    auto* mixed = dynamic_cast<MixedSurfaceData*>(&s);
    out.line(
        QStringLiteral("    layers: %1%2").arg(s.layers.size()).arg(mixed ? QStringLiteral(" (merged)") : QString()));
    for (size_t i = 0; i < s.layers.size(); ++i) {
        const SurfaceLayer& layer = s.layers[i];
        // A mixed surface's layer shows its texture's size and format, the others show the
        // texture's name and ID. A layer without a texture gives "no image" or "none".
        const QString texture
            = mixed ? imageText(layer.texture ? layer.texture->image : nullptr) : textureRef(layer.texture);
        out.line(QStringLiteral("      %1 %2 texture %3 mode %4")
                     .arg(i)
                     .arg(quoted(layer.name), texture, layerModeText(layer.mode)));
    }
    out.line(QStringLiteral("    synthesizer: %1").arg(s.synthesizerMode()));
    // Without a synthesizer the line stays, with nothing after "active:".
    out.line(QStringLiteral("      active: %1").arg(paramsText(s.synthesizer ? s.synthesizer->params : nullptr)));
    for (const SurfaceData::Params* record : s.paramStore)
        out.line(QStringLiteral("      stored %1: %2").arg(quoted(record->getName()), paramsText(record)));
    out.line(QStringLiteral("    mask texture: %1, channel %2").arg(textureRef(s.maskTexture)).arg(s.MaskChannel));
    out.line(QStringLiteral("    direction map: %1").arg(mapRef(s.directionMap, s.UseDirectionMap)));
    out.line(QStringLiteral("    scale map: %1").arg(mapRef(s.scaleMap, s.UseScaleMap)));
    out.line(QStringLiteral("    make input seamless: %1").arg(s.MakeInputSeamless ? 1 : 0));
    // Everything below reads through the mixed pointer, which is null for other kinds.
    if (!mixed)
        return;
    // The two source surfaces appear by name and ID only; their details are not repeated here.
    auto surfaceRef = [](const SurfaceData* t) {
        return t ? QStringLiteral("%1 (ID %2)").arg(quoted(t->name)).arg(t->ID) : QStringLiteral("none");
    };
    out.line(QStringLiteral("    white surface: %1").arg(surfaceRef(mixed->whiteSurface)));
    out.line(QStringLiteral("    black surface: %1").arg(surfaceRef(mixed->blackSurface)));
    out.line(QStringLiteral("    mask: SythesizeMask=%1 TileMask=%2 FreezeMask=%3 MaskFilterMode=%4")
                 .arg(mixed->SythesizeMask)
                 .arg(mixed->TileMask)
                 .arg(mixed->FreezeMask)
                 .arg(mixed->MaskFilterMode));
    out.line(QStringLiteral("    white: SythesizeWhiteSurface=%1 TileWhiteSurface=%2 FreezeWhiteSurface=%3")
                 .arg(mixed->SythesizeWhiteSurface)
                 .arg(mixed->TileWhiteSurface)
                 .arg(mixed->FreezeWhiteSurface));
    out.line(QStringLiteral("    black: SythesizeBlackSurface=%1 TileBlackSurface=%2 FreezeBlackSurface=%3")
                 .arg(mixed->SythesizeBlackSurface)
                 .arg(mixed->TileBlackSurface)
                 .arg(mixed->FreezeBlackSurface));
    const SurfaceGenerator& g = *mixed->generator;
    // Only the first layer's size and format are shown, as in "3 layer(s) 1024x1024 RGB". The
    // count is checked first because a result with no layers has no layers[0] to read.
    auto resultText = [](const LayeredImage* r) {
        if (!r)
            return QStringLiteral("none");
        return QStringLiteral("%1 layer(s) %2")
            .arg(r->layerCount())
            .arg(r->layerCount() ? imageText(r->layers[0]) : QString());
    };
    out.line(QStringLiteral("    cached results: mask %1; white %2; black %3")
                 .arg(resultText(g.maskResult()), resultText(g.whiteResult()), resultText(g.blackResult())));
    out.line(QStringLiteral("    layers merged: %1").arg(mixed->layersMerged ? 1 : 0));
}

} // namespace

const char* InfoCommand::summary()
{
    return "describe a saved project";
}

QString InfoCommand::help()
{
    return QStringLiteral("morvia-cli info --project DIR\n"
                          "  Loads the project saved in DIR as Morvia does and prints its textures, models,\n"
                          "  surfaces, mixed surfaces, direction and scale maps and output mask, followed by the\n"
                          "  loader's messages.\n");
}

int InfoCommand::run(const QStringList& args, ConsoleReporter& console)
{
    CliArguments parsed;
    QString error;
    if (!parsed.parse(args, { QStringLiteral("project") }, {}, error)) {
        console.error(error);
        return 2;
    }
    // If the option occurs more than once in the list, the last value wins.
    QString dir;
    for (const CliArguments::Option& o : parsed.options)
        if (o.name == QLatin1String("project"))
            dir = o.value;
    // An empty value ends here with the usage line and does not go on to the directory check.
    if (dir.isEmpty() || !parsed.positionals.isEmpty()) {
        console.error(QStringLiteral("usage: morvia-cli info --project DIR"));
        return 2;
    }
    if (!QFileInfo(dir).isDir()) {
        console.error(QStringLiteral("project directory '%1' does not exist").arg(dir));
        return 2;
    }

    // The loader's messages become part of the report instead of going to the console.
    struct Captured {
        QString text;
        int level;
    };
    std::vector<Captured> captured;
    std::mutex capturedMutex;
    // Connecting a lambda with an explicit connection type needs a context object. It is declared
    // after the vector and the mutex, so it is destroyed before them and takes the connection with
    // it.
    QObject context;
    const QMetaObject::Connection connection = QObject::connect(
        MessageHandler::instance(), &MessageHandler::onMessage, &context,
        [&](const QString& text, int level) {
            // A direct connection runs this in whichever thread emits the message, hence the lock.
            std::lock_guard<std::mutex> lock(capturedMutex);
            // With direct delivery each message is stored before the emit returns. A queued one
            // would wait for an event loop, which this function does not run, and would miss the
            // report.
            captured.push_back({ text, level });
        },
        Qt::DirectConnection);
    // The connection must exist before the read starts, and the hold must cover the whole read, so
    // that messages are collected rather than shown in between.
    console.hold();
    std::unique_ptr<Project> project(ProjectDirectory(dir).read());
    console.release(false);
    // Disconnecting before the report lets the code below read the vector without the lock.
    QObject::disconnect(connection);

    Printer out;
    out.line(QStringLiteral("Project: %1").arg(QDir(dir).absolutePath()));
    out.line(QStringLiteral("Textures: %1").arg(project->textures.size()));
    for (const TextureData* t : project->textures)
        out.line(QStringLiteral("  [%1] %2 path %3 %4")
                     .arg(t->ID)
                     .arg(quoted(t->name), quoted(t->path), imageText(t->image)));
    out.line(QStringLiteral("Models: %1").arg(project->models.size()));
    for (const ModelData* m : project->models)
        out.line(QStringLiteral("  %1 path %2 rotation %3 %4 %5 scale %6")
                     .arg(quoted(m->name), quoted(m->path))
                     .arg(double(m->RotX))
                     .arg(double(m->RotY))
                     .arg(double(m->RotZ))
                     .arg(double(m->Scale)));
    out.line(QStringLiteral("Surfaces: %1").arg(project->surfaces.size()));
    for (SurfaceData* s : project->surfaces)
        describeSurface(out, *s);
    out.line(QStringLiteral("Direction maps: %1").arg(project->directionMaps.size()));
    for (const DirectionMapData* d : project->directionMaps)
        out.line(QStringLiteral("  [%1] %2 %3").arg(d->ID).arg(quoted(d->name), imageText(d->image)));
    out.line(QStringLiteral("Scale maps: %1").arg(project->scaleMaps.size()));
    for (const ScaleMapData* s : project->scaleMaps)
        out.line(QStringLiteral("  [%1] %2 %3").arg(s->ID).arg(quoted(s->name), imageText(s->image)));
    out.line(QStringLiteral("Output mask: %1").arg(imageText(project->outputMask)));
    out.line(QStringLiteral("Messages: %1").arg(captured.size()));
    // Trimming drops a message's trailing newline, which would otherwise leave a blank line in the
    // list.
    for (const Captured& c : captured)
        out.line(QStringLiteral("  [%1] %2").arg(QLatin1String(ConsoleReporter::levelName(c.level)), c.text.trimmed()));
    // Pushes the buffered report out before the status is returned. Messages gathered during
    // loading do not change that status.
    std::fflush(stdout);
    return 0;
}
