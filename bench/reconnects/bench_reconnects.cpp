// Storms of known phones on one real server, some seconds apart: every phone
// opens its control and screen channels from an address of its own and the
// same two ports each time, as a phone that reboots and reuses its source
// ports does, gets its first screen and leaves. Prints, for each storm, the
// screens the server closed right after their handshake, and the queue counts
// once no phone is connected.
#include "benchserver.h"
#include "benchusage.h"
#include "clientthreads.h"
#include "phonecontrolchannel.h"
#include "phonescreenchannel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

const char Usage[] =
    "usage: bench_reconnects [--phones N] [--storms S] [--gap SECONDS]\n"
    "  S storms (default 6) of N known phones (default 2000) on one real server with \"-d\",\n"
    "  GAP seconds apart (default 6). Each phone connects from an address of its own and\n"
    "  the same two source ports in every storm, opens its control channel and then its\n"
    "  screen channel (to an application not running), waits for its first screen, and\n"
    "  leaves with the others. Prints for each storm the phones that got their first\n"
    "  screen, the screens the server closed right after their handshake, other failures,\n"
    "  the phones whose ports could be used again, and, from the server's status line in\n"
    "  its log once no phone is connected, its channels and its control and RFB queue counts.\n"
    "  BENCH_SERVER=path/to/lumeport measures another build.\n";

const QByteArray Password = "bench-password";
// Below the ephemeral range, where the server's port is found.
constexpr quint16 ControlPort = 20001;
constexpr quint16 ScreenPort = 20002;

// One phone for one storm: made, used and deleted on one client thread.
struct Phone
{
    std::unique_ptr<PhoneControlChannel> control;
    std::unique_ptr<PhoneScreenChannel> screen;
    // False if either channel had to take another port; the phone still takes part in the storm.
    bool reused = false;      // both channels from the phone's own two ports
    bool initialised = false; // the screen channel's handshake is done
    bool shown = false;       // its first screen came
    // The figure this benchmark is after: the handshake was done, but the screen channel closed
    // before any update came.
    bool closedAfterHandshake = false;
    bool failed = false;
    // Lets a phone add to done only once, whichever of first screen, closed screen or closed
    // control channel comes first.
    bool counted = false;

    // Binds both sockets, connects the handlers and starts the control channel; the screen channel
    // follows when the list arrives. The handlers keep this and done, so neither may move or go
    // away while the channels live.
    void open(int i, int port, std::atomic<int> &done)
    {
        // Built from i alone, so phone 0 is xRy10000021 in every storm and the server meets the
        // same phones again.
        const QByteArray hwid = "xRy" + QByteArray::number(100000 + i) + "21";
        control = std::make_unique<PhoneControlChannel>(PhoneControlChannel::Identity {"phone", Password, hwid});
        screen = std::make_unique<PhoneScreenChannel>(
            PhoneScreenChannel::Identity {"phone", Password, hwid, "Gullwing"}, 1);
        screen->setDrawing(false);
        const QHostAddress address = phoneAddress(i + 1);
        // Lets the bind succeed while a connection of the previous storm still lingers on the same
        // address and port.
        const auto mode = QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint;
        const bool controlBound = control->socket().bind(address, ControlPort, mode);
        const bool screenBound = screen->socket().bind(address, ScreenPort, mode);
        reused = controlBound && screenBound;
        // Without its own port the phone still connects, from its address and a port the system
        // picks, and is left out of the count of reused ports.
        if (!controlBound)
            control->socket().bind(address);
        if (!screenBound)
            screen->socket().bind(address);
        const auto count = [this, &done] {
            if (!counted) {
                counted = true;
                ++done;
            }
        };
        // The screen is the context object, so the connection ends with it. It is declared after
        // control and therefore deleted first, and a late list cannot reach a deleted screen.
        QObject::connect(control.get(), &PhoneControlChannel::listReceived, screen.get(), [this, port] {
            screen->connectTo(QStringLiteral("127.0.0.1"), quint16(port));
        });
        QObject::connect(screen.get(), &PhoneScreenChannel::initialisedChanged, [this] { initialised = true; });
        QObject::connect(screen.get(), &PhoneScreenChannel::updated, [this, count] {
            shown = true;
            count();
        });
        QObject::connect(screen.get(), &PhoneScreenChannel::closed, [this, count] {
            // Before the handshake a close is an ordinary failure; after the first screen it is
            // neither, as the phone already has what it came for.
            if (initialised && !shown)
                closedAfterHandshake = true;
            else if (!shown)
                failed = true;
            count();
        });
        QObject::connect(control.get(), &PhoneControlChannel::closed, [this, count] {
            // A screen already counted as closed after its handshake is not counted again as
            // another failure when the control channel closes too.
            if (!shown && !closedAfterHandshake)
                failed = true;
            count();
        });
        control->connectTo(QStringLiteral("127.0.0.1"), quint16(port));
    }
};

// The server's newest status line of its log, written after since.
struct Status
{
    bool found = false;
    // Remain -1 when no status line was found, and are printed that way.
    int control = -1, rfb = -1, controlQueue = -1, rfbQueue = -1;
};

// Reads the whole log at each call. The result has found false if the log cannot be opened or
// holds no status line later than since.
Status statusSince(const QString &log, const QDateTime &since)
{
    QFile f(log);
    Status newest;
    if (!f.open(QIODevice::ReadOnly))
        return newest;
    // The log is a ring once large: the newest line is the one of the latest time.
    static const QRegularExpression line(QStringLiteral(
        "(\\d\\d\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d\\d\\d)\\t.*Control channels :(\\d+)  RFB channels :(\\d+)"
        "  Messages queue: c\\((\\d+)\\) r\\((\\d+)\\)"));
    QDateTime newestAt;
    for (const QByteArray &raw : f.readAll().split('\n')) {
        // A cheap test first, so that the regular expression runs only on lines that can match.
        if (!raw.contains("Messages queue"))
            continue;
        const QRegularExpressionMatch m = line.match(QString::fromLatin1(raw));
        if (!m.hasMatch())
            continue;
        QDateTime at = QDateTime::fromString(m.captured(1), QStringLiteral("dd.MM.yy hh:mm:ss:zzz"));
        // A two-digit year is read as one of the 1900s: 25 becomes 1925 and is moved to 2025.
        if (at.date().year() < 2000)
            at = at.addYears(100);
        // Lines from before since describe a time when phones were still connected, so they must
        // not count; among the rest the latest wins, wherever it stands in the file.
        if (!at.isValid() || at <= since || (newestAt.isValid() && at <= newestAt))
            continue;
        newestAt = at;
        newest = {true, m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt(), m.captured(5).toInt()};
    }
    return newest;
}

void run(int phones, int storms, int gapSeconds)
{
    // For 2000 phones this is 7000. The limit is raised before the server starts, because a child
    // process inherits it; if it stays lower, the run only prints a note and goes on.
    const int wanted = 3 * phones + 1000;
    if (raiseDescriptorLimit(wanted) < wanted)
        std::printf("descriptor limit below the %d the server may need\n", wanted);
    QTemporaryDir dir;
    QProcess server;
    int port = 0;
    if (!startServerRetrying(server, dir.path(), Password, {QStringLiteral("-d")}, &port)) {
        std::printf("the server did not start\n");
        return;
    }
    const QString log = server.workingDirectory() + QStringLiteral("/lumeport.log");
    std::printf("server %s, %d phones a storm, storms %d s apart\n",
                qPrintable(benchProgram("lumeport", "BENCH_SERVER")), phones, gapSeconds);
    ClientThreads clients;
    int closedInAll = 0;
    for (int storm = 1; storm <= storms; ++storm) {
        std::vector<std::vector<std::unique_ptr<Phone>>> sets(size_t(clients.count()));
        std::atomic<int> done {0};
        QElapsedTimer clock;
        clock.start();
        clients.runOnEach([&](int t) {
            // The phones are dealt out in turn over the client threads, and each is made on the
            // thread that later deletes it.
            for (int i = t; i < phones; i += clients.count()) {
                auto p = std::make_unique<Phone>();
                p->open(i, port, done);
                sets[size_t(t)].push_back(std::move(p));
            }
        });
        // Ends when every phone has a first screen or a closed channel, or after 180 s.
        waitFor([&] { return done.load() >= phones; }, 180000);
        // Taken before the extra second below, so that the wait for late closes does not lengthen
        // the storm's time.
        const double seconds = clock.elapsed() / 1000.0;
        // A screen closed a moment after the last first screen counts too.
        waitFor([] { return false; }, 1000);
        std::atomic<int> shown {0}, closed {0}, failed {0}, reused {0};
        clients.runOnEach([&](int t) {
            for (auto &p : sets[size_t(t)]) {
                shown += p->shown ? 1 : 0;
                closed += p->closedAfterHandshake ? 1 : 0;
                // A phone that never reported anything within the wait counts as a failure too.
                failed += p->failed || !p->counted ? 1 : 0;
                reused += p->reused ? 1 : 0;
            }
        });
        // The phones leave together.
        clients.runOnEach([&](int t) { sets[size_t(t)].clear(); });
        // Taken after the last phone is deleted, so a status line later than this describes the
        // server without them.
        const QDateTime left = QDateTime::currentDateTime();
        QElapsedTimer after;
        after.start();
        Status status;
        // The server writes its status line every 5 s.
        waitFor([&] {
            // If the channels do not reach 0 within 30 s, status keeps the last line read, and the
            // report says so.
            status = statusSince(log, left);
            return status.found && status.control == 0 && status.rfb == 0;
        }, 30000);
        // Only the rest of the gap: with 6 s and a status line after 4.5 s this waits 1.5 s, and
        // not at all if the line took longer than the gap.
        waitFor([] { return false; }, qMax(0, gapSeconds * 1000 - int(after.elapsed())));
        closedInAll += closed.load();
        std::printf("storm %d: %d of %d phones got their first screen in %.1f s; screens closed by the server "
                    "right after their handshake: %d; other failures: %d; phones on their own two ports: %d; "
                    "no phone connected (%s): channels c %d r %d, queued c %d r %d\n",
                    storm, shown.load(), phones, seconds, closed.load(), failed.load(), reused.load(),
                    status.found ? (status.control == 0 && status.rfb == 0 ? "status line" : "NOT YET, last status line")
                                 : "NO status line",
                    status.control, status.rfb, status.controlQueue, status.rfbQueue);
        std::fflush(stdout);
    }
    // The state is read before the server is told to stop, so ENDED means that it went down during
    // the storms.
    std::printf("screens closed by the server right after their handshake in %d storms: %d; server %s\n", storms,
                closedInAll, server.state() == QProcess::Running ? "running" : "ENDED");
    server.terminate();
    // It gets a minute to shut down by itself before it is killed; the last wait collects the
    // killed process.
    if (!server.waitForFinished(60000))
        server.kill();
    server.waitForFinished(5000);
}

} // namespace

int main(int argc, char *argv[])
{
    if (printUsageIfAsked(argc, argv, Usage))
        return 0;
    QCoreApplication app(argc, argv);
    int phones = 2000, storms = 6, gap = 6;
    // Takes names and values in pairs; an unknown name is passed over with its value, and a last
    // name without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray arg = argv[i];
        const int value = QByteArray(argv[i + 1]).toInt();
        if (arg == "--phones")
            phones = value;
        else if (arg == "--storms")
            storms = value;
        else if (arg == "--gap")
            gap = value;
    }
    // Text that is no number reads as 0, which becomes 1 phone or 1 storm; a gap of 0 is allowed.
    run(qMax(1, phones), qMax(1, storms), qMax(0, gap));
    return 0;
}
