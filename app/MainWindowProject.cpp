// Project commands of the "Project" menu: New, Load, Save, Save as, the recent projects and the
// save prompt they share with closing the window.
#include "MainWindow.h"

#include "DirectionMapPropertiesPanel.h"
#include "LivePreview.h"
#include "MessageHandler.h"
#include "ModelModelItem.h"
#include "ModelPropertiesPanel.h"
#include "Preview2DExtended.h"
#include "Preview3D.h"
#include "Project.h"
#include "ProjectDirectory.h"
#include "ProjectFingerprint.h"
#include "ProjectModel.h"
#include "StaleProjectFiles.h"
#include "SurfacePropertiesPanel.h"
#include "SynthesizerThread.h"
#include "TexturePropertiesPanel.h"
#include "WaitDialog.h"
#include "ui_MainWindow.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>

using namespace ProjectData;

namespace {

const char* const kRecentKey = "project/recent";
constexpr int kMaxRecent = 8;

} // namespace

// ---- Shared steps ----

QString MainWindow::chooseProjectDirectory(const QString& caption)
{
    if (fileChoosers.existingDirectory)
        return fileChoosers.existingDirectory(this, caption, QStringLiteral("./Projects"));
    return QFileDialog::getExistingDirectory(
        this, caption, QStringLiteral("./Projects"), QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

const QString MainWindow::unsavedMark = QStringLiteral(" *");

bool MainWindow::hasUnsavedChanges() const
{
    return unchangedFingerprint.isEmpty() || ProjectFingerprint::of(*projectData) != unchangedFingerprint;
}

void MainWindow::markUnchanged()
{
    // A new project may reuse the addresses of the old one's images.
    titleDigests.forget();
    mapsEditedSinceCheck = false;
    unchangedFingerprint = ProjectFingerprint::of(*projectData, &titleDigests);
    refreshTitle();
}

void MainWindow::setBaseTitle(const QString& title)
{
    baseTitle = title;
    refreshTitle();
}

void MainWindow::refreshTitle()
{
    if (!projectData)
        return;
    const bool unsaved = unchangedFingerprint.isEmpty() || mapsEditedSinceCheck
        || ProjectFingerprint::of(*projectData, &titleDigests) != unchangedFingerprint;
    const QString title = unsaved ? baseTitle + unsavedMark : baseTitle;
    if (windowTitle() != title)
        setWindowTitle(title);
}

QString MainWindow::saveTargetProblem(const QString& directory) const
{
    const QString target = QDir::cleanPath(QFileInfo(directory).absoluteFilePath());
    if (!projectPath.isEmpty() && target == QDir::cleanPath(QFileInfo(projectPath).absoluteFilePath()))
        return QString(); // its own folder
    // An older save of this same project (a Save As back onto where it was saved before): the
    // writer knows that save's files and replaces them.
    if (!projectData->identity.isEmpty() && ProjectDirectory::savedIdentity(target) == projectData->identity)
        return QString();
    // A project folder holds descriptors in its subfolders (or a mixed surface cache).
    static const char* const kinds[][2] = { { "Textures", "*.wft" }, { "Models", "*.wfm" }, { "Utilities", "*.wdm" },
        { "Utilities", "*.wsm" }, { "Surfaces", "*.wfs" }, { "Surfaces", "*.wfsm" }, { "Cache", "*.cache" } };
    for (const auto& kind : kinds) {
        const QDir sub(target + QLatin1Char('/') + QLatin1String(kind[0]));
        if (sub.exists() && !sub.entryList({ QLatin1String(kind[1]) }, QDir::Files).isEmpty())
            return QStringLiteral("%1 holds another project; choose an empty folder or that project's own.")
                .arg(QDir::toNativeSeparators(target));
    }
    return QString();
}

bool MainWindow::askToSave()
{
    if (!hasUnsavedChanges())
        return true;
    const QMessageBox::StandardButton answer
        = QMessageBox::question(this, QStringLiteral("Morvia"), QStringLiteral("Save current project?"),
            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
    if (answer == QMessageBox::Cancel)
        return false;
    // A save that did not happen must not let the command throw the project away.
    if (answer == QMessageBox::Yes)
        return saveProjectTo(projectPath);
    return true;
}

void MainWindow::stopAllSynthesis()
{
    // The preview first: it would start again when a run it waits for ends.
    if (livePreview)
        livePreview->setItem(nullptr);
    if (!projectModel)
        return;
    QStandardItem* surfaces = projectModel->root(ProjectModel::SurfacesRow);
    for (int row = 0; surfaces && row < surfaces->rowCount(); ++row)
        if (auto* item = dynamic_cast<SurfaceModelItem*>(surfaces->child(row)))
            item->thread->cancelAndWait();
}

void MainWindow::resetPanels()
{
    if (currentPanel != placeholderPanel) {
        ui->DockWidget_PropertiesContentsLayout->removeWidget(currentPanel);
        currentPanel->setParent(nullptr);
        currentPanel = placeholderPanel;
    }
    currentSurfaceItem = nullptr;
    if (livePreview)
        livePreview->setItem(nullptr);
    for (SurfacePropertiesPanel* panel : { standardSurfacePanel, maskedSurfacePanel, mixedSurfacePanel })
        panel->setItem(nullptr);
    texturePanel->setItem(nullptr);
    modelPanel->setItem(nullptr);
    directionMapPanel->setItem(nullptr);
}

void MainWindow::installProject(Project* project)
{
    // The views and the preview let go of everything of the old project first; the model's
    // items (threads, meshes) go before the records they point to.
    onNeedRedraw(nullptr);
    if (preview3D->customModel()) {
        preview3D->setModelType(Preview3D::Sphere);
        preview3D->setCustomModel(nullptr);
    }
    editView->setOutputMask(project->outputMask);
    editView->setSeamMap(project->seamMap);
    customModelItems.clear();
    ui->Render3DModelCustom->setEnabled(false);
    rebuildCustomModelMenu();
    delete projectModel;
    delete projectData;
    projectData = project;
    projectModel = new ProjectModel();
    connect(projectModel, &ProjectModel::modelItemCreated, this, &MainWindow::on_ModelItemCreated);
    projectModel->populate(projectData, ui->Library_ListView_Models);
    attachModelToViews(false);
}

bool MainWindow::saveProjectTo(const QString& requested)
{
    QString directory = requested;
    if (directory.isEmpty())
        directory = chooseProjectDirectory(QStringLiteral("Select Empty Directory to Save Project"));
    if (directory.isEmpty())
        return false;
    if (const QString problem = saveTargetProblem(directory); !problem.isEmpty()) {
        MessageHandler::post(QStringLiteral("The project was not saved: ") + problem, MessageLevel::Error);
        return false;
    }
    MessageHandler::post(QStringLiteral("Saving project to: ") + directory, MessageLevel::Info);
    QDir().mkpath(directory);

    // All or nothing: should anything fail, the folder keeps what was saved there before. Files
    // this project read from or wrote to this very directory may go, and in a folder holding an
    // older save of this project, that save's.
    const bool sameDirectory = QDir::cleanPath(directory) == QDir::cleanPath(projectPath);
    const ProjectDirectory::WriteResult result
        = ProjectDirectory(directory).write(*projectData, sameDirectory ? projectFiles : QStringList());
    if (!result.ok()) {
        MessageHandler::post(QStringLiteral("Saving the project failed: ") + result.failedPaths.join(QLatin1Char('\n'))
                + QStringLiteral("\nThe project was not saved; what was saved there before is left in place."),
            MessageLevel::Error);
        return false;
    }
    for (const QString& kept : result.keptPaths)
        MessageHandler::post(QStringLiteral("%1 could not be read as a project file; it was kept as it is, not "
                                            "replaced or deleted.")
                                 .arg(QDir(directory).relativeFilePath(kept)),
            MessageLevel::Warning);
    if (!result.notRemovedPaths.isEmpty())
        MessageHandler::post(QStringLiteral("These files of deleted or renamed objects could not be removed and "
                                            "will come back at the next load:\n")
                + result.notRemovedPaths.join(QLatin1Char('\n')),
            MessageLevel::Warning);
    projectFiles = result.writtenPaths;
    projectPath = directory;
    setBaseTitle(titlePrefix + projectPath);
    markUnchanged();
    rememberRecentProject(projectPath);
    MessageHandler::post(QStringLiteral("Project saved."), MessageLevel::Success);
    return true;
}

// ---- The commands ----

void MainWindow::on_actionNewPoject_triggered()
{
    if (!askToSave())
        return;
    stopAllSynthesis();
    resetPanels();
    projectPath.clear();
    projectFiles.clear();
    installProject(new Project());
    setBaseTitle(titlePrefix + QStringLiteral("Untitled Project"));
    markUnchanged();
    onNeedRedraw(nullptr);
}

void MainWindow::on_actionLoadProject_triggered()
{
    if (!askToSave())
        return;
    const QString directory = chooseProjectDirectory(QStringLiteral("Load Project Directory"));
    if (directory.isEmpty())
        return;
    projectPath = directory;
    loadingProject = true;
    waitDialog->popup(QString());
    // The delay lets the wait dialog appear before the reading blocks this thread.
    QTimer::singleShot(1000, this, &MainWindow::startProjectLoad);
}

void MainWindow::loadProjectFrom(const QString& directory)
{
    if (!QFileInfo(directory).isDir()) {
        // Warned about here, once: the directory leaves the list before the menu is rebuilt,
        // so the rebuild does not warn about it again.
        QStringList list = recentProjects();
        list.removeAll(directory);
        QSettings().setValue(QLatin1String(kRecentKey), list);
        MessageHandler::post(
            QStringLiteral("The project directory no longer exists and is dropped from the recent projects: ")
                + directory,
            MessageLevel::Warning);
        rebuildRecentProjectsMenu();
        return;
    }
    if (!askToSave())
        return;
    projectPath = directory;
    loadingProject = true;
    waitDialog->popup(QString());
    QTimer::singleShot(1000, this, &MainWindow::startProjectLoad);
}

void MainWindow::startProjectLoad()
{
    MessageHandler::post(QStringLiteral("Loading project from: ") + projectPath, MessageLevel::Info);
    stopAllSynthesis();
    resetPanels();
    Project* project = ProjectDirectory(projectPath).read();
    installProject(project);
    // Listed after the read: it may have finished an interrupted save.
    projectFiles = StaleProjectFiles::list(projectPath);
    waitDialog->endPopup();
    setBaseTitle(titlePrefix + projectPath);
    markUnchanged();
    loadingProject = false;
    ui->Library_TreeView_AllNodes->expandAll();
    rememberRecentProject(projectPath);
    onNeedRedraw(nullptr);
}

void MainWindow::on_actionSaveProject_triggered()
{
    saveProjectTo(projectPath);
}

void MainWindow::on_actionSave_as_triggered()
{
    const QString directory = chooseProjectDirectory(QStringLiteral("Select Empty Directory to Save Project"));
    if (directory.isEmpty())
        return;
    saveProjectTo(directory);
}

// ---- Recent projects ----

QStringList MainWindow::recentProjects()
{
    return QSettings().value(QLatin1String(kRecentKey)).toStringList();
}

void MainWindow::rememberRecentProject(const QString& directory)
{
    QStringList list = recentProjects();
    const QString clean = QDir::cleanPath(QFileInfo(directory).absoluteFilePath());
    list.removeAll(clean);
    list.prepend(clean);
    while (list.size() > kMaxRecent)
        list.removeLast();
    QSettings().setValue(QLatin1String(kRecentKey), list);
    rebuildRecentProjectsMenu();
}

void MainWindow::rebuildRecentProjectsMenu()
{
    if (!recentProjectsMenu) {
        recentProjectsMenu = new QMenu(QStringLiteral("Recent Projects"), this);
        recentProjectsMenu->setObjectName(QStringLiteral("menuRecentProjects"));
        ui->menuProject->insertMenu(ui->actionSave_as, recentProjectsMenu);
        // After Save as, not before it.
        ui->menuProject->removeAction(ui->actionSave_as);
        ui->menuProject->insertAction(recentProjectsMenu->menuAction(), ui->actionSave_as);
    }
    recentProjectsMenu->clear();
    QStringList list = recentProjects();
    QStringList kept;
    for (const QString& directory : list) {
        if (!QFileInfo(directory).isDir()) {
            MessageHandler::post(
                QStringLiteral("The project directory no longer exists and is dropped from the recent projects: ")
                    + directory,
                MessageLevel::Warning);
            continue;
        }
        kept << directory;
        QAction* action = recentProjectsMenu->addAction(directory);
        connect(action, &QAction::triggered, this, [this, directory]() { loadProjectFrom(directory); });
    }
    if (kept != list)
        QSettings().setValue(QLatin1String(kRecentKey), kept);
    recentProjectsMenu->setEnabled(!kept.isEmpty());
}
