// The wait note shown during project and mesh loads.
#include "WaitDialog.h"

#include <QLabel>
#include <QVBoxLayout>

// Shows a text label in a frameless, window-modal box; popup returns at once, and endPopup only
// hides the box, so the same dialog can be shown again, with a new text or the last one.
WaitDialog::WaitDialog(const QString& text, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint)
    , label(new QLabel(text))
{
    setObjectName(QStringLiteral("WaitDialog"));
    setWindowModality(Qt::WindowModal);
    setContentsMargins(3, 3, 3, 3);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 30, 30, 30);
    layout->addWidget(label);
}

void WaitDialog::popup(const QString& text)
{
    if (!text.isEmpty())
        label->setText(text);
    show();
}

QString WaitDialog::text() const
{
    return label->text();
}

void WaitDialog::endPopup()
{
    hide();
}
