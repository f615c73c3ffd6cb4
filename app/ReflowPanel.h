// Two blocks of a property panel, side by side where the dock is wide enough for both, one
// above the other where it is not, so that neither is squeezed below what it needs.
#pragma once

#include <QWidget>

// Places a main block (the layers, or a mixed surface's mask and surfaces) and a side block
// (the generation controls). Side by side when the width holds the main block's minimum width
// and the side block's; otherwise stacked, the main block above. Heights follow the width
// (heightForWidth), so a scroll area holding the panel scrolls to every control. Both blocks
// are children of the panel. GUI thread only.
class ReflowPanel : public QWidget {
    Q_OBJECT
public:
    ReflowPanel(QWidget* main, QWidget* side, QWidget* parent = nullptr);

    // Whether the blocks stand side by side at the given width.
    bool sideBySideAt(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    static constexpr int kSpacing = 6;
    int sideWidth(int width) const;
    int mainHeight(int width) const;
    int sideHeight(int width) const;
    void place();

    QWidget* mainBlock;
    QWidget* sideBlock;
};
