// A frameless note that covers the window while a project or a mesh is being read.
#pragma once

#include <QDialog>

class QLabel;

// Window-modal for its parent, shown without blocking: the caller starts the long work (on a
// timer, so that the note gets painted first) and calls endPopup when it is done.
class WaitDialog : public QDialog {
    Q_OBJECT
public:
    WaitDialog(const QString& text, QWidget* parent);

    // Sets the text unless it is empty, and shows the dialog.
    void popup(const QString& text);
    QString text() const;

public slots:
    void endPopup();

private:
    QLabel* label;
};
