// A project on disk: a directory of XML descriptors (textures, models, surfaces, mixed
// surfaces) and binary files (maps, output mask, mixed-surface caches).
#pragma once

#include <QString>
#include <QStringList>

namespace ProjectData {

class MixedSurfaceData;
class ModelData;
class Project;
class SurfaceData;
class TextureData;

// Layout under the directory D: "Cache" (Mask.cache, Surface<ID>.cache), "Textures" (*.wft),
// "Models" (*.wfm), "Utilities" (*.wdm, *.wsm) and "Surfaces" (*.wfs, *.wfsm). Image and mesh
// files are not copied; descriptors refer to them by path. Records refer to each other by IDs
// that every save renumbers from 0 in list order.
//
// File names: a record's file is named after the record, escaped so that no name can leave its
// subdirectory or clash with a device name, and de-duplicated ignoring case (RecordFileNames).
// The record's own name is stored inside the file and read back unchanged.
//
// Every file is written whole to a temporary file and renamed over the old one, so a failed
// save leaves the previous file intact. Reading checks every value: numbers are clamped to the
// ranges the panels allow, references that do not resolve stay null, damaged files are reported
// and skipped, and whatever is intact is loaded.
class ProjectDirectory {
public:
    // What write() could not write; the project commands tell the user about it.
    struct WriteResult {
        QStringList failedPaths; // directories and files that could not be written
        QStringList writtenPaths; // every file this write wrote, descriptors and binary files
        bool ok() const { return failedPaths.isEmpty(); }
    };

    explicit ProjectDirectory(const QString& path);

    // Writes the whole project into the directory, which must exist; subdirectories are
    // created as needed. Removes nothing: files of records deleted or renamed since the last
    // save stay until the caller removes them (see StaleProjectFiles), after a write that
    // succeeded. Renumbers the IDs and brings every surface's parameter store up to
    // date. Posts only the directory-creation messages.
    WriteResult write(Project& project);
    // A new project filled from the directory (an empty one when it holds no project files).
    // The caller owns it.
    Project* read();

    // Descriptor operations. Writers return false when the file could not be written; readers
    // return the record they added, or null.
    static bool writeTextureFile(const QString& path, const TextureData& texture);
    static TextureData* readTextureFile(const QString& path, Project& project);
    static bool writeModelFile(const QString& path, const ModelData& model);
    static ModelData* readModelFile(const QString& path, Project& project);
    static bool writeSurfaceFile(const QString& path, SurfaceData& surface);
    static SurfaceData* readSurfaceFile(const QString& path, Project& project);
    // Writes the descriptor and then the generator cache into cacheDirectory.
    static bool writeMixedSurfaceFile(const QString& path, const QString& cacheDirectory, MixedSurfaceData& surface);
    static MixedSurfaceData* readMixedSurfaceFile(const QString& path, const QString& cacheDirectory, Project& project);

    // Largest descriptor the reader loads; a real one is a few kilobytes.
    static constexpr qint64 kMaxDescriptorBytes = 16 * 1024 * 1024;

    // The cache file of a mixed surface with the given ID.
    static QString cacheFileName(int id);

private:
    QString directory;
};

} // namespace ProjectData
