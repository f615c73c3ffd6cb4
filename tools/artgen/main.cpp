// morvia-artgen: draws every icon and picture of the desktop program. All artwork of Morvia is
// made here from simple shapes, so nothing in resources/ comes from another program.
//   morvia-artgen RESOURCES_DIR
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

#include <cstdio>
#include <functional>

namespace {

// Renders a fixed set of pictures without a display and stores them as PNG files below one folder.
// main fills outRoot, then gives save a relative path, a size and a Drawing for each picture; save
// owns the canvas and painter, runs the Drawing at once and writes the result. The helpers leave
// their pen and brush set on the painter, so later steps in the same picture must set their own.
// outRoot must be filled before the first save, and the QGuiApplication must exist before text is
// drawn.
QString outRoot;
int written = 0;

using Drawing = std::function<void(QPainter&, int)>;

// Draws at size x size on a transparent background and saves under outRoot/relativePath.
void save(const QString& relativePath, int size, const Drawing& draw, int height = 0)
{
    // A height of 0 means a square picture. The Drawing receives only the width, so one for an
    // oblong picture must know its height itself.
    const int h = height > 0 ? height : size;
    QImage image(size, h, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so without this fill the areas left unpainted would
    // show garbage.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    draw(p, size);
    // The painter must be finished before the image is saved, so that its work is complete in the
    // pixels.
    p.end();
    const QString path = outRoot + QLatin1Char('/') + relativePath;
    // Saving an image does not create folders, so the parent path is made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // For PNG, Qt takes the quality as a choice of compression: a low value gives a smaller file,
    // and the pixels stay the same.
    if (!image.save(path, "PNG", 9))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    ++written;
}

// The Morvia emblem: a tile of three offset patches, the idea of patch-based synthesis.
void emblem(QPainter& p, QRectF r)
{
    QLinearGradient bg(r.topLeft(), r.bottomRight());
    bg.setColorAt(0, QColor(70, 110, 170));
    bg.setColorAt(1, QColor(30, 50, 90));
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(r, r.width() * 0.18, r.width() * 0.18);
    const QColor patch[3] = { QColor(230, 170, 60), QColor(121, 155, 227), QColor(200, 200, 200) };
    // The patch side follows the width alone, while the positions follow width and height, so r
    // should be square. For a 100 wide tile the patches are 34 wide and start at x 16, 46 and 28.
    const double s = r.width() * 0.34;
    const QPointF at[3] = { { 0.16, 0.18 }, { 0.46, 0.30 }, { 0.28, 0.52 } };
    for (int i = 0; i < 3; ++i) {
        QRectF q(r.left() + at[i].x() * r.width(), r.top() + at[i].y() * r.height(), s, s);
        QColor c = patch[i];
        // The patches overlap and are painted in order; the slight transparency lets an earlier
        // one show through a later one.
        c.setAlpha(220);
        p.setBrush(c);
        p.setPen(QPen(QColor(20, 20, 30), r.width() * 0.02));
        p.drawRoundedRect(q, s * 0.12, s * 0.12);
    }
}

void ball(QPainter& p, QRectF r, QColor light, QColor dark)
{
    // The light centre sits up and to the left of the middle. For a ball 100 wide it is 25.5 from
    // the middle, so the far rim is 75.5 away; the gradient ends at 60 and the rest keeps the dark
    // colour.
    QRadialGradient g(r.center() - QPointF(r.width() * 0.18, r.height() * 0.18), r.width() * 0.6);
    g.setColorAt(0, light);
    g.setColorAt(1, dark);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(r);
}

// A large picture with the emblem, the program name and a subtitle (splash and About).
void poster(QPainter& p, int w, int h, const QString& subtitle)
{
    QLinearGradient bg(0, 0, 0, h);
    bg.setColorAt(0, QColor(58, 58, 62));
    bg.setColorAt(1, QColor(28, 28, 30));
    p.fillRect(0, 0, w, h, bg);
    // A faint patch pattern behind the text.
    p.setPen(Qt::NoPen);
    // Squares of 36 on a grid of 40 leave gaps of 4. Odd rows are shifted by 20, half a step, like
    // bricks; what passes the right edge is cut off by the canvas.
    for (int y = 0; y < h; y += 40)
        for (int x = 0; x < w; x += 40) {
            const int k = (x * 7 + y * 13) % 5;
            p.setBrush(QColor(90 + k * 8, 90 + k * 8, 100 + k * 10, 40));
            p.drawRect(x + (y / 40 % 2) * 20, y, 36, 36);
        }
    // With h = 320 the emblem covers y from 80 to 240, centred beside the text.
    emblem(p, QRectF(40, h / 2.0 - 80, 160, 160));
    // The emblem leaves its dark outline pen behind, and text is drawn with the pen, so a light
    // one is needed here.
    p.setPen(QColor(230, 230, 230));
    QFont title(QStringLiteral("DejaVu Sans"), 48, QFont::Bold);
    p.setFont(title);
    // The title stands on the bottom of a box ending at h / 2, and the subtitle starts 6 pixels
    // below it, so the two lines stay together whatever the height.
    p.drawText(QRectF(230, h / 2.0 - 80, w - 250, 80), Qt::AlignLeft | Qt::AlignBottom, QStringLiteral("Morvia"));
    QFont sub(QStringLiteral("DejaVu Sans"), 14);
    p.setFont(sub);
    p.setPen(QColor(177, 177, 177));
    // Line breaks in the subtitle are kept, and longer lines also wrap at the box width, 350 for a
    // 600 wide picture.
    p.drawText(QRectF(232, h / 2.0 + 6, w - 250, 100), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, subtitle);
}

// Icon families drawn in the light grey of the dark theme; hover and selected variants tint it.
QColor tone(int variant)
{
    // The numbers are the positions in the variants list in main; any other value gives the normal
    // grey.
    switch (variant) {
    case 1:
        return QColor(235, 235, 235); // hover
    case 2:
        return QColor(255, 170, 0); // selected
    default:
        return QColor(177, 177, 177);
    }
}

// Chooses the shape by name and draws it in outline. A name that matches no branch draws nothing,
// which would give an empty picture without an error, so the names in main must match these
// exactly.
void modelGlyph(QPainter& p, int s, const QString& kind, QColor c)
{
    p.setPen(QPen(c, s * 0.06, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // m is the margin and w the side of the box inside it: for s = 48 they are 8.64 and 30.72. The
    // margin also holds the half of the pen width that falls outside the box.
    const double m = s * 0.18, w = s - 2 * m;
    if (kind == QLatin1String("Cube")) {
        // The front face is w - d wide and the back is shifted by d up and to the right, so both
        // together fill the box exactly.
        const double d = w * 0.3;
        QRectF front(m, m + d, w - d, w - d);
        p.drawRect(front);
        p.drawLine(front.topLeft(), front.topLeft() + QPointF(d, -d));
        p.drawLine(front.topRight(), front.topRight() + QPointF(d, -d));
        // The edge from the bottom left corner is left out, as are the back's left and bottom
        // edges: they would be hidden behind the front.
        p.drawLine(front.bottomRight(), front.bottomRight() + QPointF(d, -d));
        p.drawLine(front.topLeft() + QPointF(d, -d), front.topRight() + QPointF(d, -d));
        p.drawLine(front.topRight() + QPointF(d, -d), front.bottomRight() + QPointF(d, -d));
    } else if (kind == QLatin1String("Sphere")) {
        p.drawEllipse(QRectF(m, m, w, w));
        // 0.35 plus half of 0.3 is 0.5, so the two narrow ellipses are centred and read as equator
        // and meridian.
        p.drawEllipse(QRectF(m, m + w * 0.35, w, w * 0.3));
        p.drawEllipse(QRectF(m + w * 0.35, m, w * 0.3, w));
    } else if (kind == QLatin1String("Cylinder")) {
        p.drawEllipse(QRectF(m, m, w, w * 0.28));
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. From
        // 180 through another 180 gives the lower half, the visible front of the base.
        p.drawArc(QRectF(m, m + w * 0.72, w, w * 0.28), 180 * 16, 180 * 16);
        // The sides join the widest points of the two ellipses, whose centres lie at 0.14 and 0.72
        // + 0.14 = 0.86 of the box.
        p.drawLine(QPointF(m, m + w * 0.14), QPointF(m, m + w * 0.86));
        p.drawLine(QPointF(m + w, m + w * 0.14), QPointF(m + w, m + w * 0.86));
    } else if (kind == QLatin1String("Plane")) {
        QPolygonF q;
        q << QPointF(m + w * 0.25, m + w * 0.25) << QPointF(m + w, m + w * 0.25) << QPointF(m + w * 0.75, m + w * 0.75)
          << QPointF(m, m + w * 0.75);
        p.drawPolygon(q);
    } else if (kind == QLatin1String("Bridge")) {
        QPainterPath arch;
        arch.moveTo(m, m + w * 0.9);
        arch.lineTo(m, m + w * 0.35);
        arch.lineTo(m + w, m + w * 0.35);
        arch.lineTo(m + w, m + w * 0.9);
        p.drawPath(arch);
        // The arc's full ellipse reaches below the box, but only its upper half is drawn. That
        // half ends at 0.5 + 0.4 = 0.9 of the box, level with the feet of the bridge.
        p.drawArc(QRectF(m + w * 0.18, m + w * 0.5, w * 0.64, w * 0.8), 0, 180 * 16);
    } else if (kind == QLatin1String("Tree")) {
        p.drawLine(QPointF(s / 2.0, m + w), QPointF(s / 2.0, m + w * 0.55));
        QPolygonF crown;
        crown << QPointF(s / 2.0, m) << QPointF(m + w, m + w * 0.6) << QPointF(m, m + w * 0.6);
        p.drawPolygon(crown);
    } else if (kind == QLatin1String("Custom")) {
        QPolygonF star;
        for (int i = 0; i < 10; ++i) {
            // Ten corners 36 degrees apart alternate between radius 0.5 w and 0.2 w. The start at
            // -90 degrees points the first tip up, since y grows downwards.
            const double a = -M_PI / 2 + i * M_PI / 5, r = (i % 2 ? 0.2 : 0.5) * w;
            star << QPointF(s / 2.0 + r * std::cos(a), s / 2.0 + r * std::sin(a));
        }
        p.drawPolygon(star);
    }
}

// Draws a shaft and two barbs with the painter's current pen, so the caller sets colour and width
// first.
void arrow(QPainter& p, QPointF from, QPointF to, double head)
{
    p.drawLine(from, to);
    const QPointF d = to - from;
    const double len = std::hypot(d.x(), d.y());
    // Two equal points have no direction; leaving here avoids a division by zero and draws no
    // head.
    if (len <= 0)
        return;
    // u points along the shaft and n across it, both of length 1. For a head of 10 on an arrow to
    // the right, the barbs end 10 behind the tip and 6 to either side.
    const QPointF u = d / len, n(-u.y(), u.x());
    p.drawLine(to, to - u * head + n * head * 0.6);
    p.drawLine(to, to - u * head - n * head * 0.6);
}

// Icons of the 2D view toggles and the tool buttons: one glyph per name.
void toolGlyph(QPainter& p, int s, const QString& kind)
{
    // Tools have one tone only, unlike the models; the file name carries no variant.
    const QColor c = tone(0);
    p.setPen(QPen(c, s * 0.07, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const double m = s * 0.15, w = s - 2 * m;
    if (kind == QLatin1String("ShowGuideImage")) {
        p.drawRect(QRectF(m, m, w, w));
        p.drawLine(QPointF(m, m + w * 0.8), QPointF(m + w * 0.4, m + w * 0.4));
        p.drawLine(QPointF(m + w * 0.4, m + w * 0.4), QPointF(m + w, m + w * 0.9));
        p.drawEllipse(QRectF(m + w * 0.6, m + w * 0.15, w * 0.2, w * 0.2));
    } else if (kind == QLatin1String("ShowDestImg")) {
        QLinearGradient g(m, m, m + w, m + w);
        g.setColorAt(0, QColor(230, 170, 60));
        g.setColorAt(1, QColor(121, 155, 227));
        p.setBrush(g);
        p.drawRect(QRectF(m, m, w, w));
    } else if (kind == QLatin1String("ShowUV")) {
        // Four lines each way, at 0, 1/3, 2/3 and 1, enclose three cells by three.
        for (int i = 0; i <= 3; ++i) {
            p.drawLine(QPointF(m + w * i / 3.0, m), QPointF(m + w * i / 3.0, m + w));
            p.drawLine(QPointF(m, m + w * i / 3.0), QPointF(m + w, m + w * i / 3.0));
        }
        p.drawLine(QPointF(m, m + w), QPointF(m + w, m));
    } else if (kind == QLatin1String("ShowDirections") || kind == QLatin1String("DirectionBrush")) {
        // The view toggle and the brush share this glyph, as do the scale and mask pairs below.
        // The arrows start at 0.2, 0.5 and 0.8 of the height and each rises by 0.1.
        for (int i = 0; i < 3; ++i)
            arrow(p, QPointF(m, m + w * (0.2 + 0.3 * i)), QPointF(m + w, m + w * (0.1 + 0.3 * i)), w * 0.22);
    } else if (kind == QLatin1String("ShowScale") || kind == QLatin1String("ScaleBrush")) {
        p.drawRect(QRectF(m, m + w * 0.5, w * 0.5, w * 0.5));
        p.drawRect(QRectF(m, m, w, w));
        // The arrow runs from the small square's upper right corner to that of the large one, to
        // suggest growth.
        arrow(p, QPointF(m + w * 0.45, m + w * 0.55), QPointF(m + w * 0.9, m + w * 0.1), w * 0.25);
    } else if (kind == QLatin1String("ShowMask") || kind == QLatin1String("OutMaskBrush")) {
        p.setBrush(c);
        // Starting at 90 degrees and sweeping 180 anticlockwise fills the left half of the circle.
        p.drawPie(QRectF(m, m, w, w), 90 * 16, 180 * 16);
        // The fill is switched off again, or the outline below would fill the whole disc and hide
        // the half.
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(m, m, w, w));
    } else if (kind == QLatin1String("Load")) {
        p.drawRect(QRectF(m, m + w * 0.55, w, w * 0.45));
        arrow(p, QPointF(s / 2.0, m), QPointF(s / 2.0, m + w * 0.75), w * 0.3);
    } else if (kind == QLatin1String("Save")) {
        p.drawRect(QRectF(m, m + w * 0.55, w, w * 0.45));
        // Same tray as Load with the arrow's ends swapped, so the head points out of it.
        arrow(p, QPointF(s / 2.0, m + w * 0.75), QPointF(s / 2.0, m), w * 0.3);
    } else if (kind == QLatin1String("Island")) {
        QPolygonF q;
        q << QPointF(m, m + w * 0.6) << QPointF(m + w * 0.3, m) << QPointF(m + w, m + w * 0.2)
          << QPointF(m + w * 0.7, m + w);
        p.setBrush(QColor(177, 177, 177, 90));
        p.drawPolygon(q);
    }
}

// Lighting presets: a ball lit as the preset lights it.
void preset(QPainter& p, int s, int kind)
{
    p.fillRect(0, 0, s, s, kind == 5 ? QColor(128, 153, 179) : QColor(10, 10, 10));
    const QRectF r(s * 0.12, s * 0.12, s * 0.76, s * 0.76);
    // Kinds 0 to 4 have their own colours and 5 takes the default branch. Kind 0 uses the same
    // colour twice, which gives a flat disc without shading.
    switch (kind) {
    case 0:
        ball(p, r, QColor(200, 200, 200), QColor(200, 200, 200));
        break;
    case 1:
        ball(p, r, QColor(230, 220, 200), QColor(40, 35, 30));
        break;
    case 2:
        ball(p, r, QColor(255, 255, 255), QColor(40, 40, 45));
        break;
    case 3:
        ball(p, r, QColor(255, 250, 240), QColor(20, 20, 25));
        break;
    case 4:
        ball(p, r, QColor(220, 220, 230), QColor(90, 100, 140));
        break;
    default:
        ball(p, r, QColor(255, 255, 255), QColor(60, 70, 90));
        break;
    }
    // The highlight goes over the finished ball, near its light centre at about 0.36 s. It fades
    // to zero alpha at the ellipse's own radius, so no edge shows, and ball has already switched
    // the pen off.
    if (kind >= 2) {
        // Specular highlight.
        QRadialGradient h(QPointF(s * 0.38, s * 0.36), s * 0.12);
        h.setColorAt(0, QColor(255, 255, 255, 230));
        h.setColorAt(1, QColor(255, 255, 255, 0));
        p.setBrush(h);
        p.drawEllipse(QPointF(s * 0.38, s * 0.36), s * 0.12, s * 0.12);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before the QGuiApplication, which picks its platform plugin when constructed;
    // offscreen needs no display server.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Checked after the application is built, because Qt removes the options it knows from argc
    // and argv.
    if (argc != 2) {
        std::fprintf(stderr, "usage: morvia-artgen RESOURCES_DIR\n");
        return 2;
    }
    outRoot = QString::fromLocal8Bit(argv[1]);

    // Program icon, splash, About picture and the note bubble.
    for (int size : { 16, 32, 64, 128 })
        save(QStringLiteral("icons/SoftwareIcons/Morvia_SI1_%1.png").arg(size), size,
            [](QPainter& p, int s) { emblem(p, QRectF(0, 0, s, s)); });
    // The drawing ignores the size it is given and repeats 600 x 320, so these numbers and the two
    // arguments of save must change together.
    save(
        QStringLiteral("images/Splash.png"), 600,
        [](QPainter& p, int) { poster(p, 600, 320, QStringLiteral("Multilayer texture synthesis\nStarting ...")); },
        320);
    save(
        QStringLiteral("images/About.png"), 600,
        [](QPainter& p, int) {
            poster(p, 600, 320,
                QStringLiteral("Version 0.1.7\nMultilayer texture synthesis with direction, scale and mask "
                               "maps.\nClick to close."));
        },
        320);
    save(
        QStringLiteral("images/NoteBackground.png"), 500,
        [](QPainter& p, int) {
            QPainterPath bubble;
            bubble.addRoundedRect(QRectF(10, 4, 480, 100), 18, 18);
            QPolygonF tail;
            // The tail starts at y 100, 4 pixels inside the body that ends at 104, and its tip at
            // 120 leaves room for the pen within the 123 high canvas.
            tail << QPointF(40, 100) << QPointF(30, 120) << QPointF(70, 100);
            bubble.addPolygon(tail);
            bubble = bubble.simplified();
            p.setPen(QPen(QColor(60, 60, 60), 2));
            p.setBrush(QColor(245, 240, 200));
            p.drawPath(bubble);
        },
        123);

    // General widget pictures of the style sheet.
    save(QStringLiteral("icons/GUIGeneral/down_arrow.png"), 12, [](QPainter& p, int s) {
        QPolygonF t;
        // For s = 12 the corners are (1, 3), (11, 3) and (6, 9): a triangle pointing down.
        t << QPointF(1, 3) << QPointF(s - 1, 3) << QPointF(s / 2.0, s - 3);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(177, 177, 177));
        p.drawPolygon(t);
    });
    save(QStringLiteral("icons/GUIGeneral/checkbox.png"), 12, [](QPainter& p, int s) {
        p.setPen(QPen(QColor(220, 220, 220), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // For s = 12 the tick runs through (2, 6), (5, 9) and (10, 2).
        p.drawPolyline(QPolygonF() << QPointF(2, s / 2.0) << QPointF(s / 2.0 - 1, s - 3) << QPointF(s - 2, 2));
    });

    // Library pictures.
    save(QStringLiteral("icons/LibraryIcons/StandardSurface128.png"), 128,
        [](QPainter& p, int s) { ball(p, QRectF(8, 8, s - 16, s - 16), QColor(200, 200, 200), QColor(60, 60, 60)); });
    save(QStringLiteral("icons/LibraryIcons/CustomModel128.png"), 128, [](QPainter& p, int s) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(70, 70, 75));
        p.drawRoundedRect(QRectF(4, 4, s - 8, s - 8), 16, 16);
        // modelGlyph sets its own pen and brush, so those of the background tile do not matter.
        modelGlyph(p, s, QStringLiteral("Custom"), QColor(230, 170, 60));
    });
    save(QStringLiteral("icons/LibraryIcons/DirectionMap128.png"), 128, [](QPainter& p, int s) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(128, 200, 128));
        p.drawRoundedRect(QRectF(4, 4, s - 8, s - 8), 16, 16);
        // The tile was drawn without a pen, and arrow would draw nothing visible unless one is set
        // here.
        p.setPen(QPen(QColor(20, 40, 20), 5, Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 4; ++i)
            arrow(p, QPointF(22, 28 + i * 24), QPointF(104, 18 + i * 24), 14);
    });
    save(QStringLiteral("icons/LibraryIcons/ScaleMap128.png"), 128, [](QPainter& p, int s) {
        QLinearGradient g(0, 0, s, 0);
        g.setColorAt(0, QColor(30, 30, 30));
        g.setColorAt(1, QColor(230, 230, 230));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRoundedRect(QRectF(4, 4, s - 8, s - 8), 16, 16);
        p.setPen(QPen(QColor(255, 170, 0), 5));
        // Without this the squares would be filled with the gradient. Both have their lower left
        // corner at (24, 104), so they read as one shape at two scales.
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(24, 64, 40, 40));
        p.drawRect(QRectF(24, 24, 80, 80));
    });

    // Models of the 3D preview, each in a normal, hover and selected tone.
    const char* models[] = { "Cube", "Sphere", "Cylinder", "Plane", "Bridge", "Tree", "Custom" };
    // The order must match the numbers in tone, because v picks both the file name ending and the
    // colour: v = 1 gives Cube_hover.png in the hover tone.
    const char* variants[] = { "", "_hover", "_selected" };
    for (const char* kind : models)
        for (int v = 0; v < 3; ++v)
            save(QStringLiteral("icons/Models/%1%2.png").arg(QLatin1String(kind), QLatin1String(variants[v])), 48,
                [kind, v](QPainter& p, int s) { modelGlyph(p, s, QLatin1String(kind), tone(v)); });

    // View toggles and map tools.
    const char* tools[] = { "ShowGuideImage", "ShowDestImg", "ShowUV", "ShowDirections", "ShowScale", "ShowMask",
        "DirectionBrush", "ScaleBrush", "OutMaskBrush", "Load", "Save", "Island" };
    // Each name serves as the file name and as the key for toolGlyph, so a new tool needs an entry
    // here and a branch there.
    for (const char* kind : tools)
        save(QStringLiteral("icons/Tools/%1.png").arg(QLatin1String(kind)), 32,
            [kind](QPainter& p, int s) { toolGlyph(p, s, QLatin1String(kind)); });

    // Lighting presets, in the order of their buttons.
    for (int k = 0; k < 6; ++k)
        save(QStringLiteral("icons/Presets/Preset%1.png").arg(k), 40, [k](QPainter& p, int s) { preset(p, s, k); });

    std::printf("%d pictures written to %s\n", written, qPrintable(outRoot));
    return 0;
}
