#include "controlreader.h"
#include "endtoendrig.h"
#include "phonecontrolchannel.h"
#include "phonescreenchannel.h"
#include "testdatabases.h"

#include <QDir>
#include <QFile>
#include <QProcess>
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

    static int freeUdpPort();
    void openPaging(Phone &phone, const QString &address, const QByteArray &hwid, int model, const QByteArray &dn);

    EndToEndRig m_rig{"paging"};
    int m_groupPort = 0;
};

int tst_PagingEndToEnd::freeUdpPort()
{
    QUdpSocket s;
    s.bind(QHostAddress(QHostAddress::LocalHost), 0);
    return s.localPort();
}

void tst_PagingEndToEnd::initTestCase()
{
    m_rig.prepare();
    if (QTest::currentTestFailed())
        return;
    m_groupPort = freeUdpPort();
    QVERIFY(TestDatabases::exec(m_rig.filePath("paging.db"), QStringLiteral(
        "DELETE FROM Groups;"
        "INSERT INTO Groups (Id, Name, Codec, Priority, Def_Group, IPAddress, Port) VALUES"
        " (1, 'Floor', 0, 'F', 'T', '127.0.0.1', '%1');"
        "INSERT INTO DNs (Group_Id, DN, Mode) VALUES (1, '100', 1), (1, '200', 1);").arg(m_groupPort)));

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
    QTRY_VERIFY_WITH_TIMEOUT(phone.control->listComplete(), 10000);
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
    QTRY_VERIFY_WITH_TIMEOUT(phone.screen->initialised(), 10000);
    // The session asks for the phone's cookies, learns its number and shows its groups.
    QTRY_VERIFY_WITH_TIMEOUT(phone.commands().count(14) >= 2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(phone.screen->reader().updateTotal() >= 1, 10000);
    settleScreen(*phone.screen, 500);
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
    settleScreen(*pager.screen, 500);
    const int pagerAtStop = pager.control->frames().size();
    const int listenerAtStop = listener.control->frames().size();
    pager.screen->pressKey(0xffbe);
    QTRY_COMPARE_WITH_TIMEOUT(pager.commands().mid(pagerAtStop), (QList<int>{3, 4}), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(listener.commands().mid(listenerAtStop), (QList<int>{3, 4}), 10000);

    pager.screen->close();
    listener.screen->close();
    QVERIFY(m_rig.application.state() == QProcess::Running);
    QVERIFY(m_rig.server.state() == QProcess::Running);
}

QTEST_MAIN(tst_PagingEndToEnd)
#include "tst_pagingendtoend.moc"
