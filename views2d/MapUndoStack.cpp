/*
 * Stores the byte budget and records no steps: begin, capture, commit and abandon have empty
 * bodies, so undo and redo return false and both labels are empty, whatever calls came before.
 */
#include "MapUndoStack.h"
struct MapUndoStack::Step {};
MapUndoStack::MapUndoStack(size_t b) : budgetBytes(b) {}
MapUndoStack::~MapUndoStack() {}
void MapUndoStack::setBudget(size_t b) { budgetBytes = b; }
void MapUndoStack::begin(const QString&) {}
void MapUndoStack::capture(Image*, const QRect&) {}
void MapUndoStack::captureWhole(Image*) {}
void MapUndoStack::commit() {}
void MapUndoStack::abandon() {}
QString MapUndoStack::undoLabel() const { return {}; }
QString MapUndoStack::redoLabel() const { return {}; }
bool MapUndoStack::undo() { return false; }
bool MapUndoStack::redo() { return false; }
void MapUndoStack::forget(Image*) {}
void MapUndoStack::clear() {}
