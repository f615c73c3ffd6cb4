// The started window as a user sees it: where the docks are, that nothing overlaps and that
// the texts of buttons and labels fit. The test saves the window's picture beside the test
// program (screens/started-window.png) for people to look at.
#include "WindowFixture.h"

#include <QDockWidget>
#include <QLabel>
#include <QPushButton>
#include <QTest>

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
