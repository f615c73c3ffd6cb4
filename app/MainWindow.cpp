// The main window: construction in its fixed order, the dock layout, About, Help and the close
// prompt. The other concerns of the window live in the MainWindow*.cpp files beside this one.
#include "MainWindow.h"

#include "AutosaveManager.h"
#include "DataFiles.h"
#include "DirectionMapPropertiesPanel.h"
#include "GenerationPanel.h"
#include "MaskedSurfacePropertiesPanel.h"
#include "Mesh.h"
#include "MessageHandler.h"
#include "MixedSurfacePropertiesPanel.h"
#include "ModelPropertiesPanel.h"
#include "MorviaResources.h"
#include "NoteWidget.h"
#include "Preview2D.h"
#include "Preview2DExtended.h"
#include "Preview3D.h"
#include "Project.h"
#include "ProjectModel.h"
#include "StandardSurfacePropertiesPanel.h"
#include "SynthParamsPanelFactory.h"
#include "TexturePropertiesPanel.h"
#include "WaitDialog.h"
#include "ui_MainWindow.h"

#include <algorithm>

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPalette>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QShortcut>
#include <QSignalMapper>
#include <QSplashScreen>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>

const QString MainWindow::titlePrefix = QStringLiteral("Morvia v0.1.7 : ");

namespace {

MainWindow* theWindow = nullptr;

std::function<bool(const QUrl&)>& urlOpener()
{
    static std::function<bool(const QUrl&)> opener;
    return opener;
}

// The setting that keeps the dock layout between runs.
const char* const kWindowStateKey = "window/dockState";

// Puts every page of tabs into a scroll area of its own (same title, same order, same current
// page), so that a page taller than its room scrolls instead of raising the minimum height of
// whatever holds the tabs.
void scrollTabPages(QTabWidget* tabs)
{
    const int current = tabs->currentIndex();
    for (int i = 0; i < tabs->count(); ++i) {
        QWidget* page = tabs->widget(i);
        const QString title = tabs->tabText(i);
        tabs->removeTab(i);
        auto* area = new QScrollArea;
        area->setObjectName(page->objectName() + QStringLiteral("Scroll"));
        area->setWidgetResizable(true);
        area->setFrameShape(QFrame::NoFrame);
        area->setWidget(page);
        tabs->insertTab(i, area, title);
    }
    tabs->setCurrentIndex(current);
}

// The dark palette that goes with the style sheet.
QPalette morviaPalette()
{
    QPalette palette;
    const QColor text(177, 177, 177), back(50, 50, 50), disabled(64, 64, 64);
    QColor placeholder(177, 177, 177, 128);
    for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive }) {
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::Window, back);
        palette.setColor(group, QPalette::Base, back);
        palette.setColor(group, QPalette::Button, back);
    }
    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    palette.setColor(QPalette::Disabled, QPalette::Text, disabled);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled })
        palette.setColor(group, QPalette::PlaceholderText, placeholder);
    return palette;
}

QString morviaStyleSheet()
{
    QFile file(QStringLiteral(":/Style/style/Morvia.qss"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

} // namespace

QTextEdit* MainWindow::logWidget = nullptr;

MainWindow* MainWindow::instance()
{
    if (!theWindow)
        theWindow = new MainWindow();
    return theWindow;
}

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    // The window can be made directly (tests do); instance() then finds this one.
    if (!theWindow)
        theWindow = this;
    initMorviaResources();

    // Form: every widget, menu and action; its last steps select the start tabs and connect the
    // on_<object>_<signal> slots by name.
    ui->setupUi(this);
    // The designed size where it fits; on a smaller screen no larger than its free area, so that
    // the bottom of the window is not cut off.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        resize(size().boundedTo(screen->availableGeometry().size()));
    // The 3D settings are taller than the 3D dock's designed minimum: they scroll in their tabs
    // rather than push the dock up and squeeze the 2D views on a smaller screen.
    scrollTabPages(ui->tabWidget);
    setPalette(morviaPalette());
    setStyleSheet(morviaStyleSheet());
    fileChoosers.openFileNames
        = [](QWidget* owner, const QString& caption, const QString& filter, const QString& selected) {
              QString chosenFilter = selected;
              return QFileDialog::getOpenFileNames(owner, caption, QString(), filter, &chosenFilter);
          };
    fileChoosers.openFileName
        = [](QWidget* owner, const QString& caption, const QString& filter, const QString& selected) {
              QString chosenFilter = selected;
              return QFileDialog::getOpenFileName(owner, caption, QString(), filter, &chosenFilter);
          };
    setAcceptDrops(true);

    // Standard shortcuts, shown in the menu beside their entries.
    ui->actionNewPoject->setShortcuts(QKeySequence::New);
    ui->actionLoadProject->setShortcuts(QKeySequence::Open);
    ui->actionSaveProject->setShortcuts(QKeySequence::Save);
    // Some desktops define no Save As key; Ctrl+Shift+S is what the others use.
    QList<QKeySequence> saveAsKeys = QKeySequence::keyBindings(QKeySequence::SaveAs);
    if (saveAsKeys.isEmpty())
        saveAsKeys << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S);
    ui->actionSave_as->setShortcuts(saveAsKeys);
    ui->actionQuit->setShortcuts(QKeySequence::Quit);
    connect(ui->actionQuit, &QAction::triggered, this, &QWidget::close);
    // Undo and redo of the open surface's maps, from anywhere in the window: the map tool
    // buttons take the focus, and a shortcut of the edit view alone would then be dead.
    auto* editMenu = new QMenu(QStringLiteral("Edit"), ui->menuBar);
    editMenu->setObjectName(QStringLiteral("menuEdit"));
    ui->menuBar->insertMenu(ui->menuHelp->menuAction(), editMenu);
    undoAction = editMenu->addAction(QStringLiteral("Undo"));
    undoAction->setObjectName(QStringLiteral("actionUndo"));
    undoAction->setShortcuts(QKeySequence::Undo);
    redoAction = editMenu->addAction(QStringLiteral("Redo"));
    redoAction->setObjectName(QStringLiteral("actionRedo"));
    QList<QKeySequence> redoKeys = QKeySequence::keyBindings(QKeySequence::Redo);
    if (!redoKeys.contains(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)))
        redoKeys << QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z);
    redoAction->setShortcuts(redoKeys);
    for (QAction* action : { undoAction, redoAction }) {
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action); // the keys work while the menu bar is hidden or the menu closed
    }
    connect(undoAction, &QAction::triggered, this, &MainWindow::undoMapEdit);
    connect(redoAction, &QAction::triggered, this, &MainWindow::redoMapEdit);

    // Delete acts in the library only, so that the key keeps its meaning in text fields.
    auto* deleteKey = new QShortcut(
        QKeySequence::Delete, ui->ProjectBrowserDockWidget, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(deleteKey, &QShortcut::activated, this, &MainWindow::on_DeleteResourceButton_clicked);
    ui->DeleteResourceButton->setToolTip(
        QStringLiteral("Delete the selected object (%1)")
            .arg(QKeySequence(QKeySequence::Delete).toString(QKeySequence::NativeText)));

    // Dock corners and tabs.
    setCorner(Qt::TopLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::TopRightCorner, Qt::RightDockWidgetArea);
    setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);
    tabifyDockWidget(ui->Preview3DDockWidget, ui->ProjectBrowserDockWidget);
    // The 2D views are where the painting happens: the bottom docks start at two fifths of the
    // window (at least their designed minimum) instead of at their contents' preferred height.
    resizeDocks({ ui->Preview3DDockWidget }, { std::max(ui->Preview3DDockWidget->minimumHeight(), height() * 2 / 5) },
        Qt::Vertical);
    ui->Preview3DDockWidget->setFocus();
    setTabPosition(Qt::AllDockWidgetAreas, QTabWidget::North);

    // The empty project and its model.
    projectData = new ProjectData::Project();
    projectModel = new ProjectModel();
    projectModel->populate(projectData, ui->Library_ListView_Models);
    attachModelToViews(true);

    currentPanel = ui->DockWidget_PropertiesContentsBase;
    placeholderPanel = ui->DockWidget_PropertiesContentsBase;

    // Property panels: created once, swapped in and out of the Properties dock. The generation
    // panel embeds the parameter panel of the surface's method.
    GenerationPanel::setParamsPanelFactory(
        [](const QString&, GenerationPanel::Params* params, SurfaceModelItem* item, QWidget* owner) {
            return SynthParamsPanelFactory::create(params, item, owner);
        });
    GenerationPanel::setExportHook([this](SurfaceModelItem* item) { exportSurface(item); });
    standardSurfacePanel = new StandardSurfacePropertiesPanel();
    maskedSurfacePanel = new MaskedSurfacePropertiesPanel();
    mixedSurfacePanel = new MixedSurfacePropertiesPanel();
    texturePanel = new TexturePropertiesPanel();
    modelPanel = new ModelPropertiesPanel();
    directionMapPanel = new DirectionMapPropertiesPanel();

    // The log.
    if (!logWidget) {
        logWidget = new QTextEdit();
        logWidget->setReadOnly(true);
        logWidget->setMaximumHeight(300);
        logWidget->setObjectName(QStringLiteral("SystemMessagesLog"));
        followLogEnd(logWidget);
    }

    // The 2D views.
    inputView = new Preview2D();
    inputView->setCaption(QStringLiteral("Input"));
    ui->view2DInputLayout->addWidget(inputView);
    editView = new Preview2DExtended();
    ui->view2DGeneratedLayout->addWidget(editView);
    editView->setCaption(QStringLiteral("Generated"));
    editView->setOutputMask(projectData->outputMask);
    editView->setSeamMap(projectData->seamMap);

    // Messages reach the log from any thread; worker posts are queued to this one.
    connect(MessageHandler::instance(), &MessageHandler::onMessage, this, &MainWindow::onPrintMessage);
    auto* messagesDock = new QDockWidget(QStringLiteral("System Messages"), this);
    messagesDock->setObjectName(QStringLiteral("System Messages"));
    messagesDock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    messagesDock->setWidget(logWidget);
    addDockWidget(Qt::LeftDockWidgetArea, messagesDock);

    // The 3D preview.
    preview3D = new Preview3D();
    ui->view3DLayout->addWidget(preview3D);
    const QVector3D background = preview3D->backgroundColor();
    ui->Render3DBackgroundColor->setStyleSheet(
        QStringLiteral("background-color: %1")
            .arg(QColor::fromRgbF(background.x(), background.y(), background.z()).name()));

    waitDialog = new WaitDialog(QStringLiteral("Loading project ..."), this);

    customModelMapper = new QSignalMapper(this);
    connect(customModelMapper, &QSignalMapper::mappedInt, this, &MainWindow::onCustomModelMenuItemClicked);

    connect(modelPanel, &ModelPropertiesPanel::repaintPreview3D, preview3D, qOverload<>(&QWidget::repaint));
    for (SurfacePropertiesPanel* panel : { standardSurfacePanel, maskedSurfacePanel, mixedSurfacePanel }) {
        connect(panel, &SurfacePropertiesPanel::onNeedRedraw, this,
            qOverload<SurfaceModelItem*>(&MainWindow::onNeedRedraw));
        connect(panel, &SurfacePropertiesPanel::onLayersChanged, this, &MainWindow::onLayersChanged);
    }
    rebuildRecentProjectsMenu();
    connect(editView, &Preview2DExtended::needRedraw, this, qOverload<>(&MainWindow::onNeedRedraw));
    wireLivePreview();

    MessageHandler::post(QStringLiteral("Welcome to Morvia!"), MessageLevel::Info);
    MessageHandler::post(QStringLiteral("HAVE FUN!"), MessageLevel::Info);

    setBaseTitle(titlePrefix + QStringLiteral("Untitled Project"));
    markUnchanged();
    // The edits reach the records from many panels, the views and the tools; the title's mark
    // follows them by comparing the project with what is on disk a few times a second.
    changeWatch = new QTimer(this);
    changeWatch->setInterval(300);
    connect(changeWatch, &QTimer::timeout, this, &MainWindow::refreshTitle);
    changeWatch->start();
    mapSettle = new QTimer(this);
    mapSettle->setSingleShot(true);
    mapSettle->setInterval(1000);
    connect(editView, &Preview2DExtended::mapRegionChanged, this, [this](Image* map, const QRect&) {
        titleDigests.forget(map);
        mapsEditedSinceCheck = true;
        mapSettle->start();
        refreshTitle();
    });
    connect(mapSettle, &QTimer::timeout, this, [this] {
        mapsEditedSinceCheck = false;
        refreshTitle();
    });

    connect(preview3D, &Preview3D::ModelChanged, editView, &Preview2DExtended::ModelChanged);

    // Each tool's settings become a pop-up of its "+" button.
    const std::pair<QWidget*, QWidget*> popups[] = {
        { ui->DirectionalBrushProperties, ui->DirectionalBrushAdvanced },
        { ui->DirectionBrushFillProperties, ui->DirectionalBrushFillAdvanced },
        { ui->ScaleBrushProperties, ui->ScaleBrushAdvanced },
        { ui->ScaleBrushFillProperties, ui->ScaleBrushFillAdvanced },
        { ui->OutMaskBrushProperties, ui->OutMaskBrushAdvanced },
        { ui->AutoDirectionProperties, ui->AutoDirectionAdvanced },
        { ui->GuideImageProperties, ui->GuideImageAdvanced },
    };
    for (const auto& [popup, button] : popups) {
        popup->setParent(button);
        popup->setWindowFlags(popup->windowFlags() | Qt::Popup);
        popup->hide();
    }

    noteWidget = new NoteWidget(this);

    // The holders only laid the pop-ups out in the form.
    ui->AdvancedPropHolder->setParent(nullptr);
    ui->AdvancedPropHolder->hide();
    ui->AdvancedPropHolder_3->setParent(nullptr);
    ui->AdvancedPropHolder_3->hide();

    brushButtons = { ui->DirectionBrush, ui->ScaleBrush, ui->OutMaskBrush };

    connect(editView, &Preview2DExtended::UVIslandSelectionEnded, this, &MainWindow::onUVIslandSelected);

    autosaveManager = new AutosaveManager(this);

    // The dock layout the user left at the last normal end (sizes and places of the docks).
    restoreState(QSettings().value(QLatin1String(kWindowStateKey)).toByteArray());
}

MainWindow::~MainWindow()
{
    // The workers write into the project's surfaces: they end before anything goes.
    stopAllSynthesis();
    GenerationPanel::setLivePreview(nullptr);
    GenerationPanel::setExportHook(nullptr);
    for (SurfacePropertiesPanel* panel : { standardSurfacePanel, maskedSurfacePanel, mixedSurfacePanel })
        panel->setItem(nullptr);
    // Views let go of the project's images before the project goes.
    onNeedRedraw(nullptr);
    preview3D->setCustomModel(nullptr);
    editView->setOutputMask(nullptr);
    editView->setSeamMap(nullptr);
    editView->setGuideImage(nullptr);
    for (QWidget* panel : std::initializer_list<QWidget*> { standardSurfacePanel, maskedSurfacePanel, mixedSurfacePanel,
             texturePanel, modelPanel, directionMapPanel }) {
        if (panel != currentPanel)
            delete panel;
    }
    if (placeholderPanel != currentPanel && !placeholderPanel->parent())
        delete placeholderPanel;
    // The model's items own meshes that the preview may show; the views are gone with the form.
    delete projectModel;
    delete projectData;
    delete ui->AdvancedPropHolder;
    delete ui->AdvancedPropHolder_3;
    delete ui;
    // The log goes with its dock; a later window (tests make several) creates a new one.
    if (logWidget && isAncestorOf(logWidget))
        logWidget = nullptr;
    if (theWindow == this)
        theWindow = nullptr;
}

void MainWindow::setFileChoosers(const FileChoosers& choosers)
{
    fileChoosers = choosers;
}

QString MainWindow::helpUrl()
{
    const QString configured = QSettings().value(QStringLiteral("help/url")).toString();
    return configured.isEmpty() ? QUrl::fromLocalFile(userGuidePath()).toString() : configured;
}

void MainWindow::undoMapEdit()
{
    if (!editView->undoEdit())
        MessageHandler::post(QStringLiteral("Nothing to undo."), MessageLevel::Info);
    editView->update();
}

void MainWindow::redoMapEdit()
{
    if (!editView->redoEdit())
        MessageHandler::post(QStringLiteral("Nothing to redo."), MessageLevel::Info);
    editView->update();
}

void MainWindow::on_actionAbout_triggered()
{
    if (!aboutWindow) {
        aboutWindow = new QSplashScreen(QPixmap(QStringLiteral(":/Images/images/About.png")), Qt::WindowStaysOnTopHint);
        aboutWindow->setObjectName(QStringLiteral("AboutWindow"));
        aboutWindow->setParent(this, aboutWindow->windowFlags());
    }
    aboutWindow->show();
}

QString MainWindow::userGuidePath()
{
    // Installed with the data; in a source tree, its docs folder.
    const QString installed = DataFiles::path(QStringLiteral("docs/guide.html"));
    if (QFileInfo(installed).isFile())
        return QFileInfo(installed).absoluteFilePath();
    return QDir::current().absoluteFilePath(QStringLiteral("docs/guide.html"));
}

void MainWindow::setUrlOpener(std::function<bool(const QUrl&)> opener)
{
    urlOpener() = std::move(opener);
}

void MainWindow::on_actionHelp_pdf_triggered()
{
    // A help address set by the user goes first; otherwise the guide shipped with Morvia.
    const QString configured = QSettings().value(QStringLiteral("help/url")).toString();
    QUrl url;
    QString shown;
    if (!configured.isEmpty()) {
        url = QUrl(configured);
        shown = configured;
    } else {
        shown = QDir::toNativeSeparators(userGuidePath());
        if (!QFileInfo(userGuidePath()).isFile()) {
            MessageHandler::post(QStringLiteral("The user guide %1 is missing.").arg(shown), MessageLevel::Warning);
            return;
        }
        url = QUrl::fromLocalFile(userGuidePath());
    }
    const bool opened = urlOpener() ? urlOpener()(url) : QDesktopServices::openUrl(url);
    if (!opened)
        MessageHandler::post(
            QStringLiteral("Could not open the user guide %1: no program to show it was found.").arg(shown),
            MessageLevel::Warning);
}

void MainWindow::on_Render3DSettingsPanelShowHide_clicked()
{
    if (ui->Render3DSettingsPanel->isVisible()) {
        ui->Render3DSettingsPanelShowHide->setText(QStringLiteral("+"));
        ui->Render3DSettingsPanel->hide();
    } else {
        ui->Render3DSettingsPanelShowHide->setText(QStringLiteral("-"));
        ui->Render3DSettingsPanel->show();
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Only a project with unsaved changes is asked about.
    if (hasUnsavedChanges()) {
        const QMessageBox::StandardButton answer
            = QMessageBox::question(this, QStringLiteral("Morvia"), QStringLiteral("Save project before quit?"),
                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
        if (answer == QMessageBox::Cancel) {
            event->ignore();
            return;
        }
        // A save that did not happen (chooser cancelled, files not written) keeps the window open.
        if (answer == QMessageBox::Yes && !saveProjectTo(projectPath)) {
            event->ignore();
            return;
        }
    }
    stopAllSynthesis();
    // A normal end: no recovery copy is left to offer at the next start.
    autosaveManager->discard();
    QSettings().setValue(QLatin1String(kWindowStateKey), saveState());
    event->accept();
}
