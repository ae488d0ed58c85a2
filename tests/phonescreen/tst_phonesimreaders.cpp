#include "controlreader.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <sys/socket.h>

// The simulated phone's reader of the control channel: the reply with its
// list and icons, then frames, whole or cut anywhere; bytes that break the
// format stop it. And the program's script, as far as it waits on what the
// reader hands on.
class tst_PhoneSimReaders : public QObject
{
    Q_OBJECT

private slots:
    void listAndFramesInAnyPieces_data();
    void listAndFramesInAnyPieces();
    void brokenStreams_data();
    void brokenStreams();
    void expectCountsTheCommands_data();
    void expectCountsTheCommands();
};

namespace {
QByteArray reply(const QByteArray &content)
{
    return "HTTP/1.0 200 OK\r\nConnection: close\r\nAccept-Ranges: none\r\nContent-Length: "
           + QByteArray::number(content.size()) + "\r\nContent-Type: text/xml\r\n\r\n" + content;
}

const QByteArray list = QByteArray("Notepad$Notepad$Open$Exit$0$1$   5$") + "ICON5" + "Paging$Paging$$$1$0$   0$";
}

void tst_PhoneSimReaders::listAndFramesInAnyPieces_data()
{
    QTest::addColumn<int>("piece");
    QTest::newRow("whole") << 0;
    QTest::newRow("one byte at a time") << 1;
    QTest::newRow("seven bytes at a time") << 7;
}

void tst_PhoneSimReaders::listAndFramesInAnyPieces()
{
    QFETCH(int, piece);
    const QByteArray stream = reply(list) + ControlWire::frame(14, 0, 0, 0)
            + ControlWire::frame(6, 2, 0, 0, QByteArray("123\0", 4)) + ControlWire::frame(12, 0, 0, 0, QByteArray::fromHex("0000001e"));
    ControlReader reader;
    for (int at = 0; at < stream.size(); at += piece ? piece : stream.size())
        reader.feed(stream.mid(at, piece ? piece : stream.size()));
    QVERIFY2(!reader.failed(), qPrintable(reader.error()));
    QVERIFY(reader.listComplete());
    QCOMPARE(reader.applications().size(), 2);
    const PhoneApplication &first = reader.applications().first();
    QCOMPARE(first.connectionName, QStringLiteral("Notepad"));
    QCOMPARE(first.leftSoftkey, QStringLiteral("Open"));
    QCOMPARE(first.isDefault, 1);
    QCOMPARE(first.icon, QByteArray("ICON5"));
    QCOMPARE(reader.applications().last().iconSize, 0);
    QCOMPARE(reader.applications().last().sticky, 1);

    QList<qint32> commands;
    ControlFrame f;
    while (reader.nextFrame(f))
        commands << f.cmd;
    QCOMPARE(commands, (QList<qint32>{14, 6, 12}));
    QCOMPARE(f.payload, QByteArray::fromHex("0000001e"));
}

void tst_PhoneSimReaders::brokenStreams_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::newRow("not a reply") << QByteArray("HTTP/1.0 404 Not Found\r\n\r\n");
    QTest::newRow("no length") << QByteArray("HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n");
    QTest::newRow("icon larger than the content") << reply("A$A$$$0$0$ 100$abc");
    QTest::newRow("entry cut short") << reply("A$A$$$0$");
    QTest::newRow("frame longer than any command") << reply(list) + QByteArray::fromHex("7fffffff00000006000000000000000000000000");
    QTest::newRow("endless header") << QByteArray("HTTP/1.0 200 OK\r\n") + QByteArray(5000, 'x');
}

void tst_PhoneSimReaders::brokenStreams()
{
    QFETCH(QByteArray, stream);
    ControlReader reader;
    reader.feed(stream);
    QVERIFY(reader.failed());
    QVERIFY(!reader.error().isEmpty());
}

void tst_PhoneSimReaders::expectCountsTheCommands_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QList<qint32>>("commands"); // what the server sends before it closes
    QTest::addColumn<QString>("outcome");        // the program's last line

    const QString closed = "failed: control channel closed before command 14";
    QTest::newRow("once of twice") << "expect 14 2" << QList<qint32>{14} << closed;
    QTest::newRow("twice of twice") << "expect 14 2" << QList<qint32>{14, 14} << "done";
    QTest::newRow("other commands do not count") << "expect 14 2" << QList<qint32>{14, 6, 6} << closed;
    QTest::newRow("once, no count given") << "expect 14" << QList<qint32>{14} << "done";
    QTest::newRow("none") << "expect 14" << QList<qint32>{} << closed;
}

// The program's step "expect CMD N" waits until the server has sent command
// CMD N times in all: a server that sends its commands and then closes the
// channel decides whether the step is met, however fast either side runs.
void tst_PhoneSimReaders::expectCountsTheCommands()
{
    QFETCH(QString, step);
    QFETCH(QList<qint32>, commands);
    QFETCH(QString, outcome);

    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    connect(&server, &QTcpServer::newConnection, this, [&] {
        QTcpSocket *phone = server.nextPendingConnection();
        QByteArray sent = reply(list);
        for (qint32 cmd : commands)
            sent += ControlWire::frame(cmd, 0, 0, 0);
        phone->write(sent);
        phone->flush();
        // Closed for writing only: whatever the phone still sends is read,
        // and so never turns the close into a reset that could lose the frames.
        ::shutdown(int(phone->socketDescriptor()), SHUT_WR);
        connect(phone, &QTcpSocket::readyRead, phone, [phone] { phone->readAll(); });
    });

    QProcess program;
    program.setProcessChannelMode(QProcess::MergedChannels);
    QSignalSpy finished(&program, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    program.start(QStringLiteral(LUMEPORT_BIN_DIR "/phonesim"),
                  {"--port", QString::number(server.serverPort()), "--hwid", "00000000000021", "--timeout", "60",
                   "--do", step});
    QVERIFY(finished.wait(70000));
    const QStringList said = QString::fromLatin1(program.readAll()).split('\n', Qt::SkipEmptyParts);
    QVERIFY(!said.isEmpty());
    QCOMPARE(said.last(), outcome);
    QCOMPARE(program.exitCode(), outcome == "done" ? 0 : 1);
}

QTEST_GUILESS_MAIN(tst_PhoneSimReaders)
#include "tst_phonesimreaders.moc"
