// Builds the library's item model from a project and draws the surface thumbnails.
#include "ProjectModel.h"

#include "DirectionMapModelItem.h"
#include "Image.h"
#include "ModelModelItem.h"
#include "Project.h"
#include "ScaleMapModelItem.h"
#include "SurfaceModelItem.h"
#include "TextureModelItem.h"

#include <QApplication>
#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <cmath>

using namespace ProjectData;

ProjectModel::ProjectModel()
    : QStandardItemModel(nullptr)
{
}

QStandardItem* ProjectModel::root(int row) const
{
    return item(row);
}

// Expects an empty model: the root rows are appended, and root() then finds them by position, so
// rows already present would shift what RootRow refers to. A null project leaves the four roots
// without children.
void ProjectModel::populate(Project* projectData, QWidget* styleWidget)
{
    QStyle* style = styleWidget ? styleWidget->style() : QApplication::style();
    const QIcon folder = style->standardIcon(QStyle::SP_DirIcon);
    // The order must match RootRow, as the position in this array becomes the row number.
    const char* rootNames[] = { "Surfaces", "Textures", "Models", "Utilities" };
    for (const char* name : rootNames) {
        auto* rootItem = new QStandardItem(folder, QString::fromLatin1(name));
        rootItem->setEditable(false);
        appendRow(rootItem);
    }

    if (projectData) {
        for (SurfaceData* surface : projectData->surfaces) {
            auto* surfaceItem = new SurfaceModelItem(surface->name, surface, this);
            updateSurfaceIcon(surfaceItem);
            root(SurfacesRow)->appendRow(surfaceItem);
        }
        for (TextureData* texture : projectData->textures)
            root(TexturesRow)->appendRow(new TextureModelItem(texture->name, texture, this));
        for (ModelData* model : projectData->models) {
            auto* modelItem = new ModelModelItem(model->name, model, this);
            root(ModelsRow)->appendRow(modelItem);
            emit modelItemCreated(modelItem);
        }
        for (DirectionMapData* map : projectData->directionMaps)
            root(UtilitiesRow)->appendRow(new DirectionMapModelItem(map->name, map, this));
        // Scale maps follow the direction maps under the same root, so a child's row is not its
        // index in scaleMaps: with two direction maps the first scale map sits at row 2.
        for (ScaleMapData* map : projectData->scaleMaps)
            root(UtilitiesRow)->appendRow(new ScaleMapModelItem(map->name, map, this));
    }
    // Set last, so a slot called directly by modelItemCreated still sees the previous value of
    // project.
    project = projectData;
}

void ProjectModel::updateSurfaceIcon(SurfaceModelItem* item)
{
    if (item)
        item->setIcon(QIcon(QPixmap::fromImage(surfaceThumbnail(item->surface))));
}

QImage ProjectModel::surfaceThumbnail(const SurfaceData* surface)
{
    const int size = 128;
    QImage picture(size, size, QImage::Format_RGB888);

    // The first Color layer whose texture has pixels is wrapped around the ball.
    const Image* colour = nullptr;
    if (surface) {
        for (const SurfaceLayer& layer : surface->layers) {
            if (layer.texture && layer.texture->image && !layer.texture->image->isEmpty()
                && layer.mode == LayerMode::Color) {
                colour = layer.texture->image;
                break;
            }
        }
    }

    const float pi = float(M_PI);
    for (int j = 0; j < size; ++j) {
        uchar* line = picture.scanLine(j);
        for (int i = 0; i < size; ++i) {
            // Pixel positions map to -1..1 with the centre at 64: i = 0 gives -1, i = 64 gives 0
            // and i = 127 about 0.98.
            const float x = float(i) / 128.f * 2.f - 1.f;
            const float a = std::acos(x);
            const float y = float(j) / 128.f * 2.f - 1.f;
            const float d = std::sqrt(x * x + y * y);
            const float v = float(std::acos(double(y)) / M_PI);
            // Here e is 1 at the equator (v = 0.5) and falls to 0 at the poles. The test below
            // keeps the inverse square root from dividing by zero; at v = 0.25 e goes from 0.5 to
            // about 1.41.
            float e = 1.f - std::fabs((v - 0.5f) * 2.f);
            if (e > 0.f)
                e = 1.f / std::sqrt(e);
            uchar rgb[3] = { 128, 128, 128 };
            // Pixels outside the unit circle keep the grey 128 background.
            if (d <= 1.f) {
                // Brightness falls from 1 at the centre (1.5 / 1.5) to a third at the rim (0.5 /
                // 1.5), so the plain ball runs from 255 down to about 85.
                const double shade = (std::cos(double(d) * M_PI / 2.0) + 0.5) / 1.5;
                if (colour) {
                    // Longitude stretched towards the poles, latitude straight down the picture.
                    const int column = int(float(colour->width) * (e * (1.f - a / pi) + 0.5f - e * 0.5f));
                    const int row = int(float(colour->height) * v);
                    const Pixel p = colour->pixelAt(column, row);
                    const int channels = colour->channelCount();
                    for (int c = 0; c < 3; ++c) {
                        // One channel is repeated as grey; with two, blue reuses the second. A
                        // fourth channel is never read.
                        const float value = p[channels == 1 ? 0 : std::min(c, channels - 1)];
                        // Clamped before the conversion, because a float outside the range of
                        // uchar has no defined result.
                        rgb[c] = uchar(std::clamp(float(shade * value), 0.f, 1.f) * 255.f);
                    }
                } else {
                    rgb[0] = rgb[1] = rgb[2] = uchar(shade * 255.0);
                }
            }
            line[i * 3 + 0] = rgb[0];
            line[i * 3 + 1] = rgb[1];
            line[i * 3 + 2] = rgb[2];
        }
    }
    return picture;
}
