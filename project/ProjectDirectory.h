// A project on disk: a directory of XML descriptors (textures, models, surfaces, mixed
// surfaces) and binary files (maps, output mask, mixed-surface caches).
#pragma once

#include <QString>
#include <QStringList>

class FileCommit;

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
// A save is all or nothing (FileCommit): every file is written whole under a temporary name,
// then a journal in the directory marks the new save complete, and only then are the files
// renamed into place and the files of records no longer there removed. A save that fails leaves
// the directory as it was; a save killed after the journal was written is finished by the next
// read() (or write()) before anything is read. Files of the project's kinds that do not read
// back as such (damaged, or not Morvia's) are never overwritten or removed, and nothing is
// written through a symbolic link inside the directory. Reading checks every value: numbers are
// clamped to the ranges the panels allow, references that do not resolve stay null, damaged
// files are reported (with what lost a reference because of them) and skipped, and whatever is
// intact is loaded.
class ProjectDirectory {
public:
    // What write() could not write; the project commands tell the user about it.
    struct WriteResult {
        // What could not be written, each "'<path>': <reason>" or a path; nothing was changed.
        QStringList failedPaths;
        QStringList writtenPaths; // every file this write wrote, descriptors and binary files
        // Files of the project's kinds that do not read back as such, left as they were.
        QStringList keptPaths;
        // Files of records no longer there that could not be removed (they come back on load).
        QStringList notRemovedPaths;
        bool ok() const { return failedPaths.isEmpty(); }
    };

    explicit ProjectDirectory(const QString& path);

    // Writes the whole project into the directory, which must exist; subdirectories are
    // created as needed. All or nothing, as above: when it succeeds, the directory holds
    // this project (the other project files that read back as such are removed as below),
    // apart from keptPaths; when it fails, what was
    // there before. Renumbers the IDs and brings every surface's parameter store up to date.
    // Posts only the directory-creation messages.
    //
    // Which other files are this project's to remove: those in knownFiles (the files this
    // project was loaded from there) and, when the folder holds an older save of this same
    // project, those that save wrote (its "Project.manifest" lists them). Files of another
    // project, or of no project, stay.
    WriteResult write(Project& project, const QStringList& knownFiles = QStringList());
    // A new project filled from the directory (an empty one when it holds no project files),
    // after finishing an interrupted save. The caller owns it.
    Project* read();

    // Descriptor operations. Writers return false when the file could not be written (given a
    // commit, they stage the file in it instead); readers return the record they added, or null.
    static bool writeTextureFile(const QString& path, const TextureData& texture, FileCommit* commit = nullptr);
    static TextureData* readTextureFile(const QString& path, Project& project);
    static bool writeModelFile(const QString& path, const ModelData& model, FileCommit* commit = nullptr);
    static ModelData* readModelFile(const QString& path, Project& project);
    static bool writeSurfaceFile(const QString& path, SurfaceData& surface, FileCommit* commit = nullptr);
    static SurfaceData* readSurfaceFile(const QString& path, Project& project);
    // Writes the descriptor and then the generator cache into cacheDirectory.
    static bool writeMixedSurfaceFile(
        const QString& path, const QString& cacheDirectory, MixedSurfaceData& surface, FileCommit* commit = nullptr);
    static MixedSurfaceData* readMixedSurfaceFile(const QString& path, const QString& cacheDirectory, Project& project);

    // Largest descriptor the reader loads; a real one is a few kilobytes.
    static constexpr qint64 kMaxDescriptorBytes = 16 * 1024 * 1024;

    // The file, in the project directory, that names the project (its identity) and the files
    // its last save wrote.
    static const char* const manifestFileName;

    // The cache file of a mixed surface with the given ID.
    static QString cacheFileName(int id);

    // The identity of the project last saved in directory (empty when its manifest is missing or
    // unreadable): saving a project into a folder that holds an older save of itself is fine.
    static QString savedIdentity(const QString& directory);

private:
    Project* readFiles();

    QString directory;
};

} // namespace ProjectData
