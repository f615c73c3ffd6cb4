// The started window as a user sees it: where the docks are, that nothing overlaps and that
// the texts of buttons and labels fit. The test saves the window's picture beside the test
// program (screens/started-window.png) for people to look at.
#include "WindowFixture.h"

#include "MixedSurfaceData.h"
#include "ProjectModel.h"
#include "SurfaceData.h"
#include "SurfaceModelItem.h"
#include "TextureModelItem.h"
#include "UtilityMapModelItem.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>

namespace {

QRect inWindow(QWidget* w, QWidget* window)
{
    return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

} // namespace

TEST_F(WindowTest, StartedWindowPlacesTheDocksWithoutOverlapAndTextsFit)
{
    window->resize(1325, 1180);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QTest::qWait(100);

    auto* messages = window->findChild<QDockWidget*>(QStringLiteral("System Messages"));
    const QRect properties = inWindow(ui()->DockWidget_Properties, window);
    const QRect log = inWindow(messages, window);
    const QRect central = inWindow(ui()->centralWidget, window);
    QDockWidget* bottomDock
        = ui()->ProjectBrowserDockWidget->isVisible() ? ui()->ProjectBrowserDockWidget : ui()->Preview3DDockWidget;
    const QRect bottom = inWindow(bottomDock, window);

    // Left column: Properties above System Messages; the centre right of it, the bottom docks
    // below the centre and right of the left column (the left area owns both left corners).
    EXPECT_LT(properties.bottom(), log.top());
    EXPECT_LT(properties.right(), central.left());
    EXPECT_LT(log.right(), bottom.left());
    EXPECT_LT(central.bottom(), bottom.top());
    EXPECT_GE(properties.width(), 328);
    const QRect rects[] = { properties, log, central, bottom };
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            EXPECT_FALSE(rects[i].intersects(rects[j])) << i << " overlaps " << j;

    // Every visible push button and label shows its whole text.
    int checked = 0;
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (!button->isVisibleTo(window) || button->text().isEmpty() || !button->isVisible())
            continue;
        const int needed = button->fontMetrics().horizontalAdvance(button->text());
        EXPECT_LE(needed, button->width()) << button->objectName().toStdString();
        ++checked;
    }
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty() || label->wordWrap())
            continue;
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width()) << label->text().toStdString();
        ++checked;
    }
    EXPECT_GT(checked, 10);

    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screens");
    QDir().mkpath(dir);
    window->grab().save(dir + QStringLiteral("/started-window.png"));
}

TEST_F(WindowTest, StartingSizeIsTheDesignedOneWhereItFitsAndNeverLargerThanTheScreen)
{
    const QSize available = QGuiApplication::primaryScreen()->availableGeometry().size();
    const QSize designed(1325, 1180);
    EXPECT_EQ(window->size(), designed.boundedTo(available));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_LE(window->height(), available.height());
    EXPECT_LE(window->width(), available.width());
    // The bottom docks start at two fifths of the window, not at their contents' preferred
    // height, which left the 2D views a strip of a quarter of the window on such a screen.
    EXPECT_GE(window->centralWidget()->height(), window->height() / 2);
    EXPECT_GE(ui()->Preview3DDockWidget->height(), ui()->Preview3DDockWidget->minimumHeight());
}

TEST_F(WindowTest, ThreeDPreviewControlsShowTheirWholeTexts)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ui()->Preview3DDockWidget->raise();
    auto* tabs = ui()->Preview3DDockWidget->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    ASSERT_NE(tabs, nullptr);
    int checked = 0;
    for (int page = 0; page < tabs->count(); ++page) {
        tabs->setCurrentIndex(page);
        QTest::qWait(50);
        for (QComboBox* combo : tabs->currentWidget()->findChildren<QComboBox*>()) {
            if (!combo->isVisible())
                continue;
            QStyleOptionComboBox option;
            option.initFrom(combo);
            const QRect field
                = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
            for (int i = 0; i < combo->count(); ++i)
                EXPECT_LE(combo->fontMetrics().horizontalAdvance(combo->itemText(i)), field.width())
                    << combo->objectName().toStdString() << ": " << combo->itemText(i).toStdString();
            ++checked;
        }
        for (QLabel* label : tabs->currentWidget()->findChildren<QLabel*>()) {
            if (!label->isVisible() || label->text().isEmpty() || label->wordWrap())
                continue;
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width())
                << label->text().toStdString();
            ++checked;
        }
    }
    EXPECT_GE(checked, 4);
}

TEST_F(WindowTest, SystemMessagesFollowTheNewestLineWhileTheReaderIsAtTheEnd)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* log = window->findChild<QTextEdit*>(QStringLiteral("SystemMessagesLog"));
    auto* dock = window->findChild<QDockWidget*>(QStringLiteral("System Messages"));
    ASSERT_NE(log, nullptr);
    QScrollBar* bar = log->verticalScrollBar();
    auto post = [&](int count) {
        for (int i = 0; i < count; ++i)
            window->onPrintMessage(
                QStringLiteral("Message %1 that is long enough to wrap when the dock becomes narrow").arg(i), 0);
        QTest::qWait(50);
    };
    post(60);
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    // The dock narrows (a panel opens) and widens again: the lines re-wrap, the log stays at its end.
    for (const int width : { 200, 420 }) {
        window->resizeDocks({ dock }, { width }, Qt::Horizontal);
        QTest::qWait(100);
        post(1);
        EXPECT_EQ(bar->value(), bar->maximum()) << width;
    }

    // The reader scrolls up: new lines do not move the text; back at the end it follows again.
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    const int readerAt = bar->value();
    ASSERT_LT(readerAt, bar->maximum());
    post(3);
    EXPECT_EQ(bar->value(), readerAt);
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    post(3);
    window->resizeDocks({ dock }, { 230 }, Qt::Horizontal);
    QTest::qWait(100);
    post(1);
    EXPECT_EQ(bar->value(), bar->maximum());
}

namespace {

// Where a control is shown inside its window: its rectangle cut by every ancestor's.
QRect shownPart(QWidget* w, QWidget* window)
{
    QRect r = inWindow(w, window);
    for (QWidget* a = w->parentWidget(); a && a != window; a = a->parentWidget())
        r &= inWindow(a, window);
    return r & window->rect();
}

// The controls a user works with: everything but the inner parts of compound widgets.
bool isControl(QWidget* w)
{
    if (w->objectName().startsWith(QLatin1String("qt_")))
        return false;
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (qobject_cast<QAbstractSpinBox*>(p) || qobject_cast<QComboBox*>(p))
            return false;
    return qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w) || qobject_cast<QComboBox*>(w)
        || qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QGroupBox*>(w)
        || qobject_cast<QSlider*>(w);
}

QSize textSize(const QWidget* w, const QString& text)
{
    return w->fontMetrics().size(Qt::TextShowMnemonic, text);
}

// Every control of the panel is shown, can be scrolled into view and shows its whole text;
// each fault is reported with the control's name, what it shows and where.
void expectReachableAndReadable(QWidget* panel, QWidget* window, const std::string& where)
{
    for (QWidget* w : panel->findChildren<QWidget*>()) {
        if (!isControl(w))
            continue;
        const std::string name = w->objectName().isEmpty()
            ? std::string(w->metaObject()->className()) + " \"" + w->property("text").toString().toStdString() + "\""
            : w->objectName().toStdString();
        SCOPED_TRACE(where + ": " + name);
        EXPECT_TRUE(w->isVisibleTo(window));
        if (!w->isVisibleTo(window))
            continue;
        // Scroll every area it lies in so that it is in view, innermost first.
        for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(p))
                area->ensureWidgetVisible(w, 0, 0);
        QApplication::processEvents();
        if (!qobject_cast<QGroupBox*>(w)) {
            EXPECT_EQ(shownPart(w, window).size(), w->size())
                << "shown " << shownPart(w, window).width() << " x " << shownPart(w, window).height() << " of "
                << w->width() << " x " << w->height();
        }
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->text().isEmpty() || label->textFormat() == Qt::RichText)
                continue;
            if (label->wordWrap())
                EXPECT_LE(label->heightForWidth(label->width()), label->height());
            else
                EXPECT_LE(textSize(label, label->text()).width(), label->contentsRect().width());
        } else if (auto* check = qobject_cast<QCheckBox*>(w)) {
            EXPECT_LE(check->sizeHint().width(), check->width());
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            if (!button->text().isEmpty()) {
                EXPECT_LE(textSize(button, button->text()).width(), button->width());
                EXPECT_LE(textSize(button, button->text()).height(), button->height());
            }
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            QStyleOptionComboBox option;
            option.initFrom(combo);
            const QRect field
                = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
            for (int i = 0; i < combo->count(); ++i)
                EXPECT_LE(combo->fontMetrics().horizontalAdvance(combo->itemText(i)), field.width())
                    << combo->itemText(i).toStdString();
        } else if (auto* spin = qobject_cast<QAbstractSpinBox*>(w)) {
            EXPECT_LE(spin->minimumSizeHint().width(), spin->width());
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            EXPECT_LE(edit->fontMetrics().horizontalAdvance(edit->text()), edit->width() - 8);
        } else if (auto* box = qobject_cast<QGroupBox*>(w)) {
            EXPECT_LE(box->fontMetrics().horizontalAdvance(box->title()), box->width());
        }
    }
}

} // namespace

// At the size the window opens with on a 1600 x 1000 screen, every panel kind, with every
// method's parameter panel, shows each of its controls whole, or lets the user scroll to it.
// The pictures go beside the test program (screens/panel-*.png) for people to look at.
TEST_F(WindowTest, EveryPanelControlIsReachableAndReadableAtTheOpeningSize)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screens");
    QDir().mkpath(dir);

    // A colour, a normal and a height layer; a mask; a mixed surface of two such surfaces.
    const char* names[] = { "wall_col.png", "wall_nor.png", "wall_height.png", "mask.png" };
    for (const char* f : names)
        ASSERT_TRUE(AppTest::writeRampImage(path(QLatin1String(f)), 96, 80, PixelFormat::RGB));
    QList<TextureModelItem*> textures;
    for (const char* f : names)
        textures << window->importTextureFiles({ path(QLatin1String(f)) });
    auto addSurface = [&](const QString& name, bool masked) {
        ProjectData::SurfaceData* surface = window->project()->addSurface(name);
        surface->Masked = masked;
        const std::pair<const char*, ProjectData::LayerMode> layers[] = { { "Color", ProjectData::LayerMode::Color },
            { "Normal", ProjectData::LayerMode::Normal }, { "Height", ProjectData::LayerMode::HeightMap } };
        for (int i = 0; i < 3; ++i) {
            ProjectData::SurfaceLayer& layer = surface->addLayer();
            layer.name = QLatin1String(layers[i].first);
            layer.mode = layers[i].second;
            layer.texture = textures[i]->texture;
        }
        if (masked)
            surface->maskTexture = textures[3]->texture;
        auto* item = new SurfaceModelItem(surface->name, surface, window->model());
        window->model()->item(0)->appendRow(item);
        return item;
    };
    SurfaceModelItem* standard = addSurface(QStringLiteral("Wall"), false);
    SurfaceModelItem* masked = addSurface(QStringLiteral("Moss"), true);
    ProjectData::MixedSurfaceData* mixed = window->project()->addMixedSurface(QStringLiteral("WallMossMix"));
    mixed->Masked = true;
    mixed->whiteSurface = standard->surface;
    mixed->blackSurface = masked->surface;
    mixed->maskTexture = textures[3]->texture;
    auto* mixedItem = new SurfaceModelItem(mixed->name, mixed, window->model());
    window->model()->item(0)->appendRow(mixedItem);

    const std::pair<const char*, SurfaceModelItem*> kinds[]
        = { { "standard", standard }, { "masked", masked }, { "mixed", mixedItem } };
    const QString methods[] = { ProjectData::SurfaceData::kBlendedName, ProjectData::SurfaceData::kCutoutName,
        ProjectData::SurfaceData::kOptimisedName };
    for (const auto& [kind, item] : kinds) {
        for (const QString& method : methods) {
            window->openLibraryItem(item);
            QWidget* panel = access->currentPanel();
            auto* methodBox = panel->findChild<QComboBox*>(QStringLiteral("SynthesisMethod"));
            ASSERT_NE(methodBox, nullptr);
            methodBox->setCurrentText(method);
            ASSERT_EQ(item->surface->synthesizerMode(), method);
            QTest::qWait(50); // the replaced layer panels go, the layouts settle
            // The picture with the panel scrolled to its top, before the walk scrolls it.
            for (QScrollArea* area : panel->findChildren<QScrollArea*>())
                area->verticalScrollBar()->setValue(0);
            QTest::qWait(20);
            const QString file = QStringLiteral("/panel-%1-%2.png").arg(QLatin1String(kind), method.section(' ', -1));
            window->grab().save(dir + file.toLower());
            const std::string where = std::string(kind) + " / " + method.toStdString();
            expectReachableAndReadable(panel, window, where);
        }
    }
    // Another surface opens at the top of its panel; the same one keeps the place.
    window->openLibraryItem(standard);
    auto* scroll = access->currentPanel()->findChild<QScrollArea*>(QStringLiteral("PanelScrollArea"));
    ASSERT_NE(scroll, nullptr);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    ASSERT_GT(scroll->verticalScrollBar()->value(), 0);
    window->openLibraryItem(standard);
    EXPECT_GT(scroll->verticalScrollBar()->value(), 0);
    window->openLibraryItem(addSurface(QStringLiteral("Floor"), false));
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);

    // The texture, map and model panels.
    window->openLibraryItem(textures[0]);
    QTest::qWait(50);
    expectReachableAndReadable(access->currentPanel(), window, "texture");
    window->openLibraryItem(window->createUtilityMap(UtilityMapKind::Direction));
    QTest::qWait(50);
    expectReachableAndReadable(access->currentPanel(), window, "direction map");
    window->grab().save(dir + QStringLiteral("/panel-direction-map.png"));
    ASSERT_TRUE(AppTest::writeQuadObj(path(QStringLiteral("quad.obj"))));
    this->files.answers << QStringList { path(QStringLiteral("quad.obj")) };
    ui()->AddCustomModel->click();
    QTRY_COMPARE_WITH_TIMEOUT(window->model()->item(2)->rowCount(), 1, 5000);
    window->openLibraryItem(window->model()->item(2)->child(0));
    QTest::qWait(50);
    ASSERT_EQ(access->currentPanel(), access->modelPanel());
    expectReachableAndReadable(access->currentPanel(), window, "model");
}

// The dock widths the user drags come back at the next start.
TEST_F(WindowTest, DockLayoutComesBackAtTheNextStart)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const int designed = ui()->DockWidget_Properties->width();
    const int dragged = designed + 200;
    window->resizeDocks({ ui()->DockWidget_Properties }, { dragged }, Qt::Horizontal);
    QTest::qWait(50);
    ASSERT_NEAR(ui()->DockWidget_Properties->width(), dragged, 4);
    // A question about saving the untouched project is answered No.
    AppTest::answerNextModal([](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            box->button(QMessageBox::No)->click();
    });
    ASSERT_TRUE(window->close());

    access.reset();
    delete window;
    window = new MainWindow();
    access = std::make_unique<MainWindowTestAccess>(window);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QTest::qWait(50);
    EXPECT_NEAR(ui()->DockWidget_Properties->width(), dragged, 4);
}
