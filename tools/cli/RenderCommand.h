// The "render" verb of morvia-cli: renders the 3D preview offscreen into an image file, for
// material thumbnails in pipelines.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class ConsoleReporter;
class QCoreApplication;

// morvia-cli render --out FILE.png [--model cube|sphere|plane|cylinder|bridge|tree|MESHFILE]
//     [--lighting 0-5] [--environment 0-2] [--envmap 0-2] [--size WxH] [--normal NAME]
//     [--ambient V] [--envmap-scaler V] [--background color|environment] NAME=FILE ...
// Layers are named as the surface layer modes name them: Color, Normal, Height, Roughness,
// Metalness, AmbientOcclusion. Settings not given keep the preview's initial values.
//
// Needs an X display (Xvfb will do): the preview is an OpenGL widget. Without one, or without
// a usable OpenGL context, it fails with one line and exit status 2, like every other error.
class RenderCommand {
public:
    static const char* summary();
    static QString help();

    // True when the command line asks for this verb: main then makes the widget application
    // object through makeApplication instead of a core one.
    static bool wants(int argc, char** argv);
    // Checks that a display can be reached, sets up desktop OpenGL 2.1 with shared contexts and
    // creates the application. Null, with a one-line reason in error, when there is no display.
    static std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv, QString& error);

    int run(const QStringList& args, ConsoleReporter& console);
};
