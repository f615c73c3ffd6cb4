// Where Morvia's built-in data (meshes, environment maps, the user guide) is found at run time.
#pragma once

#include <QString>
#include <QStringList>

// The built-in files ship in a folder "data" beside the program in a portable copy, in
// <prefix>/share/morvia once installed, and in "data" of the source tree a developer runs
// from. Thread-safe (reads only).
class DataFiles {
public:
    // The folders searched, in order: "data" beside the executable, the install prefix's
    // share/morvia (as configured, then relative to the executable for a moved installation),
    // "data" in the working directory.
    static QStringList searchFolders();
    // The first existing file relative to one of the folders ("Meshes/Bridge.obj"); when none
    // exists, the path in the working directory, so that the message about the missing file
    // names the place a developer would look first.
    static QString path(const QString& relative);
};
