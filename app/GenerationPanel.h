// The block of controls under every surface panel that sizes, starts, cancels and saves a
// surface's synthesis.
#pragma once

#include "ImageSynthesizer.h"
#include "UtilityMapModelItem.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class SurfaceModelItem;
class SynthesizerThread;

// Bound to one surface item with setItem (null unbinds). Edits write straight into the surface
// and its synthesizer parameters; a run works on copies taken when it starts, so they take
// effect with the next run. While the bound item's thread runs, the editing, run and save
// controls are off and Cancel is on; they come back when the thread has ended (its onFinish),
// not when Cancel is pressed, because a cancelled run still writes until the driver notices.
// GUI thread only.
class GenerationPanel : public QWidget {
    Q_OBJECT
public:
    using Params = Weftor::ImageSynthesizer::ImageSynthesizerParams;
    // Builds the parameter panel of a method for params (edited in place) and the item.
    using ParamsPanelFactory
        = std::function<QWidget*(const QString& method, Params* params, SurfaceModelItem* item, QWidget* parent)>;
    // Asks for a directory (caption, start directory); empty means cancelled.
    using DirectoryChooser = std::function<QString(QWidget* parent, const QString& caption)>;

    explicit GenerationPanel(QWidget* parent = nullptr);
    ~GenerationPanel() override;

    void setItem(SurfaceModelItem* item);
    SurfaceModelItem* item() const { return boundItem; }
    void setDescription(const QString& text);

    // The parameter panels of the methods are installed by whoever builds them; without a
    // factory the "Method Parameters" box stays empty.
    static void setParamsPanelFactory(ParamsPanelFactory factory);
    // Replaces the standard directory dialog (tests script their answers).
    static void setDirectoryChooser(DirectoryChooser chooser);
    // Called on the GUI thread when a run is about to start (the window autosaves there).
    static void setBeforeRunHook(std::function<void()> hook);
    // Called with the bound item when "Export Surface…" is pressed (the window asks for the
    // settings and exports); without a hook the button is off.
    static void setExportHook(std::function<void(SurfaceModelItem*)> hook);

    // The largest output edge the size controls allow, given the other edge: the image core
    // holds at most Image::kMaxPixels pixels.
    static int maxTargetEdge(int otherEdge);

    // Whether the bound surface can be synthesized as it stands; why not, in problem.
    bool canGenerate(QString* problem = nullptr) const;
    bool isRunning() const;

signals:
    void onNeedRedraw();

public slots:
    void onGenerationFinished();
    void onGenerationProgress(int status);
    void on_TargetWidth_editingFinished();
    void on_TargetHeight_editingFinished();
    void on_GenerateButton_clicked();
    void on_SaveGeneratedImage_clicked();
    void on_Similarity_Mode_currentIndexChanged(int index);
    void on_SynthesisMethod_currentIndexChanged(int index);
    void on_SelectDirectionMapButton_clicked();
    void on_SelectScaleMapButton_clicked();
    void on_MakeInputSeamless_toggled(bool checked);
    void on_DirectionMapDisconnect_clicked();
    void on_ScaleMapDisconnect_clicked();
    void on_UseScaleMap_toggled(bool checked);
    void on_UseDirectionMap_toggled(bool checked);
    void on_CancelButton_clicked();
    void on_SaveGeneratedImageLoadSurface_clicked();
    void on_ClearOutputButton_clicked();
    void on_ExportSurfaceButton_clicked();

private:
    friend class GenerationPanelTestAccess;
    void buildForm();
    void updateEnabling();
    void updateSizeBounds();
    void showMap(QPushButton* button, UtilityMapKind kind);
    // Asks for a utility map of the given UtilityMapSelectDialog kind; null when none is chosen.
    UtilityMapModelItem* chooseMap(UtilityMapKind kind);
    // Writes the output layers into directory; returns the files written (empty entries for
    // layers that failed), and whether every layer was written.
    bool saveOutput(const QString& directory, QStringList& files);

    SurfaceModelItem* boundItem = nullptr;
    QWidget* paramsPanel = nullptr;
    bool running = false;
    SurfaceModelItem* runningItem = nullptr;

    QSpinBox* TargetWidth;
    QSpinBox* TargetHeight;
    QPushButton* SelectDirectionMapButton;
    QCheckBox* UseDirectionMap;
    QPushButton* DirectionMapDisconnect;
    QPushButton* SelectScaleMapButton;
    QCheckBox* UseScaleMap;
    QPushButton* ScaleMapDisconnect;
    QCheckBox* MakeInputSeamless;
    QComboBox* Similarity_Mode;
    QComboBox* SynthesisMethod;
    QGroupBox* SynthGUIHolder;
    QPushButton* ClearOutputButton;
    QPushButton* GenerateButton;
    QPushButton* CancelButton;
    QProgressBar* progressBar;
    QPushButton* SaveGeneratedImage;
    QPushButton* SaveGeneratedImageLoadSurface;
    QPushButton* ExportSurfaceButton;
    QLabel* Description;
};
