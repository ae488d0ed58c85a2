/*
 * Exercises CQueueManager's control and RFB queues through its static calls, with no network or
 * phone threads. Before each test, init puts sessions into CTcpServer's registries and opens a
 * queue for each, keeping the returned tickets in m_live; the tests then send, read, flush and
 * count. Registry and queues are static and shared by all tests, so cleanup closes the queues by
 * ticket and empties everything again. A test that reopens a fixture session's queue has to store
 * the new ticket in m_live, or cleanup would close with the old one.
 */
#include "cqueuemanager.h"
#include "ctcpserver.h"

#include <QSemaphore>
#include <QtTest>

#include <atomic>
#include <thread>
#include <utility>

// The queues' order and refusal rules, with registry entries and open queues
// made by hand.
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
    void itemsOnlyWhileTheQueueIsOpen_data();
    void itemsOnlyWhileTheQueueIsOpen();
    void sessionEndingAfterTheCheckTakesItsItem_data();
    void sessionEndingAfterTheCheckTakesItsItem();
    void laterSessionOfAnIdKeepsItsQueue();

private:
    // The rfb flag picks the queue in this and the next helpers, so one test body can put both
    // queues through the same steps.
    static bool send(bool rfb, const CQueueItem &i)
    {
        return rfb ? CQueueManager::sendRFBMsg(i) : CQueueManager::sendControlMsg(i);
    }
    static bool read(bool rfb, const QString &id, CQueueItem &i)
    {
        return rfb ? CQueueManager::readRFBMsg(id, i) : CQueueManager::readControlMsg(id, i);
    }
    static quint64 open(bool rfb, const QString &id)
    {
        return rfb ? CQueueManager::openRFBQueue(id) : CQueueManager::openControlQueue(id);
    }
    static void close(bool rfb, const QString &id, quint64 ticket)
    {
        rfb ? CQueueManager::closeRFBQueue(id, ticket) : CQueueManager::closeControlQueue(id, ticket);
    }
    // The total over all sessions of that queue, not the items of one id.
    static int count(bool rfb)
    {
        return rfb ? CQueueManager::rfbQueueCount() : CQueueManager::controlQueueCount();
    }
    // The fixture's live sessions: the control sessions A and B and one
    // screen session.
    struct Live
    {
        QString id;
        bool rfb;
        // Stands for one opening of the queue, not for the id: opening the same id again gives a
        // new ticket, and closing with the old one leaves the newer queue alone.
        quint64 ticket;
    };
    // The order matters: tests reach A as index 0 and the screen session as index 2.
    QList<Live> m_live;

    static CQueueItem item(const QString &id, const QByteArray &payload)
    {
        return CQueueItem::make(id, 0, 6, payload);
    }
};

void tst_MessageQueues::init()
{
    // The registry values are never dereferenced by the queues.
    auto *fake = reinterpret_cast<CTcpThread *>(quintptr(1));
    // Registry keys pair the session id with a second string. Control session A and the screen
    // session share "h1" but differ in port, so their ids differ.
    CTcpServer::controlSessions.insert({QStringLiteral("10.0.0.1:1"), QStringLiteral("h1")}, fake);
    CTcpServer::controlSessions.insert({QStringLiteral("10.0.0.2:2"), QStringLiteral("h2")}, fake);
    CTcpServer::rfbSessions.insert({QStringLiteral("10.0.0.1:3"), QStringLiteral("h1")}, fake);
    for (const QString &id : {QStringLiteral("10.0.0.1:1"), QStringLiteral("10.0.0.2:2")})
        m_live.append({id, false, CQueueManager::openControlQueue(id)});
    m_live.append({QStringLiteral("10.0.0.1:3"), true, CQueueManager::openRFBQueue(QStringLiteral("10.0.0.1:3"))});
}

void tst_MessageQueues::cleanup()
{
    // The hook set by a test captures that test's locals by reference, so it must be gone before a
    // later send could call it.
    CQueueManager::afterRegistryCheck = nullptr;
    for (const Live &l : qAsConst(m_live))
        close(l.rfb, l.id, l.ticket);
    m_live.clear();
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
    // A read that finds nothing must leave the caller's item as it was; the marker would show a
    // cleared or overwritten body.
    got.body = "untouched";
    QVERIFY(!CQueueManager::readControlMsg(a, got));
    QCOMPARE(got.body, QByteArray("untouched"));
    // B1 is still waiting in the control queue here, so this also shows that an RFB read does not
    // reach into it.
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
    // A3 comes after B1, so a flush that stopped at the first item of another session would leave
    // it behind and the count would be 2.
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
    // This id and the next are live, but in the other registry: each queue must ask its own.
    QTest::newRow("screen id on control queue") << QStringLiteral("10.0.0.1:3") << false;
    QTest::newRow("control id on RFB queue") << QStringLiteral("10.0.0.1:1") << true;
}

void tst_MessageQueues::refusesWhatNoLiveSessionWouldTake()
{
    QFETCH(QString, recipient);
    QFETCH(bool, rfb);
    const CQueueItem i = item(recipient, "x");
    QVERIFY(!(rfb ? CQueueManager::sendRFBMsg(i) : CQueueManager::sendControlMsg(i)));
    // A refused item must not be left in either queue, where no session would collect it.
    QCOMPARE(CQueueManager::controlQueueCount() + CQueueManager::rfbQueueCount(), 0);
}

void tst_MessageQueues::recipientIsCutAtZeroAndBoundedByBody()
{
    CQueueItem padded;
    // Ten bytes of id, three zeros and seven of payload make 20. The length is given because a
    // plain string literal would end at the first zero.
    padded.body = QByteArray("10.0.0.1:1\0\0\0payload", 20);
    padded.header.SessionLength = 13;
    QCOMPARE(padded.recipient(), QStringLiteral("10.0.0.1:1"));
    QVERIFY(CQueueManager::sendControlMsg(padded));

    CQueueItem whole;
    whole.body = "10.0.0.2:2";
    // More than the ten bytes the body holds, so the recipient has to stop at the body's end.
    whole.header.SessionLength = 400;
    QCOMPARE(whole.recipient(), QStringLiteral("10.0.0.2:2"));

    CQueueItem none;
    none.body = "10.0.0.2:2";
    none.header.SessionLength = 0;
    QVERIFY(!CQueueManager::sendControlMsg(none));
    // The lowest value that turns negative when taken as a signed 32-bit int. Unlike 400 above, it
    // yields no recipient at all.
    none.header.SessionLength = 0x80000000u;
    QVERIFY(none.recipient().isEmpty());
}

void tst_MessageQueues::itemsOnlyWhileTheQueueIsOpen_data()
{
    QTest::addColumn<bool>("rfb");
    QTest::newRow("control") << false;
    QTest::newRow("RFB") << true;
}

void tst_MessageQueues::itemsOnlyWhileTheQueueIsOpen()
{
    // A registered session whose queue is not open yet, or no longer.
    QFETCH(bool, rfb);
    const QString id = QStringLiteral("10.0.0.5:5");
    auto *fake = reinterpret_cast<CTcpThread *>(quintptr(1));
    (rfb ? CTcpServer::rfbSessions : CTcpServer::controlSessions).insert({id, QStringLiteral("h5")}, fake);
    // Being in the registry is not enough; without an open queue the item is refused.
    QVERIFY(!send(rfb, item(id, "before")));
    const quint64 ticket = open(rfb, id);
    QVERIFY(send(rfb, item(id, "while")));
    QVERIFY(send(rfb, item(id, "while")));
    QCOMPARE(count(rfb), 2);
    // Both waiting items go with the queue. The registry entry stays, so the refusal that follows
    // comes from the closed queue alone.
    close(rfb, id, ticket);
    QCOMPARE(count(rfb), 0);
    QVERIFY(!send(rfb, item(id, "after")));
    QCOMPARE(count(rfb), 0);
}

void tst_MessageQueues::sessionEndingAfterTheCheckTakesItsItem_data()
{
    itemsOnlyWhileTheQueueIsOpen_data();
}

void tst_MessageQueues::sessionEndingAfterTheCheckTakesItsItem()
{
    // A sender finds the session live; before it appends, the session ends
    // as its thread does: out of the registry, then its queue closed. The
    // item goes with it, and a new session of the same id starts empty.
    QFETCH(bool, rfb);
    const QString id = rfb ? QStringLiteral("10.0.0.1:3") : QStringLiteral("10.0.0.1:1");
    const QString hwid = QStringLiteral("h1");
    QSemaphore checked, release;
    // Runs on the sender's thread between the registry check and the append. It reports that the
    // check has passed, then holds the sender there while the test ends the session.
    CQueueManager::afterRegistryCheck = [&](const QString &recipient) {
        if (recipient != id)
            return;
        checked.release();
        release.tryAcquire(1, 30000);
    };
    // Stays -1 until send has returned, then 1 for accepted or 0 for refused.
    std::atomic<int> queued {-1};
    std::thread sender([&] { queued = send(rfb, item(id, "close")) ? 1 : 0; });
    const bool reached = checked.tryAcquire(1, 30000);
    if (reached) {
        (rfb ? CTcpServer::rfbSessions : CTcpServer::controlSessions).remove({id, hwid});
        Live &ended = m_live[rfb ? 2 : 0];
        // The ticket is swapped for 0 as it is used, so m_live does not keep one whose queue is
        // already closed.
        close(rfb, id, std::exchange(ended.ticket, 0));
    }
    // Released even if the sender did not reach the hook in time, so that a late one is not held
    // for its full 30 seconds.
    release.release();
    // Joined before the first check, because a failing QVERIFY returns at once and destroying a
    // thread that is still joinable ends the program.
    sender.join();
    QVERIFY(reached);
    QCOMPARE(queued.load(), 0);
    QCOMPARE(count(rfb), 0);

    auto *fake = reinterpret_cast<CTcpThread *>(quintptr(2));
    (rfb ? CTcpServer::rfbSessions : CTcpServer::controlSessions).insert({id, hwid}, fake);
    m_live[rfb ? 2 : 0].ticket = open(rfb, id);
    CQueueItem got;
    QVERIFY(!read(rfb, id, got));
}

void tst_MessageQueues::laterSessionOfAnIdKeepsItsQueue()
{
    // A phone's new connection from the same address and port, opened before
    // the thread of the old one has closed its queue.
    const QString id = QStringLiteral("10.0.0.1:1");
    const quint64 old = m_live[0].ticket;
    QVERIFY(CQueueManager::sendControlMsg(item(id, "old")));
    // Opening the id again replaces the queue, and the "old" item goes with the previous one.
    m_live[0].ticket = CQueueManager::openControlQueue(id);
    QCOMPARE(CQueueManager::controlQueueCount(), 0);
    QVERIFY(CQueueManager::sendControlMsg(item(id, "new")));
    CQueueItem got;
    // The old session, in its last pass, takes nothing of the new one's.
    QVERIFY(!CQueueManager::readControlMsg(id, got, old));
    // The late close by the old session must change nothing: "new" is still read below, and "new
    // 2" is still accepted.
    CQueueManager::closeControlQueue(id, old);
    QVERIFY(CQueueManager::sendControlMsg(item(id, "new 2")));
    QVERIFY(!CQueueManager::readControlMsg(id, got, old));
    QVERIFY(CQueueManager::readControlMsg(id, got, m_live[0].ticket));
    QCOMPARE(got.payload(), QByteArray("new"));
    QVERIFY(CQueueManager::readControlMsg(id, got, m_live[0].ticket));
    QCOMPARE(got.payload(), QByteArray("new 2"));
}

QTEST_GUILESS_MAIN(tst_MessageQueues)
#include "tst_messagequeues.moc"
