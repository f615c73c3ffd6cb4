// What the autosave needs of the window: whether it may write now, and the restore of a
// recovered copy as an unsaved project.
#include "MainWindow.h"

#include "AutosaveManager.h"
#include "MessageHandler.h"
#include "Project.h"
#include "ProjectDirectory.h"
#include "ProjectModel.h"
#include "StaleProjectFiles.h"
#include "SynthesizerThread.h"
#include "ui_MainWindow.h"

#include <QFileInfo>

using namespace ProjectData;

bool MainWindow::isSynthesisRunning() const
{
    if (!projectModel)
        return false;
    QStandardItem* surfaces = projectModel->root(ProjectModel::SurfacesRow);
    for (int row = 0; surfaces && row < surfaces->rowCount(); ++row)
        if (auto* item = dynamic_cast<SurfaceModelItem*>(surfaces->child(row)))
            if (item->thread->isRunning())
                return true;
    return false;
}

void MainWindow::restoreRecoveredProject(const QString& recoveryDirectory, const QString& originalDirectory)
{
    MessageHandler::post(
        QStringLiteral("Restoring the autosaved project from: ") + recoveryDirectory, MessageLevel::Info);
    stopAllSynthesis();
    resetPanels();
    loadingProject = true;
    installProject(ProjectDirectory(recoveryDirectory).read());
    // Save goes where the project was saved before, as if it had been loaded from there (the
    // files of records deleted since go at that save); without such a directory it asks.
    const bool hasOriginal = !originalDirectory.isEmpty() && QFileInfo(originalDirectory).isDir();
    if (!originalDirectory.isEmpty() && !hasOriginal)
        MessageHandler::post(
            QStringLiteral("The project's directory no longer exists; Save will ask for one: ") + originalDirectory,
            MessageLevel::Warning);
    projectPath = hasOriginal ? originalDirectory : QString();
    projectFiles = hasOriginal ? StaleProjectFiles::list(originalDirectory) : QStringList();
    unchangedFingerprint.clear(); // not on disk until saved
    setBaseTitle(titlePrefix + (hasOriginal ? projectPath : QStringLiteral("Untitled Project"))
        + QStringLiteral(" (recovered, not saved)"));
    loadingProject = false;
    ui->Library_TreeView_AllNodes->expandAll();
    onNeedRedraw(nullptr);
    MessageHandler::post(
        QStringLiteral("The autosaved project was restored; save it to keep it."), MessageLevel::Success);
}
