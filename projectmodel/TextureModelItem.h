// Library item of a texture, with a thumbnail of its image.
#pragma once

#include <QStandardItem>

class QStandardItemModel;

namespace ProjectData {
class TextureData;
}

// Points to its texture (owned by the Project). The thumbnail is made once, at construction:
// the whole image stretched to 120 x 120. GUI thread only.
class TextureModelItem : public QStandardItem {
public:
    TextureModelItem(const QString& name, ProjectData::TextureData* texture, QStandardItemModel* model);
    ~TextureModelItem() override;

    ProjectData::TextureData* texture; // not owned
    QStandardItemModel* model;

    // Makes the thumbnail and the tool tip again from the texture's current image.
    void refresh();
};
