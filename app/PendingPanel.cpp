// A property panel that names the object it is bound to.
#include "PendingPanel.h"

#include <QLabel>
#include <QStandardItem>
#include <QVBoxLayout>

// Shows a fixed heading and the text of the bound item, which setItem borrows and may be null.
PendingPanel::PendingPanel(const QString& kind, QWidget* parent)
    : QWidget(parent)
    , kindText(kind)
    , heading(new QLabel(kind))
    , name(new QLabel)
{
    // Spaces are dropped for the object name: "Direction Map" gives "DirectionMapPanel".
    setObjectName(QString(kind).remove(QLatin1Char(' ')) + QStringLiteral("Panel"));
    auto* layout = new QVBoxLayout(this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    layout->addWidget(name);
    layout->addStretch(1);
}

void PendingPanel::setItem(QStandardItem* item)
{
    boundItem = item;
    // The text is copied here, so a later rename shows only after another setItem.
    name->setText(item ? item->text() : QString());
}
