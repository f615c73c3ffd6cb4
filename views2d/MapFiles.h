// MapFiles: the edit view's map import and export, from and to image files.
#pragma once

#include <QString>

class Image;
class MapUndoStack;

// Saves a map to an image file, or loads one into a map as one undo step of the view's undo
// stack. A file that cannot be read or used leaves the map and the undo stack as they were and
// posts a Warning naming the map, the file and the reason. Owns nothing: the maps and the undo
// stack are the view's. GUI thread only (the maps are the ones the view shows and paints); no
// OpenGL, the caller re-uploads the map it changed.
class MapFiles {
public:
    // Writes the map as it is shown (directions converted for export first).
    static bool saveDirectionMap(Image* map, const QString& fileName);
    static bool saveMask(const Image* mask, const QString& fileName);

    // True when map now holds the file's contents (a mask may change size with it).
    static bool loadDirectionMap(Image* map, MapUndoStack& undo, const QString& fileName);
    static bool loadMask(Image* mask, MapUndoStack& undo, const QString& fileName);
    static bool loadScaleMap(Image* map, MapUndoStack& undo, const QString& fileName);

private:
    // Reads a file for the map named what; false when nothing usable came back. The reader's own
    // error says what went wrong inside the file; a Warning after it names the file, the map that
    // stays as it was, and the reason in the user's terms.
    static bool readForMap(const QString& what, const QString& fileName, Image& file);
    static void reportUnusable(const QString& what, const QString& fileName, const QString& why);
};
