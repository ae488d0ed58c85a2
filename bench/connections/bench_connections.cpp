// N simulated phones open and hold their control channels on a real server
// over loopback. Prints handshakes per second (all phones connecting at once)
// and the server's resident memory and threads per held phone.
//
//   bench_connections [N ...]      default: 100 1000
#include "benchserver.h"
#include "benchusage.h"
#include "clientthreads.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

const QByteArray Password = "bench-password";

// One phone: connects, sends its header, reads the list and the first command.
struct Phone
{
    QTcpSocket sock;
    QByteArray in;
    int needed = -1;
    bool done = false;
    bool failed = false;
};

class Server
{
public:
    bool start(const QString &dir, int port)
    {
        // BENCH_KEEP_DIR keeps the server's folder (and its log) for a look afterwards.
        return startServer(proc, dir, port, Password,
                           {qEnvironmentVariableIsSet("BENCH_KEEP_DIR") ? QStringLiteral("-d") : QStringLiteral("-w")});
    }
    ~Server()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.terminate();
            if (!proc.waitForFinished(15000))
                proc.kill();
            proc.waitForFinished(5000);
        }
    }
    QProcess proc;
};

using PhoneSet = std::vector<std::vector<std::unique_ptr<Phone>>>;

// Connects n phones at once, spread over the client threads, and waits until
// each has its list and first command (or has been refused); returns the
// seconds that took.
double connectAll(ClientThreads &clients, PhoneSet &phones, int n, int port)
{
    phones.clear();
    phones.resize(size_t(clients.count()));
    std::atomic<int> finished {0};
    QElapsedTimer clock;
    clock.start();
    clients.runOnEach([&](int t) {
        for (int i = t; i < n; i += clients.count()) {
            auto phone = std::make_unique<Phone>();
            Phone *p = phone.get();
            // Distinct hardware ids of model 1 ("...21").
            const QByteArray hwid = "xAy" + QByteArray::number(100000 + i) + "21";
            QObject::connect(&p->sock, &QTcpSocket::connected, [p, hwid] {
                p->sock.write("APPCONFIG\r\nx-user: phone\r\nx-password: " + Password + "\r\nx-hwid: " + hwid
                              + "\r\nx-fwvers: 1\r\nx-ittype: 1\r\n\r\n");
            });
            QObject::connect(&p->sock, &QTcpSocket::readyRead, [p, &finished] {
                p->in += p->sock.readAll();
                if (p->done)
                    return;
                if (p->needed < 0) {
                    const int end = p->in.indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    const int at = p->in.indexOf("Content-Length: ");
                    p->needed = end + 4 + p->in.mid(at + 16, p->in.indexOf('\r', at) - at - 16).toInt() + 20;
                }
                if (p->in.size() >= p->needed) {
                    p->done = true;
                    p->in.clear();
                    ++finished;
                }
            });
            QObject::connect(&p->sock, &QTcpSocket::disconnected, [p, &finished] {
                if (!p->done && !p->failed) {
                    p->failed = true;
                    ++finished;
                }
            });
            p->sock.connectToHost(QHostAddress::LocalHost, quint16(port));
            phones[size_t(t)].push_back(std::move(phone));
        }
    });
    while (finished.load() < n && clock.elapsed() < 300000)
        QThread::msleep(1);
    const double seconds = clock.elapsed() / 1000.0;
    // The phones' slots count into finished: none may run after it is gone.
    clients.runOnEach([&](int t) {
        for (auto &p : phones[size_t(t)])
            QObject::disconnect(&p->sock, nullptr, nullptr, nullptr);
    });
    return seconds;
}

int doneCount(const PhoneSet &phones)
{
    int ok = 0;
    for (const auto &set : phones)
        for (const auto &p : set)
            ok += p->done ? 1 : 0;
    return ok;
}

// Phones are deleted on the threads they live on.
void dropAll(ClientThreads &clients, PhoneSet &phones)
{
    clients.runOnEach([&](int t) { phones[size_t(t)].clear(); });
}

void run(int n)
{
    QTemporaryDir dir;
    dir.setAutoRemove(!qEnvironmentVariableIsSet("BENCH_KEEP_DIR"));
    Server server;
    const int port = freePort();
    if (!server.start(dir.path(), port)) {
        std::printf("N=%d: the server did not start\n", n);
        return;
    }
    const qint64 pid = server.proc.processId();
    QThread::msleep(300);
    const qint64 rssBefore = procValue(pid, "VmRSS:");
    const qint64 threadsBefore = procValue(pid, "Threads:");

    ClientThreads clients;
    PhoneSet phones;
    const double seconds = connectAll(clients, phones, n, port);
    const int ok = doneCount(phones);

    // Let the server settle with every channel held, then measure.
    waitFor([] { return false; }, 2000);
    const qint64 rssAfter = procValue(pid, "VmRSS:");
    const qint64 threadsAfter = procValue(pid, "Threads:");
    const bool alive = server.proc.state() == QProcess::Running;

    std::printf("server folder and databases: %s%s\n", qPrintable(folderAndFileSystem(dir.path())),
                dir.autoRemove() ? "" : ", kept");
    std::printf("N=%d phones: %d lists received in %.2f s: %.0f handshakes/s; server RSS %lld -> %lld KiB: "
                "%.1f KiB per phone; threads %lld -> %lld; server %s\n",
                n, ok, seconds, ok / seconds, rssBefore, rssAfter,
                ok ? double(rssAfter - rssBefore) / ok : 0.0, threadsBefore, threadsAfter,
                alive ? "running" : "ENDED");
    std::fflush(stdout);

    // The same phones again: known to the server, nothing to insert.
    dropAll(clients, phones);
    waitFor([] { return false; }, 3000);
    PhoneSet again;
    const double againSeconds = connectAll(clients, again, n, port);
    const int againOk = doneCount(again);
    std::printf("N=%d known phones reconnecting: %d lists in %.2f s: %.0f handshakes/s\n", n, againOk,
                againSeconds, againOk / againSeconds);

    // Quitting with every channel held: threads are stopped and waited for.
    QElapsedTimer quit;
    quit.start();
    server.proc.terminate();
    const bool ended = server.proc.waitForFinished(30000);
    std::printf("N=%d: server quit with the phones connected in %.2f s, exit %s %d\n", n, quit.elapsed() / 1000.0,
                ended && server.proc.exitStatus() == QProcess::NormalExit ? "normal" : "ABNORMAL",
                server.proc.exitCode());
    std::fflush(stdout);
    dropAll(clients, again);
}

} // namespace

static const char Usage[] =
    "usage: bench_connections [N ...]\n"
    "  N simulated phones (default: 100 1000) open their control channels at once on a\n"
    "  real server over loopback, then again as known phones. Prints handshakes per\n"
    "  second, the server's memory and threads per held phone, and its time to quit.\n";

int main(int argc, char *argv[])
{
    if (printUsageIfAsked(argc, argv, Usage))
        return 0;
    QCoreApplication app(argc, argv);
    QList<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.append(QByteArray(argv[i]).toInt());
    if (counts.isEmpty())
        counts = {100, 1000};
    for (int n : qAsConst(counts))
        run(n);
    return 0;
}
