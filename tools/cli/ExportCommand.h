// The "export" verb of morvia-cli: a surface as a glTF 2.0 material on a model, with the layer
// files of an engine preset.
#pragma once

#include <QString>
#include <QStringList>

class ConsoleReporter;

// morvia-cli export --out DIR [--preset gltf|unreal|unity] [--model sphere|plane|...|MESHFILE]
//     [--format gltf|glb] [--tiling U[,V]] [--roughness V] [--metalness V]
//     (--project DIR --surface NAME [--seed N] | [--name NAME] [--normal opengl|directx] NAME=FILE ...)
// The surface is a saved project's surface, generated first as "synth --project" generates it,
// or a set of layer files (the outputs of "synth"). The export goes into DIR/<surface name
// made safe>/ and replaces an earlier export there whole. Exit status 0 done, 2 bad arguments,
// unreadable inputs or an unknown surface or model (nothing written), 1 a failed generation or
// write (nothing written), 130 interrupted.
class ExportCommand {
public:
    static const char* summary();
    static QString help();

    int run(const QStringList& args, ConsoleReporter& console);
};
