// A transient speech-bubble note that the main window can show at a position.
#pragma once

#include <QFrame>

class QTextEdit;
class QTimer;

// Hidden until setNoteText; hides itself after 100 ms per character of the text, or at once
// when clicked. A child of the main window.
class NoteWidget : public QFrame {
    Q_OBJECT
public:
    explicit NoteWidget(QWidget* parent);

    void setNoteText(const QString& text);
    QString noteText() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QTextEdit* textEdit;
    QTimer* hideTimer;
};
