// Connections that never finish their handshake, against the real server over
// loopback: N of them trickle a byte a second from 127.0.0.2, or spread over K
// addresses (each closed one is opened again at once), while a phone that has
// logged in from 127.0.0.1 asks for its application list again and again.
// Prints how long the list takes with the flood open, what a new phone from
// another address gets, and the server's memory and threads. Two more loads:
// screen channels that never send their RFB version, and an office of phones
// behind one address all connecting at once.
//
//   bench_handshakeflood [--addresses K] [N]   default: N 10000, K 1
//   bench_handshakeflood --silent-screens [N]  default: 1000
//   bench_handshakeflood --office [N]          default: 1000
//   BENCH_SERVER=path/to/lumeport              measures another build of the server
#include "benchserver.h"
#include "rfbviewerreader.h"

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


namespace {

const QByteArray Password = "bench-password";
const QHostAddress PhoneAddress(QStringLiteral("127.0.0.1"));
const QHostAddress FloodAddress(QStringLiteral("127.0.0.2"));
const QHostAddress NewPhoneAddress(QStringLiteral("127.0.0.3"));
const QHostAddress OfficeAddress(QStringLiteral("127.0.0.4"));

// The i-th of k flood addresses: 127.0.0.2 alone, else from 127.0.1.1 on.
QHostAddress floodAddress(int i, int k)
{
    if (k <= 1)
        return FloodAddress;
    return QHostAddress(QStringLiteral("127.0.%1.%2").arg(1 + i % k / 250).arg(1 + i % k % 250));
}

// Median and p99 of times in ms (negative: a phone not served).
QByteArray spread(QList<qint64> times)
{
    times.erase(std::remove_if(times.begin(), times.end(), [](qint64 t) { return t < 0; }), times.end());
    if (times.isEmpty())
        return "none served";
    std::sort(times.begin(), times.end());
    const int n = times.size();
    return "median " + QByteArray::number(times.at(n / 2)) + " ms, p99 "
        + QByteArray::number(times.at(qMin(n - 1, int(n * 0.99)))) + " ms";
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

// The server of one load, in dir on a port found free (to *port); false,
// and said so, when it did not start.
bool startFloodServer(QProcess &server, const QTemporaryDir &dir, int *port)
{
    *port = freePort();
    if (!startServer(server, dir.path(), *port, Password, {QStringLiteral("-w")})) {
        std::printf("the server did not start\n");
        return false;
    }
    return true;
}

// The figures are out before the server is asked to end.
void stopServer(QProcess &server)
{
    std::fflush(stdout);
    server.terminate();
    if (!server.waitForFinished(30000))
        server.kill();
}

// The flood runs on a thread of its own, so that its ten thousand sockets do
// not delay the measuring phone's own event loop.
class Flood : public QThread
{
public:
    Flood(int n, int port, int addresses)
        : m_n(n)
        , m_port(port)
        , m_addresses(addresses)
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
        for (size_t i = 0; i < sockets.size(); ++i) {
            auto &s = sockets[i];
            if (!s || s->state() == QAbstractSocket::UnconnectedState) {
                if (started >= 500)
                    continue;
                s = std::make_unique<QTcpSocket>();
                s->bind(floodAddress(int(i), m_addresses));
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
    int m_addresses;
    QAtomicInt m_open;
    QAtomicInteger<qint64> m_opened;
};

void run(int n, int addresses)
{
    const int limit = raiseDescriptorLimit(n + 1000);
    if (limit < n + 200) {
        std::printf("descriptor limit %d: the flood is cut to %d connections\n", limit, limit - 200);
        n = limit - 200;
    }
    QTemporaryDir dir;
    int port = 0;
    QProcess server;
    if (!startFloodServer(server, dir, &port))
        return;
    const qint64 pid = server.processId();

    QTcpSocket loggedIn;
    const qint64 first = askForList(PhoneAddress, port, "xAy100000021", &loggedIn);
    const qint64 rssBefore = procValue(pid, "VmRSS:");
    const qint64 threadsBefore = procValue(pid, "Threads:");
    std::printf("N=%d over %d address(es): a phone logs in: list in %lld ms; server RSS %lld KiB, %lld threads\n",
                n, addresses, first, rssBefore, threadsBefore);
    std::fflush(stdout);

    Flood flood(n, port, addresses);
    flood.start();
    QElapsedTimer clock;
    clock.start();
    qint64 rssPeak = 0, threadsPeak = 0;
    int openPeak = 0;
    QList<qint64> lists;
    QList<qint64> fresh;
    // The flood builds up for 10 s, then the phone asks once a second for 20 s.
    while (clock.elapsed() < 30000) {
        waitFor([] { return false; }, 1000);
        rssPeak = qMax(rssPeak, procValue(pid, "VmRSS:"));
        threadsPeak = qMax(threadsPeak, procValue(pid, "Threads:"));
        openPeak = qMax(openPeak, flood.open());
        if (clock.elapsed() < 10000)
            continue;
        lists.append(askForList(PhoneAddress, port, "xAy100000021"));
        fresh.append(askForList(NewPhoneAddress, port, "xAy2" + QByteArray::number(clock.elapsed()) + "21"));
    }
    const bool alive = server.state() == QProcess::Running && loggedIn.state() == QAbstractSocket::ConnectedState;
    QList<qint64> sorted = lists;
    std::sort(sorted.begin(), sorted.end());
    const int failed = int(std::count(sorted.begin(), sorted.end(), -1));
    std::printf("N=%d: flood of %lld connections opened, at most %d open at once\n", n, flood.opened(), openPeak);
    std::printf("N=%d: logged-in phone's list: %d asked, %d not served, median %lld ms, worst %lld ms\n", n,
                int(sorted.size()), failed, sorted.isEmpty() ? -1 : sorted.at(sorted.size() / 2),
                sorted.isEmpty() ? -1 : sorted.last());
    std::printf("N=%d: new phone from another address: %d of %d served, %s\n", n,
                int(fresh.size() - fresh.count(-1)), int(fresh.size()), spread(fresh).constData());
    std::printf("N=%d: server RSS %lld -> peak %lld KiB, threads %lld -> peak %lld; server %s\n", n, rssBefore,
                rssPeak, threadsBefore, threadsPeak, alive ? "running, phone still logged in" : "ENDED or phone lost");
    stopServer(server);
}

// Screen channels of a logged-in phone that stop after the server's RFB
// version; then a new phone from another address asks for its list once a
// second, 20 times.
void runSilentScreens(int n)
{
    raiseDescriptorLimit(n + 1000);
    QTemporaryDir dir;
    int port = 0;
    QProcess server;
    if (!startFloodServer(server, dir, &port))
        return;
    const qint64 pid = server.processId();
    const QByteArray hwid = "xSy99999926";
    QTcpSocket loggedIn;
    askForList(PhoneAddress, port, hwid, &loggedIn);
    const qint64 rssBefore = procValue(pid, "VmRSS:");
    const qint64 threadsBefore = procValue(pid, "Threads:");

    struct Silent
    {
        std::unique_ptr<QTcpSocket> sock;
        QByteArray in;
        bool sent = false;
        QElapsedTimer version; // since the server's version arrived
        qint64 closedAfter = -1;
    };
    std::vector<Silent> silent(static_cast<size_t>(n));
    for (Silent &s : silent) {
        s.sock = std::make_unique<QTcpSocket>();
        s.sock->bind(FloodAddress);
        s.sock->connectToHost(QHostAddress::LocalHost, quint16(port));
    }
    int versions = 0, closed = 0;
    QElapsedTimer clock;
    clock.start();
    const auto poll = [&] {
        for (Silent &s : silent) {
            if (s.closedAfter >= 0)
                continue;
            if (s.sock->state() == QAbstractSocket::ConnectedState && !s.sent) {
                s.sock->write(RfbWire::handshake("phone", Password, hwid, "Paging"));
                s.sent = true;
            }
            s.in += s.sock->readAll();
            if (!s.version.isValid() && s.in.endsWith("RFB 003.003\n")) {
                s.version.start();
                ++versions;
            }
            if (s.sock->state() == QAbstractSocket::UnconnectedState) {
                s.closedAfter = s.version.isValid() ? s.version.elapsed() : 0;
                ++closed;
            }
        }
        return false;
    };
    // Opened in a 2 s window, then the new phone asks once a second.
    waitFor([&] { poll(); return versions + closed >= n; }, 2000);
    const int openAtStart = versions;
    qint64 threadsPeak = 0, rssPeak = 0;
    QList<qint64> fresh;
    for (int i = 0; i < 20; ++i) {
        waitFor([&] { return poll(); }, 1000);
        fresh.append(askForList(NewPhoneAddress, port, "xAy3" + QByteArray::number(i) + "21"));
        threadsPeak = qMax(threadsPeak, procValue(pid, "Threads:"));
        rssPeak = qMax(rssPeak, procValue(pid, "VmRSS:"));
    }
    waitFor([&] { poll(); return closed >= n; }, 60000);
    QList<qint64> lifetimes;
    for (const Silent &s : silent)
        if (s.version.isValid() && s.closedAfter >= 0)
            lifetimes.append(s.closedAfter);
    std::sort(lifetimes.begin(), lifetimes.end());
    std::printf("silent screens N=%d: %d got the server's version and went silent; new phone from another address: "
                "%d of %d served, %s\n",
                n, openAtStart, int(fresh.size() - fresh.count(-1)), int(fresh.size()), spread(fresh).constData());
    std::printf("silent screens N=%d: %d of them closed by the server %lld s after the start; time from the server's "
                "version to the close: %s; server RSS %lld -> peak %lld KiB, threads %lld -> peak %lld\n",
                n, closed, clock.elapsed() / 1000, lifetimes.isEmpty() ? QByteArray("-").constData()
                : (QByteArray::number(lifetimes.first()) + ".." + QByteArray::number(lifetimes.last()) + " ms").constData(),
                rssBefore, rssPeak, threadsBefore, threadsPeak);
    stopServer(server);
}

// N phones behind one address ask for their lists at the same moment.
void runOffice(int n)
{
    raiseDescriptorLimit(n + 1000);
    QTemporaryDir dir;
    int port = 0;
    QProcess server;
    if (!startFloodServer(server, dir, &port))
        return;
    struct Phone
    {
        std::unique_ptr<QTcpSocket> sock;
        QByteArray in;
        bool sent = false;
        qint64 ms = -2; // -1 closed without its list
    };
    std::vector<Phone> phones(static_cast<size_t>(n));
    QElapsedTimer clock;
    clock.start();
    for (Phone &p : phones) {
        p.sock = std::make_unique<QTcpSocket>();
        p.sock->bind(OfficeAddress);
        p.sock->connectToHost(QHostAddress::LocalHost, quint16(port));
    }
    int done = 0;
    waitFor([&] {
        for (size_t i = 0; i < phones.size(); ++i) {
            Phone &p = phones[i];
            if (p.ms != -2)
                continue;
            if (!p.sent && p.sock->state() == QAbstractSocket::ConnectedState) {
                p.sock->write(handshake("xOy" + QByteArray::number(100000 + int(i)) + "21"));
                p.sent = true;
            }
            p.in += p.sock->readAll();
            if (listComplete(p.in))
                p.ms = clock.elapsed();
            else if (p.sock->state() == QAbstractSocket::UnconnectedState)
                p.ms = -1;
            if (p.ms != -2)
                ++done;
        }
        return done >= n;
    }, 120000);
    QList<qint64> times;
    int refused = 0;
    for (const Phone &p : phones) {
        times.append(p.ms);
        refused += p.ms == -1;
    }
    std::printf("office N=%d behind one address, at once: %d listed, %d closed without their list, %d without an "
                "answer; %s\n",
                n, int(times.size() - times.count(-1) - times.count(-2)), refused, int(times.count(-2)),
                spread(times).constData());
    stopServer(server);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("usage: bench_handshakeflood [--addresses K] [N]\n"
                    "       bench_handshakeflood --silent-screens [N]\n"
                    "       bench_handshakeflood --office [N]\n"
                    "  N connections (default 10000) from K addresses (default 1) trickle a byte a second\n"
                    "  without finishing their handshake while a logged-in phone asks for its application list;\n"
                    "  prints the list's time, what a new phone from another address gets (20 tries), and the\n"
                    "  server's memory and threads.\n"
                    "  --silent-screens: N screen channels (default 1000) stop after the server's RFB version;\n"
                    "  prints what a new phone gets and when the server closes them.\n"
                    "  --office: N phones (default 1000) behind one address ask for their lists at once;\n"
                    "  prints how many are listed and how fast.\n"
                    "  BENCH_SERVER=path measures another build of the server.\n");
        return 0;
    }
    QStringList args = app.arguments().mid(1);
    int addresses = 1;
    QString mode;
    if (!args.isEmpty() && (args.first() == QLatin1String("--silent-screens") || args.first() == QLatin1String("--office")))
        mode = args.takeFirst();
    if (mode.isEmpty() && args.size() >= 2 && args.first() == QLatin1String("--addresses")) {
        args.removeFirst();
        addresses = args.takeFirst().toInt();
    }
    const int n = !args.isEmpty() ? args.first().toInt() : mode.isEmpty() ? 10000 : 1000;
    if (n <= 0 || addresses <= 0 || addresses > 60000) {
        std::printf("N and K must be positive numbers (see --help)\n");
        return 1;
    }
    if (mode == QLatin1String("--silent-screens"))
        runSilentScreens(n);
    else if (mode == QLatin1String("--office"))
        runOffice(n);
    else
        run(n, addresses);
    return 0;
}
