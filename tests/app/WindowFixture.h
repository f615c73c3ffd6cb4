// A fresh main window per test, with scripted file choosers and a scratch directory.
#pragma once

#include "AppTestSupport.h"
#include "DirectionMapPropertiesPanel.h"
#include "ModelPropertiesPanel.h"
#include "Project.h"
#include "SurfacePropertiesPanel.h"
#include "TexturePropertiesPanel.h"
#include "ui_MainWindow.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppTest::ensureApplication();
        // Every test starts with the designed dock layout, whatever an earlier one left.
        QSettings().remove(QStringLiteral("window"));
        window = new MainWindow();
        window->setFileChoosers(files.choosers());
        access = std::make_unique<MainWindowTestAccess>(window);
        ASSERT_TRUE(scratch.isValid());
    }
    void TearDown() override
    {
        access.reset();
        delete window;
        window = nullptr;
    }

    Ui::MainWindow* ui() const { return access->ui(); }
    QString path(const QString& name) const { return scratch.filePath(name); }
    // Selects an item in the library's tree, as a click would.
    void selectInTree(QStandardItem* item)
    {
        ui()->Library_Tab->setCurrentIndex(0);
        ui()->Library_TreeView_AllNodes->setCurrentIndex(item->index());
    }

    MainWindow* window = nullptr;
    std::unique_ptr<MainWindowTestAccess> access;
    AppTest::ScriptedChoosers files;
    QTemporaryDir scratch;
};
