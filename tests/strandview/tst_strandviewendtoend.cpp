#include "minihttpserver.h"
#include "phonecontrolchannel.h"
#include "phonescreenchannel.h"
#include "testdatabases.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The whole road over real sockets: the real server and the real strandview
// run as processes from a folder of their own; a simulated phone whose number
// selects a page group opens Strandview, sees the page of a loopback web
// server, taps its dial link, is told to dial, and leaves.
class tst_StrandviewEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void phoneBrowsesAndDials();

private:
    static int freePort();
    void startProcess(QProcess &p, const QString &program, const QStringList &args = {});
    void settle(PhoneScreenChannel &screen);

    QTemporaryDir m_dir;
    QProcess m_server;
    QProcess m_strandview;
    MiniHttpServer m_web;
    int m_phonesPort = 0;
    QByteArray m_user = "phoneuser";
    QByteArray m_password = "e2e-secret";
};

int tst_StrandviewEndToEnd::freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

void tst_StrandviewEndToEnd::startProcess(QProcess &p, const QString &program, const QStringList &args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(m_dir.path());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(m_dir.filePath(program), args);
    QVERIFY2(p.waitForStarted(10000), qPrintable(program));
}

void tst_StrandviewEndToEnd::settle(PhoneScreenChannel &screen)
{
    int seen = screen.reader().updateTotal();
    QElapsedTimer quiet;
    quiet.start();
    QElapsedTimer total;
    total.start();
    while (quiet.elapsed() < 400 && total.elapsed() < 10000) {
        QTest::qWait(50);
        if (screen.reader().updateTotal() != seen) {
            seen = screen.reader().updateTotal();
            quiet.restart();
        }
    }
}

void tst_StrandviewEndToEnd::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QDir(m_dir.path()).mkpath("config");
    QVERIFY(m_web.listen(QHostAddress::LocalHost));
    // One link over the whole page: a tap anywhere on the page follows it.
    m_web.pages["/"] = "<html><body style='margin:0'><a href='/call.xgs' style='display:block;height:2000px'>"
                       "Call the desk</a></body></html>";
    m_web.pages["/call.xgs"] = "<phonedial><directorynumber>4711</directorynumber></phonedial>";

    for (const char *program : {"lumeport", "strandview"}) {
        const QString target = m_dir.filePath(program);
        QVERIFY(QFile::copy(QStringLiteral(LUMEPORT_BIN_DIR "/") + program, target));
        QFile::setPermissions(target, QFile::permissions(target) | QFile::ExeOwner);
    }
    QVERIFY(TestDatabases::create(m_dir.path(), "lumeport.db", "lumeport.sql"));
    QVERIFY(TestDatabases::create(m_dir.path(), "sessions.db", "sessions.sql"));
    QVERIFY(TestDatabases::create(m_dir.path(), "strandview.db", "strandview.sql"));
    QVERIFY(TestDatabases::exec(m_dir.filePath("strandview.db"),
        QString("INSERT INTO Urls (Id, Name, Url, addressLine, ProgressBar) VALUES (7, 'desk', '%1', 1, 1);"
                "INSERT INTO DNs (Group_Id, DN) VALUES (7, '5552');").arg(m_web.url("/"))));

    m_phonesPort = freePort();
    const int appPort = freePort();
    auto write = [this](const QString &name, const QString &entries) {
        QFile f(m_dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(("<?xml version=\"1.0\"?>\n<doc>\n" + entries + "</doc>\n").toUtf8());
    };
    write("lumeport.xml", QString("<entry term = \"SrvPort\">%1</entry>\n<entry term = \"AppPort\">%2</entry>\n"
                                  "<entry term = \"AllowedAppHosts\">127.0.0.1</entry>\n")
                              .arg(m_phonesPort).arg(appPort));
    write("strandview.xml", QString("<entry term = \"SrvPort\">%1</entry>\n").arg(appPort));

    QProcess credentials;
    startProcess(credentials, "lumeport", {"--set-phone-credentials", QString::fromLatin1(m_user)});
    credentials.write(m_password + "\n");
    credentials.closeWriteChannel();
    QVERIFY(credentials.waitForFinished(10000));
    QCOMPARE(credentials.exitCode(), 0);

    startProcess(m_server, "lumeport");
    startProcess(m_strandview, "strandview", {"-d"});
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += m_strandview.readAll()).contains("The application has been registered"), 20000);
}

void tst_StrandviewEndToEnd::cleanupTestCase()
{
    for (QProcess *p : {&m_strandview, &m_server}) {
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(5000)) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }
}

void tst_StrandviewEndToEnd::phoneBrowsesAndDials()
{
    const QByteArray hwid = "00AA11BB2227"; // model 4
    PhoneControlChannel::Identity id;
    id.user = m_user;
    id.password = m_password;
    id.hwid = hwid;
    PhoneControlChannel control(id);
    control.connectTo("127.0.0.1", quint16(m_phonesPort));
    QTRY_VERIFY_WITH_TIMEOUT(control.listComplete(), 10000);
    control.sendPrimeDn("5552");

    PhoneScreenChannel::Identity sidentity;
    sidentity.user = m_user;
    sidentity.password = m_password;
    sidentity.hwid = hwid;
    sidentity.application = "Gullwing";
    PhoneScreenChannel screen(sidentity, 4);
    QSignalSpy closed(&screen, &PhoneScreenChannel::closed);
    screen.connectTo("127.0.0.1", quint16(m_phonesPort));
    QTRY_VERIFY_WITH_TIMEOUT(screen.initialised(), 10000);

    // The number's page group brings the web server's page.
    QTRY_VERIFY_WITH_TIMEOUT(m_web.requested.contains("/"), 15000);
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += m_strandview.readAll()).contains("Page has been loaded"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(screen.reader().updateTotal() >= 1, 10000);
    settle(screen);
    QCOMPARE(screen.reader().picture().size(), QSize(320, 240));

    QByteArray dialled;
    connect(&control, &PhoneControlChannel::frameReceived, this, [&dialled](const ControlFrame &f) {
        if (f.cmd == 6)
            dialled = f.payload;
    });
    screen.sendPointer(1, 160, 150);
    screen.sendPointer(0, 160, 150);
    QTRY_VERIFY_WITH_TIMEOUT(!dialled.isEmpty(), 10000);
    QVERIFY(dialled.startsWith("4711"));
    QVERIFY(m_web.requested.contains("/call.xgs"));

    // F8 ends the session: the server closes the screen channel.
    settle(screen);
    screen.pressKey(0xffc5);
    QTRY_VERIFY_WITH_TIMEOUT(!closed.isEmpty(), 10000);
}

QTEST_MAIN(tst_StrandviewEndToEnd)
#include "tst_strandviewendtoend.moc"
