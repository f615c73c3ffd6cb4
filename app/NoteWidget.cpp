// The transient note bubble.
#include "NoteWidget.h"

#include <QMouseEvent>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

// Shows a frameless bubble of read-only text that goes away by itself. setNoteText fills the text,
// shows the frame and starts the single-shot timer, whose timeout hides it; a mouse press stops
// the timer and hides it sooner.
NoteWidget::NoteWidget(QWidget* parent)
    : QFrame(parent)
    , textEdit(new QTextEdit)
    , hideTimer(new QTimer(this))
{
    // The style sheet selects the frame by this name. QTextEdit is a QFrame too, so a plain QFrame
    // rule would draw the bubble image behind the text again.
    setObjectName(QStringLiteral("NoteWidget"));
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(500);
    resize(500, 123);
    setStyleSheet(QStringLiteral("QFrame#NoteWidget { border-image: url(:/Images/images/NoteBackground.png) 0 0 0 0 "
                                 "stretch stretch; background: transparent; }"
                                 "QTextEdit { background: transparent; border: none; color: black; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 15, 35, 35);
    textEdit->setReadOnly(true);
    textEdit->setUndoRedoEnabled(false);
    textEdit->setTextInteractionFlags(Qt::NoTextInteraction);
    textEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textEdit->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    textEdit->setPlaceholderText(QStringLiteral("Sample Note"));
    // A press on the text must reach the frame, which hides the note.
    textEdit->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(textEdit);
    hideTimer->setSingleShot(true);
    connect(hideTimer, &QTimer::timeout, this, &QWidget::hide);
    hide();
}

void NoteWidget::setNoteText(const QString& text)
{
    textEdit->setPlainText(text);
    show();
    raise();
    // 12 characters give 1200 ms. Starting a running timer restarts it, so a new note gets its
    // full time; an empty text times out at once.
    hideTimer->start(100 * text.size());
}

QString NoteWidget::noteText() const
{
    return textEdit->toPlainText();
}

void NoteWidget::mousePressEvent(QMouseEvent* event)
{
    hideTimer->stop();
    hide();
    event->accept();
}
