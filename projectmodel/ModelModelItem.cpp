// Library item of a custom model.
#include "ModelModelItem.h"

#include "Mesh.h"
#include "ModelData.h"

ModelModelItem::ModelModelItem(const QString& name, ProjectData::ModelData* modelRecord, QStandardItemModel* itemModel)
    : QStandardItem(QIcon(QStringLiteral(":/LibraryIcons/icons/LibraryIcons/CustomModel128.png")), name)
    , modelData(modelRecord)
    , mesh(new Mesh)
    , model(itemModel)
{
    setEditable(false);
    if (modelData) {
        // The named byte array keeps the UTF-8 buffer alive while loadFromFile reads it through
        // constData().
        const QByteArray path = modelData->path.toUtf8();
        mesh->loadFromFile(path.constData());
    }
}

// Defined here because destroying the unique_ptr needs the complete Mesh, which the header only
// forward-declares.
ModelModelItem::~ModelModelItem() = default;
