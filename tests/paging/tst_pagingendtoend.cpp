#include "controlreader.h"
#include "endtoendrig.h"
#include "phonecontrolchannel.h"
#include "phonescreenchannel.h"
#include "testdatabases.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtEndian>
#include <QtTest>

// The whole road over real sockets: the real server and the real paging
// program run as processes from a folder of their own; simulated phones, each
// from its own loopback address, open paging, one pages the group, the others
// hear the relayed audio, then the page ends.
class tst_PagingEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void pageHeardByTheIdleReceivers();
    void scriptedPhoneRepliesAndWaits();
    void scriptedExpectWaitsForItsCommand();

private:
    struct Phone
    {
        QScopedPointer<PhoneControlChannel> control;
        QScopedPointer<PhoneScreenChannel> screen;
        // The commands from the application; the server's own status
        // requests (11) come when the phone has been quiet for a minute.
        QList<int> commands() const
        {
            QList<int> codes;
            for (const ControlFrame &f : control->frames())
                if (f.cmd != 11)
                    codes << f.cmd;
            return codes;
        }
    };

    // A phone's audio port: every datagram relayed to it, in order of arrival.
    struct Speaker
    {
        QUdpSocket socket;
        QList<QByteArray> heard;
        bool listen(const QString &address)
        {
            if (!socket.bind(QHostAddress(address), 50003))
                return false;
            QObject::connect(&socket, &QUdpSocket::readyRead, &socket, [this] {
                while (socket.hasPendingDatagrams()) {
                    QByteArray d(int(socket.pendingDatagramSize()), '\0');
                    socket.readDatagram(d.data(), d.size());
                    heard << d;
                }
            });
            return true;
        }
        // The datagrams heard with sequence numbers first..last.
        QList<QByteArray> between(int first, int last) const
        {
            QList<QByteArray> out;
            for (const QByteArray &d : heard) {
                const int seq = sequenceOf(d);
                if (seq >= first && seq <= last)
                    out << d;
            }
            return out;
        }
        int newest() const { return heard.isEmpty() ? -1 : sequenceOf(heard.last()); }
    };

    static int sequenceOf(const QByteArray &rtp) { return qFromBigEndian<quint16>(rtp.constData() + 2); }
    static int freeUdpPort(const QString &address);
    static QString claimAddress(Speaker &speaker);
    void openPaging(Phone &phone, const QString &address, const QByteArray &hwid, int model, const QByteArray &dn);
    void startScriptedPhone(QProcess &phone, const QString &hwid, const QStringList &steps);

    EndToEndRig m_rig{"paging"};
    QString m_groupAddress;
    int m_groupPort = 0;
};

int tst_PagingEndToEnd::freeUdpPort(const QString &address)
{
    QUdpSocket s;
    s.bind(QHostAddress(address), 0);
    return s.localPort();
}

// Audio goes to the phones' fixed port, so each receiving phone of this run
// takes a loopback address of its own, whose audio port its speaker holds:
// two suites on one machine then never hear each other's pages.
QString tst_PagingEndToEnd::claimAddress(Speaker &speaker)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const quint32 host = QRandomGenerator::global()->bounded(1u, 254u * 254u * 254u);
        const QString address = QStringLiteral("127.%1.%2.%3").arg(host / (254 * 254) + 1).arg(host / 254 % 254 + 1).arg(host % 254 + 1);
        if (speaker.listen(address))
            return address;
    }
    return QString();
}

// The simulated phone program on the paging application as extension 400,
// following its script step by step, its output merged for the checks.
void tst_PagingEndToEnd::startScriptedPhone(QProcess &phone, const QString &hwid, const QStringList &steps)
{
    QStringList args{"--port", QString::number(m_rig.phonesPort), "--hwid", hwid, "--user",
                     QString::fromLatin1(m_rig.user), "--password", QString::fromLatin1(m_rig.password), "--app",
                     "Paging", "--dn", "400", "--timeout", "0"};
    for (const QString &step : steps)
        args << "--do" << step;
    phone.setProcessChannelMode(QProcess::MergedChannels);
    phone.start(QStringLiteral(LUMEPORT_BIN_DIR "/phonesim"), args);
}

void tst_PagingEndToEnd::initTestCase()
{
    m_rig.prepare();
    if (QTest::currentTestFailed())
        return;
    // The group's address is one of this run's too.
    Speaker group;
    m_groupAddress = claimAddress(group);
    QVERIFY(!m_groupAddress.isEmpty());
    m_groupPort = freeUdpPort(m_groupAddress);
    QVERIFY(TestDatabases::exec(m_rig.filePath("paging.db"), QStringLiteral(
        "DELETE FROM Groups;"
        "INSERT INTO Groups (Id, Name, Codec, Priority, Def_Group, IPAddress, Port) VALUES"
        " (1, 'Floor', 0, 'F', 'T', '%2', '%1');"
        "INSERT INTO DNs (Group_Id, DN, Mode) VALUES (1, '100', 1), (1, '200', 1), (1, '300', 1), (1, '400', 1);")
        .arg(m_groupPort).arg(m_groupAddress)));

    m_rig.start(QString("<entry term = \"SrvIp\">127.0.0.1</entry>\n<entry term = \"SrvPort\">%1</entry>\n"));
}

void tst_PagingEndToEnd::cleanupTestCase()
{
    m_rig.stop();
}

void tst_PagingEndToEnd::openPaging(Phone &phone, const QString &address, const QByteArray &hwid, int model,
                                    const QByteArray &dn)
{
    PhoneControlChannel::Identity id;
    id.user = m_rig.user;
    id.password = m_rig.password;
    id.hwid = hwid;
    phone.control.reset(new PhoneControlChannel(id));
    QVERIFY(phone.control->socket().bind(QHostAddress(address), 0));
    phone.control->connectTo("127.0.0.1", quint16(m_rig.phonesPort));
    QTRY_VERIFY_WITH_TIMEOUT(phone.control->listComplete(), 30000);
    bool listed = false;
    for (const PhoneApplication &app : phone.control->applications())
        listed = listed || app.name == "Paging";
    QVERIFY(listed);
    phone.control->sendPrimeDn(dn);

    PhoneScreenChannel::Identity sid;
    sid.user = m_rig.user;
    sid.password = m_rig.password;
    sid.hwid = hwid;
    sid.application = "Paging";
    phone.screen.reset(new PhoneScreenChannel(sid, model));
    QVERIFY(phone.screen->socket().bind(QHostAddress(address), 0));
    phone.screen->connectTo("127.0.0.1", quint16(m_rig.phonesPort));
    QTRY_VERIFY_WITH_TIMEOUT(phone.screen->initialised(), 30000);
    // The session asks for the phone's cookies, learns its number and shows its groups.
    QTRY_VERIFY_WITH_TIMEOUT(phone.commands().count(14) >= 2, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(phone.screen->reader().updateTotal() >= 1, 30000);
    settleScreen(*phone.screen, 500);
}

// A pager and two receivers. The pager's phone streams RTP every 20 ms to
// the group; every idle receiver hears each datagram as it was sent, a busy
// one hears nothing, one whose audio port vanished costs the other nothing,
// and the pager's phone leaving ends the page on both receivers.
void tst_PagingEndToEnd::pageHeardByTheIdleReceivers()
{
    Speaker firstSpeaker;
    Speaker secondSpeaker;
    const QString firstAddress = claimAddress(firstSpeaker);
    const QString secondAddress = claimAddress(secondSpeaker);
    QVERIFY(!firstAddress.isEmpty() && !secondAddress.isEmpty());
    Phone pager;
    Phone first;
    Phone second;
    openPaging(pager, "127.0.0.1", "00AA11BB2227", 4, "100");
    openPaging(first, firstAddress, "00AA11BB2225", 2, "200");
    openPaging(second, secondAddress, "00AA11BB2226", 5, "300");
    if (QTest::currentTestFailed())
        return;
    // The phones confirm the microphone and the speakers when told to open them.
    pager.control->setReply(17, 0);
    first.control->setReply(1, 0);
    second.control->setReply(1, 0);

    // F1: "Page" on the phone's first group.
    const int pagerBefore = pager.control->frames().size();
    const int firstBefore = first.control->frames().size();
    const int secondBefore = second.control->frames().size();
    pager.screen->pressKey(0xffbe);
    QTRY_COMPARE_WITH_TIMEOUT(pager.commands().mid(pagerBefore), (QList<int>{4, 3, 7, 17}), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(first.commands().mid(firstBefore), (QList<int>{3, 4, 7, 9}), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(second.commands().mid(secondBefore), (QList<int>{3, 4, 7, 9}), 30000);
    // The receivers' speakers open a few seconds later.
    QTRY_COMPARE_WITH_TIMEOUT(first.commands().mid(firstBefore), (QList<int>{3, 4, 7, 9, 1}), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(second.commands().mid(secondBefore), (QList<int>{3, 4, 7, 9, 1}), 30000);

    // The pager's phone speaks: 172-byte RTP datagrams every 20 ms from its address.
    QUdpSocket microphone;
    QVERIFY(microphone.bind(QHostAddress("127.0.0.1"), 0));
    QList<QByteArray> sent;
    QTimer every20ms;
    every20ms.setInterval(20);
    connect(&every20ms, &QTimer::timeout, &microphone, [&] {
        QByteArray rtp(172, '\0');
        const int seq = sent.size();
        rtp[0] = char(0x80);
        rtp[1] = 0;
        qToBigEndian<quint16>(quint16(seq), rtp.data() + 2);
        qToBigEndian<quint32>(quint32(seq * 160), rtp.data() + 4);
        qToBigEndian<quint32>(0x4c554d45, rtp.data() + 8);
        for (int i = 12; i < rtp.size(); ++i)
            rtp[i] = char(seq * 31 + i);
        sent << rtp;
        microphone.writeDatagram(rtp, QHostAddress(m_groupAddress), quint16(m_groupPort));
    });
    every20ms.start();
    auto heardFrom = [&sent](const Speaker &speaker, int from, int to) {
        return speaker.between(from, to) == sent.mid(from, to - from + 1);
    };

    // The relay starts once the microphone is confirmed; from then on each
    // idle receiver hears every datagram, unchanged.
    QTRY_VERIFY_WITH_TIMEOUT(!firstSpeaker.heard.isEmpty() && !secondSpeaker.heard.isEmpty(), 30000);
    int from = sent.size();
    QTRY_VERIFY_WITH_TIMEOUT(firstSpeaker.newest() >= from + 50 && secondSpeaker.newest() >= from + 50, 30000);
    QVERIFY(heardFrom(firstSpeaker, from, from + 50));
    QVERIFY(heardFrom(secondSpeaker, from, from + 50));

    // The second phone turns busy: it hears nothing more, the first hears everything.
    from = sent.size();
    second.control->sendCookie("CallState", "CONNECTED");
    QTRY_VERIFY_WITH_TIMEOUT(firstSpeaker.newest() >= secondSpeaker.newest() + 10, 30000);
    const int busy = firstSpeaker.newest();
    QTRY_VERIFY_WITH_TIMEOUT(firstSpeaker.newest() >= busy + 50, 30000);
    QVERIFY(secondSpeaker.between(busy, busy + 50).isEmpty());
    QVERIFY(heardFrom(firstSpeaker, from, busy + 50));

    // Idle again it hears again; then its audio port vanishes and the first
    // phone still hears every datagram.
    second.control->sendCookie("CallState", "IDLE");
    QTRY_VERIFY_WITH_TIMEOUT(secondSpeaker.newest() > busy + 50, 30000);
    secondSpeaker.socket.close();
    from = sent.size();
    QTRY_VERIFY_WITH_TIMEOUT(firstSpeaker.newest() >= from + 50, 30000);
    QVERIFY(heardFrom(firstSpeaker, from, from + 50));

    // The pager's phone leaves while it speaks: both receivers close their
    // speakers and go idle (the stream goes on, so no silence ends the page).
    const int firstAtLeave = first.control->frames().size();
    const int secondAtLeave = second.control->frames().size();
    pager.screen->socket().abort();
    pager.control->socket().abort();
    QTRY_COMPARE_WITH_TIMEOUT(first.commands().mid(firstAtLeave), (QList<int>{3, 4}), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(second.commands().mid(secondAtLeave), (QList<int>{3, 4}), 30000);
    every20ms.stop();

    first.screen->close();
    second.screen->close();
    QVERIFY(m_rig.application.state() == QProcess::Running);
    QVERIFY(m_rig.server.state() == QProcess::Running);
}

// The simulated phone program follows its script to the end: it confirms its
// speaker when told to open it, reports itself in a call once the paging
// session asked for its cookies, and its trailing wait keeps it on line until
// the page reaches it, where the busy phone leaves the page. The pager's
// "Stop" then ends the page for the phones still in it.
void tst_PagingEndToEnd::scriptedPhoneRepliesAndWaits()
{
    QProcess phone;
    startScriptedPhone(phone, "00AA11BB2224", {"speaker", "expect 14 2", "callstate CONNECTED", "wait 600000"});
    QVERIFY(phone.waitForStarted(10000));
    QByteArray out;
    auto commands = [&] {
        out += phone.readAll();
        QList<int> codes;
        const QRegularExpression code(QStringLiteral("\\(cmd=(\\d+) "));
        for (auto it = code.globalMatch(QString::fromLatin1(out)); it.hasNext();) {
            const int cmd = it.next().captured(1).toInt();
            if (cmd != 11) // the server's own status requests
                codes << cmd;
        }
        return codes;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(commands().count(14) >= 2, out.constData(), 30000);

    Speaker listenerSpeaker;
    const QString listenerAddress = claimAddress(listenerSpeaker);
    QVERIFY(!listenerAddress.isEmpty());
    Phone pager;
    Phone listener;
    openPaging(pager, "127.0.0.1", "00AA11BB2227", 4, "100");
    openPaging(listener, listenerAddress, "00AA11BB2225", 2, "200");
    if (QTest::currentTestFailed())
        return;
    const int before = commands().size();
    pager.screen->pressKey(0xffbe);
    // Joined, speaker opened and confirmed, refused as the phone is in a call: it leaves.
    QTRY_VERIFY2_WITH_TIMEOUT(commands().mid(before) == (QList<int>{3, 4, 7, 9, 1, 3, 4}), out.constData(), 30000);
    QCOMPARE(phone.state(), QProcess::Running);
    QVERIFY2(!out.contains("done"), out.constData());

    // F1 again: "Stop" ends the page on the pager's and the listener's phone.
    const int pagerBefore = pager.control->frames().size();
    const int listenerBefore = listener.control->frames().size();
    pager.screen->pressKey(0xffbe);
    QTRY_COMPARE_WITH_TIMEOUT(pager.commands().mid(pagerBefore), (QList<int>{3, 4}), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(listener.commands().mid(listenerBefore), (QList<int>{3, 4}), 30000);
    phone.kill();
    phone.waitForFinished(5000);
    pager.screen->close();
    listener.screen->close();
}

// An expected command that never comes holds the script: the phone neither
// goes on nor ends.
void tst_PagingEndToEnd::scriptedExpectWaitsForItsCommand()
{
    QProcess phone;
    startScriptedPhone(phone, "00AA11BB2324", {"expect 14 2", "expect 99", "callstate CONNECTED"});
    QVERIFY(phone.waitForStarted(10000));
    QByteArray out;
    auto seen = [&](const QByteArray &text) {
        out += phone.readAll();
        return out.count(text);
    };
    QTRY_VERIFY2_WITH_TIMEOUT(seen("(cmd=14 ") >= 2, out.constData(), 30000);
    QTest::qWait(3000);
    QCOMPARE(phone.state(), QProcess::Running);
    QVERIFY2(seen("done") == 0, out.constData());
    phone.kill();
    phone.waitForFinished(30000);
}

QTEST_MAIN(tst_PagingEndToEnd)
#include "tst_pagingendtoend.moc"
