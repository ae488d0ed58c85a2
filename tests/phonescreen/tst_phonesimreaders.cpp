#include "controlreader.h"

#include <QtTest>

// The simulated phone's reader of the control channel: the reply with its
// list and icons, then frames, whole or cut anywhere; bytes that break the
// format stop it.
class tst_PhoneSimReaders : public QObject
{
    Q_OBJECT

private slots:
    void listAndFramesInAnyPieces_data();
    void listAndFramesInAnyPieces();
    void brokenStreams_data();
    void brokenStreams();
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

QTEST_APPLESS_MAIN(tst_PhoneSimReaders)
#include "tst_phonesimreaders.moc"
