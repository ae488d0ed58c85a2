// N simulated phones each open their control channel and then the screen
// channel of an application that is not running, on a real server over
// loopback, and hold both. Prints how fast the phones get from connecting to
// their default slide (handshake, RFB initialisation and the first update),
// and the server's resident memory and threads per phone holding both.
//
//   bench_screenchannels [--addresses] [--rss-after S] [N ...]   default: 100 1000
//   --addresses: each phone from an address of its own (127.x.y.z), as a
//   building's phones are, rather than all from 127.0.0.1
#include "benchserver.h"
#include "buildingphone.h"
#include "benchusage.h"
#include "clientthreads.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QVector>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

const QByteArray Password = "bench-password";
// Seconds the server's memory is followed after the phones have left; 0: not.
int rssAfterSeconds = 0;

// The server's resident memory from the phones leaving on: each second for
// rssAfterSeconds, against its idle figure before the phones came and the
// peak it reached.
void followMemoryAfterBurst(qint64 pid, qint64 idle, qint64 peak)
{
    QElapsedTimer clock;
    clock.start();
    QVector<qint64> samples; // KiB at 1 s, 2 s, ...
    int underTwiceIdle = -1;
    while (samples.size() < rssAfterSeconds) {
        waitFor([] { return false; }, int(1000 * (samples.size() + 1) - clock.elapsed()));
        const qint64 rss = procValue(pid, "VmRSS:");
        peak = qMax(peak, rss);
        samples.append(rss);
        if (rss >= 0 && rss < 2 * idle) {
            if (underTwiceIdle < 0)
                underTwiceIdle = samples.size();
        } else {
            underTwiceIdle = -1;
        }
    }
    const auto at = [&samples](int second) { return second <= samples.size() ? samples.at(second - 1) : -1; };
    std::printf("server RSS after the phones left: idle before %lld KiB, peak %lld KiB; after 1 s %lld, 10 s %lld, "
                "30 s %lld, 60 s %lld, %d s %lld KiB; under 2x idle (%lld KiB) %s\n",
                idle, peak, at(1), at(10), at(30), at(60), rssAfterSeconds, samples.last(), 2 * idle,
                underTwiceIdle < 0 ? "never"
                                   : qPrintable(QStringLiteral("from %1 s on").arg(underTwiceIdle)));
    std::fflush(stdout);
}

void run(int n, bool ownAddresses)
{
    // Two connections a phone, each a socket here and one in the server, which
    // has the same limit; there the event loops of the connections that came
    // while descriptors were plentiful hold one more, up to half of them.
    const int wanted = 3 * n + 1000;
    const int limit = raiseDescriptorLimit(wanted);
    if (limit < wanted)
        std::printf("N=%d: descriptor limit %d, fewer than the %d the server may need\n", n, limit, wanted);
    QTemporaryDir dir;
    // BENCH_KEEP_DIR keeps the server's folder and its full log for a look afterwards.
    const bool keep = qEnvironmentVariableIsSet("BENCH_KEEP_DIR");
    dir.setAutoRemove(!keep);
    QProcess server;
    int port = 0;
    if (!startServerRetrying(server, dir.path(), Password, {keep ? QStringLiteral("-d") : QStringLiteral("-w")}, &port)) {
        std::printf("N=%d: the server did not start\n", n);
        return;
    }
    std::printf("server folder and databases: %s\n", qPrintable(folderAndFileSystem(dir.path())));
    const qint64 pid = server.processId();
    const qint64 rssBefore = procValue(pid, "VmRSS:");
    const qint64 threadsBefore = procValue(pid, "Threads:");
    const ThreadTimes mainBefore = threadTimes(pid, pid);
    const double cpuBefore = cpuSeconds(pid, 0);

    // The phones are spread over client threads: decoding a thousand slides
    // on one thread would time the benchmark, not the server.
    ClientThreads clients;
    std::vector<std::vector<std::unique_ptr<BuildingPhone>>> phones(size_t(clients.count()));
    std::atomic<int> finished {0};
    QElapsedTimer clock;
    clock.start();
    clients.runOnEach([&](int t) {
        for (int i = t; i < n; i += clients.count()) {
            auto phone = std::make_unique<BuildingPhone>();
            // Distinct hardware ids of model 5 ("...26"), the largest updates.
            phone->open(Password, "xSy" + QByteArray::number(100000 + i) + "26", "Paging", 5,
                        ownAddresses ? phoneAddress(i) : QHostAddress(), quint16(port), finished);
            phones[size_t(t)].push_back(std::move(phone));
        }
    });
    qint64 peak = rssBefore;
    QElapsedTimer sampled;
    sampled.start();
    while (finished.load() < n && clock.elapsed() < 300000) {
        QThread::msleep(1);
        if (rssAfterSeconds > 0 && sampled.elapsed() >= 100) {
            peak = qMax(peak, procValue(pid, "VmRSS:"));
            sampled.restart();
        }
    }
    const double seconds = clock.elapsed() / 1000.0;
    const ThreadTimes mainAfter = threadTimes(pid, pid);
    const double cpuDuring = cpuSeconds(pid, 0) - cpuBefore;
    // The phones' slots count into finished: none may run after it is gone.
    clients.runOnEach([&](int t) {
        for (auto &p : phones[size_t(t)])
            p->stopCounting();
    });
    QVector<double> times;
    QVector<double> toList;
    QVector<double> screenToSlide;
    for (const auto &set : phones)
        for (const auto &p : set)
            if (p->msToScreen >= 0) {
                times.append(p->msToScreen);
                toList.append(p->msToList);
                screenToSlide.append(p->msToScreen - p->msToList);
            }
    std::sort(times.begin(), times.end());
    std::sort(toList.begin(), toList.end());
    std::sort(screenToSlide.begin(), screenToSlide.end());

    waitFor([] { return false; }, 4000); // idle sessions let their update buffers go
    const qint64 rssAfter = procValue(pid, "VmRSS:");
    peak = qMax(peak, rssAfter);
    const qint64 threadsAfter = procValue(pid, "Threads:");
    const bool alive = server.state() == QProcess::Running;
    const int ok = times.size();

    std::printf("N=%d phones%s: %d reached their default slide in %.2f s: %.0f phones/s (each a control and a screen "
                "channel); time from connecting to the slide: median %.0f ms, p99 %.0f ms; server RSS %lld -> %lld "
                "KiB: %.1f KiB per phone; threads %lld -> %lld; server %s\n",
                n, ownAddresses ? " (an address each)" : "", ok, seconds, ok / seconds, ok ? times.at(ok / 2) : 0.0,
                ok ? times.at(qMin(ok - 1, int(ok * 0.99))) : 0.0, rssBefore, rssAfter,
                ok ? double(rssAfter - rssBefore) / ok : 0.0, threadsBefore, threadsAfter,
                alive ? "running" : "ENDED");
    if (ok)
        std::printf("  of which: to the list median %.0f ms, p99 %.0f ms; screen channel to the slide median %.0f ms, "
                    "p99 %.0f ms\n",
                    toList.at(ok / 2), toList.at(qMin(ok - 1, int(ok * 0.99))), screenToSlide.at(ok / 2),
                    screenToSlide.at(qMin(ok - 1, int(ok * 0.99))));
    // The main thread accepts every connection and starts its thread.
    std::printf("  the server meanwhile: %.2f s of CPU time in all; its main thread %.0f ms on a CPU, %.0f ms waiting "
                "for one\n",
                cpuDuring, mainAfter.runMs - mainBefore.runMs, mainAfter.waitMs - mainBefore.waitMs);
    if (!alive)
        std::printf("the server ended during the run: %s, exit code %d\n",
                    server.exitStatus() == QProcess::CrashExit ? "crashed" : "exited", server.exitCode());
    std::fflush(stdout);
    clients.runOnEach([&](int t) { phones[size_t(t)].clear(); });
    if (rssAfterSeconds > 0)
        followMemoryAfterBurst(pid, rssBefore, peak);
    server.terminate();
    if (!server.waitForFinished(15000))
        server.kill();
}

} // namespace

static const char Usage[] =
    "usage: bench_screenchannels [--addresses] [--rss-after S] [N ...]\n"
    "  N simulated phones (default: 100 1000) each open a control and a screen channel\n"
    "  on a real server over loopback; with --addresses each phone from an address of\n"
    "  its own (127.x.y.z) instead of all from 127.0.0.1. Prints the time from\n"
    "  connecting to the default slide (median, p99), split into the time to the list\n"
    "  on the control channel and from the screen channel's connecting to the slide;\n"
    "  the server's CPU time meanwhile and how long its main thread ran and waited for\n"
    "  a CPU; and the server's memory and threads per phone. The phones read every\n"
    "  update whole but do not draw it: a real phone draws on its own processor, and\n"
    "  a thousand drawn screens would take the server's.\n"
    "  --rss-after S: once the phones have left, follow the server's resident memory\n"
    "  for S seconds and print its idle figure before the phones came, its peak, and\n"
    "  the figures after 1, 10, 30 and 60 s (-1: not reached) and from when on it\n"
    "  stayed under twice the idle figure. Five thousand phones need about 10,000\n"
    "  open files in this program and about 14,000 in the server: one for each of a\n"
    "  phone's connections, and one for its event loop while they are plentiful\n"
    "  (ulimit -n); past its limit the server closes new ones.\n";

int main(int argc, char *argv[])
{
    if (printUsageIfAsked(argc, argv, Usage))
        return 0;
    QCoreApplication app(argc, argv);
    QList<int> counts;
    bool ownAddresses = false;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--addresses")
            ownAddresses = true;
        else if (QByteArray(argv[i]) == "--rss-after" && i + 1 < argc)
            rssAfterSeconds = QByteArray(argv[++i]).toInt();
        else
            counts << QByteArray(argv[i]).toInt();
    }
    if (counts.isEmpty())
        counts = {100, 1000};
    for (int n : counts)
        run(n, ownAddresses);
    return 0;
}
