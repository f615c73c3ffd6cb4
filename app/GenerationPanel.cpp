// The generation panel: output size, method, maps, run control, progress and saving.
#include "GenerationPanel.h"

#include "DirectionMapModelItem.h"
#include "Image.h"
#include "ImageIO.h"
#include "LivePreview.h"
#include "MainWindow.h"
#include "MessageHandler.h"
#include "MixedSurfaceData.h"
#include "Project.h"
#include "ProjectModel.h"
#include "RecordFileNames.h"
#include "ScaleMapModelItem.h"
#include "SurfaceGenerator.h"
#include "SurfaceModelItem.h"
#include "SynthesizerThread.h"
#include "TextureData.h"
#include "TextureModelItem.h"
#include "UtilityMapSelectDialog.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <tinyxml2.h>

using namespace ProjectData;

namespace {

// Edits a surface's synthesis settings, runs the synthesis and saves its output. setItem binds a
// surface and fills the controls with signals blocked; afterwards each slot writes its control
// into the surface and calls liveChange, which tells the live preview and updates the enabling.
// Generate stops a preview, checks the inputs, runs the before-run hook, prepares the generator
// and starts the surface's thread, whose progress and finish signals come back to this panel. The
// hooks and the preview pointer are statics shared by all panels, and updateEnabling is where the
// run state turns into enabled buttons and tooltips.
const QString kSetMapText = QStringLiteral("Click here\nto\nset map");

// A static inside a function exists from its first use, so it can be set before any panel is made.
// While it is empty, setItem shows no method parameters.
GenerationPanel::ParamsPanelFactory& paramsFactory()
{
    static GenerationPanel::ParamsPanelFactory factory;
    return factory;
}

GenerationPanel::DirectoryChooser& directoryChooser()
{
    static GenerationPanel::DirectoryChooser chooser;
    return chooser;
}

std::function<void()>& beforeRunHook()
{
    static std::function<void()> hook;
    return hook;
}

// Returns the pointer by reference so that setLivePreview can assign through it. The preview is
// borrowed, not owned, and has to be reset by whoever ends it.
LivePreview*& livePreview()
{
    static LivePreview* live = nullptr;
    return live;
}

// While this is empty the export button stays disabled, and a click would do nothing.
std::function<void(SurfaceModelItem*)>& exportHook()
{
    static std::function<void(SurfaceModelItem*)> hook;
    return hook;
}

// An empty result means no directory was chosen; both save slots test for it before writing.
QString chooseDirectory(QWidget* parent, const QString& caption)
{
    if (directoryChooser())
        return directoryChooser()(parent, caption);
    return QFileDialog::getExistingDirectory(parent, caption, QString(), QFileDialog::ShowDirsOnly);
}

QString layerFileExtension(SourceFormat format)
{
    // There is no default label, so a compiler can warn when a format is added and left out here.
    // A value outside the list gives an empty extension.
    switch (format) {
    case SourceFormat::BMP:
        return QStringLiteral(".bmp");
    case SourceFormat::EXR:
        return QStringLiteral(".exr");
    case SourceFormat::JPEG:
        return QStringLiteral(".jpg");
    case SourceFormat::PNG:
        return QStringLiteral(".png");
    case SourceFormat::TGA:
        return QStringLiteral(".tga");
    case SourceFormat::TIFF:
        return QStringLiteral(".tif");
    }
    return QString();
}

// The library item among the children of root row that satisfies match, or null.
template <typename Item, typename Match> Item* findLibraryChild(QStandardItemModel* model, int row, Match match)
{
    // A model of another type, or a row without a root, gives null, the same answer as no match.
    auto* projectModel = dynamic_cast<ProjectModel*>(model);
    QStandardItem* root = projectModel ? projectModel->root(row) : nullptr;
    if (!root)
        return nullptr;
    // Looks at direct children only; children of another item type are passed over by the cast.
    for (int i = 0; i < root->rowCount(); ++i)
        if (auto* item = dynamic_cast<Item*>(root->child(i)))
            if (match(item))
                return item;
    return nullptr;
}

} // namespace

GenerationPanel::GenerationPanel(QWidget* parent)
    : QWidget(parent)
{
    buildForm();
    // Connects slots named on_<object name>_<signal> to the child widgets of that name, so it must
    // follow buildForm, which names the widgets. Renaming a widget or such a slot on one side
    // alone breaks the connection without a compile error.
    QMetaObject::connectSlotsByName(this);
    updateEnabling();
}

GenerationPanel::~GenerationPanel() = default;

void GenerationPanel::setParamsPanelFactory(ParamsPanelFactory factory)
{
    paramsFactory() = std::move(factory);
}

void GenerationPanel::setDirectoryChooser(DirectoryChooser chooser)
{
    directoryChooser() = std::move(chooser);
}

void GenerationPanel::setExportHook(std::function<void(SurfaceModelItem*)> hook)
{
    exportHook() = std::move(hook);
}

void GenerationPanel::on_ExportSurfaceButton_clicked()
{
    // Tested again on the click, since the enabling shows the state of the last updateEnabling
    // only.
    if (boundItem && !isRunning() && exportHook())
        exportHook()(boundItem);
}

void GenerationPanel::setBeforeRunHook(std::function<void()> hook)
{
    beforeRunHook() = std::move(hook);
}

void GenerationPanel::setLivePreview(LivePreview* live)
{
    livePreview() = live;
}

LivePreview* GenerationPanel::liveFor(const SurfaceModelItem* item)
{
    LivePreview* live = livePreview();
    // Gives the preview only when it belongs to this very item. Callers can therefore cancel or
    // notify what they get without disturbing a preview of another surface, and may pass a null
    // item.
    return live && item && live->item() == item ? live : nullptr;
}

int GenerationPanel::maxTargetEdge(int otherEdge)
{
    static_assert(
        Params::kTargetWidthRange.maximum == Params::kTargetHeightRange.maximum, "one bound serves both edges");
    // At least 1, so that an edge of 0 cannot divide by zero. Taking the 16384 x 16384 of the
    // tooltip for kMaxPixels, another edge of 32768 leaves 268435456 / 32768 = 8192 pixels, unless
    // the record's own maximum is lower.
    const uint64_t other = uint64_t(std::max(1, otherEdge));
    return int(std::min<uint64_t>(uint64_t(Params::kTargetWidthRange.maximum), Image::kMaxPixels / other));
}

void GenerationPanel::buildForm()
{
    setObjectName(QStringLiteral("GenerationPanel"));
    setMinimumWidth(345);
    setMaximumWidth(345);
    resize(345, 470);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* group = new QGroupBox(QStringLiteral("Generation"), this);
    outer->addWidget(group);
    auto* layout = new QVBoxLayout(group);

    // Returns the plain QWidget, hence the casts around its calls; each cast names the type that
    // was just created in the same expression. The object names are what connectSlotsByName
    // matches.
    auto named = [](QWidget* w, const char* name) {
        w->setObjectName(QLatin1String(name));
        return w;
    };

    // Output size.
    auto* sizeRow = new QHBoxLayout;
    sizeRow->addWidget(new QLabel(QStringLiteral("Output Size:")));
    sizeRow->addWidget(new QLabel(QStringLiteral("Width")));
    TargetWidth = static_cast<QSpinBox*>(named(new QSpinBox, "TargetWidth"));
    sizeRow->addWidget(TargetWidth);
    sizeRow->addWidget(new QLabel(QStringLiteral("Height")));
    TargetHeight = static_cast<QSpinBox*>(named(new QSpinBox, "TargetHeight"));
    sizeRow->addWidget(TargetHeight);
    // The record's ranges; the largest edge also depends on the other edge (updateSizeBounds).
    TargetWidth->setRange(int(Params::kTargetWidthRange.minimum), int(Params::kTargetWidthRange.maximum));
    TargetHeight->setRange(int(Params::kTargetHeightRange.minimum), int(Params::kTargetHeightRange.maximum));
    // Only a start value for an unbound panel; setItem replaces it with the surface's size. No
    // slot is connected yet, so nothing is written by it.
    for (QSpinBox* box : { TargetWidth, TargetHeight })
        box->setValue(1000);
    layout->addLayout(sizeRow);

    // Maps.
    auto mapGroup = [&](const QString& title, QPushButton*& select, const char* selectName, QCheckBox*& use,
                        const char* useName, QPushButton*& disconnect, const char* disconnectName) {
        // The button and checkbox parameters are references to the panel's members, which this
        // fills in, so that one routine builds both map groups.
        auto* box = new QGroupBox(title);
        auto* grid = new QGridLayout(box);
        select = static_cast<QPushButton*>(named(new QPushButton(kSetMapText), selectName));
        select->setFixedSize(60, 60);
        select->setIconSize(QSize(60, 60));
        // The window's button padding would leave too little of the fixed 60 pixels, and of
        // the half of the fixed-width panel, for "Click here" and "Disconnect" (the font named
        // here is not on every desktop; its stand-in is wider).
        select->setStyleSheet(QStringLiteral("font: 8pt \"MS Shell Dlg 2\"; padding: 0px;"));
        use = static_cast<QCheckBox*>(named(new QCheckBox(QStringLiteral("Use")), useName));
        disconnect = static_cast<QPushButton*>(named(new QPushButton(QStringLiteral("Disconnect")), disconnectName));
        disconnect->setStyleSheet(QStringLiteral("padding-left: 1px; padding-right: 1px;"));
        grid->addWidget(select, 0, 0, 2, 1);
        grid->addWidget(use, 0, 1);
        grid->addWidget(disconnect, 1, 1);
        return box;
    };
    auto* maps = new QHBoxLayout;
    maps->addWidget(mapGroup(QStringLiteral("Direction Map"), SelectDirectionMapButton, "SelectDirectionMapButton",
        UseDirectionMap, "UseDirectionMap", DirectionMapDisconnect, "DirectionMapDisconnect"));
    maps->addWidget(mapGroup(QStringLiteral("Scale Map"), SelectScaleMapButton, "SelectScaleMapButton", UseScaleMap,
        "UseScaleMap", ScaleMapDisconnect, "ScaleMapDisconnect"));
    layout->addLayout(maps);

    MakeInputSeamless
        = static_cast<QCheckBox*>(named(new QCheckBox(QStringLiteral("Make Input Seamless")), "MakeInputSeamless"));
    layout->addWidget(MakeInputSeamless);
    Live = static_cast<QCheckBox*>(named(new QCheckBox(QStringLiteral("Live")), "Live"));
    layout->addWidget(Live);

    auto* modeRow = new QHBoxLayout;
    modeRow->addWidget(new QLabel(QStringLiteral("Similarity Mode")));
    Similarity_Mode = static_cast<QComboBox*>(named(new QComboBox, "Similarity_Mode"));
    // The order carries meaning: index 1 is stored as UseAllLayers, and setItem selects by the
    // same rule.
    Similarity_Mode->addItems({ QStringLiteral("First layer only"), QStringLiteral("All layers") });
    modeRow->addWidget(Similarity_Mode);
    layout->addLayout(modeRow);

    auto* methodRow = new QHBoxLayout;
    methodRow->addWidget(new QLabel(QStringLiteral("Method")));
    SynthesisMethod = static_cast<QComboBox*>(named(new QComboBox, "SynthesisMethod"));
    // The entries are the mode names themselves, because the slot passes the chosen text straight
    // to setSynthesizerMode.
    SynthesisMethod->addItems({ SurfaceData::kBlendedName, SurfaceData::kCutoutName, SurfaceData::kOptimisedName });
    methodRow->addWidget(SynthesisMethod);
    layout->addLayout(methodRow);

    SynthGUIHolder
        = static_cast<QGroupBox*>(named(new QGroupBox(QStringLiteral("Method Parameters")), "SynthGUIHolder"));
    // setItem adds the method's parameter panel to this layout, so the holder must have one before
    // the first binding.
    new QHBoxLayout(SynthGUIHolder);
    layout->addWidget(SynthGUIHolder);

    ClearOutputButton
        = static_cast<QPushButton*>(named(new QPushButton(QStringLiteral("Clear Output")), "ClearOutputButton"));
    layout->addWidget(ClearOutputButton);
    auto* runRow = new QHBoxLayout;
    GenerateButton = static_cast<QPushButton*>(named(new QPushButton(QStringLiteral("Generate")), "GenerateButton"));
    CancelButton = static_cast<QPushButton*>(named(new QPushButton(QStringLiteral("Cancel")), "CancelButton"));
    runRow->addWidget(GenerateButton);
    runRow->addWidget(CancelButton);
    layout->addLayout(runRow);
    progressBar = static_cast<QProgressBar*>(named(new QProgressBar, "progressBar"));
    progressBar->setValue(0);
    layout->addWidget(progressBar);
    SaveGeneratedImage = static_cast<QPushButton*>(
        named(new QPushButton(QStringLiteral("Save Generated Images")), "SaveGeneratedImage"));
    layout->addWidget(SaveGeneratedImage);
    SaveGeneratedImageLoadSurface = static_cast<QPushButton*>(named(
        new QPushButton(QStringLiteral("Save Generated Images and Load as Surface")), "SaveGeneratedImageLoadSurface"));
    layout->addWidget(SaveGeneratedImageLoadSurface);
    ExportSurfaceButton = static_cast<QPushButton*>(
        named(new QPushButton(QString::fromUtf8("Export Surface\u2026")), "ExportSurfaceButton"));
    layout->addWidget(ExportSurfaceButton);
    Description = static_cast<QLabel*>(named(new QLabel, "Description"));
    Description->setWordWrap(true);
    Description->setScaledContents(true);
    Description->setMargin(0);
    layout->addWidget(Description);
    layout->addStretch(1);
    updateSizeBounds();
}

void GenerationPanel::setDescription(const QString& text)
{
    Description->setText(text);
}

// ---- Binding ----

void GenerationPanel::setItem(SurfaceModelItem* item)
{
    boundItem = item;
    // Unbinding also removes the parameter panel, which was built for the record of the surface
    // being let go.
    if (!item || !item->surface) {
        delete paramsPanel;
        paramsPanel = nullptr;
        updateEnabling();
        return;
    }
    SurfaceData* S = item->surface;
    Params* P = S->synthesizer->params;

    {
        // Without these, filling the method box would run its slot, which cancels previews, sets
        // the mode and calls setItem again.
        const QSignalBlocker b1(TargetWidth), b2(TargetHeight), b3(Similarity_Mode), b4(SynthesisMethod);
        // Both maxima are opened to the record's range before the values go in. Otherwise a bound
        // left by the previous surface would apply: a maximum of 8192 would cut a stored width of
        // 10000 to 8192.
        TargetWidth->setMaximum(int(Params::kTargetWidthRange.maximum));
        TargetHeight->setMaximum(int(Params::kTargetHeightRange.maximum));
        TargetWidth->setValue(P->TargetWidth);
        TargetHeight->setValue(P->TargetHeight);
        updateSizeBounds();
        Similarity_Mode->setCurrentIndex(P->UseAllLayers ? 1 : 0);
        SynthesisMethod->setCurrentText(S->synthesizerMode());
    }

    // A parameter panel is made for one method and one params record, so each binding builds it
    // anew, also when the same item is bound again after a change of method.
    delete paramsPanel;
    paramsPanel = nullptr;
    if (paramsFactory()) {
        // The factory may return null for a method; the holder then stays empty.
        paramsPanel = paramsFactory()(S->synthesizerMode(), P, item, SynthGUIHolder);
        if (paramsPanel) {
            SynthGUIHolder->layout()->addWidget(paramsPanel);
            // The parameter panels write their record when an entry is finished; connected after
            // them, so the record holds the new value when the preview starts again.
            for (QAbstractSpinBox* box : paramsPanel->findChildren<QAbstractSpinBox*>())
                connect(box, &QAbstractSpinBox::editingFinished, this, &GenerationPanel::paramsEdited);
            for (QCheckBox* box : paramsPanel->findChildren<QCheckBox*>())
                connect(box, &QCheckBox::toggled, this, &GenerationPanel::paramsEdited);
            for (QComboBox* box : paramsPanel->findChildren<QComboBox*>())
                connect(box, qOverload<int>(&QComboBox::currentIndexChanged), this, &GenerationPanel::paramsEdited);
        }
    }

    showMap(SelectDirectionMapButton, UtilityMapKind::Direction);
    showMap(SelectScaleMapButton, UtilityMapKind::Scale);
    {
        // The map checkboxes and the seamless box have toggled slots that call liveChange; merely
        // showing a surface must not count as an edit of it.
        const QSignalBlocker b1(UseDirectionMap), b2(UseScaleMap), b3(MakeInputSeamless);
        UseDirectionMap->setChecked(S->UseDirectionMap);
        UseScaleMap->setChecked(S->UseScaleMap);
        MakeInputSeamless->setChecked(S->MakeInputSeamless);
    }
    showLive();
    // The baseline for paramsEdited: leaving a parameter field untouched then gives the same text
    // and starts nothing.
    paramsSeen = paramsText(P);
    updateEnabling();
}

// Writes the record as XML and uses the text as its value for comparison. This works for the
// params of any method without knowing their fields, but a field that writeParams leaves out would
// change without being noticed.
QString GenerationPanel::paramsText(const Params* params)
{
    if (!params)
        return QString();
    tinyxml2::XMLDocument doc;
    tinyxml2::XMLElement* element = doc.NewElement("Synthesizer");
    // The element has to hang in the document, since Print walks the document's own children.
    doc.InsertEndChild(element);
    params->writeParams(element);
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    return QString::fromUtf8(printer.CStr());
}

void GenerationPanel::paramsEdited()
{
    if (!boundItem || !boundItem->surface->synthesizer)
        return;
    // A field left without a new value changes nothing.
    const QString now = paramsText(boundItem->surface->synthesizer->params);
    if (now == paramsSeen)
        return;
    // Moves the baseline on, so that each change is reported once.
    paramsSeen = now;
    liveChange();
}

void GenerationPanel::showLive()
{
    const SurfaceData* S = boundItem ? boundItem->surface : nullptr;
    {
        // Showing the state must not run on_Live_toggled, which would start or cancel a preview.
        const QSignalBlocker blocker(Live);
        Live->setChecked(S && S->Live);
    }
    QString tip
        = QStringLiteral("Synthesizes the surface again in the background after every change that affects the result.");
    if (S) {
        // Tested before the method, because a mixed surface is a SurfaceData with a method name
        // too and would otherwise get the text for that method.
        if (dynamic_cast<const MixedSurfaceData*>(S))
            tip += QStringLiteral(" A mixed surface runs its four phases again and is shown when they are done.");
        else if (S->synthesizerMode() == SurfaceData::kOptimisedName)
            tip += QStringLiteral(
                " Every level is shown as soon as it is done; a stroke optimises again only the output around it.");
        else
            tip += QStringLiteral(
                " The patch methods start again from the beginning and show the patches as they are placed.");
        const QString why = LivePreview::unavailableReason(*S);
        if (!why.isEmpty())
            tip += QLatin1Char(' ') + why;
    }
    Live->setToolTip(tip);
}

// Needs a bound item with a surface; the callers check that first. The button takes its icon and
// tooltip from the library item holding the map, so a map without such an item looks the same as
// no map.
void GenerationPanel::showMap(QPushButton* button, UtilityMapKind kind)
{
    SurfaceData* S = boundItem->surface;
    const UtilityMapData* map = kind == UtilityMapKind::Direction ? static_cast<const UtilityMapData*>(S->directionMap)
                                                                  : static_cast<const UtilityMapData*>(S->scaleMap);
    UtilityMapModelItem* found = nullptr;
    if (map)
        found = findLibraryChild<UtilityMapModelItem>(
            boundItem->model, ProjectModel::UtilitiesRow, [map](UtilityMapModelItem* i) { return i->map == map; });
    if (found) {
        button->setText(QString());
        button->setIcon(found->icon());
        button->setToolTip(found->toolTip());
    } else {
        button->setText(kSetMapText);
        button->setIcon(QIcon());
        button->setToolTip(QString());
    }
}

void GenerationPanel::updateSizeBounds()
{
    // Width x height must fit in one image of the image core.
    TargetWidth->setMaximum(maxTargetEdge(TargetHeight->value()));
    // The width gives way first: setMaximum has just cut its value to what the height allows, so
    // the bound worked out from it cannot cut the height. With a budget of 16384 x 16384 and a
    // height of 32768, a width of 20000 becomes 8192, which in turn permits 32768 again.
    TargetHeight->setMaximum(maxTargetEdge(TargetWidth->value()));
    const QString tip = QStringLiteral(
        "Output %1 in pixels (2 to %2). Width times height can be at most %3 pixels (16384 x 16384), the "
        "largest image Morvia can hold.");
    const QString limit = QString::number(qulonglong(Image::kMaxPixels));
    // Each arg call fills the lowest number still open, so the edge, its maximum and the pixel
    // limit must come in this order.
    TargetWidth->setToolTip(tip.arg(QStringLiteral("width")).arg(TargetWidth->maximum()).arg(limit));
    TargetHeight->setToolTip(tip.arg(QStringLiteral("height")).arg(TargetHeight->maximum()).arg(limit));
}

bool GenerationPanel::isRunning() const
{
    if (!boundItem || !boundItem->surface)
        return false;
    // Speaks of the bound surface only; a run of another surface does not count. The thread, the
    // generator and a live preview are asked separately, and any one of them makes the surface
    // busy.
    return boundItem->thread->isRunning() || boundItem->surface->generator->isRunning() || liveRunning();
}

bool GenerationPanel::liveRunning() const
{
    LivePreview* live = liveFor(boundItem);
    return live && live->isRunning();
}

// Returns the first reason against a run, or an empty string. The reasons start in lower case and
// have no full stop, because one caller sets them after a colon and another turns them into
// sentences. The order matters: the synthesizer and its params are settled before anything reads
// them.
QString GenerationPanel::surfaceProblem(const SurfaceData& surface)
{
    const SurfaceData* S = &surface;
    const Params* P = S->synthesizer ? S->synthesizer->params : nullptr;
    if (!P)
        return QStringLiteral("no synthesizer");
    if (P->TargetWidth < 2 || P->TargetHeight < 2)
        return QStringLiteral("the output size is below 2 x 2 pixels");
    // Negative sizes have been turned away above, so the conversion to unsigned cannot wrap.
    if (!Image::sizeIsSane(uint64_t(P->TargetWidth), uint64_t(P->TargetHeight)))
        return QStringLiteral("the output is larger than the largest image");
    if (const auto* patch = dynamic_cast<const Weftor::ImageSynthesizer::PatchSynthesizerParams*>(P)) {
        // Widened before adding, so that large entries cannot overflow an int. A patch size of 64
        // with a boundary of 16 gives a window of 64 + 2 * 16 = 96, and an output 90 pixels wide
        // is refused.
        const long long window = (long long)patch->PatchSize + 2LL * patch->PatchBoundary;
        // Asked before the window comparison, so that a zero patch size is named as the cause even
        // when the output is also too small.
        if (patch->PatchSize < 1)
            return QStringLiteral("the patch size is 0");
        if (P->TargetWidth < window || P->TargetHeight < window)
            return QStringLiteral("the output is smaller than the patch window");
    }
    // The inputs the run itself requires, in its own words.
    return SurfaceGenerator::inputProblem(*S);
}

bool GenerationPanel::canGenerate(QString* problem) const
{
    QString why;
    if (!boundItem || !boundItem->surface)
        why = QStringLiteral("no surface");
    else
        why = surfaceProblem(*boundItem->surface);
    // The reason is optional; a caller that passes a pointer gets it overwritten, with an empty
    // string when all is well.
    if (problem)
        *problem = why;
    return why.isEmpty();
}

void GenerationPanel::refreshControls()
{
    updateEnabling();
}

void GenerationPanel::liveChange()
{
    // The surface must already hold the new value when this is called. The surface's Live flag is
    // not looked at here.
    if (LivePreview* live = liveFor(boundItem))
        live->surfaceChanged();
    updateEnabling();
}

// Recomputes every control from the current state instead of tracking changes, so it can be called
// at any time, also with nothing bound. Code that starts, ends or cancels a run has to call it, or
// the buttons keep showing the earlier state.
void GenerationPanel::updateEnabling()
{
    const bool bound = boundItem && boundItem->surface;
    // A live preview keeps the controls: every edit restarts it. Saving waits for a finished run.
    const bool previewing = liveRunning();
    const bool anyRun = isRunning();
    // A preview counts as a run, yet not as busy: editing and Generate stay available during it,
    // while saving, which tests anyRun, does not.
    const bool busy = anyRun && !previewing;
    LivePreview* live = liveFor(boundItem);
    // live is non-null only for a bound item, so the surface can be read here. Without a preview,
    // or with Live off, whatever output exists may be saved; with Live on, the preview must have
    // reached a result.
    const bool resultShown = !live || !boundItem->surface->Live || live->hasResult();
    const bool hasOutput = bound && boundItem->surface->synthesizer && boundItem->surface->synthesizer->output
        && boundItem->surface->synthesizer->output->layerCount() > 0;
    for (QWidget* w : std::initializer_list<QWidget*> { TargetWidth, TargetHeight, SelectDirectionMapButton,
             UseDirectionMap, DirectionMapDisconnect, SelectScaleMapButton, UseScaleMap, ScaleMapDisconnect,
             MakeInputSeamless, Similarity_Mode, SynthesisMethod, SynthGUIHolder, ClearOutputButton })
        w->setEnabled(bound && !busy);
    Live->setEnabled(bound && !busy);
    QString problem;
    // canGenerate comes last in the chain, so problem is filled only for a bound surface that is
    // not busy.
    const bool generatable = bound && !busy && canGenerate(&problem);
    GenerateButton->setEnabled(generatable);
    // Goes off as soon as a cancel has been requested, although the run may need a while to notice
    // it.
    CancelButton->setEnabled(bound && anyRun && !boundItem->surface->generator->cancelRequested());
    // Saving writes the output next to the surface's sources; a surface that has lost a layer texture,
    // its mask or one of its mixed halves is incomplete, so its old output is not offered for saving.
    const QString missing = bound ? SurfaceGenerator::inputProblem(*boundItem->surface) : QString();
    const bool saveable = bound && !anyRun && hasOutput && missing.isEmpty() && resultShown;
    SaveGeneratedImage->setEnabled(saveable);
    SaveGeneratedImageLoadSurface->setEnabled(saveable);

    // A control that is off says why, in the words a refused run would use.
    auto sentence
        = [](const QString& why) { return why.isEmpty() ? why : why.at(0).toUpper() + why.mid(1) + QLatin1Char('.'); };
    const QString runningText = QStringLiteral("A synthesis of this surface is running.");
    // On an unbound panel problem is still empty here; sentence hands an empty text back instead
    // of reading its first character. Otherwise "no synthesizer" becomes "No synthesizer."
    GenerateButton->setToolTip(generatable ? QString() : busy ? runningText : sentence(problem));
    QString saveWhy;
    // The first reason that applies is shown, so a running synthesis hides the others until it has
    // ended.
    if (!bound)
        saveWhy = sentence(QStringLiteral("no surface"));
    else if (anyRun)
        saveWhy = runningText;
    else if (!missing.isEmpty())
        saveWhy = sentence(missing);
    else if (!hasOutput)
        saveWhy = QStringLiteral("Nothing has been generated yet.");
    else if (!resultShown)
        saveWhy = QStringLiteral("The live preview has not finished a result yet.");
    SaveGeneratedImage->setToolTip(saveWhy);
    SaveGeneratedImageLoadSurface->setToolTip(saveWhy);
    // The export takes what the 3D preview shows: the output, or the inputs before a run.
    ExportSurfaceButton->setEnabled(bound && !anyRun && bool(exportHook()));
}

// ---- Editing ----

void GenerationPanel::on_TargetWidth_editingFinished()
{
    if (!boundItem)
        return;
    // Compared before the record is overwritten: editingFinished also comes when the field only
    // loses focus, and that must not restart a preview.
    const bool changed = boundItem->surface->synthesizer->params->TargetWidth != TargetWidth->value();
    boundItem->surface->synthesizer->params->TargetWidth = TargetWidth->value();
    // The width typed was already held to what the current height allows, so this moves the
    // height's maximum and cuts neither value.
    updateSizeBounds();
    if (changed)
        liveChange();
    updateEnabling();
}

void GenerationPanel::on_TargetHeight_editingFinished()
{
    if (!boundItem)
        return;
    // As with the width, only a value that differs from the record reaches the preview.
    const bool changed = boundItem->surface->synthesizer->params->TargetHeight != TargetHeight->value();
    boundItem->surface->synthesizer->params->TargetHeight = TargetHeight->value();
    updateSizeBounds();
    if (changed)
        liveChange();
    updateEnabling();
}

void GenerationPanel::on_Similarity_Mode_currentIndexChanged(int index)
{
    if (!boundItem)
        return;
    boundItem->surface->synthesizer->params->UseAllLayers = index == 1;
    liveChange();
}

void GenerationPanel::on_SynthesisMethod_currentIndexChanged(int index)
{
    if (!boundItem)
        return;
    // A preview of the old method goes; Generate's run refuses the switch below.
    if (LivePreview* live = liveFor(boundItem))
        live->cancelAndWait();
    SurfaceData* S = boundItem->surface;
    const QString method = SynthesisMethod->itemText(index);
    // After a refusal the setItem call below puts the box back to the method the surface really
    // has. After a switch, the same call builds the parameter panel of the new method.
    if (!S->setSynthesizerMode(method)) {
        MessageHandler::post(QStringLiteral("The method cannot be changed while the surface is being synthesized."),
            MessageLevel::Warning);
    } else if (method == SurfaceData::kOptimisedName) {
        // Live is the optimised method's default.
        S->Live = true;
    }
    // The output stays as it is (the next change starts a live run of the new method).
    setItem(boundItem);
    // The views let go of whatever they showed and take the surface's output as it is now.
    emit onNeedRedraw();
}

void GenerationPanel::on_MakeInputSeamless_toggled(bool checked)
{
    if (!boundItem)
        return;
    boundItem->surface->MakeInputSeamless = checked;
    liveChange();
}

void GenerationPanel::on_Live_toggled(bool checked)
{
    if (!boundItem)
        return;
    // Stored before the preview is told, and also when there is no preview for this surface, so
    // the choice stays with the surface.
    boundItem->surface->Live = checked;
    if (LivePreview* live = liveFor(boundItem)) {
        if (checked)
            live->surfaceChanged(); // the output follows the surface as it stands now
        else
            live->cancelAndWait();
    }
    updateEnabling();
}

void GenerationPanel::on_UseDirectionMap_toggled(bool checked)
{
    if (!boundItem)
        return;
    boundItem->surface->UseDirectionMap = checked;
    liveChange();
}

void GenerationPanel::on_UseScaleMap_toggled(bool checked)
{
    if (!boundItem)
        return;
    boundItem->surface->UseScaleMap = checked;
    liveChange();
}

UtilityMapModelItem* GenerationPanel::chooseMap(UtilityMapKind kind)
{
    // Over the window (not the panel, which a reply may rebuild): a chooser without a
    // parent would miss the window's style sheet and come up light in the dark program.
    UtilityMapSelectDialog dialog(boundItem->model, kind, window());
    // Cancelling gives null, which the callers treat like an item of the wrong kind.
    if (dialog.exec() != QDialog::Accepted)
        return nullptr;
    return dialog.selectedItem();
}

void GenerationPanel::on_SelectDirectionMapButton_clicked()
{
    if (!boundItem)
        return;
    // A dynamic_cast of null is null, so a cancelled dialog and an item that is no direction map
    // both leave the surface as it was.
    auto* chosen = dynamic_cast<DirectionMapModelItem*>(chooseMap(UtilityMapKind::Direction));
    if (!chosen)
        return;
    // The surface points at the library's map and does not copy it. The Use checkbox is left
    // alone: choosing a map does not switch it on.
    boundItem->surface->directionMap = chosen->directionMap();
    showMap(SelectDirectionMapButton, UtilityMapKind::Direction);
    liveChange();
    emit onNeedRedraw();
}

void GenerationPanel::on_SelectScaleMapButton_clicked()
{
    if (!boundItem)
        return;
    // The cast admits scale maps only, and lets a cancelled dialog fall through to the same
    // return.
    auto* chosen = dynamic_cast<ScaleMapModelItem*>(chooseMap(UtilityMapKind::Scale));
    if (!chosen)
        return;
    boundItem->surface->scaleMap = chosen->scaleMap();
    showMap(SelectScaleMapButton, UtilityMapKind::Scale);
    liveChange();
    emit onNeedRedraw();
}

void GenerationPanel::on_DirectionMapDisconnect_clicked()
{
    if (!boundItem)
        return;
    // Drops only this surface's link; the map stays in the library, and UseDirectionMap keeps its
    // value.
    boundItem->surface->directionMap = nullptr;
    showMap(SelectDirectionMapButton, UtilityMapKind::Direction);
    liveChange();
    emit onNeedRedraw();
}

void GenerationPanel::on_ScaleMapDisconnect_clicked()
{
    if (!boundItem)
        return;
    // Here too only the link goes, while UseScaleMap and the library's map remain.
    boundItem->surface->scaleMap = nullptr;
    showMap(SelectScaleMapButton, UtilityMapKind::Scale);
    liveChange();
    emit onNeedRedraw();
}

void GenerationPanel::on_ClearOutputButton_clicked()
{
    // A run writes into these layers, so they are left alone until it has ended; a live preview
    // counts here as well.
    if (!boundItem || isRunning())
        return;
    LayeredImage* output = boundItem->surface->synthesizer->output;
    if (!output)
        return;
    // The layers are cleared in place and the output object stays, so pointers to it remain good.
    // Empty layer slots are skipped.
    for (Image* layer : output->layers)
        if (layer)
            layer->clear();
    liveChange();
    emit onNeedRedraw();
}

// ---- Running ----

void GenerationPanel::on_GenerateButton_clicked()
{
    // Generate takes over from a live preview.
    if (LivePreview* live = liveFor(boundItem))
        live->cancelAndWait();
    if (!boundItem || isRunning())
        return; // a cancelled run of this surface is still ending
    QString problem;
    // The button's state may be out of date by the time of the click, so the inputs are checked
    // again, and here the reason goes to the log.
    if (!canGenerate(&problem)) {
        MessageHandler::post(QStringLiteral("Cannot synthesize surface %1: %2.").arg(boundItem->surface->name, problem),
            MessageLevel::Error);
        return;
    }
    // Has to come before the run begins: the autosave installed here skips its work while a
    // synthesis is running.
    if (beforeRunHook())
        beforeRunHook()();
    // The copies of the inputs are taken here, on the GUI thread, so that painting meanwhile
    // cannot reach the run; an output of a new size is built by the worker.
    if (!boundItem->surface->generator->prepare())
        return;
    // Kept apart from boundItem, because another surface can be bound while this one is still
    // being synthesized.
    runningItem = boundItem;
    running = true;
    // onGenerationProgress only ever raises the bar, so a new run has to bring it back to 0 here.
    progressBar->setValue(0);
    SynthesizerThread* thread = runningItem->thread;
    // Queued, so that the slot runs in the panel's own thread, and unique, so that pressing
    // Generate repeatedly does not deliver each report twice. Both connections are made before the
    // start, or a first report could be missed.
    connect(thread, &SynthesizerThread::onProgress, this, &GenerationPanel::onGenerationProgress,
        Qt::ConnectionType(Qt::UniqueConnection | Qt::QueuedConnection));
    connect(thread, &SynthesizerThread::onFinish, this, &GenerationPanel::onGenerationFinished, Qt::UniqueConnection);
    thread->start(QThread::InheritPriority);
    updateEnabling();
    // The output may have been replaced by one of the new size: the views must let go of the old.
    emit onNeedRedraw();
}

void GenerationPanel::onGenerationProgress(int status)
{
    // A run that needed an output of a new size built it on the worker and hands it over here,
    // where the views live; the next redraw points them at it.
    auto* reporter = qobject_cast<SynthesizerThread*>(sender());
    // Done ahead of the time limit below, so that a new output is installed with the first report
    // after it is ready, not up to half a second later.
    if (reporter && reporter->item && reporter->item->surface && reporter->item->surface->generator
        && reporter->item->surface->generator->installPendingOutput())
        emit onNeedRedraw();
    // One timer for all panels and runs. The very first report only starts it; after that, reports
    // closer than 500 ms are dropped. With reports at 0, 200, 600 and 900 ms, only the one at 600
    // gets through, since 900 is just 300 after it.
    static QElapsedTimer stamp;
    if (!stamp.isValid()) {
        stamp.start();
        return;
    }
    if (stamp.elapsed() < 500)
        return;
    stamp.restart();
    // sender is the thread that reported, which may belong to a surface no longer bound; such a
    // report still asks for a redraw but leaves the bar alone.
    auto* thread = qobject_cast<SynthesizerThread*>(sender());
    // The run reports its whole course without going back; a late report never pulls the bar
    // back either.
    if (!thread || thread->item == boundItem)
        progressBar->setValue(std::max(status, progressBar->value()));
    emit onNeedRedraw();
}

void GenerationPanel::onGenerationFinished()
{
    auto* thread = qobject_cast<SynthesizerThread*>(sender());
    if (thread) {
        // Undoes the connections made by Generate, which makes them anew for the next run of this
        // thread.
        disconnect(thread, &SynthesizerThread::onProgress, this, &GenerationPanel::onGenerationProgress);
        disconnect(thread, &SynthesizerThread::onFinish, this, &GenerationPanel::onGenerationFinished);
    }
    if (!thread || thread->item == boundItem) {
        // A cancelled run leaves the bar where it stopped, so 100 stands only for a run that was
        // not cancelled.
        const bool cancelled = boundItem && boundItem->surface->generator->cancelRequested();
        if (!cancelled)
            progressBar->setValue(100);
    }
    // Two surfaces can be synthesized at once, and runningItem is the one started last. The end of
    // an earlier one must not clear its state.
    if (!thread || thread->item == runningItem) {
        running = false;
        runningItem = nullptr;
    }
    updateEnabling();
    emit onNeedRedraw();
}

void GenerationPanel::on_CancelButton_clicked()
{
    if (!boundItem || !isRunning())
        return;
    // The two cancels differ: a preview has ended when cancelAndWait returns, so the controls can
    // be refreshed as idle at once, while a generation is only asked to stop.
    if (LivePreview* live = liveFor(boundItem); live && live->isRunning()) {
        live->cancelAndWait();
        updateEnabling();
        return;
    }
    boundItem->thread->cancel();
    // The controls come back with the thread's onFinish: the run still writes until it notices.
    updateEnabling();
}

// ---- Saving ----

bool GenerationPanel::saveOutput(const QString& directory, QStringList& files)
{
    // Saves layer after layer and carries on after a failure, so one bad file does not cost the
    // others. The result is false if any layer could not be written, and each failure is reported
    // by name.
    SurfaceData* S = boundItem->surface;
    const LayeredImage* output = S->synthesizer->output;
    bool ok = true;
    RecordFileNames names; // two layers of one name must not overwrite each other's file
    // Stops at the shorter of the two lists, because every output layer saved takes its name from
    // the surface layer at the same index.
    for (int i = 0; output && i < output->layerCount() && i < int(S->layers.size()); ++i) {
        const Image* layer = output->layers[size_t(i)];
        // The extension follows the format recorded in the layer, and with it the type of file
        // that is asked for.
        const QString file = directory + QLatin1Char('/') + names.allocate(S->layers[size_t(i)].name)
            + layerFileExtension(layer->sourceFormat);
        if (saveImage(file, layer)) {
            files << file;
        } else {
            // Keeps files in step with the layers: entry i belongs to layer i even after a
            // failure. Saving and loading as a surface relies on that.
            files << QString();
            ok = false;
            MessageHandler::post(
                QStringLiteral("Could not save the generated layer %1 to %2.").arg(S->layers[size_t(i)].name, file),
                MessageLevel::Error);
        }
    }
    return ok;
}

void GenerationPanel::on_SaveGeneratedImage_clicked()
{
    // Guards against a run started since the button was enabled, whose worker would still be
    // writing the layers to be saved.
    if (!boundItem || isRunning())
        return;
    MessageHandler::post(QStringLiteral("Saving started."), MessageLevel::Info);
    const QString directory = chooseDirectory(nullptr, QStringLiteral("Save Generated Image"));
    bool ok = true;
    if (!directory.isEmpty()) {
        QStringList files;
        ok = saveOutput(directory, files);
    }
    if (ok)
        MessageHandler::post(QStringLiteral("Saving finished."), MessageLevel::Success);
    else
        MessageHandler::post(
            QStringLiteral("Saving failed: not every generated layer was saved."), MessageLevel::Error);
}

void GenerationPanel::on_SaveGeneratedImageLoadSurface_clicked()
{
    if (!boundItem || isRunning())
        return;
    SurfaceData* S = boundItem->surface;
    auto* model = dynamic_cast<ProjectModel*>(boundItem->model);
    Project* project = S->project;
    // Both are settled before anything is added, so the project never gets a surface without its
    // library item.
    if (!model || !project)
        return;
    SurfaceData* created = project->addSurface(QStringLiteral("NewSurface"));
    // The item takes its name from the record, not from the text asked for, so both show the same
    // name whatever the project made of it.
    auto* createdItem = new SurfaceModelItem(created->name, created, model);
    model->root(ProjectModel::SurfacesRow)->appendRow(createdItem);

    MessageHandler::post(QStringLiteral("Saving started."), MessageLevel::Info);
    const QString directory = chooseDirectory(nullptr, QStringLiteral("Save Generated Image"));
    bool ok = true;
    if (!directory.isEmpty()) {
        QStringList files;
        ok = saveOutput(directory, files);
        const LayeredImage* output = S->synthesizer->output;
        // i counts layers, not successes. If the second of three layers fails, the new surface
        // gets two layers, made from layers 0 and 2, each with its own name and mode.
        for (int i = 0; i < files.size(); ++i) {
            if (files[i].isEmpty())
                continue; // not written: reported, and no texture is made from nothing
            // The new texture is read from the file just written, not copied from memory, so it
            // has a source on disk.
            TextureData* texture = project->addTexture(files[i]);
            if (!texture->image || texture->image->isEmpty()) {
                MessageHandler::post(
                    QStringLiteral("Could not read the saved layer back from %1; it is not loaded.").arg(files[i]),
                    MessageLevel::Error);
                // Taken back before a library item is made for it, so no item is left pointing at
                // a removed texture.
                project->removeTexture(texture);
                ok = false;
                continue;
            }
            model->root(ProjectModel::TexturesRow)->appendRow(new TextureModelItem(texture->name, texture, model));
            const Image* layer = output->layers[size_t(i)];
            // Applied with the output layer's own flags, so that the normals read back follow the
            // same axis and sign conventions as the ones generated.
            if (layer->format == PixelFormat::Normal)
                texture->image->toNormalMap(layer->invertX, layer->invertY, layer->xyUnsigned, layer->zUnsigned);
            // addLayer hands out a reference into the new surface; it is filled completely before
            // the next call adds another layer.
            SurfaceLayer& added = created->addLayer();
            added.name = S->layers[size_t(i)].name;
            added.mode = S->layers[size_t(i)].mode;
            added.texture = texture;
        }
    }
    if (ok)
        MessageHandler::post(QStringLiteral("Saving finished."), MessageLevel::Success);
    else
        MessageHandler::post(
            QStringLiteral("Saving failed: not every generated layer was saved and loaded."), MessageLevel::Error);
    // Comes last, when the new surface has its layers, so what opens is the finished one.
    if (MainWindow* window = MainWindow::instance())
        window->openLibraryItem(createdItem);
}
