// A digest of everything a project save writes, so that the window can tell an unsaved change
// from a project that is as it was loaded or last saved.
#pragma once

#include <QByteArray>

namespace ProjectData {
class Project;
}

// Covers every record's names, paths, settings, references (by position), every method's
// parameters, the layer lists, the pixels of the utility maps and of the output mask, and which
// mixed-surface results are cached. Record IDs are left out: every save renumbers them. Cheap
// enough to take several times a second (the maps and the mask are small working images).
class ProjectFingerprint {
public:
    static QByteArray of(const ProjectData::Project& project);
};
