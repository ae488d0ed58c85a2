#include "endtoendrig.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>

#include "testdatabases.h"

EndToEndRig::EndToEndRig(const QString &application)
    : m_name(application)
{
}

EndToEndRig::~EndToEndRig()
{
    stop();
}

int EndToEndRig::freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

void EndToEndRig::startProcess(QProcess &p, const QString &program, const QStringList &args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir.path());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(dir.filePath(program), args);
    QVERIFY2(p.waitForStarted(10000), qPrintable(program));
}

void EndToEndRig::prepare()
{
    QVERIFY(dir.isValid());
    QDir(dir.path()).mkpath("config");
    for (const QString &program : {QStringLiteral("lumeport"), m_name}) {
        const QString target = dir.filePath(program);
        QVERIFY(QFile::copy(QStringLiteral(LUMEPORT_BIN_DIR "/") + program, target));
        QFile::setPermissions(target, QFile::permissions(target) | QFile::ExeOwner);
    }
    QVERIFY(TestDatabases::create(dir.path(), "lumeport.db", "lumeport.sql"));
    QVERIFY(TestDatabases::create(dir.path(), "sessions.db", "sessions.sql"));
    QVERIFY(TestDatabases::create(dir.path(), m_name + ".db", m_name + ".sql"));
}

void EndToEndRig::writeSettings(const QString &name, const QString &entries)
{
    QFile f(dir.filePath(name));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(("<?xml version=\"1.0\"?>\n<doc>\n" + entries + "</doc>\n").toUtf8());
}

void EndToEndRig::start(const QString &applicationEntries)
{
    phonesPort = freePort();
    appPort = freePort();
    writeSettings("lumeport.xml", QString("<entry term = \"SrvPort\">%1</entry>\n<entry term = \"AppPort\">%2</entry>\n"
                                          "<entry term = \"AllowedAppHosts\">127.0.0.1</entry>\n")
                                      .arg(phonesPort).arg(appPort));
    writeSettings(m_name + ".xml", applicationEntries.arg(appPort));
    if (QTest::currentTestFailed())
        return;

    QProcess credentials;
    startProcess(credentials, "lumeport", {"--set-phone-credentials", QString::fromLatin1(user)});
    credentials.write(password + "\n");
    credentials.closeWriteChannel();
    QVERIFY(credentials.waitForFinished(10000));
    QCOMPARE(credentials.exitCode(), 0);

    startProcess(server, "lumeport");
    startProcess(application, m_name, {"-d"});
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += application.readAll()).contains("The application has been registered"), 20000);
}

void EndToEndRig::stop()
{
    for (QProcess *p : {&application, &server}) {
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(5000)) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }
}
