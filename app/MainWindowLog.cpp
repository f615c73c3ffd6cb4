// The System Messages log: one coloured paragraph per message; and the transient note.
#include "MainWindow.h"

#include "NoteWidget.h"

#include <QScrollBar>
#include <QTextEdit>

namespace {
const char* const followsEnd = "followsEnd";
}

void MainWindow::followLogEnd(QTextEdit* log)
{
    QScrollBar* bar = log->verticalScrollBar();
    log->setProperty(followsEnd, true);
    // A scroll the reader makes decides whether the log follows: away from the end it stays
    // where the reader put it; back at the end it follows again.
    connect(bar, &QAbstractSlider::actionTriggered, log,
        [log, bar](int) { log->setProperty(followsEnd, bar->sliderPosition() >= bar->maximum()); });
    connect(bar, &QAbstractSlider::valueChanged, log, [log, bar](int value) {
        if (value >= bar->maximum())
            log->setProperty(followsEnd, true);
    });
    // New lines and re-wrapped lines (the dock changed width) move the end.
    connect(bar, &QAbstractSlider::rangeChanged, log, [log, bar](int, int maximum) {
        if (log->property(followsEnd).toBool())
            bar->setValue(maximum);
    });
}

void MainWindow::onPrintMessage(QString message, int level)
{
    static const QColor levelColours[] = {
        QColor(255, 255, 255), // Info
        QColor(255, 128, 0), // Warning
        QColor(255, 0, 0), // Error
        QColor(121, 155, 227), // Success
    };
    if (!logWidget)
        return;
    // The colour of one message must not leak into the next.
    const int weight = logWidget->fontWeight();
    const QColor colour = logWidget->textColor();
    if (level >= 0 && level <= 3)
        logWidget->setTextColor(levelColours[level]);
    logWidget->append(message);
    if (logWidget->property(followsEnd).toBool())
        logWidget->verticalScrollBar()->setValue(logWidget->verticalScrollBar()->maximum());
    logWidget->setFontWeight(weight);
    logWidget->setTextColor(colour);
}

void MainWindow::onPrintNote(QString note, int posX, int posY)
{
    noteWidget->move(posX, posY);
    noteWidget->setNoteText(note);
}
