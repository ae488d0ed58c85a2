/*
 * Starts a copy of the strandview program as a child process and plays its server on a local TCP
 * port. The port goes into the program's configuration before it starts; then the test answers the
 * registration, announces a session, checks the cookie request and the first frame, and drops the
 * connection to see the program register again. The log and saved settings are read after the
 * process has ended. Messages have to be awaited in the order they arrive, because waiting for one
 * discards those before it.
 */
#include "qmsgheader.h"
#include "testdatabases.h"

#include <QDataStream>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

// The real strandview program, run from a folder of its own against a fake
// server: registration under the configured name, a browser session started
// by the scheduler, its frames, and the sessions kept over a lost connection
// until the next attempt.
class tst_StrandviewProgram : public QObject
{
    Q_OBJECT

private slots:
    void sessionsAcrossAConnection();

private:
    QTcpSocket *accept(QTcpServer &server, int timeoutMs);
    bool waitFor(QTcpSocket *s, QMsgReader &reader, int channel, int msg, QMsgMessage &out);
};

QTcpSocket *tst_StrandviewProgram::accept(QTcpServer &server, int timeoutMs)
{
    // A connection that arrived earlier is already queued, and waiting would then be for a further
    // one. After a timeout the result is null, which callers check.
    if (!server.hasPendingConnections())
        server.waitForNewConnection(timeoutMs);
    return server.nextPendingConnection();
}

bool tst_StrandviewProgram::waitFor(QTcpSocket *s, QMsgReader &reader, int channel, int msg, QMsgMessage &out)
{
    QElapsedTimer t;
    t.start();
    // The short read wait lets the 60 second limit be checked even when nothing arrives. Messages
    // that do not match are dropped, and out holds the last one read even when the result is
    // false.
    while (t.elapsed() < 60000) {
        while (reader.next(out)) {
            if (out.header.Channel == channel && out.header.Msg == msg)
                return true;
        }
        if (s->waitForReadyRead(100))
            reader.feed(s->readAll());
    }
    return false;
}

void tst_StrandviewProgram::sessionsAcrossAConnection()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString exe = dir.filePath("strandview");
    QVERIFY(QFile::copy(LUMEPORT_BIN_DIR "/strandview", exe));
    QFile::setPermissions(exe, QFile::permissions(exe) | QFile::ExeOwner);
    QVERIFY(TestDatabases::create(dir.path(), "strandview.db", "strandview.sql"));

    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    {
        // The inner scope closes the file, so its content is on disk before the program is
        // started.
        QFile f(dir.filePath("strandview.xml"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QString("<doc><entry term = \"SrvPort\">%1</entry>"
                        "<entry term = \"ApplicationName\">Kestrel</entry></doc>")
                    .arg(server.serverPort())
                    .toUtf8());
    }
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // Puts the program's settings under the temporary folder, where the end of the test looks for
    // Kestrel.conf.
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(exe, {"-d"});
    QVERIFY(app.waitForStarted());

    QScopedPointer<QTcpSocket> client(accept(server, 10000));
    QVERIFY(client);
    QMsgReader reader;
    QMsgMessage m;
    QVERIFY(waitFor(client.data(), reader, 0, 0, m));
    QCOMPARE(m.body, QByteArray("Kestrel"));

    const QByteArray sid = "10.0.0.7:1200";
    const QByteArray ctrl = "10.0.0.7:1199";
    QMSG_HEADER h;
    h.appID = 3;
    client->write(QMsg::encode(h, QByteArray(), QByteArray()));
    h.Channel = 1;
    h.Msg = MSG_SESSIONSTARTED;
    h.setType = 4;
    client->write(QMsg::encode(h, sid, QByteArray()));
    h.Channel = 0;
    h.Msg = CMD_SET_CONTROLSESSION_ID;
    client->write(QMsg::encode(h, sid, ctrl));

    // The scheduler starts the session within its tick: cookies asked for,
    // then the whole screen.
    QVERIFY(waitFor(client.data(), reader, 0, CMD_ACCEPT_COOKIES, m));
    QCOMPARE(m.body, ctrl);
    QVERIFY(waitFor(client.data(), reader, 1, FRAMEBUFFERUPDATE, m));
    QCOMPARE(QMsg::sessionIdOf(m.header, m.body), sid);
    // The image data starts after the first eight bytes of the payload.
    const QImage image = QImage::fromData(QMsg::payloadOf(m.header, m.body).mid(8), "PNG");
    QCOMPARE(image.size(), QSize(320, 240));

    // The server goes away: the session stays until the next attempt, which
    // closes it; the application registers again.
    client->disconnectFromHost();
    // The new connection is accepted before reset() deletes the old socket.
    client.reset(accept(server, 15000));
    QVERIFY(client);
    // A new reader keeps bytes left over from the first connection out of the second stream.
    QMsgReader again;
    QVERIFY(waitFor(client.data(), again, 0, 0, m));
    QCOMPARE(m.body, QByteArray("Kestrel"));

    ::kill(pid_t(app.processId()), SIGTERM);
    // The log and the settings are checked only once the process has ended, so that what it writes
    // while closing is included.
    QVERIFY(app.waitForFinished(60000));
    QCOMPARE(app.exitCode(), 0);

    QFile log(dir.filePath("strandview.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray content = log.readAll();
    QVERIFY(content.contains("The Browser widgets objects amounts are  1"));
    QVERIFY(content.contains("Session finished"));
    QVERIFY(!content.contains("[ 101 ]"));
    QSettings saved(dir.filePath("config/Varnholt/Kestrel.conf"), QSettings::IniFormat);
    QVERIFY(saved.value("logFileCurrentPos").isValid());
}

QTEST_MAIN(tst_StrandviewProgram)
#include "tst_strandviewprogram.moc"
