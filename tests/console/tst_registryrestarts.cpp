#include "appsim.h"
#include "cappclient.h"
#include "cappmanager.h"
#include "confirmquestion.h"
#include "controlprotocol.h"
#include "cqueuemanager.h"
#include "ctcpserver.h"
#include "database.h"
#include "editappimpl.h"
#include "editgroupimpl.h"
#include "editsetsimpl.h"
#include "mainwindowimpl.h"
#include "modalanswer.h"
#include "phonecontrolchannel.h"
#include "phonecredentials.h"
#include "phoneserverset.h"
#include "programdir.h"
#include "records.h"
#include "testdatabases.h"
#include "threadsafetestlog.h"
#include "xmldomparsercfg.h"

#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

// After an accepted change of the registers the live parties start over, over
// real sockets: a registered application on the applications port and a
// simulated phone's control channel on the phones port. A change of an
// application registration closes the applications and stops the control
// sessions; a changed or deleted group, or phones moved to another group,
// stop the control sessions only; a new group or a cancelled editor nothing.
class tst_RegistryRestarts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void acceptedChangeRestartsParties_data();
    void acceptedChangeRestartsParties();

private:
    QTemporaryDir m_dir;
    QScopedPointer<CAppManager> m_apps;
    QScopedPointer<CTcpServer> m_phones;
    QScopedPointer<MainWindowImpl> m_window;
};

using ConsoleAction = std::function<bool(MainWindowImpl &)>;
Q_DECLARE_METATYPE(ConsoleAction)

// Makes the row whose column holds text the view's current row.
static void selectRowOf(QTableView *view, int column, const QString &text)
{
    for (int row = 0; row < view->model()->rowCount(); ++row)
        if (view->model()->index(row, column).data().toString() == text)
            view->selectRow(row);
}

static const QByteArray user = "phone";
static const QByteArray password = "restart-test-secret";
static const QByteArray hwid = "0004F2A1B226";
// Never sent by the server itself: arrives only while the session lives on.
static const qint32 markerCommand = 0x4D4B;

void tst_RegistryRestarts::initTestCase()
{
    useThreadSafeTestLog();
    QVERIFY(m_dir.isValid());
    qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toLocal8Bit());
    setProgramDir(m_dir.path());
    QVERIFY(TestDatabases::create(m_dir.path(), QStringLiteral("lumeport.db"), QStringLiteral("lumeport.sql")));
    QVERIFY(TestDatabases::create(m_dir.path(), QStringLiteral("sessions.db"), QStringLiteral("sessions.sql")));
    QVERIFY(TestDatabases::exec(m_dir.filePath(QStringLiteral("lumeport.db")), QStringLiteral(
        "INSERT INTO IPSets (hwid, Dn, rType, IPAddr, Group_Id, UpdateTime) VALUES ('SEP01', '100', 1, '10.0.0.1', 1, 'x');"
        // Rows the deleting actions may take away.
        "INSERT INTO Applications (AppId, connectionInfo, appName, LeftSoftkey, RightSoftkey) "
        "VALUES (90, 'Spare', 'Spare', 'A', 'B');"
        "INSERT INTO AppGroups (Name) VALUES ('Spare group');")));
    QVERIFY(openServerForPhones(user, password));
    AllowedAppHosts = QStringLiteral("127.0.0.1");
    // The window's own listeners stay off; these serve the parties instead.
    SrvPort = QStringLiteral("0");
    AppPort = QStringLiteral("0");
    m_apps.reset(new CAppManager);
    QVERIFY(m_apps->listen(QHostAddress::AnyIPv4, 0));
    m_phones.reset(new CTcpServer);
    QVERIFY(m_phones->listen(QHostAddress::AnyIPv4, 0));
}

// The parties of a row are gone before its window, whose listeners empty the
// session registries, and before the next row starts.
void tst_RegistryRestarts::cleanup()
{
    QTRY_COMPARE(CAppManager::applicationCount(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(CTcpServer::controlSessionCount(), 0, 10000);
    m_window.reset();
}

void tst_RegistryRestarts::cleanupTestCase()
{
    setQuestionAnswerer({});
    m_phones.reset();
    m_apps.reset();
}

void tst_RegistryRestarts::acceptedChangeRestartsParties_data()
{
    QTest::addColumn<ConsoleAction>("action");
    QTest::addColumn<bool>("applicationsClosed");
    QTest::addColumn<bool>("controlSessionsStopped");

    QTest::newRow("add application") << ConsoleAction([](MainWindowImpl &w) {
        ModalAnswer<EditAppImpl> answer([](EditAppImpl *editor) {
            QTest::keyClicks(editor->lineEdit_1, QStringLiteral("77"));
            editor->lineEdit_4->setText(QStringLiteral("A"));
            editor->lineEdit_5->setText(QStringLiteral("B"));
            editor->slt_OkButton();
        });
        QTest::mouseClick(w.AddButton, Qt::LeftButton);
        return answer.answered();
    }) << true << true;
    QTest::newRow("edit application") << ConsoleAction([](MainWindowImpl &w) {
        ModalAnswer<EditAppImpl> answer([](EditAppImpl *editor) { editor->slt_OkButton(); });
        w.AppSqlView->selectRow(0);
        QTest::mouseClick(w.EditButton, Qt::LeftButton);
        return answer.answered();
    }) << true << true;
    QTest::newRow("cancelled edit of an application") << ConsoleAction([](MainWindowImpl &w) {
        ModalAnswer<EditAppImpl> answer([](EditAppImpl *editor) { editor->CancelButton->click(); });
        w.AppSqlView->selectRow(0);
        QTest::mouseClick(w.EditButton, Qt::LeftButton);
        return answer.answered();
    }) << false << false;
    QTest::newRow("delete application") << ConsoleAction([](MainWindowImpl &w) {
        selectRowOf(w.AppSqlView, 3, QStringLiteral("Spare"));
        QTest::mouseClick(w.DeleteButton, Qt::LeftButton);
        return true;
    }) << true << true;
    QTest::newRow("add group") << ConsoleAction([](MainWindowImpl &w) {
        ModalAnswer<EditGroupImpl> answer([](EditGroupImpl *editor) {
            editor->GroupEdit->setText(QStringLiteral("Night"));
            editor->listWidget->item(0)->setCheckState(Qt::Checked);
            editor->slt_OkButton();
        });
        QTest::mouseClick(w.AddButton_2, Qt::LeftButton);
        return answer.answered();
    }) << false << false;
    QTest::newRow("edit group") << ConsoleAction([](MainWindowImpl &w) {
        ModalAnswer<EditGroupImpl> answer([](EditGroupImpl *editor) { editor->slt_OkButton(); });
        selectRowOf(w.GroupSqlView, 1, QStringLiteral("Spare group"));
        QTest::mouseClick(w.EditButton_2, Qt::LeftButton);
        return answer.answered();
    }) << false << true;
    QTest::newRow("move phones to another group") << ConsoleAction([](MainWindowImpl &w) {
        ModalAnswer<EditSetsImpl> answer([](EditSetsImpl *dialog) {
            dialog->GroupsComboBox->setCurrentIndex(dialog->GroupsComboBox->count() - 1);
            dialog->slt_UpdateButton();
        });
        w.actionEdit_all_records->trigger();
        return answer.answered();
    }) << false << true;
    QTest::newRow("delete group") << ConsoleAction([](MainWindowImpl &w) {
        selectRowOf(w.GroupSqlView, 1, QStringLiteral("Spare group"));
        QTest::mouseClick(w.DeleteButton_2, Qt::LeftButton);
        return true;
    }) << false << true;
}

void tst_RegistryRestarts::acceptedChangeRestartsParties()
{
    QFETCH(ConsoleAction, action);
    QFETCH(bool, applicationsClosed);
    QFETCH(bool, controlSessionsStopped);

    QSettings(QStringLiteral("Varnholt"), QStringLiteral("Lumeport")).remove(QStringLiteral("winPos"));
    setQuestionAnswerer([](const QString &) { return true; });
    m_window.reset(new MainWindowImpl);

    AppSim app;
    app.connectToServer(QStringLiteral("127.0.0.1"), m_apps->serverPort(), "Notepad");
    QTRY_COMPARE(app.appId(), 2);
    PhoneControlChannel phone({user, password, hwid});
    phone.connectTo(QStringLiteral("127.0.0.1"), m_phones->serverPort());
    QTRY_VERIFY_WITH_TIMEOUT(phone.listComplete(), 10000);
    const QString controlSession = QStringLiteral("127.0.0.1:%1").arg(phone.socket().localPort());
    QTRY_VERIFY(CTcpServer::isControlSession(controlSession));

    QVERIFY2(action(*m_window), "the console's dialog was not answered");

    // Applications are closed by the action itself, before it returns.
    {
        QMutexLocker lock(&CAppManager::appClientsMutex);
        CAppClient *client = CAppManager::appClients.value(2);
        QVERIFY(client);
        QCOMPARE(client->state() != QAbstractSocket::ConnectedState, applicationsClosed);
    }
    if (applicationsClosed)
        QTRY_VERIFY(!app.isConnected());

    // A stop request is queued before this marker: the phone either sees the
    // marker (its session lives on) or loses its channel without it.
    CQueueManager::sendControlMsg(CQueueItem::make(controlSession, 0, ControlProtocol::MSG_RAWCONTROL,
                                                   ControlWire::frame(markerCommand, 0, 0, 0, QByteArray())));
    auto markerArrived = [&phone] {
        for (const ControlFrame &frame : phone.frames())
            if (frame.cmd == markerCommand)
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(markerArrived() || !phone.isConnected(), 10000);
    QCOMPARE(!markerArrived(), controlSessionsStopped);
    QCOMPARE(!phone.isConnected(), controlSessionsStopped);
}

QTEST_MAIN(tst_RegistryRestarts)
#include "tst_registryrestarts.moc"
