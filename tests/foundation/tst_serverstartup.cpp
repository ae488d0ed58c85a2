/*
 * Starts a copied server binary in a temporary folder and judges it from outside, by its output,
 * log, exit code, saved settings, database files and answers on its ports; the switch parser alone
 * is called in-process. A typical test installs the program, stores credentials if phones will log
 * in, writes a configuration with freshly picked ports, starts the process, waits for a line of
 * output, sends SIGTERM and inspects what is left. The helpers share the folder and the process,
 * which are renewed before each data row. A failed check inside a helper returns from that helper
 * alone, so several callers ask QTest::currentTestFailed() before going on.
 */
#include "listenport.h"
#include "logwriter.h"
#include "startup.h"
#include "testdatabases.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <vector>

// Runs the real server from a folder of its own, as an installation would.
class tst_ServerStartup : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before every test function and again before every row of a data-driven
    // one, so no row sees the files of another.
    void init();
    void switches_data();
    void switches();
    void databaseFailures_data();
    void databaseFailures();
    void startsListensAndQuitsOnSigterm();
    void takenPhonesPortReported();
    void badConfigurationKeepsDefaults();
    void cleanExitLeavesCompleteFiles();
    void outputNeverRead_data();
    void outputNeverRead();
    void logPositionSavedAfterTheLastLine();
    void readOnlyFolder_data();
    void readOnlyFolder();

private:
    void install(bool withDatabases = true);
    void setPhoneCredentials();
    void waitUntilLogged();
    void writeConfig(int srvPort, int appPort);
    void startServer(const QStringList &args = {});
    void startProgram(const QString &program, const QStringList &args);
    void waitUntilRunning();
    QByteArray waitForPortsBound();
    void startListening(int &srvPort, int &appPort);
    QByteArray stopServer();
    static int freePort();

    // Declared before the process, so it is destroyed after it: the server is gone before its
    // folder is removed.
    QScopedPointer<QTemporaryDir> m_dir;
    // Null until startProgram(). Replacing or destroying the QProcess kills a server that is still
    // running, for instance one left by a failed check.
    QScopedPointer<QProcess> m_server;
};

void tst_ServerStartup::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    m_server.reset();
}

int tst_ServerStartup::freePort()
{
    return pickListenPort();
}

// Lays out the folder: the executable and, unless told otherwise, both databases built from their
// SQL scripts. No working directory is set when the server is started, so the tests rely on it
// finding its files beside its own executable; that is why the binary is copied rather than run in
// place.
void tst_ServerStartup::install(bool withDatabases)
{
    const QString exe = m_dir->filePath(QStringLiteral("lumeport"));
    QVERIFY(QFile::copy(QStringLiteral(LUMEPORT_BIN_DIR "/lumeport"), exe));
    QFile::setPermissions(exe, QFile::permissions(exe) | QFile::ExeOwner);
    if (withDatabases) {
        QVERIFY(TestDatabases::create(m_dir->path(), QStringLiteral("lumeport.db"), QStringLiteral("lumeport.sql")));
        QVERIFY(TestDatabases::create(m_dir->path(), QStringLiteral("sessions.db"), QStringLiteral("sessions.sql")));
    }
}

// Runs the installed program once in its credential mode, with the user name as an argument and
// the password on standard input. It needs install() first, and must finish before the server
// starts. The user and password are the ones the phone requests in this file send.
void tst_ServerStartup::setPhoneCredentials()
{
    QProcess set;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The same configuration folder as in startProgram(), so that the server finds what this run
    // stored and the user's own settings stay untouched.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath(QStringLiteral("config")));
    set.setProcessEnvironment(env);
    set.start(m_dir->filePath(QStringLiteral("lumeport")), {QStringLiteral("--set-phone-credentials"), QStringLiteral("phone")});
    set.write("s3cret\n");
    // Sends the buffered password and then end of file, so a program that reads on is not left
    // waiting for more input.
    set.closeWriteChannel();
    QVERIFY(set.waitForFinished(30000));
    QCOMPARE(set.exitCode(), 0);
}

// Phones of model 1 that ask for their list at once, each under a hardware
// id of its own; true once every one has its answer.
namespace {
class PhoneCrowd
{
public:
    // Only queues the work: each socket starts connecting and buffers its request until the
    // connection is up. Nothing moves until an event loop runs, which the QTRY macros around
    // allServed() provide. The ids run from firstId on, so with 300000 the first phone sends
    // "xAy30000021"; crowds in one test need ranges that do not overlap.
    PhoneCrowd(int srvPort, int phones, int firstId)
    {
        for (int i = 0; i < phones; ++i) {
            m_phones.push_back(std::make_unique<QTcpSocket>());
            m_phones.back()->connectToHost(QHostAddress::LocalHost, quint16(srvPort));
            m_phones.back()->write("APPCONFIG\r\nx-user: phone\r\nx-password: s3cret\r\nx-hwid: xAy"
                                   + QByteArray::number(firstId + i) + "21\r\nx-fwvers: 1.0\r\nx-ittype: 7\r\n\r\n");
            m_replies.append(QByteArray());
        }
    }
    // Meant to be polled: each call adds what has arrived to the replies and looks for the blank
    // line that ends the headers. A refusal counts as an answer too, so served() has to be checked
    // as well.
    bool allServed()
    {
        bool all = true;
        for (size_t i = 0; i < m_phones.size(); ++i) {
            // Done for every socket even after one was found unanswered; stopping early would
            // leave later replies uncollected in this pass.
            m_replies[int(i)] += m_phones[i]->readAll();
            all = all && m_replies.at(int(i)).contains("\r\n\r\n");
        }
        return all;
    }
    // Counts the successes among the replies collected so far. It reads no socket itself, so it is
    // meaningful after allServed() has returned true.
    int served() const
    {
        int n = 0;
        for (const QByteArray &reply : m_replies)
            n += reply.startsWith("HTTP/1.0 200 OK") ? 1 : 0;
        return n;
    }

private:
    std::vector<std::unique_ptr<QTcpSocket>> m_phones;
    QList<QByteArray> m_replies;
};
}

// Up to the phones listener's start, read from the log: with "-d" it holds
// what standard error does.
void tst_ServerStartup::waitUntilLogged()
{
    // The file is opened afresh at each poll, and one that does not exist yet counts as empty,
    // since the server may not have created it.
    const auto logged = [this] {
        QFile log(m_dir->filePath(QStringLiteral("lumeport.log")));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    };
    // Also ends when the process is no longer running, without failing the test then; the caller
    // has to check the state.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->state() != QProcess::Running || logged().contains("TCP server is running")
                                 || logged().contains("Unable to start TCP server"), 60000);
}

// Replaces any earlier configuration, so a retry can call it again with other ports. It has to run
// before the server is started.
void tst_ServerStartup::writeConfig(int srvPort, int appPort)
{
    QFile f(m_dir->filePath(QStringLiteral("lumeport.xml")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("<doc><entry term=\"SrvPort\">%1</entry><entry term=\"AppPort\">%2</entry></doc>")
                .arg(srvPort).arg(appPort).toUtf8());
}

void tst_ServerStartup::startServer(const QStringList &args)
{
    startProgram(m_dir->filePath(QStringLiteral("lumeport")), args);
}

// Starts any program as the process under test, so that a shell or unshare can stand in front of
// the server. Success means that the process was launched, not that it listens; one of the wait
// functions has to follow.
void tst_ServerStartup::startProgram(const QString &program, const QStringList &args)
{
    m_server.reset(new QProcess);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath(QStringLiteral("config")));
    m_server->setProcessEnvironment(env);
    // Standard error joins standard output, so one peek() or readAll() sees every message in a
    // single stream.
    m_server->setProcessChannelMode(QProcess::MergedChannels);
    m_server->start(program, args);
    QVERIFY(m_server->waitForStarted());
}

// Passes only if the server is up. An early end also stops the wait, so a failed start is reported
// at once with its exit code and output rather than after the full 30 seconds.
void tst_ServerStartup::waitUntilRunning()
{
    // peek() leaves the output in the buffer, so stopServer() can still return all of it later.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->peek(1 << 20).contains("TCP server is running")
                                 || m_server->state() == QProcess::NotRunning, 30000);
    QVERIFY2(m_server->state() == QProcess::Running,
             qPrintable(QStringLiteral("ended with %1 (%2): %3")
                            .arg(m_server->exitCode())
                            .arg(m_server->exitStatus() == QProcess::CrashExit ? "crashed" : "exited")
                            .arg(QString::fromLocal8Bit(m_server->peek(1 << 20)))));
}

// Counts rows with a connection of its own, closed again at once.
static int countRows(const QString &path, const QString &sql)
{
    // Stays -1 if the file cannot be opened or the query fails, so an error is not mistaken for a
    // table without matching rows.
    int count = -1;
    {
        // The inner block ends the life of the query and the handle before removeDatabase(), which
        // would otherwise warn that the connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("count"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(sql) && q.next())
                count = q.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("count"));
    return count;
}

// The output up to the server's attempt at binding the phones' port (it
// binds the applications' one first), or up to its end.
QByteArray tst_ServerStartup::waitForPortsBound()
{
    (void)QTest::qWaitFor([this] {
        const QByteArray output = m_server->peek(1 << 20);
        return m_server->state() != QProcess::Running || output.contains("TCP server is running")
            || output.contains("Unable to start TCP server");
    }, 60000);
    // Returned on a timeout as well: this function does not fail the test, the caller judges the
    // text.
    return m_server->peek(1 << 20);
}

// Ports picked free may be bound by another process before the server binds
// them: the server is started again on others then.
void tst_ServerStartup::startListening(int &srvPort, int &appPort)
{
    QByteArray output;
    for (int attempt = 0; attempt < 5; ++attempt) {
        srvPort = freePort();
        appPort = freePort();
        writeConfig(srvPort, appPort);
        startServer({QStringLiteral("-d")});
        output = waitForPortsBound();
        // Both conditions are needed. The applications' port is bound first, so its failure can be
        // in the output although the phones' listener did start.
        if (output.contains("TCP server is running") && !output.contains("Unable to start"))
            return;
        stopServer();
        // Only a port conflict is worth another attempt; any other reason would come back with new
        // ports, so it goes straight to the failure below.
        if (!output.contains("already in use"))
            break;
    }
    QFAIL(output.constData());
}

// Asks for a regular shutdown and waits up to a minute for it. The result is the whole output
// since the start, because the wait functions only peek; exit code and status can be read from
// m_server afterwards.
QByteArray tst_ServerStartup::stopServer()
{
    ::kill(pid_t(m_server->processId()), SIGTERM);
    m_server->waitForFinished(60000);
    return m_server->readAll();
}

void tst_ServerStartup::switches_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("debug");
    QTest::addColumn<bool>("flush");
    QTest::addColumn<bool>("warnings");

    // The first argument is the program's path. This one contains "-d" in "build-debug" and must
    // not turn debug mode on.
    QTest::newRow("none") << QStringList{QStringLiteral("/opt/build-debug/lumeport")} << false << false << true;
    QTest::newRow("-d") << QStringList{QStringLiteral("x"), QStringLiteral("-d")} << true << false << true;
    QTest::newRow("--debug") << QStringList{QStringLiteral("x"), QStringLiteral("--debug")} << true << false << true;
    // Switches may be run together as long as each keeps its dash. "-d-f" sets both, while "-df"
    // in the next row contains "-d" but no "-f" and sets debug alone.
    QTest::newRow("-d-f together") << QStringList{QStringLiteral("x"), QStringLiteral("-d-f")} << true << true << true;
    QTest::newRow("-df") << QStringList{QStringLiteral("x"), QStringLiteral("-df")} << true << false << true;
    QTest::newRow("upper case") << QStringList{QStringLiteral("x"), QStringLiteral("-D"), QStringLiteral("-F"), QStringLiteral("-W")}
                                << false << false << true;
    // Warnings are on by default, and "-w" is the switch that turns them off.
    QTest::newRow("-w last") << QStringList{QStringLiteral("x"), QStringLiteral("-f"), QStringLiteral("-w")} << false << true << false;
}

void tst_ServerStartup::switches()
{
    QFETCH(QStringList, args);
    // These flags outlive a call, so they are put back to their defaults; otherwise a row would
    // inherit what the previous one switched on.
    debugMode = false;
    flushSockets = false;
    logWarnings = true;
    readSwitches(args);
    QTEST(debugMode, "debug");
    QTEST(flushSockets, "flush");
    QTEST(logWarnings, "warnings");
}

void tst_ServerStartup::databaseFailures_data()
{
    // Each setup is an action and a file name separated by one space, which databaseFailures()
    // splits and carries out.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no lumeport.db") << "rm lumeport.db"
                                    << "Database file lumeport.db does not exist";
    QTest::newRow("no sessions.db") << "rm sessions.db" << "Database file sessions.db does not exist";
    // SQLite accepts a file of zero length as a valid database without tables, so this fails on
    // the missing structure and not on opening.
    QTest::newRow("empty lumeport.db") << "empty lumeport.db" << "Database structure corruption";
    QTest::newRow("garbage lumeport.db") << "garbage lumeport.db" << "Database structure corruption";
    QTest::newRow("sessions.db without table") << "drop sessions.db" << "Database structure corruption";
    // A directory in the file's place: the name exists, so the failure has to come from opening it
    // and not from the check for a missing file.
    QTest::newRow("lumeport.db unopenable") << "dir lumeport.db" << "Unable to open the database file from a disk.";
}

// Damages one file of a complete installation and expects the server to end by itself with code 1,
// giving the reason both in its output and in the log. It is started without "-d", so the message
// must not depend on debug mode.
void tst_ServerStartup::databaseFailures()
{
    QFETCH(QString, setup);
    QFETCH(QString, expected);
    install();
    const QStringList step = setup.split(QLatin1Char(' '));
    const QString file = m_dir->filePath(step.at(1));
    if (step.at(0) == QLatin1String("rm")) {
        QVERIFY(QFile::remove(file));
    } else if (step.at(0) == QLatin1String("empty") || step.at(0) == QLatin1String("garbage")) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        if (step.at(0) == QLatin1String("garbage"))
            f.write(QByteArray(4096, '\x5a'));
    } else if (step.at(0) == QLatin1String("drop")) {
        // Leaves a readable database that merely lacks a table the server needs.
        QVERIFY(TestDatabases::exec(file, QStringLiteral("DROP TABLE SessionsView;")));
    } else if (step.at(0) == QLatin1String("dir")) {
        // The file has to go first, since a directory cannot be created under a name in use.
        QVERIFY(QFile::remove(file));
        QVERIFY(QDir(m_dir->path()).mkdir(step.at(1)));
    }
    startServer();
    QVERIFY(m_server->waitForFinished(60000));
    const QByteArray output = m_server->readAll();
    QCOMPARE(m_server->exitCode(), 1);
    QVERIFY2(output.contains(expected.toUtf8()), output.constData());
    QFile log(m_dir->filePath(QStringLiteral("lumeport.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().contains(expected.toUtf8()));
    // Nothing is saved when start-up fails.
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("config/Varnholt/Lumeport.conf"))));
}

// The plain life of a server: both ports accept a connection, SIGTERM ends it with code 0 while
// those two connections are still open, and the log and settings are left behind.
void tst_ServerStartup::startsListensAndQuitsOnSigterm()
{
    install();
    int srv = 0;
    int app = 0;
    startListening(srv, app);
    if (QTest::currentTestFailed())
        return;
    QTcpSocket phone;
    phone.connectToHost(QHostAddress::LocalHost, quint16(srv));
    QVERIFY(phone.waitForConnected(30000));
    QTcpSocket application;
    application.connectToHost(QHostAddress::LocalHost, quint16(app));
    QVERIFY(application.waitForConnected(30000));

    const QByteArray output = stopServer();
    QCOMPARE(m_server->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_server->exitCode(), 0);
    QVERIFY2(output.contains("TCP server is running"), output.constData());

    QFile log(m_dir->filePath(QStringLiteral("lumeport.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray content = log.readAll();
    QVERIFY(content.startsWith("Debug:\t"));
    QVERIFY(content.contains("\"TCP server is running \""));
    // The last line is complete, so the log was not cut off in the middle of a write.
    QVERIFY(content.endsWith("\r\n"));
    QSettings saved(m_dir->filePath(QStringLiteral("config/Varnholt/Lumeport.conf")), QSettings::IniFormat);
    QVERIFY(saved.contains(QStringLiteral("logFileCurrentPos")));
}

void tst_ServerStartup::takenPhonesPortReported()
{
    install();
    QTcpServer blocker;
    // Port 0 lets the system choose a free port. The blocker keeps it until the test returns, so
    // the server is certain to find it taken.
    QVERIFY(blocker.listen(QHostAddress::AnyIPv4, 0));
    writeConfig(blocker.serverPort(), freePort());
    startServer();
    QVERIFY(waitForPortsBound().contains("Unable to start TCP server"));
    // Failing to bind the phones' port does not end the server: it is still there to be stopped by
    // SIGTERM and exits with 0.
    const QByteArray output = stopServer();
    QCOMPARE(m_server->exitCode(), 0);
    QVERIFY(!output.contains("TCP server is running"));
}

// A configuration cut off inside a closing tag must be reported, must not prevent a clean run and
// exit, and must still be in place afterwards, byte for byte, rather than be overwritten.
void tst_ServerStartup::badConfigurationKeepsDefaults()
{
    install();
    QFile f(m_dir->filePath(QStringLiteral("lumeport.xml")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("<doc><entry term=\"SrvPort\">1</en");
    // Closing flushes the text to disk before the server reads it; the same object is opened again
    // below for the comparison.
    f.close();
    // Debug output with warnings switched off: the message about the file has to appear all the
    // same.
    startServer({QStringLiteral("-w-d")});
    QTRY_VERIFY_WITH_TIMEOUT(m_server->peek(1 << 20).contains("Error of reading the configuration file lumeport.xml"), 60000);
    stopServer();
    QCOMPARE(m_server->exitCode(), 0);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("<doc><entry term=\"SrvPort\">1</en"));
}

void tst_ServerStartup::cleanExitLeavesCompleteFiles()
{
    // A stopped server's database files, each copied alone, hold every row
    // committed while it ran: the phones' own records, written by their
    // threads, and rows committed beside the server, which wait in its log.
    install();
    setPhoneCredentials();
    if (QTest::currentTestFailed())
        return;
    const QString registry = m_dir->filePath(QStringLiteral("lumeport.db"));
    const QString sessions = m_dir->filePath(QStringLiteral("sessions.db"));
    const QString phoneRows = QStringLiteral("SELECT COUNT(*) FROM IPSets WHERE IPAddr = '127.0.0.1'");
    const QString viewRows = QStringLiteral("SELECT COUNT(*) FROM SessionsView WHERE hwid LIKE 'exit%'");
    // The starting point: the database has no row for this address yet, so the rows counted later
    // come from this run.
    QCOMPARE(countRows(registry, phoneRows), 0);
    int srv = 0;
    int app = 0;
    startListening(srv, app);
    if (QTest::currentTestFailed())
        return;

    const int phones = 30;
    // Keeps all the sockets alive to the end of the test, so that the server is stopped with its
    // phones still connected.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < phones; ++i) {
        held.push_back(std::make_unique<QTcpSocket>());
        QTcpSocket &phone = *held.back();
        phone.connectToHost(QHostAddress::LocalHost, quint16(srv));
        QVERIFY(phone.waitForConnected(30000));
        // Distinct hardware ids of model 1 ("...21").
        phone.write("APPCONFIG\r\nx-user: phone\r\nx-password: s3cret\r\nx-hwid: xAy" + QByteArray::number(200000 + i)
                    + "21\r\nx-fwvers: 1.0\r\nx-ittype: 7\r\n\r\n");
        QByteArray reply;
        QDeadlineTimer deadline(30000);
        // Reads up to the end of the headers, for at most about 30 seconds; a whole second without
        // data ends the loop as well, and the reply is then judged as it stands.
        while (!reply.contains("\r\n\r\n") && !deadline.hasExpired() && phone.waitForReadyRead(1000))
            reply += phone.readAll();
        QVERIFY2(reply.startsWith("HTTP/1.0 200 OK"), reply.constData());
    }
    // Polled, because a phone may have its answer before its record is committed. The thirty
    // distinct hardware ids give thirty rows for the one address.
    QTRY_COMPARE_WITH_TIMEOUT(countRows(registry, phoneRows), phones, 30000);
    // The recursive query yields 1 to 30, so the rows are named "exit1" to "exit30", which is what
    // the LIKE pattern in viewRows matches.
    QVERIFY(TestDatabases::exec(sessions, QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30) "
                                                         "INSERT INTO SessionsView (rType, SessionId, hwid, Description) "
                                                         "SELECT 1, '1', 'exit' || i, '' FROM n;")));
    // Shows that both databases are in write-ahead log mode with their logs present; without this,
    // finding no log after the stop would prove nothing.
    QVERIFY(QFile::exists(registry + QStringLiteral("-wal")));
    QVERIFY(QFile::exists(sessions + QStringLiteral("-wal")));

    stopServer();
    QCOMPARE(m_server->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_server->exitCode(), 0);
    // SQLite merges the log into the database and deletes it when the last connection closes
    // properly, so a leftover file would mean a connection was not closed.
    QVERIFY(!QFile::exists(registry + QStringLiteral("-wal")));
    QVERIFY(!QFile::exists(sessions + QStringLiteral("-wal")));
    QTemporaryDir copyDir;
    // Only the main file is copied. A row that existed solely in the log would be missing from the
    // copy and show up in the counts below.
    QVERIFY(QFile::copy(registry, copyDir.filePath(QStringLiteral("lumeport.db"))));
    QVERIFY(QFile::copy(sessions, copyDir.filePath(QStringLiteral("sessions.db"))));
    QCOMPARE(countRows(copyDir.filePath(QStringLiteral("lumeport.db")), phoneRows), phones);
    QCOMPARE(countRows(copyDir.filePath(QStringLiteral("sessions.db")), viewRows), 30);
}

void tst_ServerStartup::outputNeverRead_data()
{
    QTest::addColumn<bool>("logFile"); // the log rather than standard error
    QTest::newRow("standard error") << false;
    QTest::newRow("the log file") << true;
}

void tst_ServerStartup::outputNeverRead()
{
    // Standard error a pipe that no one reads, as a terminal paused or a
    // pager left waiting, or a log file on storage that stopped answering:
    // the server serves its phones all the same, and a stop ends it with
    // whole files.
    QFETCH(bool, logFile);
    install();
    setPhoneCredentials();
    if (QTest::currentTestFailed())
        return;
    const QString logPath = m_dir->filePath(QStringLiteral("lumeport.log"));
    int pipe[2];
    if (logFile) {
        // A named pipe takes the log's place before the server starts, so the server opens it as
        // if it were its log file.
        QCOMPARE(::mkfifo(QFile::encodeName(logPath).constData(), 0600), 0);
        // Held open, so that the server's writes go into the pipe.
        pipe[0] = ::open(QFile::encodeName(logPath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(pipe[0] >= 0);
        // Marks that there is no write end to pass on or to close here.
        pipe[1] = -1;
    } else {
        // Created without close-on-exec so that the child inherits the write end; the next line
        // then sets the flag on the read end alone.
        QCOMPARE(::pipe2(pipe, 0), 0);
        ::fcntl(pipe[0], F_SETFD, FD_CLOEXEC);
    }
    // The smallest a pipe is made: the server's first lines fill it.
    ::fcntl(pipe[0], F_SETPIPE_SZ, 4096);
    // The kernel may round the requested size up, so the real capacity is read back for the
    // comparison further down.
    const int pipeSize = ::fcntl(pipe[0], F_GETPIPE_SZ);
    int srv = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        srv = freePort();
        writeConfig(srv, freePort());
        // The port conflict is looked for where the server can still be heard: in its output when
        // the log is blocked, in the log when standard error is.
        if (logFile) {
            startServer({QStringLiteral("-d")});
            if (!waitForPortsBound().contains("already in use"))
                break;
        } else {
            // A log left by the previous attempt would satisfy waitUntilLogged() before the new
            // server had written anything.
            QFile::remove(logPath);
            // The shell points standard error at the inherited descriptor, so with descriptor 7
            // the redirection reads "2>&7". Because of exec the server replaces the shell and
            // keeps its process id, which is where the signals go.
            startProgram(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exec \"$0\" -d 2>&%1").arg(pipe[1]),
                                                m_dir->filePath(QStringLiteral("lumeport"))});
            waitUntilLogged();
            QFile log(logPath);
            if (!log.open(QIODevice::ReadOnly) || !log.readAll().contains("already in use"))
                break;
        }
        stopServer();
    }
    // Closed only after the loop, since each new attempt has to inherit it.
    if (pipe[1] >= 0)
        ::close(pipe[1]);
    QVERIFY(m_server->state() == QProcess::Running);

    // Uses ids 300000 to 300039; the later phone has 300100, so it is a new one to the server.
    PhoneCrowd first(srv, 40, 300000);
    QTRY_VERIFY_WITH_TIMEOUT(first.allServed(), 60000);
    QCOMPARE(first.served(), 40);
    // And one more once the crowd is in.
    PhoneCrowd late(srv, 1, 300100);
    QTRY_VERIFY_WITH_TIMEOUT(late.allServed(), 60000);
    QCOMPARE(late.served(), 1);
    // Nothing was read, and the server had more to write than the pipe holds.
    int unread = 0;
    // FIONREAD gives the number of bytes waiting in the pipe without taking any out.
    QCOMPARE(::ioctl(pipe[0], FIONREAD, &unread), 0);
    QVERIFY(unread > 0);
    // With "-d" the log holds the same lines as standard error, so its size tells how much the
    // server had to write: for a pipe of 4096 bytes, more than 16384. The other row has no such
    // file to measure.
    if (!logFile)
        QVERIFY(QFileInfo(logPath).size() > 4 * pipeSize);

    ::kill(pid_t(m_server->processId()), SIGTERM);
    // The read end stays open during the wait, because closing it would make a blocked write fail
    // and so release the server. The result is kept in a variable so that the pipe is closed
    // before a check can leave the function.
    const bool ended = m_server->waitForFinished(60000);
    ::close(pipe[0]);
    QVERIFY2(ended, "the server did not end on SIGTERM");
    QCOMPARE(m_server->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_server->exitCode(), 0);
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("lumeport.db-wal"))));
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("sessions.db-wal"))));
}

void tst_ServerStartup::logPositionSavedAfterTheLastLine()
{
    // A ring log, and phones whose threads trace as the server stops: the
    // next run writes from the saved position on, so no line of this run
    // may stand after it.
    install();
    setPhoneCredentials();
    if (QTest::currentTestFailed())
        return;
    {
        QFile log(m_dir->filePath(QStringLiteral("lumeport.log")));
        QVERIFY(log.open(QIODevice::WriteOnly));
        // One byte beyond the ring limit, so the log is already over its size when the server
        // opens it. The filler holds no line end, which the last check relies on.
        QVERIFY(log.write(QByteArray(int(LogRingLimit) + 1, 'x')) == LogRingLimit + 1);
    }
    int srv = 0;
    int app = 0;
    startListening(srv, app);
    if (QTest::currentTestFailed())
        return;
    PhoneCrowd phones(srv, 20, 400000);
    QTRY_VERIFY_WITH_TIMEOUT(phones.allServed(), 60000);
    QCOMPARE(phones.served(), 20);
    stopServer();
    QCOMPARE(m_server->exitCode(), 0);

    QSettings saved(m_dir->filePath(QStringLiteral("config/Varnholt/Lumeport.conf")), QSettings::IniFormat);
    // The default of -1 makes a missing entry fail the check for a positive position.
    const int position = saved.value(QStringLiteral("logFileCurrentPos"), -1).toInt();
    QFile log(m_dir->filePath(QStringLiteral("lumeport.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray content = log.readAll();
    // The saved position is an offset into the file and has to fall exactly behind a complete
    // line.
    QVERIFY2(position > 0 && content.left(position).endsWith("\r\n"), qPrintable(QString::number(position)));
    // The phones' threads and the listener traced as they ended.
    QVERIFY(content.left(position).contains("~CTcpServer"));
    // Behind the position only filler may remain. As that has no line end, any found there belongs
    // to a line written after the position was saved, and the failure message shows it.
    const int after = content.indexOf("\r\n", position);
    QVERIFY2(after < 0, content.mid(position, after - position).constData());
}

void tst_ServerStartup::readOnlyFolder_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<bool>("starts");
    QTest::newRow("after a clean exit") << "stopped" << true;
    QTest::newRow("after a killed run") << "killed" << true;
    // SQLite needs a shared memory file beside a database in this mode and cannot create one in a
    // read-only folder, so the server is expected to refuse to start.
    QTest::newRow("log mode left without its shared memory") << "log mode" << false;
}

void tst_ServerStartup::readOnlyFolder()
{
    // A folder mounted read-only in a mount namespace of the server's own.
    QFETCH(QString, before);
    QFETCH(bool, starts);
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty())
        QSKIP("unshare is not installed");
    // Binds the folder onto itself and makes that mount read-only; "$0" is the folder, passed as
    // the argument after the script. The text ends in "&&", so whatever is appended runs only if
    // both mounts worked. The test process lies outside the namespace and can go on writing to the
    // folder.
    const QString readOnly = QStringLiteral("mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" \"$0\" && ");
    // A trial run: the inverted touch succeeds only if the folder really refuses a new file.
    // Lacking the rights to mount gives a non-zero code too, and the test is skipped.
    if (QProcess::execute(unshare, {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                                    readOnly + QStringLiteral("! touch \"$0/x\" 2>/dev/null"), m_dir->path()}) != 0)
        QSKIP("no read-only mount can be made here");

    install();
    if (before == QLatin1String("log mode")) {
        // What another program, or an earlier version, may leave behind.
        QVERIFY(TestDatabases::exec(m_dir->filePath(QStringLiteral("lumeport.db")), QStringLiteral("PRAGMA journal_mode=WAL;")));
    } else {
        // A first run in the still writable folder leaves the files as a stopped or a killed
        // server would.
        int srv = 0;
        int app = 0;
        startListening(srv, app);
        if (QTest::currentTestFailed())
            return;
        ::kill(pid_t(m_server->processId()), before == QLatin1String("killed") ? SIGKILL : SIGTERM);
        QVERIFY(m_server->waitForFinished(20000));
    }

    int srv = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Ports picked free may be taken before the server binds them.
        srv = freePort();
        writeConfig(srv, freePort());
        // unshare runs the shell in its own process and the shell does the same with the server,
        // so processId() is the server's and stopServer() reaches it.
        startProgram(unshare, {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                               readOnly + QStringLiteral("exec \"$0/lumeport\" -d"), m_dir->path()});
        // The last one stays, so that a failure shows its output.
        if (!starts || attempt == 4 || !waitForPortsBound().contains("already in use"))
            break;
        stopServer();
    }
    if (starts) {
        waitUntilRunning();
        if (QTest::currentTestFailed())
            return;
        QTcpSocket phone;
        phone.connectToHost(QHostAddress::LocalHost, quint16(srv));
        QVERIFY(phone.waitForConnected(10000));
        const QByteArray output = stopServer();
        QCOMPARE(m_server->exitCode(), 0);
        // Listening is not enough: the databases must also have been opened from the read-only
        // folder without a complaint.
        QVERIFY2(!output.contains("Cannot open database"), output.constData());
        QVERIFY2(!output.contains("Database structure corruption"), output.constData());
    } else {
        // No signal is sent here; the server has to give up by itself.
        QVERIFY(m_server->waitForFinished(30000));
        const QByteArray output = m_server->readAll();
        QCOMPARE(m_server->exitCode(), 1);
        // One message, naming the folder and why.
        QVERIFY2(output.contains(QDir::toNativeSeparators(m_dir->path()).toUtf8() + " cannot be written"), output.constData());
        QVERIFY2(output.contains("write-ahead log mode"), output.constData());
        QVERIFY2(!output.contains("Database structure corruption"), output.constData());
    }
}

// Runs the tests under a QCoreApplication, which supplies the event loop for sockets and processes
// without needing a display.
QTEST_GUILESS_MAIN(tst_ServerStartup)
#include "tst_serverstartup.moc"
