// MapUndoStack: undo and redo of map edits, kept as the changed tiles of each map.
#pragma once

#include <QRect>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class Image;

// A step is opened with begin(), told which regions of which maps are about to change with
// capture() (before they change), and closed with commit(). Only the 64 x 64 tiles touched are
// stored, so a stroke on a 4096 x 4096 map costs what it covers. An edit that replaces a map's
// storage (a new size) is captured whole with captureWhole(). undo() and redo() swap the stored
// tiles with the map's current ones, so each direction holds exactly the other's pixels.
//
// Memory: the steps together stay within the budget; the oldest steps are dropped first, and
// a single step larger than the budget is not kept at all (its edit still happens).
//
// The maps are borrowed: forget() drops every step that refers to a map before it goes away
// or stops being shown. GUI thread only.
class MapUndoStack {
public:
    static constexpr int kTileSize = 64;
    static constexpr size_t kDefaultBudget = size_t(512) << 20;

    struct Change {
        Image* map = nullptr;
        QRect region; // in map pixels; the whole map for a whole-map record
        bool resized = false; // the map's size or format changed
    };

    explicit MapUndoStack(size_t budgetBytes = kDefaultBudget);
    ~MapUndoStack();
    MapUndoStack(const MapUndoStack&) = delete;
    MapUndoStack& operator=(const MapUndoStack&) = delete;

    size_t budget() const { return budgetBytes; }
    size_t bytesUsed() const { return usedBytes; }

    void begin(const QString& label);
    // Saves the tiles of the region (clipped to the map; an empty region means the whole map)
    // that this step has not saved yet.
    void capture(Image* map, const QRect& region = QRect());
    // Saves the whole map, including its size and format.
    void captureWhole(Image* map);
    // Ends the step; a step that captured nothing is dropped. Clears the redo steps.
    void commit();
    // Ends the step without keeping it (the edit did not happen).
    void abandon();
    bool isOpen() const { return open != nullptr; }

    bool canUndo() const { return !undoSteps.empty(); }
    bool canRedo() const { return !redoSteps.empty(); }
    int undoCount() const { return int(undoSteps.size()); }
    int redoCount() const { return int(redoSteps.size()); }

    // Restore the pixels before (undo) or after (redo) the step; the regions changed are in
    // lastChanges(). False when there is no step.
    bool undo();
    bool redo();
    const std::vector<Change>& lastChanges() const { return changes; }

    void forget(Image* map);
    void clear();

private:
    struct Step;
    void trim();

    std::deque<std::unique_ptr<Step>> undoSteps, redoSteps;
    std::unique_ptr<Step> open;
    size_t budgetBytes;
    size_t usedBytes = 0;
    std::vector<Change> changes;
};
