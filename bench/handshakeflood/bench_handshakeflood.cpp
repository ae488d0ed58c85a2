// Connections that never finish their handshake, against the real server over
// loopback: N of them trickle a byte a second (or every given time, or send
// nothing) from 127.0.0.2, or spread over K addresses (each closed one is
// opened again at once), while a phone that has logged in from 127.0.0.1 asks
// for its application list again and again. Prints how long the list takes
// with the flood open, what a new phone from another address gets, and the
// server's memory and threads. Three more loads: screen channels that never
// send their RFB version, an office of phones behind one address all
// connecting at once, and an office's handshakes in progress when a host
// opens connections that send nothing.
//
//   bench_handshakeflood [--addresses K] [--silent | --every MS] [N]
//                                              default: N 10000, K 1, a byte every 1000 ms
//   bench_handshakeflood --silent-screens [N]  default: 1000
//   bench_handshakeflood --office [N]          default: 1000
//   bench_handshakeflood --office-stalled [N] [M]  default: 1000, 700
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
// list; milliseconds it took, -1 when the connection was closed without it
// or it did not come within ms.
qint64 askForList(const QHostAddress &from, int port, const QByteArray &hwid, QTcpSocket *keep = nullptr,
                  int ms = 30000)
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
    }, ms);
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
    // every: ms between two bytes of a connection, 0 for none at all.
    Flood(int n, int port, int addresses, int every)
        : m_n(n)
        , m_port(port)
        , m_addresses(addresses)
        , m_every(every)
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
    // queue is not overrun) and sends the next byte when it is due.
    void tick(std::vector<std::unique_ptr<QTcpSocket>> &sockets, QElapsedTimer &second)
    {
        int started = 0;
        int open = 0;
        const bool trickle = m_every > 0 && (!second.isValid() || second.hasExpired(m_every));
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
    int m_every;
    QAtomicInt m_open;
    QAtomicInteger<qint64> m_opened;
};

void run(int n, int addresses, int every)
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
    std::printf("N=%d over %d address(es), %s: a phone logs in: list in %lld ms; server RSS %lld KiB, %lld threads\n",
                n, addresses,
                every > 0 ? ("a byte every " + QByteArray::number(every) + " ms").constData() : "silent", first,
                rssBefore, threadsBefore);
    std::fflush(stdout);

    Flood flood(n, port, addresses, every);
    flood.start();
    QElapsedTimer clock;
    clock.start();
    qint64 rssPeak = 0, threadsPeak = 0;
    int openPeak = 0;
    QList<qint64> lists;
    QList<qint64> fresh;
    // The flood builds up for 10 s, then the phones ask 20 times, a second apart.
    while (fresh.size() < 20) {
        waitFor([] { return false; }, 1000);
        rssPeak = qMax(rssPeak, procValue(pid, "VmRSS:"));
        threadsPeak = qMax(threadsPeak, procValue(pid, "Threads:"));
        openPeak = qMax(openPeak, flood.open());
        if (clock.elapsed() < 10000)
            continue;
        // A phone that is not let in for 5 s gives up (and tries again).
        lists.append(askForList(PhoneAddress, port, "xAy100000021", nullptr, 5000));
        fresh.append(askForList(NewPhoneAddress, port, "xAy2" + QByteArray::number(clock.elapsed()) + "21", nullptr,
                                5000));
    }
    const bool alive = server.state() == QProcess::Running && loggedIn.state() == QAbstractSocket::ConnectedState;
    QList<qint64> sorted = lists;
    std::sort(sorted.begin(), sorted.end());
    const int failed = int(std::count(sorted.begin(), sorted.end(), -1));
    std::printf("N=%d: flood of %lld connections opened, at most %d open at once\n", n, flood.opened(), openPeak);
    std::printf("N=%d: logged-in phone's list: %d asked, %d not served, median %lld ms, worst %lld ms\n", n,
                int(sorted.size()), failed, sorted.isEmpty() ? -1 : sorted.at(sorted.size() / 2),
                sorted.isEmpty() ? -1 : sorted.last());
    const int withinSecond = int(std::count_if(fresh.begin(), fresh.end(), [](qint64 t) { return t >= 0 && t <= 1000; }));
    std::printf("N=%d: new phone from another address: %d of %d served, %d within 1 s, %s, worst %lld ms\n", n,
                int(fresh.size() - fresh.count(-1)), int(fresh.size()), withinSecond, spread(fresh).constData(),
                fresh.isEmpty() ? -1 : *std::max_element(fresh.begin(), fresh.end()));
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

// N handshakes of an office behind one address in progress (each has sent
// its request line and a header line), then M connections from another host
// that send nothing: how many of the office's are closed, and how many of them
// get their list once they send the rest.
void runOfficeStalled(int n, int m)
{
    raiseDescriptorLimit(n + m + 1000);
    QTemporaryDir dir;
    int port = 0;
    QProcess server;
    if (!startFloodServer(server, dir, &port))
        return;
    const QByteArray begun = "APPCONFIG\r\nx-user: phone\r\n";
    std::vector<std::unique_ptr<QTcpSocket>> office(static_cast<size_t>(n));
    for (auto &s : office) {
        s = std::make_unique<QTcpSocket>();
        s->bind(OfficeAddress);
        s->connectToHost(QHostAddress::LocalHost, quint16(port));
    }
    int connected = 0;
    waitFor([&] {
        connected = 0;
        for (auto &s : office) {
            if (s->state() == QAbstractSocket::ConnectedState && s->property("sent").isNull()) {
                s->write(begun);
                s->setProperty("sent", true);
            }
            connected += s->state() == QAbstractSocket::ConnectedState;
        }
        return connected == n;
    }, 20000);
    waitFor([] { return false; }, 1000);
    std::vector<std::unique_ptr<QTcpSocket>> silent(static_cast<size_t>(m));
    for (auto &s : silent) {
        s = std::make_unique<QTcpSocket>();
        s->bind(FloodAddress);
        s->connectToHost(QHostAddress::LocalHost, quint16(port));
    }
    // Long enough for every silent one to be accepted and judged.
    waitFor([] { return false; }, 3000);
    int closed = 0;
    for (auto &s : office) {
        s->readAll();
        closed += s->state() != QAbstractSocket::ConnectedState;
    }
    std::vector<QByteArray> in(office.size());
    for (size_t i = 0; i < office.size(); ++i)
        office[i]->write("x-password: " + Password + "\r\nx-hwid: xSy" + QByteArray::number(100000 + int(i))
                         + "21\r\nx-fwvers: 1\r\nx-ittype: 1\r\n\r\n");
    int listed = 0;
    waitFor([&] {
        listed = 0;
        for (size_t i = 0; i < office.size(); ++i) {
            in[i] += office[i]->readAll();
            listed += listComplete(in[i]);
        }
        return listed + closed >= n;
    }, 60000);
    std::printf("office N=%d in their handshake, then M=%d silent connections from another host: %d of the office's "
                "closed by the server, %d listed once they sent the rest\n",
                n, m, closed, listed);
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
                    "       bench_handshakeflood --office-stalled [N] [M]\n"
                    "  N connections (default 10000) from K addresses (default 1) trickle a byte a second\n"
                    "  (--every MS: a byte every MS ms; --silent: nothing at all) without finishing their\n"
                    "  handshake while a logged-in phone asks for its application list; prints the list's time,\n"
                    "  what a new phone from another address gets (20 tries, 5 s each), and the server's memory\n"
                    "  and threads.\n"
                    "  Loopback addresses 127.x.y.z are distinct addresses.\n"
                    "  --silent-screens: N screen channels (default 1000) stop after the server's RFB version;\n"
                    "  prints what a new phone gets and when the server closes them.\n"
                    "  --office: N phones (default 1000) behind one address ask for their lists at once;\n"
                    "  prints how many are listed and how fast.\n"
                    "  --office-stalled: N handshakes (default 1000) behind one address in progress, then M\n"
                    "  (default 700) connections that send nothing from another host; prints how many of the\n"
                    "  office's the server closed.\n"
                    "  BENCH_SERVER=path measures another build of the server.\n");
        return 0;
    }
    QStringList args = app.arguments().mid(1);
    int addresses = 1;
    int every = 1000;
    QString mode;
    if (!args.isEmpty()
        && (args.first() == QLatin1String("--silent-screens") || args.first() == QLatin1String("--office")
            || args.first() == QLatin1String("--office-stalled")))
        mode = args.takeFirst();
    while (mode.isEmpty() && !args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
        const QString option = args.takeFirst();
        if (option == QLatin1String("--silent")) {
            every = 0;
        } else if ((option == QLatin1String("--addresses") || option == QLatin1String("--every")) && !args.isEmpty()) {
            (option == QLatin1String("--every") ? every : addresses) = args.takeFirst().toInt();
        } else {
            std::printf("unknown option %s (see --help)\n", qPrintable(option));
            return 1;
        }
    }
    const int n = !args.isEmpty() ? args.first().toInt() : mode.isEmpty() ? 10000 : 1000;
    const int m = args.size() >= 2 ? args.at(1).toInt() : 700;
    if (n <= 0 || m <= 0 || addresses <= 0 || addresses > 60000 || every < 0) {
        std::printf("N, M and K must be positive numbers (see --help)\n");
        return 1;
    }
    if (mode == QLatin1String("--silent-screens"))
        runSilentScreens(n);
    else if (mode == QLatin1String("--office"))
        runOffice(n);
    else if (mode == QLatin1String("--office-stalled"))
        runOfficeStalled(n, m);
    else
        run(n, addresses, every);
    return 0;
}
