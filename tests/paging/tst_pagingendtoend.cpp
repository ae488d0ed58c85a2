#include "controlreader.h"
#include "phonecontrolchannel.h"
#include "phonescreenchannel.h"
#include "testdatabases.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

// The whole road over real sockets: the real server and the real paging
// program run as processes from a folder of their own; two simulated phones,
// each from its own loopback address, open paging, one pages the group, the
// other hears the relayed audio, then the page ends.
class tst_PagingEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void pageHeardByTheGroup();

private:
    struct Phone
    {
        QScopedPointer<PhoneControlChannel> control;
        QScopedPointer<PhoneScreenChannel> screen;
        QList<int> commands() const
        {
            QList<int> codes;
            for (const ControlFrame &f : control->frames())
                codes << f.cmd;
            return codes;
        }
    };

    static int freePort(bool udp = false);
    void startProcess(QProcess &p, const QString &program, const QStringList &args = {});
    void openPaging(Phone &phone, const QString &address, const QByteArray &hwid, int model, const QByteArray &dn);
    static void settle(PhoneScreenChannel &screen);

    QTemporaryDir m_dir;
    QProcess m_server;
    QProcess m_paging;
    int m_phonesPort = 0;
    int m_groupPort = 0;
    QByteArray m_user = "phoneuser";
    QByteArray m_password = "e2e-secret";
};

int tst_PagingEndToEnd::freePort(bool udp)
{
    if (udp) {
        QUdpSocket s;
        s.bind(QHostAddress(QHostAddress::LocalHost), 0);
        return s.localPort();
    }
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

void tst_PagingEndToEnd::startProcess(QProcess &p, const QString &program, const QStringList &args)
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

void tst_PagingEndToEnd::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QDir(m_dir.path()).mkpath("config");
    for (const char *program : {"lumeport", "paging"}) {
        const QString target = m_dir.filePath(program);
        QVERIFY(QFile::copy(QStringLiteral(LUMEPORT_BIN_DIR "/") + program, target));
        QFile::setPermissions(target, QFile::permissions(target) | QFile::ExeOwner);
    }
    QVERIFY(TestDatabases::create(m_dir.path(), "lumeport.db", "lumeport.sql"));
    QVERIFY(TestDatabases::create(m_dir.path(), "sessions.db", "sessions.sql"));
    QVERIFY(TestDatabases::create(m_dir.path(), "paging.db", "paging.sql"));
    m_groupPort = freePort(true);
    QVERIFY(TestDatabases::exec(m_dir.filePath("paging.db"), QStringLiteral(
        "DELETE FROM Groups;"
        "INSERT INTO Groups (Id, Name, Codec, Priority, Def_Group, IPAddress, Port) VALUES"
        " (1, 'Floor', 0, 'F', 'T', '127.0.0.1', '%1');"
        "INSERT INTO DNs (Group_Id, DN, Mode) VALUES (1, '100', 1), (1, '200', 1);").arg(m_groupPort)));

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
    write("paging.xml", QString("<entry term = \"SrvIp\">127.0.0.1</entry>\n<entry term = \"SrvPort\">%1</entry>\n")
                            .arg(appPort));

    QProcess credentials;
    startProcess(credentials, "lumeport", {"--set-phone-credentials", QString::fromLatin1(m_user)});
    credentials.write(m_password + "\n");
    credentials.closeWriteChannel();
    QVERIFY(credentials.waitForFinished(10000));
    QCOMPARE(credentials.exitCode(), 0);

    startProcess(m_server, "lumeport");
    startProcess(m_paging, "paging", {"-d"});
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += m_paging.readAll()).contains("The application has been registered"), 20000);
}

void tst_PagingEndToEnd::cleanupTestCase()
{
    for (QProcess *p : {&m_paging, &m_server}) {
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(5000)) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }
}

void tst_PagingEndToEnd::settle(PhoneScreenChannel &screen)
{
    int seen = screen.reader().updateTotal();
    QElapsedTimer quiet;
    quiet.start();
    QElapsedTimer total;
    total.start();
    while (quiet.elapsed() < 500 && total.elapsed() < 10000) {
        QTest::qWait(50);
        if (screen.reader().updateTotal() != seen) {
            seen = screen.reader().updateTotal();
            quiet.restart();
        }
    }
}

void tst_PagingEndToEnd::openPaging(Phone &phone, const QString &address, const QByteArray &hwid, int model,
                                    const QByteArray &dn)
{
    PhoneControlChannel::Identity id;
    id.user = m_user;
    id.password = m_password;
    id.hwid = hwid;
    phone.control.reset(new PhoneControlChannel(id));
    QVERIFY(phone.control->socket().bind(QHostAddress(address), 0));
    phone.control->connectTo("127.0.0.1", quint16(m_phonesPort));
    QTRY_VERIFY_WITH_TIMEOUT(phone.control->listComplete(), 10000);
    bool listed = false;
    for (const PhoneApplication &app : phone.control->applications())
        listed = listed || app.name == "Paging";
    QVERIFY(listed);
    phone.control->sendPrimeDn(dn);

    PhoneScreenChannel::Identity sid;
    sid.user = m_user;
    sid.password = m_password;
    sid.hwid = hwid;
    sid.application = "Paging";
    phone.screen.reset(new PhoneScreenChannel(sid, model));
    QVERIFY(phone.screen->socket().bind(QHostAddress(address), 0));
    phone.screen->connectTo("127.0.0.1", quint16(m_phonesPort));
    QTRY_VERIFY_WITH_TIMEOUT(phone.screen->initialised(), 10000);
    // The session asks for the phone's cookies, learns its number and shows its groups.
    QTRY_VERIFY_WITH_TIMEOUT(phone.commands().count(14) >= 2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(phone.screen->reader().updateTotal() >= 1, 10000);
    settle(*phone.screen);
}

void tst_PagingEndToEnd::pageHeardByTheGroup()
{
    Phone pager;
    Phone listener;
    openPaging(pager, "127.0.0.1", "00AA11BB2227", 4, "100");
    openPaging(listener, "127.0.0.2", "00AA11BB2225", 2, "200");
    QUdpSocket pagerAudio;
    QUdpSocket listenerAudio;
    QVERIFY(pagerAudio.bind(QHostAddress("127.0.0.1"), 0));
    QVERIFY(listenerAudio.bind(QHostAddress("127.0.0.2"), 50003));

    // F1: "Page" on the phone's first group.
    const int pagerBefore = pager.control->frames().size();
    const int listenerBefore = listener.control->frames().size();
    pager.screen->pressKey(0xffbe);
    QTRY_COMPARE_WITH_TIMEOUT(pager.commands().mid(pagerBefore), (QList<int>{4, 3, 7, 17}), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(listener.commands().mid(listenerBefore), (QList<int>{3, 4, 7, 9}), 10000);
    // The listener's speaker opens a few seconds later.
    QTRY_COMPARE_WITH_TIMEOUT(listener.commands().mid(listenerBefore), (QList<int>{3, 4, 7, 9, 1}), 10000);
    listener.control->sendRaw(ControlWire::frame(11, 0, 0, 1));

    // The pager's phone confirms its microphone: the relay starts and the
    // listener hears what the pager's phone sends to the group.
    pager.control->sendRaw(ControlWire::frame(11, 0, 0, 17));
    QByteArray packet(172, 'v');
    packet[0] = char(0x80);
    QVERIFY(QTest::qWaitFor([&] {
        pagerAudio.writeDatagram(packet, QHostAddress("127.0.0.1"), quint16(m_groupPort));
        return listenerAudio.waitForReadyRead(100);
    }, 10000));
    QByteArray heard(int(listenerAudio.pendingDatagramSize()), '\0');
    listenerAudio.readDatagram(heard.data(), heard.size());
    QCOMPARE(heard, packet);

    // F1 again: "Stop" ends the page on both phones.
    settle(*pager.screen);
    const int pagerAtStop = pager.control->frames().size();
    const int listenerAtStop = listener.control->frames().size();
    pager.screen->pressKey(0xffbe);
    QTRY_COMPARE_WITH_TIMEOUT(pager.commands().mid(pagerAtStop), (QList<int>{3, 4}), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(listener.commands().mid(listenerAtStop), (QList<int>{3, 4}), 10000);

    pager.screen->close();
    listener.screen->close();
    QVERIFY(m_paging.state() == QProcess::Running);
    QVERIFY(m_server.state() == QProcess::Running);
}

QTEST_MAIN(tst_PagingEndToEnd)
#include "tst_pagingendtoend.moc"
