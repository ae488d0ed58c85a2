#include "ctcpthread.h"
#include "handshakeadmission.h"

#include <QtTest>

#include <cerrno>
#include <memory>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Which connections run their handshake, which wait, which are closed: over
// real loopback connections (what a connection has sent is the kernel's
// count), with the admission's clock moved by hand and threads never started.

namespace {
qint64 testNow = 1000000;
qint64 testClock()
{
    return testNow;
}

// The bytes a connection sends by its stage: '0' nothing, '1' a part of its
// request line, '2' its request line and header lines, still unfinished.
QByteArray bytesOf(char stage)
{
    if (stage == '1')
        return "APPCON";
    if (stage == '2')
        return "APPCONFIG\r\nx-user: phone\r\nx-password: s3cret\r\nx-hwid: 001122334455667721\r\n";
    return QByteArray();
}

QHostAddress host(char name)
{
    return QHostAddress(QStringLiteral("127.0.0.") + QString::number(int(name)));
}
}

// One loopback connection: the phone's end and the server's.
struct Link
{
    int phone = -1;
    int server = -1;
    bool serverClosed = false; // the server's end was handed over and closed by the test
    ~Link()
    {
        ::close(phone);
        if (serverClosed)
            ::close(server);
    }
    // The server closed or shut its end down: the phone reads the end, or a
    // reset when its bytes were left unread.
    bool ended() const
    {
        char c;
        const ssize_t n = ::recv(phone, &c, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
};

class tst_HandshakeAdmission : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void waitingBounded_data();
    void waitingBounded();
    void freedPlace_data();
    void freedPlace();
    void yieldingAtTheBound_data();
    void yieldingAtTheBound();
    void holdersThatSpokeSinceAdmission_data();
    void holdersThatSpokeSinceAdmission();
    void waitCountsTowardTheDeadline_data();
    void waitCountsTowardTheDeadline();

private:
    // A new connection whose phone has sent the bytes of stage.
    Link *link(char stage = '0');
    // An admission whose every place holds a handshake from one of the
    // addresses, each having sent its stage.
    std::unique_ptr<HandshakeAdmission> full(const QByteArray &addresses, const QByteArray &stages);
    // Whether the holder closed for the newcomer (-1: none, the newcomer
    // waits) is the one expected, and no other.
    bool closedFor(HandshakeAdmission &admission, bool started, int count, int closed, int holders);

    int m_listener = -1;
    sockaddr_in m_address {};
    std::vector<std::unique_ptr<Link>> m_links;
    std::vector<std::unique_ptr<CTcpThread>> m_threads;
    int m_maxRunning = 0;
    int m_maxWaiting = 100;
    int m_deadlineMs = 10000;
};

void tst_HandshakeAdmission::initTestCase()
{
    HandshakeAdmission::clock = testClock;
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    m_address.sin_family = AF_INET;
    m_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::bind(m_listener, reinterpret_cast<sockaddr *>(&m_address), sizeof m_address), 0);
    QCOMPARE(::listen(m_listener, 128), 0);
    socklen_t length = sizeof m_address;
    QCOMPARE(::getsockname(m_listener, reinterpret_cast<sockaddr *>(&m_address), &length), 0);
}

void tst_HandshakeAdmission::cleanupTestCase()
{
    ::close(m_listener);
}

void tst_HandshakeAdmission::cleanup()
{
    m_threads.clear();
    m_links.clear();
}

Link *tst_HandshakeAdmission::link(char stage)
{
    auto l = std::make_unique<Link>();
    l->phone = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(l->phone, reinterpret_cast<sockaddr *>(&m_address), sizeof m_address) != 0)
        return nullptr;
    l->server = ::accept(m_listener, nullptr, nullptr);
    const QByteArray bytes = bytesOf(stage);
    if (!bytes.isEmpty())
        ::send(l->phone, bytes.constData(), size_t(bytes.size()), 0);
    [&] { QTRY_COMPARE(HandshakeAdmission::bytesReceived(l->server), qint64(bytes.size())); }();
    m_links.push_back(std::move(l));
    return m_links.back().get();
}

std::unique_ptr<HandshakeAdmission> tst_HandshakeAdmission::full(const QByteArray &addresses,
                                                                 const QByteArray &stages)
{
    m_maxRunning = addresses.size();
    m_maxWaiting = 100;
    auto admission = std::make_unique<HandshakeAdmission>(&m_maxRunning, &m_maxWaiting, &m_deadlineMs);
    for (int i = 0; i < addresses.size(); ++i) {
        Link *l = link(stages.at(i));
        if (!l)
            break;
        admission->arrive(l->server, host(addresses.at(i)));
        HandshakeAdmission::Connection c;
        admission->next(c, nullptr);
        m_threads.push_back(std::make_unique<CTcpThread>(l->server, nullptr));
        admission->begin(m_threads.back().get(), c);
        l->serverClosed = true;
    }
    return admission;
}

void tst_HandshakeAdmission::waitingBounded_data()
{
    QTest::addColumn<int>("bound");
    QTest::addColumn<QByteArray>("arrivals"); // the address of each, oldest first
    QTest::addColumn<QByteArray>("closed");   // the arrivals closed to keep the bound
    QTest::newRow("below the bound") << 4 << QByteArray("ABBC") << QByteArray();
    QTest::newRow("at the bound") << 3 << QByteArray("ABB") << QByteArray();
    QTest::newRow("past it the oldest of the address waiting most") << 3 << QByteArray("ABBC") << QByteArray("1");
    QTest::newRow("again and again") << 3 << QByteArray("BABCCC") << QByteArray("034");
}

void tst_HandshakeAdmission::waitingBounded()
{
    // Nothing runs: every connection waits, and past their bound the oldest
    // waiting connection of the address that has the most waiting is closed.
    QFETCH(int, bound);
    QFETCH(QByteArray, arrivals);
    QFETCH(QByteArray, closed);
    m_maxRunning = 0;
    m_maxWaiting = bound;
    HandshakeAdmission admission(&m_maxRunning, &m_maxWaiting, &m_deadlineMs);
    int count = 0;
    for (char from : qAsConst(arrivals)) {
        Link *l = link();
        QVERIFY(l);
        count += admission.arrive(l->server, host(from));
    }
    QVERIFY2(count == closed.size(), qPrintable(QStringLiteral("%1 closed past the bound").arg(count)));
    QCOMPARE(admission.waiting(), arrivals.size() - closed.size());
    QByteArray ended;
    for (int i = 0; i < arrivals.size(); ++i) {
        if (m_links[size_t(i)]->ended())
            ended += char('0' + i);
    }
    QVERIFY2(ended == closed, "closed past the bound: " + ended);
}

void tst_HandshakeAdmission::freedPlace_data()
{
    QTest::addColumn<QByteArray>("running"); // the address of each handshake, all with their request sent
    QTest::addColumn<int>("ended");          // the one whose handshake ends
    QTest::addColumn<QByteArray>("waiting"); // the address of each waiting one, oldest first
    QTest::addColumn<QByteArray>("stages");  // what each waiting one has sent
    QTest::addColumn<int>("started");        // the waiting one that takes the free place
    QTest::newRow("to the address running fewest, not to the oldest")
        << QByteArray("AAB") << 2 << QByteArray("AB") << QByteArray("22") << 1;
    QTest::newRow("among those to the oldest") << QByteArray("AABC") << 0 << QByteArray("ABC") << QByteArray("222") << 0;
    QTest::newRow("to one that has sent its request before a silent one")
        << QByteArray("AB") << 1 << QByteArray("CD") << QByteArray("02") << 1;
    QTest::newRow("to one that has sent some before a silent one")
        << QByteArray("AB") << 1 << QByteArray("CDE") << QByteArray("010") << 1;
    QTest::newRow("the address running fewest before the one that sent more")
        << QByteArray("AB") << 1 << QByteArray("AC") << QByteArray("20") << 1;
}

void tst_HandshakeAdmission::freedPlace()
{
    QFETCH(QByteArray, running);
    QFETCH(int, ended);
    QFETCH(QByteArray, waiting);
    QFETCH(QByteArray, stages);
    QFETCH(int, started);
    const auto held = full(running, QByteArray(running.size(), '2'));
    HandshakeAdmission &admission = *held;
    QCOMPARE(admission.running(), running.size());
    admission.end(m_threads[size_t(ended)].get());
    std::vector<Link *> waiters;
    for (int i = 0; i < waiting.size(); ++i) {
        waiters.push_back(link(stages.at(i)));
        QVERIFY(waiters.back());
        QCOMPARE(admission.arrive(waiters.back()->server, host(waiting.at(i))), 0);
    }
    HandshakeAdmission::Connection c;
    int closed = 0;
    QVERIFY(admission.next(c, &closed));
    QCOMPARE(closed, 0);
    int which = -1;
    for (size_t i = 0; i < waiters.size(); ++i) {
        if (waiters[i]->server == c.descriptor)
            which = int(i);
    }
    QVERIFY2(which == started, qPrintable(QStringLiteral("the free place went to waiting connection %1").arg(which)));
    QCOMPARE(c.address, host(waiting.at(started)));
    waiters[size_t(which)]->serverClosed = true;
}

void tst_HandshakeAdmission::yieldingAtTheBound_data()
{
    QTest::addColumn<QByteArray>("running"); // the address of each handshake holding a place, oldest first
    QTest::addColumn<QByteArray>("stages");  // what each has sent
    QTest::addColumn<int>("heldMs");         // since they were admitted, when the others end
    QTest::addColumn<int>("endedLately");    // handshakes that ended then
    QTest::addColumn<char>("newcomer");      // its address
    QTest::addColumn<char>("newcomerStage");
    QTest::addColumn<int>("closed"); // the handshake closed for the newcomer; -1: the newcomer waits
    QTest::addColumn<int>("endedAgo"); // ms from those ends to the newcomer

    // The grace is a second; ends free places for a quarter of one.
    const int inGrace = 999;
    const int pastGrace = 1000;
    // One host crowding the others out.
    QTest::newRow("one host holds every place") << QByteArray("AAAA") << QByteArray("2222") << inGrace << 0 << 'B' << '2' << 0 << 0;
    QTest::newRow("the host's that sent least") << QByteArray("AAAA") << QByteArray("2212") << inGrace << 0 << 'B' << '2' << 2 << 0;
    QTest::newRow("the oldest of the host holding the most")
        << QByteArray("CAAA") << QByteArray("2222") << inGrace << 0 << 'B' << '2' << 1 << 0;
    QTest::newRow("holds two more than the newcomer's host")
        << QByteArray("BAAA") << QByteArray("2222") << inGrace << 0 << 'B' << '2' << 1 << 0;
    QTest::newRow("holds one more than the newcomer's host")
        << QByteArray("BAAC") << QByteArray("2222") << inGrace << 0 << 'B' << '2' << -1 << 0;
    QTest::newRow("the newcomer's own host") << QByteArray("AAAA") << QByteArray("2222") << inGrace << 0 << 'A' << '2' << -1 << 0;
    // Handshakes in progress behind one address and a host sending nothing.
    QTest::newRow("a silent newcomer closes none that has sent some")
        << QByteArray("AAAA") << QByteArray("1121") << pastGrace << 0 << 'B' << '0' << -1 << 0;
    QTest::newRow("a silent newcomer closes a silent one of the crowding host")
        << QByteArray("AAAA") << QByteArray("1101") << pastGrace << 0 << 'B' << '0' << 2 << 0;
    // Stalled handshakes of many hosts.
    QTest::newRow("in their grace none yields") << QByteArray("ABCD") << QByteArray("0000") << inGrace << 0 << 'E' << '2' << -1 << 0;
    QTest::newRow("past it a silent one yields to a phone")
        << QByteArray("ABCD") << QByteArray("0000") << pastGrace << 0 << 'E' << '2' << 0 << 0;
    QTest::newRow("the one that sent least, whatever its address")
        << QByteArray("ABCD") << QByteArray("1202") << pastGrace << 0 << 'E' << '2' << 2 << 0;
    QTest::newRow("one that sent some yields to a phone")
        << QByteArray("ABCD") << QByteArray("2112") << pastGrace << 0 << 'E' << '2' << 1 << 0;
    QTest::newRow("a silent one yields to one that sent some")
        << QByteArray("ABCD") << QByteArray("1100") << pastGrace << 0 << 'E' << '1' << 2 << 0;
    QTest::newRow("among phones that sent theirs a slow one keeps its place")
        << QByteArray("ABCD") << QByteArray("2220") << pastGrace << 0 << 'E' << '2' << -1 << 0;
    QTest::newRow("equals never push each other out")
        << QByteArray("ABCD") << QByteArray("1111") << pastGrace << 0 << 'E' << '1' << -1 << 0;
    QTest::newRow("none yields to a silent newcomer")
        << QByteArray("ABCD") << QByteArray("0000") << pastGrace << 0 << 'E' << '0' << -1 << 0;
    const int freeing = HandshakeAdmission::FreeingEnds;
    QTest::newRow("while handshakes end a silent one keeps its place")
        << QByteArray("ABCD") << QByteArray("0000") << pastGrace << freeing << 'E' << '2' << -1 << 0;
    QTest::newRow("a few ending is not enough")
        << QByteArray("ABCD") << QByteArray("0000") << pastGrace << freeing - 1 << 'E' << '2' << 0 << 0;
    QTest::newRow("while handshakes end the host holding the most yields")
        << QByteArray("AAAA") << QByteArray("0000") << pastGrace << freeing << 'E' << '2' << 0 << 0;
    QTest::newRow("ends that stopped a moment ago still free places")
        << QByteArray("ABCD") << QByteArray("0000") << pastGrace << freeing << 'E' << '2' << -1 << 249;
    QTest::newRow("ends that stopped no longer free places")
        << QByteArray("ABCD") << QByteArray("0000") << pastGrace << freeing << 'E' << '2' << 0 << 250;
    QTest::newRow("a request sent keeps its place")
        << QByteArray("ABCD") << QByteArray("2222") << pastGrace << 0 << 'E' << '2' << -1 << 0;
}

void tst_HandshakeAdmission::yieldingAtTheBound()
{
    QFETCH(QByteArray, running);
    QFETCH(QByteArray, stages);
    QFETCH(int, heldMs);
    QFETCH(int, endedLately);
    QFETCH(char, newcomer);
    QFETCH(char, newcomerStage);
    QFETCH(int, closed);
    QFETCH(int, endedAgo);
    // More handshakes, which end as late as they may.
    const auto held = full(running + QByteArray(endedLately, 'Z'), stages + QByteArray(endedLately, '2'));
    HandshakeAdmission &admission = *held;
    testNow += heldMs;
    for (size_t i = running.size(); i < m_threads.size(); ++i)
        admission.end(m_threads[i].get());
    testNow += endedAgo;
    m_maxRunning = running.size();
    QCOMPARE(admission.running(), running.size());
    Link *l = link(newcomerStage);
    QVERIFY(l);
    admission.arrive(l->server, host(newcomer));
    HandshakeAdmission::Connection c;
    int count = 0;
    const bool started = admission.next(c, &count);
    if (started) {
        l->serverClosed = true;
        QCOMPARE(c.descriptor, qintptr(l->server));
    }
    QVERIFY(closedFor(admission, started, count, closed, running.size()));
}

void tst_HandshakeAdmission::holdersThatSpokeSinceAdmission_data()
{
    QTest::addColumn<QByteArray>("running"); // the address of each holder, silent when admitted
    QTest::addColumn<QByteArray>("later");   // what each has sent since
    QTest::addColumn<bool>("lookedSince");   // the admission's last look came after they sent it
    QTest::addColumn<int>("closed");         // the holder closed for a phone; -1: the phone waits
    QTest::newRow("stalled, one that sent its request after the last look keeps its place")
        << QByteArray("ABCD") << QByteArray("2000") << false << 1;
    QTest::newRow("crowding, one that sent its request after the last look keeps its place")
        << QByteArray("AAAA") << QByteArray("2000") << false << 1;
    QTest::newRow("phones since: a slow one among them keeps its place")
        << QByteArray("ABCD") << QByteArray("2220") << true << -1;
    QTest::newRow("phones since the last look: a slow one among them keeps its place")
        << QByteArray("ABCD") << QByteArray("2220") << false << -1;
    QTest::newRow("silent still: one yields") << QByteArray("ABCD") << QByteArray("0000") << false << 0;
}

void tst_HandshakeAdmission::holdersThatSpokeSinceAdmission()
{
    // Holders admitted before they had sent anything, as in a storm where a
    // connection is taken before its first segment: what they send later
    // counts, also when they sent it just after the admission last looked.
    QFETCH(QByteArray, running);
    QFETCH(QByteArray, later);
    QFETCH(bool, lookedSince);
    QFETCH(int, closed);
    const auto held = full(running, QByteArray(running.size(), '0'));
    HandshakeAdmission &admission = *held;
    HandshakeAdmission::Connection c;
    int count = 0;
    testNow += 999;
    // With nobody waiting a look only reads what each has sent; the next
    // one is not due before the re-check.
    if (!lookedSince)
        QVERIFY(!admission.next(c, &count));
    for (int i = 0; i < later.size(); ++i) {
        const QByteArray bytes = bytesOf(later.at(i));
        if (bytes.isEmpty())
            continue;
        QCOMPARE(::send(m_links[size_t(i)]->phone, bytes.constData(), size_t(bytes.size()), 0), ssize_t(bytes.size()));
        QTRY_COMPARE(HandshakeAdmission::bytesReceived(m_links[size_t(i)]->server), qint64(bytes.size()));
    }
    // A phone comes as the grace ends.
    Link *l = link('2');
    QVERIFY(l);
    admission.arrive(l->server, host('E'));
    testNow += 1;
    const bool started = admission.next(c, &count);
    if (started) {
        l->serverClosed = true;
        QCOMPARE(c.descriptor, qintptr(l->server));
    }
    QVERIFY(closedFor(admission, started, count, closed, running.size()));
}

bool tst_HandshakeAdmission::closedFor(HandshakeAdmission &admission, bool started, int count, int closed,
                                       int holders)
{
    QByteArray ended;
    for (int i = 0; i < holders; ++i) {
        if (m_links[size_t(i)]->ended())
            ended += char('0' + i);
    }
    if (closed < 0) {
        [&] {
            QVERIFY2(ended.isEmpty() && !started, "closed for the newcomer: " + ended);
            QCOMPARE(admission.waiting(), 1);
        }();
        return !QTest::currentTestFailed();
    }
    [&] {
        QVERIFY2(started, "no handshake yielded its place to the newcomer");
        QCOMPARE(count, 1);
        QTRY_VERIFY2(m_links[size_t(closed)]->ended(), "closed for the newcomer: " + ended);
        for (int i = 0; i < holders; ++i) {
            if (i != closed)
                QVERIFY2(!m_links[size_t(i)]->ended(), "closed for the newcomer too: " + QByteArray::number(i));
        }
        QCOMPARE(admission.running(), holders - 1);
    }();
    return !QTest::currentTestFailed();
}

void tst_HandshakeAdmission::waitCountsTowardTheDeadline_data()
{
    QTest::addColumn<int>("waitedMs");
    QTest::addColumn<int>("remainingMs"); // -1: closed while waiting
    QTest::newRow("not waited") << 0 << 10000;
    QTest::newRow("waited a while") << 4000 << 6000;
    QTest::newRow("waited just short of the deadline") << 9999 << 1;
    QTest::newRow("waited the whole deadline") << 10000 << -1;
}

void tst_HandshakeAdmission::waitCountsTowardTheDeadline()
{
    // A connection waiting for its turn spends its deadline meanwhile.
    QFETCH(int, waitedMs);
    QFETCH(int, remainingMs);
    const auto held = full("A", "2");
    HandshakeAdmission &admission = *held;
    Link *l = link('2');
    QVERIFY(l);
    admission.arrive(l->server, host('B'));
    testNow += waitedMs;
    admission.end(m_threads.front().get());
    HandshakeAdmission::Connection c;
    int closed = 0;
    int expired = 0;
    const bool started = admission.next(c, &closed, &expired);
    QCOMPARE(closed, 0);
    if (remainingMs < 0) {
        QVERIFY2(!started && expired == 1, "a connection that waited its whole deadline was not closed");
        QVERIFY(l->ended());
        QCOMPARE(admission.waiting(), 0);
        return;
    }
    QVERIFY(started);
    l->serverClosed = true;
    QCOMPARE(expired, 0);
    QCOMPARE(c.remainingMs, qint64(remainingMs));
    CTcpThread thread(l->server, nullptr);
    admission.begin(&thread, c);
    admission.end(&thread);
}

QTEST_GUILESS_MAIN(tst_HandshakeAdmission)
#include "tst_handshakeadmission.moc"
