// A custom model (mesh file) of the project and how the preview places it.
#pragma once

#include <QString>

namespace ProjectData {

// The mesh itself is loaded and owned by the model's library item; the record holds only what
// is saved. Models have no ID: nothing refers to a model in a file.
class ModelData {
public:
    QString name;
    float RotX = 0.f; // degrees about the three axes, as edited in the model panel
    float RotY = 0.f;
    float RotZ = 0.f;
    float Scale = 1.f;
    QString path;
};

} // namespace ProjectData
