/*
 * Checks how an application starts, logs and ends, partly by calling the framework functions in
 * this process and partly by running real child processes. Each test row gets a new temporary
 * folder from init, and the log, database, configuration and settings files involved all live
 * there. The program under test is a copied binary driven over a local socket and judged by its
 * exit code, output and leftover files. For the fatal-message test the executable starts itself
 * again, and main picks that role from an environment variable. The in-process tests share the
 * global switches debugMode and logWarnings, so they set them before use.
 */
#include "apploghandler.h"
#include "appprogram.h"
#include "appstartup.h"
#include "logwriter.h"
#include "programdir.h"
#include "qmsgheader.h"
#include "testdatabases.h"
#include "trace.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

// Start-up of an application: switches, the message handler, and the real
// notepad program run from a folder of its own against a fake server.
class tst_AppStartup : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void switches_data();
    void switches();
    void logFilter_data();
    void logFilter();
    void fatalMessageComesLast();
    void databaseFailures_data();
    void databaseFailures();
    void registersReconnectsAndQuitsOnSigterm();

private:
    void install(bool withDatabase = true);
    void startNotepad(const QStringList &args = {});
    QTcpSocket *accept(QTcpServer &server, int timeoutMs);
    QByteArray readExactly(QTcpSocket *s, int n);

    // Serves as the program folder: the copied binary, its database, log and config directory all
    // go here and vanish with the object.
    QScopedPointer<QTemporaryDir> m_dir;
    // Destroying the QProcess kills a program that is still running, so a test that fails half-way
    // leaves none behind.
    QScopedPointer<QProcess> m_app;
};

// Qt Test calls this before every test function and again before every data row, so no log or
// database carries over from one row to the next.
void tst_AppStartup::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    m_app.reset();
}

void tst_AppStartup::switches_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("debug");
    QTest::addColumn<bool>("warnings");

    QTest::newRow("none") << QStringList{"/opt/notepad"} << false << true;
    // The path contains both "-d" and "-w" as substrings, so this row fails if the first argument
    // is searched for switches.
    QTest::newRow("program path holds -d and -w") << QStringList{"/opt/my-data-w/notepad"} << false << true;
    QTest::newRow("-debug") << QStringList{"x", "-debug"} << true << true;
    QTest::newRow("--d") << QStringList{"x", "--d"} << true << true;
    // The switches pull in opposite directions: -d turns debug lines on, while -w turns warnings
    // off.
    QTest::newRow("-d -w") << QStringList{"x", "-d", "-w"} << true << false;
    QTest::newRow("-w") << QStringList{"x", "-w"} << false << false;
    QTest::newRow("upper case") << QStringList{"x", "-D", "-W"} << false << true;
}

void tst_AppStartup::switches()
{
    QFETCH(QStringList, args);
    // Both globals keep their values between rows, so they are put back to the defaults first.
    // Otherwise the "none" row could pass or fail on what an earlier row left.
    debugMode = false;
    logWarnings = true;
    readSwitches(args);
    QTEST(debugMode, "debug");
    QTEST(logWarnings, "warnings");
}

void tst_AppStartup::logFilter_data()
{
    // The first three columns are the filter's settings, the next two the message, and the last
    // the result. The number in square brackets at the start of a message is the tag that the
    // reader-trace filter looks at.
    QTest::addColumn<bool>("debug");
    QTest::addColumn<bool>("warnings");
    QTest::addColumn<bool>("dropReaderTraces");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("line"); // expected log line without the time; empty: nothing written

    const int debugMsg = QtDebugMsg;
    const int warningMsg = QtWarningMsg;
    QTest::newRow("debug without -d") << false << true << false << debugMsg << "[ 1 ] hello" << "";
    QTest::newRow("debug with -d") << true << true << false << debugMsg << "[ 1 ] hello" << "Debug:\t[ 1 ] hello";
    QTest::newRow("warning") << false << true << false << warningMsg << "[ 1 ] bad" << "Warning:\t[ 1 ] bad";
    QTest::newRow("warning with -w") << false << false << false << warningMsg << "[ 1 ] bad" << "";
    // Debug mode wins over -w: with debug true and warnings false the warning is still written.
    QTest::newRow("-d and -w") << true << false << false << warningMsg << "[ 1 ] bad" << "Warning:\t[ 1 ] bad";
    QTest::newRow("reader trace, notepad") << true << true << false << debugMsg << "[ 101 ] msg" << "Debug:\t[ 101 ] msg";
    // A row is dropped here only when three things meet: the filter is on, the type is debug and
    // the tag is exactly 101. The next two rows change the tag or the type, and the line is
    // written again.
    QTest::newRow("reader trace, filtered") << true << true << true << debugMsg << "[ 101 ] msg" << "";
    QTest::newRow("tag 1010 not filtered") << true << true << true << debugMsg << "[ 1010 ] msg" << "Debug:\t[ 1010 ] msg";
    QTest::newRow("warning 101 not filtered") << false << true << true << warningMsg << "[ 101 ] w" << "Warning:\t[ 101 ] w";
}

void tst_AppStartup::logFilter()
{
    QFETCH(bool, debug);
    QFETCH(bool, warnings);
    QFETCH(bool, dropReaderTraces);
    QFETCH(int, type);
    QFETCH(QString, message);
    QFETCH(QString, line);

    AppProgram program;
    // The filter is a property of the program description, not a switch, so it has to be in place
    // through setAppProgram before the handler is called.
    program.dropReaderTraces = dropReaderTraces;
    setAppProgram(program);
    setProgramDir(m_dir->path());
    setLogFileName(QStringLiteral("paging.log"));
    debugMode = debug;
    logWarnings = warnings;
    // The handler is called directly instead of being installed, so Qt Test's own messages do not
    // end up in the log being checked.
    logMessageHandler(QtMsgType(type), QMessageLogContext(), message);
    // Lines are written apart from the handler call, so the file can only be judged after the
    // queue has been flushed.
    flushLogLines();
    // Back to the defaults before the first check, since a failing check returns from the function
    // at once.
    debugMode = false;
    logWarnings = true;

    QFile log(m_dir->filePath(QStringLiteral("paging.log")));
    // A suppressed message must not even create the log file; an empty file would fail here.
    if (line.isEmpty()) {
        QVERIFY(!log.exists());
        return;
    }
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray content = log.readAll();
    // "Level:\t" then "dd.MM.yy hh:mm:ss:zzz\t" then the message.
    const QList<QByteArray> fields = content.trimmed().split('\t');
    // Three fields also prove that one line was written: a second line would bring two more tabs
    // and give five fields.
    QCOMPARE(fields.size(), 3);
    // The time is left out of the comparison because it changes with each run. For
    // "Debug:\t<time>\t[ 1 ] hello" the joined text is "Debug:\t[ 1 ] hello"; the time is only
    // checked for its format below.
    QCOMPARE(fields.at(0) + '\t' + fields.at(2), line.toUtf8());
    QVERIFY(QDateTime::fromString(QString::fromLatin1(fields.at(1)), QStringLiteral("dd.MM.yy hh:mm:ss:zzz")).isValid());
}

// The child is this same executable. The two variables are set in its environment only, and the
// first of them makes its main call endingOnFatal instead of running the tests.
void tst_AppStartup::fatalMessageComesLast()
{
    // An application that ends on a fatal message while its warnings still
    // wait for a slow disk: every warning is in the log, in order, the fatal
    // line last.
    const int lines = 500;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("APPSTARTUP_FATAL_DIR"), m_dir->path());
    env.insert(QStringLiteral("APPSTARTUP_FATAL_LINES"), QString::number(lines));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(60000));
    // qFatal aborts the process, so a normal exit would mean that the child never got to its fatal
    // message.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    QFile log(m_dir->filePath(QStringLiteral("paging.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> written = log.readAll().split('\n');
    // With 500 warnings the split gives 502 pieces: the warnings at 0 to 499, the fatal line at
    // 500, and the empty piece behind the last line break.
    QCOMPARE(written.size(), lines + 2);
    // Lines end in "\r\n", so each piece keeps its "\r". The blank before it comes from the
    // stream, which puts one after the number.
    for (int i = 0; i < lines; ++i)
        QVERIFY2(written.at(i).startsWith("Warning:\t") && written.at(i).endsWith(" warning " + QByteArray::number(i) + " \r"),
                 written.at(i).constData());
    QVERIFY2(written.at(lines).startsWith("Fatal:\t") && written.at(lines).endsWith("\tthe end\r"), written.at(lines).constData());
    // The handler also echoes to standard error, with the same count and order but a plain line
    // feed, hence no "\r" in the comparison.
    const QList<QByteArray> echoed = child.readAllStandardError().split('\n');
    QCOMPARE(echoed.size(), lines + 2);
    QCOMPARE(echoed.at(lines), QByteArray("Fatal: the end"));
}

// Copies the built program into the test folder, so that it finds its files there and not in the
// build directory. Without a database the caller decides what stands at notepad.db.
void tst_AppStartup::install(bool withDatabase)
{
    const QString exe = m_dir->filePath(QStringLiteral("notepad"));
    QVERIFY(QFile::copy(QStringLiteral(LUMEPORT_BIN_DIR "/notepad"), exe));
    QFile::setPermissions(exe, QFile::permissions(exe) | QFile::ExeOwner);
    if (withDatabase)
        QVERIFY(TestDatabases::create(m_dir->path(), QStringLiteral("notepad.db"), QStringLiteral("notepad.sql")));
}

void tst_AppStartup::startNotepad(const QStringList &args)
{
    m_app.reset(new QProcess);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the program open its windows on a machine without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Sends the settings file into the test folder. This keeps the user's own settings out of the
    // test and gives the tests a known path to look at.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath(QStringLiteral("config")));
    m_app->setProcessEnvironment(env);
    // Standard error is merged in, so one readAll sees a message whichever channel it was printed
    // to.
    m_app->setProcessChannelMode(QProcess::MergedChannels);
    m_app->start(m_dir->filePath(QStringLiteral("notepad")), args);
    QVERIFY(m_app->waitForStarted());
}

// Blocks without an event loop, which works because the client is another process. The result is
// null when no connection comes in time, and the caller owns the socket.
QTcpSocket *tst_AppStartup::accept(QTcpServer &server, int timeoutMs)
{
    if (!server.hasPendingConnections())
        server.waitForNewConnection(timeoutMs);
    return server.nextPendingConnection();
}

// Returns fewer than n bytes after 60 seconds, which then fails the caller's comparison.
// waitForReadyRead also sends what was queued with write, as no event loop runs here to do it.
QByteArray tst_AppStartup::readExactly(QTcpSocket *s, int n)
{
    QElapsedTimer t;
    t.start();
    while (s->bytesAvailable() < n && t.elapsed() < 60000)
        s->waitForReadyRead(100);
    return s->read(n);
}

void tst_AppStartup::databaseFailures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("expected");

    QTest::newRow("missing") << "missing" << "Database file notepad.db does not exist";
    // SQLite accepts a file of zero bytes as a database without tables, so this case is found by
    // the structure check and not on opening.
    QTest::newRow("empty file") << "empty" << "Database structure corruption";
    QTest::newRow("no Slides") << "drop" << "Database structure corruption";
    // A directory of that name passes an existence check but cannot be opened as a database.
    QTest::newRow("folder") << "folder" << "Unable to open the database file from a disk.";
}

void tst_AppStartup::databaseFailures()
{
    QFETCH(QString, setup);
    QFETCH(QString, expected);
    // Only the "drop" case starts from a complete database; the other cases need the name
    // notepad.db to be free.
    install(setup == QLatin1String("drop"));
    const QString db = m_dir->filePath(QStringLiteral("notepad.db"));
    if (setup == QLatin1String("empty")) {
        // Opening for writing creates the file with no content, and the end of the block closes it
        // before the program starts.
        QFile f(db);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (setup == QLatin1String("drop")) {
        QVERIFY(TestDatabases::exec(db, QStringLiteral("DROP TABLE Slides;")));
    } else if (setup == QLatin1String("folder")) {
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("notepad.db")));
    }
    startNotepad();
    QVERIFY(m_app->waitForFinished(20000));
    const QByteArray output = m_app->readAll();
    QCOMPARE(m_app->exitCode(), 1);
    QVERIFY2(output.contains(expected.toUtf8()), output.constData());
    QVERIFY(!output.contains("wexbalmur"));
    if (setup == QLatin1String("missing"))
        QVERIFY(!QFile::exists(db)); // never created by the program
    // A start that fails must leave no settings behind, in contrast to the orderly end in the next
    // test.
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("config/Varnholt/Notepad.conf"))));
}

void tst_AppStartup::registersReconnectsAndQuitsOnSigterm()
{
    install();
    QTcpServer server;
    // Port 0 makes the system choose a free port, which the program then learns from notepad.xml.
    // The block around the file closes it, so the text is on disk before the start.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    {
        QFile f(m_dir->filePath(QStringLiteral("notepad.xml")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("<doc><entry term=\"SrvPort\">%1</entry></doc>").arg(server.serverPort()).toUtf8());
    }
    startNotepad({QStringLiteral("-d")});

    QScopedPointer<QTcpSocket> client(accept(server, 10000));
    QVERIFY(client);
    // A 16-byte header and its body: length 7, then zeros for the application id, the session id
    // length and the remaining fields, then the seven letters of the name.
    const QByteArray registration = QByteArray::fromHex("00000007" "00000000" "00000000" "00" "00" "0000") + "Notepad";
    QCOMPARE(readExactly(client.data(), registration.size()), registration);

    QMSG_HEADER h;
    h.appID = 2;
    client->write(QMsg::encode(h, QByteArray(), QByteArray()));
    // A phone model the database does not know: the application closes the session at once.
    h.Channel = 1;
    h.Msg = MSG_SESSIONSTARTED;
    h.setType = 7;
    client->write(QMsg::encode(h, "10.0.0.7:1200", QByteArray()));
    // Only the message code changes, so the expected answer carries the same application, channel,
    // model 7 and session id as the start message.
    h.Msg = MSG_SESSIONCLOSED;
    const QByteArray closed = QMsg::encode(h, "10.0.0.7:1200", QByteArray());
    QCOMPARE(readExactly(client.data(), closed.size()), closed);

    // The server goes away; the application comes back by itself.
    client->disconnectFromHost();
    client.reset(accept(server, 10000));
    QVERIFY(client);
    QCOMPARE(readExactly(client.data(), registration.size()), registration);
    // Committed beside the running application, so they wait in its log
    // (the database went on the write-ahead log).
    const QString dbPath = m_dir->filePath(QStringLiteral("notepad.db"));
    QVERIFY(TestDatabases::exec(dbPath, QStringLiteral("INSERT INTO DirNumbers (DN) VALUES ('701'), ('702'), ('703');")));
    // SQLite removes this file when the last connection closes, so finding it shows that the
    // program still holds the database open.
    QVERIFY(QFile::exists(dbPath + QStringLiteral("-wal")));

    ::kill(pid_t(m_app->processId()), SIGTERM);
    QVERIFY(m_app->waitForFinished(60000));
    // Unhandled, SIGTERM would count as a crash exit. A normal exit with code 0, the destructor's
    // trace in the log and the saved settings together show an orderly shutdown.
    QCOMPARE(m_app->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_app->exitCode(), 0);

    QFile log(m_dir->filePath(QStringLiteral("notepad.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray content = log.readAll();
    QVERIFY(content.contains("The application connected"));
    QVERIFY(content.contains("Session object creation fails for the peer"));
    QVERIFY(content.contains("Connection was disconnected."));
    QVERIFY(content.contains("~mainWdgtImpl"));
    QVERIFY(!content.contains("wexbalmur"));
    QSettings saved(m_dir->filePath(QStringLiteral("config/Varnholt/Notepad.conf")), QSettings::IniFormat);
    QVERIFY(saved.value(QStringLiteral("logFileCurrentPos")).isValid());

    // The file alone holds what was committed: no log is left beside it.
    QVERIFY(!QFile::exists(dbPath + QStringLiteral("-wal")));
    QTemporaryDir copyDir;
    // Only the main file is copied, so rows that had stayed in a side file would be missing from
    // the count. The pattern '70_' matches 701, 702 and 703, hence 3.
    QVERIFY(QFile::copy(dbPath, copyDir.filePath(QStringLiteral("copy.db"))));
    QProcess count;
    count.start(QStringLiteral("sqlite3"), {copyDir.filePath(QStringLiteral("copy.db")),
                                            QStringLiteral("SELECT COUNT(*) FROM DirNumbers WHERE DN LIKE '70_'")});
    QVERIFY(count.waitForFinished(30000));
    QCOMPARE(count.readAllStandardOutput().trimmed(), QByteArray("3"));

    // Back on its own journal, which a read-only folder can serve.
    QFile db(dbPath);
    QVERIFY(db.open(QIODevice::ReadOnly));
    const QByteArray header = db.read(20);
    QCOMPARE(header.size(), 20);
    // Bytes 18 and 19 of an SQLite file are its write and read format versions: 1 stands for the
    // rollback journal, 2 for the write-ahead log.
    QCOMPARE(int(header.at(18)), 1);
    QCOMPARE(int(header.at(19)), 1);
}

namespace {
// Given to the log writer as its hook, this delays it by 20 ms per call, so warnings pile up
// faster than they are written.
void slowBatch()
{
    QThread::msleep(20);
}

// The program of fatalMessageComesLast.
int endingOnFatal(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    setAppProgram(AppProgram());
    // Folder and file name are set before the handler is installed, so the first message already
    // has its log file.
    setProgramDir(qEnvironmentVariable("APPSTARTUP_FATAL_DIR"));
    setLogFileName(QStringLiteral("paging.log"));
    qInstallMessageHandler(logMessageHandler);
    setLogWriterHook(slowBatch);
    const int lines = qEnvironmentVariableIntValue("APPSTARTUP_FATAL_LINES");
    for (int i = 0; i < lines; ++i)
        TRACE_W(1, "") << "warning" << i;
    // Does not return, which is why the function has no return statement. The handler has to write
    // out the waiting warnings before the process aborts.
    qFatal("the end");
}
}

int main(int argc, char *argv[])
{
    // Tested before any application object exists, since a process may have only one and the child
    // makes its own QCoreApplication. The rest of main does by hand what QTEST_MAIN would
    // generate.
    if (qEnvironmentVariableIsSet("APPSTARTUP_FATAL_DIR"))
        return endingOnFatal(argc, argv);
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    tst_AppStartup test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_appstartup.moc"
