// Key press on a phone to the changed screen fully received by that phone,
// through the real server and the real notepad, with 1, 10 and 50 simulated
// phones typing at once. Prints the median and the 99th percentile, and the
// CPU the server, the notepad and the benchmark itself used meanwhile.
//
// usage: bench_notepadlatency [phone counts, default 1,10,50] [keys per phone, default 20]
//   BENCH_SERVER=path/to/lumeport, BENCH_NOTEPAD=path/to/notepad  measure other builds
#include "benchserver.h"
#include "benchusage.h"
#include "clientthreads.h"
#include "phonecontrolchannel.h"
#include "phonescreenchannel.h"
#include "testdatabases.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

// One simulated phone with at most one key under way: the pacer sets waiting and starts sentAt
// when it presses, and the next screen update clears waiting and yields one latency. A key is over
// once waiting is false again, whether a screen came or the 5 s limit passed.
struct Phone
{
    std::unique_ptr<PhoneControlChannel> control;
    std::unique_ptr<PhoneScreenChannel> screen;
    QElapsedTimer sentAt;
    // Set by the first update, so that a phone adds to the count of ready phones once only.
    bool shown = false;
    bool waiting = false;
    int keysLeft = 0;
    // Its parity picks the key, so a phone types 2, 3, 2, 3 and so on.
    int nextKey = 0;
    // Milliseconds on the clock of the ThreadPhones that holds this phone, not a time of day.
    qint64 nextAt = 0;
};

// The phones of one client thread, their pacer and what they measured; all
// of it is made, used and deleted on that thread.
struct ThreadPhones
{
    std::vector<std::unique_ptr<Phone>> phones;
    std::unique_ptr<QTimer> pacer;
    QElapsedTimer clock;
    // In milliseconds, one for each key a screen answered; keys given up after 5 s are counted in
    // lost instead and do not enter the percentiles.
    QVector<double> latencies;
    int lost = 0;
};

} // namespace

static const char Usage[] =
    "usage: bench_notepadlatency [COUNTS] [KEYS]\n"
    "  COUNTS: comma-separated numbers of phones typing at once (default: 1,10,50)\n"
    "  KEYS:   keys each phone types (default: 20)\n"
    "  Key press to changed screen through the real server and notepad, in ms\n"
    "  (median / p99 / max), and the CPU (% of one core) of the server, the notepad\n"
    "  (and of its GUI thread alone) and the benchmark's own phones meanwhile.\n"
    "  BENCH_SERVER=path and BENCH_NOTEPAD=path measure other builds of the programs.\n";

int main(int argc, char *argv[])
{
    if (printUsageIfAsked(argc, argv, Usage))
        return 0;
    QCoreApplication app(argc, argv);
    QList<int> counts{1, 10, 50};
    if (argc > 1) {
        counts.clear();
        for (const QByteArray &n : QByteArray(argv[1]).split(','))
            counts << n.toInt();
    }
    const int keysPerPhone = argc > 2 ? QByteArray(argv[2]).toInt() : 20;
    QTextStream out(stdout);

    QTemporaryDir dir;
    for (const char *program : {"lumeport", "notepad"}) {
        // The programs run as copies in the temporary folder, beside the databases and XML files
        // made below, so a run leaves the folder of the built programs alone.
        const QString target = dir.filePath(program);
        const char *other = qstrcmp(program, "lumeport") == 0 ? "BENCH_SERVER" : "BENCH_NOTEPAD";
        if (!QFile::copy(benchProgram(program, other), target)) {
            out << "cannot copy " << program << "\n";
            return 1;
        }
        // The copy takes over the permissions of its source; the owner's execute bit is added so
        // that it can be started whatever the source had.
        QFile::setPermissions(target, QFile::permissions(target) | QFile::ExeOwner);
    }
    TestDatabases::create(dir.path(), "lumeport.db", "lumeport.sql");
    TestDatabases::create(dir.path(), "sessions.db", "sessions.sql");
    TestDatabases::create(dir.path(), "notepad.db", "notepad.sql");
    // 5551 is the number every phone gives with sendPrimeDn after its list arrives, so the two
    // have to stay the same.
    TestDatabases::exec(dir.filePath("notepad.db"),
                        "INSERT INTO DirNumbers (Id, DN) VALUES (1, '5551');"
                        "INSERT INTO Contacts (Dn_Id, Name, Phone) VALUES (1, 'Anna', '100'), (1, 'Dan', '102');");
    const int phonesPort = freePort();
    const int appPort = freePort();
    // The file is closed when f leaves scope, so its text is written out before a program that
    // reads it is started.
    auto write = [&dir](const QString &name, const QString &entries) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(("<?xml version=\"1.0\"?>\n<doc>\n" + entries + "</doc>\n").toUtf8());
    };
    write("lumeport.xml", QString("<entry term = \"SrvPort\">%1</entry>\n<entry term = \"AppPort\">%2</entry>\n"
                                  "<entry term = \"AllowedAppHosts\">127.0.0.1</entry>\n").arg(phonesPort).arg(appPort));
    // The notepad's SrvPort is the server's AppPort: it connects as an application, while the
    // phones use the other port.
    write("notepad.xml", QString("<entry term = \"SrvIp\">127.0.0.1</entry>\n<entry term = \"SrvPort\">%1</entry>\n").arg(appPort));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QDir(dir.path()).mkpath("config");
    // Settings go to a folder of this run, so the user's own are neither read nor changed.
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // Success here means only that the process runs, not that it listens yet; hence the pauses
    // after each start. The output goes to the null device, so nobody has to read it while this
    // thread sleeps.
    auto start = [&](QProcess &p, const QString &program, const QStringList &args) {
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(dir.path());
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(dir.filePath(program), args);
        p.waitForStarted(10000);
    };
    const QByteArray user = "benchuser", password = "bench-secret";
    QProcess credentials;
    start(credentials, "lumeport", {"--set-phone-credentials", QString::fromLatin1(user)});
    // The password goes in over standard input, and closing the channel gives the program its end
    // of file. It gets up to 10 s to end before the server starts in the same folder.
    credentials.write(password + "\n");
    credentials.closeWriteChannel();
    credentials.waitForFinished(10000);

    QProcess server, notepad;
    start(server, "lumeport", {});
    // Time for the server to open its ports before the notepad connects, then for the notepad to
    // reach the server before the first phone asks for it.
    QThread::msleep(500);
    start(notepad, "notepad", {});
    QThread::msleep(1500);

    out << "programs and databases: " << folderAndFileSystem(dir.path()) << "\n";
    out << "key to screen latency, ms (median / p99 / max), keys per phone " << keysPerPhone << "\n";
    // The phones decode every screen update: spread over client threads, so
    // that the figures are the programs' and not the benchmark's own queue.
    ClientThreads clients(4);
    // Phones of earlier rounds, so that no hwid comes twice in a run: counts 1, 10 and 50 use the
    // numbers 1, 2 to 11 and 12 to 61.
    int serial = 0;
    for (int n : counts) {
        // Sized once and never resized, because the handlers below keep pointers to its elements.
        // Each client thread touches its own element.
        std::vector<ThreadPhones> sets(size_t(clients.count()));
        std::atomic<int> shown {0};
        clients.runOnEach([&](int t) {
            // Deals the phones out in turn: with 4 threads and 10 phones, thread 0 gets 0, 4 and
            // 8, and thread 3 gets 3 and 7.
            for (int i = t; i < n; i += clients.count()) {
                auto phone = std::make_unique<Phone>();
                Phone *raw = phone.get();
                // Phone 0 of the first round becomes BE00000121. The ending goes with the number
                // given to the screen channel below: 21 with 1, 27 with 4.
                const QByteArray hwid = QByteArray("BE") + QByteArray::number(serial + i + 1).rightJustified(6, '0')
                                        + (i % 2 ? "27" : "21");
                PhoneControlChannel::Identity id;
                id.user = user;
                id.password = password;
                id.hwid = hwid;
                raw->control = std::make_unique<PhoneControlChannel>(id);
                PhoneScreenChannel::Identity sid;
                sid.user = user;
                sid.password = password;
                sid.hwid = hwid;
                sid.application = "Notepad";
                raw->screen = std::make_unique<PhoneScreenChannel>(sid, i % 2 ? 4 : 1);
                // The screen channel opens only after the control channel has delivered its list
                // and the phone's number has been sent.
                QObject::connect(raw->control.get(), &PhoneControlChannel::listReceived, [raw, phonesPort] {
                    raw->control->sendPrimeDn("5551");
                    raw->screen->connectTo("127.0.0.1", quint16(phonesPort));
                });
                ThreadPhones *set = &sets[size_t(t)];
                QObject::connect(raw->screen.get(), &PhoneScreenChannel::updated, [raw, set, &shown] {
                    if (!raw->shown) {
                        raw->shown = true;
                        // A phone sends its key events as they happen; the
                        // simulator's socket must not hold the release back
                        // behind the press.
                        raw->screen->socket().setSocketOption(QAbstractSocket::LowDelayOption, 1);
                        ++shown;
                    }
                    // Updates that come with no key under way, the first screen among them, are
                    // not timed. The first one after a press ends the measurement.
                    if (!raw->waiting)
                        return;
                    raw->waiting = false;
                    set->latencies << raw->sentAt.nsecsElapsed() / 1e6;
                });
                raw->control->connectTo("127.0.0.1", quint16(phonesPort));
                sets[size_t(t)].phones.push_back(std::move(phone));
            }
        });
        serial += n;
        QElapsedTimer setup;
        setup.start();
        // After 90 s the round goes on with the phones that are ready; the keys of the others then
        // show up as lost.
        while (shown.load() < n && setup.elapsed() < 90000)
            QThread::msleep(5);
        // Lets late updates of the setup pass, which would otherwise be taken for the answer to a
        // first key.
        QThread::msleep(1500);

        // Every phone types at its own pace: a key, the screen, a pause of
        // 150 to 400 ms, the next key. Keys 2 and 3 alternate, so every
        // press adds a character to the search line.
        const qint64 self = QCoreApplication::applicationPid();
        const qint64 gui = notepad.processId();
        // On Linux the main thread has the id of its process, so giving gui twice picks out the
        // GUI thread.
        const double cpuBefore[4] = {cpuSeconds(server.processId()), cpuSeconds(gui), cpuSeconds(gui, gui),
                                     cpuSeconds(self)};
        QElapsedTimer wall;
        wall.start();
        clients.runOnEach([&](int t) {
            ThreadPhones *set = &sets[size_t(t)];
            set->clock.start();
            for (auto &p : set->phones) {
                p->keysLeft = keysPerPhone;
                // Spreads the first presses over 400 ms, so that the phones do not start in step.
                p->nextAt = QRandomGenerator::global()->bounded(400);
            }
            // Made here and not on the main thread, because a QTimer fires in the event loop of
            // the thread it belongs to.
            set->pacer = std::make_unique<QTimer>();
            set->pacer->setInterval(10);
            QObject::connect(set->pacer.get(), &QTimer::timeout, [set] {
                for (auto &p : set->phones) {
                    Phone *raw = p.get();
                    if (raw->waiting) {
                        // A key without a screen for 5 s is given up, or one lost update would
                        // stop this phone for good.
                        if (raw->sentAt.elapsed() > 5000) {
                            raw->waiting = false;
                            ++set->lost;
                        }
                        continue;
                    }
                    if (raw->keysLeft == 0 || set->clock.elapsed() < raw->nextAt)
                        continue;
                    --raw->keysLeft;
                    raw->waiting = true;
                    raw->sentAt.start();
                    raw->screen->pressKey(raw->nextKey++ % 2 ? '3' : '2');
                    // The key leaves now, not once this pass has served every phone.
                    raw->screen->socket().flush();
                    // Counted from the press, not from the screen: the next key is due 150 to 399
                    // ms after this one, and later only if its screen is still awaited.
                    raw->nextAt = set->clock.elapsed() + 150 + QRandomGenerator::global()->bounded(250);
                }
            });
            set->pacer->start();
        });
        bool finished = false;
        // The limit leaves room for silent phones: 20 keys that all go unanswered take about 100
        // s.
        while (!finished && wall.elapsed() < 300000) {
            QThread::msleep(50);
            finished = true;
            clients.runOnEach([&](int t) {
                for (const auto &p : sets[size_t(t)].phones)
                    finished = finished && p->keysLeft == 0 && !p->waiting;
            });
        }
        const double seconds = wall.elapsed() / 1000.0;
        const double cpu[4] = {cpuSeconds(server.processId()) - cpuBefore[0], cpuSeconds(gui) - cpuBefore[1],
                               cpuSeconds(gui, gui) - cpuBefore[2], cpuSeconds(self) - cpuBefore[3]};

        QVector<double> latencies;
        int lost = 0;
        clients.runOnEach([&](int t) {
            ThreadPhones &set = sets[size_t(t)];
            // The timer is stopped and deleted on its own thread, as Qt requires.
            set.pacer.reset();
            latencies += set.latencies;
            lost += set.lost;
            for (auto &p : set.phones) {
                p->screen->close();
                p->control->close();
            }
        });
        std::sort(latencies.begin(), latencies.end());
        auto at = [&latencies](double q) {
            // Index into the sorted values: of 20, the median is number 10 and the 99th percentile
            // int(19.8) = 19, which is also the maximum. No values give 0.
            return latencies.isEmpty() ? 0.0 : latencies.at(qMin(latencies.size() - 1, int(q * latencies.size())));
        };
        // CPU seconds over wall seconds, so 0.5 s of CPU in 2 s is 25 %, and a program with
        // several busy threads can pass 100 %.
        out << QString("%1 phone(s): %2 / %3 / %4 ms over %5 keys, %6 without a screen within 5 s;"
                       " CPU %7 % server, %8 % notepad (GUI thread %9 %), %10 % benchmark\n")
                   .arg(n, 2).arg(at(0.5), 0, 'f', 1).arg(at(0.99), 0, 'f', 1)
                   .arg(latencies.isEmpty() ? 0.0 : latencies.last(), 0, 'f', 1)
                   .arg(latencies.size()).arg(lost)
                   .arg(100 * cpu[0] / seconds, 0, 'f', 0).arg(100 * cpu[1] / seconds, 0, 'f', 0)
                   .arg(100 * cpu[2] / seconds, 0, 'f', 0).arg(100 * cpu[3] / seconds, 0, 'f', 0);
        out.flush();
        QThread::msleep(1000);
        // The phones are deleted on the threads that made them; when sets goes out of scope on
        // this thread, it holds none.
        clients.runOnEach([&](int t) { sets[size_t(t)].phones.clear(); });
    }
    notepad.terminate();
    server.terminate();
    notepad.waitForFinished(5000);
    server.waitForFinished(5000);
    return 0;
}
