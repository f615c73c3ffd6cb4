// Option splitting and strict conversions for morvia-cli.
#include "CliArguments.h"

#include <cmath>
#include <limits>

// Splits a verb's arguments into ordered options and positionals, and turns option text into typed
// values. parse() looks each name up in the caller's two sets and stores values as plain text; the
// verb then passes that text to the static converters. The converters write their output arguments
// only on success, so a default held by the caller survives a rejected value.
bool CliArguments::parse(
    const QStringList& args, const QSet<QString>& valueOptions, const QSet<QString>& flags, QString& error)
{
    options.clear();
    positionals.clear();
    bool optionsEnded = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        // Only a double dash marks an option, so "-5" or a lone "-" is positional, as is
        // everything after "--".
        if (optionsEnded || !arg.startsWith(QLatin1String("--"))) {
            positionals << arg;
            continue;
        }
        if (arg == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        QString name = arg.mid(2);
        QString value;
        bool inlineValue = false;
        // The first '=' splits, so "--name=a=b" gives the value "a=b". "--name=" gives an empty
        // value and does not use up the next argument.
        const int eq = name.indexOf(QLatin1Char('='));
        if (eq >= 0) {
            value = name.mid(eq + 1);
            name = name.left(eq);
            inlineValue = true;
        }
        if (flags.contains(name)) {
            if (inlineValue) {
                error = QStringLiteral("option --%1 takes no value").arg(name);
                return false;
            }
            options.push_back({ name, QString() });
        } else if (valueOptions.contains(name)) {
            if (!inlineValue) {
                if (i + 1 >= args.size()) {
                    error = QStringLiteral("option --%1 needs a value").arg(name);
                    return false;
                }
                // The next argument is taken whatever it looks like: "--out --preset" stores
                // "--preset" as the value of out.
                value = args[++i];
            }
            // Repeated options are all kept; the verb decides which one counts.
            options.push_back({ name, value });
        } else {
            error = QStringLiteral("unknown option --%1").arg(name);
            return false;
        }
    }
    return true;
}

bool CliArguments::has(const QString& name) const
{
    for (const Option& o : options)
        if (o.name == name)
            return true;
    return false;
}

bool CliArguments::toInt(const QString& text, int& value)
{
    // QString::toInt itself tolerates surrounding spaces and a leading '+', so both are refused
    // beforehand.
    if (text.isEmpty() || text.trimmed() != text || text.startsWith(QLatin1Char('+')))
        return false;
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    if (!ok)
        return false;
    value = v;
    return true;
}

bool CliArguments::toUInt32(const QString& text, uint32_t& value)
{
    // A '-' is refused as well, so even "-0" does not pass.
    if (text.isEmpty() || text.trimmed() != text || text.startsWith(QLatin1Char('+'))
        || text.startsWith(QLatin1Char('-')))
        return false;
    bool ok = false;
    const uint v = text.toUInt(&ok, 10);
    if (!ok)
        return false;
    value = v;
    return true;
}

bool CliArguments::toFloat(const QString& text, float& value)
{
    if (text.isEmpty() || text.trimmed() != text)
        return false;
    bool ok = false;
    const double v = text.toDouble(&ok); // C locale
    // The range is tested before narrowing: 1e39 is a finite double but exceeds the float maximum
    // of about 3.4e38. The isfinite test stops "inf" and "nan".
    if (!ok || !std::isfinite(v) || std::fabs(v) > double(std::numeric_limits<float>::max()))
        return false;
    value = float(v);
    return true;
}

bool CliArguments::toSize(const QString& text, int& width, int& height)
{
    const QStringList parts = text.split(QLatin1Char('x'));
    int w = 0, h = 0;
    // "512x256" gives two parts; "512" gives one and "1x2x3" three, and both are refused. The
    // separator is a lower-case x only.
    if (parts.size() != 2 || !toInt(parts[0], w) || !toInt(parts[1], h) || w < 1 || h < 1)
        return false;
    width = w;
    height = h;
    return true;
}

bool CliArguments::toLayerMode(const QString& name, ProjectData::LayerMode& mode)
{
    using ProjectData::LayerMode;
    // "Ambient Occlusion" becomes "ambientocclusion" here, so the comparisons need only lower-case
    // names without spaces.
    const QString n = name.toLower().remove(QLatin1Char(' '));
    if (n == QLatin1String("color") || n == QLatin1String("colour"))
        mode = LayerMode::Color;
    else if (n == QLatin1String("normal"))
        mode = LayerMode::Normal;
    else if (n == QLatin1String("height") || n == QLatin1String("heightmap") || n == QLatin1String("displacement"))
        mode = LayerMode::HeightMap;
    else if (n == QLatin1String("roughness"))
        mode = LayerMode::Roughness;
    else if (n == QLatin1String("metalness"))
        mode = LayerMode::Metalness;
    else if (n == QLatin1String("ambientocclusion") || n == QLatin1String("ao"))
        mode = LayerMode::AmbientOcclusion;
    else
        return false;
    return true;
}
