// Connections that never finish their handshake, against the real server over
// loopback: N of them trickle a byte a second from 127.0.0.2 (each closed one
// is opened again at once), while a phone that has logged in from 127.0.0.1
// asks for its application list again and again. Prints how long the list
// takes with the flood open, what happens to a new phone, and the server's
// memory and threads.
//
//   bench_handshakeflood [N]       default: 10000
//   BENCH_SERVER=path/to/lumeport  measures another build of the server
#include "benchserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/resource.h>

namespace {

const QByteArray Password = "bench-password";
const QHostAddress PhoneAddress(QStringLiteral("127.0.0.1"));
const QHostAddress FloodAddress(QStringLiteral("127.0.0.2"));
const QHostAddress NewPhoneAddress(QStringLiteral("127.0.0.3"));

// Descriptors for the flood (the server is a child and inherits the limit).
int raiseDescriptorLimit(int wanted)
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur < rlim_t(wanted)) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, rlim_t(wanted));
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return int(limit.rlim_cur);
}

QByteArray handshake(const QByteArray &hwid)
{
    return "APPCONFIG\r\nx-user: phone\r\nx-password: " + Password + "\r\nx-hwid: " + hwid
        + "\r\nx-fwvers: 1\r\nx-ittype: 1\r\n\r\n";
}

// Whether a whole list reply (header and Content-Length bytes) is in.
bool listComplete(const QByteArray &in)
{
    const int end = in.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    const int at = in.indexOf("Content-Length: ");
    if (at < 0)
        return false;
    return in.size() >= end + 4 + in.mid(at + 16, in.indexOf('\r', at) - at - 16).toInt();
}

// Opens a connection from an address, sends the request and waits for the
// list; milliseconds it took, -1 when the connection was closed without it.
qint64 askForList(const QHostAddress &from, int port, const QByteArray &hwid, QTcpSocket *keep = nullptr)
{
    QTcpSocket own;
    QTcpSocket &sock = keep ? *keep : own;
    QElapsedTimer clock;
    clock.start();
    sock.bind(from);
    sock.connectToHost(QHostAddress::LocalHost, quint16(port));
    QByteArray in;
    bool sent = false;
    bool closed = false;
    waitFor([&] {
        if (!sent && sock.state() == QAbstractSocket::ConnectedState) {
            sock.write(handshake(hwid));
            sent = true;
        }
        in += sock.readAll();
        closed = sock.state() == QAbstractSocket::UnconnectedState;
        return listComplete(in) || closed;
    }, 30000);
    return listComplete(in) ? clock.elapsed() : -1;
}

// The flood runs on a thread of its own, so that its ten thousand sockets do
// not delay the measuring phone's own event loop.
class Flood : public QThread
{
public:
    Flood(int n, int port)
        : m_n(n)
        , m_port(port)
    {
    }
    ~Flood() override
    {
        quit();
        wait();
    }
    int open() const { return m_open.loadAcquire(); }
    qint64 opened() const { return m_opened.loadAcquire(); }

protected:
    void run() override
    {
        std::vector<std::unique_ptr<QTcpSocket>> sockets(static_cast<size_t>(m_n));
        QElapsedTimer second;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] { this->tick(sockets, second); });
        tick.start(100);
        exec();
    }

private:
    // Opens missing connections (a bounded number per tick, so the listen
    // queue is not overrun) and sends the next byte once a second.
    void tick(std::vector<std::unique_ptr<QTcpSocket>> &sockets, QElapsedTimer &second)
    {
        int started = 0;
        int open = 0;
        const bool trickle = !second.isValid() || second.hasExpired(1000);
        if (trickle)
            second.start();
        for (auto &s : sockets) {
            if (!s || s->state() == QAbstractSocket::UnconnectedState) {
                if (started >= 500)
                    continue;
                s = std::make_unique<QTcpSocket>();
                s->bind(FloodAddress);
                s->connectToHost(QHostAddress::LocalHost, quint16(m_port));
                ++started;
                m_opened.fetchAndAddRelaxed(1);
            } else if (s->state() == QAbstractSocket::ConnectedState) {
                ++open;
                if (trickle) {
                    s->write("A", 1);
                    s->readAll();
                }
            }
        }
        m_open.storeRelease(open);
    }

    int m_n;
    int m_port;
    QAtomicInt m_open;
    QAtomicInteger<qint64> m_opened;
};

void run(int n)
{
    const int limit = raiseDescriptorLimit(n + 1000);
    if (limit < n + 200) {
        std::printf("descriptor limit %d: the flood is cut to %d connections\n", limit, limit - 200);
        n = limit - 200;
    }
    QTemporaryDir dir;
    const int port = freePort();
    QProcess server;
    if (!startServer(server, dir.path(), port, Password, {QStringLiteral("-w")})) {
        std::printf("the server did not start\n");
        return;
    }
    const qint64 pid = server.processId();

    QTcpSocket loggedIn;
    const qint64 first = askForList(PhoneAddress, port, "xAy100000021", &loggedIn);
    const qint64 rssBefore = procValue(pid, "VmRSS:");
    const qint64 threadsBefore = procValue(pid, "Threads:");
    std::printf("N=%d: a phone logs in: list in %lld ms; server RSS %lld KiB, %lld threads\n", n, first, rssBefore,
                threadsBefore);
    std::fflush(stdout);

    Flood flood(n, port);
    flood.start();
    QElapsedTimer clock;
    clock.start();
    qint64 rssPeak = 0, threadsPeak = 0;
    int openPeak = 0;
    QList<qint64> lists;
    int newServed = 0, newRefused = 0;
    qint64 newWorst = 0;
    // The flood builds up for 10 s, then the phone asks once a second for 20 s.
    while (clock.elapsed() < 30000) {
        waitFor([] { return false; }, 1000);
        rssPeak = qMax(rssPeak, procValue(pid, "VmRSS:"));
        threadsPeak = qMax(threadsPeak, procValue(pid, "Threads:"));
        openPeak = qMax(openPeak, flood.open());
        if (clock.elapsed() < 10000)
            continue;
        lists.append(askForList(PhoneAddress, port, "xAy100000021"));
        const qint64 fresh = askForList(NewPhoneAddress, port, "xAy2" + QByteArray::number(clock.elapsed()) + "21");
        if (fresh < 0) {
            ++newRefused;
        } else {
            ++newServed;
            newWorst = qMax(newWorst, fresh);
        }
    }
    const bool alive = server.state() == QProcess::Running && loggedIn.state() == QAbstractSocket::ConnectedState;
    QList<qint64> sorted = lists;
    std::sort(sorted.begin(), sorted.end());
    const int failed = int(std::count(sorted.begin(), sorted.end(), -1));
    std::printf("N=%d: flood of %lld connections opened, at most %d open at once\n", n, flood.opened(), openPeak);
    std::printf("N=%d: logged-in phone's list: %d asked, %d not served, median %lld ms, worst %lld ms\n", n,
                int(sorted.size()), failed, sorted.isEmpty() ? -1 : sorted.at(sorted.size() / 2),
                sorted.isEmpty() ? -1 : sorted.last());
    std::printf("N=%d: new phone: %d served (worst %lld ms), %d closed at once\n", n, newServed, newWorst, newRefused);
    std::printf("N=%d: server RSS %lld -> peak %lld KiB, threads %lld -> peak %lld; server %s\n", n, rssBefore,
                rssPeak, threadsBefore, threadsPeak, alive ? "running, phone still logged in" : "ENDED or phone lost");
    std::fflush(stdout);
    server.terminate();
    if (!server.waitForFinished(30000))
        server.kill();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("usage: bench_handshakeflood [N]\n"
                    "  N connections (default 10000) trickle a byte a second without finishing their handshake\n"
                    "  while a logged-in phone asks for its application list; prints the list's time, what a\n"
                    "  new phone gets, and the server's memory and threads. BENCH_SERVER=path measures another\n"
                    "  build of the server.\n");
        return 0;
    }
    const int n = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;
    if (n <= 0) {
        std::printf("N must be a positive number (see --help)\n");
        return 1;
    }
    run(n);
    return 0;
}
