/*
 * Drives the console's main window through its widgets and slots and compares what its views,
 * status line and settings show. initTestCase() creates two databases in a temporary directory,
 * and they last for the whole run, while init() and cleanup() give each test a new window and
 * empty settings. Rows that one test adds or deletes are therefore seen by the next ones, and the
 * declaration order of the slots, which Qt Test follows, matters. Modal editors are filled in by a
 * ModalAnswer set up before the click or trigger that opens them, and yes/no questions are
 * answered by the function given to setQuestionAnswerer().
 */
#include "cappclient.h"
#include "cappmodel.h"
#include "confirmquestion.h"
#include "criticalbox.h"
#include "database.h"
#include "editappimpl.h"
#include "editgroupimpl.h"
#include "editsetsimpl.h"
#include "helpwindowimpl.h"
#include "mainwindowimpl.h"
#include "modalanswer.h"
#include "programdir.h"
#include "testdatabases.h"
#include "xmldomparsercfg.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

// The console main window over real databases: start-up state, the sessions
// monitor, the status line, the applications and phones tabs, closing.
class tst_ConsoleWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void opensWithDefaults();
    void sessionsMonitorReadsSessionsView();
    void connectedApplicationsModel();
    void addingAnApplicationSelectsIt();
    void deletingAnApplicationSelectsTheRowAbove();
    void phonesTabFindsNavigatesAndDeletes();
    void groupsTabAddsAndDeletes();
    void editSelectedPhoneMovesItsMatches();
    void helpOpensBuiltInPages();
    void quitAsksAndStoresTheWindow();
    void trayActionsFollowTheWindow();
    void aboutShowsTheTitle();
    void unreadableRegisterAbortsStartUp();
    void startUpFailureBoxHasOneOkButton();

private:
    static bool sessionsSql(const QString &sql);
    QTemporaryDir m_dir;
    // Declared after m_dir, so a window still held at the end is destroyed before the directory
    // with its databases is removed.
    QScopedPointer<MainWindowImpl> m_window;
};

// Works on the named connection already open in this process, so initTestCase() must have run. The
// window shows a change made here only after its next refresh, such as slt_UpdateSessionView().
bool tst_ConsoleWindow::sessionsSql(const QString &sql)
{
    QSqlQuery q(QSqlDatabase::database(QStringLiteral("sessions_db")));
    return q.exec(sql);
}

void tst_ConsoleWindow::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // create_dbConnection() takes no path, so the program directory is set and both database files
    // are filled before it is called.
    setProgramDir(m_dir.path());
    QVERIFY(TestDatabases::create(m_dir.path(), QStringLiteral("lumeport.db"), QStringLiteral("lumeport.sql")));
    QVERIFY(TestDatabases::create(m_dir.path(), QStringLiteral("sessions.db"), QStringLiteral("sessions.sql")));
    // SEP03 has no number (Dn is NULL), which phonesTabFindsNavigatesAndDeletes() needs for its
    // search. All three addresses share the prefix 10.0.0, so one search text finds them all.
    QVERIFY(TestDatabases::exec(m_dir.filePath(QStringLiteral("lumeport.db")), QStringLiteral(
        "INSERT INTO IPSets (hwid, Dn, rType, IPAddr, Group_Id, UpdateTime) VALUES"
        " ('SEP01', '100', 1, '10.0.0.1', 1, 'x'), ('SEP02', '200', 1, '10.0.0.2', 1, 'x'),"
        " ('SEP03', NULL, 2, '10.0.0.3', 1, 'x');")));
    QVERIFY(create_dbConnection());
    // No listener: the tests must not depend on free ports.
    SrvPort = QStringLiteral("0");
    AppPort = QStringLiteral("0");
}

void tst_ConsoleWindow::init()
{
    // Clearing comes before the window is made, so that no position or option stored by an earlier
    // test reaches its constructor.
    QSettings(QStringLiteral("Varnholt"), QStringLiteral("Lumeport")).clear();
    m_window.reset(new MainWindowImpl);
}

// Qt Test calls this after a failed test too. The answerer must not outlive its test: the one in
// quitAsksAndStoresTheWindow() holds a reference to a local variable.
void tst_ConsoleWindow::cleanup()
{
    m_window.reset();
    setQuestionAnswerer({});
}

void tst_ConsoleWindow::opensWithDefaults()
{
    MainWindowImpl &w = *m_window;
    QCOMPARE(w.windowTitle(), QStringLiteral("Lumeport ver. 1.2"));
    QCOMPARE(w.pos(), QPoint(20, 20));
    QCOMPARE(w.size(), QSize(741, 570));
    QCOMPARE(w.tabWidget->currentIndex(), 0);
    QCOMPARE(w.tabWidget->tabText(0), QStringLiteral("&Sessions monitor"));
    QCOMPARE(w.tabWidget->tabText(3), QStringLiteral("IP Sets"));
    QVERIFY(w.actionShow_Sessions->isChecked());
    // With both ports set to "0" in initTestCase() the window reports that no server was started,
    // and this message stays until slt_timeout() writes the counters.
    QVERIFY(w.statusbar->currentMessage().startsWith(QStringLiteral("Unable to start TCP server: ")));

    // The test inserts no applications itself, so these three come from lumeport.sql. The count
    // holds only while no earlier test has added or deleted one.
    QCOMPARE(w.AppSqlView->model()->rowCount(), 3);
    QVERIFY(w.AppSqlView->isColumnHidden(0));
    QCOMPARE(w.AppSqlView->currentIndex().row(), 0);
    QCOMPARE(w.RestrSqlView->model()->rowCount(), 5);
    QCOMPARE(w.GroupSqlView->model()->rowCount(), 1);
    QCOMPARE(w.GroupSqlView->currentIndex().row(), 0);
    QCOMPARE(w.AppSqlView_2->model()->rowCount(), 3);
    QCOMPARE(w.GroupsComboBox->currentText(), QStringLiteral("Default"));
    QCOMPARE(w.PhonesSqlView->model()->rowCount(), 3);
    QCOMPARE(w.PhonesSqlView->currentIndex().row(), 0);

    // The text is typed key by key because setText() would bypass a validator on the field. The
    // quote is refused and the letters around it stay.
    QTest::keyClicks(w.HwIdEdit, QStringLiteral("a\"b"));
    QCOMPARE(w.HwIdEdit->text(), QStringLiteral("ab"));

    w.slt_timeout();
    QCOMPARE(w.statusbar->currentMessage(),
             QStringLiteral("Control channels :0  RFB channels :0  Messages queue: c(0) r(0)"));
}

void tst_ConsoleWindow::sessionsMonitorReadsSessionsView()
{
    MainWindowImpl &w = *m_window;
    QCOMPARE(w.ControlView->model()->rowCount(), 0);
    // Four sessions go in but three rows are expected: the one with rType 1, port 5002, is not
    // listed in this view.
    QVERIFY(sessionsSql(QStringLiteral(
        "INSERT INTO SessionsView (rType, StartTime, SessionId, hwid, Description) VALUES"
        " (0, '01.01.2026 10:00:00.000', '10.0.0.1:5001', 'SEP01', '2 '),"
        " (1, '01.01.2026 10:00:01.000', '10.0.0.1:5002', 'SEP01', ''),"
        " (0, '01.01.2026 10:00:02.000', '10.0.0.2:5003', 'SEP02', ''),"
        " (0, '01.01.2026 10:00:03.000', '10.0.0.3:5004', 'SEP03', '');")));
    w.slt_UpdateSessionView();
    QAbstractItemModel *model = w.ControlView->model();
    QCOMPARE(model->rowCount(), 3);
    QVERIFY(w.ControlView->isColumnHidden(0));
    QVERIFY(w.ControlView->isColumnHidden(1));
    QCOMPARE(model->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Session ID"));
    QCOMPARE(model->headerData(5, Qt::Horizontal).toString(), QStringLiteral("Application IDs"));
    QCOMPARE(model->index(0, 5).data().toString(), QStringLiteral("2 "));

    // The selection stays on the row number when a session above it ends.
    w.ControlView->selectRow(1);
    QVERIFY(sessionsSql(QStringLiteral("DELETE FROM SessionsView WHERE SessionId = '10.0.0.1:5001'")));
    w.slt_UpdateSessionView();
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(w.ControlView->currentIndex().row(), 1);
    QCOMPARE(w.ControlView->currentIndex().sibling(1, 3).data().toString(), QStringLiteral("10.0.0.3:5004"));

    // Switching the action off empties the view and leaves the table alone, so switching it on
    // again brings back the same two sessions.
    w.actionShow_Sessions->trigger();
    QVERIFY(!w.actionShow_Sessions->isChecked());
    QCOMPARE(model->rowCount(), 0);
    w.actionShow_Sessions->trigger();
    QCOMPARE(model->rowCount(), 2);
}

void tst_ConsoleWindow::connectedApplicationsModel()
{
    CAppClient seven;
    seven.AppId = 7;
    seven.name = QStringLiteral("Seven");
    CAppClient three;
    three.AppId = 3;
    three.name = QStringLiteral("Three");
    // The model is given pointers to the two clients. It is declared after them and so destroyed
    // first, which keeps the pointers valid for its whole life.
    CAppModel model;
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.headerData(3, Qt::Horizontal).toString(), QStringLiteral("Application Name"));
    model.setAppMap({{7, &seven}, {3, &three}});
    QCOMPARE(model.rowCount(), 2);
    // Rows are ordered by application id, whatever the order in the initialiser: id 3 is row 0 and
    // id 7 is row 1.
    QCOMPARE(model.index(0, 1).data().toInt(), 3);
    QCOMPARE(model.index(1, 3).data().toString(), QStringLiteral("Seven"));
    QCOMPARE(model.index(0, 0).data().toString(), three.startTime);
    QCOMPARE(model.index(0, 2).data().toString(), QStringLiteral("0.0.0.0"));
    // Row numbers in the vertical header count from one, so section 1 reads "2".
    QCOMPARE(model.headerData(1, Qt::Vertical).toString(), QStringLiteral("2"));
    QCOMPARE(model.index(0, 3).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft | Qt::AlignVCenter));
    QCOMPARE(model.index(0, 1).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
    // Two rows have the indexes 0 and 1, so 2 is past the end and gives the key 0 instead of an
    // application id.
    QCOMPARE(model.rowKey(2), 0);
}

void tst_ConsoleWindow::addingAnApplicationSelectsIt()
{
    MainWindowImpl &w = *m_window;
    // answered() is checked straight after the click, so the editor has to open, be filled in and
    // finish within mouseClick(). The answer must therefore exist before the click.
    ModalAnswer<EditAppImpl> answer([](EditAppImpl *editor) {
        QTest::keyClicks(editor->lineEdit_1, QStringLiteral("99"));
        editor->lineEdit_3->setText(QStringLiteral("Last"));
        editor->lineEdit_4->setText(QStringLiteral("A"));
        editor->lineEdit_5->setText(QStringLiteral("B"));
        editor->slt_OkButton();
    });
    QTest::mouseClick(w.AddButton, Qt::LeftButton);
    QVERIFY2(answer.answered(), answer.failure());
    QCOMPARE(w.AppSqlView->model()->rowCount(), 4);
    QCOMPARE(w.AppSqlView->currentIndex().row(), 3);
    QCOMPARE(w.AppSqlView->currentIndex().sibling(3, 3).data().toString(), QStringLiteral("Last"));
    // The restrictions list follows the selected application. The new one also gets all five rows,
    // and the first reads "No" because the editor was accepted without touching it.
    QCOMPARE(w.RestrSqlView->model()->rowCount(), 5);
    QCOMPARE(w.RestrSqlView->model()->index(0, 1).data().toString(), QStringLiteral("No"));
}

void tst_ConsoleWindow::deletingAnApplicationSelectsTheRowAbove()
{
    MainWindowImpl &w = *m_window;
    // Counting the rows first lets the test work with or without the application added before it.
    // After that test there are four: row 3 goes and row 2 becomes current.
    const int rows = w.AppSqlView->model()->rowCount();
    w.AppSqlView->selectRow(rows - 1);
    setQuestionAnswerer([](const QString &) { return false; });
    QTest::mouseClick(w.DeleteButton, Qt::LeftButton);
    QCOMPARE(w.AppSqlView->model()->rowCount(), rows);

    setQuestionAnswerer([](const QString &) { return true; });
    QTest::mouseClick(w.DeleteButton, Qt::LeftButton);
    QCOMPARE(w.AppSqlView->model()->rowCount(), rows - 1);
    QCOMPARE(w.AppSqlView->currentIndex().row(), rows - 2);
}

void tst_ConsoleWindow::phonesTabFindsNavigatesAndDeletes()
{
    MainWindowImpl &w = *m_window;
    w.checkBox_1->setChecked(true);
    QVERIFY(w.DnEdit->isEnabled());
    // The box is ticked and the number field is left empty, which searches for phones whose number
    // is missing. Only SEP03 matches.
    QTest::mouseClick(w.FindButton_1, Qt::LeftButton);
    QCOMPARE(w.PhonesSqlView->model()->rowCount(), 1); // only the phone without a number
    w.checkBox_1->setChecked(false);
    QVERIFY(!w.DnEdit->isEnabled());
    w.IpEdit->setText(QStringLiteral("10.0.0"));
    QTest::mouseClick(w.FindButton_1, Qt::LeftButton);
    QCOMPARE(w.PhonesSqlView->model()->rowCount(), 3);

    QTest::mouseClick(w.NextButton, Qt::LeftButton);
    QTest::mouseClick(w.NextButton, Qt::LeftButton);
    // The list has three rows and starts on row 0, so the third click finds no next row and the
    // selection stays on row 2.
    QTest::mouseClick(w.NextButton, Qt::LeftButton);
    QCOMPARE(w.PhonesSqlView->currentIndex().row(), 2);
    QTest::mouseClick(w.PriorButton, Qt::LeftButton);
    QCOMPARE(w.PhonesSqlView->currentIndex().row(), 1);

    setQuestionAnswerer([](const QString &) { return true; });
    // Row 1 is SEP02. Its row is gone for the later tests as well, and
    // editSelectedPhoneMovesItsMatches() counts on that.
    w.actionDelete_record->trigger();
    QCOMPARE(w.PhonesSqlView->model()->rowCount(), 2);
    QCOMPARE(w.PhonesSqlView->currentIndex().row(), 0);
    QCOMPARE(w.PhonesSqlView->currentIndex().sibling(1, 1).data().toString(), QStringLiteral("SEP03"));
}

void tst_ConsoleWindow::groupsTabAddsAndDeletes()
{
    MainWindowImpl &w = *m_window;
    ModalAnswer<EditGroupImpl> answer([](EditGroupImpl *editor) {
        editor->GroupEdit->setText(QStringLiteral("Night"));
        // One application is ticked, so the group's own application list has one row further down.
        // The list must offer at least two applications for item(1) to exist.
        editor->listWidget->item(1)->setCheckState(Qt::Checked);
        editor->slt_OkButton();
    });
    QTest::mouseClick(w.AddButton_2, Qt::LeftButton);
    QVERIFY2(answer.answered(), answer.failure());
    const int rows = w.GroupSqlView->model()->rowCount();
    QVERIFY(rows >= 2);
    QCOMPARE(w.GroupSqlView->currentIndex().row(), rows - 1);
    QCOMPARE(w.GroupSqlView->currentIndex().sibling(rows - 1, 1).data().toString(), QStringLiteral("Night"));
    QCOMPARE(w.AppSqlView_2->model()->rowCount(), 1);
    QCOMPARE(w.GroupsComboBox->count(), rows);

    // Cancel deletes nothing, yet the list is reloaded on the row above.
    setQuestionAnswerer([](const QString &) { return false; });
    QTest::mouseClick(w.DeleteButton_2, Qt::LeftButton);
    QCOMPARE(w.GroupSqlView->model()->rowCount(), rows);
    QCOMPARE(w.GroupSqlView->currentIndex().row(), rows - 2);
}

void tst_ConsoleWindow::editSelectedPhoneMovesItsMatches()
{
    MainWindowImpl &w = *m_window;
    // SEP02 was deleted by the phones test, so this phone brings the table back to three: SEP01,
    // SEP03 and SEP010.
    QVERIFY(TestDatabases::exec(m_dir.filePath(QStringLiteral("lumeport.db")), QStringLiteral(
        "INSERT INTO IPSets (hwid, Dn, rType, IPAddr, Group_Id, UpdateTime) VALUES ('SEP010', '300', 1, '10.0.0.9', 1, 'x');")));
    w.IpEdit->setText(QStringLiteral("10.0.0"));
    w.slt_FindPhones();
    QCOMPARE(w.PhonesSqlView->model()->rowCount(), 3);
    w.PhonesSqlView->selectRow(0); // SEP01, contained in SEP010's hardware id

    int listed = -1;
    ModalAnswer<EditSetsImpl> answer([&listed](EditSetsImpl *dialog) {
        listed = dialog->IPSetsView->model()->rowCount();
        // Picks the last group in the box, which has to differ from group 1, or the query at the
        // end would find no moved phone.
        dialog->GroupsComboBox->setCurrentIndex(dialog->GroupsComboBox->count() - 1);
        dialog->slt_UpdateButton();
    });
    setQuestionAnswerer([](const QString &) { return true; });
    w.actionEdit_record->trigger();
    QVERIFY2(answer.answered(), answer.failure());
    // The dialog lists each phone whose hardware id contains that of the selected one. "SEP01" is
    // part of "SEP010", so two are listed and both are moved, though one was selected.
    QCOMPARE(listed, 2);
    // The hardware id field is empty again afterwards, and the list still follows the address
    // search made before, with its three phones.
    QCOMPARE(w.HwIdEdit->text(), QString());
    QCOMPARE(w.PhonesSqlView->model()->rowCount(), 3);
    QCOMPARE(w.PhonesSqlView->currentIndex().row(), 0);
    QSqlQuery q(QSqlDatabase::database(QStringLiteral("local_db")));
    QVERIFY(q.exec(QStringLiteral("SELECT hwid FROM IPSets WHERE Group_Id <> 1 ORDER BY hwid")));
    QStringList moved;
    while (q.next())
        moved << q.value(0).toString();
    QCOMPARE(moved, QStringList({"SEP01", "SEP010"}));
}

void tst_ConsoleWindow::helpOpensBuiltInPages()
{
    // The QPointer turns null when the window is destroyed, which is how the test tells a deleted
    // help window from a hidden one.
    QPointer<helpWindowImpl> help = helpWindowImpl::showHelp(QStringLiteral("index.htm"));
    QVERIFY(help);
    QCOMPARE(help->windowTitle(), QStringLiteral("Help:  Lumeport server"));
    QCOMPARE(help->pos(), QPoint(20, 20));
    help->textBrowser_1->setSource(QUrl(QStringLiteral("phones.htm")));
    QCOMPARE(help->windowTitle(), QStringLiteral("Help:  IP Sets"));
    help->textBrowser_1->backward();
    QCOMPARE(help->windowTitle(), QStringLiteral("Help:  Lumeport server"));
    help->move(40, 50);
    // The Escape key is sent only once the window is active. The wait keeps a slow window system
    // from making the test fail at random.
    QApplication::setActiveWindow(help);
    QVERIFY(QTest::qWaitForWindowActive(help));
    QTest::keyClick(help, Qt::Key_Escape);
    // Deletion may need a turn of the event loop, so this polls. The position is read from the
    // settings only after the window is gone.
    QTRY_VERIFY(!help);
    QCOMPARE(QSettings(QStringLiteral("Varnholt"), QStringLiteral("Lumeport")).value(QStringLiteral("helpwinPos")).toPoint(),
             QPoint(40, 50));
}

void tst_ConsoleWindow::quitAsksAndStoresTheWindow()
{
    MainWindowImpl &w = *m_window;
    w.show();
    QPointer<helpWindowImpl> help = helpWindowImpl::showHelp(QStringLiteral("index.htm"));
    w.move(60, 70);
    w.actionShow_Sessions->setChecked(false);

    QString asked;
    // The first answer is no: close() must return false, both windows stay open and no position is
    // stored. init() has cleared the settings, so a winPos found here could come only from this
    // window.
    setQuestionAnswerer([&asked](const QString &text) { asked = text; return false; });
    QVERIFY(!w.close());
    QCOMPARE(asked, QStringLiteral("Do you want to quit"));
    QVERIFY(w.isVisible());
    QVERIFY(help->isVisible());
    QVERIFY(!QSettings(QStringLiteral("Varnholt"), QStringLiteral("Lumeport")).contains(QStringLiteral("winPos")));

    setQuestionAnswerer([](const QString &) { return true; });
    // Quitting with yes also destroys the help window, and only then are the stored values
    // compared with the position and the option set above.
    w.action_Quit->trigger();
    QVERIFY(!w.isVisible());
    QTRY_VERIFY(!help);
    QSettings settings(QStringLiteral("Varnholt"), QStringLiteral("Lumeport"));
    QCOMPARE(settings.value(QStringLiteral("winPos")).toPoint(), QPoint(60, 70));
    QCOMPARE(settings.value(QStringLiteral("ShowSessions")).toBool(), false);
}

void tst_ConsoleWindow::trayActionsFollowTheWindow()
{
    MainWindowImpl &w = *m_window;
    QVERIFY(w.trayIcon());
    QCOMPARE(w.trayIcon()->toolTip(), QStringLiteral("Lumeport ver. 1.2"));
    const QList<QAction *> actions = w.trayIcon()->contextMenu()->actions();
    QCOMPARE(actions.size(), 5);
    // The last entry of the tray menu is the window's own Quit action, so it asks the same
    // question as the menu of the window.
    QCOMPARE(actions.at(4), w.action_Quit);
    QAction *minimize = actions.at(0);
    QAction *maximize = actions.at(1);
    QAction *restore = actions.at(2);

    // In each state the action that would change nothing is disabled: restore for a normal window,
    // minimize for a hidden one, maximize for a maximised one.
    w.showNormal();
    QVERIFY(minimize->isEnabled() && maximize->isEnabled() && !restore->isEnabled());
    w.hide();
    QVERIFY(!minimize->isEnabled() && maximize->isEnabled() && restore->isEnabled());
    w.showMaximized();
    QVERIFY(minimize->isEnabled() && !maximize->isEnabled() && restore->isEnabled());

    // Without a system tray a minimised window stays reachable.
    w.showMinimized();
    // A reaction to the minimising may be queued, so pending events are handled before the window
    // is checked.
    QCoreApplication::processEvents();
    QVERIFY(!w.trayIcon()->isVisible());
    QVERIFY(w.isVisible());
}

void tst_ConsoleWindow::aboutShowsTheTitle()
{
    MainWindowImpl &w = *m_window;
    QString title;
    QString version;
    QSize size;
    // The values are copied while the dialog is open, since it is read only inside this function.
    // A missing label leaves version empty, and the comparison below then fails.
    ModalAnswer<QDialog> answer([&](QDialog *dialog) {
        title = dialog->windowTitle();
        size = dialog->size();
        if (auto *label = dialog->findChild<QLabel *>(QStringLiteral("version")))
            version = label->text();
        dialog->accept();
    });
    w.action_About->trigger();
    QVERIFY2(answer.answered(), answer.failure());
    QCOMPARE(title, QStringLiteral("About :"));
    QCOMPARE(size, QSize(359, 192));
    QCOMPARE(version, QStringLiteral("<b><font color='blue' size='4'>Lumeport ver. 1.2</font></b>"));
    w.slotAbout(); // no sender: nothing opens
}

void tst_ConsoleWindow::unreadableRegisterAbortsStartUp()
{
    // The server aborts its process here, so it runs as a child, from a copy with databases of its
    // own. The shared databases of the other tests are not changed.
    QTemporaryDir dir;
    const QString exe = dir.filePath(QStringLiteral("lumeport"));
    QVERIFY(QFile::copy(QStringLiteral(LUMEPORT_BIN_DIR "/lumeport"), exe));
    QFile::setPermissions(exe, QFile::permissions(exe) | QFile::ExeOwner);
    QVERIFY(TestDatabases::create(dir.path(), QStringLiteral("lumeport.db"), QStringLiteral("lumeport.sql")));
    QVERIFY(TestDatabases::create(dir.path(), QStringLiteral("sessions.db"), QStringLiteral("sessions.sql")));
    // The database file still opens, but the table of applications is missing, so the failure
    // comes from reading and not from a missing file.
    QVERIFY(TestDatabases::exec(dir.filePath(QStringLiteral("lumeport.db")), QStringLiteral("DROP TABLE Applications;")));
    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // A settings directory of its own keeps the child from reading or writing the settings of this
    // test process.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    server.setProcessEnvironment(env);
    // Error output is merged into standard output, so the one readAll() below gets the message
    // whichever stream it was written to.
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(exe, QStringList());
    QVERIFY(server.waitForFinished(20000));
    // An abort ends the process by a signal, which QProcess reports as CrashExit. An ordinary
    // exit, even with an error code, would fail here.
    QCOMPARE(server.exitStatus(), QProcess::CrashExit);
    const QByteArray output = server.readAll();
    QVERIFY2(output.contains("Database error...: file <b>lumeport.db</b> error"), output.constData());
    QVERIFY(!output.contains("TCP server is running"));
}

void tst_ConsoleWindow::startUpFailureBoxHasOneOkButton()
{
    // The window made by init() goes first, so that its views are not using the table while it is
    // renamed.
    m_window.reset();
    struct BoxShown
    {
    };
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    // The text, icon and buttons are copied out because the box may not survive the exception.
    // Throwing takes the place of the user's answer and ends in the catch below.
    setCriticalBoxRunner([&](QMessageBox *box) {
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->standardButtons();
        // Leaves the constructor before it aborts the process.
        throw BoxShown();
    });
    QSqlQuery sql(QSqlDatabase::database(QStringLiteral("local_db")));
    // The table is renamed and not dropped, so that its rows can be put back afterwards.
    QVERIFY(sql.exec(QStringLiteral("ALTER TABLE Applications RENAME TO ApplicationsAway")));
    bool shown = false;
    try {
        MainWindowImpl window;
    } catch (const BoxShown &) {
        shown = true;
    }
    // Runner and table are restored before the first check on the result, because a failing
    // QVERIFY or QCOMPARE returns at once and would leave both changed.
    setCriticalBoxRunner({});
    QVERIFY(sql.exec(QStringLiteral("ALTER TABLE ApplicationsAway RENAME TO Applications")));
    QVERIFY(shown);
    QCOMPARE(title, QStringLiteral("Database error..."));
    QCOMPARE(text, QStringLiteral("file <b>lumeport.db</b> error"));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

int main(int argc, char *argv[])
{
    QTemporaryDir config;
    // Set before the application and the first QSettings exist, so settings go to a temporary
    // directory. Without it, init() would clear the real settings of whoever runs the test.
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QApplication app(argc, argv);
    // Tests close and destroy windows all the time. With the default, closing the last one would
    // ask the application to quit in the middle of the run.
    app.setQuitOnLastWindowClosed(false);
    tst_ConsoleWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_consolewindow.moc"
