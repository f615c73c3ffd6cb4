// The System Messages log: one coloured paragraph per message; and the transient note.
#include "MainWindow.h"

#include "NoteWidget.h"

#include <QTextEdit>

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
    logWidget->setFontWeight(weight);
    logWidget->setTextColor(colour);
}

void MainWindow::onPrintNote(QString note, int posX, int posY)
{
    noteWidget->move(posX, posY);
    noteWidget->setNoteText(note);
}
