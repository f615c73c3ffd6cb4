// The started window: title, log, Properties page, library rows, dock layout, pop-ups, the
// About window, the 3D settings toggle, shortcuts and the close prompt.
#include "WindowFixture.h"

#include "ScopedWorkingDirectory.h"

#include "MessageRecorder.h"

#include "MessageHandler.h"
#include "NoteWidget.h"
#include "ProjectModel.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDockWidget>
#include <QMessageBox>
#include <QSettings>
#include <QShortcut>
#include <QSplashScreen>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QUrl>

#include <thread>

namespace {

// The text colour of every paragraph of the log from the first-th on.
std::vector<std::pair<QString, QColor>> logLines(QTextEdit* log, int first)
{
    // The paragraphs come back in document order as text and colour, so a caller can compare a
    // position in the vector with the order in which messages were posted.
    std::vector<std::pair<QString, QColor>> lines;
    int i = 0;
    for (QTextBlock b = log->document()->begin(); b.isValid(); b = b.next(), ++i) {
        // Paragraphs count from 0, so a block count taken before posting is the number of the
        // first paragraph added afterwards: with 7 blocks present, the next one is number 7.
        if (i < first)
            continue;
        // An empty paragraph has no fragments to ask, so the block's own character format gives
        // its colour. Otherwise the first fragment speaks for the whole line, and a colour change
        // further along goes unnoticed.
        QColor colour = b.charFormat().foreground().color();
        if (b.begin() != b.end())
            colour = b.begin().fragment().charFormat().foreground().color();
        lines.emplace_back(b.text(), colour);
    }
    return lines;
}

// Stands in for the desktop's browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices finds this slot by its name as a string, so renaming it also means changing
    // the setUrlHandler calls. It has to stay a slot taking one QUrl, and the class needs Q_OBJECT
    // and the moc include further down.
    void open(const QUrl& url) { opened << url; }
};

} // namespace

TEST_F(WindowTest, StartsUntitledWithWelcomeLinesPlaceholderAndFourRootRows)
{
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Morvia v0.1.7 : Untitled Project"));
    const QString log = access->log()->toPlainText();
    // lastIndexOf gives -1 when the text is absent, so any position from 0 up passes. Other log
    // lines may stand before or after the welcome text.
    const int welcome = log.lastIndexOf(QStringLiteral("Welcome to Morvia!\nHAVE FUN!"));
    EXPECT_GE(welcome, 0) << log.toStdString();

    EXPECT_EQ(access->currentPanel(), ui()->DockWidget_PropertiesContentsBase);
    EXPECT_EQ(access->placeholderPanel(), ui()->DockWidget_PropertiesContentsBase);
    EXPECT_EQ(ui()->NoItemsSelectedLabel->text(), QStringLiteral("No Items Selected"));

    ProjectModel* model = window->model();
    // Fatal on a mismatch, because the loop dereferences item(r), which is null for a row that
    // does not exist. The order counts too: other tests reach Utilities as item(3).
    ASSERT_EQ(model->rowCount(), 4);
    const char* roots[] = { "Surfaces", "Textures", "Models", "Utilities" };
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(model->item(r)->text(), QLatin1String(roots[r]));
        EXPECT_EQ(model->item(r)->rowCount(), 0);
    }
    // Each list shows its own root row.
    EXPECT_EQ(ui()->Library_ListView_Surfaces->rootIndex(), model->index(0, 0));
    EXPECT_EQ(ui()->Library_ListView_Textures->rootIndex(), model->index(1, 0));
    EXPECT_EQ(ui()->Library_ListView_Models->rootIndex(), model->index(2, 0));
    EXPECT_EQ(ui()->Library_ListView_Utilities->rootIndex(), model->index(3, 0));
    EXPECT_EQ(ui()->Library_TreeView_AllNodes->model(), model);
    EXPECT_FALSE(ui()->Render3DModelCustom->isEnabled());
    // The colour swatch shows the preview's background (0.5, 0.6, 0.7f: 178.49 rounds to b2).
    EXPECT_EQ(ui()->Render3DBackgroundColor->styleSheet(), QStringLiteral("background-color: #8099b2"));
}

TEST_F(WindowTest, DocksStartWhereTheLayoutPutsThem)
{
    auto* messages = window->findChild<QDockWidget*>(QStringLiteral("System Messages"));
    ASSERT_NE(messages, nullptr);
    EXPECT_EQ(messages->windowTitle(), QStringLiteral("System Messages"));
    // The features are compared as a whole, so DockWidgetClosable must be absent as well: the log
    // can be moved and floated but not closed from its title bar.
    EXPECT_EQ(messages->features(), QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    EXPECT_EQ(window->dockWidgetArea(messages), Qt::LeftDockWidgetArea);
    EXPECT_EQ(window->dockWidgetArea(ui()->DockWidget_Properties), Qt::LeftDockWidgetArea);
    EXPECT_EQ(window->dockWidgetArea(ui()->Preview3DDockWidget), Qt::BottomDockWidgetArea);
    EXPECT_EQ(window->dockWidgetArea(ui()->ProjectBrowserDockWidget), Qt::BottomDockWidgetArea);
    EXPECT_EQ(ui()->Preview3DDockWidget->allowedAreas(), Qt::BottomDockWidgetArea);
    // The preview and the project browser share one tab group. tabifiedDockWidgets lists the other
    // members of the group, so asking from one side is enough.
    EXPECT_TRUE(window->tabifiedDockWidgets(ui()->Preview3DDockWidget).contains(ui()->ProjectBrowserDockWidget));
    EXPECT_EQ(window->corner(Qt::TopLeftCorner), Qt::LeftDockWidgetArea);
    EXPECT_EQ(window->corner(Qt::BottomRightCorner), Qt::RightDockWidgetArea);

    // Start tabs of the form and the tool pop-ups hanging from their "+" buttons.
    EXPECT_EQ(ui()->BrushTabs->currentIndex(), 0);
    EXPECT_EQ(ui()->AutoDirectionMode->currentIndex(), 1);
    EXPECT_EQ(ui()->tabWidget->currentIndex(), 1);
    EXPECT_EQ(ui()->Library_Tab->currentIndex(), 0);
    EXPECT_EQ(ui()->DirectionalBrushProperties->parentWidget(), ui()->DirectionalBrushAdvanced);
    EXPECT_TRUE(ui()->GuideImageProperties->windowFlags().testFlag(Qt::Popup));
    // No parent widget means that these holders are top-level windows of their own, not laid out
    // inside the form.
    EXPECT_EQ(ui()->AdvancedPropHolder->parentWidget(), nullptr);
    EXPECT_EQ(ui()->AdvancedPropHolder_3->parentWidget(), nullptr);
    EXPECT_TRUE(ui()->ShowDestImg->isChecked());
    EXPECT_FALSE(ui()->ShowUV->isChecked());
}

TEST_F(WindowTest, ProjectCommandsCarryTheStandardShortcuts)
{
    // Each standard key is looked up on the running platform, on both sides of the comparison, so
    // the test does not fix one desktop's key choice.
    EXPECT_EQ(ui()->actionNewPoject->shortcut(), QKeySequence(QKeySequence::New));
    EXPECT_EQ(ui()->actionLoadProject->shortcut(), QKeySequence(QKeySequence::Open));
    EXPECT_EQ(ui()->actionSaveProject->shortcut(), QKeySequence(QKeySequence::Save));
    EXPECT_EQ(ui()->actionQuit->shortcut(), QKeySequence(QKeySequence::Quit));
    // The desktop's Save As key, or Ctrl+Shift+S where the desktop has none.
    const QKeySequence saveAs = QKeySequence(QKeySequence::SaveAs).isEmpty()
        ? QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)
        : QKeySequence(QKeySequence::SaveAs);
    EXPECT_EQ(ui()->actionSave_as->shortcut(), saveAs);

    // Delete in the library deletes the selected object. Key focus is not reliable while other
    // test programs share the display, so the test checks the shortcut and fires it.
    QShortcut* deleteKey = nullptr;
    // The search goes through all descendants of the dock, so it does not matter which widget
    // inside it owns the shortcut.
    for (QShortcut* s : ui()->ProjectBrowserDockWidget->findChildren<QShortcut*>())
        if (s->key() == QKeySequence(QKeySequence::Delete))
            deleteKey = s;
    ASSERT_NE(deleteKey, nullptr);
    // With this context the key acts only while the focus is in the shortcut's parent widget or
    // one of its children, so Delete typed elsewhere, as in a text field, does not remove a
    // library object.
    EXPECT_EQ(deleteKey->context(), Qt::WidgetWithChildrenShortcut);
    ui()->AddDirectionMap->click();
    ASSERT_EQ(window->model()->item(3)->rowCount(), 1);
    // The new map must be made current before the shortcut fires, since the deletion acts on the
    // selection. Afterwards both the tree row and the project's own list have to be empty, as the
    // two are kept side by side.
    ui()->Library_TreeView_AllNodes->setCurrentIndex(window->model()->item(3)->child(0)->index());
    emit deleteKey->activated();
    EXPECT_EQ(window->model()->item(3)->rowCount(), 0);
    EXPECT_TRUE(window->project()->directionMaps.empty());
}

TEST_F(WindowTest, LogColoursEachLineByLevelWithoutLeaking)
{
    QTextEdit* log = access->log();
    const int first = log->document()->blockCount();
    // This colour serves twice: it is what a line with level 4 must be shown in, and what the log
    // must still have as its current colour after all the posts.
    const QColor before = log->textColor();
    MessageHandler::post(QStringLiteral("red"), MessageLevel::Error);
    MessageHandler::post(QStringLiteral("white"), MessageLevel::Info);
    MessageHandler::post(QStringLiteral("orange"), MessageLevel::Warning);
    MessageHandler::post(QStringLiteral("blue"), MessageLevel::Success);
    MessageHandler::post(QStringLiteral("unknown"), 4);
    MessageHandler::post(QString(), -1);
    const auto lines = logLines(log, first);
    // Everything below indexes into lines, so a wrong count has to end the test here. The empty
    // message counts as one of the six.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].first, QStringLiteral("red"));
    EXPECT_EQ(lines[0].second, QColor(255, 0, 0));
    EXPECT_EQ(lines[1].second, QColor(255, 255, 255));
    EXPECT_EQ(lines[2].second, QColor(255, 128, 0));
    EXPECT_EQ(lines[3].second, QColor(121, 155, 227));
    EXPECT_EQ(lines[4].first, QStringLiteral("unknown"));
    EXPECT_EQ(lines[4].second, before);
    EXPECT_EQ(lines[5].first, QString()); // an empty message is an empty paragraph
    // A colour left behind in the editor's current format would be picked up by the next text
    // inserted without a colour of its own.
    EXPECT_EQ(log->textColor(), before);
}

TEST_F(WindowTest, WorkerMessagesArriveQueuedAndInOrder)
{
    QTextEdit* log = access->log();
    const int first = log->document()->blockCount();
    std::thread worker([] {
        for (int i = 0; i < 5; ++i)
            MessageHandler::post(QStringLiteral("worker %1").arg(i), MessageLevel::Info);
    });
    // Joining first makes sure that all five posts have been made. It does not run this thread's
    // event loop, so the queued messages are still waiting at the next check.
    worker.join();
    // Nothing is shown until this thread runs its event loop.
    EXPECT_EQ(log->document()->blockCount(), first);
    // Delivers the waiting messages in the order they were posted, which is why the lines can be
    // compared one by one with "worker 0" to "worker 4".
    QCoreApplication::processEvents();
    const auto lines = logLines(log, first);
    ASSERT_EQ(lines.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(lines[size_t(i)].first, QStringLiteral("worker %1").arg(i));
}

TEST_F(WindowTest, AboutReusesOneWindowAndSettingsToggleFlipsItsText)
{
    ui()->actionAbout->trigger();
    QSplashScreen* about = access->aboutWindow();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    // Hidden, not deleted: the second trigger must bring back the same object, which the pointer
    // comparison shows.
    about->hide();
    ui()->actionAbout->trigger();
    EXPECT_EQ(access->aboutWindow(), about);
    EXPECT_TRUE(about->isVisible());
    about->hide();

    // A child widget reports isVisible() as false while its window is hidden. Without showing the
    // window, the check for the hidden panel would pass for the wrong reason and the last one
    // would fail.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(ui()->Render3DSettingsPanelShowHide->text(), QStringLiteral("-"));
    QTest::mouseClick(ui()->Render3DSettingsPanelShowHide, Qt::LeftButton);
    EXPECT_EQ(ui()->Render3DSettingsPanelShowHide->text(), QStringLiteral("+"));
    EXPECT_FALSE(ui()->Render3DSettingsPanel->isVisible());
    QTest::mouseClick(ui()->Render3DSettingsPanelShowHide, Qt::LeftButton);
    EXPECT_EQ(ui()->Render3DSettingsPanelShowHide->text(), QStringLiteral("-"));
    EXPECT_TRUE(ui()->Render3DSettingsPanel->isVisible());
}

TEST_F(WindowTest, ClosePromptCancelKeepsTheWindowAndNoClosesIt)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->createUtilityMap(UtilityMapKind::Direction); // an unsaved change, so that closing asks
    QString asked;
    // Builds the handler for one prompt. The button is captured by value because the handler runs
    // after answerWith has returned, while the question's text goes into the test's own variable.
    // A failed ASSERT_NE leaves only the handler, not the test.
    auto answerWith = [&asked](QMessageBox::StandardButton button) {
        return [&asked, button](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            asked = box->text();
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Yes));
            box->button(button)->click();
        };
    };
    // The answer is arranged before close() is called, because the prompt is modal and close()
    // does not return until a button has been clicked.
    AppTest::answerNextModal(answerWith(QMessageBox::Cancel));
    // QWidget::close() returns false when the close event was ignored, which is how Cancel shows
    // itself to the caller.
    EXPECT_FALSE(window->close());
    EXPECT_EQ(asked, QStringLiteral("Save project before quit?"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->model()->rowCount(), 4);

    // Cancel saved nothing, so the change is still pending and the second close() asks again. No
    // then closes the window without saving.
    AppTest::answerNextModal(answerWith(QMessageBox::No));
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
}

TEST_F(WindowTest, NoteShowsAtItsPlaceAndHidesAfterItsTimeOrOnClick)
{
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    NoteWidget* note = access->noteWidget();
    ASSERT_FALSE(note->isVisible());
    window->onPrintNote(QStringLiteral("abcde"), 40, 60); // 5 characters: 500 ms
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->pos(), QPoint(40, 60));
    EXPECT_EQ(note->width(), 500);
    EXPECT_EQ(note->noteText(), QStringLiteral("abcde"));
    // Half of the 500 ms, so the note must still be up. The wait after it allows up to 1500 ms
    // more, so a slow machine does not fail the test, and it ends as soon as the note is gone.
    QTest::qWait(250);
    EXPECT_TRUE(note->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!note->isVisible(), 1500);

    // 36 characters, which at the same 100 ms each would last 3600 ms, so a note gone right after
    // the click was hidden by the click and not by its timer.
    window->onPrintNote(QStringLiteral("a longer note that stays for a while"), 10, 10);
    ASSERT_TRUE(note->isVisible());
    QTest::mouseClick(note, Qt::LeftButton, Qt::NoModifier, QPoint(100, 50));
    EXPECT_FALSE(note->isVisible());
}

// Help opens the guide shipped with Morvia (in a source tree, its docs folder), or the page set
// in the settings, with the desktop's handler; when nothing can show it, a Warning names it.
TEST_F(WindowTest, HelpOpensTheShippedGuideOrTheConfiguredPage)
{
    UrlCatcher browser;
    // From here on QDesktopServices hands file and https addresses to the catcher, so no real
    // browser starts and the test can read what was asked for.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &browser, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    {
        const QString previous = QDir::currentPath();
        // The guide is found from the working directory, here the source tree. That directory
        // belongs to the whole process, so the old one is put back right after the trigger.
        QDir::setCurrent(QStringLiteral(MORVIA_SOURCE_DIR));
        ui()->actionHelp_pdf->trigger();
        QDir::setCurrent(previous);
    }
    ASSERT_EQ(browser.opened.size(), 1);
    ASSERT_TRUE(browser.opened[0].isLocalFile());
    QFile guide(browser.opened[0].toLocalFile());
    ASSERT_TRUE(guide.open(QIODevice::ReadOnly)) << browser.opened[0].toString().toStdString();
    const QByteArray page = guide.readAll();
    EXPECT_TRUE(page.contains("<title>Morvia user guide</title>"));
    EXPECT_TRUE(page.contains("Undo")); // it documents what the window does

    QSettings settings;
    // The same window is used again, so the setting has to be read when Help is triggered, not
    // once at start. It is removed straight afterwards so that later steps get the shipped guide
    // again.
    settings.setValue(QStringLiteral("help/url"), QStringLiteral("https://help.example.net/morvia"));
    ui()->actionHelp_pdf->trigger();
    settings.remove(QStringLiteral("help/url"));
    ASSERT_EQ(browser.opened.size(), 2);
    EXPECT_EQ(browser.opened[1], QUrl(QStringLiteral("https://help.example.net/morvia")));
    // The handlers are registered for the whole process and point at the local browser object, so
    // they are taken back once its part is over.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

    // No program to show it, and no guide at all: each is said, naming the file.
    MorviaTest::MessageRecorder messages;
    {
        const QString previous = QDir::currentPath();
        QDir::setCurrent(QStringLiteral(MORVIA_SOURCE_DIR));
        // An opener that returns false plays a desktop with no program for the file. It is set on
        // the class, not on this window, so the empty function must follow to keep it from
        // reaching other windows.
        MainWindow::setUrlOpener([](const QUrl&) { return false; });
        ui()->actionHelp_pdf->trigger();
        MainWindow::setUrlOpener({});
        QDir::setCurrent(previous);
    }
    // The warning shows the path in the platform's own form, with backslashes on Windows, so the
    // expected text is converted in the same way before the exact comparison.
    const QString shipped = QDir::toNativeSeparators(QStringLiteral(MORVIA_SOURCE_DIR "/docs/guide.html"));
    EXPECT_EQ(messages.count(
                  QStringLiteral("Could not open the user guide %1: no program to show it was found.").arg(shipped),
                  MessageLevel::Warning),
        1);
    {
        // A working directory without a docs folder leaves Help no guide to find. The object's
        // scope limits the change to this block.
        MorviaTest::ScopedWorkingDirectory empty;
        ui()->actionHelp_pdf->trigger();
        EXPECT_EQ(messages.countContaining(QStringLiteral("The user guide"), MessageLevel::Warning), 1);
        EXPECT_EQ(messages.countContaining(QStringLiteral("is missing"), MessageLevel::Warning), 1);
    }
}

#include "MainWindowTest.moc"

// Every on_<object>_<signal> slot finds its widget: a renamed widget or slot would leave a
// control dead, and Qt says so only in a warning while the form is set up.
TEST(WindowFormTest, EverySlotNamedAfterAWidgetIsConnected)
{
    // This test has no fixture to set up the application, and Qt allows no widget to be made
    // before a QApplication exists.
    AppTest::ensureApplication();
    // qInstallMessageHandler takes a plain function pointer, so the lambda cannot capture and
    // needs a static list. The list outlives the test, hence the clear() for repeated runs.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous
        = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
              if (text.contains(QLatin1String("connectSlotsByName")))
                  warnings << text;
          });
    // The window is built while the handler is in place, because the slots are connected by name
    // during construction. The old handler returns before the delete, so messages from the
    // teardown go their usual way.
    auto* window = new MainWindow();
    qInstallMessageHandler(previous);
    delete window;
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

// A file dialog preselects its entry only when the text matches one of the filter's entries
// exactly; otherwise it shows the first one. The model chooser must open on the entry that
// lists every model kind, and the image choosers on the one that lists every image kind.
TEST_F(WindowTest, FileChoosersOpenOnTheEntryThatShowsEveryKind)
{
    QStringList filters, selections;
    // Starts from a copy of the fixture's choosers and replaces only the two that open files. Both
    // return nothing, as a cancelled dialog does, so no file is imported.
    MainWindow::FileChoosers choosers = files.choosers();
    choosers.openFileName = [&](QWidget*, const QString&, const QString& filter, const QString& selected) {
        filters << filter;
        selections << selected;
        return QString();
    };
    choosers.openFileNames = [&](QWidget*, const QString&, const QString& filter, const QString& selected) {
        filters << filter;
        selections << selected;
        return QStringList();
    };
    window->setFileChoosers(choosers);
    const struct {
        const char* what;
        std::function<void()> open;
        QStringList patterns;
    } cases[] = {
        { "custom model", [this] { ui()->AddCustomModel->click(); }, { "*.obj", "*.3ds", "*.fbx" } },
        { "texture", [this] { ui()->AddTexture->click(); }, { "*.jpg", "*.png", "*.tga", "*.tif", "*.exr", "*.bmp" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        filters.clear();
        selections.clear();
        c.open();
        // The click must open exactly one chooser, whichever of the two kinds it is. Both lists
        // grow together, so this check also covers selections[0].
        ASSERT_EQ(filters.size(), 1);
        QStringList entries;
        // Qt separates filter entries with ";;", so "A (*.x);;B (*.y)" gives two. The entries are
        // trimmed but the selection is not, so a stray space around the selected text fails the
        // test.
        for (const QString& entry : filters[0].split(QStringLiteral(";;")))
            entries << entry.trimmed();
        EXPECT_TRUE(entries.contains(selections[0]))
            << filters[0].toStdString() << " / " << selections[0].toStdString();
        // Every listed pattern must occur in the preselected entry itself, not just somewhere in
        // the filter. Further patterns in that entry do no harm.
        for (const QString& pattern : c.patterns)
            EXPECT_TRUE(selections[0].contains(pattern)) << pattern.toStdString();
    }
}
