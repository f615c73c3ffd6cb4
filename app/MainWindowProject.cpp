// Project commands of the "Project" menu.
#include "MainWindow.h"

// New, Load, Save and Save as are built on the project reader and writer together with the
// surface panels; until they are, the menu entries do nothing.
void MainWindow::on_actionNewPoject_triggered()
{
}

void MainWindow::on_actionLoadProject_triggered()
{
}

void MainWindow::on_actionSaveProject_triggered()
{
}

void MainWindow::on_actionSave_as_triggered()
{
}

void MainWindow::startProjectLoad()
{
}
