// The server as a relay, through the real lumeport on loopback, with
// simulated phones and the test application in this process:
//  - frames relayed per second (320 x 240 PNG, each phone gets its next
//    frame when the last one has fully arrived);
//  - the time from the application's frame to the phone's last byte of the
//    update, each phone getting about two frames per second;
//  - commands per second (CMD_DIAL, up to 16 waiting per phone);
//  - the time from a phone's key to its arrival at the application;
//  - the server's CPU time per relayed frame.
// Prints median and 99th percentile; the phones and the application share
// this process's one thread, so on a small machine they bound the figures.
//
// usage: bench_relay [phone counts, default 1,100] [seconds per phase, default 5]
#include "appsim.h"
#include "benchframes.h"
#include "benchserver.h"
#include "benchusage.h"
#include "framebufferencoder.h"
#include "phonecontrolchannel.h"
#include "phonescreenchannel.h"
#include "testdatabases.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <memory>

namespace {

// Waits with events still handled, by a condition that never comes true. A plain sleep would stop
// the phones, the application and the pacers, which all live on this thread.
void pause(int ms)
{
    waitFor([] { return false; }, ms);
}

// Counts only the time this thread was really running, so other processes and other threads do not
// enter the encoder's figure.
double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// CPU time of the encoder for the same frames, in this thread: the work the
// server cannot avoid for one frame. The median of short rounds, as the
// encoder benchmark takes it, so that a moment of load on a shared machine
// does not decide the figure.
double encoderMsPerFrame(const QByteArray *frames)
{
    // One buffer serves all rounds.
    QByteArray update;
    const int runs = 20;
    QVector<double> rounds;
    for (int round = 0; round < 21; ++round) {
        const double t0 = threadCpuSeconds();
        // The same size, the same two frames in turn and the same model number 5 as the phones
        // below, so that the result can be set against the server's time per frame.
        for (int i = 0; i < runs; ++i)
            FrameBufferEncoder::encodeUpdate(frames[i % 2], 0, 0, 320, 240, 5, update);
        rounds.append((threadCpuSeconds() - t0) * 1000 / runs);
    }
    std::sort(rounds.begin(), rounds.end());
    // 21 rounds have a true middle, number 10 after sorting.
    return rounds.at(rounds.size() / 2);
}

// One simulated phone, kept through all four phases of a round. The phases share waiting and
// sentAt, so each has to leave waiting false or clear it before it starts.
struct Phone
{
    std::unique_ptr<PhoneControlChannel> control;
    std::unique_ptr<PhoneScreenChannel> screen;
    // Address and port of the screen channel's own end, the name under which the application sees
    // this phone.
    QByteArray session;
    // Stays empty if the application was never told of a control session for this screen; such a
    // phone sends no commands.
    QByteArray controlSession;
    QElapsedTimer sentAt;
    bool waiting = false;
    int outstanding = 0;
    // Its parity picks one of the two pictures, so a phone never gets the same one twice in a row.
    int frames = 0;
};

struct Figures
{
    QVector<double> ms;
    // Sorts a copy, so ms keeps the order of arrival and more samples can still be added.
    QString text() const
    {
        QVector<double> v = ms;
        std::sort(v.begin(), v.end());
        // Index into the sorted values, held below the size: of 200 samples the median is number
        // 100 and the 99th percentile number 198. No samples give 0.
        auto at = [&v](double q) { return v.isEmpty() ? 0.0 : v.at(qMin(v.size() - 1, int(q * v.size()))); };
        return QStringLiteral("median %1 ms, p99 %2 ms (%3 samples)")
            .arg(at(0.5), 0, 'f', 2).arg(at(0.99), 0, 'f', 2).arg(v.size());
    }
};

} // namespace

static const char Usage[] =
    "usage: bench_relay [COUNTS] [SECONDS]\n"
    "  COUNTS:  comma-separated numbers of simulated phones (default: 1,100)\n"
    "  SECONDS: length of each phase (default: 5)\n"
    "  Frames, commands and events through the real server; prints rates, latencies\n"
    "  and the server's CPU per relayed frame against the encoder alone.\n"
    "  BENCH_SERVER=path measures another build of the server.\n";

int main(int argc, char *argv[])
{
    if (printUsageIfAsked(argc, argv, Usage))
        return 0;
    // Set before the application object is made, because Qt reads it while constructing it; no
    // display is needed then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QList<int> counts{1, 100};
    if (argc > 1) {
        counts.clear();
        for (const QByteArray &n : QByteArray(argv[1]).split(','))
            counts << n.toInt();
    }
    const int seconds = argc > 2 ? QByteArray(argv[2]).toInt() : 5;
    QTextStream out(stdout);

    QTemporaryDir dir;
    const QString exe = dir.filePath(QStringLiteral("lumeport"));
    if (!QFile::copy(benchProgram("lumeport", "BENCH_SERVER"), exe)) {
        out << "cannot copy lumeport\n";
        return 1;
    }
    QFile::setPermissions(exe, QFile::permissions(exe) | QFile::ExeOwner);
    TestDatabases::create(dir.path(), QStringLiteral("lumeport.db"), QStringLiteral("lumeport.sql"));
    TestDatabases::create(dir.path(), QStringLiteral("sessions.db"), QStringLiteral("sessions.sql"));
    const int phonesPort = freePort();
    const int appPort = freePort();
    {
        // The block closes the file, so the ports are written out before the server starts and
        // reads them.
        QFile f(dir.filePath(QStringLiteral("lumeport.xml")));
        f.open(QIODevice::WriteOnly);
        f.write(QStringLiteral("<doc><entry term = \"SrvPort\">%1</entry><entry term = \"AppPort\">%2</entry></doc>\n")
                    .arg(phonesPort).arg(appPort).toUtf8());
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QDir(dir.path()).mkpath(QStringLiteral("config"));
    // The server's settings go to a folder of this run and not to the user's own.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    auto start = [&](QProcess &p, const QStringList &args) {
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(dir.path());
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(exe, args);
        p.waitForStarted(10000);
    };
    const QByteArray user = "benchuser", password = "bench-relay-secret";
    QProcess credentials;
    start(credentials, {QStringLiteral("--set-phone-credentials"), QString::fromLatin1(user)});
    // The password goes in over standard input, and the closed channel marks its end. The program
    // gets up to a minute to finish before the server starts.
    credentials.write(password + "\n");
    credentials.closeWriteChannel();
    credentials.waitForFinished(60000);
    QProcess server;
    start(server, {});
    // Until the applications' port accepts connections: a loaded machine, or
    // a server run under a profiler, takes longer than a fixed pause.
    waitFor([&] {
        // Every try uses a fresh socket and drops it at once; only whether the port answers
        // matters.
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(appPort));
        const bool up = probe.waitForConnected(100);
        probe.abort();
        return up;
    }, 120000);
    pause(300);

    AppSim application;
    application.connectToServer(QStringLiteral("127.0.0.1"), quint16(appPort), "Notepad");
    // An id of 0 means not registered yet. The phones ask for this application by name, so it has
    // to be there before their screens connect.
    waitFor([&] { return application.appId() != 0; }, 10000);
    if (application.appId() == 0) {
        out << "the application was not registered\n";
        return 1;
    }
    const QByteArray frames[2] = {relayFramePng(0), relayFramePng(1)};
    out << "server folder and databases: " << folderAndFileSystem(dir.path()) << "\n";
    out << "frame PNG sizes " << frames[0].size() << " and " << frames[1].size() << " bytes; " << seconds
        << " s per phase\n";

    // Runs on over all counts, so each phone of the run has a hwid of its own: the first is
    // BR0000000126.
    int serial = 0;
    for (int n : counts) {
        std::vector<std::unique_ptr<Phone>> phones;
        // Finds the phone for a key event. The pointers stay valid while phones is not cleared,
        // which is for the whole round.
        QHash<QByteArray, Phone *> bySession;
        for (int i = 0; i < n; ++i) {
            auto phone = std::make_unique<Phone>();
            const QByteArray hwid = "BR" + QByteArray::number(++serial).rightJustified(8, '0') + "26"; // model 5
            phone->control = std::make_unique<PhoneControlChannel>(PhoneControlChannel::Identity{user, password, hwid});
            phone->control->connectTo(QStringLiteral("127.0.0.1"), quint16(phonesPort));
            phone->screen = std::make_unique<PhoneScreenChannel>(
                PhoneScreenChannel::Identity{user, password, hwid, "Notepad"}, 5);
            phones.push_back(std::move(phone));
        }
        // All control channels have their lists before the first screen channel opens, so the
        // start of one does not disturb the other.
        waitFor([&] {
            return std::all_of(phones.begin(), phones.end(), [](auto &p) { return p->control->listComplete(); });
        }, 60000);
        QHash<QByteArray, QByteArray> controlOf;
        // Connected before the screens are, or the links reported early would be missed.
        auto link = QObject::connect(&application, &AppSim::controlSessionLinked,
                                     [&](const QByteArray &sid, const QByteArray &ctrl) { controlOf[sid] = ctrl; });
        for (auto &p : phones)
            p->screen->connectTo(QStringLiteral("127.0.0.1"), quint16(phonesPort));
        waitFor([&] {
            return std::all_of(phones.begin(), phones.end(), [](auto &p) { return p->screen->initialised(); });
        }, 60000);
        for (auto &p : phones) {
            // The local port is known only once the socket is connected, which is why this comes
            // after the wait for the handshakes.
            p->session = "127.0.0.1:" + QByteArray::number(p->screen->socket().localPort());
            bySession[p->session] = p.get();
        }
        // Goes on after 30 s even if some links are missing; the number of bound phones printed
        // below shows it.
        waitFor([&] { return controlOf.size() >= n; }, 30000);
        QObject::disconnect(link);
        int ready = 0;
        for (auto &p : phones) {
            p->controlSession = controlOf.value(p->session);
            ready += p->controlSession.isEmpty() ? 0 : 1;
        }
        out << "\n" << n << " phone(s), " << ready << " bound to the application\n";
        pause(1000);

        // Key to application: each phone presses a key every 100 to 300 ms.
        {
            Figures keys;
            // Ends the measurement of the phone whose session the event names. Unknown sessions
            // and events with no key under way are ignored.
            auto c = QObject::connect(&application, &AppSim::keyEvent, [&](const QByteArray &sid, const QByteArray &) {
                Phone *p = bySession.value(sid);
                if (p && p->waiting) {
                    p->waiting = false;
                    keys.ms << p->sentAt.nsecsElapsed() / 1e6;
                }
            });
            // An absent entry reads as 0, so every phone presses its first key at the first tick.
            QHash<Phone *, qint64> nextAt;
            QElapsedTimer clock;
            clock.start();
            QTimer pacer;
            pacer.setInterval(5);
            QObject::connect(&pacer, &QTimer::timeout, [&] {
                for (auto &p : phones) {
                    // One key at a time: a phone whose key has not arrived is passed over, so each
                    // arrival belongs to one press.
                    if (p->waiting || clock.elapsed() < nextAt.value(p.get()))
                        continue;
                    p->waiting = true;
                    p->sentAt.start();
                    p->screen->sendKey(0xff0d, true);
                    // Due 100 to 299 ms after this press, however long the key took to arrive.
                    nextAt[p.get()] = clock.elapsed() + 100 + QRandomGenerator::global()->bounded(200);
                }
            });
            pacer.start();
            pause(seconds * 1000);
            pacer.stop();
            // Keys sent just before the end still get their time to arrive and be counted.
            pause(300);
            // The handler refers to keys, which ends with this block, so it must be gone by then.
            QObject::disconnect(c);
            for (auto &p : phones)
                p->waiting = false;
            out << "  key to application:   " << keys.text() << "\n";
        }

        // Frames: closed loop per phone, the next frame once the last arrived.
        {
            Figures latency;
            QList<QMetaObject::Connection> cs;
            int relayed = 0;
            bool running = true;
            // Starts one round trip: the update handler below calls it again for the same phone,
            // so each phone has exactly one frame under way and the server sets the pace.
            auto send = [&](Phone *p) {
                p->waiting = true;
                p->sentAt.start();
                application.sendFrame(p->session, 0, 0, frames[p->frames++ % 2]);
            };
            for (auto &p : phones) {
                Phone *raw = p.get();
                cs << QObject::connect(raw->screen.get(), &PhoneScreenChannel::updated, [&, raw] {
                    // Only the update that answers a frame counts; others would add to the rate
                    // and send an extra frame.
                    if (!raw->waiting)
                        return;
                    raw->waiting = false;
                    latency.ms << raw->sentAt.nsecsElapsed() / 1e6;
                    ++relayed;
                    if (running)
                        send(raw);
                });
            }
            // Read on both sides of the phase, so the CPU the server spent on starting and on the
            // handshakes is left out.
            const double cpu0 = cpuSeconds(server.processId());
            QElapsedTimer clock;
            clock.start();
            for (auto &p : phones)
                send(p.get());
            pause(seconds * 1000);
            // Stops the refilling. The last frames get a second to arrive before the handlers,
            // which refer to variables of this block, are disconnected.
            running = false;
            const double elapsed = clock.nsecsElapsed() / 1e9;
            const double cpu = cpuSeconds(server.processId()) - cpu0;
            pause(1000);
            for (const auto &c : cs)
                QObject::disconnect(c);
            out << "  frames relayed:       " << QString::number(relayed / elapsed, 'f', 1)
                << " frames/s (saturated: " << latency.text() << ")\n";
            // 600 frames for 1.5 s of CPU are 2.5 ms each; with no frame relayed the figure is 0
            // and not a division by zero.
            const double perFrame = relayed ? cpu * 1000 / relayed : 0.0;
            const double encoder = encoderMsPerFrame(frames);
            out << "  server CPU per frame: " << QString::number(perFrame, 'f', 3) << " ms, encoder alone "
                << QString::number(encoder, 'f', 3) << " ms: " << QString::number(perFrame / encoder, 'f', 2)
                << " times\n";
        }

        // Frame to phone at an application's pace: each phone gets a frame
        // every 250 to 750 ms (two per second on average).
        {
            Figures latency;
            QList<QMetaObject::Connection> cs;
            for (auto &p : phones) {
                Phone *raw = p.get();
                // A frame of the phase before that never arrived would otherwise keep this phone
                // waiting and out of the whole phase.
                raw->waiting = false;
                cs << QObject::connect(raw->screen.get(), &PhoneScreenChannel::updated, [&, raw] {
                    if (!raw->waiting)
                        return;
                    raw->waiting = false;
                    latency.ms << raw->sentAt.nsecsElapsed() / 1e6;
                });
            }
            QHash<Phone *, qint64> nextAt;
            QElapsedTimer clock;
            clock.start();
            for (auto &p : phones)
                nextAt[p.get()] = QRandomGenerator::global()->bounded(500);
            QTimer pacer;
            pacer.setInterval(5);
            QObject::connect(&pacer, &QTimer::timeout, [&] {
                for (auto &p : phones) {
                    // A phone still waiting for its last frame gets no new one, so latencies here
                    // do not include a queue of its own making.
                    if (p->waiting || clock.elapsed() < nextAt.value(p.get()))
                        continue;
                    p->waiting = true;
                    p->sentAt.start();
                    application.sendFrame(p->session, 0, 0, frames[p->frames++ % 2]);
                    // Due 250 to 749 ms after this frame was sent.
                    nextAt[p.get()] = clock.elapsed() + 250 + QRandomGenerator::global()->bounded(500);
                }
            });
            pacer.start();
            pause(seconds * 1000);
            pacer.stop();
            pause(1000);
            for (const auto &c : cs)
                QObject::disconnect(c);
            out << "  frame to phone:       " << latency.text() << "\n";
        }

        // Commands: up to 16 dials waiting per phone.
        {
            QList<QMetaObject::Connection> cs;
            int arrived = 0;
            bool running = true;
            // Sends one command to a phone's control session. The first 16 come from the loop
            // below, the others each from an arrival.
            auto send = [&](Phone *p) {
                ++p->outstanding;
                application.dial(p->controlSession, "5551");
            };
            for (auto &p : phones) {
                Phone *raw = p.get();
                p->outstanding = 0;
                cs << QObject::connect(raw->control.get(), &PhoneControlChannel::frameReceived,
                                       [&, raw](const ControlFrame &f) {
                                           // Control frames with another number are not counted
                                           // and start no new dial.
                                           if (f.cmd != 6)
                                               return;
                                           --raw->outstanding;
                                           ++arrived;
                                           // One new dial for each that arrived keeps the number
                                           // under way at 16 per phone: 100 phones have 1600.
                                           if (running)
                                               send(raw);
                                       });
            }
            QElapsedTimer clock;
            clock.start();
            for (auto &p : phones) {
                // Phones without a known control session are left out, as there is no address for
                // their commands.
                if (!p->controlSession.isEmpty())
                    for (int i = 0; i < 16; ++i)
                        send(p.get());
            }
            pause(seconds * 1000);
            // Arrivals from here on are followed by no new dial, so the queues run empty during
            // the pause.
            running = false;
            const double elapsed = clock.nsecsElapsed() / 1e9;
            pause(500);
            for (const auto &c : cs)
                QObject::disconnect(c);
            out << "  commands relayed:     " << QString::number(arrived / elapsed, 'f', 0) << " commands/s\n";
        }
        out.flush();
        // Both channels are closed while the event loop still gets 1.5 s to carry it out; the
        // phones are deleted only at the end of the round, and the next count starts without them.
        for (auto &p : phones) {
            p->screen->close();
            p->control->close();
        }
        pause(1500);
    }
    server.terminate();
    server.waitForFinished(5000);
    return 0;
}
