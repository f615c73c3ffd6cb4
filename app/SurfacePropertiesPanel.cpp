// Shared parts of the surface panels: the name, the redraw request and the icon buttons.
#include "SurfacePropertiesPanel.h"

#include "Project.h"
#include "ReflowPanel.h"
#include "SurfaceData.h"
#include "SurfaceModelItem.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

using namespace ProjectData;

// Supplies the name row, the scrolling body and the icon button display that derived surface
// panels build on, and writes a committed name back to the bound surface. boundItem starts null
// and is only read by these methods, so a derived setItem has to assign it before they have any
// effect. A redraw request leaves as a signal that carries that item.
SurfacePropertiesPanel::SurfacePropertiesPanel(QWidget* parent)
    : QWidget(parent)
{
}

void SurfacePropertiesPanel::needRedraw()
{
    emit onNeedRedraw(boundItem);
}

QLineEdit* SurfacePropertiesPanel::addNameRow(QBoxLayout* layout)
{
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Name")));
    auto* edit = new QLineEdit;
    edit->setObjectName(QStringLiteral("Name"));
    row->addWidget(edit);
    layout->addLayout(row);
    return edit;
}

QScrollArea* SurfacePropertiesPanel::addScrollingBody(QBoxLayout* layout, QWidget* main, QWidget* side)
{
    auto* body = new ReflowPanel(main, side);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("PanelScrollArea"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidget(body);
    const int bar = scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll);
    // Room for the vertical bar is reserved even while it is hidden, so its appearance does not
    // squeeze the blocks. With a body minimum of 300, a bar of 14 and no frame the result is 300 +
    // 14 + 0 + 2 = 316.
    scroll->setMinimumWidth(body->minimumSizeHint().width() + bar + 2 * scroll->frameWidth() + 2);
    layout->addWidget(scroll, 1);
    return scroll;
}

// Call this after boundItem holds the new item, with the one bound before as previous; the two are
// compared only as pointers.
void SurfacePropertiesPanel::scrollToTopFor(SurfaceModelItem* previous)
{
    // A rebind of the same surface (a layer added, the method changed) keeps the place.
    if (bodyScroll && previous != boundItem)
        bodyScroll->verticalScrollBar()->setValue(0);
}

void SurfacePropertiesPanel::commitName(QLineEdit* edit)
{
    // editingFinished also fires when the editor merely loses focus, so unchanged text must not go
    // through the renaming.
    if (!boundItem || !boundItem->surface || edit->text() == boundItem->text())
        return;
    SurfaceData* surface = boundItem->surface;
    const QString name
        = surface->project ? Project::uniqueName(edit->text(), surface->project->surfaces) : edit->text();
    surface->name = name;
    boundItem->setText(name);
    boundItem->setToolTip(name);
    const QSignalBlocker blocker(edit);
    edit->setText(boundItem->text());
}

void SurfacePropertiesPanel::showOnButton(
    QPushButton* button, QStandardItem* libraryItem, const QString& emptyText, bool assigned)
{
    if (libraryItem) {
        button->setText(QString());
        button->setIcon(libraryItem->icon());
        button->setToolTip(libraryItem->toolTip());
    } else if (!assigned) {
        // An assigned record without a library item matches neither branch, and the button keeps
        // what it showed.
        button->setText(emptyText);
        button->setIcon(QIcon());
        button->setToolTip(QString());
    }
}
