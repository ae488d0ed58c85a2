#include "cqueuemanager.h"
#include "ctcpserver.h"

#include <QtTest>

// The queues' order and refusal rules, with registry entries made by hand.
class tst_MessageQueues : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void eachSessionTakesItsOwnInOrder();
    void flushDropsOnlyThatSession();
    void refusesWhatNoLiveSessionWouldTake_data();
    void refusesWhatNoLiveSessionWouldTake();
    void recipientIsCutAtZeroAndBoundedByBody();

private:
    static CQueueItem item(const QString &id, const QByteArray &payload)
    {
        return CQueueItem::make(id, 0, 6, payload);
    }
};

void tst_MessageQueues::init()
{
    // The registry values are never dereferenced by the queues.
    auto *fake = reinterpret_cast<CTcpThread *>(quintptr(1));
    CTcpServer::controlSessions.insert({QStringLiteral("10.0.0.1:1"), QStringLiteral("h1")}, fake);
    CTcpServer::controlSessions.insert({QStringLiteral("10.0.0.2:2"), QStringLiteral("h2")}, fake);
    CTcpServer::rfbSessions.insert({QStringLiteral("10.0.0.1:3"), QStringLiteral("h1")}, fake);
}

void tst_MessageQueues::cleanup()
{
    CTcpServer::controlSessions.clear();
    CTcpServer::rfbSessions.clear();
    CQueueManager::controlQueue.clear();
    CQueueManager::rfbQueue.clear();
}

void tst_MessageQueues::eachSessionTakesItsOwnInOrder()
{
    const QString a = QStringLiteral("10.0.0.1:1"), b = QStringLiteral("10.0.0.2:2");
    QVERIFY(CQueueManager::sendControlMsg(item(a, "A1")));
    QVERIFY(CQueueManager::sendControlMsg(item(b, "B1")));
    QVERIFY(CQueueManager::sendControlMsg(item(a, "A2")));
    QCOMPARE(CQueueManager::controlQueueCount(), 3);

    CQueueItem got;
    QVERIFY(CQueueManager::readControlMsg(a, got));
    QCOMPARE(got.payload(), QByteArray("A1"));
    QVERIFY(CQueueManager::readControlMsg(a, got));
    QCOMPARE(got.payload(), QByteArray("A2"));
    got.body = "untouched";
    QVERIFY(!CQueueManager::readControlMsg(a, got));
    QCOMPARE(got.body, QByteArray("untouched"));
    QVERIFY(!CQueueManager::readRFBMsg(b, got));
    QVERIFY(CQueueManager::readControlMsg(b, got));
    QCOMPARE(got.payload(), QByteArray("B1"));
}

void tst_MessageQueues::flushDropsOnlyThatSession()
{
    const QString a = QStringLiteral("10.0.0.1:1"), b = QStringLiteral("10.0.0.2:2");
    for (const QByteArray &p : {QByteArray("A1"), QByteArray("A2")})
        CQueueManager::sendControlMsg(item(a, p));
    CQueueManager::sendControlMsg(item(b, "B1"));
    CQueueManager::sendControlMsg(item(a, "A3"));
    CQueueManager::flushCtrlMsg(a);
    QCOMPARE(CQueueManager::controlQueueCount(), 1);
    CQueueItem got;
    QVERIFY(CQueueManager::readControlMsg(b, got));
    QCOMPARE(got.payload(), QByteArray("B1"));
}

void tst_MessageQueues::refusesWhatNoLiveSessionWouldTake_data()
{
    QTest::addColumn<QString>("recipient");
    QTest::addColumn<bool>("rfb");
    QTest::newRow("unknown id") << QStringLiteral("10.9.9.9:9") << false;
    QTest::newRow("empty id") << QString() << false;
    QTest::newRow("screen id on control queue") << QStringLiteral("10.0.0.1:3") << false;
    QTest::newRow("control id on RFB queue") << QStringLiteral("10.0.0.1:1") << true;
}

void tst_MessageQueues::refusesWhatNoLiveSessionWouldTake()
{
    QFETCH(QString, recipient);
    QFETCH(bool, rfb);
    const CQueueItem i = item(recipient, "x");
    QVERIFY(!(rfb ? CQueueManager::sendRFBMsg(i) : CQueueManager::sendControlMsg(i)));
    QCOMPARE(CQueueManager::controlQueueCount() + CQueueManager::rfbQueueCount(), 0);
}

void tst_MessageQueues::recipientIsCutAtZeroAndBoundedByBody()
{
    CQueueItem padded;
    padded.body = QByteArray("10.0.0.1:1\0\0\0payload", 20);
    padded.header.SessionLength = 13;
    QCOMPARE(padded.recipient(), QStringLiteral("10.0.0.1:1"));
    QVERIFY(CQueueManager::sendControlMsg(padded));

    CQueueItem whole;
    whole.body = "10.0.0.2:2";
    whole.header.SessionLength = 400;
    QCOMPARE(whole.recipient(), QStringLiteral("10.0.0.2:2"));

    CQueueItem none;
    none.body = "10.0.0.2:2";
    none.header.SessionLength = 0;
    QVERIFY(!CQueueManager::sendControlMsg(none));
    none.header.SessionLength = 0x80000000u;
    QVERIFY(none.recipient().isEmpty());
}

QTEST_GUILESS_MAIN(tst_MessageQueues)
#include "tst_messagequeues.moc"
