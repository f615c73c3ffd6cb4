// Morvia's one main window: docks around the two 2D views, the library, the 3D preview and the
// property panels, and the slots behind every control of its form.
#pragma once

#include "ProjectFingerprint.h"

#include "ModelModelItem.h"
#include "SurfaceModelItem.h"
#include "UtilityMapModelItem.h"

#include <QMainWindow>
#include <QModelIndex>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

class AutosaveManager;
class LivePreview;
enum class PbrPurpose : int;
class DirectionMapModelItem;
class DirectionMapPropertiesPanel;
class ModelPropertiesPanel;
class NoteWidget;
class Preview2D;
class Preview2DExtended;
class Preview3D;
class ProjectModel;
class QMenu;
class SurfacePropertiesPanel;
class QAbstractButton;
class QColor;
class QSignalMapper;
class QSplashScreen;
class QStandardItem;
class QTextEdit;
class TextureModelItem;
class TexturePropertiesPanel;
class UtilityMapModelItem;
class WaitDialog;

namespace ProjectData {
class ModelData;
class Project;
class SurfaceData;
} // namespace ProjectData

namespace Ui {
class MainWindow;
}

// One instance, reached through instance(), which creates it on first use. The window owns the
// open project, its item model, the views and one instance of every property panel.
//
// The implementation is split by concern: MainWindow.cpp (construction, layout, About, Help,
// close), MainWindowLog.cpp (the System Messages log and notes), MainWindowLibrary.cpp (library
// browser, creation, deletion, PBR import, custom models), MainWindowDisplay.cpp (what the
// views show), MainWindowProject.cpp (project commands), MainWindowDrop.cpp (files dropped on
// the window), MainWindowTools.cpp (the 2D tools and the 3D dock's controls). GUI thread only.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Every window title starts with this ("Morvia v0.1.7 : ").
    static const QString titlePrefix;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;
    static MainWindow* instance();

    // The file choosers the library commands use. They default to the standard Qt dialogs; a
    // test puts its own answers in (the dialogs are modal and would wait for a user).
    struct FileChoosers {
        std::function<QStringList(QWidget*, const QString& caption, const QString& filter, const QString& selected)>
            openFileNames;
        std::function<QString(QWidget*, const QString& caption, const QString& filter, const QString& selected)>
            openFileName;
        // The project directory chooser; unset means the standard directory dialog.
        std::function<QString(QWidget*, const QString& caption, const QString& startDirectory)> existingDirectory;
    };
    void setFileChoosers(const FileChoosers& choosers);
    // The help page address: the setting "help/url" of the application's QSettings when it is
    // set, else the user guide shipped with Morvia (userGuidePath).
    static QString helpUrl();
    // The user guide: docs/guide.html in the built-in data (DataFiles), else in the working
    // directory (a source tree).
    static QString userGuidePath();
    // Replaces the desktop's URL opener behind Help (tests record the address or refuse it).
    static void setUrlOpener(std::function<bool(const class QUrl&)> opener);

    // The texture import behind the "Texture" button (and used by the texture chooser): asks for
    // files and imports each; returns the last texture item made, or null.
    TextureModelItem* importTextures();
    // Imports the given image files as textures, as the "Texture" button does for its choice.
    TextureModelItem* importTextureFiles(const QStringList& paths);
    // Creates a direction map or a scale map with its library item.
    UtilityMapModelItem* createUtilityMap(UtilityMapKind kind);
    // Builds a surface from PBR image files whose names tell their purpose, and opens it.
    SurfaceModelItem* importPbrFiles(const QStringList& paths, bool masked);

    // Opens a library item in the Properties dock, as a double click does.
    void openLibraryItem(QStandardItem* item);
    // The directory of the open project; empty while untitled.
    QString currentProjectPath() const { return projectPath; }
    // The projects opened or saved most recently, newest first (kept with QSettings).
    static QStringList recentProjects();
    // Opens the project in directory as Load does after its dialogs (no prompt, no chooser).
    void loadProjectFrom(const QString& directory);
    // Whether the project differs from what was last loaded or saved (a recovered project
    // always does until it is saved); the title then ends with the unsaved-changes mark.
    bool hasUnsavedChanges() const;
    // The mark at the end of the title of a project with unsaved changes.
    static const QString unsavedMark;

    ProjectData::Project* project() const { return projectData; }
    ProjectModel* model() const { return projectModel; }

    // Autosave and recovery (AutosaveManager.cpp, MainWindowRecovery.cpp).
    AutosaveManager* autosave() const { return autosaveManager; }
    bool isLoadingProject() const { return loadingProject; }
    bool isSynthesisRunning() const;
    // The live preview of the open surface (MainWindowLive.cpp).
    LivePreview* live() const { return livePreview; }
    // Installs the project read from recoveryDirectory as an unsaved project whose Save goes to
    // originalDirectory (asks when that is empty or gone).
    void restoreRecoveredProject(const QString& recoveryDirectory, const QString& originalDirectory);

public slots:
    // System Messages.
    void onPrintMessage(QString message, int level);
    void onPrintNote(QString note, int posX, int posY);

    // Project commands.
    void on_actionNewPoject_triggered();
    void on_actionLoadProject_triggered();
    void on_actionSaveProject_triggered();
    void on_actionSave_as_triggered();
    // Export (MainWindowExport.cpp).
    void on_actionExportSurface_triggered();
    void exportSurface(SurfaceModelItem* item);
    void startProjectLoad();

    // Library browser.
    void on_Library_ListView_Surfaces_doubleClicked(const QModelIndex& index);
    void on_Library_ListView_Textures_doubleClicked(const QModelIndex& index);
    void on_Library_ListView_Models_doubleClicked(const QModelIndex& index);
    void on_Library_ListView_Utilities_doubleClicked(const QModelIndex& index);
    void on_Library_TreeView_AllNodes_doubleClicked(const QModelIndex& index);
    void on_AddCustomModel_clicked();
    void on_AddTexture_clicked();
    void on_AddDirectionMap_clicked();
    void on_AddScaleMap_clicked();
    void on_DeleteResourceButton_clicked();
    void on_AddStandardSurface_clicked();
    void on_AddMaskedSurface_clicked();
    void on_AddMixedSurface_clicked();
    void on_actionImport_PBR_as_Standard_triggered();
    void on_actionImport_PBR_as_Masked_triggered();
    void onCustomModelMenuItemClicked(int itemKey);
    void on_ModelItemCreated(ModelModelItem* item);
    void startMeshLoad();

    // Surface display.
    void onNeedRedraw(SurfaceModelItem* item);
    void onNeedRedraw();
    void onLayersChanged();
    void on_comboBox_currentIndexChanged(int index);

    // Window.
    void on_actionAbout_triggered();
    void on_actionHelp_pdf_triggered();
    void on_Render3DSettingsPanelShowHide_clicked();
    // Edit ▸ Undo and Redo: the map edits of the open surface, whatever has the focus.
    void undoMapEdit();
    void redoMapEdit();

    // Map tools and 3D dock controls (MainWindowTools.cpp).
    void onUVIslandSelected();
    void startMeshUVAdjacencyCalculate();

    void on_InputZoom11_clicked();
    void on_InputZoomFit_clicked();
    void on_GeneratedZoom11_clicked();
    void on_GeneratedZoomFit_clicked();
    void on_ShowDestImg_toggled(bool checked);
    void on_ShowUV_toggled(bool checked);
    void on_ShowDirections_toggled(bool checked);
    void on_ShowScale_toggled(bool checked);
    void on_ShowMask_toggled(bool checked);
    void on_ShowGuideImage_toggled(bool checked);
    void on_GuideImageAdvanced_clicked();
    void on_SelectGuideImageButton_clicked();
    void on_GuideImageVisibility_valueChanged(int position);

    void on_DirectionBrush_toggled(bool checked);
    void on_DirectionalBrushAdvanced_clicked();
    void on_DirectionBrushSize_valueChanged(int position);
    void on_DirectionBrushHardness_valueChanged(int position);
    void on_DirectionBrushOpacity_valueChanged(int position);
    void on_DirectionBrushEdgeRepeat_toggled(bool checked);
    void on_DirectionBrushFill_clicked();
    void on_DirectionalBrushFillAdvanced_clicked();
    void on_DirectionBrushFillAngle_valueChanged(int degrees);
    void on_DirectionBrushFillDirection_valueChanged(int degrees);
    void on_DirectionBrushFillQuick_clicked();
    void on_DirectionBrushClear_clicked();
    void on_DirectionMapSmooth_clicked();
    void on_AutoGenDirection_clicked();
    void on_AutoDirectionAdvanced_clicked();
    void on_AutoDirectionMode_currentIndexChanged(int index);
    void on_DirectionMapLoadFromImage_clicked();
    void on_DirectionMapSaveToImage_clicked();

    void on_ScaleBrush_toggled(bool checked);
    void on_ScaleBrushAdvanced_clicked();
    void on_ScaleBrushValue_valueChanged(int position);
    void on_ScaleBrushSize_valueChanged(int position);
    void on_ScaleBrushHardness_valueChanged(int position);
    void on_ScaleBrushOpacity_valueChanged(int position);
    void on_ScaleBrushEdgeREpeate_toggled(bool checked);
    void on_ScaleBrushFill_clicked();
    void on_ScaleBrushFillAdvanced_clicked();
    void on_ScaleBrushFillSizeDoubleSpinBox_valueChanged(double value);
    void on_ScaleBrushFillSizeSlider_valueChanged(int position);
    void on_ScaleBrushFillOpacity_valueChanged(int position);
    void on_ScaleBrushFillQuick_clicked();
    void on_ScaleBrushClear_clicked();
    void on_ScaleMapSmooth_clicked();
    void on_ScaleMapLoadFromImage_clicked();

    void on_OutMaskBrush_toggled(bool checked);
    void on_OutMaskBrushAdvanced_clicked();
    void on_OutMaskBrushValue_valueChanged(int position);
    void on_OutMaskBrushSize_valueChanged(int position);
    void on_OutMaskLoadFromUV_toggled(bool checked);
    void on_OutMaskLoadFromUVAll_clicked();
    void on_OutMaskClear_clicked();
    void on_OutMaskClearBlack_clicked();
    void on_FixUVSeams_clicked();
    void on_OutMaskLoadFromImage_clicked();
    void on_OutMaskSaveToImage_clicked();

    void on_Render3DModelBox_clicked();
    void on_Render3DModelSphere_clicked();
    void on_Render3DModelPlane_clicked();
    void on_Render3DModelCylinder_clicked();
    void on_Render3DModelCustom_clicked();
    void on_Render3DModelBridge_clicked();
    void on_Render3DModelTree_clicked();
    void on_actionCube_triggered();
    void on_actionSphere_triggered();
    void on_actionPlane_triggered();
    void on_actionCylinder_triggered();
    void on_actionBridge_triggered();
    void on_actionTree_triggered();
    void on_actionColor_triggered();
    void on_actionNormal_triggered();
    void on_actionDisplacement_triggered();
    void on_actionAmbientOcclusion_triggered();
    void on_actionRoughness_triggered();
    void on_actionMetalness_triggered();
    void on_Render3DCameraFov_valueChanged(int degrees);
    void on_LightingMode_currentIndexChanged(int index);
    void on_EnvironmentMode_currentIndexChanged(int index);
    void on_Render3DEnvironmentScaler_valueChanged(int position);
    void on_LightSourceScaler_valueChanged(int position);
    void on_Render3DMetalness_valueChanged(int position);
    void on_Render3DRoughness_valueChanged(int position);
    void on_Render3DBackgroundMode_currentIndexChanged(int index);
    void on_Render3DBackgroundColor_clicked();
    void on_Render3DEnvironmentMap_currentIndexChanged(int index);
    void on_EnvmapScaler_valueChanged(int position);
    void on_NormalScaleSlider_valueChanged(int position);
    void on_DisplaceScaleSlider_valueChanged(int position);
    void on_UVTilingU_valueChanged(double value);
    void on_UVTilingV_valueChanged(double value);
    void on_LightingPresetNoLight_clicked();
    void on_LightingPresetDiffRembr_clicked();
    void on_LightingPresetDiffSpecRembr_clicked();
    void on_LightingPresetDiffMoreSpecRembr_clicked();
    void on_LightingPresetDiffFresRembr_clicked();
    void on_LightingPresetDiffFresSpecRembrHdr_clicked();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    friend class MainWindowTestAccess;

    // Library helpers (MainWindowLibrary.cpp).
    void openItem(QStandardItem* item);
    void openSurface(SurfaceModelItem* item);
    void showPanel(QWidget* panel, QStandardItem* item);
    void showPlaceholder();
    SurfaceModelItem* addSurfaceItem(ProjectData::SurfaceData* surface);
    void addStandardOrMaskedSurface(bool masked);
    QStandardItem* selectedLibraryItem(int& rootRow) const;
    bool surfaceInUse(const ProjectData::SurfaceData* surface) const;
    void deleteItem(QStandardItem* item, int rootRow);
    // Writes the given channels of a PBR image file (each as a grey image, inverted when asked)
    // beside it, for the layers of the purposes given; returns the files, empty where one
    // could not be written (reported), nothing when the source cannot be read.
    QStringList writeDerivedPbrFiles(
        const QString& path, const QList<std::pair<int, PbrPurpose>>& channels, bool inverted);
    void rebuildCustomModelMenu();
    // Shows a custom model in the 3D preview; a model without triangles is refused with a
    // Warning and the preview keeps its model. True when shown.
    bool showCustomModel(ModelModelItem* item);
    // Ticks the Custom submenu's entry of the model the preview holds, and only that one.
    void markShownCustomModel();
    void forgetImage(const class Image* image);
    void attachModelToViews(bool expand);

    // Tool helpers (MainWindowTools.cpp).
    void showToolPopup(QWidget* popup, QWidget* button);
    // brush 0 direction, 1 scale, 2 mask.
    enum class MapBrush { Direction, Scale, Mask };
    void switchBrush(QAbstractButton* button, bool checked, MapBrush brush);
    void switchBrushesOff();
    void fixUVSeams();
    void setBackgroundColour(const QColor& colour);
    // 0 no light ... 5 the HDR preset, in the order of the preset buttons.
    void applyLightingPreset(int which);

    // Project helpers (MainWindowProject.cpp).
    // Asks "Save current project?"; false when the command must stop (Cancel, or a save that
    // did not happen).
    bool askToSave();
    // Writes the project into projectPath and removes the files of its last save that this
    // save did not rewrite; false (reported at Error) when anything could not be written.
    bool saveProjectTo(const QString& directory);
    QString chooseProjectDirectory(const QString& caption);
    // Cancels every running synthesis of the project and waits for it to end.
    void stopAllSynthesis();
    void resetPanels();
    void installProject(ProjectData::Project* project);
    void rememberRecentProject(const QString& directory);
    void rebuildRecentProjectsMenu();
    // The title without the mark; the mark follows the project's state (refreshTitle).
    void setBaseTitle(const QString& title);
    void refreshTitle();
    // The project is now as on disk (loaded, saved, or new and empty).
    void markUnchanged();
    // Why directory cannot take this project's save: it holds another project (named). Empty
    // when it may.
    QString saveTargetProblem(const QString& directory) const;

    // Live preview (MainWindowLive.cpp): the controller follows the open surface, hears every
    // change, and its levels are uploaded to the Generated view and the 3D preview.
    void wireLivePreview();
    void onLiveLevel(SurfaceModelItem* item, int level, int levelCount, const QRect& rect);
    void onLiveRunStarted(SurfaceModelItem* item, bool outputReplaced);
    void onLiveRunEnded(SurfaceModelItem* item, bool finished);
    // Points the Generated view and the 3D preview at the surface's output as it is now, leaving
    // the brushes as they are (onNeedRedraw switches them off).
    void showGeneratedOutput(SurfaceModelItem* item);
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Drop helpers (MainWindowDrop.cpp).
    static bool isImageFile(const QString& path);

    Ui::MainWindow* ui;
    Preview2D* inputView = nullptr;
    Preview2DExtended* editView = nullptr;
    Preview3D* preview3D = nullptr;
    ProjectData::Project* projectData = nullptr;
    ProjectModel* projectModel = nullptr;
    SurfaceModelItem* currentSurfaceItem = nullptr;
    QWidget* currentPanel = nullptr;
    QWidget* placeholderPanel = nullptr;
    SurfacePropertiesPanel* standardSurfacePanel = nullptr;
    SurfacePropertiesPanel* maskedSurfacePanel = nullptr;
    SurfacePropertiesPanel* mixedSurfacePanel = nullptr;
    TexturePropertiesPanel* texturePanel = nullptr;
    ModelPropertiesPanel* modelPanel = nullptr;
    DirectionMapPropertiesPanel* directionMapPanel = nullptr;
    QSignalMapper* customModelMapper = nullptr;
    QList<ModelModelItem*> customModelItems;
    QString projectPath;
    WaitDialog* waitDialog = nullptr;
    bool loadingProject = false;
    QSplashScreen* aboutWindow = nullptr;
    QList<QAbstractButton*> brushButtons;
    NoteWidget* noteWidget = nullptr;
    ProjectData::ModelData* pendingModel = nullptr;

    FileChoosers fileChoosers;
    // The descriptor and cache files of projectPath that the open project was loaded from or
    // last wrote: the only files a save may remove there.
    QStringList projectFiles;
    QMenu* recentProjectsMenu = nullptr;
    QAction* undoAction = nullptr;
    QAction* redoAction = nullptr;
    AutosaveManager* autosaveManager = nullptr;
    LivePreview* livePreview = nullptr;
    bool openingSurface = false;
    QString baseTitle;
    QByteArray unchangedFingerprint; // empty: unsaved whatever it holds (a recovered project)
    class QTimer* changeWatch = nullptr;
    // The title's comparisons reuse the digests of map pixels that did not change. A painted map
    // shows the mark at once and is hashed again only once painting pauses (mapSettle), so a
    // stroke on a large map never waits for its hash; the save questions always hash everything.
    ProjectFingerprint::PixelDigestCache titleDigests;
    bool mapsEditedSinceCheck = false;
    class QTimer* mapSettle = nullptr;

    // The System Messages log; one per process, created by the constructor.
    static QTextEdit* logWidget;
    // Keeps the log scrolled to its newest line while the reader is at its end, also when a
    // change of the dock's width re-wraps the lines.
    static void followLogEnd(QTextEdit* log);
};
