// Common base of the standard, masked and mixed surface panels of the Properties dock.
#pragma once

#include <QWidget>

class GenerationPanel;
class QStandardItem;
class SurfaceModelItem;

// setItem binds the panel to a surface item (null unbinds) and refreshes everything. The item is
// borrowed: the window unbinds the panel before the item goes. The signals reach the window,
// which then shows the surface's layers and results again. GUI thread only.
class SurfacePropertiesPanel : public QWidget {
    Q_OBJECT
public:
    explicit SurfacePropertiesPanel(QWidget* parent = nullptr);

    virtual void setItem(QStandardItem* item) = 0;
    SurfaceModelItem* item() const { return boundItem; }
    virtual GenerationPanel* generationPanel() const = 0;

signals:
    void onNeedRedraw(SurfaceModelItem* item);
    // The layer list or a layer changed.
    void onLayersChanged();

public slots:
    // Raised by the embedded generation panel when a synthesis result changed.
    void needRedraw();

protected:
    SurfaceModelItem* boundItem = nullptr;
    // The scroll area of addScrollingBody; another surface opens at the panel's top.
    class QScrollArea* bodyScroll = nullptr;
    void scrollToTopFor(SurfaceModelItem* previous);
    // The name editor's commit: a unique name among the project's surfaces, shown back.
    void commitName(class QLineEdit* edit);
    // Adds the "Name" label and its editor (object name "Name") as the first row of layout.
    static class QLineEdit* addNameRow(class QBoxLayout* layout);
    // Adds the panel's two blocks to layout inside a scroll area, side by side where the dock
    // is wide enough and stacked where it is not (ReflowPanel); the scroll area is never
    // narrower than the stacked blocks, so each control keeps the width its text needs.
    static class QScrollArea* addScrollingBody(class QBoxLayout* layout, QWidget* main, QWidget* side);
    // Shows the library item of a record on an icon button, or its form text when none is assigned.
    static void showOnButton(
        class QPushButton* button, QStandardItem* libraryItem, const QString& emptyText, bool assigned);
};
