#include "appsim.h"
#include "cappmanager.h"
#include "cclientsession.h"
#include "cqueuemanager.h"
#include "csession.h"
#include "ctcpserver.h"
#include "ctcpthread.h"
#include "database.h"
#include "phonecontrolchannel.h"
#include "phonecredentials.h"
#include "phonemodel.h"
#include "phonescreenchannel.h"
#include "programdir.h"
#include "startup.h"
#include "testdatabases.h"
#include "threadsafetestlog.h"
#include "xmldomparsercfg.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QImage>
#include <QPointer>
#include <QScopedValueRollback>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <atomic>
#include <functional>

#include <sys/socket.h>

// Stands in for the console: receives the listener's view updates.
class Console : public QObject
{
    Q_OBJECT
public slots:
    void slt_UpdateSessionView() {}
};

namespace {

QStringList traceLines;
QtMessageHandler previousHandler = nullptr;
QMutex traceMutex;

void captureTraces(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    {
        QMutexLocker lock(&traceMutex);
        traceLines.append(msg);
    }
    if (type != QtDebugMsg || qEnvironmentVariableIsSet("TRACE_ALL"))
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

QByteArray png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The colour a phone of the model shows for a source colour, worked out here
// from the layouts themselves rather than taken from the server's code.
QRgb onPhone(QRgb c, int model)
{
    const int r = qRed(c), g = qGreen(c), b = qBlue(c);
    if (model == 1)
        return qRgb((r >> 3) << 3, (g >> 2) << 2, (b >> 3) << 3);
    if (model == 5)
        return qRgb(r, g, b);
    int best = -1, index = 0;
    for (int n = 15; n >= 0; --n) {
        const int d = (16 * n - r) * (16 * n - r) + (16 * n - g) * (16 * n - g) + (16 * n - b) * (16 * n - b);
        if (best < 0 || d < best) {
            best = d;
            index = n;
        }
    }
    return qRgb(16 * index, 16 * index, 16 * index);
}

// Both channels of one simulated phone.
struct Phone
{
    Phone(const QByteArray &hwid, quint16 port, const QByteArray &app = "Notepad", const QByteArray &password = "s3cret",
          bool withControl = true)
        : model(modelForHwid(QString::fromLatin1(hwid)))
        , control({"phone", "s3cret", hwid})
        , screen({"phone", password, hwid, app}, model)
        , port(port)
    {
        if (withControl)
            control.connectTo(QStringLiteral("127.0.0.1"), port);
    }
    bool listed()
    {
        return QTest::qWaitFor([&] {
            return control.listComplete()
                && CTcpServer::isControlSession(QStringLiteral("127.0.0.1:%1").arg(control.socket().localPort()));
        }, 30000);
    }
    void openScreen() { screen.connectTo(QStringLiteral("127.0.0.1"), port); }
    QString screenId() { return QStringLiteral("127.0.0.1:%1").arg(screen.socket().localPort()); }
    bool closedByServer()
    {
        return QTest::qWaitFor([&] { return screen.socket().state() == QAbstractSocket::UnconnectedState; }, 15000);
    }

    int model;
    PhoneControlChannel control;
    PhoneScreenChannel screen;
    quint16 port;
};

// A screen channel's handshake made with the socket's own waits, so that
// this thread's events stay unhandled meanwhile: true once the server's
// initialisation, the desktop name with it, has arrived.
bool blockingHandshake(QTcpSocket &viewer, const QByteArray &hwid, int ms)
{
    const QDeadlineTimer deadline(ms);
    QByteArray got;
    const auto readUntil = [&](const std::function<bool()> &done) {
        while (!done()) {
            if (viewer.bytesAvailable() == 0 && (deadline.hasExpired() || !viewer.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))))
                return false;
            got += viewer.readAll();
        }
        return true;
    };
    viewer.write(RfbWire::handshake("phone", "s3cret", hwid, "Notepad"));
    viewer.flush();
    if (!readUntil([&] { return got.endsWith("RFB 003.003\n"); }))
        return false;
    got.clear();
    viewer.write(RfbWire::clientVersion());
    viewer.flush();
    if (!readUntil([&] { return got.size() >= 4; }) || got.left(4) != QByteArray::fromHex("00000001"))
        return false;
    got.clear();
    viewer.write(RfbWire::clientInit());
    viewer.flush();
    return readUntil([&] { return got.size() >= 24 && got.size() >= 24 + int(qFromBigEndian<quint32>(got.constData() + 20)); });
}

// A screen channel's handshake sent by hand: true once the connection is up
// and the server's RFB version has arrived, each within ms.
bool openToVersion(QTcpSocket &viewer, quint16 port, const QByteArray &hwid, int ms)
{
    viewer.connectToHost(QHostAddress::LocalHost, port);
    if (!viewer.waitForConnected(ms))
        return false;
    viewer.write(RfbWire::handshake("phone", "s3cret", hwid, "Notepad"));
    QByteArray got;
    return QTest::qWaitFor([&] { got += viewer.readAll(); return got.endsWith("RFB 003.003\n"); }, ms);
}

CQueueItem frameItem(const QString &session, qint32 x, qint32 y, const QByteArray &image, quint16 msg = 3)
{
    QByteArray payload(8, '\0');
    qToBigEndian<qint32>(x, payload.data());
    qToBigEndian<qint32>(y, payload.data() + 4);
    return CQueueItem::make(session, 1, msg, payload + image);
}

} // namespace

class tst_ScreenChannel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void initialisationAndDefaultSlide_data();
    void initialisationAndDefaultSlide();
    void changedSlideIsShown();
    void refusedChannels_data();
    void refusedChannels();
    void versionExchange_data();
    void versionExchange();
    void initialisationDeadline_data();
    void initialisationDeadline();
    void framesFromTheQueue();
    void applicationComesAndGoes();
    void viewerLyingAboutLengths();
    void viewerStallingMidMessage();
    void viewerDisconnectingMidMessage();
    void viewerNotReading();
    void fullSendBufferWithFlush();
    void handshakeWhileTheSqlLockIsHeld();
    void threadGoneBeforeItsCreatedIsHandled();
    void pointerMovesHeldWhileTheMainThreadIsBehind();
    void heldMoveGoesOnceTheEventsAreHandled();
    void keysPassWhileANewcomerIsAdmitted();

private:
    // A phone whose screen channel is open and has shown its default slide.
    Phone *openPhone(const QByteArray &hwid);

    QTemporaryDir m_dir;
    Console m_console;
    CTcpServer *m_server = nullptr;
    CAppManager *m_apps = nullptr;
    quint16 m_port = 0;
};

void tst_ScreenChannel::initTestCase()
{
    useThreadSafeTestLog();
    QVERIFY(m_dir.isValid());
    qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toLocal8Bit());
    previousHandler = qInstallMessageHandler(captureTraces);
    setProgramDir(m_dir.path());
    QVERIFY(TestDatabases::create(m_dir.path(), QStringLiteral("lumeport.db"), QStringLiteral("lumeport.sql")));
    QVERIFY(TestDatabases::create(m_dir.path(), QStringLiteral("sessions.db"), QStringLiteral("sessions.sql")));
    // An application that every model may run but no group is granted.
    QVERIFY(TestDatabases::exec(m_dir.filePath(QStringLiteral("lumeport.db")), QStringLiteral(
        "INSERT INTO Applications (Id, AppId, connectionInfo, appName) VALUES (10, 9, 'Other', 'Other');"
        "INSERT INTO AppRestriction (App_Id, Model_Id, Allowed) SELECT 10, Id, 1 FROM Models;")));
    QVERIFY(create_dbConnection());
    QVERIFY(PhoneCredentials::store(QStringLiteral("phone"), "s3cret"));
    setStickyTimerInterval(QStringLiteral("0"));
    CClientSession::messageStallMs = 700;
    CClientSession::controlWaitMs = 300;

    registerSignalTypes();

    m_server = new CTcpServer(&m_console);
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    m_port = m_server->serverPort();
    m_apps = new CAppManager;
    QVERIFY(m_apps->listen(QHostAddress::LocalHost, 0));
}

void tst_ScreenChannel::cleanupTestCase()
{
    delete m_server;
    delete m_apps;
}

Phone *tst_ScreenChannel::openPhone(const QByteArray &hwid)
{
    auto *phone = new Phone(hwid, m_port);
    if (phone->listed()) {
        phone->openScreen();
        QTest::qWaitFor([&] { return phone->screen.updateCount() >= 1; }, 30000);
    }
    return phone;
}

void tst_ScreenChannel::initialisationAndDefaultSlide_data()
{
    QTest::addColumn<QByteArray>("hwid");
    QTest::addColumn<int>("model");
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QByteArray>("format"); // bits per pixel, depth, big-endian, true colour
    QTest::newRow("model 1") << QByteArray("AA1B0000000121") << 1 << QSize(320, 255) << QByteArray::fromHex("10100001");
    QTest::newRow("model 2") << QByteArray("AA1B0000000225") << 2 << QSize(298, 168) << QByteArray::fromHex("08080000");
    QTest::newRow("model 3") << QByteArray("AA1B0000000324") << 3 << QSize(240, 160) << QByteArray::fromHex("08080000");
    QTest::newRow("model 4") << QByteArray("AA1B0000000427") << 4 << QSize(320, 240) << QByteArray::fromHex("08080000");
    QTest::newRow("model 5") << QByteArray("AA1B0000000526") << 5 << QSize(320, 240) << QByteArray::fromHex("18180001");
}

void tst_ScreenChannel::initialisationAndDefaultSlide()
{
    QFETCH(QByteArray, hwid);
    QFETCH(int, model);
    QFETCH(QSize, screen);
    QFETCH(QByteArray, format);

    QScopedPointer<Phone> phone(openPhone(hwid));
    QCOMPARE(phone->screen.updateCount(), 1);
    const RfbViewerReader &viewer = phone->screen.reader();
    QCOMPARE(viewer.httpReply(),
             QByteArray("HTTP/1.0 200 Connection Established\r\nConnection: close\r\nAccept-Ranges: none\r\n\r\n"));
    QCOMPARE(viewer.serverVersion(), QByteArray("RFB 003.003\n"));
    QCOMPARE(viewer.securityType(), 1u);

    const QByteArray name = QFileInfo(QCoreApplication::applicationFilePath()).baseName().toLatin1();
    QByteArray init(4, '\0');
    qToBigEndian<quint16>(quint16(screen.width()), init.data());
    qToBigEndian<quint16>(quint16(screen.height()), init.data() + 2);
    init += format + QByteArray(12, '\0');
    init += QByteArray::fromHex(QByteArray::number(name.size(), 16).rightJustified(8, '0'));
    QCOMPARE(viewer.serverInitRecord().toHex(), init.toHex());
    QCOMPARE(viewer.desktopName(), name);

    // The slide, whole, in the model's layout.
    const QImage slide(QStringLiteral(LUMEPORT_SOURCE_DIR "/resources/slides/slide%1.png").arg(model));
    QVERIFY(!slide.isNull());
    const QSize shown = slide.size().boundedTo(screen);
    const auto &update = viewer.updates().first();
    QCOMPARE(update.rects, QList<QRect>{QRect(QPoint(0, 0), shown)});
    const int bpp = model == 1 ? 2 : model == 5 ? 3 : 1;
    const int tiles = ((shown.width() + 15) / 16) * ((shown.height() + 15) / 16);
    QCOMPARE(update.bytes, qint64(16 + tiles + shown.width() * shown.height() * bpp));
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (viewer.picture().pixel(x, y) != onPhone(slide.pixel(x, y), model))
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 differs").arg(x).arg(y)));
    // What phonesim saves is that picture.
    const QString saved = m_dir.filePath(QStringLiteral("slide.png"));
    QVERIFY(phone->screen.saveScreen(saved));
    QCOMPARE(QImage(saved).convertToFormat(QImage::Format_RGB32), viewer.picture());
}

void tst_ScreenChannel::changedSlideIsShown()
{
    // A second phone of the model shows the same slide; once the registry's
    // slide changes, the next phone shows the new one.
    QScopedPointer<Phone> first(openPhone("AA1B0000001024"));
    QCOMPARE(first->screen.updateCount(), 1);
    QScopedPointer<Phone> second(openPhone("AA1B0000001124"));
    QCOMPARE(second->screen.updateCount(), 1);
    QCOMPARE(second->screen.reader().picture(), first->screen.reader().picture());

    QImage plain(40, 30, QImage::Format_RGB32);
    plain.fill(qRgb(200, 40, 40));
    QVariant original;
    {
        QMutexLocker lock(&dbMutex);
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("local_db")));
        QVERIFY(q.exec(QStringLiteral("SELECT Picture FROM Def_Slides WHERE Model_Id = 3")) && q.next());
        original = q.value(0);
        q.finish();
        q.prepare(QStringLiteral("UPDATE Def_Slides SET Picture = :p WHERE Model_Id = 3"));
        q.bindValue(QStringLiteral(":p"), png(plain));
        QVERIFY(q.exec());
    }
    QScopedPointer<Phone> third(openPhone("AA1B0000001224"));
    {
        QMutexLocker lock(&dbMutex);
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("local_db")));
        q.prepare(QStringLiteral("UPDATE Def_Slides SET Picture = :p WHERE Model_Id = 3"));
        q.bindValue(QStringLiteral(":p"), original);
        QVERIFY(q.exec());
    }
    QCOMPARE(third->screen.updateCount(), 1);
    const auto &update = third->screen.reader().updates().first();
    QCOMPARE(update.rects, QList<QRect>{QRect(0, 0, 40, 30)});
    QCOMPARE(third->screen.reader().picture().pixel(20, 15), onPhone(qRgb(200, 40, 40), 3));
}

void tst_ScreenChannel::refusedChannels_data()
{
    QTest::addColumn<QByteArray>("hwid");
    QTest::addColumn<QByteArray>("app");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("withControl");
    QTest::addColumn<QString>("trace");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("restore");
    QTest::newRow("application not in the phone's list")
        << QByteArray("BB000000000121") << QByteArray("Other") << QByteArray("s3cret") << true
        << QStringLiteral("is not in the list of phone") << QString() << QString();
    QTest::newRow("unknown application")
        << QByteArray("BB000000000221") << QByteArray("Nothing") << QByteArray("s3cret") << true
        << QStringLiteral("Incorrect applications data") << QString() << QString();
    QTest::newRow("no control channel")
        << QByteArray("BB000000000321") << QByteArray("Notepad") << QByteArray("s3cret") << false
        << QStringLiteral("Client session has not been found for x-hwid =") << QString() << QString();
    QTest::newRow("wrong password")
        << QByteArray("BB000000000421") << QByteArray("Notepad") << QByteArray("guess") << true
        << QStringLiteral("x-password fails") << QString() << QString();
    QTest::newRow("model without a screen size")
        << QByteArray("BB000000000527") << QByteArray("Notepad") << QByteArray("s3cret") << true
        << QStringLiteral("Screen size of phone model 4 is not usable")
        << QStringLiteral("UPDATE Models SET ScrWidth = 0 WHERE Id = 4") << QStringLiteral("UPDATE Models SET ScrWidth = 320 WHERE Id = 4");
}

void tst_ScreenChannel::refusedChannels()
{
    QFETCH(QByteArray, hwid);
    QFETCH(QByteArray, app);
    QFETCH(QByteArray, password);
    QFETCH(bool, withControl);
    QFETCH(QString, trace);
    QFETCH(QString, setup);
    QFETCH(QString, restore);

    const QString db = m_dir.filePath(QStringLiteral("lumeport.db"));
    if (!setup.isEmpty())
        QVERIFY(TestDatabases::exec(db, setup));
    Phone phone(hwid, m_port, app, password, withControl);
    if (withControl)
        QVERIFY(phone.listed());
    phone.openScreen();
    const bool closed = phone.closedByServer();
    if (!restore.isEmpty())
        QVERIFY(TestDatabases::exec(db, restore));
    QVERIFY(closed);
    QVERIFY(!phone.screen.initialised());
    QTRY_VERIFY(traced(trace));
}

void tst_ScreenChannel::versionExchange_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces"); // what the viewer sends after the server's version
    QTest::addColumn<bool>("accepted");
    QTest::newRow("3.3") << QList<QByteArray>{"RFB 003.003\n"} << true;
    QTest::newRow("3.3 in two pieces") << QList<QByteArray>{"RFB 00", "3.003\n"} << true;
    QTest::newRow("key event first") << QList<QByteArray>{QByteArray::fromHex("0401000000000061"), "RFB 003.003\n"}
                                     << true;
    QTest::newRow("3.8") << QList<QByteArray>{"RFB 003.008\n"} << false;
}

void tst_ScreenChannel::versionExchange()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(bool, accepted);

    static int n = 0;
    const QByteArray hwid = "FF00000000" + QByteArray::number(10 + n++) + "21";
    Phone phone(hwid, m_port);
    QVERIFY(phone.listed());
    QTcpSocket viewer;
    QVERIFY(openToVersion(viewer, m_port, hwid, 30000));
    for (const QByteArray &piece : pieces) {
        viewer.write(piece);
        viewer.flush();
        QTest::qWait(50);
    }
    QByteArray got;
    if (accepted) {
        QVERIFY(QTest::qWaitFor([&] { got += viewer.readAll(); return got.size() >= 4; }, 30000));
        QCOMPARE(got.left(4), QByteArray::fromHex("00000001"));
    } else {
        QVERIFY(QTest::qWaitFor([&] {
            got += viewer.readAll();
            return viewer.state() == QAbstractSocket::UnconnectedState;
        }, 30000));
        QVERIFY(got.isEmpty());
        QVERIFY(traced(QStringLiteral("Client Version is incorrect")));
    }
}

void tst_ScreenChannel::initialisationDeadline_data()
{
    QTest::addColumn<QByteArray>("sent"); // what the viewer sends after the server's version
    QTest::addColumn<QString>("trace");
    QTest::newRow("nothing") << QByteArray() << QStringLiteral("Client Version fails");
    QTest::newRow("events, no version") << QByteArray::fromHex("0500000100010401000000000061")
                                        << QStringLiteral("Client Version fails");
    QTest::newRow("version, no ClientInit") << QByteArray("RFB 003.003\n")
                                            << QStringLiteral("Shared flag receiving fails");
}

void tst_ScreenChannel::initialisationDeadline()
{
    // A viewer that never finishes its RFB initialisation holds a place among
    // the connections in their handshake: it is closed by the deadline, far
    // sooner than the request's own deadline would close it.
    QFETCH(QByteArray, sent);
    QFETCH(QString, trace);
    const QScopedValueRollback<int> initMs(CClientSession::initDeadlineMs, 1000);
    const QScopedValueRollback<int> requestMs(CTcpThread::requestDeadlineMs, 120000);
    static int n = 0;
    const QByteArray hwid = "FF00000001" + QByteArray::number(10 + n++) + "21";
    Phone phone(hwid, m_port);
    QVERIFY(phone.listed());
    QTcpSocket viewer;
    QVERIFY(openToVersion(viewer, m_port, hwid, 5000));
    const QString id = QStringLiteral("127.0.0.1:%1").arg(viewer.localPort());
    viewer.write(sent);
    // Well before the 10 s that any single read waits for its bytes.
    QVERIFY(QTest::qWaitFor([&] {
        viewer.readAll();
        return viewer.state() == QAbstractSocket::UnconnectedState;
    }, 8000));
    QTRY_VERIFY([&] {
        QMutexLocker lock(&traceMutex);
        return !traceLines.filter(id).filter(trace).isEmpty();
    }());
}

void tst_ScreenChannel::framesFromTheQueue()
{
    QScopedPointer<Phone> phone(openPhone("CC000000000126"));
    const QString id = phone->screenId();
    const RfbViewerReader &viewer = phone->screen.reader();

    // The example of 100 x 50 pixels on model 5.
    QImage image(100, 50, QImage::Format_RGB32);
    image.fill(qRgb(10, 200, 30));
    QVERIFY(CQueueManager::sendRFBMsg(frameItem(id, 7, 9, png(image))));
    QTRY_COMPARE(phone->screen.updateCount(), 2);
    QCOMPARE(viewer.updates().last().bytes, qint64(16 + 3 * 4807 + 607));
    QCOMPARE(viewer.updates().last().rects.first(), QRect(7, 9, 100, 50));
    QCOMPARE(viewer.picture().pixel(7, 9), qRgb(10, 200, 30));

    // Reaching past the corner: only the part on the screen is sent.
    image.fill(qRgb(250, 0, 0));
    QVERIFY(CQueueManager::sendRFBMsg(frameItem(id, 300, 200, png(image))));
    QTRY_COMPARE(phone->screen.updateCount(), 3);
    QCOMPARE(viewer.updates().last().rects.first(), QRect(300, 200, 20, 40));

    // Outside the screen, not an image, too short for a position: nothing sent;
    // the channel stays in step and shows the next frame.
    QVERIFY(CQueueManager::sendRFBMsg(frameItem(id, 320, 0, png(image))));
    QVERIFY(CQueueManager::sendRFBMsg(frameItem(id, 0, 0, "not a picture")));
    QVERIFY(CQueueManager::sendRFBMsg(CQueueItem::make(id, 1, 3, "1234")));
    image.fill(qRgb(0, 0, 250));
    QVERIFY(CQueueManager::sendRFBMsg(frameItem(id, 0, 0, png(image))));
    QTRY_COMPARE(phone->screen.updateCount(), 4);
    QCOMPARE(viewer.updates().last().rects.first(), QRect(0, 0, 100, 50));
    QVERIFY(!viewer.failed());

    // The application closes the session.
    QVERIFY(CQueueManager::sendRFBMsg(CQueueItem::make(id, 1, 2)));
    QVERIFY(phone->closedByServer());
    QTRY_VERIFY(!CTcpServer::isRfbSession(id));
}

void tst_ScreenChannel::applicationComesAndGoes()
{
    QScopedPointer<Phone> phone(openPhone("CC000000000226"));
    const QByteArray session = phone->screenId().toLatin1();
    const QByteArray control = "127.0.0.1:" + QByteArray::number(phone->control.socket().localPort());
    const RfbViewerReader &viewer = phone->screen.reader();
    QCOMPARE(phone->screen.updateCount(), 1); // the default slide
    const QRgb slideCorner = viewer.picture().pixel(0, 0);

    // The application connects: the session is announced, then linked to the
    // phone's control channel, and the application's frames are shown.
    QScopedPointer<AppSim> app(new AppSim);
    QList<QByteArray> announced;
    connect(app.data(), &AppSim::sessionStarted, this, [&](const QByteArray &id, int model) {
        announced << id + ' ' + QByteArray::number(model);
    });
    app->connectToServer(QStringLiteral("127.0.0.1"), m_apps->serverPort(), "Notepad");
    QTRY_COMPARE_WITH_TIMEOUT(app->lastControlSession(), control, 30000);
    QCOMPARE(announced, QList<QByteArray>{session + " 5"});
    QCOMPARE(app->lastSession(), session);
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(qRgb(1, 2, 3));
    app->sendFrame(session, 0, 0, png(image));
    QTRY_COMPARE(phone->screen.updateCount(), 2);
    QCOMPARE(viewer.picture().pixel(0, 0), qRgb(1, 2, 3));
    QVERIFY(phone->control.frames().isEmpty() || phone->control.frames().last().cmd != 4);

    // It goes: the slide comes back at once and the phone's microphone and
    // speaker are closed, once.
    const int framesBefore = phone->control.frames().size();
    app.reset();
    QTRY_COMPARE_WITH_TIMEOUT(phone->screen.updateCount(), 3, 30000);
    QCOMPARE(viewer.picture().pixel(0, 0), slideCorner);
    QTRY_COMPARE(phone->control.frames().size(), framesBefore + 2);
    QCOMPARE(phone->control.frames().at(framesBefore).cmd, 4);
    QCOMPARE(phone->control.frames().at(framesBefore + 1).cmd, 3);

    // It comes back: the session is bound to the new connection and announced again.
    app.reset(new AppSim);
    connect(app.data(), &AppSim::sessionStarted, this, [&](const QByteArray &id, int model) {
        announced << id + ' ' + QByteArray::number(model);
    });
    app->connectToServer(QStringLiteral("127.0.0.1"), m_apps->serverPort(), "Notepad");
    QTRY_COMPARE_WITH_TIMEOUT(announced.size(), 2, 30000);
    QTRY_COMPARE(app->lastControlSession(), control);
    QTest::qWait(300);
    QCOMPARE(phone->control.frames().size(), framesBefore + 2);
}

void tst_ScreenChannel::viewerLyingAboutLengths()
{
    QScopedPointer<Phone> phone(openPhone("DD000000000121"));
    const QString id = phone->screenId();

    // A cut text far longer than the server keeps, a list of 65535 encodings,
    // an unknown type byte: each read in full, and the key after them is read
    // at its right place.
    phone->screen.sendCutText(QByteArray(5000, 'x'));
    QByteArray encodings = QByteArray::fromHex("0200ffff");
    encodings += QByteArray(65535 * 4, '\x05');
    phone->screen.sendRaw(encodings);
    phone->screen.sendRaw(QByteArray(1, '\x01'));
    phone->screen.sendKey(0xff0d, true);
    QTRY_VERIFY_WITH_TIMEOUT(traced(QStringLiteral("Client - key ff0d(down)")), 30000);
    QVERIFY(traced(QStringLiteral("Cut text of 5000 bytes")));
    QVERIFY(traced(QStringLiteral("Unknown command 1 from client")));
    QVERIFY(CTcpServer::isRfbSession(id));
}

void tst_ScreenChannel::viewerStallingMidMessage()
{
    QScopedPointer<Phone> phone(openPhone("DD000000000221"));
    const QString id = phone->screenId();
    // Half a pointer event, then silence: the server gives up and ends the channel.
    phone->screen.sendRaw(QByteArray::fromHex("050100"));
    QVERIFY(phone->closedByServer());
    QTRY_VERIFY(!CTcpServer::isRfbSession(id));
    QVERIFY(traced(QStringLiteral("Error of receiving POINTEREVENT")));
}

void tst_ScreenChannel::viewerDisconnectingMidMessage()
{
    QScopedPointer<Phone> phone(openPhone("DD000000000321"));
    const QString id = phone->screenId();
    // A cut text that promises a megabyte and stops after a few bytes.
    phone->screen.sendRaw(QByteArray::fromHex("0600000000100000") + "abc");
    phone->screen.socket().flush();
    phone->screen.socket().abort();
    QTRY_VERIFY_WITH_TIMEOUT(!CTcpServer::isRfbSession(id), 30000);
    // The phone's control channel is not disturbed.
    QVERIFY(CTcpServer::isControlSession(QStringLiteral("127.0.0.1:%1").arg(phone->control.socket().localPort())));
}

void tst_ScreenChannel::viewerNotReading()
{
    QScopedPointer<Phone> phone(openPhone("EE000000000126"));
    const QString id = phone->screenId();
    // The phone stops reading; whole-screen frames of noise keep coming.
    QObject::disconnect(&phone->screen.socket(), &QIODevice::readyRead, &phone->screen, nullptr);
    phone->screen.socket().setReadBufferSize(1);
    QImage noise(320, 240, QImage::Format_RGB32);
    quint32 seed = 1;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            noise.setPixel(x, y, (seed = seed * 1664525u + 1013904223u) >> 8);
    const QByteArray frame = png(noise);
    int sent = 0;
    while (CTcpServer::isRfbSession(id) && sent < 400) {
        QVERIFY(CQueueManager::sendRFBMsg(frameItem(id, 0, 0, frame)) || !CTcpServer::isRfbSession(id));
        ++sent;
        QTRY_VERIFY_WITH_TIMEOUT(CQueueManager::rfbQueueCount() == 0, 60000);
    }
    // Past the backlog limit updates are dropped whole, and after 100 drops
    // in a row the channel ends; it never blocks or grows without bound.
    QTRY_VERIFY_WITH_TIMEOUT(!CTcpServer::isRfbSession(id), 20000);
    QVERIFY(traced(QStringLiteral("IPSet: sender buffer overflow")));
}

void tst_ScreenChannel::fullSendBufferWithFlush()
{
    // "-f": a phone that stops reading for a moment fills the send buffer,
    // so a flush writes nothing; its screen stays once it reads again.
    flushSockets = true;
    {
        QMutexLocker lock(&traceMutex);
        traceLines.clear();
    }
    QScopedPointer<Phone> phone(openPhone("EE000000000226"));
    const QString id = phone->screenId();
    QTcpSocket &sock = phone->screen.socket();
    QObject::disconnect(&sock, &QIODevice::readyRead, &phone->screen, nullptr);
    sock.setReadBufferSize(1);
    sock.readAll();
    constexpr int items = 12;
    const QByteArray chunk(2 * 1024 * 1024, 'z');
    for (int i = 0; i < items; ++i)
        QVERIFY(CQueueManager::sendRFBMsg(CQueueItem::make(id, 1, 7, chunk)));
    // The server has taken items beyond what the socket buffers hold.
    QTRY_VERIFY_WITH_TIMEOUT(CQueueManager::rfbQueueCount() <= items - 3 || !CTcpServer::isRfbSession(id), 30000);
    QTest::qWait(500);
    QVERIFY(CTcpServer::isRfbSession(id));

    sock.setReadBufferSize(0);
    qint64 got = 0;
    QElapsedTimer t;
    t.start();
    while (got < qint64(items) * chunk.size() && t.elapsed() < 60000) {
        if (sock.bytesAvailable() == 0 && !sock.waitForReadyRead(1000))
            continue;
        got += sock.readAll().count('z');
    }
    flushSockets = false;
    QCOMPARE(got, qint64(items) * chunk.size());
    QVERIFY(CTcpServer::isRfbSession(id));
    QVERIFY(!traced(QStringLiteral("IPSet: sender buffer overflow")));
}

void tst_ScreenChannel::handshakeWhileTheSqlLockIsHeld()
{
    // The console holds the SQL lock while its views read; a screen
    // channel's handshake only reads, and must not queue behind it.
    const QByteArray hwid = "DD000000000426";
    Phone phone(hwid, m_port);
    QVERIFY(phone.listed());
    const int handshakes = m_server->handshakeCount();
    QTcpSocket viewer;
    viewer.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(viewer.waitForConnected(30000));
    // The listener has taken the connection.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->handshakeCount() > handshakes, 30000);
    {
        QMutexLocker lock(&dbMutex);
        QVERIFY(blockingHandshake(viewer, hwid, 20000));
    }
    const QString id = QStringLiteral("127.0.0.1:%1").arg(viewer.localPort());
    QTRY_VERIFY_WITH_TIMEOUT(CTcpServer::isRfbSession(id), 30000);
    viewer.abort();
    QTRY_VERIFY_WITH_TIMEOUT(!CTcpServer::isRfbSession(id), 30000);
}

void tst_ScreenChannel::threadGoneBeforeItsCreatedIsHandled()
{
    // A screen channel that ends, its thread deleted, before this thread has
    // handled its Created signal (a wait that runs deferred deletions first
    // does that): the registry must not take the gone thread in.
    {
        QMutexLocker lock(&traceMutex);
        traceLines.clear();
    }
    const QByteArray hwid = "DD000000000526";
    Phone phone(hwid, m_port);
    QVERIFY(phone.listed());
    QList<QPointer<CTcpThread>> before;
    for (CTcpThread *t : m_server->threads())
        before.append(t);
    QTcpSocket viewer;
    viewer.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(viewer.waitForConnected(30000));
    QPointer<CTcpThread> thread;
    QTRY_VERIFY_WITH_TIMEOUT([&] {
        for (CTcpThread *t : m_server->threads())
            if (!before.contains(t))
                thread = t;
        return !thread.isNull();
    }(), 30000);
    const QString id = QStringLiteral("127.0.0.1:%1").arg(viewer.localPort());
    QVERIFY(blockingHandshake(viewer, hwid, 30000));
    viewer.abort();
    QVERIFY(thread->wait(30000));
    QVERIFY(!traced(QStringLiteral("Unable to create a reference to RFB thread object")));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(thread.isNull());
    QTRY_VERIFY_WITH_TIMEOUT(traced(QStringLiteral("Unable to create a reference to RFB thread object")), 30000);
    QVERIFY(!CTcpServer::isRfbSession(id));
}

void tst_ScreenChannel::pointerMovesHeldWhileTheMainThreadIsBehind()
{
    // The test's thread is the server's main thread: while it does not turn
    // its event loop, none of the phone's events is handled. The phone's
    // thread meanwhile holds only the newest of its moves, so a flood of
    // them neither fills the main thread's queue nor holds back what follows.
    QScopedPointer<Phone> phone(openPhone("CC000000000926"));
    QVERIFY(phone->screen.initialised());
    QTRY_COMPARE(CSession::eventsInFlight(), 0);
    QAbstractSocket &screen = phone->screen.socket();
    phone->screen.sendPointer(1, 0, 0);
    for (int i = 1; i <= 2000; ++i)
        phone->screen.sendPointer(1, quint16(i % 320), quint16(i % 240));
    phone->screen.sendKey(0x5eed, true);
    const auto heldUntil = [&](const std::function<bool()> &done) {
        const QDeadlineTimer deadline(30000);
        while (!done() && !deadline.hasExpired()) {
            screen.flush();
            QThread::msleep(5);
        }
        return done();
    };
    QVERIFY2(heldUntil([] { return traced(QStringLiteral("Client - key 5eed(down)")); }),
             "the phone's thread coalesces its pointer moves: a flood of them does not hold back the key after them");
    QVERIFY2(heldUntil([] { return CSession::eventsInFlight() >= 3; }),
             "a key takes the newest held move to the main thread before it");
    QCOMPARE(CSession::eventsInFlight(), 3); // the first move, the newest, the key
    QTRY_COMPARE(CSession::eventsInFlight(), 0);
}

void tst_ScreenChannel::heldMoveGoesOnceTheEventsAreHandled()
{
    // The move a phone's thread held while its events waited goes to the
    // application as soon as they are handled: their release wakes the
    // thread, which would otherwise wait for the phone to send more.
    QScopedPointer<Phone> phone(openPhone("CC000000001126"));
    const QByteArray session = phone->screenId().toLatin1();
    const QByteArray control = "127.0.0.1:" + QByteArray::number(phone->control.socket().localPort());
    QScopedPointer<AppSim> app(new AppSim);
    QList<QByteArray> moves;
    connect(app.data(), &AppSim::pointerEvent, this, [&](const QByteArray &id, const QByteArray &record) {
        if (id == session)
            moves.append(record);
    });
    app->connectToServer(QStringLiteral("127.0.0.1"), m_apps->serverPort(), "Notepad");
    QTRY_COMPARE_WITH_TIMEOUT(app->lastControlSession(), control, 30000);
    // No pass of the session's loop ends by itself meanwhile.
    CClientSession::passWaitMs.storeRelaxed(600000);
    const auto restore = qScopeGuard([] { CClientSession::passWaitMs.storeRelaxed(1000); });
    QTRY_COMPARE(CSession::eventsInFlight(), 0);

    // This thread's event loop stands still: the first move goes out, the
    // others are held.
    phone->screen.sendPointer(1, 0, 0);
    for (int i = 1; i <= 100; ++i)
        phone->screen.sendPointer(1, quint16(i), quint16(2 * i));
    const auto movesRead = [&] {
        QMutexLocker lock(&traceMutex);
        int read = 0;
        for (const QString &line : qAsConst(traceLines))
            read += line.contains(QLatin1String(session)) && line.contains(QLatin1String("Client - POINTEREVENT"));
        return read;
    };
    const QDeadlineTimer deadline(30000);
    while (movesRead() < 101 && !deadline.hasExpired()) {
        phone->screen.socket().flush();
        QThread::msleep(5);
    }
    QCOMPARE(movesRead(), 101);

    const QByteArray first("\x05\x01\x00\x00\x00\x00", 6);
    const QByteArray newest("\x05\x01\x00\x64\x00\xc8", 6);
    QVERIFY2(QTest::qWaitFor([&] { return moves.contains(newest); }, 30000),
             "the release of a phone's events wakes its thread to post the move it held");
    QCOMPARE(moves, (QList<QByteArray>{first, newest}));
}

void tst_ScreenChannel::keysPassWhileANewcomerIsAdmitted()
{
    // A logged-in phone's key reaches its application while the listener is
    // still letting a newcomer in: a building connecting at once must not
    // hold up the live phones' input.
    QScopedPointer<Phone> phone(openPhone("EE000000000226"));
    QScopedPointer<AppSim> app(new AppSim);
    std::atomic<bool> keyArrived {false};
    connect(app.data(), &AppSim::keyEvent, this, [&] { keyArrived = true; });
    app->connectToServer(QStringLiteral("127.0.0.1"), m_apps->serverPort(), "Notepad");
    QTRY_COMPARE_WITH_TIMEOUT(app->lastSession(), phone->screenId().toLatin1(), 30000);
    // Sent from wherever the admission runs, while it is held.
    const int screen = int(phone->screen.socket().socketDescriptor());
    const QByteArray key = RfbWire::keyEvent(true, 'k');
    std::atomic<bool> held {false};
    std::atomic<bool> arrivedWhileHeld {false};
    CTcpServer::beforeAdmission = [&] {
        held = true;
        if (::send(screen, key.constData(), size_t(key.size()), MSG_NOSIGNAL) != key.size())
            return;
        const QDeadlineTimer deadline(15000);
        while (!keyArrived && !deadline.hasExpired())
            QThread::msleep(5);
        arrivedWhileHeld = keyArrived.load();
    };
    Phone newcomer("EE000000000326", m_port);
    QTRY_VERIFY_WITH_TIMEOUT(held, 30000);
    const bool listed = newcomer.listed();
    CTcpServer::beforeAdmission = nullptr;
    QVERIFY2(arrivedWhileHeld, "a live phone's key waited for a newcomer's admission");
    QVERIFY(listed);
}

QTEST_GUILESS_MAIN(tst_ScreenChannel)
#include "tst_screenchannel.moc"
