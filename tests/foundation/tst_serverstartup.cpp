#include "startup.h"
#include "testdatabases.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

// Runs the real server from a folder of its own, as an installation would.
class tst_ServerStartup : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void switches_data();
    void switches();
    void databaseFailures_data();
    void databaseFailures();
    void startsListensAndQuitsOnSigterm();
    void takenPhonesPortReported();
    void badConfigurationKeepsDefaults();

private:
    void install(bool withDatabases = true);
    void writeConfig(int srvPort, int appPort);
    void startServer(const QStringList &args = {});
    QByteArray waitForPortsBound();
    void startListening(int &srvPort, int &appPort);
    QByteArray stopServer();
    static int freePort();

    QScopedPointer<QTemporaryDir> m_dir;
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
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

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

void tst_ServerStartup::writeConfig(int srvPort, int appPort)
{
    QFile f(m_dir->filePath(QStringLiteral("lumeport.xml")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("<doc><entry term=\"SrvPort\">%1</entry><entry term=\"AppPort\">%2</entry></doc>")
                .arg(srvPort).arg(appPort).toUtf8());
}

void tst_ServerStartup::startServer(const QStringList &args)
{
    m_server.reset(new QProcess);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath(QStringLiteral("config")));
    m_server->setProcessEnvironment(env);
    m_server->setProcessChannelMode(QProcess::MergedChannels);
    m_server->start(m_dir->filePath(QStringLiteral("lumeport")), args);
    QVERIFY(m_server->waitForStarted());
}

// The output up to the server's attempt at binding the phones' port (it
// binds the applications' one first), or up to its end.
QByteArray tst_ServerStartup::waitForPortsBound()
{
    QTest::qWaitFor([this] {
        const QByteArray output = m_server->peek(1 << 20);
        return m_server->state() != QProcess::Running || output.contains("TCP server is running")
            || output.contains("Unable to start TCP server");
    }, 60000);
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
        if (output.contains("TCP server is running") && !output.contains("Unable to start"))
            return;
        stopServer();
        if (!output.contains("already in use"))
            break;
    }
    QFAIL(output.constData());
}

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

    QTest::newRow("none") << QStringList{QStringLiteral("/opt/build-debug/lumeport")} << false << false << true;
    QTest::newRow("-d") << QStringList{QStringLiteral("x"), QStringLiteral("-d")} << true << false << true;
    QTest::newRow("--debug") << QStringList{QStringLiteral("x"), QStringLiteral("--debug")} << true << false << true;
    QTest::newRow("-d-f together") << QStringList{QStringLiteral("x"), QStringLiteral("-d-f")} << true << true << true;
    QTest::newRow("-df") << QStringList{QStringLiteral("x"), QStringLiteral("-df")} << true << false << true;
    QTest::newRow("upper case") << QStringList{QStringLiteral("x"), QStringLiteral("-D"), QStringLiteral("-F"), QStringLiteral("-W")}
                                << false << false << true;
    QTest::newRow("-w last") << QStringList{QStringLiteral("x"), QStringLiteral("-f"), QStringLiteral("-w")} << false << true << false;
}

void tst_ServerStartup::switches()
{
    QFETCH(QStringList, args);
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
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no lumeport.db") << "rm lumeport.db"
                                    << "Database file lumeport.db does not exist";
    QTest::newRow("no sessions.db") << "rm sessions.db" << "Database file sessions.db does not exist";
    QTest::newRow("empty lumeport.db") << "empty lumeport.db" << "Database structure corruption";
    QTest::newRow("garbage lumeport.db") << "garbage lumeport.db" << "Database structure corruption";
    QTest::newRow("sessions.db without table") << "drop sessions.db" << "Database structure corruption";
    QTest::newRow("lumeport.db unopenable") << "dir lumeport.db" << "Unable to open the database file from a disk.";
}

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
        QVERIFY(TestDatabases::exec(file, QStringLiteral("DROP TABLE SessionsView;")));
    } else if (step.at(0) == QLatin1String("dir")) {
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
    QVERIFY(content.endsWith("\r\n"));
    QSettings saved(m_dir->filePath(QStringLiteral("config/Varnholt/Lumeport.conf")), QSettings::IniFormat);
    QVERIFY(saved.contains(QStringLiteral("logFileCurrentPos")));
}

void tst_ServerStartup::takenPhonesPortReported()
{
    install();
    QTcpServer blocker;
    QVERIFY(blocker.listen(QHostAddress::AnyIPv4, 0));
    writeConfig(blocker.serverPort(), freePort());
    startServer();
    QVERIFY(waitForPortsBound().contains("Unable to start TCP server"));
    const QByteArray output = stopServer();
    QCOMPARE(m_server->exitCode(), 0);
    QVERIFY(!output.contains("TCP server is running"));
}

void tst_ServerStartup::badConfigurationKeepsDefaults()
{
    install();
    QFile f(m_dir->filePath(QStringLiteral("lumeport.xml")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("<doc><entry term=\"SrvPort\">1</en");
    f.close();
    startServer({QStringLiteral("-w-d")});
    QTRY_VERIFY_WITH_TIMEOUT(m_server->peek(1 << 20).contains("Error of reading the configuration file lumeport.xml"), 60000);
    stopServer();
    QCOMPARE(m_server->exitCode(), 0);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("<doc><entry term=\"SrvPort\">1</en"));
}

QTEST_GUILESS_MAIN(tst_ServerStartup)
#include "tst_serverstartup.moc"
