/*
 * Runs a CAppManager in the test process and talks to it over loopback sockets, checking both the
 * bytes that come back and the server's static registries. Each test gets a fresh manager, and
 * cleanup waits until the registry is empty before destroying it, so no connection reaches the
 * next test. Server reactions are awaited with the QTRY macros; where nothing may happen, a later
 * message or a short wait shows that nothing did. The tests count on Notepad having AppId 2 and
 * Paging AppId 4.
 */
#include "appsim.h"
#include "cappclient.h"
#include "cappmanager.h"
#include "cqueuemanager.h"
#include "ctcpserver.h"
#include "database.h"
#include "programdir.h"
#include "records.h"
#include "testdatabases.h"
#include "threadsafetestlog.h"
#include "xmldomparsercfg.h"

#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <utility>

// The applications port over a real socket: registration, refusals, the
// registration deadline, keep-alives and broken input.
class tst_AppRegistration : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void registrationReplyIsExact();
    void refused_data();
    void refused();
    void secondRegistrationCloses();
    void registrationDeadline();
    void keepAlives();
    void keepAlivesNeedNoAnswer();
    void oversizedMessageAfterRegistration();
    void disconnectMidMessage();
    void generationSeesLeaveAndJoin();
    void stopApplicationsClosesRegisteredOnly();
    void commandsForASlowPhoneBounded();
    void commandPayloadBounds_data();
    void commandPayloadBounds();
    void eventsOfAnotherApplicationDropped_data();
    void eventsOfAnotherApplicationDropped();

private:
    // Connects to the current manager, so it may be called only after init. The socket stays in
    // m_sockets and is deleted by cleanup, not by the test.
    QTcpSocket *rawClient();
    // Enters idlePhone in the registry with its queue open.
    void registerIdlePhone();
    static QByteArray registration(const QByteArray &name);
    // True once the reply's header has been read. False when the server closes the connection or
    // stays silent for five seconds.
    bool registerRaw(QTcpSocket *socket, const QByteArray &name);
    // The next whole message on a raw client; Msg 0xFFFF when none came.
    static QMsgMessage nextMessage(QTcpSocket *socket);

    QTemporaryDir m_dir;
    QScopedPointer<CAppManager> m_manager;
    QList<QTcpSocket *> m_sockets;
    // What openControlQueue returned for idlePhone, needed again to close that queue; 0 while the
    // test has opened none.
    quint64 m_idleQueue = 0;
};

// A live control session whose thread never takes its items (the tests
// that use it enter it in the registry).
static const QString idlePhone = QStringLiteral("10.9.9.9:1");

void tst_AppRegistration::initTestCase()
{
    useThreadSafeTestLog();
    QVERIFY(m_dir.isValid());
    // Settings of this run only (tests run in parallel).
    qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toLocal8Bit());
    setProgramDir(m_dir.path());
    QVERIFY(TestDatabases::create(m_dir.path(), QStringLiteral("lumeport.db"), QStringLiteral("lumeport.sql")));
    QVERIFY(TestDatabases::create(m_dir.path(), QStringLiteral("sessions.db"), QStringLiteral("sessions.sql")));
    // Rows that must be refused: AppId 0, no AppId, no allowed phone model.
    QVERIFY(TestDatabases::exec(m_dir.filePath(QStringLiteral("lumeport.db")),
                                QStringLiteral("INSERT INTO Applications (AppId, connectionInfo, appName) VALUES "
                                               "(0, 'Zero', 'Zero'), (NULL, 'NoId', 'NoId'), (7, 'NoModel', 'NoModel');"
                                               "INSERT INTO AppRestriction (App_Id, Model_Id, Allowed) "
                                               "SELECT Id, 1, appName <> 'NoModel' FROM Applications "
                                               "WHERE appName IN ('Zero', 'NoId', 'NoModel');")));
    // Opened last, when the program folder is set and the rows to be refused are in the database.
    QVERIFY(create_dbConnection());
}

void tst_AppRegistration::init()
{
    // Tests change the allowed hosts and the timings, which are static and would otherwise carry
    // over into the next test.
    AllowedAppHosts = QStringLiteral("127.0.0.1");
    // Milliseconds: the registration deadline, then the keep-alive interval. Both are long enough
    // to stay out of tests that do not set their own.
    CAppClient::setTimings(30000, 60000);
    m_manager.reset(new CAppManager);
    // Port 0 lets the system pick a free port, so test programs running in parallel do not
    // collide.
    QVERIFY(m_manager->listen(QHostAddress::AnyIPv4, 0));
}

void tst_AppRegistration::cleanup()
{
    // Deleting the sockets closes the connections, which lets the application count below fall to
    // 0. The manager has to live until then, and the object count afterwards shows that no client
    // object was left behind.
    qDeleteAll(m_sockets);
    m_sockets.clear();
    CQueueManager::flushCtrlMsg(idlePhone);
    // exchange hands over the queue and leaves 0, so a following test that opens no queue does not
    // pass on an old value.
    CQueueManager::closeControlQueue(idlePhone, std::exchange(m_idleQueue, 0));
    // The entry made by registerIdlePhone holds no real thread, so it must not outlive the test.
    CTcpServer::controlSessions.clear();
    QTRY_COMPARE(CAppManager::applicationCount(), 0);
    m_manager.reset();
    QCOMPARE(CAppClient::objectCount, 0);
}

void tst_AppRegistration::registerIdlePhone()
{
    // The thread pointer is just the number 1 and points to no object: the entry has to exist, but
    // nothing may dereference it. Tests must therefore use only commands that are queued or
    // dropped.
    CTcpServer::controlSessions.insert({idlePhone, QStringLiteral("hw")}, reinterpret_cast<CTcpThread *>(quintptr(1)));
    m_idleQueue = CQueueManager::openControlQueue(idlePhone);
}

QTcpSocket *tst_AppRegistration::rawClient()
{
    auto *s = new QTcpSocket;
    m_sockets.append(s);
    s->connectToHost(QHostAddress::LocalHost, m_manager->serverPort());
    s->waitForConnected(30000);
    return s;
}

QByteArray tst_AppRegistration::registration(const QByteArray &name)
{
    // A header left at its defaults, an empty session id and the name as payload are what the
    // server takes as a registration.
    return QMsg::encode(QMSG_HEADER(), QByteArray(), name);
}

bool tst_AppRegistration::registerRaw(QTcpSocket *socket, const QByteArray &name)
{
    socket->write(registration(name));
    // Also ends when the connection drops, so a refusal is known at once and not after the full
    // five seconds.
    QTest::qWaitFor([socket] {
        return socket->bytesAvailable() >= QMSG_HEADER_SIZE || socket->state() != QAbstractSocket::ConnectedState;
    }, 5000);
    // Takes exactly one header, as the reply has no body. Keep-alives that arrived behind it stay
    // in the socket for the caller.
    return socket->bytesAvailable() >= QMSG_HEADER_SIZE && !socket->read(QMSG_HEADER_SIZE).isEmpty();
}

QMsgMessage tst_AppRegistration::nextMessage(QTcpSocket *socket)
{
    QMsgMessage m;
    // Marks "nothing came" on both early returns below.
    m.header.Msg = 0xFFFF;
    if (!QTest::qWaitFor([socket] { return socket->bytesAvailable() >= QMSG_HEADER_SIZE; }, 10000))
        return m;
    // Only peeks: until the whole message is there nothing is consumed, so a timeout leaves the
    // stream at a message boundary.
    const QMSG_HEADER h = QMsg::decodeHeader(socket->peek(QMSG_HEADER_SIZE).constData());
    // The length is widened to 64 bits before adding, as a 32-bit sum could wrap for a huge
    // msgLength.
    if (!QTest::qWaitFor([&] { return socket->bytesAvailable() >= QMSG_HEADER_SIZE + qint64(h.msgLength); }, 10000))
        return m;
    socket->skip(QMSG_HEADER_SIZE);
    m.header = h;
    m.body = socket->read(h.msgLength);
    return m;
}

void tst_AppRegistration::registrationReplyIsExact()
{
    QTcpSocket *s = rawClient();
    // Spelled out byte by byte and not built with QMsg::encode, so an error shared by encoder and
    // decoder would still show. fromHex skips the blanks; the first four bytes give the length 7
    // of "Notepad".
    s->write(QByteArray::fromHex("00000007 00000000 00000000 00 00 0000") + "Notepad");
    QTRY_VERIFY(s->bytesAvailable() >= 16);
    // Leaves time for surplus bytes, which readAll would then pick up and the exact comparison
    // reject.
    QTest::qWait(50);
    // The second group carries the assigned AppId 2. Comparing hex text makes a mismatch readable
    // in the test output.
    QCOMPARE(s->readAll().toHex(' '), QByteArray::fromHex("00000000 00000002 00000000 00 00 0000").toHex(' '));
    QVERIFY(CAppClient::isApplicationConnected(2));
    QCOMPARE(CAppManager::applicationCount(), 1);
    CAppClient *client = CAppManager::appClients.value(2);
    QVERIFY(client);
    QCOMPARE(client->name, QStringLiteral("Notepad"));
    // Compared as plain IPv4 numbers, so an address reported in IPv4-mapped IPv6 form would match
    // too.
    QCOMPARE(client->peerAddress().toIPv4Address(), QHostAddress(QHostAddress::LocalHost).toIPv4Address());
    QVERIFY(QDateTime::fromString(client->startTime, QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz")).isValid());
}

void tst_AppRegistration::refused_data()
{
    QTest::addColumn<QByteArray>("firstMessage");
    QTest::addColumn<QString>("allowedHosts");
    QTest::addColumn<bool>("notepadAlreadyConnected");

    QTest::newRow("unknown name") << registration("Nobody") << "127.0.0.1" << false;
    // Zero and NoId do have an allowed phone model, so this row and the two after it each fail for
    // a single reason.
    QTest::newRow("no allowed model") << registration("NoModel") << "127.0.0.1" << false;
    QTest::newRow("AppId 0") << registration("Zero") << "127.0.0.1" << false;
    QTest::newRow("AppId empty") << registration("NoId") << "127.0.0.1" << false;
    QTest::newRow("duplicate AppId") << registration("Notepad") << "127.0.0.1" << true;
    QTest::newRow("foreign host") << registration("Notepad") << "10.0.0.1, 192.168.0.0/16" << false;
    // A dial command as the very first message: the connection has no AppId yet, so it is closed
    // and not served.
    QTest::newRow("command before registration")
        << QMsg::encode([] { QMSG_HEADER h; h.Msg = CMD_DIAL; return h; }(), "127.0.0.1:5000", "100") << "127.0.0.1"
        << false;
    // 1025 name bytes are one more than 1 KiB.
    QTest::newRow("registration above 1 KiB") << registration(QByteArray(1025, 'N')) << "127.0.0.1" << false;
}

void tst_AppRegistration::refused()
{
    QFETCH(QByteArray, firstMessage);
    QFETCH(QString, allowedHosts);
    QFETCH(bool, notepadAlreadyConnected);

    QTcpSocket *first = nullptr;
    if (notepadAlreadyConnected) {
        first = rawClient();
        QVERIFY(registerRaw(first, "Notepad"));
        QTRY_VERIFY(CAppClient::isApplicationConnected(2));
    }
    // Changed only after the first application is in, since that one has to register under the
    // default list.
    AllowedAppHosts = allowedHosts;
    QTcpSocket *s = rawClient();
    s->write(firstMessage);
    QTRY_COMPARE_WITH_TIMEOUT(s->state(), QAbstractSocket::UnconnectedState, 30000);
    // A refusal is a bare close: no reply and no error message comes before it.
    QCOMPARE(s->readAll(), QByteArray());
    QCOMPARE(CAppManager::applicationCount(), notepadAlreadyConnected ? 1 : 0);
    if (first) {
        // The application already connected keeps its place.
        QCOMPARE(first->state(), QAbstractSocket::ConnectedState);
        QVERIFY(CAppClient::isApplicationConnected(2));
    }
}

void tst_AppRegistration::secondRegistrationCloses()
{
    QTcpSocket *s = rawClient();
    QVERIFY(registerRaw(s, "Notepad"));
    // Seeing the count at 1 first gives the later wait for 0 a meaning; otherwise it could pass
    // before the registration was entered.
    QTRY_COMPARE(CAppManager::applicationCount(), 1);
    // Even the same name again on the same connection ends it.
    s->write(registration("Notepad"));
    QTRY_COMPARE(s->state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(CAppManager::applicationCount(), 0);
}

void tst_AppRegistration::registrationDeadline()
{
    // Long enough for a loaded machine to register within it.
    CAppClient::setTimings(3000, 60000);
    // Started before connecting, so the measured time includes the server's whole wait and cannot
    // come out shorter than it.
    QElapsedTimer timer;
    timer.start();
    QTcpSocket *silent = rawClient();
    QTcpSocket *registered = rawClient();
    QVERIFY(registerRaw(registered, "Notepad"));
    QTRY_COMPARE_WITH_TIMEOUT(silent->state(), QAbstractSocket::UnconnectedState, 30000);
    QVERIFY(timer.elapsed() >= 2500); // a coarse timer may fire 5% early
    QCOMPARE(silent->readAll(), QByteArray());
    // The registered socket connected after the silent one, so its own deadline would fall
    // slightly later. The extra wait covers that moment and shows that registering cancelled it.
    QTest::qWait(200);
    QCOMPARE(registered->state(), QAbstractSocket::ConnectedState);
}

void tst_AppRegistration::keepAlives()
{
    CAppClient::setTimings(30000, 100);
    QTcpSocket *s = rawClient();
    QVERIFY(registerRaw(s, "Notepad"));
    // registerRaw has already taken the reply, so these 32 bytes are two keep-alives sent without
    // any answer in between.
    QTRY_VERIFY(s->bytesAvailable() >= 2 * QMSG_HEADER_SIZE);
    const QByteArray keepAlive = QByteArray::fromHex("00000000 00000002 00000000 00 00 0007");
    QCOMPARE(s->read(QMSG_HEADER_SIZE), keepAlive);
    QCOMPARE(s->read(QMSG_HEADER_SIZE), keepAlive);
}

void tst_AppRegistration::keepAlivesNeedNoAnswer()
{
    // An application never answers a keep-alive, before its registration or
    // after it: the server sends on and keeps the connection.
    CAppClient::setTimings(30000, 50);
    QTcpSocket *s = rawClient();
    // Keep-alives run before the registration too, and then carry AppId 0.
    for (int i = 0; i < 3; ++i) {
        const QMsgMessage m = nextMessage(s);
        QCOMPARE(int(m.header.Msg), int(MSG_KEEPALIVE));
        QCOMPARE(m.header.appID, 0u);
    }
    s->write(registration("Notepad"));
    QMsgMessage m;
    // Keep-alives sent before the server handled the registration may still be ahead of the reply,
    // so those with AppId 0 are skipped. If nothing arrives, nextMessage returns 0xFFFF and the
    // loop ends.
    do {
        m = nextMessage(s);
    } while (m.header.Msg == MSG_KEEPALIVE && m.header.appID == 0);
    QCOMPARE(int(m.header.Msg), int(CMD_REGISTER_APP));
    QCOMPARE(m.header.appID, 2u);
    // From the reply onwards every keep-alive must carry the assigned AppId.
    for (int i = 0; i < 5; ++i) {
        m = nextMessage(s);
        QCOMPARE(int(m.header.Msg), int(MSG_KEEPALIVE));
        QCOMPARE(m.header.appID, 2u);
    }
    QCOMPARE(s->state(), QAbstractSocket::ConnectedState);
    QVERIFY(CAppClient::isApplicationConnected(2));
}

void tst_AppRegistration::oversizedMessageAfterRegistration()
{
    QTcpSocket *s = rawClient();
    QVERIFY(registerRaw(s, "Notepad"));
    QMSG_HEADER h;
    // One byte over the limit, while only 4096 body bytes are sent: the server has to decide from
    // the header and cannot wait for the rest.
    h.msgLength = CAppClient::maxMessageLength + 1;
    h.Channel = 1;
    h.Msg = FRAMEBUFFERUPDATE;
    // Besides hiding the warning, this makes the test fail if the warning is not given.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("!!! Receiver buffer overflow ")));
    s->write(QMsg::encodeHeader(h) + QByteArray(4096, 'x'));
    QTRY_COMPARE(s->state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(CAppManager::applicationCount(), 0);
}

void tst_AppRegistration::disconnectMidMessage()
{
    QTcpSocket *s = rawClient();
    QVERIFY(registerRaw(s, "Notepad"));
    QMSG_HEADER h;
    h.Channel = 1;
    h.Msg = FRAMEBUFFERUPDATE;
    const QByteArray frame = QMsg::encode(h, "127.0.0.1:4000", QByteArray(1000, 'p'));
    // The header announces more than 1000 body bytes but only 100 follow, so the server is left
    // holding a partial message.
    s->write(frame.left(QMSG_HEADER_SIZE + 100));
    s->flush();
    // Gives the server time to read the part before the connection is cut; abort closes at once
    // and drops unsent data.
    QTest::qWait(50);
    s->abort();
    QTRY_COMPARE(CAppManager::applicationCount(), 0);
    // The name is free again.
    QTcpSocket *again = rawClient();
    QVERIFY(registerRaw(again, "Notepad"));
    QTRY_VERIFY(CAppClient::isApplicationConnected(2));
}

void tst_AppRegistration::generationSeesLeaveAndJoin()
{
    QTcpSocket *notepad = rawClient();
    QVERIFY(registerRaw(notepad, "Notepad"));
    QTRY_COMPARE(CAppManager::applicationCount(), 1);
    // Only a difference from this value is checked later, so the test does not depend on how far
    // the generation moves.
    const int before = CAppManager::applicationGeneration();
    notepad->abort();
    QTcpSocket *paging = rawClient();
    QVERIFY(registerRaw(paging, "Paging"));
    // Waits for both changes, as the leave and the join come over separate connections and may be
    // handled in either order.
    QTRY_VERIFY(CAppClient::isApplicationConnected(4) && !CAppClient::isApplicationConnected(2));
    // Same count, another application: a control loop must notice.
    QCOMPARE(CAppManager::applicationCount(), 1);
    QVERIFY(CAppManager::applicationGeneration() != before);
}

void tst_AppRegistration::stopApplicationsClosesRegisteredOnly()
{
    QTcpSocket *notepad = rawClient();
    QTcpSocket *paging = rawClient();
    // Connects but sends nothing, so it stays outside the registry.
    QTcpSocket *silent = rawClient();
    // Registered against the order of their AppIds: the registry lists them
    // in ascending AppId all the same.
    QVERIFY(registerRaw(paging, "Paging"));
    QVERIFY(registerRaw(notepad, "Notepad"));
    QTRY_COMPARE(CAppManager::applicationCount(), 2);
    {
        // The map is walked directly here, so its mutex is held. The block releases it before
        // stopApplications and the waits below, which let the server go on working.
        QMutexLocker lock(&CAppManager::appClientsMutex);
        QList<int> ids;
        for (auto it = CAppManager::appClients.cbegin(); it != CAppManager::appClients.cend(); ++it)
            ids.append(it.key());
        QCOMPARE(ids, QList<int>({2, 4}));
    }
    CAppManager::stopApplications();
    QTRY_COMPARE(notepad->state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(paging->state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(CAppManager::applicationCount(), 0);
    // Not registered: left to its registration deadline.
    QCOMPARE(silent->state(), QAbstractSocket::ConnectedState);
}

void tst_AppRegistration::commandsForASlowPhoneBounded()
{
    const QString phone = idlePhone;
    // Nothing empties this phone's queue, so accepted commands pile up until the server's limit
    // stops them.
    registerIdlePhone();
    QTcpSocket *s = rawClient();
    QVERIFY(registerRaw(s, "Notepad"));
    QMSG_HEADER h;
    h.appID = 99; // the server puts the connection's own AppId in its place
    h.Msg = CMD_SET_AUDIO;
    QByteArray bytes = QMsg::encode(h, phone.toLatin1(), QByteArray(257, 'a')); // longer than a command holds
    bytes += QMsg::encode(h, phone.toLatin1(), QByteArray(24, 'a'));
    h.Msg = CMD_DIAL;
    // The payloads run from "1000" to "1299", so the order is visible. With the valid audio
    // command, 301 commands compete for maxWaitingCommands places.
    for (int i = 0; i < 300; ++i)
        bytes += QMsg::encode(h, phone.toLatin1(), QByteArray::number(1000 + i));
    s->write(bytes);
    QTRY_COMPARE(CQueueManager::controlQueueCount(), CAppClient::maxWaitingCommands);
    // The limit may be reached while later commands are still unread; the wait shows that those do
    // not push the count above it.
    QTest::qWait(100);
    QCOMPARE(CQueueManager::controlQueueCount(), CAppClient::maxWaitingCommands);
    CQueueItem first, second;
    QVERIFY(CQueueManager::readControlMsg(phone, first));
    QVERIFY(CQueueManager::readControlMsg(phone, second));
    // The 24-byte command comes first, so the 257-byte one was dropped without closing the
    // connection. The AppId is 2 and not the 99 that was sent.
    QCOMPARE(int(first.header.Msg), int(CMD_SET_AUDIO));
    QCOMPARE(first.payload().size(), 24);
    QCOMPARE(first.header.appID, 2u);
    // The oldest dial command is still there: at the limit, new commands are dropped and waiting
    // ones are not displaced.
    QCOMPARE(second.payload(), QByteArray("1000"));
}

void tst_AppRegistration::commandPayloadBounds_data()
{
    QTest::addColumn<quint16>("code");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<quint32>("sessionLength");
    QTest::addColumn<QString>("refusal"); // the trace of a refused command; empty: queued

    const QByteArray phone = idlePhone.toLatin1();
    const quint32 idLength = quint32(phone.size());
    // The id ends at its zero byte: were the length past the body taken, the
    // id would still name the live session.
    const QByteArray cutId = phone + '\0' + "123";
    // The body has 10 + 1 + 3 = 14 bytes, so the session length claims 15.
    const quint32 pastBody = quint32(cutId.size()) + 1;
    const QString dialRefused = QStringLiteral("Incorrect CMD_DIAL command data");
    const QString softkeysRefused = QStringLiteral("Incorrect CMD_UPDATE_SOFTKEYS command data");

    // Softkeys need 1 to 128 bytes after the session id: 128 is queued, while 129 and none at all
    // are refused.
    QTest::newRow("softkeys 128") << quint16(CMD_UPDATE_SOFTKEYS) << phone + QByteArray(128, 'k') << idLength << QString();
    QTest::newRow("softkeys 129") << quint16(CMD_UPDATE_SOFTKEYS) << phone + QByteArray(129, 'k') << idLength
                                  << softkeysRefused;
    QTest::newRow("softkeys none") << quint16(CMD_UPDATE_SOFTKEYS) << phone << idLength << softkeysRefused;
    // Unlike softkeys, these two commands are accepted with no payload behind the session id.
    QTest::newRow("set audio, session id only") << quint16(CMD_SET_AUDIO) << phone << idLength << QString();
    QTest::newRow("sticky timer, session id only") << quint16(CMD_STICKY_TIMER) << phone << idLength << QString();
    // The upper bound for this command is 256 bytes; the row with 257 is refused.
    QTest::newRow("sticky timer 256") << quint16(CMD_STICKY_TIMER) << phone + QByteArray(256, '9') << idLength
                                      << QString();
    QTest::newRow("sticky timer 257") << quint16(CMD_STICKY_TIMER) << phone + QByteArray(257, '9') << idLength
                                      << QStringLiteral("Incorrect CMD_STICKY_TIMER command data");
    QTest::newRow("dial, session length past the body") << quint16(CMD_DIAL) << cutId << pastBody << dialRefused;
    QTest::newRow("softkeys, session length past the body") << quint16(CMD_UPDATE_SOFTKEYS) << cutId << pastBody
                                                            << softkeysRefused;
    // Only an empty body is wrong for these two: a length past the body
    // leaves them no payload, as a body of only the session id does.
    QTest::newRow("set audio, session length past the body") << quint16(CMD_SET_AUDIO) << cutId << pastBody
                                                             << QString();
    QTest::newRow("sticky timer, session length past the body") << quint16(CMD_STICKY_TIMER) << cutId << pastBody
                                                                << QString();
}

void tst_AppRegistration::commandPayloadBounds()
{
    QFETCH(quint16, code);
    QFETCH(QByteArray, body);
    QFETCH(quint32, sessionLength);
    QFETCH(QString, refusal);

    const QString phone = idlePhone;
    registerIdlePhone();
    QTcpSocket *s = rawClient();
    QVERIFY(registerRaw(s, "Notepad"));
    // The header is filled by hand because some rows need a session length that contradicts the
    // body.
    QMSG_HEADER h;
    h.msgLength = quint32(body.size());
    h.SessionLength = sessionLength;
    h.Msg = code;
    if (!refusal.isEmpty())
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QRegularExpression::escape(refusal)));
    // A command that is always queued follows: once it is there, the one
    // before it has been handled.
    QMSG_HEADER marker;
    marker.Msg = CMD_CLOSE_SPEAKER;
    s->write(QMsg::encodeHeader(h) + body + QMsg::encode(marker, phone.toLatin1(), QByteArray()));
    // An accepted command and the marker make 2, a refused one leaves the marker alone. In both
    // cases the connection survives, or the marker would not arrive.
    QTRY_COMPARE_WITH_TIMEOUT(CQueueManager::controlQueueCount(), refusal.isEmpty() ? 2 : 1, 20000);
    CQueueItem item;
    QVERIFY(CQueueManager::readControlMsg(phone, item));
    // The accepted command must come out first and with its body unchanged, even where the session
    // length was wrong. The second read then moves on to the marker for the check below.
    if (refusal.isEmpty()) {
        QCOMPARE(int(item.header.Msg), int(code));
        QCOMPARE(item.body, body);
        QVERIFY(CQueueManager::readControlMsg(phone, item));
    }
    QCOMPARE(int(item.header.Msg), int(CMD_CLOSE_SPEAKER));
}

void tst_AppRegistration::eventsOfAnotherApplicationDropped_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<int>("appId");   // the AppId that the event names
    QTest::addColumn<int>("channel"); // what reaches the application; -1: nothing
    QTest::addColumn<int>("msg");

    // Lists each event with the channel and message code that the application receives when the
    // event is its own.
    const struct
    {
        const char *event;
        int channel;
        int msg;
    } events[] = {{"pointer", 1, POINTEREVENT_MSG},
                  {"key", 1, KEYEVENT_MSG},
                  {"update request", 1, FRAMEBUFFER_UPDATE_REQUEST_MSG},
                  {"session start", 1, MSG_SESSIONSTARTED},
                  {"session end", 1, MSG_SESSIONCLOSED},
                  {"control link", 0, CMD_SET_CONTROLSESSION_ID}};
    // The client under test is Paging, AppId 4, so each event is sent once for AppId 2, where
    // nothing may arrive, and once for 4.
    for (const auto &e : events) {
        QTest::addRow("%s of another application", e.event) << e.event << 2 << -1 << 0;
        QTest::addRow("%s of its own", e.event) << e.event << 4 << e.channel << e.msg;
    }
    // AppId 0 addresses any application: Paging must get the message, with the 0 still in its
    // header.
    QTest::newRow("control link for any application") << "control link" << 0 << 0 << int(CMD_SET_CONTROLSESSION_ID);
}

void tst_AppRegistration::eventsOfAnotherApplicationDropped()
{
    QFETCH(QString, event);
    QFETCH(int, appId);
    QFETCH(int, channel);
    QFETCH(int, msg);

    QTcpSocket *s = rawClient();
    QVERIFY(registerRaw(s, "Paging"));
    QTRY_VERIFY(CAppClient::isApplicationConnected(4));
    // The slots are called directly on the server's client object, so no phone connection is
    // needed to produce the events.
    CAppClient *paging = CAppManager::appClients.value(4);
    QVERIFY(paging);
    const QString session = QStringLiteral("127.0.0.1:4000");
    if (event == QLatin1String("pointer")) {
        paging->slt_PointerEvent(appId, session, POINTEREVENT());
    } else if (event == QLatin1String("key")) {
        paging->slt_KeyEvent(appId, session, KEYEVENT());
    } else if (event == QLatin1String("update request")) {
        paging->slt_FBUpdate(appId, session, FRAMEBUFFER_UPDATE_REQUEST());
    } else if (event == QLatin1String("session start")) {
        paging->slt_CreateAppSession(appId, session, 5);
    } else if (event == QLatin1String("session end")) {
        paging->slt_DeleteSession(appId, session);
    } else {
        // This slot takes a finished header and body, so both lengths are set by hand: 14 bytes of
        // session id, and 28 with the control session's id behind it.
        QMSG_HEADER h;
        h.appID = quint32(appId);
        h.Msg = CMD_SET_CONTROLSESSION_ID;
        h.SessionLength = quint32(session.size());
        const QByteArray body = session.toLatin1() + "127.0.0.1:3999";
        h.msgLength = quint32(body.size());
        paging->slt_SendControlMsg(h, body);
    }
    // A status report reaches every application: what came before it is
    // all that the event produced.
    paging->slt_ctrlStatusUpdate(QStringLiteral("127.0.0.1:3999"), control_hdr_t());
    // For a dropped event this first message is already the status report; otherwise it is the
    // event, and the report is read after it.
    QMsgMessage m = nextMessage(s);
    if (channel >= 0) {
        QCOMPARE(int(m.header.Channel), channel);
        QCOMPARE(int(m.header.Msg), msg);
        QCOMPARE(m.header.appID, quint32(appId));
        // The session id has to arrive unchanged, as the application has nothing else here to tell
        // its sessions apart.
        QCOMPARE(QMsg::sessionIdOf(m.header, m.body), session.toLatin1());
        m = nextMessage(s);
    }
    QCOMPARE(int(m.header.Channel), 0);
    QCOMPARE(int(m.header.Msg), int(CMD_STATUS));
}

// The test class is declared in this source file, so its meta-object code has to be included after
// it; without that the program does not link.
QTEST_MAIN(tst_AppRegistration)
#include "tst_appregistration.moc"
