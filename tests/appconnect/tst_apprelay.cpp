#include "appsim.h"
#include "byteorder.h"
#include "cappclient.h"
#include "cappmanager.h"
#include "cqueuemanager.h"
#include "csession.h"
#include "ctcpserver.h"
#include "database.h"
#include "phonecontrolchannel.h"
#include "phonecredentials.h"
#include "phonescreenchannel.h"
#include "phoneserverset.h"
#include "programdir.h"
#include "records.h"
#include "smallsocketbuffers.h"
#include "testdatabases.h"
#include "threadsafetestlog.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <memory>

// The server relays end to end, in process over real sockets: a simulated
// phone on the phones port, the test application on the applications port.
class tst_AppRelay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void sessionStartThenControlLink();
    void eventsArriveByteExact();
    void frameReachesThePhone();
    void latestOfManyFramesShown();
    void commandsReachTheControlChannelInOrder();
    void dialNumbersWithinTheLimit();
    void sessionClosedByTheApplication();
    void closeOfAScreenThatEndsMeanwhileGoesWithIt();
    void statusToEveryApplicationCookiesOnRequest();
    void cookiesEnabledByCommand_data();
    void cookiesEnabledByCommand();
    void pointerMovesCoalescedOnTheWayToTheApplication();
    void slowApplicationGetsEveryKeyAndTheNewestPosition();
    void applicationThatDoesNotReadIsDisconnected();
    void phoneHeldBackWhileTheMainThreadIsBehind();

private:
    void openPhone();
    static CAppClient *client();
    // Keys from the phone until the application is well behind the soft bound.
    void fallBehind(quint32 &key);
    // The application reads again, with a receive buffer of the usual size.
    void catchUp();
    static QByteArray png(const QSize &size, QColor colour);

    QTemporaryDir m_dir;
    QScopedPointer<CAppManager> m_apps;
    QScopedPointer<CTcpServer> m_phones;
    QScopedPointer<AppSim> m_app;
    QScopedPointer<PhoneControlChannel> m_control;
    QScopedPointer<PhoneScreenChannel> m_screen;
    QList<QMsgMessage> m_received;
    QByteArray m_session;
    QByteArray m_controlSession;
};

static const QByteArray user = "phone";
static const QByteArray password = "relay-test-secret";
static const QByteArray hwid = "0004F2A1B226"; // model 5: 320 x 240, 24-bit colour
// Bounds on what waits for an application, low enough to reach quickly; the
// hard one only where a test reaches it (keys still on their way add to it).
static constexpr qint64 softBound = 64 * 1024;
static constexpr qint64 hardBound = 1024 * 1024;

namespace {
QMutex traceMutex;
QStringList traceLines;
QtMessageHandler previousHandler = nullptr;

void captureTraces(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    if (type == QtDebugMsg)
        return;
    {
        QMutexLocker lock(&traceMutex);
        traceLines.append(msg);
    }
    previousHandler(type, ctx, msg);
}

bool traced(const QString &text)
{
    QMutexLocker lock(&traceMutex);
    for (const QString &line : qAsConst(traceLines))
        if (line.contains(text))
            return true;
    return false;
}
}

void tst_AppRelay::initTestCase()
{
    useThreadSafeTestLog();
    QVERIFY(m_dir.isValid());
    // Settings of this run only (tests run in parallel).
    qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toLocal8Bit());
    previousHandler = qInstallMessageHandler(captureTraces);
    setProgramDir(m_dir.path());
    QVERIFY(TestDatabases::create(m_dir.path(), QStringLiteral("lumeport.db"), QStringLiteral("lumeport.sql")));
    QVERIFY(TestDatabases::create(m_dir.path(), QStringLiteral("sessions.db"), QStringLiteral("sessions.sql")));
    QVERIFY(openServerForPhones(user, password));

    m_apps.reset(new CAppManager);
    QVERIFY(m_apps->listen(QHostAddress::AnyIPv4, 0));
    m_phones.reset(new CTcpServer);
    QVERIFY(m_phones->listen(QHostAddress::AnyIPv4, 0));
}

void tst_AppRelay::init()
{
    m_received.clear();
    const bool disconnects = QLatin1String(QTest::currentTestFunction()) == "applicationThatDoesNotReadIsDisconnected";
    CAppClient::setOutputBounds(softBound, disconnects ? hardBound : CAppClient::hardOutputBound);
    m_app.reset(new AppSim);
    connect(m_app.data(), &AppSim::messageReceived, this, [this](const QMsgMessage &m) { m_received.append(m); });
    m_app->connectToServer(QStringLiteral("127.0.0.1"), m_apps->serverPort(), "Notepad");
    QTRY_COMPARE(m_app->appId(), 2);
    openPhone();
}

void tst_AppRelay::openPhone()
{
    m_control.reset(new PhoneControlChannel({user, password, hwid}));
    m_control->connectTo(QStringLiteral("127.0.0.1"), m_phones->serverPort());
    QTRY_VERIFY_WITH_TIMEOUT(m_control->listComplete(), 10000);
    m_screen.reset(new PhoneScreenChannel({user, password, hwid, "Notepad"}, 5));
    // A port that a later channel of the same phone may share.
    QVERIFY(m_screen->socket().bind(QHostAddress::LocalHost, 0,
                                    QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint));
    m_screen->connectTo(QStringLiteral("127.0.0.1"), m_phones->serverPort());
    QTRY_VERIFY_WITH_TIMEOUT(m_screen->initialised(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_app->lastControlSession().isEmpty(), 10000);
    m_session = "127.0.0.1:" + QByteArray::number(m_screen->socket().localPort());
    m_controlSession = "127.0.0.1:" + QByteArray::number(m_control->socket().localPort());
}

void tst_AppRelay::cleanup()
{
    {
        QMutexLocker lock(&traceMutex);
        traceLines.clear();
    }
    m_screen.reset();
    m_control.reset();
    m_app.reset();
    QTRY_COMPARE(CAppManager::applicationCount(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(CTcpServer::controlSessionCount() + CTcpServer::rfbSessionCount(), 0, 10000);
}

void tst_AppRelay::cleanupTestCase()
{
    m_phones.reset();
    m_apps.reset();
}

CAppClient *tst_AppRelay::client()
{
    QMutexLocker lock(&CAppManager::appClientsMutex);
    return CAppManager::appClients.value(2);
}

// Bytes a socket has sent that its peer has not taken in yet: they wait while
// the peer's receive buffer is full, so the peer is at most that far behind.
static int notTakenIn(QAbstractSocket &socket)
{
    int queued = 0;
    return ::ioctl(int(socket.socketDescriptor()), SIOCOUTQ, &queued) == 0 ? queued : -1;
}

// Once the main thread has handled the events of a phone's thread held at
// the bound, the thread reads on at once, not at the end of some wait.
static const char releaseWakes[] = "the release of a held phone's events wakes its thread";

// True once the phone's bytes have all been taken in by the server.
static bool takenIn(QAbstractSocket &socket)
{
    return QTest::qWaitFor([&] { return notTakenIn(socket) == 0; }, 60000);
}

// A key or a button change takes the newest move held before it along, on
// the phone's side and on the application's.
static const char keyTakesTheMove[] = "a key takes the newest held pointer move to the application before it";

void tst_AppRelay::fallBehind(quint32 &key)
{
    QPointer<CAppClient> app = client();
    QVERIFY(app);
    // Small socket buffers on both ends: the backlog grows in the server's
    // own buffer after a few thousand keys, not after the megabytes a
    // loopback connection's buffers grow to, which a server slowed by a
    // loaded machine would still be handling when the keys still on their
    // way passed the hard bound.
    app->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 8192);
    m_app->socket()->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 8192);
    m_app->setReading(false);
    QElapsedTimer waited;
    waited.start();
    while (app && app->bytesToWrite() <= 4 * softBound) {
        QVERIFY2(waited.elapsed() < 60000, "the application's backlog never grew");
        for (int i = 0; i < 2000; ++i)
            m_screen->sendKey(key++, true);
        // The next batch only once the server has taken this one in: a
        // server slowed by a loaded machine must not fall so far behind that
        // the keys still on their way pass the hard bound.
        QVERIFY(m_screen->socket().waitForBytesWritten(60000) || m_screen->socket().bytesToWrite() == 0);
        QVERIFY2(takenIn(m_screen->socket()), releaseWakes);
        QTest::qWait(20);
    }
}

void tst_AppRelay::catchUp()
{
    m_app->socket()->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 1 << 20);
    m_app->setReading(true);
}

QByteArray tst_AppRelay::png(const QSize &size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void tst_AppRelay::sessionStartThenControlLink()
{
    QVERIFY(m_received.size() >= 3);
    const QMsgMessage &start = m_received.at(1);
    QCOMPARE(int(start.header.Channel), 1);
    QCOMPARE(int(start.header.Msg), int(MSG_SESSIONSTARTED));
    QCOMPARE(int(start.header.setType), 5);
    QCOMPARE(start.header.appID, 2u);
    QCOMPARE(start.body, m_session);
    const QMsgMessage &link = m_received.at(2);
    QCOMPARE(int(link.header.Channel), 0);
    QCOMPARE(int(link.header.Msg), int(CMD_SET_CONTROLSESSION_ID));
    QCOMPARE(QMsg::sessionIdOf(link.header, link.body), m_session);
    QCOMPARE(QMsg::payloadOf(link.header, link.body), m_controlSession);
}

void tst_AppRelay::eventsArriveByteExact()
{
    QList<QByteArray> keys, pointers;
    connect(m_app.data(), &AppSim::keyEvent, this, [&](const QByteArray &sid, const QByteArray &r) {
        QCOMPARE(sid, m_session);
        keys.append(r);
    });
    connect(m_app.data(), &AppSim::pointerEvent, this, [&](const QByteArray &, const QByteArray &r) { pointers.append(r); });
    m_screen->sendKey(0xFF0D, true);
    m_screen->sendPointer(1, 300, 200);
    QTRY_COMPARE(keys.size() + pointers.size(), 2);
    QCOMPARE(keys.first().toHex(' '), QByteArray("04 01 00 00 00 00 ff 0d"));
    QCOMPARE(pointers.first().toHex(' '), QByteArray("05 01 01 2c 00 c8"));
}

void tst_AppRelay::frameReachesThePhone()
{
    const int before = m_screen->updateCount();
    m_app->sendFrame(m_session, 10, 20, png(QSize(40, 30), Qt::red));
    QTRY_VERIFY_WITH_TIMEOUT(m_screen->updateCount() > before, 10000);
    QTRY_COMPARE(m_screen->reader().picture().pixelColor(25, 35), QColor(Qt::red));
    QCOMPARE(m_screen->reader().picture().pixelColor(5, 5) == QColor(Qt::red), false);
}

void tst_AppRelay::latestOfManyFramesShown()
{
    // Far more whole-screen frames than the phone takes at once: the phone
    // may skip some, but ends with the last one.
    const QByteArray red = png(QSize(320, 240), Qt::red), blue = png(QSize(320, 240), Qt::blue);
    for (int i = 0; i < 200; ++i)
        m_app->sendFrame(m_session, 0, 0, i % 2 ? blue : red);
    m_app->sendFrame(m_session, 0, 0, png(QSize(320, 240), Qt::green));
    QTRY_COMPARE_WITH_TIMEOUT(m_screen->reader().picture().pixelColor(160, 120), QColor(Qt::green), 20000);
    QTest::qWait(300);
    QCOMPARE(m_screen->reader().picture().pixelColor(160, 120), QColor(Qt::green));
    QVERIFY(m_screen->updateCount() < 200);
}

void tst_AppRelay::commandsReachTheControlChannelInOrder()
{
    // Three commands in one segment, the last one cut inside its header:
    // all reach the phone, in order.
    QMSG_HEADER h;
    h.Msg = CMD_DIAL;
    QByteArray bytes;
    for (const QByteArray &number : {QByteArray("101"), QByteArray("102"), QByteArray("103")})
        bytes += QMsg::encode(h, m_controlSession, number);
    m_app->sendRaw(bytes.left(bytes.size() - 14));
    m_app->socket()->flush();
    QTest::qWait(100);
    m_app->sendRaw(bytes.right(14));
    QList<QByteArray> dialled;
    QTRY_VERIFY_WITH_TIMEOUT([&] {
        dialled.clear();
        for (const ControlFrame &f : m_control->frames()) {
            if (f.cmd == CMD_DIAL)
                dialled.append(f.payload.left(f.payload.indexOf('\0')));
        }
        return dialled.size() == 3;
    }(), 10000);
    QCOMPARE(dialled, (QList<QByteArray>{"101", "102", "103"}));
    // A dial addressed to the screen session is not a control session's.
    m_app->dial(m_session, "999");
    QTest::qWait(200);
    for (const ControlFrame &f : m_control->frames())
        QVERIFY(!f.payload.startsWith("999"));
}

void tst_AppRelay::dialNumbersWithinTheLimit()
{
    // One too long is dropped; the longest allowed, sent after it, is what the phone dials first.
    m_app->dial(m_controlSession, QByteArray(64, '8'));
    m_app->dial(m_controlSession, QByteArray(63, '7'));
    m_app->dial(m_controlSession, "");
    m_app->dial(m_controlSession, "42");
    QList<QByteArray> dialled;
    QTRY_VERIFY_WITH_TIMEOUT([&] {
        dialled.clear();
        for (const ControlFrame &f : m_control->frames()) {
            if (f.cmd == CMD_DIAL)
                dialled.append(f.payload.left(f.payload.indexOf('\0')));
        }
        return dialled.size() >= 2;
    }(), 10000);
    QCOMPARE(dialled, (QList<QByteArray>{QByteArray(63, '7'), "42"}));
}

void tst_AppRelay::sessionClosedByTheApplication()
{
    QSignalSpy closed(m_screen.data(), &PhoneScreenChannel::closed);
    QList<QByteArray> ended;
    connect(m_app.data(), &AppSim::sessionClosed, this, [&](const QByteArray &sid) { ended.append(sid); });
    m_app->closeSession(m_session);
    QVERIFY(closed.wait(10000) || closed.count() == 1);
    QTRY_COMPARE(ended, QList<QByteArray>{m_session});
    QTRY_COMPARE(CTcpServer::rfbSessionCount(), 0);
    QCOMPARE(m_control->isConnected(), true);
}

void tst_AppRelay::closeOfAScreenThatEndsMeanwhileGoesWithIt()
{
    // The phone leaves: the end of its control channel asks its screen
    // channel to close, and the screen channel ends by itself after the
    // request has found it live but before the request is queued. The
    // request goes with the ended session: the phone, back from the same
    // address and port, keeps its screen, and with no phone connected
    // nothing is left queued.
    const QString screenId = QString::fromLatin1(m_session);
    // The phone's next screen channel takes the port now (both sockets may
    // share it until one connects): other connections must not get it.
    QScopedPointer<PhoneScreenChannel> next(new PhoneScreenChannel({user, password, hwid, "Notepad"}, 5));
    const quint16 screenPort = m_screen->socket().localPort();
    QVERIFY2(next->socket().bind(QHostAddress::LocalHost, screenPort,
                                 QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint),
             qPrintable(next->socket().errorString()));
    struct Hold
    {
        QSemaphore checked, release;
    };
    const auto hold = std::make_shared<Hold>();
    CQueueManager::afterRegistryCheck = [hold, screenId](const QString &recipient) {
        // The control channel's thread only: this thread must run on.
        if (recipient != screenId || QThread::currentThread() == qApp->thread())
            return;
        hold->checked.release();
        hold->release.tryAcquire(1, 30000);
    };
    const auto unhook = qScopeGuard([hold] {
        hold->release.release();
        CQueueManager::afterRegistryCheck = nullptr;
    });
    // Reset, not closed: the port is free again at once.
    const linger reset {1, 0};
    QCOMPARE(::setsockopt(int(m_screen->socket().socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    QSignalSpy ended(m_app.data(), &AppSim::sessionClosed);

    m_control->close();
    QTRY_VERIFY_WITH_TIMEOUT(hold->checked.available() > 0, 20000);
    m_screen->socket().abort();
    // Told once the screen session has gone, after the end of its loop.
    QTRY_VERIFY_WITH_TIMEOUT(ended.count() == 1, 20000);
    QCOMPARE(ended.at(0).at(0).toByteArray(), m_session);
    hold->release.release();
    QTRY_COMPARE_WITH_TIMEOUT(CTcpServer::controlSessionCount(), 0, 20000);
    QCOMPARE(CQueueManager::rfbQueueCount(), 0);
    // No phone thread is left to call it.
    CQueueManager::afterRegistryCheck = nullptr;

    m_screen.reset(next.take());
    m_control.reset(new PhoneControlChannel({user, password, hwid}));
    m_control->connectTo(QStringLiteral("127.0.0.1"), m_phones->serverPort());
    QTRY_VERIFY_WITH_TIMEOUT(m_control->listComplete(), 10000);
    QSignalSpy started(m_app.data(), &AppSim::sessionStarted);
    QSignalSpy closed(m_screen.data(), &PhoneScreenChannel::closed);
    m_screen->connectTo(QStringLiteral("127.0.0.1"), m_phones->serverPort());
    QTRY_VERIFY_WITH_TIMEOUT(m_screen->initialised(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(started.count() == 1, 10000);
    QCOMPARE(started.at(0).at(0).toByteArray(), m_session);
    const int before = m_screen->updateCount();
    m_app->sendFrame(m_session, 0, 0, png(QSize(40, 30), Qt::red));
    QTRY_VERIFY_WITH_TIMEOUT(m_screen->updateCount() > before, 10000);
    QCOMPARE(closed.count(), 0);

    m_screen.reset();
    m_control.reset();
    QTRY_COMPARE_WITH_TIMEOUT(CTcpServer::controlSessionCount() + CTcpServer::rfbSessionCount(), 0, 10000);
    QTRY_COMPARE(CQueueManager::controlQueueCount() + CQueueManager::rfbQueueCount(), 0);
}

void tst_AppRelay::statusToEveryApplicationCookiesOnRequest()
{
    AppSim paging;
    paging.connectToServer(QStringLiteral("127.0.0.1"), m_apps->serverPort(), "Paging");
    QTRY_COMPARE(paging.appId(), 4);
    QList<QByteArray> pagingStatus, notepadStatus, pagingCookies, notepadCookies;
    connect(&paging, &AppSim::statusReceived, this, [&](const QByteArray &, const QByteArray &r) { pagingStatus << r; });
    connect(m_app.data(), &AppSim::statusReceived, this, [&](const QByteArray &, const QByteArray &r) { notepadStatus << r; });
    connect(&paging, &AppSim::cookieReceived, this, [&](const QByteArray &, const QByteArray &r) { pagingCookies << r; });
    connect(m_app.data(), &AppSim::cookieReceived, this, [&](const QByteArray &, const QByteArray &r) { notepadCookies << r; });

    // The phone's control loop connects the application that joined later.
    m_control->sendStatus(0);
    QTRY_VERIFY_WITH_TIMEOUT(!pagingStatus.isEmpty() && !notepadStatus.isEmpty(), 10000);
    QCOMPARE(pagingStatus.first().size(), CONTROL_HDR_SIZE);
    // Connected again after the join, but once: one report, one message each.
    pagingStatus.clear();
    notepadStatus.clear();
    m_control->sendStatus(0);
    QTRY_VERIFY_WITH_TIMEOUT(!pagingStatus.isEmpty() && !notepadStatus.isEmpty(), 10000);
    QTest::qWait(200);
    QCOMPARE(pagingStatus.size(), 1);
    QCOMPARE(notepadStatus.size(), 1);

    // A status report after the cookie marks that the server has handled it.
    pagingStatus.clear();
    m_control->sendCookie("Colour", "blue");
    m_control->sendStatus(0);
    QTRY_VERIFY_WITH_TIMEOUT(!pagingStatus.isEmpty(), 10000);
    QVERIFY(pagingCookies.isEmpty() && notepadCookies.isEmpty());

    // Cookies are taken once the command has reached the phone.
    paging.acceptCookies(m_controlSession);
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(m_control->frames().cbegin(), m_control->frames().cend(),
                                         [](const ControlFrame &f) { return f.cmd == CMD_ACCEPT_COOKIES; }),
                             10000);
    m_control->sendCookie("Colour", "green");
    QTRY_VERIFY_WITH_TIMEOUT(!pagingCookies.isEmpty(), 10000);
    QCOMPARE(pagingCookies.last().mid(4), QByteArray("Colourgreen"));
    QCOMPARE(quint8(pagingCookies.last().at(2)), quint8(6));
    QVERIFY(notepadCookies.isEmpty());
}

void tst_AppRelay::cookiesEnabledByCommand_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("toThePhone"); // else to a phone that has no control channel
    QTest::addColumn<bool>("enables");

    QTest::newRow("activate") << int(CMD_ACTIVATE_APP) << true << true;
    QTest::newRow("deactivate") << int(CMD_DEACTIVATE_APP) << true << true;
    QTest::newRow("accept cookies") << int(CMD_ACCEPT_COOKIES) << true << true;
    QTest::newRow("activate, no such phone") << int(CMD_ACTIVATE_APP) << false << true;
    QTest::newRow("deactivate, no such phone") << int(CMD_DEACTIVATE_APP) << false << true;
    QTest::newRow("speaker") << int(CMD_OPEN_SPEAKER) << true << false;
}

void tst_AppRelay::cookiesEnabledByCommand()
{
    QFETCH(int, code);
    QFETCH(bool, toThePhone);
    QFETCH(bool, enables);

    // A status report answering a command of its own marks how far the
    // phone's frames have come.
    QList<qint32> reports;
    QList<QByteArray> cookies;
    connect(m_app.data(), &AppSim::statusReceived, this,
            [&](const QByteArray &, const QByteArray &r) { reports << qint32(readBE32(r.constData() + 16)); });
    connect(m_app.data(), &AppSim::cookieReceived, this, [&](const QByteArray &, const QByteArray &r) { cookies << r; });
    m_control->sendCookie("Colour", "blue");
    m_control->sendStatus(1001);
    QTRY_VERIFY_WITH_TIMEOUT(reports.contains(1001), 10000);
    QVERIFY(cookies.isEmpty());

    // Once the command has been handled, the phone's cookies follow.
    if (toThePhone) {
        m_app->sendCommand(quint16(code), m_controlSession);
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(m_control->frames().cbegin(), m_control->frames().cend(),
                                             [code](const ControlFrame &f) { return f.cmd == code; }),
                                 10000);
    } else {
        m_app->sendCommand(quint16(code), "10.1.2.3:4");
        QTRY_VERIFY_WITH_TIMEOUT(traced(QStringLiteral("Impossible to send command CMD_")), 10000);
    }
    m_control->sendCookie("Colour", "green");
    m_control->sendStatus(1002);
    QTRY_VERIFY_WITH_TIMEOUT(reports.contains(1002), 10000);
    if (enables) {
        QVERIFY(!cookies.isEmpty());
        QCOMPARE(cookies.last().mid(COOKIE_DATA_HDR_SIZE), QByteArray("Colourgreen"));
        for (const QByteArray &cookie : qAsConst(cookies))
            QVERIFY(!cookie.endsWith("Colourblue"));
    } else {
        QVERIFY(cookies.isEmpty());
    }
}

QTEST_MAIN(tst_AppRelay)
#include "tst_apprelay.moc"

namespace {
QByteArray keyRecord(quint32 key)
{
    QByteArray r("\x04\x01\x00\x00", 4);
    appendBE32(r, key);
    return r;
}

QByteArray pointerRecord(quint8 buttons, quint16 x, quint16 y)
{
    QByteArray r("\x05", 1);
    r += char(buttons);
    r += char(x >> 8);
    r += char(x & 0xFF);
    r += char(y >> 8);
    r += char(y & 0xFF);
    return r;
}
}

void tst_AppRelay::pointerMovesCoalescedOnTheWayToTheApplication()
{
    // An application held back past the soft bound: of a flood of moves only
    // the newest waits, and it goes out just before the key that follows it.
    QList<QByteArray> events; // in arrival order, "k" or "p" before the record
    connect(m_app.data(), &AppSim::keyEvent, this, [&](const QByteArray &, const QByteArray &r) { events.append('k' + r); });
    connect(m_app.data(), &AppSim::pointerEvent, this, [&](const QByteArray &, const QByteArray &r) { events.append('p' + r); });
    m_screen->sendPointer(1, 0, 0);
    quint32 key = 0;
    fallBehind(key);
    if (QTest::currentTestFailed())
        return;
    QPointer<CAppClient> app = client();
    QVERIFY(app);
    constexpr int moves = 50000;
    for (int i = 1; i <= moves; ++i)
        m_screen->sendPointer(1, quint16(i % 320), quint16(i % 240));
    QTRY_COMPARE_WITH_TIMEOUT(app->pendingMoveCount(), 1, 180000);
    // The key comes after every move: once it has taken the held move out,
    // the server has seen them all.
    const quint32 last = key++;
    m_screen->sendKey(last, true);
    QVERIFY2(QTest::qWaitFor([&] { return app && app->pendingMoveCount() == 0; }, 60000), keyTakesTheMove);

    catchUp();
    QVERIFY(QTest::qWaitFor([&] { return events.contains('k' + keyRecord(last)); }, 180000));
    QVERIFY(events.size() >= 3);
    QCOMPARE(events.first(), 'p' + pointerRecord(1, 0, 0));
    QVERIFY2(events.last() == 'k' + keyRecord(last)
                     && events.at(events.size() - 2) == 'p' + pointerRecord(1, moves % 320, moves % 240),
             keyTakesTheMove);
    // Besides those, only the keys that held the application back.
    QCOMPARE(events.size(), int(key) + 2);
    QVERIFY(client());
}

void tst_AppRelay::slowApplicationGetsEveryKeyAndTheNewestPosition()
{
    QList<QByteArray> events; // in arrival order, "k" or "p" before the record
    connect(m_app.data(), &AppSim::keyEvent, this, [&](const QByteArray &, const QByteArray &r) { events.append('k' + r); });
    connect(m_app.data(), &AppSim::pointerEvent, this, [&](const QByteArray &, const QByteArray &r) { events.append('p' + r); });
    quint32 key = 0;
    m_screen->sendPointer(0, 1, 1);
    fallBehind(key);
    if (QTest::currentTestFailed())
        return;
    QPointer<CAppClient> app = client();
    QVERIFY(app);
    const quint32 before = key;

    // Many moves, with button changes and keys among them. Each round ends
    // once the server has handled its key: the held move went out with it.
    constexpr int rounds = 6, movesPerRound = 10000;
    for (int round = 0; round < rounds; ++round) {
        const quint8 buttons = round % 2;
        m_screen->sendPointer(buttons, 5, 5);
        for (int i = 1; i <= movesPerRound; ++i)
            m_screen->sendPointer(buttons, quint16(i % 320), quint16((i + round) % 240));
        QTRY_COMPARE_WITH_TIMEOUT(app->pendingMoveCount(), 1, 180000);
        m_screen->sendKey(key++, true);
        QVERIFY2(QTest::qWaitFor([&] { return app && app->pendingMoveCount() == 0; }, 60000), keyTakesTheMove);
    }
    // A last move waits until the application catches up.
    m_screen->sendPointer(1, 301, 201);
    QTRY_COMPARE_WITH_TIMEOUT(app->pendingMoveCount(), 1, 180000);
    QVERIFY(traced(QStringLiteral("reads slowly")));

    catchUp();
    QTRY_VERIFY_WITH_TIMEOUT(!events.isEmpty() && events.last() == 'p' + pointerRecord(1, 301, 201), 180000);
    QVERIFY(app);

    // Every key in order; of the moves only the newest before each key or
    // button change, and that change itself.
    QList<QByteArray> expected;
    expected.append('p' + pointerRecord(0, 1, 1));
    for (quint32 k = 0; k < before; ++k)
        expected.append('k' + keyRecord(k));
    for (int round = 0; round < rounds; ++round) {
        if (round > 0)
            expected.append('p' + pointerRecord(round % 2, 5, 5));
        expected.append('p' + pointerRecord(round % 2, movesPerRound % 320, (movesPerRound + round) % 240));
        expected.append('k' + keyRecord(before + quint32(round)));
    }
    expected.append('p' + pointerRecord(1, 301, 201));
    QCOMPARE(events.size(), expected.size());
    QCOMPARE(events, expected);
}

void tst_AppRelay::applicationThatDoesNotReadIsDisconnected()
{
    // Keys are never dropped: an application that never takes them goes.
    QSignalSpy gone(m_app.data(), &AppSim::disconnected);
    quint32 key = 0;
    fallBehind(key);
    if (QTest::currentTestFailed())
        return;
    QPointer<CAppClient> app = client();
    QElapsedTimer waited;
    waited.start();
    while (app && app->state() == QAbstractSocket::ConnectedState) {
        QVERIFY(app->bytesToWrite() <= hardBound);
        QVERIFY2(waited.elapsed() < 60000, "the application was never disconnected");
        for (int i = 0; i < 2000; ++i)
            m_screen->sendKey(key++, true);
        // The next batch only once the server has taken this one in: a
        // server slowed by a loaded machine must not fall so far behind that
        // the keys still on their way pass the hard bound.
        QVERIFY(m_screen->socket().waitForBytesWritten(60000) || m_screen->socket().bytesToWrite() == 0);
        QVERIFY2(takenIn(m_screen->socket()), releaseWakes);
        QTest::qWait(20);
    }
    QVERIFY(traced(QStringLiteral("does not read")));
    QTRY_COMPARE_WITH_TIMEOUT(CAppManager::applicationCount(), 0, 60000);
    m_app->setReading(true);
    QTRY_VERIFY_WITH_TIMEOUT(gone.count() > 0, 60000);
}

void tst_AppRelay::phoneHeldBackWhileTheMainThreadIsBehind()
{
    // Small kernel buffers on both ends.
    {
        const SmallSocketBuffers small(m_phones->socketDescriptor());
        QVERIFY(small.ok());
        openPhone();
    }
    QAbstractSocket &phone = m_screen->socket();
    QVERIFY(SmallSocketBuffers::shrinkSending(phone));

    QList<quint32> keys;
    connect(m_app.data(), &AppSim::keyEvent, this, [&](const QByteArray &sid, const QByteArray &r) {
        if (sid == m_session && r.size() == 8)
            keys.append(readBE32(r.constData() + 4));
    });
    QTRY_COMPARE(CSession::eventsInFlight(), 0);

    // The test's thread is the server's main thread: while it does not turn
    // its event loop, no phone event is handled.
    constexpr int sent = 60000;
    QByteArray flood;
    for (int k = 0; k < sent; ++k) {
        flood += QByteArray("\x04\x01\x00\x00", 4);
        appendBE32(flood, quint32(k));
    }
    phone.write(flood);
    QElapsedTimer held;
    held.start();
    while (CSession::eventsInFlight() < CSession::MaxEventsInFlight && held.elapsed() < 60000) {
        phone.flush();
        QThread::msleep(5);
    }
    QCOMPARE(CSession::eventsInFlight(), CSession::MaxEventsInFlight);
    // Held on: the count stays at the bound, and the server reads so little
    // ahead that most of the flood is still with the phone.
    for (held.restart(); held.elapsed() < 500;) {
        phone.flush();
        QThread::msleep(5);
    }
    QCOMPARE(CSession::eventsInFlight(), CSession::MaxEventsInFlight);
    QVERIFY2(phone.bytesToWrite() > flood.size() / 2, qPrintable(QString::number(phone.bytesToWrite())));

    // Released: every key, in order.
    QVERIFY2(QTest::qWaitFor([&] { return keys.size() == sent; }, 60000), releaseWakes);
    for (int k = 0; k < sent; ++k)
        QCOMPARE(keys.at(k), quint32(k));
    QTRY_COMPARE(CSession::eventsInFlight(), 0);
}
