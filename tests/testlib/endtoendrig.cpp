/*
 * Runs the server and one application as child processes in a temporary folder and ends them
 * again. prepare() has to come first, since start() launches the copies and uses the databases it
 * puts there. start() stores the phone credentials, brings up the server on picked ports, then the
 * application against it. The output gathered meanwhile decides when each is ready and is printed
 * when a start fails.
 */
#include "endtoendrig.h"
#include "listenport.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include "testdatabases.h"

namespace {
// Start-up on a machine busy with the rest of the suite (or a sanitizer)
// may take long; a program that has failed says so by ending or in its output.
const int StartBoundMs = 90000;
}

EndToEndRig::EndToEndRig(const QString &application)
    : m_name(application)
{
}

// Ends the programs before the members are destroyed, while the folder they run in still exists.
EndToEndRig::~EndToEndRig()
{
    stop();
}

int EndToEndRig::freePort()
{
    return pickListenPort();
}

void EndToEndRig::startProcess(QProcess &p, const QString &program, const QStringList &args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Keeps settings looked up under the user's configuration folder inside the rig's own folder.
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir.path());
    // With both streams merged, readAll() also returns what a program writes to standard error, so
    // the texts start() searches for are found on either.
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
    // The entries go in unescaped, so they must already be well-formed XML.
    f.write(("<?xml version=\"1.0\"?>\n<doc>\n" + entries + "</doc>\n").toUtf8());
}

void EndToEndRig::start(const QString &applicationEntries)
{
    QProcess credentials;
    startProcess(credentials, "lumeport", {"--set-phone-credentials", QString::fromLatin1(user)});
    credentials.write(password + "\n");
    // Closing the channel gives the program the end of its input after the password line.
    credentials.closeWriteChannel();
    QVERIFY(credentials.waitForFinished(StartBoundMs));
    QCOMPARE(credentials.exitCode(), 0);

    // The ports are free when picked, yet another process may bind them
    // before the server does: the server says so, and starts again on others.
    bool listening = false;
    for (int attempt = 0; attempt < 5 && !listening; ++attempt) {
        // Ends the server of the attempt before; its output is cleared too, or an old "already in
        // use" would be taken for this attempt's.
        stop();
        serverOutput.clear();
        phonesPort = freePort();
        appPort = freePort();
        writeSettings("lumeport.xml", QString("<entry term = \"SrvPort\">%1</entry>\n<entry term = \"AppPort\">%2</entry>\n"
                                              "<entry term = \"AllowedAppHosts\">127.0.0.1</entry>\n")
                                          .arg(phonesPort).arg(appPort));
        startProcess(server, "lumeport");
        // A failed QVERIFY returns only from startProcess(), so the failure has to be asked for
        // here.
        if (QTest::currentTestFailed())
            return;
        // The phones' port is bound after the applications' one.
        QElapsedTimer waited;
        waited.start();
        while (server.state() == QProcess::Running && waited.elapsed() < StartBoundMs
               && !serverOutput.contains("TCP server is running") && !serverOutput.contains("Unable to start")) {
            server.waitForReadyRead(100);
            serverOutput += server.readAll();
        }
        // "Unable to start" outweighs a "running" message in the same output.
        listening = server.state() == QProcess::Running && serverOutput.contains("TCP server is running")
                    && !serverOutput.contains("Unable to start");
        // Only a port clash is worth new ports; after any other failure the loop ends at once.
        if (!listening && !serverOutput.contains("already in use"))
            break;
    }
    if (!listening) {
        failStart("the server's ports do not accept connections");
        return;
    }
    // Written only now, because appPort may change with each attempt.
    writeSettings(m_name + ".xml", applicationEntries.arg(appPort));
    if (QTest::currentTestFailed())
        return;

    startProcess(application, m_name, {"-d"});
    if (QTest::currentTestFailed())
        return;
    QElapsedTimer waited;
    waited.start();
    while (!applicationOutput.contains("The application has been registered")) {
        if (application.state() != QProcess::Running || server.state() != QProcess::Running
            || waited.elapsed() >= StartBoundMs) {
            failStart("the application has not registered");
            return;
        }
        // Keeps the test's own event loop running while it waits.
        QTest::qWait(50);
        applicationOutput += application.readAll();
    }
}

void EndToEndRig::failStart(const char *what)
{
    // Fetches what is still unread, so that the last words of an ended program are printed too.
    applicationOutput += application.readAll();
    serverOutput += server.readAll();
    qWarning("Server (%s) output:\n%s", server.state() == QProcess::Running ? "running" : "ended",
             serverOutput.constData());
    qWarning("Application (%s) output:\n%s", application.state() == QProcess::Running ? "running" : "ended",
             applicationOutput.constData());
    // QFAIL returns from this function only; start() returns by itself after the call.
    QFAIL(what);
}

void EndToEndRig::stop()
{
    // The application goes first, while the server is still up. Each gets five seconds to end by
    // itself before it is killed.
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
