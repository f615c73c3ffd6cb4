// Command-line splitting and value conversions shared by the verbs of morvia-cli.
#pragma once

#include "LayerMode.h"

#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdint>

// Splits a verb's arguments into options (in the order given) and positional arguments.
// Options are "--name value" or "--name=value" for value options and "--name" for flags; "--"
// ends the options. The converters accept exactly their form and nothing around it.
class CliArguments {
public:
    struct Option {
        QString name; // without the leading dashes
        QString value; // empty for flags
    };

    QVector<Option> options;
    QStringList positionals;

    // False, with a one-line reason in error, for an unknown option or a missing value.
    bool parse(const QStringList& args, const QSet<QString>& valueOptions, const QSet<QString>& flags, QString& error);

    bool has(const QString& name) const;

    // Decimal integer (optional '-'), within the int range.
    static bool toInt(const QString& text, int& value);
    static bool toUInt32(const QString& text, uint32_t& value);
    // A finite decimal number.
    static bool toFloat(const QString& text, float& value);
    // "WxH" with two positive integers.
    static bool toSize(const QString& text, int& width, int& height);
    // A layer named as the surface layer modes name them, any case, spaces ignored: Color
    // (Colour), Normal, Height (HeightMap, Displacement), Roughness, Metalness,
    // AmbientOcclusion (AO).
    static bool toLayerMode(const QString& name, ProjectData::LayerMode& mode);
};
