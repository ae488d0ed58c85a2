#include "appprogram.h"
#include "audio.h"
#include "byteorder.h"
#include "caudiothread.h"
#include "fakemainwindow.h"
#include "pagingimpl.h"
#include "pagingsessions.h"
#include "pagingwindow.h"
#include "programdir.h"
#include "testdatabases.h"
#include "threadsafetestlog.h"
#include "xmldomparsercfg.h"

#include <QPointer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <algorithm>

// The paging main window the session widgets hang on, with the phone's input.
class FakeMain : public FakeMainWindow
{
    Q_OBJECT

public:
    // Codes of the control-channel commands sent for one control session, in order.
    QList<int> commands(const QString &ctrl) const
    {
        QList<int> codes;
        for (const Sent &s : sent)
            if (s.header.Channel == 0 && QMsg::sessionIdOf(s.header, s.body) == ctrl.toLatin1())
                codes << s.header.Msg;
        return codes;
    }

signals:
    void sgn_StatusUpdate(int AppId, const QString &sessionID, int cmd_requested, int status);
    void sgn_dataUpdated();

public:
    void key(int appId, const QString &sid, quint32 keysym, int downFlag)
    {
        KEYEVENT e;
        e.key = keysym;
        e.downFlag = quint8(downFlag);
        emit sgn_rfbKeyEvent(appId, sid, e);
    }
    void tap(int appId, const QString &sid, quint32 keysym)
    {
        key(appId, sid, keysym, 0);
        key(appId, sid, keysym, 1);
    }
    void pointer(int appId, const QString &sid, QPoint p, bool down)
    {
        POINTEREVENT e;
        e.buttonMask = down ? 1 : 0;
        e.x = quint16(p.x());
        e.y = quint16(p.y());
        emit sgn_rfbPointerEvent(appId, sid, e);
    }
    void cookie(int appId, const QString &ctrl, QString name, QString value)
    {
        emit sgn_rfbSetCookie(appId, ctrl, name, value);
    }
};

namespace {
const int AppId = 4;

enum Keysym : quint32 { F1 = 0xffbe, F2 = 0xffbf, F8 = 0xffc5, KP_5 = 0xffb5, KP_Mul = 0xffaa, Down = 0xff54 };

int freeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress(QHostAddress::LocalHost), 0);
    return probe.localPort();
}

// The phones' audio sockets at 127.0.0.2, .3 ...: the first on the port the
// system gives it, the others on the same; that port becomes the relay's.
bool bindReceivers(const QList<QUdpSocket *> &phones)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        for (QUdpSocket *phone : phones)
            phone->close();
        if (!phones.first()->bind(QHostAddress("127.0.0.2"), 0))
            continue;
        const quint16 port = phones.first()->localPort();
        bool bound = true;
        for (int i = 1; i < phones.size() && bound; ++i)
            bound = phones.at(i)->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(i + 2)), port);
        if (bound) {
            CAudioThread::receiverPort = port;
            return true;
        }
    }
    return false;
}

QByteArray rtp(char marker, int size = 32)
{
    QByteArray packet(size, marker);
    packet[0] = char(0x80); // version 2
    packet[1] = 0;          // payload type 0
    return packet;
}
}

class tst_PagingSessions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void construction_data();
    void construction();
    void framesWaitForTheControlSession();
    void clockRedrawsOncePerMinute();
    void cookiesLogTheSessionIn();
    void loginPageByThePhonesKeys();
    void softKeysByFunctionKeys_data();
    void softKeysByFunctionKeys();
    void pointerSelectsAGroup();
    void audioBlock_data();
    void audioBlock();
    void stateMachine_data();
    void stateMachine();
    void softKeysFollowThePage();
    void relayToTheIdleReceivers();
    void relayEndsOnSilence();
    void relaySkipsAnUnreachableReceiver();
    void windowRoutesStatusAndCommands();
    void quittingEndsThePageOnTheReceivers_data();
    void quittingEndsThePageOnTheReceivers();
    void everyPhoneSeesItsOwnCaret();

private:
    PagingImpl *session(const QString &name, const QString &dn, int model = 2, const QString &phone = QString());
    PagingImpl *byName(const QString &name) const { return m_sessions.value(name); }
    void runStep(const QString &step);
    void selectGroup(PagingImpl *s, const QString &group);
    QString ctrlOf(const QString &name) const { return m_ctrl.value(name); }

    QScopedPointer<QTemporaryDir> m_dir;
    QScopedPointer<FakeMain> m_main;
    QMap<QString, QPointer<PagingImpl>> m_sessions;
    QMap<QString, QString> m_ctrl;
    QList<QUdpSocket *> m_held;
    int m_defaultPort = 0;
    int m_urgentPort = 0;
};

void tst_PagingSessions::initTestCase()
{
    useThreadSafeTestLog();
    Q_INIT_RESOURCE(paging);
    PagingImpl::speakerDelayMs = 50;
}

void tst_PagingSessions::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    QVERIFY(TestDatabases::create(m_dir->path(), "paging.db", "paging.sql"));
    m_defaultPort = freeUdpPort();
    m_urgentPort = freeUdpPort();
    while (m_urgentPort == m_defaultPort)
        m_urgentPort = freeUdpPort();
    const QString path = m_dir->filePath("paging.db");
    QVERIFY(TestDatabases::exec(path, QStringLiteral(
        "DELETE FROM Groups;"
        "INSERT INTO Groups (Id, Name, Codec, Priority, Def_Group, IPAddress, Port) VALUES"
        " (1, 'Default', 0, 'F', 'T', '127.0.0.1', '%1'),"
        " (2, 'Urgent', 18, 'T', 'F', '127.0.0.1', '%2'),"
        " (3, 'NoPort', 0, 'F', 'F', '127.0.0.1', '0');"
        "INSERT INTO DNs (Group_Id, DN, Mode) VALUES"
        " (1, '100', 1), (2, '100', 1), (3, '100', 1), (1, '200', 1), (2, '200', 0), (1, '300', 0);")
        .arg(m_defaultPort).arg(m_urgentPort)));
    setProgramDir(m_dir->path());
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "local_db");
    db.setDatabaseName(path);
    QVERIFY(db.open());
    m_main.reset(new FakeMain);
    // Far longer than any pause of a loaded machine between two test datagrams.
    CAudioThread::silenceMs = 60000;
}

void tst_PagingSessions::cleanup()
{
    qDeleteAll(m_held);
    m_held.clear();
    m_main.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_sessions.clear();
    m_ctrl.clear();
    QVERIFY(pagingSessions.isEmpty());
    QSqlDatabase::database("local_db").close();
    QSqlDatabase::removeDatabase("local_db");
}

// A session named P, Q, R...: the screen session "127.0.0.<n>:600<n>", the
// control session "127.0.0.<n>:500<n>" (or the phone's address given),
// logged in by its PrimeDN cookie.
PagingImpl *tst_PagingSessions::session(const QString &name, const QString &dn, int model, const QString &phone)
{
    const int n = m_sessions.size() + 1;
    const QString address = phone.isEmpty() ? QStringLiteral("127.0.0.%1").arg(n) : phone;
    const QString sid = QStringLiteral("%1:600%2").arg(address).arg(n);
    const QString ctrl = QStringLiteral("%1:500%2").arg(address).arg(n);
    auto *s = new PagingImpl(AppId, sid, quint8(model), m_main.data(), Qt::Window);
    emit m_main->sgn_ctrlSessionId(AppId, sid, ctrl);
    if (!dn.isEmpty())
        m_main->cookie(AppId, ctrl, "PrimeDN", dn);
    m_sessions.insert(name, s);
    m_ctrl.insert(name, ctrl);
    return s;
}

void tst_PagingSessions::selectGroup(PagingImpl *s, const QString &group)
{
    for (int row = 0; row < s->groupsModel.rowCount(); ++row) {
        if (s->groupsModel.record(row).value("Name").toString() == group) {
            s->tableView->selectRow(row);
            return;
        }
    }
    QFAIL(qPrintable("no group " + group));
}

void tst_PagingSessions::construction_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("iconWidth");
    QTest::newRow("2007 colour: always 255 high") << 1 << QSize(320, 255) << 100;
    QTest::newRow("11x grey 298") << 2 << QSize(298, 168) << 65;
    QTest::newRow("11x grey 240") << 3 << QSize(240, 160) << 32;
    QTest::newRow("11x grey 320") << 4 << QSize(320, 240) << 65;
    QTest::newRow("11x colour") << 5 << QSize(320, 240) << 100;
}

void tst_PagingSessions::construction()
{
    QFETCH(int, model);
    QFETCH(QSize, size);
    QFETCH(int, iconWidth);
    PagingImpl *s = session("P", QString(), model);
    QCOMPARE(s->size(), size);
    QCOMPARE(s->label_2->maximumWidth(), iconWidth);
    QVERIFY(!s->styleSheet().isEmpty()); // the Styles row of its style model
    QCOMPARE(s->stackedWidget->currentIndex(), 3);
    QCOMPARE(s->PushButton_1->text(), QString("Ok"));
    QCOMPARE(s->PushButton_2->text(), QString("Cancel"));
    QCOMPARE(s->PushButton_3->text(), QString("BkSpace"));
    QVERIFY(s->DN_Edit->isHidden());
    QVERIFY(pagingSessions.contains(s));

    // A model without a Models row cannot be served.
    bool thrown = false;
    try {
        new PagingImpl(AppId, "10.0.0.9:1", 9, m_main.data(), Qt::Window);
    } catch (bool) {
        thrown = true;
    }
    QVERIFY(thrown);
    QCOMPARE(pagingSessions.size(), 1);
}

void tst_PagingSessions::framesWaitForTheControlSession()
{
    auto *s = new PagingImpl(AppId, "127.0.0.1:6001", 2, m_main.data(), Qt::Window);
    QCOMPARE(s->queuedFrames(), 1);
    QTest::qWait(250);
    QVERIFY(m_main->messages(1, FRAMEBUFFERUPDATE).isEmpty());

    // Another session's id changes nothing; its own starts the stream.
    emit m_main->sgn_ctrlSessionId(AppId, "127.0.0.1:6999", "127.0.0.1:5999");
    QVERIFY(m_main->sent.isEmpty());
    emit m_main->sgn_ctrlSessionId(AppId, "127.0.0.1:6001", "127.0.0.1:5001");
    const auto accept = m_main->messages(0, CMD_ACCEPT_COOKIES);
    QCOMPARE(accept.size(), 1);
    QCOMPARE(accept[0].body, QByteArray("127.0.0.1:5001"));
    QCOMPARE(accept[0].header.setType, quint8(2));
    QCOMPARE(int(accept[0].header.appID), AppId);

    QTRY_COMPARE(m_main->messages(1, FRAMEBUFFERUPDATE).size(), 1);
    const auto frame = m_main->messages(1, FRAMEBUFFERUPDATE).first();
    QCOMPARE(int(frame.header.SessionLength), 14);
    QVERIFY(frame.body.startsWith("127.0.0.1:6001"));
    QCOMPARE(frame.body.mid(14, 8), QByteArray(8, '\0'));
    QImage image;
    QVERIFY(image.loadFromData(frame.body.mid(22), "PNG"));
    QCOMPARE(image.size(), s->size());

    // A burst of changes leaves one frame: each shows the whole screen.
    for (int i = 0; i < 50; ++i)
        emit s->sgn_ViewChanged();
    QCOMPARE(s->queuedFrames(), 1);
}

void tst_PagingSessions::clockRedrawsOncePerMinute()
{
    QDateTime now(QDate(2026, 12, 17), QTime(9, 59, 58));
    PagingImpl::clock = [&now] { return now; };
    auto restore = qScopeGuard([] { PagingImpl::clock = [] { return QDateTime::currentDateTime(); }; });
    PagingImpl *s = session("P", "100");
    QCOMPARE(s->lcdNumber->value(), 9.59); // "09.59"
    s->slt_Timeout();
    while (s->sendNextFrame()) {}
    now = now.addSecs(1);
    s->slt_Timeout();
    QCOMPARE(s->queuedFrames(), 0);
    now = now.addSecs(1);
    s->slt_Timeout();
    QCOMPARE(s->queuedFrames(), 1);
    QCOMPARE(s->lcdNumber->value(), 10.0); // "10.00"
    s->slt_Timeout(); // sends it; the same minute queues nothing more
    QCOMPARE(s->queuedFrames(), 0);
}

void tst_PagingSessions::cookiesLogTheSessionIn()
{
    PagingImpl *s = session("P", QString());
    const QString ctrl = ctrlOf("P");

    // Cookies for another application or the screen channel's id are not this phone's.
    m_main->cookie(AppId + 1, ctrl, "PrimeDN", "555");
    m_main->cookie(AppId, s->sessionId, "PrimeDN", "555");
    m_main->cookie(AppId, ctrl, "PrimeDN", "   ");
    QVERIFY(s->DN.isEmpty());
    QCOMPARE(s->stackedWidget->currentIndex(), 3);

    // A new number joins the default group and shows its list; blanks
    // around it are not part of it.
    m_main->cookie(AppId, ctrl, "PrimeDN", " 555 ");
    QCOMPARE(s->DN, QString("555"));
    m_main->cookie(AppId, ctrl, "PrimeDN", "555");
    QCOMPARE(s->stackedWidget->currentIndex(), 0);
    QCOMPARE(s->groupsModel.rowCount(), 1);
    QCOMPARE(s->groupsModel.record(0).value("Name").toString(), QString("Default"));
    QCOMPARE(s->rowMode, 0);
    QCOMPARE(s->PushButton_1->text(), QString()); // listens only
    QSqlQuery count(QSqlDatabase::database("local_db"));
    QVERIFY(count.exec("SELECT COUNT(*) FROM DNs WHERE DN = '555' AND Group_Id = 1"));
    QVERIFY(count.next());
    QCOMPARE(count.value(0).toInt(), 1);
    QVERIFY(count.exec("SELECT COUNT(*) FROM DNs WHERE DN LIKE '%555%'"));
    QVERIFY(count.next());
    QCOMPARE(count.value(0).toInt(), 1);

    // A member of the default group is not added twice; its list shows its groups.
    m_main->cookie(AppId, ctrl, "PrimeDN", "100");
    QCOMPARE(s->groupsModel.rowCount(), 3);
    QCOMPARE(s->PushButton_1->text(), QString("Page"));
    QVERIFY(count.exec("SELECT COUNT(*) FROM DNs WHERE DN = '100'"));
    QVERIFY(count.next());
    QCOMPARE(count.value(0).toInt(), 3);
    // A priority group shows the mark and no text.
    const QModelIndex priority = s->groupsModel.index(2, 2);
    QCOMPARE(s->groupsModel.data(priority).toString(), QString());
    QVERIFY(s->groupsModel.data(priority, Qt::DecorationRole).canConvert<QPixmap>());

    m_main->cookie(AppId, ctrl, "CallState", "  RINGING ");
    QCOMPARE(s->callState, QString("RINGING"));

    // Without a default group no one logs in.
    PagingImpl *t = session("Q", QString());
    QSqlQuery update(QSqlDatabase::database("local_db"));
    QVERIFY(update.exec("UPDATE Groups SET Def_Group = 'F'"));
    m_main->cookie(AppId, ctrlOf("Q"), "PrimeDN", "777");
    QCOMPARE(t->stackedWidget->currentIndex(), 3);
}

void tst_PagingSessions::loginPageByThePhonesKeys()
{
    PagingImpl *s = session("P", QString(), 1);
    const QString sid = s->sessionId;
    // Before anything has the focus, keys do nothing, the soft keys included.
    m_main->tap(AppId, sid, F2);
    QVERIFY(m_sessions.value("P"));

    for (int i = 0; i < PagingImpl::LoginTicks - 1; ++i)
        s->slt_Timeout();
    QVERIFY(s->DN_Edit->isHidden());
    s->slt_Timeout();
    QVERIFY(!s->DN_Edit->isHidden());
    QVERIFY(s->label_4->isHidden());
    QCOMPARE(s->focusWidget(), s->DN_Edit);

    // Keypad digits type, other text keys are refused by the field, erase keys erase.
    for (quint32 k : {quint32('2'), quint32(KP_5), quint32(KP_Mul), quint32('0'), quint32('a'), quint32('9')})
        m_main->tap(AppId, sid, k);
    QCOMPARE(s->DN_Edit->text(), QString("2509"));
    m_main->tap(AppId, sid, F8); // model 1: backspace
    QCOMPARE(s->DN_Edit->text(), QString("250"));
    s->PushButton_3->click();    // "BkSpace"
    QCOMPARE(s->DN_Edit->text(), QString("25"));
    m_main->tap(AppId, sid, '0');
    m_main->tap(AppId, sid, '0');

    // Events for the control channel's id are not this screen's.
    m_main->tap(AppId, ctrlOf("P"), '7');
    QCOMPARE(s->DN_Edit->text(), QString("2500"));

    m_main->tap(AppId, sid, F1); // "Ok"
    QCOMPARE(s->DN, QString("2500"));
    QCOMPARE(s->stackedWidget->currentIndex(), 0);
    QCOMPARE(s->groupsModel.rowCount(), 1);

    // "Cancel" pressed on the phone's screen and released elsewhere still
    // clicks: the session ends and the server is told.
    PagingImpl *q = session("Q", QString(), 2);
    m_main->pointer(AppId, q->sessionId, q->PushButton_2->geometry().center(), true);
    m_main->pointer(AppId, q->sessionId, QPoint(1, 1), false); // released elsewhere: still a click
    QVERIFY(QTest::qWaitFor([&] { return !m_sessions.value("Q"); }, 10000));
    const auto closed = m_main->messages(1, MSG_SESSIONCLOSED);
    QCOMPARE(closed.size(), 1);
    QCOMPARE(closed[0].body, QByteArray("127.0.0.2:6002"));
}

void tst_PagingSessions::softKeysByFunctionKeys_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<quint32>("keysym");
    QTest::addColumn<int>("downFlag");
    QTest::addColumn<bool>("cancelled");
    QTest::newRow("F2 on 11x") << 2 << quint32(F2) << 0 << true;
    QTest::newRow("F2 on 2007") << 1 << quint32(F2) << 0 << false;
    QTest::newRow("F2 released") << 5 << quint32(F2) << 1 << false;
    QTest::newRow("F1 is not Cancel") << 3 << quint32(F1) << 0 << false;
}

// On the login page the middle soft key reads "Cancel" and ends the session.
void tst_PagingSessions::softKeysByFunctionKeys()
{
    QFETCH(int, model);
    QFETCH(quint32, keysym);
    QFETCH(int, downFlag);
    QFETCH(bool, cancelled);
    PagingImpl *s = session("P", QString(), model);
    for (int i = 0; i < PagingImpl::LoginTicks; ++i)
        s->slt_Timeout();
    m_main->key(AppId, s->sessionId, keysym, downFlag);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(!m_sessions.value("P"), cancelled);
    QCOMPARE(m_main->messages(1, MSG_SESSIONCLOSED).size(), cancelled ? 1 : 0);
}

// A tap on a row of the list makes it current, wherever the list lies on the screen.
void tst_PagingSessions::pointerSelectsAGroup()
{
    PagingImpl *s = session("P", "100");
    QCOMPARE(s->tableView->currentIndex().row(), 0);
    const QRect row = s->tableView->visualRect(s->groupsModel.index(2, 1));
    const QPoint p = s->tableView->viewport()->mapTo(s, row.center());
    m_main->pointer(AppId, s->sessionId, p, true);
    m_main->pointer(AppId, s->sessionId, p, false);
    QCOMPARE(s->tableView->currentIndex().row(), 2);
    QCOMPARE(s->groupsModel.record(2).value("Name").toString(), QString("Urgent"));
}

void tst_PagingSessions::audioBlock_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("direction");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("block");
    QTest::newRow("sender, model 2")
        << 2 << 1 << "192.168.1.10"
        << QByteArray::fromHex("000000F0" "00" "01" "00000000" "C351" "C0A8010A" "1770" "03") + QByteArray(13, '\0');
    QTest::newRow("receiver, model 4")
        << 4 << 2 << "10.0.0.1"
        << QByteArray::fromHex("000000F0" "00" "01" "00000000" "C353" "0A000001" "1770" "01") + QByteArray(13, '\0');
    QTest::newRow("no address, any other direction")
        << 5 << 7 << ""
        << QByteArray::fromHex("000000F0" "00" "01" "00000000" "C353" "00000000" "1770" "03") + QByteArray(13, '\0');
}

void tst_PagingSessions::audioBlock()
{
    QFETCH(int, model);
    QFETCH(int, direction);
    QFETCH(QString, address);
    QFETCH(QByteArray, block);
    PagingImpl *s = session("P", QString(), model);
    s->groupAddress = QHostAddress(address);
    m_main->sent.clear();
    s->sendSetAudio(0x11770, direction, 0);
    const auto sent = m_main->messages(0, CMD_SET_AUDIO);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].header.setType, quint8(model));
    QCOMPARE(int(sent[0].header.msgLength), ctrlOf("P").size() + AudioBlockSize);
    QCOMPARE(sent[0].body, ctrlOf("P").toLatin1() + block);
}

// Steps, separated by blanks, each "<session>:<action>[:arg[:arg]]":
// page:<group> (select the row, press the left key), stop (left key),
// answer (middle key), mic:<cmd>:<status> and spk:<cmd>:<status> (the
// phone's reply), call:<state> and dn:<number> (cookies), data (administration
// data changed), close (the server ends the session), hold:<port of
// Default> (another socket holds the group's port); "wait" lets the
// receivers' speaker timers run.
void tst_PagingSessions::runStep(const QString &step)
{
    if (step == "wait") {
        // Timers fire in the order they fall due, so once this one has fired
        // the speaker timers started before it have too, however slow the machine.
        QTimer after;
        after.setSingleShot(true);
        after.setTimerType(Qt::PreciseTimer);
        QSignalSpy fired(&after, &QTimer::timeout);
        after.start(PagingImpl::speakerDelayMs);
        QVERIFY(fired.wait(60000));
        return;
    }
    const QStringList parts = step.split(':');
    PagingImpl *s = byName(parts[0]);
    const QString action = parts.value(1);
    if (action == "hold") {
        auto *socket = new QUdpSocket;
        QVERIFY(socket->bind(QHostAddress::LocalHost, quint16(m_defaultPort), QAbstractSocket::DontShareAddress));
        m_held << socket;
        return;
    }
    QVERIFY2(s, qPrintable(step));
    if (action == "page") {
        selectGroup(s, parts.value(2));
        s->PushButton_1->click();
    } else if (action == "stop") {
        s->PushButton_1->click();
    } else if (action == "answer") {
        s->PushButton_2->click();
    } else if (action == "mic" || action == "spk") {
        emit m_main->sgn_StatusUpdate(AppId, ctrlOf(parts[0]), parts.value(2).toInt(), parts.value(3).toInt());
    } else if (action == "call") {
        m_main->cookie(AppId, ctrlOf(parts[0]), "CallState", parts.value(2));
    } else if (action == "dn") {
        m_main->cookie(AppId, ctrlOf(parts[0]), "PrimeDN", parts.value(2));
    } else if (action == "data") {
        emit m_main->sgn_dataUpdated();
    } else if (action == "close") {
        emit m_main->sgn_deleteSession(AppId, s->sessionId);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    } else {
        QFAIL(qPrintable("unknown step " + step));
    }
}

void tst_PagingSessions::stateMachine_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("states");   // "<session>=<pagingState>/<page>" of the live sessions
    QTest::addColumn<QString>("commands"); // commands of the last step per session, "<session>:<code>,..."

    // P (DN 100) may page Default and Urgent; Q (200) may page Default and
    // only listens in Urgent; R (300) only listens in Default.
    QTest::newRow("page offers the group")
        << "P:page:Default" << "P=1/1 Q=2/2 R=2/2" << "P:4,3,7,17 Q:3,4,7,9 R:3,4,7,9";
    QTest::newRow("only members join")
        << "P:page:Urgent" << "P=1/1 Q=2/2 R=0/0" << "P:4,3,7,17 Q:3,4,7,9 R:";
    QTest::newRow("port 0 is refused")
        << "P:page:NoPort" << "P=0/0 Q=0/0 R=0/0" << "P: Q: R:";
    QTest::newRow("port held elsewhere is refused")
        << "P:hold P:page:Default" << "P=0/0 Q=0/0 R=0/0" << "P: Q: R:";
    QTest::newRow("speakers open after the delay")
        << "P:page:Default wait" << "P=1/1 Q=2/2 R=2/2" << "P: Q:1 R:1";
    QTest::newRow("priority speakers")
        << "P:page:Urgent wait" << "P=1/1 Q=2/2 R=0/0" << "Q:16 R:";
    QTest::newRow("a receiver that left gets no speaker")
        << "P:page:Default Q:stop wait" << "P=1/1 Q=0/0 R=2/2" << "Q: R:1";
    QTest::newRow("a receiver leaves alone")
        << "P:page:Default R:stop" << "P=1/1 Q=2/2 R=0/0" << "P: Q: R:3,4";
    QTest::newRow("the pager ends the page for all")
        << "P:page:Default P:stop" << "P=0/0 Q=0/0 R=0/0" << "P:3,4 Q:3,4 R:3,4";
    QTest::newRow("answer: the pager yields and listens")
        << "P:page:Default Q:answer" << "P=2/2 Q=1/1 R=2/2" << "P:3,4,3,4,7,9 Q:4,3,7,17 R:3,4,7,9";
    QTest::newRow("answer while the relay runs")
        << "P:page:Default P:mic:17:0 Q:answer" << "P=2/2 Q=1/1 R=2/2" << "P:3,4,3,4,7,9 Q:4,3,7,17 R:3,4,7,9";
    QTest::newRow("after an answer the old pager leaves alone")
        << "P:page:Default Q:answer P:stop" << "P=0/0 Q=1/1 R=2/2" << "P:3,4 Q: R:";
    QTest::newRow("a listener has no answer key")
        << "P:page:Default R:answer" << "P=1/1 Q=2/2 R=2/2" << "P: Q: R:";
    QTest::newRow("a phone in a call refuses a normal page")
        << "Q:call:CONNECTED P:page:Default wait Q:spk:1:0" << "P=1/1 Q=0/0 R=2/2" << "Q:3,4";
    QTest::newRow("speaker error status")
        << "P:page:Default wait Q:spk:1:-11" << "P=1/1 Q=0/0 R=2/2" << "Q:3,4";
    QTest::newRow("a phone in a call takes a priority page")
        << "Q:call:CONNECTED P:page:Urgent wait Q:spk:16:14" << "P=1/1 Q=2/2 R=0/0" << "Q:";
    QTest::newRow("a ringing phone refuses a priority page")
        << "Q:call:RINGING P:page:Urgent wait Q:spk:16:0" << "P=1/1 Q=0/0 R=0/0" << "Q:3,4";
    QTest::newRow("a refused microphone ends the page")
        << "P:page:Default P:mic:17:14" << "P=0/0 Q=0/0 R=0/0" << "P:3,4 Q:3,4 R:3,4";
    QTest::newRow("replies to other commands change nothing")
        << "P:page:Default P:mic:3:-1 Q:spk:9:-1" << "P=1/1 Q=2/2 R=2/2" << "P: Q: R:";
    QTest::newRow("a late microphone reply starts nothing")
        << "P:page:Default P:stop P:mic:17:0" << "P=0/0 Q=0/0 R=0/0" << "P: Q: R:";
    QTest::newRow("a busy session ignores a new page")
        << "P:page:Urgent Q:stop Q:page:Default" << "P=1/1 Q=1/1 R=2/2" << "P: Q:4,3,7,17 R:3,4,7,9";
    QTest::newRow("changed data ends the page")
        << "P:page:Default Q:data" << "P=0/0 Q=0/0 R=0/0" << "P:3,4 Q:3,4 R:3,4";
    QTest::newRow("a new number of the pager ends the page")
        << "P:page:Default P:dn:101" << "P=0/0 Q=0/0 R=0/0" << "P:3,4 Q:3,4 R:3,4";
    QTest::newRow("a new number of a receiver ends its part")
        << "P:page:Default Q:dn:201" << "P=1/1 Q=0/0 R=2/2" << "P: Q:3,4 R:";
    QTest::newRow("receivers leave when the pager's session ends")
        << "P:page:Default P:close" << "Q=0/0 R=0/0" << "Q:3,4 R:3,4";
    QTest::newRow("receivers leave when the answerer's session ends")
        << "P:page:Default Q:answer Q:close" << "P=0/0 R=0/0" << "P:3,4 R:3,4";
    QTest::newRow("a receiver's session ends alone")
        << "P:page:Default Q:close" << "P=1/1 R=2/2" << "P: R:";
}

void tst_PagingSessions::stateMachine()
{
    QFETCH(QString, steps);
    QFETCH(QString, states);
    QFETCH(QString, commands);
    session("P", "100");
    session("Q", "200");
    session("R", "300");

    const QStringList list = steps.split(' ');
    // No session runs the event loop inside a slot: the phones' messages and
    // the other sessions' timers wait until the step is over, however long
    // it takes.
    QObject queue;
    bool ranInside = false;
    for (int i = 0; i < list.size(); ++i) {
        if (i == list.size() - 1) {
            m_main->sent.clear();
            if (list[i] != "wait")
                QMetaObject::invokeMethod(&queue, [&ranInside] { ranInside = true; }, Qt::QueuedConnection);
        }
        runStep(list[i]);
        if (QTest::currentTestFailed())
            return;
    }
    QVERIFY2(!ranInside, "the event loop ran inside the last step");

    for (const QString &expected : states.split(' ')) {
        const QString name = expected.section('=', 0, 0);
        PagingImpl *s = byName(name);
        QVERIFY2(s, qPrintable(name + " is gone"));
        const QString actual = QStringLiteral("%1=%2/%3").arg(name).arg(s->pagingState).arg(s->stackedWidget->currentIndex());
        QCOMPARE(actual, expected);
        if (s->pagingState == 0)
            QCOMPARE(s->groupId, 0);
    }
    for (const QString &expected : commands.split(' ')) {
        const QString name = expected.section(':', 0, 0);
        QStringList codes;
        for (int code : m_main->commands(ctrlOf(name)))
            codes << QString::number(code);
        QCOMPARE(name + ':' + codes.join(','), expected);
    }
}

void tst_PagingSessions::softKeysFollowThePage()
{
    PagingImpl *p = session("P", "100");
    PagingImpl *q = session("Q", "200");
    PagingImpl *r = session("R", "300");
    auto keys = [](PagingImpl *s) {
        return QStringList{s->PushButton_1->text(), s->PushButton_2->text(), s->PushButton_3->text()}.join('|');
    };
    QCOMPARE(keys(p), QString("Page||"));
    QCOMPARE(keys(r), QString("||"));
    runStep("P:page:Default");
    QCOMPARE(keys(p), QString("Stop||"));
    QCOMPARE(keys(q), QString("Stop|Answer|"));
    QCOMPARE(keys(r), QString("Stop||"));
    QCOMPARE(q->DN_label->text(), QString("100"));
    QCOMPARE(q->groupBox_3->title(), QString("Default"));
    // The list's current row moves with the phone's Down key only on the list.
    m_main->tap(AppId, q->sessionId, Down);
    QCOMPARE(keys(q), QString("Stop|Answer|"));
    runStep("Q:answer");
    QCOMPARE(keys(p), QString("Stop|Answer|"));
    QCOMPARE(p->DN_label->text(), QString("200"));
    QCOMPARE(r->DN_label->text(), QString("200"));
    runStep("Q:stop");
    QCOMPARE(keys(q), QString("Page||"));
    QCOMPARE(p->pagingState, 0);
    // Down on the list moves to a group where the number only listens.
    selectGroup(q, "Default");
    m_main->tap(AppId, q->sessionId, Down);
    QCOMPARE(q->groupsModel.record(q->tableView->currentIndex().row()).value("Name").toString(), QString("Urgent"));
    QCOMPARE(keys(q), QString("||"));
}

void tst_PagingSessions::relayToTheIdleReceivers()
{
    session("P", "100");
    PagingImpl *q = session("Q", "200");
    PagingImpl *r = session("R", "300");
    // The phones' receiving port, moved so that a run beside the end-to-end test never collides.
    const quint16 receiverPort = CAudioThread::receiverPort;
    auto restore = qScopeGuard([receiverPort] { CAudioThread::receiverPort = receiverPort; });
    QUdpSocket phoneP, phoneQ, phoneR, stranger;
    QVERIFY(phoneP.bind(QHostAddress("127.0.0.1"), 0));
    QVERIFY(bindReceivers({&phoneQ, &phoneR}));
    QVERIFY(stranger.bind(QHostAddress("127.0.0.9"), 0));
    const QHostAddress group("127.0.0.1");
    auto received = [](QUdpSocket &s) {
        QList<QByteArray> out;
        while (s.hasPendingDatagrams()) {
            QByteArray d(int(s.pendingDatagramSize()), '\0');
            s.readDatagram(d.data(), d.size());
            out << d;
        }
        return out;
    };

    runStep("R:call:RINGING");
    runStep("P:page:Default");
    QCOMPARE(q->pagingState, 2);
    QVERIFY(!byName("P")->relay());
    runStep("P:mic:17:0");
    QPointer<CAudioThread> relay = byName("P")->relay();
    QVERIFY(relay);

    // The relay binds in its own thread: repeat the first packet until it is heard.
    const QByteArray first = rtp('a');
    QVERIFY(QTest::qWaitFor([&] {
        phoneP.writeDatagram(first, group, quint16(m_defaultPort));
        return phoneQ.waitForReadyRead(50);
    }, 30000));
    const QList<QByteArray> heard = received(phoneQ);
    QVERIFY(!heard.isEmpty());
    QCOMPARE(heard.first(), first);
    QVERIFY(received(phoneR).isEmpty()); // ringing
    // The next datagrams a phone hears, without the copies of the first one
    // that a slow relay may still be passing on.
    auto next = [&](QUdpSocket &s) {
        QList<QByteArray> out;
        while (out.isEmpty() && (s.hasPendingDatagrams() || s.waitForReadyRead(30000))) {
            for (const QByteArray &d : received(s))
                if (d != first)
                    out << d;
        }
        return out;
    };

    // Not from the pager's phone, too short, not RTP, empty or oversized: dropped.
    stranger.writeDatagram(rtp('s'), group, quint16(m_defaultPort));
    phoneP.writeDatagram(QByteArray(5, char(0x80)), group, quint16(m_defaultPort));
    phoneP.writeDatagram(QByteArray(20, '\0'), group, quint16(m_defaultPort));
    phoneP.writeDatagram(QByteArray(), group, quint16(m_defaultPort));
    phoneP.writeDatagram(rtp('x', CAudioThread::MaxRtpSize + 1), group, quint16(m_defaultPort));
    // The relay goes on; an idle phone of any letter case hears the next one.
    runStep("R:call:idle");
    const QByteArray second = rtp('b', 172);
    phoneP.writeDatagram(second, group, quint16(m_defaultPort));
    QCOMPARE(next(phoneQ), QList<QByteArray>{second});
    QCOMPARE(next(phoneR), QList<QByteArray>{second});
    QVERIFY(relay);

    // A receiver that leaves hears nothing more.
    runStep("R:stop");
    QCOMPARE(r->groupId, 0);
    phoneP.writeDatagram(rtp('c'), group, quint16(m_defaultPort));
    QCOMPARE(next(phoneQ), QList<QByteArray>{rtp('c')});
    QTest::qWait(100);
    QVERIFY(received(phoneR).isEmpty());

    // Stop: the relay ends without an error and forgets itself.
    QSignalSpy errors(relay.data(), &CAudioThread::sgn_error);
    runStep("P:stop");
    QTRY_VERIFY(!relay);
    QVERIFY(errors.isEmpty());
    QVERIFY(!byName("P")->relay());
}

void tst_PagingSessions::relayEndsOnSilence()
{
    CAudioThread::silenceMs = 300;
    PagingImpl *p = session("P", "100");
    PagingImpl *q = session("Q", "200");
    runStep("P:page:Default");
    runStep("P:mic:17:11");
    QVERIFY(p->relay());
    // The relay's error ends the page for the group.
    QTRY_COMPARE_WITH_TIMEOUT(p->pagingState, 0, 30000);
    QCOMPARE(q->pagingState, 0);
    QTRY_VERIFY(!p->relay());

    // A session closed while its relay runs stops it first.
    runStep("P:page:Default");
    CAudioThread::silenceMs = 60000;
    runStep("P:mic:17:0");
    QPointer<CAudioThread> relay = p->relay();
    QVERIFY(relay);
    runStep("P:close");
    QVERIFY(!relay);
    QCOMPARE(q->pagingState, 0);
}

// Only the active window has Qt's focus widget; every phone still sees the
// caret of its own login field in its frames.
void tst_PagingSessions::everyPhoneSeesItsOwnCaret()
{
    PagingImpl *a = session("P", QString(), 2);
    PagingImpl *b = session("Q", QString(), 2);
    // The activations that showing the windows asked for are done with.
    QCoreApplication::processEvents();
    for (PagingImpl *s : {a, b}) {
        for (int i = 0; i < PagingImpl::LoginTicks; ++i)
            s->slt_Timeout();
        QCOMPARE(s->focusWidget(), s->DN_Edit);
    }
    m_main->tap(AppId, a->sessionId, '2');
    QCOMPARE(a->DN_Edit->text(), QString("2"));
    const QRect field(a->DN_Edit->mapTo(a, QPoint(0, 0)), a->DN_Edit->size());
    const auto fieldOf = [&field](PagingImpl *s) {
        return s->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(field);
    };
    const auto sentField = [&](PagingImpl *s) {
        m_main->sent.clear();
        emit s->sgn_ViewChanged();
        while (s->sendNextFrame()) {
        }
        const auto frames = m_main->messages(1, FRAMEBUFFERUPDATE);
        return frames.isEmpty() ? QImage() : FakeMain::frameImage(frames.last()).copy(field);
    };

    QApplication::setActiveWindow(b);
    const QImage unfocused = fieldOf(a);
    const QImage sent = sentField(a);
    QCOMPARE(QApplication::activeWindow(), static_cast<QWidget *>(b));

    QApplication::setActiveWindow(a);
    const QImage focused = fieldOf(a);
    QVERIFY(focused != unfocused);
    QCOMPARE(sent, focused);

    // The active screen's own frames show its caret too, whatever its blink.
    QTRY_VERIFY_WITH_TIMEOUT(fieldOf(a) != focused, 20000);
    QCOMPARE(QApplication::activeWindow(), static_cast<QWidget *>(a));
    QCOMPARE(sentField(a), focused);
}

namespace {
QMutex tracedMutex;
QStringList traced;
QtMessageHandler previousHandler = nullptr;

void keepTraces(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker lock(&tracedMutex);
        traced << message;
    }
    previousHandler(type, context, message);
}

int tracesWith(const QString &text)
{
    QMutexLocker lock(&tracedMutex);
    int n = 0;
    for (const QString &line : qAsConst(traced))
        n += line.contains(text) ? 1 : 0;
    return n;
}
}

// A phone that cannot be reached costs only its own audio: the relay goes on
// for the others and traces that phone once per period, not per datagram.
void tst_PagingSessions::relaySkipsAnUnreachableReceiver()
{
    session("P", "100");
    PagingImpl *q = session("Q", "200");
    // A documentation address: sends to it from the loopback fail at once.
    PagingImpl *x = session("X", "300", 2, "192.0.2.1");
    const quint16 receiverPort = CAudioThread::receiverPort;
    const int traceMs = CAudioThread::sendFailureTraceMs;
    CAudioThread::sendFailureTraceMs = 3600 * 1000;
    previousHandler = qInstallMessageHandler(keepTraces);
    auto restore = qScopeGuard([=] {
        CAudioThread::receiverPort = receiverPort;
        CAudioThread::sendFailureTraceMs = traceMs;
        qInstallMessageHandler(previousHandler);
    });
    QUdpSocket phoneP, phoneQ;
    QVERIFY(phoneP.bind(QHostAddress("127.0.0.1"), 0));
    QVERIFY(bindReceivers({&phoneQ}));
    const QHostAddress group("127.0.0.1");

    runStep("P:page:Default");
    QCOMPARE(q->pagingState, 2);
    QCOMPARE(x->pagingState, 2);
    runStep("P:mic:17:0");
    QPointer<CAudioThread> relay = byName("P")->relay();
    QVERIFY(relay);
    QSignalSpy errors(relay.data(), &CAudioThread::sgn_error);
    const QByteArray probe = rtp('a');
    QVERIFY(QTest::qWaitFor([&] {
        phoneP.writeDatagram(probe, group, quint16(m_defaultPort));
        return phoneQ.waitForReadyRead(50);
    }, 30000));
    while (phoneQ.hasPendingDatagrams())
        phoneQ.readDatagram(nullptr, 0);

    QList<QByteArray> sent;
    QList<QByteArray> heard;
    for (char marker = 'b'; marker < 'h'; ++marker) {
        sent << rtp(marker, 172);
        phoneP.writeDatagram(sent.last(), group, quint16(m_defaultPort));
        // A slow relay may still pass on copies of the probe first.
        QByteArray d = probe;
        while (d == probe) {
            QVERIFY(phoneQ.hasPendingDatagrams() || phoneQ.waitForReadyRead(30000));
            d.resize(int(phoneQ.pendingDatagramSize()));
            phoneQ.readDatagram(d.data(), d.size());
        }
        heard << d;
    }
    QCOMPARE(heard, sent);
    QVERIFY(relay);
    QVERIFY(errors.isEmpty());
    QCOMPARE(byName("P")->pagingState, 1);
    QCOMPARE(tracesWith("Unable to send audio to \"192.0.2.1\""), 1);
}

// The real window over a real socket: its reader routes status reports to
// the sessions, and the sessions' commands leave through its sender.
void tst_PagingSessions::windowRoutesStatusAndCommands()
{
    AppProgram program;
    program.configFile = "paging.xml";
    program.databaseFile = "paging.db";
    program.logFile = "paging.log";
    program.fixedName = "Paging";
    program.showNewSessions = false;
    program.createSession = createPagingSession;
    program.isSession = isPagingSession;
    setAppProgram(program);

    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    SrvIp = "127.0.0.1";
    SrvPort = QString::number(server.serverPort());
    PagingWindow window;
    window.setConnectIntervals(50, 50);
    window.startServerClient();
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), 30000);
    QTcpSocket *peer = server.nextPendingConnection();
    QTRY_VERIFY(peer->bytesAvailable() >= QMSG_HEADER_SIZE + 6); // registration "Paging"
    peer->readAll();

    auto send = [&](quint8 channel, quint16 msg, const QByteArray &id, const QByteArray &payload, quint8 setType = 0) {
        QMSG_HEADER h;
        h.appID = AppId;
        h.Channel = channel;
        h.Msg = msg;
        h.setType = setType;
        peer->write(QMsg::encode(h, id, payload));
    };
    send(1, MSG_SESSIONSTARTED, "127.0.0.1:6001", QByteArray(), 2);
    QTRY_COMPARE(window.sessionWidgets().size(), 1);
    auto *s = qobject_cast<PagingImpl *>(window.sessionWidgets().first());
    QVERIFY(s);
    send(0, CMD_SET_CONTROLSESSION_ID, "127.0.0.1:6001", "127.0.0.1:5001");
    QTRY_COMPARE(s->ctrlSessionId, QString("127.0.0.1:5001"));

    // The session asked for the phone's cookies over the socket.
    QByteArray wire;
    QVERIFY(QTest::qWaitFor([&] {
        wire += peer->readAll();
        QMsgReader reader;
        reader.feed(wire);
        QMsgMessage m;
        while (reader.next(m))
            if (m.header.Msg == CMD_ACCEPT_COOKIES && m.header.Channel == 0 && m.body == "127.0.0.1:5001")
                return true;
        return false;
    }, 5000));

    QSignalSpy status(&window, &PagingWindow::sgn_StatusUpdate);
    QByteArray report;
    for (qint32 word : {20, 11, AppId, -11, 17, 99}) // a sixth word is ignored
        appendBE32(report, quint32(word));
    send(0, CMD_STATUS, "127.0.0.1:5001", report);
    send(0, CMD_STATUS, "127.0.0.1:5001", report.left(16)); // too short: no signal
    send(0, MSG_KEEPALIVE, QByteArray(), QByteArray());
    QTRY_COMPARE(status.size(), 1);
    QTest::qWait(100);
    QCOMPARE(status.size(), 1);
    QCOMPARE(status[0][1].toString(), QString("127.0.0.1:5001"));
    QCOMPARE(status[0][2].toInt(), 17);
    QCOMPARE(status[0][3].toInt(), -11);

    send(1, MSG_SESSIONCLOSED, "127.0.0.1:6001", QByteArray());
    QTRY_COMPARE(window.sessionWidgets().size(), 0);
}

// The application quits while a phone pages: the receiving phone still gets
// its speaker closed over the real socket before the connection goes, whether
// its session began before the pager's or after it.
void tst_PagingSessions::quittingEndsThePageOnTheReceivers_data()
{
    QTest::addColumn<bool>("pagerFirst");
    QTest::newRow("pager's session first") << true;
    QTest::newRow("receiver's session first") << false;
}

void tst_PagingSessions::quittingEndsThePageOnTheReceivers()
{
    QFETCH(bool, pagerFirst);
    AppProgram program;
    program.configFile = "paging.xml";
    program.databaseFile = "paging.db";
    program.logFile = "paging.log";
    program.fixedName = "Paging";
    program.showNewSessions = false;
    program.createSession = createPagingSession;
    program.isSession = isPagingSession;
    setAppProgram(program);

    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    SrvIp = "127.0.0.1";
    SrvPort = QString::number(server.serverPort());
    QScopedPointer<PagingWindow> window(new PagingWindow);
    window->setConnectIntervals(50, 50);
    window->startServerClient();
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), 30000);
    QTcpSocket *peer = server.nextPendingConnection();
    auto send = [&](quint8 channel, quint16 msg, const QByteArray &id, const QByteArray &payload, quint8 setType = 0) {
        QMSG_HEADER h;
        h.appID = AppId;
        h.Channel = channel;
        h.Msg = msg;
        h.setType = setType;
        peer->write(QMsg::encode(h, id, payload));
    };
    // The pager is 127.0.0.1 with 100, the receiver 127.0.0.2 with 200.
    QList<QByteArray> phones{"127.0.0.1", "127.0.0.2"};
    QList<QByteArray> dns{"100", "200"};
    if (!pagerFirst) {
        std::reverse(phones.begin(), phones.end());
        std::reverse(dns.begin(), dns.end());
    }
    for (int i = 0; i < phones.size(); ++i) {
        send(1, MSG_SESSIONSTARTED, phones[i] + ":6001", QByteArray(), 2);
        send(0, CMD_SET_CONTROLSESSION_ID, phones[i] + ":6001", phones[i] + ":5001");
        QByteArray cookie;
        cookie.append(char(1)).append(char(0)).append(char(7)).append(char(dns[i].size()));
        send(0, CMD_SET_COOKIE, phones[i] + ":5001", cookie + "PrimeDN" + dns[i]);
    }
    QTRY_COMPARE(window->sessionWidgets().size(), 2);
    QList<PagingImpl *> sessions;
    for (QWidget *w : window->sessionWidgets())
        sessions << qobject_cast<PagingImpl *>(w);
    // The sessions are listed in creation order.
    QCOMPARE(sessions[0]->sessionId, QString(phones[0] + ":6001"));
    if (!pagerFirst)
        sessions.swapItemsAt(0, 1);
    QTRY_COMPARE(sessions[0]->DN, QString("100"));
    QTRY_COMPARE(sessions[1]->DN, QString("200"));
    // The receiver's speaker would open long after the end of this test.
    const int speakerDelay = PagingImpl::speakerDelayMs;
    PagingImpl::speakerDelayMs = 3600 * 1000;
    auto restore = qScopeGuard([speakerDelay] { PagingImpl::speakerDelayMs = speakerDelay; });
    selectGroup(sessions[0], "Default");
    sessions[0]->PushButton_1->click();
    QCOMPARE(sessions[1]->pagingState, 2);

    window.reset();
    // The receiver's phone joined the page and left it again.
    QByteArray wire;
    QList<int> toReceiver;
    QVERIFY(QTest::qWaitFor([&] {
        wire += peer->readAll();
        QMsgReader reader;
        reader.feed(wire);
        QMsgMessage m;
        toReceiver.clear();
        while (reader.next(m))
            if (m.header.Channel == 0 && m.header.Msg != CMD_ACCEPT_COOKIES && m.body.startsWith("127.0.0.2:5001"))
                toReceiver << m.header.Msg;
        return toReceiver.size() >= 6;
    }, 5000));
    QCOMPARE(toReceiver, (QList<int>{CMD_CLOSE_SPEAKER, CMD_CLOSE_MICROPHONE, CMD_SET_AUDIO, CMD_ACTIVATE_APP,
                                     CMD_CLOSE_SPEAKER, CMD_CLOSE_MICROPHONE}));
}

QTEST_MAIN(tst_PagingSessions)
#include "tst_pagingsessions.moc"
