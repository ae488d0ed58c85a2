#include "appsim.h"
#include "cappclient.h"
#include "cappmanager.h"
#include "ctcpserver.h"
#include "database.h"
#include "phonecontrolchannel.h"
#include "phonecredentials.h"
#include "phonescreenchannel.h"
#include "programdir.h"
#include "records.h"
#include "testdatabases.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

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
    void statusToEveryApplicationCookiesOnRequest();

private:
    void openPhone();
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

void tst_AppRelay::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Settings of this run only (tests run in parallel).
    qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toLocal8Bit());
    setProgramDir(m_dir.path());
    QVERIFY(TestDatabases::create(m_dir.path(), QStringLiteral("lumeport.db"), QStringLiteral("lumeport.sql")));
    QVERIFY(TestDatabases::create(m_dir.path(), QStringLiteral("sessions.db"), QStringLiteral("sessions.sql")));
    QVERIFY(create_dbConnection());
    QVERIFY(PhoneCredentials::store(QString::fromLatin1(user), password));
    PhoneCredentials::reload();
    qRegisterMetaType<POINTEREVENT>("POINTEREVENT");
    qRegisterMetaType<KEYEVENT>("KEYEVENT");
    qRegisterMetaType<FRAMEBUFFER_UPDATE_REQUEST>("FRAMEBUFFER_UPDATE_REQUEST");
    qRegisterMetaType<COOKIE_DATA_HDR>("COOKIE_DATA_HDR");
    qRegisterMetaType<QMSG_HEADER>("QMSG_HEADER");
    qRegisterMetaType<control_hdr_t>("control_hdr_t");

    m_apps.reset(new CAppManager);
    QVERIFY(m_apps->listen(QHostAddress::AnyIPv4, 0));
    m_phones.reset(new CTcpServer);
    QVERIFY(m_phones->listen(QHostAddress::AnyIPv4, 0));
}

void tst_AppRelay::init()
{
    m_received.clear();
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
    m_screen->connectTo(QStringLiteral("127.0.0.1"), m_phones->serverPort());
    QTRY_VERIFY_WITH_TIMEOUT(m_screen->initialised(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_app->lastControlSession().isEmpty(), 10000);
    m_session = "127.0.0.1:" + QByteArray::number(m_screen->socket().localPort());
    m_controlSession = "127.0.0.1:" + QByteArray::number(m_control->socket().localPort());
}

void tst_AppRelay::cleanup()
{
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
    m_app->dial(m_controlSession, QByteArray(MaxDialNumberLength + 1, '8'));
    m_app->dial(m_controlSession, QByteArray(MaxDialNumberLength, '7'));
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
    QCOMPARE(dialled, (QList<QByteArray>{QByteArray(MaxDialNumberLength, '7'), "42"}));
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

    m_control->sendCookie("Colour", "blue");
    QTest::qWait(300);
    QVERIFY(pagingCookies.isEmpty() && notepadCookies.isEmpty());

    paging.acceptCookies(m_controlSession);
    QTest::qWait(200);
    m_control->sendCookie("Colour", "green");
    QTRY_VERIFY_WITH_TIMEOUT(!pagingCookies.isEmpty(), 10000);
    QCOMPARE(pagingCookies.last().mid(4), QByteArray("Colourgreen"));
    QCOMPARE(quint8(pagingCookies.last().at(2)), quint8(6));
    QVERIFY(notepadCookies.isEmpty());
}

QTEST_MAIN(tst_AppRelay)
#include "tst_apprelay.moc"
