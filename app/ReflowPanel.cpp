// Side by side or stacked placing of a property panel's two blocks.
#include "ReflowPanel.h"

#include <QEvent>

#include <algorithm>

ReflowPanel::ReflowPanel(QWidget* main, QWidget* side, QWidget* parent)
    : QWidget(parent)
    , mainBlock(main)
    , sideBlock(side)
{
    setObjectName(QStringLiteral("ReflowPanel"));
    mainBlock->setParent(this);
    sideBlock->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int ReflowPanel::sideWidth(int width) const
{
    // Beside the main block the side block takes what it needs; below it, up to the full width
    // where it may grow (never below what it needs: then the scroll area scrolls sideways).
    const int needed = std::max(sideBlock->minimumSizeHint().width(), sideBlock->minimumWidth());
    if (sideBySideAt(width))
        return needed;
    return std::max(needed, std::min(width, sideBlock->maximumWidth()));
}

bool ReflowPanel::sideBySideAt(int width) const
{
    const int mainWidth = std::max(mainBlock->minimumSizeHint().width(), mainBlock->minimumWidth());
    const int side = std::max(sideBlock->minimumSizeHint().width(), sideBlock->minimumWidth());
    return width >= mainWidth + kSpacing + side;
}

int ReflowPanel::mainHeight(int width) const
{
    const int h = mainBlock->hasHeightForWidth() ? mainBlock->heightForWidth(width) : -1;
    return std::max({ h, mainBlock->sizeHint().height(), mainBlock->minimumSizeHint().height() });
}

int ReflowPanel::sideHeight(int width) const
{
    const int h = sideBlock->hasHeightForWidth() ? sideBlock->heightForWidth(width) : -1;
    return std::max({ h, sideBlock->sizeHint().height(), sideBlock->minimumSizeHint().height() });
}

int ReflowPanel::heightForWidth(int width) const
{
    if (sideBySideAt(width)) {
        const int side = sideWidth(width);
        return std::max(mainHeight(width - side - kSpacing), sideHeight(side));
    }
    return mainHeight(width) + kSpacing + sideHeight(sideWidth(width));
}

QSize ReflowPanel::minimumSizeHint() const
{
    // Stacked: as wide as the wider block needs.
    const int width = std::max({ mainBlock->minimumSizeHint().width(), mainBlock->minimumWidth(),
        sideBlock->minimumSizeHint().width(), sideBlock->minimumWidth() });
    return QSize(width, heightForWidth(width));
}

QSize ReflowPanel::sizeHint() const
{
    return minimumSizeHint();
}

bool ReflowPanel::event(QEvent* event)
{
    // A block's contents changed (layers added, another method's parameters): place anew and
    // let the scroll area know the height changed.
    if (event->type() == QEvent::LayoutRequest) {
        place();
        updateGeometry();
    }
    return QWidget::event(event);
}

void ReflowPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void ReflowPanel::place()
{
    const int w = width();
    const int side = sideWidth(w);
    if (sideBySideAt(w)) {
        const int mainWidth = w - side - kSpacing;
        mainBlock->setGeometry(0, 0, mainWidth, std::max(height(), mainHeight(mainWidth)));
        sideBlock->setGeometry(w - side, 0, side, sideHeight(side));
    } else {
        const int top = mainHeight(w);
        mainBlock->setGeometry(0, 0, w, top);
        sideBlock->setGeometry(0, top + kSpacing, side, sideHeight(side));
    }
}
