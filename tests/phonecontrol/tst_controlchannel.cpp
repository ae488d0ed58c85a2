#include "appsim.h"
#include "byteorder.h"
#include "catalogcache.h"
#include "cappclient.h"
#include "cappmanager.h"
#include "ccontrolsession.h"
#include "controlprotocol.h"
#include "cqueuemanager.h"
#include "ctcpserver.h"
#include "ctcpthread.h"
#include "handshakeadmission.h"
#include "database.h"
#include "heapinuse.h"
#include "phonecredentials.h"
#include "programdir.h"
#include "smallsocketbuffers.h"
#include "startup.h"
#include "testdatabases.h"
#include "threadsafetestlog.h"
#include "xmldomparsercfg.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QSemaphore>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

// Stands in for the console: receives the listener's view updates.
class Console : public QObject
{
    Q_OBJECT
public:
    int updates = 0;
public slots:
    void slt_UpdateSessionView() { ++updates; }
};

// A phone's control channel, played over a real socket. Its waits run the
// event loop, which the listener in this thread needs.
class Phone
{
public:
    explicit Phone(quint16 port, const QHostAddress &from = QHostAddress())
    {
        if (!from.isNull())
            sock.bind(from);
        sock.connectToHost(QHostAddress::LocalHost, port);
        sock.waitForConnected(30000);
    }
    // A connection made beforehand, outside Qt.
    explicit Phone(int descriptor) { sock.setSocketDescriptor(descriptor); }
    QString id() const { return QStringLiteral("%1:%2").arg(sock.localAddress().toString()).arg(sock.localPort()); }
    void write(const QByteArray &bytes)
    {
        sock.write(bytes);
        sock.waitForBytesWritten(30000);
    }
    static QByteArray request(const QByteArray &hwid, const QByteArray &user = "phone",
                              const QByteArray &password = "s3cret")
    {
        return "APPCONFIG\r\nx-user: " + user + "\r\nx-password: " + password + "\r\nx-hwid: " + hwid
                + "\r\nx-fwvers: 1.0\r\nx-ittype: 7\r\n\r\n";
    }
    void handshake(const QByteArray &hwid, const QByteArray &user = "phone", const QByteArray &password = "s3cret")
    {
        write(request(hwid, user, password));
    }
    QByteArray read(int n, int ms = 30000)
    {
        QElapsedTimer t;
        t.start();
        while (sock.bytesAvailable() < n && t.elapsed() < ms)
            QTest::qWait(5);
        return sock.read(n);
    }
    // The reply: its header and then exactly Content-Length bytes.
    QByteArray reply()
    {
        QByteArray head;
        QElapsedTimer t;
        t.start();
        while (!head.endsWith("\r\n\r\n") && t.elapsed() < 30000) {
            if (!sock.bytesAvailable()) {
                if (sock.state() == QAbstractSocket::UnconnectedState)
                    break;
                QTest::qWait(5);
                continue;
            }
            head += sock.read(1);
        }
        const int at = head.indexOf("Content-Length: ");
        if (at < 0)
            return head;
        const int length = head.mid(at + 16, head.indexOf('\r', at) - at - 16).toInt();
        return head + read(length);
    }
    // The next frame from the server; cmd -1 when none came.
    control_hdr_t frame(QByteArray *payload = nullptr, int ms = 30000)
    {
        const QByteArray h = read(CONTROL_HDR_SIZE, ms);
        if (h.size() < CONTROL_HDR_SIZE) {
            control_hdr_t none;
            none.cmd = -1;
            return none;
        }
        const control_hdr_t hdr = ControlProtocol::decodeHeader(h.constData());
        const QByteArray p = read(hdr.msglen);
        if (payload)
            *payload = p;
        return hdr;
    }
    bool closedByServer(int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (sock.state() == QAbstractSocket::UnconnectedState)
                return true;
            QTest::qWait(5);
            sock.readAll();
        }
        return sock.state() == QAbstractSocket::UnconnectedState;
    }

    QTcpSocket sock;
};

static QByteArray frameBytes(qint32 len, qint32 cmd, qint32 status = 0, qint32 requested = 0,
                             const QByteArray &payload = QByteArray())
{
    control_hdr_t h;
    h.msglen = len;
    h.cmd = cmd;
    h.status = status;
    h.cmdRequested = requested;
    return ControlProtocol::encodeHeader(h) + payload;
}

static QByteArray cookieFrame(const QByteArray &name, const QByteArray &value, bool isPublic = true)
{
    const QByteArray p = QByteArray(1, isPublic ? 1 : 0) + QByteArray(1, 0) + char(name.size()) + char(value.size()) + name + value;
    return frameBytes(p.size(), CMD_SET_COOKIE, 0, 0, p);
}

class tst_ControlChannel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void applicationListReply();
    void listFollowsEditsOfOthers_data();
    void listFollowsEditsOfOthers();
    void listReadBeforeAnEditIsNotKeptForLater();
    void databasesKeepAWriteAheadLog_data();
    void databasesKeepAWriteAheadLog();
    void registryEditsReachTheDisk();
    void modelDerivation_data();
    void modelDerivation();
    void phoneWithoutApplicationsGetsNoReply();
    void knownPhoneRecord();
    void credentials_data();
    void credentials();
    void unsetCredentialsRefuseWithOneWarning();
    void startupFrames_data();
    void startupFrames();
    void idlePhoneGetsStatusRequests();
    void unansweredStatusRequestsKeepThePhone();
    void primeDnCookieReachesPhoneRecord();
    void privateCookieOnlyToListedApplications();
    void primeDnAnnouncedOnAcceptCookies_data();
    void primeDnAnnouncedOnAcceptCookies();
    void queuedCommands_data();
    void queuedCommands();
    void stopCommandClosesAndCleansUp();
    void sessionsViewDescription();
    void sameKeyTwiceKeepsTheNewerSession();
    void failedViewCommitDeletesNoOtherRow();
    void endOfAGoneThreadDeletesOnlyItsRow();
    void sessionsViewShowsAPhoneSoon();
    void descriptionWhicheverChannelIsAnnouncedFirst_data();
    void descriptionWhicheverChannelIsAnnouncedFirst();
    void registeredWithoutTheMainThread();
    void handshakeOverBeforeTheListLeaves();
    void knownPhoneListedWhileTheSqlLockIsHeld();
    void nothingQueuedForAnEndedSession();
    void firstControlChannelOfAPhone();
    void misbehavingPhones();
    void wholeRequestDeadline();
    void handshakesBounded_data();
    void handshakesBounded();
    void freedPlaceTakenAtOnce_data();
    void freedPlaceTakenAtOnce();
    void officeBehindOneAddressWaitsItsTurn();
    void closedWhileWaitingNoLongerCounted_data();
    void closedWhileWaitingNoLongerCounted();
    void waitCountsTowardTheRequestDeadline();
    void descriptorsRunningOut_data();
    void descriptorsRunningOut();
    void descriptorsRunningOutBehindGaps();
    void loopDescriptorsWhilePlenty_data();
    void loopDescriptorsWhilePlenty();
    void descriptorNumbersNearTheLimit_data();
    void descriptorNumbersNearTheLimit();
    void acceptingResumesOnceDescriptorsAreFree();
    void heldInputStaysWithThePhone_data();
    void heldInputStaysWithThePhone();
    void commandsLeaveNoBufferBehind();
    void leavingPhonesWaitToSignal();
    void exitWhileManyPhonesWaitToSignal();
    void exitWithPhonesConnected();

private:
    QString dbPath() const { return m_dir.filePath(QStringLiteral("lumeport.db")); }
    QVariant sqlValue(const QString &connection, const QString &sql);
    // A phone whose handshake and start-up frames are done (on the given
    // port, else the listener's).
    Phone *livePhone(const QByteArray &hwid, quint16 port = 0);

    QTemporaryDir m_dir;
    Console m_console;
    CTcpServer *m_server = nullptr;
    quint16 m_port = 0;
};

// Phone threads trace too: the lists are shared between threads.
static QMutex capturedMutex;
static QStringList capturedWarningList;
static QStringList capturedDebugList;
static QStringList capturedWarnings()
{
    QMutexLocker lock(&capturedMutex);
    return capturedWarningList;
}
static QStringList capturedDebug()
{
    QMutexLocker lock(&capturedMutex);
    return capturedDebugList;
}
static void clearCaptured()
{
    QMutexLocker lock(&capturedMutex);
    capturedWarningList.clear();
    capturedDebugList.clear();
}
static QtMessageHandler previousHandler = nullptr;
static void captureWarnings(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    {
        QMutexLocker lock(&capturedMutex);
        if (type == QtWarningMsg)
            capturedWarningList.append(msg);
        else if (type == QtDebugMsg && msg.startsWith(QLatin1String("[ 0 ]")))
            capturedDebugList.append(msg);
    }
    previousHandler(type, ctx, msg);
}

// A connection thread that is never started: it only registers and sends the
// registry signals, as a phone's thread does once its handshake is done.
class SignallingThread : public CTcpThread
{
public:
    explicit SignallingThread(CTcpServer *server)
        : CTcpThread(-1, nullptr)
    {
        server->watchThread(this);
    }
    void controlSessionCreated(const QString &sessionId, const QString &hwid)
    {
        CTcpServer::registerControlThread(this, sessionId, hwid);
        emit sgn_ControlSessionCreated(sessionId, hwid);
    }
    // As a phone's thread sends it: queued, handled later in the main thread.
    void controlSessionDeletedFromItsThread(const QString &sessionId, const QString &hwid)
    {
        std::thread([&] { emit sgn_ControlSessionDeleted(sessionId, hwid); }).join();
    }
};

// The admission's clock, which tests move on (never back).
static qint64 skippedMs = 0;
static qint64 admissionClock()
{
    return QDeadlineTimer::current().deadline() + skippedMs;
}

// Holds the next phone thread that reads the catalog once it has read its
// rows, until the test lets it go on.
static std::atomic<bool> holdNextReader {false};
static QSemaphore readerHeld;
static QSemaphore readerGoesOn;
static void holdReader()
{
    if (holdNextReader.exchange(false)) {
        readerHeld.release();
        readerGoesOn.acquire();
    }
}

static CTcpThread *registeredThread(const QString &sessionId, const QString &hwid)
{
    QMutexLocker lock(&CTcpServer::controlSessionsMutex);
    return CTcpServer::controlSessions.value({sessionId, hwid}, nullptr);
}

void tst_ControlChannel::initTestCase()
{
    useThreadSafeTestLog();
    QVERIFY(m_dir.isValid());
    qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toLocal8Bit());
    previousHandler = qInstallMessageHandler(captureWarnings);
    setProgramDir(m_dir.path());
    QVERIFY(TestDatabases::create(m_dir.path(), QStringLiteral("lumeport.db"), QStringLiteral("lumeport.sql")));
    QVERIFY(TestDatabases::create(m_dir.path(), QStringLiteral("sessions.db"), QStringLiteral("sessions.sql")));
    // Seven applications for the default group, one more not allowed for any model.
    QVERIFY(TestDatabases::exec(dbPath(), QStringLiteral(
        "DELETE FROM Applications; DELETE FROM AppRestriction; DELETE FROM PhoneRestrictions;"
        "INSERT INTO Applications (Id, AppId, connectionInfo, appName, LeftSoftkey, RightSoftkey, StickyApp, DefaultApp, Img) VALUES"
        " (1, 5, 'E', 'Eve', 'a', 'b', 0, 0, zeroblob(10)),"
        " (2, 1, 'A', 'Имя', 'Open', 'Exit', 1, 0, zeroblob(12345)),"
        " (3, 3, 'C', 'Cat', '', '', 0, 1, NULL),"
        " (4, 2, 'B', 'Bob', 'x', 'y', 0, 0, zeroblob(100)),"
        " (5, 7, 'G', 'Gil', 'g', 'g', 0, 0, zeroblob(1)),"
        " (6, 4, 'D', 'Dan', 'd', 'd', 0, 0, zeroblob(512)),"
        " (7, 6, 'F', 'Fay', 'f', 'f', 0, 0, zeroblob(2)),"
        " (8, 0, 'H', 'Hidden', '', '', 0, 0, NULL);"
        "INSERT INTO AppRestriction (App_Id, Model_Id, Allowed) SELECT A.Id, M.Id, A.Id <> 8 FROM Applications A, Models M;"
        "INSERT INTO PhoneRestrictions (Group_Id, App_Id) SELECT 1, Id FROM Applications;")));
    QVERIFY(create_dbConnection());
    QVERIFY(PhoneCredentials::store(QStringLiteral("phone"), "s3cret"));
    setStickyTimerInterval(QStringLiteral("30"));
    registerSignalTypes();

    HandshakeAdmission::clock = admissionClock;
    CatalogCache::afterRead = holdReader;
    m_server = new CTcpServer(&m_console);
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    m_port = m_server->serverPort();
}

void tst_ControlChannel::cleanupTestCase()
{
    delete m_server;
}

QVariant tst_ControlChannel::sqlValue(const QString &connection, const QString &sql)
{
    QMutexLocker lock(&dbMutex);
    QSqlQuery q(QSqlDatabase::database(connection));
    if (!q.exec(sql) || !q.next())
        return QVariant();
    return q.value(0);
}

Phone *tst_ControlChannel::livePhone(const QByteArray &hwid, quint16 port)
{
    auto *phone = new Phone(port ? port : m_port);
    phone->handshake(hwid);
    phone->reply();
    phone->frame(); // accept cookies
    phone->frame(); // sticky timer
    const QString id = phone->id();
    [&] { QTRY_VERIFY(CTcpServer::isControlSession(id)); }();
    return phone;
}

void tst_ControlChannel::applicationListReply()
{
    Phone phone(m_port);
    phone.handshake("00112233445521");

    const QList<QByteArray> entries = {
        QByteArray("A$\xC8\xEC\xFF$Open$Exit$1$0$12345$") + QByteArray(12345, '\0'),
        QByteArray("B$Bob$x$y$0$0$ 100$") + QByteArray(100, '\0'),
        QByteArray("C$Cat$$$0$1$   0$"),
        QByteArray("D$Dan$d$d$0$0$ 512$") + QByteArray(512, '\0'),
        QByteArray("E$Eve$a$b$0$0$  10$") + QByteArray(10, '\0'),
    };
    const QByteArray content = entries.join();
    const QByteArray expected = "HTTP/1.0 200 OK\r\nConnection: close\r\nAccept-Ranges: none\r\nContent-Length: "
            + QByteArray::number(content.size()) + "\r\nContent-Type: text/xml\r\n\r\n" + content;
    QCOMPARE(phone.reply(), expected);
    QCOMPARE(phone.frame().cmd, qint32(CMD_ACCEPT_COOKIES));
}

void tst_ControlChannel::listFollowsEditsOfOthers_data()
{
    QTest::addColumn<bool>("outside");
    QTest::newRow("console") << false;
    QTest::newRow("another program") << true;
}

void tst_ControlChannel::listFollowsEditsOfOthers()
{
    QFETCH(bool, outside);
    const auto rename = [&](const QString &name) {
        const QString sql = QStringLiteral("UPDATE Applications SET appName = '%1' WHERE Id = 3").arg(name);
        if (outside)
            return TestDatabases::exec(dbPath(), sql);
        QMutexLocker lock(&dbMutex);
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("local_db")));
        return q.exec(sql);
    };
    const QByteArray tag = outside ? "7" : "6";
    QVERIFY(rename(QStringLiteral("Before")));
    // New phones of one model and group: their records are written between
    // the reads, and the second phone may be given what the first read.
    for (const QByteArray &hwid : {"0011223344" + tag + "121", "0011223344" + tag + "221"}) {
        Phone phone(m_port);
        phone.handshake(hwid);
        const QByteArray reply = phone.reply();
        QVERIFY2(reply.contains("C$Before$$$0$1$   0$"), reply.constData());
    }
    QVERIFY(rename(QStringLiteral("After")));
    Phone phone(m_port);
    phone.handshake("0011223344" + tag + "321");
    const QByteArray reply = phone.reply();
    QVERIFY(rename(QStringLiteral("Cat")));
    QVERIFY2(reply.contains("C$After$$$0$1$   0$"), reply.constData());
}

void tst_ControlChannel::listReadBeforeAnEditIsNotKeptForLater()
{
    // A phone that read the list just before another program's edit, and
    // keeps it only after a phone of another model has seen the edit: what
    // it read must not be kept as the list after the edit.
    const auto rename = [&](const QString &name) {
        return TestDatabases::exec(dbPath(), QStringLiteral("UPDATE Applications SET appName = '%1' WHERE Id = 3").arg(name));
    };
    QVERIFY(rename(QStringLiteral("Before")));
    bool held = false;
    const auto restore = qScopeGuard([&] {
        holdNextReader = false;
        if (held || readerHeld.tryAcquire())
            readerGoesOn.release();
        rename(QStringLiteral("Cat"));
    });
    holdNextReader = true;
    Phone early(m_port);
    early.handshake("00112233449121");
    QVERIFY(QTest::qWaitFor([&] { return readerHeld.tryAcquire(); }, 30000));
    held = true;
    QVERIFY(rename(QStringLiteral("After")));
    {
        Phone otherModel(m_port);
        otherModel.handshake("00112233449225");
        const QByteArray reply = otherModel.reply();
        QVERIFY2(reply.contains("C$After$$$0$1$   0$"), reply.constData());
    }
    held = false;
    readerGoesOn.release();
    QVERIFY(early.reply().contains("C$Before$$$0$1$   0$"));
    Phone next(m_port);
    next.handshake("00112233449321");
    const QByteArray reply = next.reply();
    QVERIFY2(reply.contains("C$After$$$0$1$   0$"), reply.constData());
}

void tst_ControlChannel::modelDerivation_data()
{
    QTest::addColumn<QByteArray>("hwidLine");
    QTest::addColumn<QString>("hwid");
    QTest::addColumn<int>("model"); // 0: refused

    // The id loses the characters at index 2 and then 0: "xAy..." gives "A...".
    QTest::newRow("21") << QByteArray("xAy1122334421") << "A1122334421" << 1;
    QTest::newRow("06") << QByteArray("xBy1122334406") << "B1122334406" << 1;
    QTest::newRow("25") << QByteArray("xCy1122334425") << "C1122334425" << 2;
    QTest::newRow("24") << QByteArray("xDy1122334424") << "D1122334424" << 3;
    QTest::newRow("27") << QByteArray("xEy1122334427") << "E1122334427" << 4;
    QTest::newRow("26") << QByteArray("xFy1122334426") << "F1122334426" << 5;
    QTest::newRow("letters, blanks around") << QByteArray("  xGy11223AB \t") << "G11223AB" << 1;
    QTest::newRow("22") << QByteArray("xHy1122334422") << "H1122334422" << 0;
    QTest::newRow("05") << QByteArray("xIy1122334405") << "I1122334405" << 0;
    QTest::newRow("99") << QByteArray("xJy1122334499") << "J1122334499" << 0;
}

void tst_ControlChannel::modelDerivation()
{
    QFETCH(QByteArray, hwidLine);
    QFETCH(QString, hwid);
    QFETCH(int, model);

    Phone phone(m_port);
    phone.handshake(hwidLine);
    const QByteArray reply = phone.reply();
    const QVariant rType = sqlValue(QStringLiteral("local_db"),
                                    QStringLiteral("SELECT rType FROM IPSets WHERE hwid = '%1'").arg(hwid));
    if (model == 0) {
        QVERIFY(reply.isEmpty());
        QVERIFY(phone.closedByServer(30000));
        QVERIFY(!rType.isValid());
    } else {
        QVERIFY(reply.startsWith("HTTP/1.0 200 OK\r\n"));
        QCOMPARE(rType.toInt(), model);
        QCOMPARE(sqlValue(QStringLiteral("local_db"),
                          QStringLiteral("SELECT IPAddr FROM IPSets WHERE hwid = '%1'").arg(hwid)).toString(),
                 QStringLiteral("127.0.0.1"));
    }
}

void tst_ControlChannel::databasesKeepAWriteAheadLog_data()
{
    QTest::addColumn<QString>("connection");
    QTest::addColumn<int>("synchronous");
    // The console's edits are on the disk when it reports them saved.
    QTest::newRow("lumeport.db") << QStringLiteral("local_db") << 2; // FULL
    // Emptied at every start: not worth a sync per phone.
    QTest::newRow("sessions.db") << QStringLiteral("sessions_db") << 1; // NORMAL
}

void tst_ControlChannel::databasesKeepAWriteAheadLog()
{
    // A commit per handshake must not be a synced rewrite of a journal.
    QFETCH(QString, connection);
    QCOMPARE(sqlValue(connection, QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
    QTEST(sqlValue(connection, QStringLiteral("PRAGMA synchronous")).toInt(), "synchronous");
}

void tst_ControlChannel::registryEditsReachTheDisk()
{
    // Watched from outside: every commit of an edit syncs the file or its log.
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        QSKIP("strace is not installed");
    const QString log = m_dir.filePath(QStringLiteral("syncs.txt"));
    QProcess tracer;
    tracer.start(strace, {QStringLiteral("-f"), QStringLiteral("-y"), QStringLiteral("-e"),
                          QStringLiteral("trace=fsync,fdatasync"), QStringLiteral("-o"), log, QStringLiteral("-p"),
                          QString::number(QCoreApplication::applicationPid())});
    QByteArray said;
    QDeadlineTimer deadline(30000);
    while (!said.contains("attached") && tracer.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        tracer.waitForReadyRead(100);
        said += tracer.readAllStandardError();
    }
    if (!said.contains("attached"))
        QSKIP(qPrintable(QStringLiteral("strace cannot watch this process: ") + QString::fromLocal8Bit(said)));

    const int commits = 5;
    for (int i = 0; i < commits; ++i) {
        QMutexLocker lock(&dbMutex);
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("local_db")));
        QVERIFY(q.exec(QStringLiteral("INSERT INTO AppGroups (Id, Name) VALUES (%1, 'synced')").arg(9001 + i)));
    }
    ::kill(pid_t(tracer.processId()), SIGINT);
    QVERIFY(tracer.waitForFinished(30000));
    {
        QMutexLocker lock(&dbMutex);
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("local_db")));
        QVERIFY(q.exec(QStringLiteral("DELETE FROM AppGroups WHERE Name = 'synced'")));
    }
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString calls = QString::fromLocal8Bit(file.readAll());
    const QRegularExpression sync(QStringLiteral("f(data)?sync\\(\\d+<[^>]*lumeport\\.db(-wal)?>"));
    int syncs = 0;
    for (auto it = sync.globalMatch(calls); it.hasNext(); it.next())
        ++syncs;
    QVERIFY2(syncs >= commits, qPrintable(calls));
}

void tst_ControlChannel::phoneWithoutApplicationsGetsNoReply()
{
    {
        // A known phone moved to a group that grants nothing.
        QMutexLocker lock(&dbMutex);
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("local_db")));
        QVERIFY(q.exec(QStringLiteral("INSERT INTO AppGroups (Id, Name) VALUES (2, 'Empty')")));
        QVERIFY(q.exec(QStringLiteral("INSERT INTO IPSets (hwid, rType, IPAddr, Group_Id) "
                                      "VALUES ('K1122334421', 1, '127.0.0.1', 2)")));
    }
    Phone phone(m_port);
    phone.handshake("xKy1122334421");
    QVERIFY(phone.reply().isEmpty());
    QVERIFY(phone.closedByServer(30000));
}

void tst_ControlChannel::knownPhoneRecord()
{
    {
        QMutexLocker lock(&dbMutex);
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("local_db")));
        QVERIFY(q.exec(QStringLiteral("INSERT INTO IPSets (hwid, Dn, rType, IPAddr, UpdateTime) "
                                      "VALUES ('M1122334425', '777', 1, '127.0.0.2', 'then')")));
    }
    const QString row = QStringLiteral("SELECT IPAddr || ' ' || rType || ' ' || Dn || ' ' || UpdateTime "
                                       "FROM IPSets WHERE hwid = 'M1122334425'");
    {
        // Same address: nothing is written.
        Phone phone(m_port, QHostAddress(QStringLiteral("127.0.0.2")));
        phone.handshake("xMy1122334425");
        QVERIFY(phone.reply().startsWith("HTTP/1.0 200 OK"));
        QCOMPARE(sqlValue(QStringLiteral("local_db"), row).toString(), QStringLiteral("127.0.0.2 1 777 then"));
    }
    // Another address: the address and the time change, the model as first seen stays.
    Phone phone(m_port, QHostAddress(QStringLiteral("127.0.0.3")));
    phone.handshake("xMy1122334425");
    QVERIFY(phone.reply().startsWith("HTTP/1.0 200 OK"));
    const QString now = sqlValue(QStringLiteral("local_db"), row).toString();
    QVERIFY2(now.startsWith(QStringLiteral("127.0.0.3 1 777 ")) && !now.endsWith(QStringLiteral("then")),
             qPrintable(now));
}

void tst_ControlChannel::credentials_data()
{
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("right pair") << QByteArray("phone") << QByteArray("s3cret") << true;
    QTest::newRow("wrong user") << QByteArray("phonE") << QByteArray("s3cret") << false;
    QTest::newRow("wrong password") << QByteArray("phone") << QByteArray("s3cre") << false;
    QTest::newRow("password prefix") << QByteArray("phone") << QByteArray("s3cret2") << false;
    QTest::newRow("empty") << QByteArray() << QByteArray() << false;
}

void tst_ControlChannel::credentials()
{
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, password);
    QFETCH(bool, accepted);
    clearCaptured();
    Phone phone(m_port);
    phone.handshake("00112233440021", user, password);
    QCOMPARE(phone.reply().startsWith("HTTP/1.0 200 OK"), accepted);
    if (!accepted)
        QVERIFY(phone.closedByServer(30000));
    // The password never reaches the log.
    QTRY_VERIFY(!capturedWarnings().filter(QStringLiteral("Initialization fails")).isEmpty() || accepted);
    QVERIFY(capturedWarnings().filter(QStringLiteral("s3cre")).isEmpty());
}

void tst_ControlChannel::unsetCredentialsRefuseWithOneWarning()
{
    {
        QSettings s(QStringLiteral("Varnholt"), QStringLiteral("Lumeport"));
        s.remove(QStringLiteral("Phones"));
    }
    PhoneCredentials::reload();
    clearCaptured();
    for (int i = 0; i < 2; ++i) {
        Phone phone(m_port);
        phone.handshake("00112233440121");
        QVERIFY(phone.reply().isEmpty());
        QVERIFY(phone.closedByServer(30000));
    }
    QCOMPARE(capturedWarnings().filter(QStringLiteral("are not set")).size(), 1);
    QVERIFY(PhoneCredentials::store(QStringLiteral("phone"), "s3cret"));
}

void tst_ControlChannel::startupFrames_data()
{
    QTest::addColumn<QString>("interval");
    QTest::addColumn<int>("expected"); // -1: no sticky-timer frame
    QTest::newRow("30") << "30" << 30;
    QTest::newRow("0") << "0" << -1;
    QTest::newRow("negative") << "-5" << -1;
    QTest::newRow("not a number") << "soon" << -1;
}

void tst_ControlChannel::startupFrames()
{
    QFETCH(QString, interval);
    QFETCH(int, expected);
    setStickyTimerInterval(interval);
    Phone phone(m_port);
    phone.handshake("00112233440221");
    phone.reply();
    QByteArray payload;
    const control_hdr_t accept = phone.frame(&payload);
    QCOMPARE(accept.cmd, qint32(CMD_ACCEPT_COOKIES));
    QCOMPARE(accept.msglen, 0);
    const control_hdr_t sticky = phone.frame(&payload, 500);
    if (expected < 0) {
        QCOMPARE(sticky.cmd, -1);
    } else {
        QCOMPARE(sticky.cmd, qint32(CMD_STICKY_TIMER));
        QCOMPARE(payload, QByteArray("\0\0\0\x1e", 4));
    }
    setStickyTimerInterval(QStringLiteral("30"));
}

void tst_ControlChannel::idlePhoneGetsStatusRequests()
{
    // Every idle pass waits at least its full time (a timer may fire up to
    // 5% early), so the passes can be counted from below by the clock; a
    // loaded machine only makes them longer.
    constexpr int passMs = 20;
    constexpr int minPassMs = passMs - 1;
    CControlSession::passWaitMs.storeRelaxed(passMs);
    QElapsedTimer sinceStart;
    sinceStart.start();
    QScopedPointer<Phone> phone(livePhone("00112233440321"));
    const control_hdr_t first = phone->frame(nullptr, 30000);
    QCOMPARE(first.cmd, qint32(CMD_STATUS));
    QCOMPARE(first.status, 7);
    QCOMPARE(first.appId, 0);
    QVERIFY2(sinceStart.elapsed() >= 61 * minPassMs, qPrintable(QString::number(sinceStart.elapsed())));

    // Frames from the phone, more often than 60 idle passes last, neither
    // lower nor reset the count: the next request comes after 60 more
    // passes without data.
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    control_hdr_t next;
    next.cmd = -1;
    while (next.cmd != qint32(CMD_STATUS) && sinceFirst.elapsed() < 30000) {
        phone->write(frameBytes(4, CMD_STATUS, 3, 9, "abcd"));
        next = phone->frame(nullptr, 10 * passMs);
    }
    CControlSession::passWaitMs.storeRelaxed(1000);
    QCOMPARE(next.cmd, qint32(CMD_STATUS));
    QVERIFY2(sinceFirst.elapsed() >= 60 * minPassMs, qPrintable(QString::number(sinceFirst.elapsed())));
}

void tst_ControlChannel::unansweredStatusRequestsKeepThePhone()
{
    // A phone that never answers is asked again and again; only its own
    // closing ends the channel.
    CControlSession::passWaitMs.storeRelaxed(10);
    const auto restore = qScopeGuard([] { CControlSession::passWaitMs.storeRelaxed(1000); });
    QScopedPointer<Phone> phone(livePhone("00112233442221"));
    for (int i = 0; i < 3; ++i) {
        const control_hdr_t request = phone->frame(nullptr, 60000);
        QCOMPARE(request.cmd, qint32(CMD_STATUS));
        QCOMPARE(request.status, 7);
    }
    QCOMPARE(phone->sock.state(), QAbstractSocket::ConnectedState);
    QVERIFY(CTcpServer::isControlSession(phone->id()));
}

void tst_ControlChannel::primeDnCookieReachesPhoneRecord()
{
    const QString select = QStringLiteral("SELECT Dn FROM IPSets WHERE hwid = '012233440421'");
    {
        QScopedPointer<Phone> phone(livePhone("00112233440421"));
        phone->write(cookieFrame("primedn", "1111")); // letter case matters
        phone->write(cookieFrame("PrimeDN", "4711"));
        QTRY_COMPARE(sqlValue(QStringLiteral("local_db"), select).toString(), QStringLiteral("4711"));
    }
    // On the next connection the stored number comes back to the applications
    // when one accepts cookies; the record keeps it.
    QScopedPointer<Phone> again(livePhone("00112233440421"));
    QCOMPARE(sqlValue(QStringLiteral("local_db"), select).toString(), QStringLiteral("4711"));
}

void tst_ControlChannel::privateCookieOnlyToListedApplications()
{
    CAppManager apps;
    QVERIFY(apps.listen(QHostAddress::LocalHost, 0));
    AppSim listed, unlisted; // "A" is first in the phone's list; "G" (the sixth) is not in it
    listed.connectToServer(QStringLiteral("127.0.0.1"), apps.serverPort(), "A");
    unlisted.connectToServer(QStringLiteral("127.0.0.1"), apps.serverPort(), "G");
    QTRY_COMPARE(listed.appId(), 1);
    QTRY_COMPARE(unlisted.appId(), 7);
    QList<QByteArray> listedCookies, unlistedCookies;
    connect(&listed, &AppSim::cookieReceived, this, [&](const QByteArray &, const QByteArray &r) { listedCookies << r; });
    connect(&unlisted, &AppSim::cookieReceived, this,
            [&](const QByteArray &, const QByteArray &r) { unlistedCookies << r; });

    QScopedPointer<Phone> phone(livePhone("00112233441321"));
    listed.acceptCookies(phone->id().toLatin1());
    unlisted.acceptCookies(phone->id().toLatin1());
    // Cookies go to an application once the server has handled its command.
    QTRY_VERIFY([] {
        QMutexLocker lock(&CAppManager::appClientsMutex);
        for (int appId : {1, 7}) {
            const CAppClient *client = CAppManager::appClients.value(appId);
            if (!client || !client->cookiesEnabled)
                return false;
        }
        return true;
    }());
    phone->write(cookieFrame("Secret", "1", false));
    phone->write(cookieFrame("Open", "2", true));
    QTRY_COMPARE(listedCookies.size(), 2);
    QTRY_COMPARE(unlistedCookies.size(), 1);
    QCOMPARE(listedCookies.at(0).mid(COOKIE_DATA_HDR_SIZE), QByteArray("Secret1"));
    QCOMPARE(unlistedCookies.at(0).mid(COOKIE_DATA_HDR_SIZE), QByteArray("Open2"));
    QTest::qWait(200);
    QCOMPARE(unlistedCookies.size(), 1);
}

void tst_ControlChannel::primeDnAnnouncedOnAcceptCookies_data()
{
    QTest::addColumn<QByteArray>("hwid");
    QTest::addColumn<QByteArray>("earlier"); // the number sent on an earlier connection
    QTest::addColumn<QByteArray>("now");     // the number sent on this one
    QTest::addColumn<QByteArray>("announced"); // empty: no cookie

    QTest::newRow("none known") << QByteArray("00112233441821") << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("sent by the phone") << QByteArray("00112233441921") << QByteArray() << QByteArray("5512")
                                       << QByteArray("5512");
    QTest::newRow("stored earlier") << QByteArray("00112233442021") << QByteArray("5513") << QByteArray()
                                    << QByteArray("5513");
    QTest::newRow("newer than the stored one") << QByteArray("00112233442121") << QByteArray("5514")
                                               << QByteArray("5515") << QByteArray("5515");
}

void tst_ControlChannel::primeDnAnnouncedOnAcceptCookies()
{
    QFETCH(QByteArray, hwid);
    QFETCH(QByteArray, earlier);
    QFETCH(QByteArray, now);
    QFETCH(QByteArray, announced);

    CAppManager apps;
    QVERIFY(apps.listen(QHostAddress::LocalHost, 0));
    AppSim app; // "A", first in the phone's list
    app.connectToServer(QStringLiteral("127.0.0.1"), apps.serverPort(), "A");
    QTRY_COMPARE_WITH_TIMEOUT(app.appId(), 1, 20000);
    QList<QByteArray> cookies;
    QList<qint32> reports;
    connect(&app, &AppSim::cookieReceived, this, [&](const QByteArray &, const QByteArray &r) { cookies << r; });
    connect(&app, &AppSim::statusReceived, this,
            [&](const QByteArray &, const QByteArray &r) { reports << qint32(readBE32(r.constData() + 16)); });
    const auto stored = [this](const QByteArray &dn) {
        return sqlValue(QStringLiteral("local_db"),
                        QStringLiteral("SELECT COUNT(*) FROM IPSets WHERE Dn = '%1'").arg(QLatin1String(dn))).toInt();
    };

    if (!earlier.isEmpty()) {
        QScopedPointer<Phone> before(livePhone(hwid));
        before->write(cookieFrame("PrimeDN", earlier));
        QTRY_COMPARE_WITH_TIMEOUT(stored(earlier), 1, 20000);
    }
    QScopedPointer<Phone> phone(livePhone(hwid));
    if (!now.isEmpty()) {
        phone->write(cookieFrame("PrimeDN", now));
        QTRY_COMPARE_WITH_TIMEOUT(stored(now), 1, 20000);
    }
    app.acceptCookies(phone->id().toLatin1());
    const control_hdr_t accept = phone->frame(nullptr, 30000);
    QCOMPARE(accept.cmd, qint32(CMD_ACCEPT_COOKIES));
    QCOMPARE(accept.appId, 1);
    // The number goes out before the command is written: a status report
    // sent after the command reaches the application after it.
    phone->write(frameBytes(0, CMD_STATUS, 0, 1003));
    QTRY_VERIFY_WITH_TIMEOUT(reports.contains(1003), 20000);
    if (announced.isEmpty()) {
        QVERIFY(cookies.isEmpty());
    } else {
        QCOMPARE(cookies.size(), 1);
        QCOMPARE(cookies.first().toHex(' '),
                 (QByteArray("\x01\x00\x07", 3) + char(announced.size()) + "PrimeDN" + announced).toHex(' '));
    }
}

void tst_ControlChannel::queuedCommands_data()
{
    QTest::addColumn<int>("msg");
    QTest::addColumn<int>("appId");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("expected"); // bytes at the phone; empty: dropped

    auto hdr = [](qint32 len, qint32 cmd, qint32 app) {
        control_hdr_t h;
        h.msglen = len;
        h.cmd = cmd;
        h.appId = app;
        return ControlProtocol::encodeHeader(h);
    };
    QByteArray audio32;
    for (int i = 1; i <= 32; ++i)
        audio32.append(char(i));
    // value1 01020304, v2 05, v3 06, v4 0708090a, v5 0b0c, v6 0d0e0f10, v7 1112, v8 13
    const QByteArray audioArea = QByteArray("\0\0\0\0\x13\x05\x06\0\x01\x02\x03\x04\x07\x08\x09\x0a\x0b\x0c\x11\x12"
                                            "\x0d\x0e\x0f\x10", 24)
            + QByteArray(8, '\0');

    QTest::newRow("speaker, position of app 4") << 1 << 4 << QByteArray() << hdr(0, 1, 4);
    QTest::newRow("server's own command") << 9 << 0 << QByteArray() << hdr(0, 9, 0);
    QTest::newRow("dial 123") << 6 << 2 << QByteArray("123") << hdr(4, 6, 2) + QByteArray("123\0", 4);
    QTest::newRow("set audio 32") << 7 << 1 << audio32 << hdr(32, 7, 1) + audioArea;
    QTest::newRow("set audio empty") << 7 << 1 << QByteArray() << hdr(0, 7, 1);
    QTest::newRow("set audio 300 bounded") << 7 << 1 << QByteArray(300, '\x7f')
                                          << hdr(256, 7, 1) + ControlProtocol::audioArea(QByteArray(300, '\x7f'));
    QTest::newRow("softkeys 10") << 8 << 3 << QByteArray("0123456789") << hdr(10, 8, 3) + QByteArray("0123456789");
    QTest::newRow("sticky not a number") << 12 << 5 << QByteArray("x") << hdr(4, 12, 5) + QByteArray(4, '\0');
    QTest::newRow("sticky 45") << 12 << 5 << QByteArray("45") << hdr(4, 12, 5) + QByteArray("\0\0\0\x2d", 4);
    QTest::newRow("sticky 45 NUL") << 12 << 5 << QByteArray("45\0", 3) << hdr(4, 12, 5) + QByteArray("\0\0\0\x2d", 4);
    QTest::newRow("sticky 45 NUL 7") << 12 << 5 << QByteArray(" 45\0" "7", 5)
                                     << hdr(4, 12, 5) + QByteArray("\0\0\0\x2d", 4);
    QTest::newRow("raw") << 4098 << 0 << QByteArray("RAW!") << QByteArray("RAW!");
    QTest::newRow("app not in list") << 1 << 7 << QByteArray() << QByteArray();
    QTest::newRow("unknown code") << 5 << 1 << QByteArray() << QByteArray();
}

void tst_ControlChannel::queuedCommands()
{
    QFETCH(int, msg);
    QFETCH(int, appId);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, expected);

    // The loop's own poll is made too slow to matter: only the queue's wake
    // can bring the items out in time.
    CControlSession::passWaitMs.storeRelaxed(60000);
    QScopedPointer<Phone> phone(livePhone("00112233440521"));
    QTest::qWait(50);
    QVERIFY(CQueueManager::sendControlMsg(CQueueItem::make(phone->id(), 0, quint16(msg), payload, quint32(appId))));
    // A marker behind it shows that a dropped item was not written.
    QVERIFY(CQueueManager::sendControlMsg(CQueueItem::make(phone->id(), 0, 4098, "END")));
    const QByteArray got = phone->read(expected.size() + 3, 5000);
    CControlSession::passWaitMs.storeRelaxed(1000);
    QCOMPARE(got, expected + "END");
}

void tst_ControlChannel::stopCommandClosesAndCleansUp()
{
    QScopedPointer<Phone> phone(livePhone("00112233440621"));
    const QString id = phone->id();
    const QString rows = QStringLiteral("SELECT COUNT(*) FROM SessionsView WHERE SessionId = '%1' AND rType = 0 "
                                        "AND hwid = '012233440621' AND Description = ''").arg(id);
    QTRY_COMPARE(sqlValue(QStringLiteral("sessions_db"), rows).toInt(), 1);
    const int updates = m_console.updates;
    QVERIFY(CTcpServer::stopAllControlSessions());
    QVERIFY(phone->closedByServer(30000));
    QTRY_VERIFY(!CTcpServer::isControlSession(id));
    QTRY_COMPARE(sqlValue(QStringLiteral("sessions_db"), rows).toInt(), 0);
    QTRY_VERIFY(m_console.updates > updates);
    QVERIFY(!CQueueManager::sendControlMsg(CQueueItem::make(id, 0, 1)));
}

void tst_ControlChannel::sessionsViewDescription()
{
    QScopedPointer<Phone> phone(livePhone("00112233440721"));
    const QString hwid = QStringLiteral("012233440721");
    const QString select = QStringLiteral("SELECT Description FROM SessionsView WHERE hwid = '%1'").arg(hwid);
    const QString rows = QStringLiteral("SELECT COUNT(*) FROM SessionsView WHERE hwid = '%1'").arg(hwid);
    QTRY_COMPARE(sqlValue(QStringLiteral("sessions_db"), rows).toInt(), 1);
    QCOMPARE(sqlValue(QStringLiteral("sessions_db"), select).toString(), QString());

    // Entries are whole numbers, each listed once, in the order of arrival
    // (the view is written on the next pass of the event loop).
    m_server->slt_ClntSessionCreated(12, QStringLiteral("127.0.0.1:1"), hwid);
    m_server->slt_ClntSessionCreated(1, QStringLiteral("127.0.0.1:2"), hwid);
    m_server->slt_ClntSessionCreated(1, QStringLiteral("127.0.0.1:3"), hwid);
    QTRY_COMPARE(sqlValue(QStringLiteral("sessions_db"), select).toString(), QStringLiteral("12 1 "));
    m_server->slt_ClntSessionDeleted(2, QStringLiteral("127.0.0.1:4"), hwid);
    QTest::qWait(50);
    QCOMPARE(sqlValue(QStringLiteral("sessions_db"), select).toString(), QStringLiteral("12 1 "));
    m_server->slt_ClntSessionDeleted(12, QStringLiteral("127.0.0.1:1"), hwid);
    QTRY_COMPARE(sqlValue(QStringLiteral("sessions_db"), select).toString(), QStringLiteral("1 "));
}

void tst_ControlChannel::sameKeyTwiceKeepsTheNewerSession()
{
    // An address and port reused before the older thread's end was handled.
    const QString id = QStringLiteral("10.9.8.7:4000");
    const QString hwid = QStringLiteral("0A0B0C");
    const QString rows = QStringLiteral("SELECT COUNT(*) FROM SessionsView WHERE SessionId = '%1'").arg(id);
    SignallingThread older(m_server), newer(m_server), failed(m_server);
    clearCaptured();
    older.controlSessionCreated(id, hwid);
    newer.controlSessionCreated(id, hwid);
    QCOMPARE(registeredThread(id, hwid), static_cast<CTcpThread *>(&newer));
    QTRY_COMPARE(sqlValue(QStringLiteral("sessions_db"), rows).toInt(), 2);
    // The registry traces the thread as an object, under the slot's name.
    const QString created = QStringLiteral("slt_CtrlSessionCreated ( ");
    QCOMPARE(capturedDebug().filter(created).filter(QStringLiteral("\"10.9.8.7:4000\" -\t CTcpThread(0x")).size(), 2);

    // A handshake of that address that failed, and the older session, end.
    emit failed.sgn_ControlSessionDeleted(id, hwid);
    emit older.sgn_ControlSessionDeleted(id, hwid);
    QCOMPARE(registeredThread(id, hwid), static_cast<CTcpThread *>(&newer));
    QTRY_COMPARE(sqlValue(QStringLiteral("sessions_db"), rows).toInt(), 1);

    clearCaptured();
    emit newer.sgn_ControlSessionDeleted(id, hwid);
    QVERIFY(!CTcpServer::isControlSession(id));
    QTRY_COMPARE(sqlValue(QStringLiteral("sessions_db"), rows).toInt(), 0);
    QCOMPARE(capturedDebug().filter(QStringLiteral("slt_CtrlSessionDeleted ( ")).filter(
                 QStringLiteral("reference to Control thread object has been deleted")).size(), 1);
}

void tst_ControlChannel::failedViewCommitDeletesNoOtherRow()
{
    // A commit that fails hands the Ids of its inserts to the next sessions:
    // the end of a session whose row was rolled back must not delete them.
    const QString hwids = QStringLiteral("SELECT group_concat(hwid, ' ') FROM "
                                         "(SELECT hwid FROM SessionsView WHERE hwid LIKE '0F0F%' ORDER BY hwid)");
    {
        QMutexLocker lock(&dbMutex);
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("sessions_db")));
        QVERIFY(q.exec(QStringLiteral("CREATE TEMP TRIGGER refuseView BEFORE INSERT ON SessionsView "
                                      "WHEN NEW.hwid = '0F0F00' BEGIN SELECT RAISE(ROLLBACK, 'refused'); END")));
    }
    SignallingThread rolledBack(m_server), refused(m_server), next(m_server), marker(m_server);
    clearCaptured();
    // One pass of the event loop: one transaction, rolled back by the second.
    rolledBack.controlSessionCreated(QStringLiteral("10.15.0.1:1"), QStringLiteral("0F0F01"));
    refused.controlSessionCreated(QStringLiteral("10.15.0.2:1"), QStringLiteral("0F0F00"));
    QTRY_VERIFY(!capturedWarnings().filter(QStringLiteral("refused")).isEmpty());
    QCOMPARE(sqlValue(QStringLiteral("sessions_db"), hwids).toString(), QString());
    {
        QMutexLocker lock(&dbMutex);
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("sessions_db")));
        QVERIFY(q.exec(QStringLiteral("DROP TRIGGER refuseView")));
    }

    next.controlSessionCreated(QStringLiteral("10.15.0.3:1"), QStringLiteral("0F0F03"));
    QTRY_COMPARE(sqlValue(QStringLiteral("sessions_db"), hwids).toString(), QStringLiteral("0F0F03"));
    emit rolledBack.sgn_ControlSessionDeleted(QStringLiteral("10.15.0.1:1"), QStringLiteral("0F0F01"));
    // Written after the end above: once it is there, the end was handled.
    marker.controlSessionCreated(QStringLiteral("10.15.0.4:1"), QStringLiteral("0F0F04"));
    QTRY_VERIFY(sqlValue(QStringLiteral("sessions_db"), hwids).toString().endsWith(QLatin1String("0F0F04")));
    QCOMPARE(sqlValue(QStringLiteral("sessions_db"), hwids).toString(), QStringLiteral("0F0F03 0F0F04"));

    emit refused.sgn_ControlSessionDeleted(QStringLiteral("10.15.0.2:1"), QStringLiteral("0F0F00"));
    emit next.sgn_ControlSessionDeleted(QStringLiteral("10.15.0.3:1"), QStringLiteral("0F0F03"));
    emit marker.sgn_ControlSessionDeleted(QStringLiteral("10.15.0.4:1"), QStringLiteral("0F0F04"));
    QTRY_COMPARE(sqlValue(QStringLiteral("sessions_db"), hwids).toString(), QString());
}

void tst_ControlChannel::endOfAGoneThreadDeletesOnlyItsRow()
{
    // A wait that runs deferred deletions can delete a phone's thread before
    // its end is handled; that end still takes only the row it inserted.
    const QString id = QStringLiteral("10.9.8.6:4000");
    const QString starts = QStringLiteral("SELECT group_concat(hwid, ' ') FROM "
                                          "(SELECT hwid FROM SessionsView WHERE SessionId = '%1' ORDER BY hwid)").arg(id);
    auto *older = new SignallingThread(m_server);
    SignallingThread newer(m_server), marker(m_server);
    older->controlSessionCreated(id, QStringLiteral("0A0A01"));
    newer.controlSessionCreated(id, QStringLiteral("0A0A02"));
    QTRY_COMPARE(sqlValue(QStringLiteral("sessions_db"), starts).toString(), QStringLiteral("0A0A01 0A0A02"));

    clearCaptured();
    older->controlSessionDeletedFromItsThread(id, QStringLiteral("0A0A01"));
    delete older;
    marker.controlSessionCreated(id, QStringLiteral("0A0A09"));
    QTRY_VERIFY(sqlValue(QStringLiteral("sessions_db"), starts).toString().endsWith(QLatin1String("0A0A09")));
    QCOMPARE(sqlValue(QStringLiteral("sessions_db"), starts).toString(), QStringLiteral("0A0A02 0A0A09"));
    QVERIFY(capturedWarnings().filter(QStringLiteral("Unable to delete the reference")).isEmpty());
    QCOMPARE(registeredThread(id, QStringLiteral("0A0A02")), static_cast<CTcpThread *>(&newer));

    emit newer.sgn_ControlSessionDeleted(id, QStringLiteral("0A0A02"));
    emit marker.sgn_ControlSessionDeleted(id, QStringLiteral("0A0A09"));
    QTRY_COMPARE(sqlValue(QStringLiteral("sessions_db"), starts).toString(), QString());
    QVERIFY(!CTcpServer::isControlSession(id));
}

void tst_ControlChannel::sessionsViewShowsAPhoneSoon()
{
    // Changes to the view wait for others to commit with (50 ms), and a
    // burst of them reloads it once (200 ms later): a phone's row still
    // shows within about 300 ms. The bound leaves room for a loaded machine.
    const QString id = QStringLiteral("10.9.8.5:4000");
    const QString hwid = QStringLiteral("0A0A05");
    const QString rows = QStringLiteral("SELECT COUNT(*) FROM SessionsView WHERE SessionId = '%1'").arg(id);
    SignallingThread thread(m_server);
    QElapsedTimer since;
    qint64 shownAfter = -1;
    const QMetaObject::Connection reload = connect(m_server, &CTcpServer::sgn_UpdateSessionView, this, [&] {
        if (shownAfter < 0 && sqlValue(QStringLiteral("sessions_db"), rows).toInt() == 1)
            shownAfter = since.elapsed();
    });
    since.start();
    thread.controlSessionCreated(id, hwid);
    QTRY_VERIFY_WITH_TIMEOUT(shownAfter >= 0, 10000);
    disconnect(reload);
    QVERIFY2(shownAfter < 600, qPrintable(QStringLiteral("the phone's row showed after %1 ms").arg(shownAfter)));
    emit thread.sgn_ControlSessionDeleted(id, hwid);
    QTRY_COMPARE(sqlValue(QStringLiteral("sessions_db"), rows).toInt(), 0);
}

void tst_ControlChannel::descriptionWhicheverChannelIsAnnouncedFirst_data()
{
    QTest::addColumn<bool>("screenFirst");
    QTest::newRow("control channel first") << false;
    QTest::newRow("screen channel first") << true;
}

void tst_ControlChannel::descriptionWhicheverChannelIsAnnouncedFirst()
{
    // A phone's screen channel may finish its handshake before the main
    // thread has handled its control channel's announcement.
    QFETCH(bool, screenFirst);
    const QString hwid = screenFirst ? QStringLiteral("0B0B01") : QStringLiteral("0B0B02");
    const QString control = QStringLiteral("10.11.0.1:1"), screen = QStringLiteral("10.11.0.1:2");
    const QString description = QStringLiteral("SELECT Description FROM SessionsView WHERE hwid = '%1'").arg(hwid);
    const QString rows = QStringLiteral("SELECT COUNT(*) FROM SessionsView WHERE hwid = '%1'").arg(hwid);
    SignallingThread controlThread(m_server), screenThread(m_server);
    if (screenFirst) {
        emit screenThread.sgn_ClientSessionCreated(7, screen, hwid);
        QTest::qWait(50); // handled on its own
        controlThread.controlSessionCreated(control, hwid);
    } else {
        controlThread.controlSessionCreated(control, hwid);
        QTRY_COMPARE(sqlValue(QStringLiteral("sessions_db"), rows).toInt(), 1);
        emit screenThread.sgn_ClientSessionCreated(7, screen, hwid);
    }
    QTRY_COMPARE(sqlValue(QStringLiteral("sessions_db"), description).toString(), QStringLiteral("7 "));
    QCOMPARE(sqlValue(QStringLiteral("sessions_db"), rows).toInt(), 1);

    emit screenThread.sgn_ClientSessionDeleted(7, screen, hwid);
    QTRY_COMPARE(sqlValue(QStringLiteral("sessions_db"), description).toString(), QString());
    emit controlThread.sgn_ControlSessionDeleted(control, hwid);
    QTRY_COMPARE(sqlValue(QStringLiteral("sessions_db"), rows).toInt(), 0);
    QVERIFY(!CTcpServer::isRfbSession(screen));
}

// Connects and sends all of a handshake but its last empty line, then waits
// until the listener has taken the connection: what follows may run with the
// main thread handling no event.
static bool startHandshake(QTcpSocket &sock, CTcpServer *server, quint16 port, const QByteArray &hwid)
{
    const int before = server->handshakeCount();
    sock.connectToHost(QHostAddress::LocalHost, port);
    if (!sock.waitForConnected(5000))
        return false;
    sock.write("APPCONFIG\r\nx-user: phone\r\nx-password: s3cret\r\nx-hwid: " + hwid
               + "\r\nx-fwvers: 1.0\r\nx-ittype: 7\r\n");
    if (!sock.waitForBytesWritten(5000))
        return false;
    return QTest::qWaitFor([&] { return server->handshakeCount() > before; }, 10000);
}

// Reads the reply's header (and what came with it) without running the event loop.
static QByteArray readReplyHeader(QTcpSocket &sock, QDeadlineTimer deadline)
{
    QByteArray in;
    while (!in.contains("\r\n\r\n") && !deadline.hasExpired()) {
        if (sock.waitForReadyRead(100))
            in += sock.readAll();
    }
    return in;
}

// Sends the last line and reads the reply's header.
static QByteArray finishHandshake(QTcpSocket &sock, QDeadlineTimer deadline)
{
    sock.write("\r\n");
    sock.waitForBytesWritten(5000);
    return readReplyHeader(sock, deadline);
}

void tst_ControlChannel::registeredWithoutTheMainThread()
{
    // When a building's phones connect, the main thread runs far behind and
    // the phone's own thread may not run again soon; a phone's screen
    // channel, opened as soon as its list arrives, must still find its
    // control channel at once: no list leaves before it is registered.
    QTcpSocket sock;
    QVERIFY(startHandshake(sock, m_server, m_port, "00112233440921"));
    const QString id = QStringLiteral("%1:%2").arg(sock.localAddress().toString()).arg(sock.localPort());
    QByteArray early;
    {
        QMutexLocker registry(&CTcpServer::controlSessionsMutex);
        early = finishHandshake(sock, QDeadlineTimer(1500));
    }
    QCOMPARE(early, QByteArray());
    const QByteArray reply = readReplyHeader(sock, QDeadlineTimer(20000));
    QVERIFY(reply.startsWith("HTTP/1.0 200 OK"));
    QVERIFY(CTcpServer::isControlSession(id));
    QCOMPARE(CTcpServer::controlSessionIdForHwid(QStringLiteral("012233440921")), id);
    sock.abort();
    QTRY_VERIFY(!CTcpServer::isControlSession(id));
}

void tst_ControlChannel::handshakeOverBeforeTheListLeaves()
{
    // A logged-in phone's control channel no longer counts among the
    // handshakes: its screen channel, opened as soon as the list arrives,
    // would otherwise make its address hold two, and at the bound the older
    // one, the phone's control channel, would be closed for a newcomer.
    QTRY_COMPARE(m_server->handshakeCount(), 0);
    QTcpSocket sock;
    QVERIFY(startHandshake(sock, m_server, m_port, "00112233440821"));
    QCOMPARE(m_server->handshakeCount(), 1);
    {
        // The list cannot leave while the registry is held; without the
        // event loop, whose slots take the registry too.
        QMutexLocker registry(&CTcpServer::controlSessionsMutex);
        sock.write("\r\n");
        QVERIFY(sock.waitForBytesWritten(5000));
        QDeadlineTimer over(20000);
        while (m_server->handshakeCount() > 0 && !over.hasExpired())
            QThread::msleep(5);
        QCOMPARE(m_server->handshakeCount(), 0);
        QVERIFY(!sock.waitForReadyRead(200));
    }
    const QByteArray reply = readReplyHeader(sock, QDeadlineTimer(20000));
    QVERIFY(reply.startsWith("HTTP/1.0 200 OK"));
}

void tst_ControlChannel::knownPhoneListedWhileTheSqlLockIsHeld()
{
    // The console holds the SQL lock while its views read; a known phone's
    // handshake only reads, and must not queue behind it.
    QScopedPointer<Phone> first(livePhone("00112233441021"));
    first.reset();
    QTcpSocket sock;
    QVERIFY(startHandshake(sock, m_server, m_port, "00112233441021"));
    QByteArray reply;
    {
        QMutexLocker lock(&dbMutex);
        reply = finishHandshake(sock, QDeadlineTimer(10000));
    }
    QVERIFY(reply.startsWith("HTTP/1.0 200 OK"));
    sock.abort();
}

void tst_ControlChannel::nothingQueuedForAnEndedSession()
{
    // A session whose loop ended (and closed its queue) before its Created
    // signal was handled: the registry holds it until its Deleted signal,
    // and what is sent to it meanwhile is refused.
    SignallingThread control(m_server), screen(m_server);
    const QString controlId = QStringLiteral("10.9.8.7:4001");
    const QString screenId = QStringLiteral("10.9.8.7:4002");
    const int controlItems = CQueueManager::controlQueueCount();
    const int rfbItems = CQueueManager::rfbQueueCount();
    CQueueManager::closeControlQueue(controlId, CQueueManager::openControlQueue(controlId));
    CQueueManager::closeRFBQueue(screenId, CQueueManager::openRFBQueue(screenId));
    control.controlSessionCreated(controlId, QStringLiteral("0A0B0D"));
    emit screen.sgn_ClientSessionCreated(2, screenId, QStringLiteral("0A0B0D"));
    QVERIFY(CTcpServer::isControlSession(controlId));
    QVERIFY(CTcpServer::isRfbSession(screenId));
    QVERIFY(!CQueueManager::sendControlMsg(CQueueItem::make(controlId, 0, 1)));
    QVERIFY(!CQueueManager::sendRFBMsg(CQueueItem::make(screenId, 1, 7, "bytes")));
    QCOMPARE(CQueueManager::controlQueueCount(), controlItems);
    QCOMPARE(CQueueManager::rfbQueueCount(), rfbItems);
    emit control.sgn_ControlSessionDeleted(controlId, QStringLiteral("0A0B0D"));
    emit screen.sgn_ClientSessionDeleted(2, screenId, QStringLiteral("0A0B0D"));
    QVERIFY(!CTcpServer::isControlSession(controlId));
    QVERIFY(!CTcpServer::isRfbSession(screenId));
}

void tst_ControlChannel::firstControlChannelOfAPhone()
{
    // Two control channels of one phone: the one whose id sorts first as
    // text, not the one registered first.
    SignallingThread first(m_server), second(m_server);
    const QString hwid = QStringLiteral("0A0B0E");
    first.controlSessionCreated(QStringLiteral("10.9.8.7:6000"), hwid);
    second.controlSessionCreated(QStringLiteral("10.9.8.7:10000"), hwid);
    QCOMPARE(CTcpServer::controlSessionIdForHwid(hwid), QStringLiteral("10.9.8.7:10000"));
    emit second.sgn_ControlSessionDeleted(QStringLiteral("10.9.8.7:10000"), hwid);
    QCOMPARE(CTcpServer::controlSessionIdForHwid(hwid), QStringLiteral("10.9.8.7:6000"));
    emit first.sgn_ControlSessionDeleted(QStringLiteral("10.9.8.7:6000"), hwid);
    QCOMPARE(CTcpServer::controlSessionIdForHwid(hwid), QString());
}

void tst_ControlChannel::misbehavingPhones()
{
    // All at once: each case that waits for the 10-second limit waits in parallel.
    QScopedPointer<Phone> longRequest(new Phone(m_port));
    longRequest->write(QByteArray(63, 'A') + "\n");
    QScopedPointer<Phone> lowerCase(new Phone(m_port));
    lowerCase->write("appconfig\r\n");
    // Pieces with pauses below the limit are fine.
    QScopedPointer<Phone> slow(new Phone(m_port));
    slow->write("APPCON");
    QTest::qWait(300);
    slow->write("FIG\r\nx-user: phone\r\nx-pass");
    QTest::qWait(300);
    slow->write("word: s3cret\r\nx-hwid: xLy1122334421\r\nx-fwvers: 1\r\nx-ittype: 2\r\n\r\n");
    QVERIFY(slow->reply().startsWith("HTTP/1.0 200 OK"));
    QScopedPointer<Phone> stalledHandshake(new Phone(m_port));
    stalledHandshake->write("APPCONFIG\r\nx-user: ph");
    QScopedPointer<Phone> stalledHeader(livePhone("00112233440821"));
    stalledHeader->write(frameBytes(0, CMD_STATUS).left(10));
    QScopedPointer<Phone> stalledPayload(livePhone("00112233440921"));
    stalledPayload->write(frameBytes(100, CMD_STATUS) + "only a part");
    QScopedPointer<Phone> goneMidFrame(livePhone("00112233441021"));
    const QString goneId = goneMidFrame->id();
    goneMidFrame->write(frameBytes(50, CMD_SET_COOKIE).left(30));
    goneMidFrame->sock.abort();

    // A phone that states lengths above the kept size or below zero keeps its framing.
    QScopedPointer<Phone> liar(livePhone("00112233441121"));
    liar->write(frameBytes(5000, CMD_STATUS, 1, 2, QByteArray(5000, '\xff')));
    liar->write(frameBytes(-8, 99));
    liar->write(cookieFrame("PrimeDN", "815"));
    QTRY_COMPARE(sqlValue(QStringLiteral("local_db"),
                          QStringLiteral("SELECT Dn FROM IPSets WHERE hwid = '012233441121'")).toString(),
                 QStringLiteral("815"));

    QVERIFY(longRequest->closedByServer(30000));
    QVERIFY(lowerCase->closedByServer(30000));
    QTRY_VERIFY(!CTcpServer::isControlSession(goneId));
    QVERIFY(stalledHandshake->closedByServer(30000));
    QVERIFY(stalledHeader->closedByServer(30000));
    QVERIFY(stalledPayload->closedByServer(30000));
    QVERIFY(liar->sock.state() == QAbstractSocket::ConnectedState);
}

void tst_ControlChannel::wholeRequestDeadline()
{
    // Each byte well within the wait for the next one, the request as a
    // whole far too slow: the connection is closed at the request's deadline.
    CTcpThread::requestDeadlineMs = 3000;
    Phone trickler(m_port);
    const QByteArray request = "APPCONFIG\r\nx-user: phone\r\nx-password: s3cret\r\nx-hwid: " + QByteArray(600, '7');
    QElapsedTimer t;
    t.start();
    int sent = 0;
    while (trickler.sock.state() == QAbstractSocket::ConnectedState && sent < request.size() && t.elapsed() < 30000) {
        trickler.write(request.mid(sent++, 1));
        QTest::qWait(100);
    }
    CTcpThread::requestDeadlineMs = 10000;
    QVERIFY2(trickler.closedByServer(30000), qPrintable(QString::number(sent)));
    QVERIFY(sent < request.size());
}

void tst_ControlChannel::handshakesBounded_data()
{
    // The last byte of each 127.0.0.x address that holds a place, oldest first.
    QTest::addColumn<QByteArray>("holders");
    QTest::addColumn<QByteArray>("sent"); // by each holder
    QTest::addColumn<char>("newcomer");
    QTest::addColumn<int>("closed"); // the holder closed for the newcomer; -1: the newcomer waits
    // All but their last header line, as a phone on a slow link.
    const QByteArray request = "APPCONFIG\r\nx-user: phone\r\nx-password: s3cret\r\nx-hwid: 00112233441721\r\n";
    QTest::newRow("one host holds every place") << QByteArray("6666") << request << '7' << 0;
    QTest::newRow("oldest of the host holding the most") << QByteArray("7666") << request << '8' << 1;
    QTest::newRow("holds two more than the newcomer's host") << QByteArray("6777") << request << '6' << 1;
    QTest::newRow("holds one more than the newcomer's host") << QByteArray("6678") << request << '7' << -1;
    QTest::newRow("holds as many as the newcomer's host") << QByteArray("6677") << request << '6' << -1;
    QTest::newRow("the newcomer's own host") << QByteArray("6666") << request << '6' << -1;
    QTest::newRow("every host holds one") << QByteArray("6789") << request << '5' << -1;
    // Stalled handshakes of many hosts yield to a phone once past their grace.
    QTest::newRow("every host holds one, silent") << QByteArray("6789") << QByteArray() << '5' << 0;
    QTest::newRow("every host holds one, trickling") << QByteArray("6789") << QByteArray("APPCON") << '5' << 0;
}

static QHostAddress loopback(char last)
{
    return QHostAddress(QStringLiteral("127.0.0.") + QLatin1Char(last));
}

void tst_ControlChannel::handshakesBounded()
{
    // At the bound a newcomer is never refused: it takes the place of the
    // oldest handshake of a host that holds far more, or waits its turn.
    QFETCH(QByteArray, holders);
    QFETCH(QByteArray, sent);
    QFETCH(char, newcomer);
    QFETCH(int, closed);
    QTRY_COMPARE(m_server->handshakeCount(), 0);
    const QScopedValueRollback<int> bound(CTcpServer::maxHandshakes, holders.size());
    // The holders outlast a slow run.
    const QScopedValueRollback<int> deadline(CTcpThread::requestDeadlineMs, 120000);
    clearCaptured();
    std::vector<std::unique_ptr<Phone>> held;
    for (char from : qAsConst(holders)) {
        held.push_back(std::make_unique<Phone>(m_port, loopback(from)));
        if (!sent.isEmpty())
            held.back()->write(sent);
        // One at a time, so that the listener sees them in this order.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->handshakeCount(), int(held.size()), 30000);
    }
    Phone phone(m_port, loopback(newcomer));
    phone.handshake("00112233441721");
    if (closed >= 0) {
        QVERIFY(phone.reply().startsWith("HTTP/1.0 200 OK"));
        QVERIFY(held[size_t(closed)]->closedByServer(10000));
        for (size_t i = 0; i < held.size(); ++i)
            QCOMPARE(held[i]->sock.state() == QAbstractSocket::ConnectedState, int(i) != closed);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(m_server->waitingCount(), 1, 30000);
        QCOMPARE(m_server->handshakeCount(), holders.size());
        for (const auto &p : held)
            QCOMPARE(p->sock.state(), QAbstractSocket::ConnectedState);
        // A place that frees goes to the one waiting.
        held.back()->sock.abort();
        QVERIFY(phone.reply().startsWith("HTTP/1.0 200 OK"));
    }
    held.clear();
    QTRY_COMPARE(m_server->handshakeCount(), 0);
}

void tst_ControlChannel::freedPlaceTakenAtOnce_data()
{
    QTest::addColumn<bool>("holderLogsIn");
    QTest::newRow("a handshake done") << true;
    QTest::newRow("a connection closed") << false;
}

void tst_ControlChannel::freedPlaceTakenAtOnce()
{
    // The end of a handshake wakes the listener for the phone waiting: its
    // periodic look, which would find the free place too, is put off past
    // the test.
    QFETCH(bool, holderLogsIn);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->handshakeCount(), 0, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->waitingCount(), 0, 30000);
    const QScopedValueRollback<int> bound(CTcpServer::maxHandshakes, 1);
    const QScopedValueRollback<int> lookAgain(CTcpServer::admitAgainMs, 600000);
    const QScopedValueRollback<int> deadline(CTcpThread::requestDeadlineMs, 120000);
    Phone holder(m_port, loopback('6'));
    holder.write("APPCONFIG\r\nx-user: phone\r\nx-password: s3cret\r\nx-hwid: 00112233449421\r\n");
    QTRY_COMPARE(m_server->handshakeCount(), 1);
    Phone waiter(m_port, loopback('7'));
    waiter.handshake("00112233449521");
    QTRY_COMPARE(m_server->waitingCount(), 1);
    if (holderLogsIn) {
        holder.write("x-fwvers: 1.0\r\nx-ittype: 7\r\n\r\n");
        QVERIFY(holder.reply().startsWith("HTTP/1.0 200 OK"));
    } else {
        holder.sock.abort();
    }
    QVERIFY2(waiter.reply().startsWith("HTTP/1.0 200 OK"), "the place freed went to nobody");
}

void tst_ControlChannel::officeBehindOneAddressWaitsItsTurn()
{
    // Phones behind one address, three times the bound of them in their
    // handshake at once and nobody else: each waits its turn, none is closed.
    QTRY_COMPARE(m_server->handshakeCount(), 0);
    const QScopedValueRollback<int> bound(CTcpServer::maxHandshakes, 4);
    const QScopedValueRollback<int> deadline(CTcpThread::requestDeadlineMs, 120000);
    clearCaptured();
    std::vector<std::unique_ptr<Phone>> office;
    for (int i = 0; i < 12; ++i) {
        office.push_back(std::make_unique<Phone>(m_port, loopback('9')));
        office.back()->write("APPCONFIG\r\nx-user: phone\r\n");
    }
    QTRY_COMPARE(m_server->waitingCount(), 8);
    QCOMPARE(m_server->handshakeCount(), 4);
    for (size_t i = 0; i < office.size(); ++i)
        office[i]->write("x-password: s3cret\r\nx-hwid: 00112233" + QByteArray::number(4500 + int(i))
                         + "21\r\nx-fwvers: 1.0\r\nx-ittype: 7\r\n\r\n");
    for (const auto &p : office) {
        const QByteArray reply = p->reply().left(15);
        QCOMPARE(reply, QByteArray("HTTP/1.0 200 OK"));
    }
    QVERIFY(capturedWarnings().filter(QStringLiteral("Too many connections in their handshake")).isEmpty());
}

void tst_ControlChannel::closedWhileWaitingNoLongerCounted_data()
{
    QTest::addColumn<int>("waitingBound");
    QTest::addColumn<bool>("pastDeadline");
    QTest::addColumn<int>("left"); // connections still waiting
    QTest::newRow("past the bound of waiting connections") << 2 << false << 2;
    QTest::newRow("past their deadline") << 100 << true << 0;
}

void tst_ControlChannel::closedWhileWaitingNoLongerCounted()
{
    // Connections the listener closes before they had a thread give their
    // descriptors back: the count that guards the descriptors drops too.
    QFETCH(int, waitingBound);
    QFETCH(bool, pastDeadline);
    QFETCH(int, left);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 0, 30000);
    const QScopedValueRollback<int> bound(CTcpServer::maxHandshakes, 1);
    const QScopedValueRollback<int> waiting(CTcpServer::maxWaitingConnections, waitingBound);
    const QScopedValueRollback<int> deadline(CTcpThread::requestDeadlineMs, 120000);
    Phone holder(m_port, loopback('6'));
    holder.write("APPCONFIG\r\nx-user: phone\r\nx-password: s3cret\r\nx-hwid: 00112233441721\r\n");
    QTRY_COMPARE(m_server->handshakeCount(), 1);
    std::vector<std::unique_ptr<Phone>> silent;
    for (int i = 0; i < 4; ++i)
        silent.push_back(std::make_unique<Phone>(m_port, loopback('7')));
    QTRY_COMPARE(m_server->waitingCount(), qMin(4, waitingBound));
    if (pastDeadline)
        skippedMs += CTcpThread::requestDeadlineMs;
    QTRY_VERIFY2(m_server->waitingCount() == left,
                 qPrintable(QStringLiteral("%1 still waiting").arg(m_server->waitingCount())));
    // The listener's thread may still be taking the last of them.
    QTRY_VERIFY2(m_server->connectionCount() == 1 + left,
                 qPrintable(QStringLiteral("%1 counted for %2 open").arg(m_server->connectionCount()).arg(1 + left)));
    holder.sock.abort();
    silent.clear();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 0, 30000);
}

void tst_ControlChannel::waitCountsTowardTheRequestDeadline()
{
    // A phone that waited for its turn has only what is left of its
    // deadline once its handshake starts.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->handshakeCount(), 0, 30000);
    const QScopedValueRollback<int> bound(CTcpServer::maxHandshakes, 1);
    const QScopedValueRollback<int> deadline(CTcpThread::requestDeadlineMs, 120000);
    const QByteArray unfinished = "APPCONFIG\r\nx-user: phone\r\nx-password: s3cret\r\nx-hwid: 00112233441721\r\n";
    Phone holder(m_port, loopback('6'));
    holder.write(unfinished);
    QTRY_COMPARE(m_server->handshakeCount(), 1);
    Phone waiter(m_port, loopback('7'));
    waiter.write(unfinished);
    QTRY_COMPARE(m_server->waitingCount(), 1);
    skippedMs += CTcpThread::requestDeadlineMs - 5000;
    holder.sock.abort();
    QTRY_COMPARE(m_server->waitingCount(), 0);
    // A byte now and then: only the request's deadline can end it.
    QElapsedTimer t;
    t.start();
    while (waiter.sock.state() == QAbstractSocket::ConnectedState && t.elapsed() < 30000) {
        waiter.write("x");
        waiter.closedByServer(500);
    }
    QVERIFY2(waiter.sock.state() != QAbstractSocket::ConnectedState,
             "the time spent waiting did not count toward the request's deadline");
}

void tst_ControlChannel::descriptorsRunningOut_data()
{
    QTest::addColumn<int>("spare"); // descriptors free beyond the reserve when the phone connects
    QTest::addColumn<bool>("served");
    QTest::newRow("none") << -16 << false;
    QTest::newRow("some") << 64 << true;
}

void tst_ControlChannel::descriptorsRunningOut()
{
    // Near the descriptor limit a new connection is closed at once rather
    // than served with the descriptors the program itself needs.
    QFETCH(int, spare);
    QFETCH(bool, served);
    const QScopedValueRollback<int> limit(CTcpServer::descriptorLimit);
    const int lowestFree = ::dup(0); // what accept() hands out next
    ::close(lowestFree);
    CTcpServer::descriptorLimit = lowestFree + CTcpServer::DescriptorReserve + spare;
    clearCaptured();
    Phone phone(m_port);
    phone.handshake("00112233441921");
    if (served) {
        QVERIFY(phone.reply().startsWith("HTTP/1.0 200 OK"));
    } else {
        QVERIFY(phone.closedByServer(10000));
        // The connection is closed before the warning is traced.
        QTRY_COMPARE(capturedWarnings().filter(QStringLiteral("Too few descriptors left")).size(), 1);
    }
}

void tst_ControlChannel::descriptorsRunningOutBehindGaps()
{
    // Descriptors freed below leave gaps that accept() fills: a low number
    // does not mean that many are free, the connections held count too.
    const QScopedValueRollback<int> limit(CTcpServer::descriptorLimit);
    QVector<int> held;
    for (int i = 0; i < 64; ++i)
        held.append(::dup(0));
    CTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    // As the server counted them: other tests' connections still closing
    // make a count of the test's own differ.
    const int open = server.descriptorsAtListen();
    QVERIFY(held.last() < open);
    for (int d : qAsConst(held))
        ::close(d); // the gaps
    // Room for two connections by count (so close to the limit their loops
    // hold no descriptor), far more by descriptor number.
    CTcpServer::descriptorLimit = open + 2 + CTcpServer::DescriptorReserve;
    clearCaptured();
    std::vector<std::unique_ptr<Phone>> phones;
    for (int i = 0; i < 3; ++i) {
        phones.push_back(std::make_unique<Phone>(server.serverPort()));
        phones.back()->handshake("00112233" + QByteArray::number(4600 + i) + "21");
        if (i < 2)
            QVERIFY(phones.back()->reply().startsWith("HTTP/1.0 200 OK"));
    }
    QVERIFY(phones.back()->closedByServer(10000));
    // The connection is closed before the warning is traced.
    QTRY_COMPARE(capturedWarnings().filter(QStringLiteral("Too few descriptors left")).size(), 1);
    QCOMPARE(server.connectionCount(), 2);
    phones.clear();
    QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), 0, 30000);
}

void tst_ControlChannel::loopDescriptorsWhilePlenty_data()
{
    QTest::addColumn<int>("room"); // descriptors left to the phones' connections
    QTest::addColumn<int>("added"); // by each later phone to this process, its own socket included
    QTest::newRow("plenty: the loop holds one") << 1000 << 3;
    QTest::newRow("half taken: the socket only") << 100 << 2;
}

void tst_ControlChannel::loopDescriptorsWhilePlenty()
{
    // A building's phones hold two connections each; a descriptor for each
    // connection's event loop besides its socket ran a building out of them.
    // Past half of the room, a connection's loop holds none.
    QFETCH(int, room);
    QFETCH(int, added);
    const auto open = [] {
        return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size();
    };
    const QScopedValueRollback<int> limit(CTcpServer::descriptorLimit);
    // Earlier tests' threads gone: a loop's descriptor closes as its thread
    // ends, after the connection is no longer counted.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 0, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(m_server->threads().isEmpty(), 30000);
    CTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    CTcpServer::descriptorLimit = server.descriptorsAtListen() + CTcpServer::DescriptorReserve + room;
    std::vector<std::unique_ptr<Phone>> phones;
    const auto connect = [&](int first, int count) {
        for (int i = first; i < first + count; ++i) {
            phones.push_back(std::make_unique<Phone>(server.serverPort()));
            phones.back()->handshake("00112233" + QByteArray::number(4700 + i) + "21");
            QVERIFY(phones.back()->reply().startsWith("HTTP/1.0 200 OK"));
        }
    };
    // 25 connections with loops holding a descriptor take half of 100 (the
    // phones' sockets here take descriptor numbers too); they also open the
    // database connections that later phones share.
    connect(0, 25);
    const int before = open();
    connect(30, 8);
    QCOMPARE(server.connectionCount(), 33);
    QCOMPARE(open() - before, 8 * added);
    phones.clear();
    QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), 0, 30000);
}

void tst_ControlChannel::descriptorNumbersNearTheLimit_data()
{
    QTest::addColumn<int>("above"); // the limit, above the number the connection gets
    QTest::addColumn<bool>("served");
    QTest::newRow("three quarters of the reserve") << CTcpServer::DescriptorReserve * 3 / 4 << false;
    QTest::newRow("past the reserve") << CTcpServer::DescriptorReserve + 64 << true;
}

void tst_ControlChannel::descriptorNumbersNearTheLimit()
{
    // Descriptors the program opened after listening (its databases, its
    // log) are not among those counted: by count alone both are served, the
    // number accept() hands out shows how few are left.
    QFETCH(int, above);
    QFETCH(bool, served);
    const QScopedValueRollback<int> limit(CTcpServer::descriptorLimit);
    QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 0, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(m_server->threads().isEmpty(), 30000);
    CTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QVector<int> opened;
    const auto closeOpened = qScopeGuard([&] {
        for (int d : qAsConst(opened))
            ::close(d);
    });
    for (int i = 0; i < 2 * CTcpServer::DescriptorReserve; ++i)
        opened.append(::dup(0));
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    // The phone's own socket takes that one, the accepted connection the next.
    CTcpServer::descriptorLimit = lowestFree + 1 + above;
    QVERIFY(server.descriptorsAtListen() + 64 < CTcpServer::descriptorLimit - CTcpServer::DescriptorReserve);
    clearCaptured();
    Phone phone(server.serverPort());
    phone.handshake("00112233448121");
    const QByteArray reply = phone.reply();
    if (served) {
        QVERIFY(reply.startsWith("HTTP/1.0 200 OK"));
        return;
    }
    QVERIFY2(reply.isEmpty(), "a connection is closed when its descriptor number leaves fewer than the reserve free, "
                              "however few descriptors are counted");
    // The connection is closed before the warning is traced.
    QTRY_COMPARE(capturedWarnings().filter(QStringLiteral("Too few descriptors left")).size(), 1);
}

// Connects a socket made beforehand to the port on the loopback address.
static bool connectTo(int descriptor, quint16 port)
{
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(descriptor, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0;
}

void tst_ControlChannel::acceptingResumesOnceDescriptorsAreFree()
{
    // accept() fails while the process has no descriptor left, and the
    // listener stops accepting after such a failure: phones must get in once
    // some are free.
    CTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(sock >= 0);
    rlimit files {};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &files), 0);
    const rlimit saved = files;
    const auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &saved); });
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    clearCaptured();
    files.rlim_cur = rlim_t(lowestFree); // none free below it
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &files), 0);
    QVERIFY(connectTo(sock, server.serverPort()));
    QTRY_VERIFY_WITH_TIMEOUT(!capturedWarnings().filter(QStringLiteral("Accepting phone connections fails")).isEmpty(),
                             30000);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    Phone phone(sock);
    phone.handshake("00112233448221");
    QVERIFY2(phone.reply().startsWith("HTTP/1.0 200 OK"), "accepting resumes once descriptors are free again");
}

void tst_ControlChannel::heldInputStaysWithThePhone_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("dn");
    QTest::newRow("status reports") << frameBytes(0, CMD_STATUS, 1, 2) << QByteArray("8301");
    QTest::newRow("cookies") << cookieFrame("Theme", "dark") << QByteArray("8302");
}

void tst_ControlChannel::heldInputStaysWithThePhone()
{
    // The test's thread is the server's main thread: while it does not turn
    // its event loop, none of the phone's reports is handled. The phone's
    // thread hands on as many as may wait and leaves the rest in the socket,
    // so that TCP holds the phone back; handling them lets it read on.
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, dn);
    // No pass of the session's loop ends by itself meanwhile: only the
    // release of its reports can end the hold.
    CControlSession::passWaitMs.storeRelaxed(600000);
    const auto restore = qScopeGuard([] { CControlSession::passWaitMs.storeRelaxed(1000); });
    // Small kernel buffers on both ends.
    QScopedPointer<Phone> phone;
    {
        const SmallSocketBuffers small(m_server->socketDescriptor());
        QVERIFY(small.ok());
        phone.reset(livePhone("00112233448321"));
    }
    QVERIFY(SmallSocketBuffers::shrinkSending(phone->sock));
    // Ends the session however the test ends: a session that is never woken
    // would otherwise outlast it.
    const auto stop = qScopeGuard([id = phone->id()] {
        CQueueManager::sendControlMsg(CQueueItem::make(id, 0, ControlProtocol::MSG_STOPCONTROL));
    });
    QTRY_COMPARE(CSession::eventsInFlight(), 0);

    QByteArray flood;
    for (int i = 0; i < 20000; ++i)
        flood += frame;
    flood += cookieFrame("PrimeDN", dn);
    phone->sock.write(flood);
    QElapsedTimer held;
    held.start();
    while (CSession::eventsInFlight() < CSession::MaxEventsInFlight && held.elapsed() < 60000) {
        phone->sock.flush();
        QThread::msleep(5);
    }
    for (held.restart(); held.elapsed() < 500;) {
        phone->sock.flush();
        QThread::msleep(5);
    }
    QVERIFY2(CSession::eventsInFlight() == CSession::MaxEventsInFlight,
             qPrintable(QStringLiteral("a phone's thread hands the main thread no more than %1 reports at a time, not %2")
                                .arg(CSession::MaxEventsInFlight).arg(CSession::eventsInFlight())));
    QVERIFY2(phone->sock.bytesToWrite() > flood.size() / 2,
             qPrintable(QStringLiteral("the phone's input waits with the phone while the main thread is behind; "
                                       "%1 of %2 bytes left it").arg(flood.size() - phone->sock.bytesToWrite()).arg(flood.size())));

    // Handled: the phone's thread reads on at once, to the last frame.
    const QString dnOfPhone = QStringLiteral("SELECT Dn FROM IPSets WHERE hwid = '012233448321'");
    QVERIFY2(QTest::qWaitFor([&] { return sqlValue(QStringLiteral("local_db"), dnOfPhone).toByteArray() == dn; }, 30000),
             "the release of a held phone's reports wakes its thread");
    QTRY_COMPARE(CSession::eventsInFlight(), 0);
}

void tst_ControlChannel::commandsLeaveNoBufferBehind()
{
    // Commands go straight to the descriptor: written through the socket's
    // buffer, each left its session holding that buffer for good, 32 KB for
    // each phone of a building. The heap is looked at before the sessions
    // send anything and once every phone has its list and start-up commands.
    QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 0, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(m_server->threads().isEmpty(), 30000);
    int expected = 0; // bytes a phone gets up to its session's first wait
    {
        Phone reference(m_port);
        reference.handshake("00112233448421");
        expected = reference.reply().size();
        for (int i = 0; i < 2; ++i) {
            QByteArray payload;
            QVERIFY(reference.frame(&payload).cmd >= 0);
            expected += CONTROL_HDR_SIZE + payload.size();
        }
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 0, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(m_server->threads().isEmpty(), 30000);

    // Plain sockets: this side allocates nothing once they are connected.
    constexpr int phones = 32;
    std::vector<int> sockets;
    const auto closeSockets = qScopeGuard([&] {
        for (int s : sockets)
            ::close(s);
    });
    {
        // Each session stops at its registration, before it writes.
        QMutexLocker registrations(&CTcpServer::controlSessionsMutex);
        for (int i = 0; i < phones; ++i) {
            sockets.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            QVERIFY(connectTo(sockets.back(), m_port));
            const QByteArray request = Phone::request("001122334" + QByteArray::number(8500 + i) + "21");
            QCOMPARE(::send(sockets.back(), request.constData(), size_t(request.size()), MSG_NOSIGNAL),
                     ssize_t(request.size()));
        }
        QTRY_VERIFY_WITH_TIMEOUT(m_server->connectionCount() == phones && m_server->waitingCount() == 0
                                         && m_server->handshakeCount() == 0,
                                 60000);
        QThread::msleep(100);
        clearCaptured();
        const qint64 before = heapBytesInUse();
        registrations.unlock();

        // This thread's event loop stays still meanwhile.
        const auto arrived = [&] {
            for (int s : sockets) {
                int waiting = 0;
                if (::ioctl(s, FIONREAD, &waiting) != 0 || waiting < expected)
                    return false;
            }
            return true;
        };
        const QDeadlineTimer deadline(60000);
        while (!arrived() && !deadline.hasExpired())
            QThread::msleep(10);
        QVERIFY(arrived());
        QThread::msleep(100);
        const qint64 grown = heapBytesInUse() - before;
        QVERIFY2(grown < phones * 8 * 1024,
                 qPrintable(QStringLiteral("commands leave no socket buffer behind in a control session: %1 bytes more "
                                           "in use for %2 phones").arg(grown).arg(phones)));
    }
    for (int s : sockets)
        ::close(s);
    sockets.clear();
    QTRY_COMPARE_WITH_TIMEOUT(m_server->connectionCount(), 0, 30000);
}

void tst_ControlChannel::leavingPhonesWaitToSignal()
{
    // A building's phones leaving at once, while this thread handles
    // nothing: their threads' signals to it stay within the bound (a live
    // phone's key posted after them waits for no more), the rest wait in
    // their threads and come once this thread handles them again.
    const int n = CTcpServer::MaxPendingSignals + 16;
    std::vector<std::unique_ptr<Phone>> phones;
    for (int i = 0; i < n; ++i)
        phones.emplace_back(livePhone("00112233" + QByteArray::number(4800 + i) + "21"));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->pendingSignals(), 0, 30000);
    const int sessions = CTcpServer::controlSessionCount();
    const int connections = m_server->connectionCount();
    for (auto &p : phones)
        p->sock.abort();
    const QDeadlineTimer deadline(30000);
    // Until a thread waits at the bound: without one the bound was never met.
    while ((m_server->pendingSignals() < CTcpServer::MaxPendingSignals || m_server->threadsWaitingToSignal() == 0)
           && !deadline.hasExpired())
        QThread::msleep(10);
    QCOMPARE(m_server->pendingSignals(), CTcpServer::MaxPendingSignals);
    QVERIFY(m_server->threadsWaitingToSignal() > 0);
    QTRY_COMPARE_WITH_TIMEOUT(CTcpServer::controlSessionCount(), sessions - n, 30000);
    // Every thread that waited has signalled and ended (a connection of an
    // earlier test may end meanwhile too).
    QTRY_VERIFY_WITH_TIMEOUT(m_server->connectionCount() <= connections - n, 30000);
    QCOMPARE(m_server->threadsWaitingToSignal(), 0);
    QTRY_COMPARE(m_server->pendingSignals(), 0);
}

void tst_ControlChannel::exitWhileManyPhonesWaitToSignal()
{
    // A building's phones leave while the main thread handles nothing, and
    // the program exits before it does: the threads waiting for room to
    // signal must be let go, or the exit waits for them forever.
    CTcpServer *server = new CTcpServer(&m_console);
    QVERIFY(server->listen(QHostAddress::LocalHost, 0));
    const int n = 2 * CTcpServer::MaxPendingSignals + 8;
    std::vector<std::unique_ptr<Phone>> phones;
    for (int i = 0; i < n; ++i)
        phones.emplace_back(livePhone("00112233" + QByteArray::number(5000 + i) + "21", server->serverPort()));
    QTRY_COMPARE_WITH_TIMEOUT(server->pendingSignals(), 0, 30000);
    for (auto &p : phones)
        p->sock.abort();
    const QDeadlineTimer deadline(60000);
    while (server->threadsWaitingToSignal() < n - CTcpServer::MaxPendingSignals && !deadline.hasExpired())
        QThread::msleep(10);
    QCOMPARE(server->pendingSignals(), CTcpServer::MaxPendingSignals);
    QCOMPARE(server->threadsWaitingToSignal(), n - CTcpServer::MaxPendingSignals);

    clearCaptured();
    const QScopedValueRollback<int> stopWait(CTcpServer::stopWaitMs, 20000);
    // The exit would wait forever: fail instead, once it says so.
    std::atomic<bool> exited {false};
    std::thread watchdog([&exited] {
        while (!exited.load()) {
            if (!capturedWarnings().filter(QStringLiteral("still running")).isEmpty())
                qFatal("Phone threads waiting for room to signal were never let go at exit");
            QThread::msleep(50);
        }
    });
    delete server;
    exited = true;
    watchdog.join();
    QVERIFY(capturedWarnings().filter(QStringLiteral("still running")).isEmpty());
}

void tst_ControlChannel::exitWithPhonesConnected()
{
    QList<Phone *> phones;
    for (int i = 0; i < 3; ++i)
        phones.append(livePhone(QByteArray("0011223344") + char('0' + i) + "21"));
    auto *stalled = new Phone(m_port);
    stalled->write("APPCONFIG\r\n"); // blocked in the middle of its handshake
    // With "-f" a thread waits for a phone that does not read to take its
    // bytes: blocked in a write, as long as the stall bound allows.
    flushSockets = true;
    QScopedPointer<Phone> notReading(livePhone("00112233441621"));
    notReading->sock.setReadBufferSize(1);
    for (int i = 0; i < 12; ++i)
        QVERIFY(CQueueManager::sendControlMsg(CQueueItem::make(notReading->id(), 0, 4098, QByteArray(2 << 20, 'z'))));
    QTRY_VERIFY_WITH_TIMEOUT(CQueueManager::controlQueueCount() <= 10, 20000);
    QTest::qWait(500);
    clearCaptured();
    // Shorter than the stall bound: every blocked thread must be woken.
    CTcpServer::stopWaitMs = 5000;
    delete m_server; // must neither crash nor leave a thread running
    m_server = nullptr;
    flushSockets = false;
    QVERIFY(capturedWarnings().filter(QStringLiteral("still running")).isEmpty());
    for (Phone *p : qAsConst(phones))
        QVERIFY(p->closedByServer(30000));
    QVERIFY(stalled->closedByServer(30000));
    notReading->sock.setReadBufferSize(0);
    QVERIFY(notReading->closedByServer(20000));
    qDeleteAll(phones);
    delete stalled;
    QCOMPARE(CTcpServer::controlSessionCount(), 0);
}

QTEST_MAIN(tst_ControlChannel)
#include "tst_controlchannel.moc"
