// Morvia's desktop program. Until the main window exists this is a placeholder that proves the
// stack (Qt widgets, the image core, the engine's output on disk) links and runs: it shows the
// example surface that `tools/dev.sh run` synthesised with morvia-cli, next to its input.
#include "ImageConversions.h"
#include "ImageFileInfo.h"
#include "ImageIO.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace {

// A captioned picture of an image file, or a note when the file cannot be read.
QWidget* picture(const QString& caption, const QString& path, int size)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    auto* label = new QLabel;
    ImageFileInfo info;
    Image image;
    if (loadImage(info, path, &image)) {
        std::unique_ptr<QImage> q(toQImage(image));
        label->setPixmap(QPixmap::fromImage(*q).scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } else {
        label->setText(QStringLiteral("(%1 not found)").arg(path));
    }
    layout->addWidget(label);
    layout->addWidget(new QLabel(caption));
    return box;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));

    QWidget window;
    window.setWindowTitle(QStringLiteral("Morvia"));
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral(
        "Morvia 0.1. The main window is still to come; meanwhile morvia-cli synthesised the example "
        "surface (data/Examples/StoneWall) into build/example-output/.")));
    auto* row = new QHBoxLayout;
    row->addWidget(picture(QStringLiteral("Input colour (512 x 512)"), QStringLiteral("data/Examples/StoneWall/Color.png"), 384));
    row->addWidget(picture(QStringLiteral("Generated colour (1024 x 1024)"), QStringLiteral("build/example-output/Color.png"), 384));
    layout->addLayout(row);
    window.show();
    return app.exec();
}
