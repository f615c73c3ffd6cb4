// Morvia's desktop program. Until the main window exists this is a placeholder that proves
// the whole stack (Qt widgets, OpenGL, the image core) links and runs.
#include "Image.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Image probe(4, 4, PixelFormat::RGB);
    QLabel label(QStringLiteral("Morvia %1: image core ready (%2 channels).").arg(QStringLiteral("0.1")).arg(probe.channelCount()));
    label.setWindowTitle(QStringLiteral("Morvia"));
    label.resize(480, 120);
    label.show();
    return app.exec();
}
