// One phone floods the real server with input as fast as loopback carries it,
// while a second phone types a key every 50 ms at a test application that
// reads: the server's memory and the second phone's key-to-application
// latency, before and during the flood. And the debug log under a building
// that types: with "-d" and 300 phones typing, how long the server takes to
// end after SIGTERM and how long the sessions view lags behind the phones.
// And a building connecting at once: a logged-in phone's key latency while
// thousands of other phones connect, get their first screen and leave.
#include "appsim.h"
#include "benchserver.h"
#include "buildingphone.h"
#include "benchusage.h"
#include "clientthreads.h"
#include "phonecontrolchannel.h"
#include "phonescreenchannel.h"
#include "rfbviewerreader.h"
#include "testdatabases.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVector>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>
#include <memory>
#include <vector>

namespace {

// The defaults named in this text are set elsewhere: 30 s, 300 phones and 60 s in main, 4000
// phones and the 50 ms and 10 ms intervals where main calls the modes, and the 10 s and 5 s waits
// in floodMode. Change both places together.
const char Usage[] =
    "usage: bench_inputflood [--seconds S] [--modes LIST] [--phones N] [--debug-app notepad|sim]\n"
    "                        [--interval MS] [--after S]\n"
    "  Flood modes (LIST, comma-separated; default pointer,keys,notepad,deaf):\n"
    "    pointer  one phone sends pointer events (same position, same buttons), no application\n"
    "    keys     one phone sends keys, its application not connected\n"
    "    notepad  one phone sends keys at the real notepad\n"
    "    deaf     one phone sends keys at an application that reads nothing\n"
    "  Each runs on a fresh server: 10 s without the flood, S seconds (default 30) with it,\n"
    "  then 5 s after the flooding phone has left. Prints the server's RSS (before, peak,\n"
    "  after) and a second phone's key-to-application latency (p50 / p99 / max, ms) at a\n"
    "  test application, without and with the flood.\n"
    "    debug    the server with \"-d\", N phones (default 300) typing a key every MS ms (default 50) at the\n"
    "             real notepad (or, with --debug-app sim, a test application that only reads):\n"
    "             how long until the sessions view holds every phone, and how long the server\n"
    "             takes to end after SIGTERM while they type.\n"
    "    storm    a logged-in phone presses a key every MS ms (default 10) at a test application while\n"
    "             N phones (default 4000), each from an address of its own, open their control and\n"
    "             screen channels at once (to an application not running), get their first screen and\n"
    "             leave; then S seconds more (default 60). Prints the storm's first-screen times and the\n"
    "             server's CPU time per phone (until the last first screen, and until S s after the phones\n"
    "             left), the key-to-application latency during the storm and\n"
    "             after it, the keys lost, and the server's RSS (idle, peak, at the end).\n"
    "  BENCH_SERVER=path/to/lumeport, BENCH_NOTEPAD=path/to/notepad measure other builds.\n"
    "  BENCH_SERVER_STDERR=file appends the server's standard error to the file, as a site that\n"
    "  keeps it would (default: the null device, where the server builds no debug lines).\n";

// The server is started with this password and the phones log in with it, so both sides must go on
// using the same constant.
const QByteArray Password = "bench-password";

// Pads the number to six digits between a fixed head and tail: 1 gives BE00000121 and 900001 gives
// BE90000121. A number with more than six digits isn't cut, it only makes the id longer. Phones on
// one server need different numbers.
QByteArray hwidOf(int n)
{
    return "BE" + QByteArray::number(n).rightJustified(6, '0') + "21";
}

// Holds the two channels of one phone. Both must be opened, used and destroyed on the same thread,
// because their sockets belong to the thread that made them.
struct Phone
{
    std::unique_ptr<PhoneControlChannel> control;
    std::unique_ptr<PhoneScreenChannel> screen;

    // Control channel first, the screen channel once the list is in.
    void open(int port, const QByteArray &hwid, const QByteArray &application)
    {
        control = std::make_unique<PhoneControlChannel>(PhoneControlChannel::Identity {"phone", Password, hwid});
        PhoneScreenChannel::Identity id;
        id.user = "phone";
        id.password = Password;
        id.hwid = hwid;
        id.application = application;
        screen = std::make_unique<PhoneScreenChannel>(id, 1);
        screen->setDrawing(false);
        PhoneScreenChannel *s = screen.get();
        // The screen channel is the context object of this connection, so the handler can't run
        // once that channel is gone. The port is captured by value because open has returned long
        // before the list arrives.
        QObject::connect(control.get(), &PhoneControlChannel::listReceived, s, [s, port] {
            s->connectTo(QStringLiteral("127.0.0.1"), quint16(port));
        });
        control->connectTo(QStringLiteral("127.0.0.1"), quint16(port));
    }
    // False before open as well, since there is no screen channel yet; callers can poll it at any
    // time on the phone's own thread.
    bool ready() const { return screen && screen->initialised(); }
};

// The flooding phone on a thread of its own: it keeps a quarter MiB queued
// in its socket, so it sends as fast as the server takes its bytes.
class Flooder : public QThread
{
public:
    Flooder(int port, QByteArray application, QByteArray block)
        : m_port(port)
        , m_application(std::move(application))
        , m_block(std::move(block))
    {
    }
    // quit ends the event loop in run, which then aborts both sockets on its own thread. wait
    // holds the destructor until that is done, so the members run uses outlive it.
    ~Flooder() override
    {
        quit();
        wait();
    }
    // This and sent are called from the main thread while the flood runs, which is why both values
    // are atomics. Nothing else of the flooding phone is reached from outside its thread.
    bool ready() const { return m_ready.load(); }
    qint64 sent() const { return m_sent.load(); }

protected:
    void run() override
    {
        // A local of run, not a member: made here, its sockets belong to the flooding thread,
        // whose event loop serves them.
        Phone phone;
        phone.open(m_port, hwidOf(900001), m_application);
        QTimer tick;
        // Does nothing until the phone has its first screen, as flood bytes sent during the
        // handshake would break it. After that it fills the socket's queue up to the limit and
        // returns, so the event loop stays free to send.
        auto topUp = [&] {
            if (!phone.ready())
                return;
            m_ready.store(true);
            QTcpSocket &s = phone.screen->socket();
            const qint64 before = s.bytesToWrite();
            // With blocks of 64 KiB an empty queue takes four of them to reach 256 KiB. The state
            // test ends the loop when the server drops the connection; the queue would otherwise
            // never fill.
            while (s.state() == QAbstractSocket::ConnectedState && s.bytesToWrite() < 256 * 1024)
                s.write(m_block);
            Q_UNUSED(before);
        };
        QObject::connect(&tick, &QTimer::timeout, topUp);
        // Counts the bytes as they leave the queue, not as they are put into it, so the figure
        // follows the server's pace. Refilling right here keeps the queue from running dry between
        // two ticks.
        QObject::connect(&phone.screen->socket(), &QIODevice::bytesWritten, [&](qint64 n) {
            m_sent += n;
            topUp();
        });
        // The timer gets the flood going: once the phone is ready there may be nothing queued, and
        // then no bytesWritten signal would come to start the first fill.
        tick.start(10);
        exec();
        // Reached after quit. abort drops what is still queued, where a normal close would first
        // try to send up to 256 KiB more to a server that may be slow to read it.
        phone.screen->socket().abort();
        phone.control->socket().abort();
    }

private:
    int m_port;
    QByteArray m_application;
    QByteArray m_block;
    std::atomic<bool> m_ready {false};
    std::atomic<qint64> m_sent {0};
};

// Appends whole messages until the size is reached, so the block may end a little over it but
// never inside a message. That lets blocks follow one another on the wire. A press and release of
// 8 bytes each take 4096 rounds for 65536 bytes. The message must not be empty, or the loop has no
// end.
QByteArray repeated(const QByteArray &one, int size)
{
    QByteArray block;
    while (block.size() < size)
        block += one;
    return block;
}

// Collects latencies in order of arrival. The figures are worked out on sorted copies, so a set
// can be read and then go on growing.
struct Latencies
{
    QList<double> ms;
    QString text() const
    {
        if (ms.isEmpty())
            return QStringLiteral("none arrived");
        QList<double> s = ms;
        std::sort(s.begin(), s.end());
        // Takes the value at the rank q times the count, held to the last index. With 200 keys p50
        // is index 100, p99 index 198 and the maximum index 199; with a single key all three are
        // that key.
        const auto at = [&s](double q) { return s.at(qMin(s.size() - 1, int(q * s.size()))); };
        return QString::asprintf("p50 %.2f / p99 %.2f / max %.2f (%d keys)", at(0.5), at(0.99), s.last(),
                                 int(s.size()));
    }
    int over(double limit) const { return int(std::count_if(ms.cbegin(), ms.cend(), [limit](double v) { return v > limit; })); }
    // Returns -1 when no key arrived, so a caller that divides by it has to test for a positive
    // value first, as floodMode does.
    double p99() const
    {
        QList<double> s = ms;
        std::sort(s.begin(), s.end());
        return s.isEmpty() ? -1 : s.at(qMin(s.size() - 1, int(0.99 * s.size())));
    }
};

// The measuring phone types a new key every 50 ms (or as set); the application reports
// when each arrives.
class Typist : public QObject
{
public:
    // The phone must be ready, as its screen socket is used here at once. Phone and application
    // must both outlive the typist. They run on the same thread as it does, so one clock times
    // both ends and no lock is needed.
    Typist(Phone &phone, AppSim &app, int intervalMs = 50)
        : m_phone(phone)
    {
        QObject::connect(&app, &AppSim::keyEvent, this, [this](const QByteArray &, const QByteArray &record) {
            if (record.size() < 8)
                return;
            // The key stands in bytes 4 to 7 of the record, high byte first: 0, 0, 1, 2 is key
            // 258. Shorter records were turned away above, so these reads stay inside it.
            const quint32 key = (quint32(quint8(record[4])) << 24) | (quint32(quint8(record[5])) << 16)
                                | (quint32(quint8(record[6])) << 8) | quint32(quint8(record[7]));
            // A key not in the table wasn't sent by this typist or has already been counted, so a
            // repeated arrival doesn't count twice.
            const auto it = m_sentAt.find(key);
            if (it == m_sentAt.end())
                return;
            const double ms = (m_clock.nsecsElapsed() - it.value()) / 1e6;
            // The set in use when the key arrives gets the value, not the one in use when it was
            // sent. A key sent just before the flood and delivered during it counts as a flood
            // key.
            if (m_current)
                m_current->ms << ms;
            // Slow keys are noted even while no set is recording. What is kept is the time of
            // sending, in ms since typing began, so they can be laid against the phases of a run.
            if (ms > SlowMs)
                m_slowSentAt << it.value() / 1e6;
            m_sentAt.erase(it);
        });
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            // The key doubles as a serial number: no two keys in a run are alike, so an arrival
            // can be matched to its sending even when others are lost or late. Only presses are
            // sent, never releases.
            const quint32 key = m_next++;
            m_sentAt.insert(key, m_clock.nsecsElapsed());
            m_phone.screen->socket().write(RfbWire::keyEvent(true, key));
            // Hands the few bytes to the kernel now; left queued, they would wait for the event
            // loop and that wait would be measured as server latency.
            m_phone.screen->socket().flush();
        });
        // Turns off Nagle's algorithm, which could hold back a small key message until the one
        // before it is acknowledged and so spoil the measurement.
        m_phone.screen->socket().setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_clock.start();
        m_timer.start(intervalMs);
    }
    // Only the pointer is kept, so the set must live until another one or null is given. Null
    // stops the collecting while the typing goes on.
    void record(Latencies *into) { m_current = into; }
    void stop() { m_timer.stop(); }
    // Keys slower than this are noted with the time they were sent.
    static constexpr double SlowMs = 50;
    // Milliseconds since typing began: when now is, and when the slow keys were sent.
    double nowMs() const { return m_clock.nsecsElapsed() / 1e6; }
    const QList<double> &slowSentAt() const { return m_slowSentAt; }
    // While typing goes on this includes keys still on their way. It is a count of lost keys only
    // after stop and some time for the last ones to arrive.
    int lost() const { return m_sentAt.size(); }

private:
    Phone &m_phone;
    QTimer m_timer;
    QElapsedTimer m_clock;
    QHash<quint32, qint64> m_sentAt;
    Latencies *m_current = nullptr;
    QList<double> m_slowSentAt;
    quint32 m_next = 1;
};

// Sets up a notepad of its own in the given folder: program, database and settings. True means the
// process is running, not that it has registered with the server, so callers wait a few seconds
// more.
bool startNotepad(QProcess &notepad, const QString &dir, int appPort)
{
    const QString exe = dir + QStringLiteral("/notepad");
    // QFile::copy doesn't overwrite, so a folder that already holds a notepad makes this fail.
    // Each mode uses a fresh server folder.
    if (!QFile::copy(benchProgram("notepad", "BENCH_NOTEPAD"), exe))
        return false;
    QFile::setPermissions(exe, QFile::permissions(exe) | QFile::ExeOwner);
    if (!TestDatabases::create(dir, QStringLiteral("notepad.db"), QStringLiteral("notepad.sql")))
        return false;
    QFile cfg(dir + QStringLiteral("/notepad.xml"));
    if (!cfg.open(QIODevice::WriteOnly))
        return false;
    cfg.write(QStringLiteral("<?xml version=\"1.0\"?>\n<doc>\n<entry term = \"SrvIp\">127.0.0.1</entry>\n"
                             "<entry term = \"SrvPort\">%1</entry>\n</doc>\n")
                  .arg(appPort)
                  .toUtf8());
    // Closing writes the buffered settings to disk; the notepad started below could otherwise find
    // an empty file and not know its port.
    cfg.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the program run without a display, and the configuration folder
    // below keeps it away from the settings of the user who runs the benchmark.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir + QStringLiteral("/config"));
    notepad.setProcessEnvironment(env);
    notepad.setWorkingDirectory(dir);
    notepad.setStandardOutputFile(QProcess::nullDevice());
    notepad.setStandardErrorFile(QProcess::nullDevice());
    notepad.start(exe, QStringList());
    return notepad.waitForStarted(10000);
}

void stopServer(QProcess &server)
{
    // Sends SIGTERM and allows a minute for an orderly end before killing. The last wait collects
    // a killed process; if the server has already ended it returns at once.
    server.terminate();
    if (!server.waitForFinished(60000))
        server.kill();
    server.waitForFinished(5000);
}

// A fresh server in a folder of its own, with the phones' and the
// applications' ports.
struct ServerRun
{
    bool start(const char *mode, const QStringList &args)
    {
        if (startServerRetrying(server, dir.path(), Password, args, &port, &appPort))
            return true;
        std::printf("%s: the server did not start\n", mode);
        return false;
    }
    // The phone that measures, at the application measuring (registering
    // by now): false, the server stopped, when either did not come up.
    bool measuringPhoneUp(const char *mode, const AppSim &measuring, Phone &phone)
    {
        // The application name must be the one the measuring AppSim registers under, or its keys
        // would go elsewhere. Device number 1 is kept for this phone.
        phone.open(port, hwidOf(1), "Paging");
        waitFor([&] { return phone.ready(); }, 20000);
        if (phone.ready() && measuring.appId() > 0)
            return true;
        std::printf("%s: the measuring phone or its application did not come up\n", mode);
        stopServer(server);
        return false;
    }
    // Declared before the server so that it is destroyed after it: the QProcess ends its process
    // first, and only then is the folder removed.
    QTemporaryDir dir;
    QProcess server;
    int port = 0;
    int appPort = 0;
};

void floodMode(const QString &mode, int seconds)
{
    ServerRun run;
    if (!run.start(qPrintable(mode), {}))
        return;
    QProcess &server = run.server;
    const int port = run.port;
    const int appPort = run.appPort;
    const qint64 pid = server.processId();

    // The measuring phone's application.
    AppSim measuring;
    measuring.connectToServer(QStringLiteral("127.0.0.1"), quint16(appPort), "Paging");
    AppSim deaf;
    QProcess notepad;
    // In the pointer and keys modes this name stays, and no application registers under it.
    QByteArray floodApp = "Gullwing"; // not connected
    if (mode == QLatin1String("deaf")) {
        deaf.connectToServer(QStringLiteral("127.0.0.1"), quint16(appPort), "Notepad");
        // The application stays connected but takes nothing in, so once the socket buffers are
        // full the server has to deal with keys it can't deliver.
        deaf.setReading(false);
        floodApp = "Notepad";
    } else if (mode == QLatin1String("notepad")) {
        if (!startNotepad(notepad, server.workingDirectory(), appPort)) {
            std::printf("%s: notepad did not start\n", qPrintable(mode));
            stopServer(server);
            return;
        }
        floodApp = "Notepad";
    }
    waitFor([&] { return measuring.appId() > 0; }, 10000);
    // A condition that is never true makes waitFor a plain pause in which the event loop still
    // runs. Sleeping instead would stop the typist's timer and the simulated applications, which
    // live on this thread.
    waitFor([] { return false; }, 2000); // notepad registers

    Phone phone;
    if (!run.measuringPhoneUp(qPrintable(mode), measuring, phone))
        return;
    Typist typist(phone, measuring);
    Latencies quiet, flooded;
    typist.record(&quiet);
    waitFor([] { return false; }, 10000);
    // Taken after the ten quiet seconds, so it includes the logged-in phone and its application,
    // and the growth printed later is the flood's alone.
    const qint64 rssBefore = procValue(pid, "VmRSS:");

    const QByteArray block = mode == QLatin1String("pointer")
        ? repeated(RfbWire::pointerEvent(0, 10, 10), 64 * 1024)
        : repeated(RfbWire::keyEvent(true, 'a') + RfbWire::keyEvent(false, 'a'), 64 * 1024);
    auto flooder = std::make_unique<Flooder>(port, floodApp, block);
    flooder->start();
    waitFor([&] { return flooder->ready(); }, 20000);
    typist.record(&flooded);
    QElapsedTimer clock;
    clock.start();
    qint64 rssPeak = rssBefore;
    while (clock.elapsed() < seconds * 1000) {
        waitFor([] { return false; }, 500);
        // Sampled twice a second; a rise and fall between two samples isn't seen.
        rssPeak = qMax(rssPeak, procValue(pid, "VmRSS:"));
    }
    // Read before the flooder is destroyed, and next to the elapsed time so that the rate fits
    // both.
    const qint64 sent = flooder->sent();
    const qint64 floodMs = clock.elapsed();
    // Keys that arrive while the flooder leaves belong to neither phase and are not collected.
    typist.record(nullptr);
    flooder.reset();
    waitFor([] { return false; }, 5000);
    const qint64 rssAfter = procValue(pid, "VmRSS:");
    const bool alive = server.state() == QProcess::Running;

    // Bytes divided by 1000 and by milliseconds give MB/s: 300,000,000 bytes in 30,000 ms are 10
    // MB/s. The lower limit of 1 ms keeps the division defined.
    std::printf("%-8s flood: %.1f MB taken from the flooding phone in %.1f s (%.1f MB/s)\n", qPrintable(mode),
                sent / 1e6, floodMs / 1000.0, sent / 1e3 / qMax<qint64>(1, floodMs));
    std::printf("%-8s server RSS KiB: before %lld, peak %lld (growth %.1f MiB), 5 s after the phone left %lld; "
                "server %s\n",
                qPrintable(mode), rssBefore, rssPeak, (rssPeak - rssBefore) / 1024.0, rssAfter,
                alive ? "running" : "ENDED");
    std::printf("%-8s second phone key->application ms: quiet %s\n", qPrintable(mode), qPrintable(quiet.text()));
    std::printf("%-8s                                  flood %s; p99 ratio %.2f\n", qPrintable(mode),
                qPrintable(flooded.text()), quiet.p99() > 0 ? flooded.p99() / quiet.p99() : -1.0);
    std::fflush(stdout);
    stopServer(server);
    if (notepad.state() != QProcess::NotRunning) {
        notepad.terminate();
        if (!notepad.waitForFinished(10000))
            notepad.kill();
    }
}

// Rows of the sessions view that show a phone.
int viewRows(const QString &file)
{
    // Stays -1 when the file can't be opened or the query fails, for example before the server has
    // made the view. The caller sees too few rows and simply asks again.
    int rows = -1;
    {
        // The inner block ends the life of the database handle and the query before
        // removeDatabase, which Qt requires to come after the last use of the connection. The
        // fixed name allows one call at a time.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("view"));
        db.setDatabaseName(file);
        // Read-only, so asking can't create the file or change it. If the server holds a lock,
        // SQLite waits up to two seconds for it.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("SELECT COUNT(*) FROM SessionsView WHERE rType = 0"))
                && q.next())
                rows = q.value(0).toInt();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("view"));
    return rows;
}

void debugMode(int phones, bool realNotepad, int intervalMs)
{
    ServerRun run;
    if (!run.start("debug", {QStringLiteral("-d")}))
        return;
    QProcess &server = run.server;
    const int port = run.port;
    const int appPort = run.appPort;
    AppSim app;
    QProcess notepad;
    if (realNotepad) {
        if (!startNotepad(notepad, server.workingDirectory(), appPort)) {
            std::printf("debug: notepad did not start\n");
            stopServer(server);
            return;
        }
        waitFor([] { return false; }, 3000);
    } else {
        app.connectToServer(QStringLiteral("127.0.0.1"), quint16(appPort), "Notepad");
        waitFor([&] { return app.appId() > 0; }, 10000);
    }

    ClientThreads threads(4);
    // One list of phones per client thread. The outer sizes are fixed here, so each thread can
    // fill its own slot without a lock and pointers to the slots stay valid.
    std::vector<std::vector<std::unique_ptr<Phone>>> sets(size_t(threads.count()));
    std::vector<std::unique_ptr<QTimer>> typing(size_t(threads.count()));
    std::atomic<int> ready {0};
    QElapsedTimer clock;
    clock.start();
    threads.runOnEach([&](int t) {
        // Deals the phones out in turn: with four threads, thread 1 takes 1, 5, 9 and so on. They
        // are made on the thread that will run them.
        for (int i = t; i < phones; i += threads.count()) {
            auto phone = std::make_unique<Phone>();
            phone->open(port, hwidOf(i + 1), "Notepad");
            QObject::connect(phone->screen.get(), &PhoneScreenChannel::initialisedChanged, [&ready] { ++ready; });
            sets[size_t(t)].push_back(std::move(phone));
        }
        // Every phone presses or releases a key every interval.
        typing[size_t(t)] = std::make_unique<QTimer>();
        auto *phonesOfThread = &sets[size_t(t)];
        QObject::connect(typing[size_t(t)].get(), &QTimer::timeout, [phonesOfThread] {
            // One flag per thread, turned over at each tick, so its phones press together on one
            // tick and release on the next. With 300 phones at 50 ms that is 6000 key messages a
            // second.
            static thread_local bool down = true;
            for (auto &p : *phonesOfThread)
                if (p->ready())
                    p->screen->sendKey('a', down);
            down = !down;
        });
        typing[size_t(t)]->start(intervalMs);
    });
    waitFor([&] { return ready.load() >= phones; }, 120000);
    const qint64 allScreens = clock.elapsed();
    const QString sessions = server.workingDirectory() + QStringLiteral("/sessions.db");
    int rows = 0;
    QElapsedTimer view;
    view.start();
    // Polls for up to a minute. The clock starts when the wait for the screens ends, so the result
    // is how far the view lags behind them, to about 100 ms.
    while (view.elapsed() < 60000) {
        rows = viewRows(sessions);
        if (rows >= phones)
            break;
        waitFor([] { return false; }, 100);
    }
    const qint64 viewMs = view.elapsed();
    std::printf("debug    %d phones typing: all screens up after %.1f s (%d up); sessions view %d of %d rows, "
                "%s %.1f s after the last screen\n",
                phones, allScreens / 1000.0, ready.load(), rows, phones, rows >= phones ? "complete" : "still short",
                viewMs / 1000.0);
    std::fflush(stdout);
    // Typing goes on for another ten seconds so that SIGTERM meets a server under steady load.
    waitFor([] { return false; }, 10000);
    const qint64 logBytes = QFile(server.workingDirectory() + QStringLiteral("/lumeport.log")).size();
    QElapsedTimer stop;
    stop.start();
    server.terminate();
    // This blocks the main thread, but the phones type on from theirs, so the server has to end
    // with input still coming in.
    const bool ended = server.waitForFinished(120000);
    const qint64 stopMs = stop.elapsed();
    if (!ended)
        server.kill();
    std::printf("debug    SIGTERM while typing: server %s after %.1f s; log file %lld bytes before the stop\n",
                ended ? "ended" : "still running (killed)", stopMs / 1000.0, logBytes);
    std::fflush(stdout);
    if (notepad.state() != QProcess::NotRunning) {
        notepad.terminate();
        if (!notepad.waitForFinished(10000))
            notepad.kill();
    }
    // Timers and phones must be deleted on the thread that owns them. The timer goes first because
    // its handler walks the list of phones.
    threads.runOnEach([&](int t) {
        typing[size_t(t)].reset();
        sets[size_t(t)].clear();
    });
}

void stormMode(int phones, int intervalMs, int afterSeconds)
{
    const int wanted = 3 * phones + 1000;
    // Has to come before the server starts, as a child process inherits the limit. The default
    // 4000 phones ask for 13000 descriptors. If fewer are granted the run still goes on after the
    // warning.
    if (raiseDescriptorLimit(wanted) < wanted)
        std::printf("storm: descriptor limit below the %d the server may need\n", wanted);
    ServerRun run;
    if (!run.start("storm", {QStringLiteral("-w")}))
        return;
    const qint64 pid = run.server.processId();
    AppSim measuring;
    measuring.connectToServer(QStringLiteral("127.0.0.1"), quint16(run.appPort), "Paging");
    waitFor([&] { return measuring.appId() > 0; }, 10000);
    Phone phone;
    if (!run.measuringPhoneUp("storm", measuring, phone))
        return;
    Typist typist(phone, measuring, intervalMs);
    Latencies quiet, during, after;
    typist.record(&quiet);
    // The server's CPU while only the live phone types, to take from the
    // storm's whole cost below.
    QElapsedTimer quietClock;
    quietClock.start();
    const double cpuQuietStart = cpuSeconds(pid, 0);
    waitFor([] { return false; }, 5000);
    const qint64 rssIdle = procValue(pid, "VmRSS:");
    const double cpuBefore = cpuSeconds(pid, 0);
    // CPU seconds per millisecond with only the live phone typing. If 5000 ms cost 0.05 s, a run
    // of 70,000 ms has 0.7 s taken off its total below.
    const double quietCpuPerMs = (cpuBefore - cpuQuietStart) / qMax<qint64>(1, quietClock.elapsed());
    // On Linux a process's main thread has the process id as its thread id, so passing the pid
    // twice picks that thread.
    const ThreadTimes mainBefore = threadTimes(pid, pid);
    const qint64 self = QCoreApplication::applicationPid();
    const ThreadTimes selfBefore = threadTimes(self, self);

    ClientThreads clients;
    // The storm's phones are made and deleted on the client threads while
    // this thread goes on typing.
    const auto alongside = [&clients](const std::function<void(int)> &work) {
        // runOnEach returns only when the work is done, so a helper thread does the waiting while
        // this one runs the event loop and keeps typing. The join makes sure the work and the
        // flag, both held by reference, are no longer in use on return.
        std::atomic<bool> done {false};
        std::thread runner([&] {
            clients.runOnEach(work);
            done = true;
        });
        waitFor([&] { return done.load(); }, INT_MAX);
        runner.join();
    };
    // On the real site the live phone and its application run elsewhere:
    // here the storm's own phones must not take their CPU.
    clients.runOnEach([](int) { ::setpriority(PRIO_PROCESS, ::gettid(), ::getpriority(PRIO_PROCESS, ::gettid()) + 10); });
    std::vector<std::vector<std::unique_ptr<BuildingPhone>>> sets(size_t(clients.count()));
    // The phones hold a reference to this counter, so they must all be gone before it is; clearing
    // the sets below sees to that.
    std::atomic<int> finished {0};
    QElapsedTimer clock;
    clock.start();
    // Read from the typist's own clock, so it can be compared directly with the times at which
    // slow keys were sent.
    const double stormBegan = typist.nowMs();
    typist.record(&during);
    alongside([&](int t) {
        for (int i = t; i < phones; i += clients.count()) {
            auto p = std::make_unique<BuildingPhone>();
            p->open(Password, "xSy" + QByteArray::number(100000 + i) + "21", "Gullwing", 1, phoneAddress(i + 1),
                    quint16(run.port), finished);
            sets[size_t(t)].push_back(std::move(p));
        }
    });
    qint64 rssPeak = rssIdle;
    QElapsedTimer sampled;
    sampled.start();
    // The condition also takes the memory samples, at most one every 200 ms, so waiting for the
    // phones and watching the peak share one loop. After five minutes the run goes on with the
    // phones that made it.
    waitFor([&] {
        if (sampled.elapsed() >= 200) {
            rssPeak = qMax(rssPeak, procValue(pid, "VmRSS:"));
            sampled.restart();
        }
        return finished.load() >= phones;
    }, 300000);
    const double stormSeconds = clock.elapsed() / 1000.0;
    const double cpuDuring = cpuSeconds(pid, 0) - cpuBefore;
    const ThreadTimes mainDuring = threadTimes(pid, pid);
    QVector<double> times;
    clients.runOnEach([&](int t) {
        for (auto &p : sets[size_t(t)])
            p->stopCounting();
    });
    // A negative time marks a phone that never got its first screen. It is left out of the
    // percentiles and shows as the gap between phones and served.
    for (const auto &set : sets)
        for (const auto &p : set)
            if (p->msToScreen >= 0)
                times.append(p->msToScreen);
    std::sort(times.begin(), times.end());
    // The storm leaves.
    const double stormLeft = typist.nowMs();
    alongside([&](int t) { sets[size_t(t)].clear(); });
    // Switched only after all the phones are gone, so keys that arrive while they disconnect still
    // count as during the storm.
    typist.record(&after);
    QElapsedTimer afterClock;
    afterClock.start();
    while (afterClock.elapsed() < afterSeconds * 1000) {
        waitFor([] { return false; }, 1000);
        rssPeak = qMax(rssPeak, procValue(pid, "VmRSS:"));
    }
    typist.stop();
    // Everything the storm cost: its phones' arrival and leaving, and the
    // work still left to the server's threads when the last first screen was out.
    const double cpuWhole = cpuSeconds(pid, 0) - cpuBefore - quietCpuPerMs * clock.elapsed();
    const ThreadTimes mainAfter = threadTimes(pid, pid);
    const ThreadTimes selfAfter = threadTimes(self, self);
    // Gives keys in flight up to three seconds. They still go into the set for the time after the
    // storm, which is why the combined set is built only afterwards; what is left then counts as
    // lost.
    waitFor([&] { return typist.lost() == 0; }, 3000); // the last keys on their way
    const qint64 rssEnd = procValue(pid, "VmRSS:");
    const bool alive = run.server.state() == QProcess::Running;
    Latencies all;
    all.ms = during.ms + after.ms;
    const int served = times.size();
    // CPU per phone divides by the phones asked for, not those served: 12 s over 4000 phones is 3
    // ms. With none served, zeros are printed and the empty list isn't read.
    std::printf("storm    %d phones from addresses of their own: %d got their first screen in %.1f s, p50 %.0f ms, "
                "p99 %.0f ms; server CPU %.2f s (%.2f ms a phone); server %s\n",
                phones, served, stormSeconds, served ? times.at(served / 2) : 0.0,
                served ? times.at(qMin(served - 1, int(served * 0.99))) : 0.0, cpuDuring,
                1000 * cpuDuring / qMax(1, phones), alive ? "running" : "ENDED");
    std::printf("storm    server CPU from the storm's start until %d s after its phones left, beyond what the live phone "
                "alone takes: %.2f s (%.2f ms a phone)\n",
                afterSeconds, cpuWhole, 1000 * cpuWhole / qMax(1, phones));
    // Differences between three readings: the end of the quiet phase, the last first screen and
    // the end of the run. A long wait beside a short run time points to a busy machine rather than
    // to work in the server.
    std::printf("storm    the server's main thread on a CPU / waiting for one: during the storm %.0f / %.0f ms, "
                "after it %.0f / %.0f ms\n",
                mainDuring.runMs - mainBefore.runMs, mainDuring.waitMs - mainBefore.waitMs,
                mainAfter.runMs - mainDuring.runMs, mainAfter.waitMs - mainDuring.waitMs);
    // The typing phone and its application share this program's main thread.
    std::printf("storm    this program's main thread (the live phone and its application) waiting for a CPU: %.0f ms\n",
                selfAfter.waitMs - selfBefore.waitMs);
    std::printf("storm    live phone, a key every %d ms, key->application ms: quiet %s\n", intervalMs,
                qPrintable(quiet.text()));
    std::printf("storm                         during the storm %s\n", qPrintable(during.text()));
    std::printf("storm                         %d s after it %s\n", afterSeconds, qPrintable(after.text()));
    std::printf("storm                         both %s; over 50 ms %d, over 250 ms %d; keys lost %d\n",
                qPrintable(all.text()), all.over(50), all.over(250), typist.lost());
    QString slow;
    // Slow keys from the quiet phase are listed too and come out negative: one sent at 3000 ms
    // when the storm began at 5000 ms prints as -2.0.
    for (double at : typist.slowSentAt())
        slow += QString::asprintf(" %.1f", (at - stormBegan) / 1000);
    std::printf("storm    keys over %.0f ms sent at (s from the storm's start; its phones left at %.1f s):%s\n",
                Typist::SlowMs, (stormLeft - stormBegan) / 1000, slow.isEmpty() ? " none" : qPrintable(slow));
    std::printf("storm    server RSS KiB: idle %lld, peak %lld, %d s after the storm %lld\n", rssIdle, rssPeak,
                afterSeconds, rssEnd);
    std::fflush(stdout);
    stopServer(run.server);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (printUsageIfAsked(argc, argv, Usage))
        return 0;
    int seconds = 30;
    int phones = 300;
    bool phonesSet = false;
    bool realNotepad = true;
    // Zero means not given, as debug and storm have different defaults. phonesSet does the same
    // job for the number of phones, where 300 can't serve as a mark because a user may ask for it.
    int intervalMs = 0;
    int afterSeconds = 60;
    QStringList modes {QStringLiteral("pointer"), QStringLiteral("keys"), QStringLiteral("notepad"),
                       QStringLiteral("deaf")};
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        // Empty when the option is the last argument. That reads as the number 0 or as no match,
        // so a missing value ends at the usage text, except after --after, where 0 is allowed.
        const QString value = i + 1 < args.size() ? args.at(i + 1) : QString();
        if (args.at(i) == QLatin1String("--seconds") && value.toInt() > 0) {
            seconds = value.toInt();
            ++i;
        } else if (args.at(i) == QLatin1String("--interval") && value.toInt() > 0) {
            intervalMs = value.toInt();
            ++i;
        } else if (args.at(i) == QLatin1String("--after") && value.toInt() >= 0) {
            afterSeconds = value.toInt();
            ++i;
        } else if (args.at(i) == QLatin1String("--phones") && value.toInt() > 0) {
            phones = value.toInt();
            phonesSet = true;
            ++i;
        } else if (args.at(i) == QLatin1String("--debug-app") && (value == QLatin1String("notepad") || value == QLatin1String("sim"))) {
            realNotepad = value == QLatin1String("notepad");
            ++i;
        } else if (args.at(i) == QLatin1String("--modes") && !value.isEmpty()) {
            // Empty parts are dropped, so a doubled or trailing comma does no harm. The names are
            // checked only when their turn comes.
            modes = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
            ++i;
        } else {
            std::printf("%s", Usage);
            return 1;
        }
    }
    const QString server = benchProgram("lumeport", "BENCH_SERVER");
    std::printf("server %s\n", qPrintable(server));
    // Runs the modes one after another in the order given, a repeated name as often as it appears.
    // A mode that fails or isn't known only prints a line and the next one runs; the exit code
    // stays 0, so a script has to read the output.
    for (const QString &mode : qAsConst(modes)) {
        if (mode == QLatin1String("debug"))
            debugMode(phones, realNotepad, intervalMs > 0 ? intervalMs : 50);
        else if (mode == QLatin1String("storm"))
            stormMode(phonesSet ? phones : 4000, intervalMs > 0 ? intervalMs : 10, afterSeconds);
        else if (QStringList {"pointer", "keys", "notepad", "deaf"}.contains(mode))
            floodMode(mode, seconds);
        else
            std::printf("unknown mode %s (see --help)\n", qPrintable(mode));
    }
    return 0;
}
