// Map-editing tools of the 2D area that the window coordinates itself.
#include "MainWindow.h"

#include "ui_MainWindow.h"

void MainWindow::onUVIslandSelected()
{
    // The edit view has built a mask from the picked islands: leave the picking mode and show it.
    ui->OutMaskLoadFromUV->setChecked(false);
    ui->ShowMask->setChecked(true);
}
