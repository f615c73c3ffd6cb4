// The started window as a user sees it: where the docks are, that nothing overlaps and that
// the texts of buttons and labels fit. The test saves the window's picture beside the test
// program (screens/started-window.png) for people to look at.
#include "WindowFixture.h"

#include <QComboBox>
#include <QDockWidget>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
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
