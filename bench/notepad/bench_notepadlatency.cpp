// Key press on a phone to the changed screen fully received by that phone,
// through the real server and the real notepad, with 1, 10 and 50 simulated
// phones typing at once. Prints the median and the 99th percentile.
//
// usage: bench_notepadlatency [phone counts, default 1,10,50] [keys per phone, default 20]
#include "benchserver.h"
#include "benchusage.h"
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
#include <memory>

namespace {

struct Phone
{
    std::unique_ptr<PhoneControlChannel> control;
    std::unique_ptr<PhoneScreenChannel> screen;
    QElapsedTimer sentAt;
    bool waiting = false;
    int keysLeft = 0;
    int nextKey = 0;
};

} // namespace

static const char Usage[] =
    "usage: bench_notepadlatency [COUNTS] [KEYS]\n"
    "  COUNTS: comma-separated numbers of phones typing at once (default: 1,10,50)\n"
    "  KEYS:   keys each phone types (default: 20)\n"
    "  Key press to changed screen through the real server and notepad, in ms\n"
    "  (median / p99 / max).\n";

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
        const QString target = dir.filePath(program);
        if (!QFile::copy(QStringLiteral(LUMEPORT_BIN_DIR "/") + program, target)) {
            out << "cannot copy " << program << "\n";
            return 1;
        }
        QFile::setPermissions(target, QFile::permissions(target) | QFile::ExeOwner);
    }
    TestDatabases::create(dir.path(), "lumeport.db", "lumeport.sql");
    TestDatabases::create(dir.path(), "sessions.db", "sessions.sql");
    TestDatabases::create(dir.path(), "notepad.db", "notepad.sql");
    TestDatabases::exec(dir.filePath("notepad.db"),
                        "INSERT INTO DirNumbers (Id, DN) VALUES (1, '5551');"
                        "INSERT INTO Contacts (Dn_Id, Name, Phone) VALUES (1, 'Anna', '100'), (1, 'Dan', '102');");
    const int phonesPort = freePort();
    const int appPort = freePort();
    auto write = [&dir](const QString &name, const QString &entries) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(("<?xml version=\"1.0\"?>\n<doc>\n" + entries + "</doc>\n").toUtf8());
    };
    write("lumeport.xml", QString("<entry term = \"SrvPort\">%1</entry>\n<entry term = \"AppPort\">%2</entry>\n"
                                  "<entry term = \"AllowedAppHosts\">127.0.0.1</entry>\n").arg(phonesPort).arg(appPort));
    write("notepad.xml", QString("<entry term = \"SrvIp\">127.0.0.1</entry>\n<entry term = \"SrvPort\">%1</entry>\n").arg(appPort));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QDir(dir.path()).mkpath("config");
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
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
    credentials.write(password + "\n");
    credentials.closeWriteChannel();
    credentials.waitForFinished(10000);

    QProcess server, notepad;
    start(server, "lumeport", {});
    QThread::msleep(500);
    start(notepad, "notepad", {});
    QThread::msleep(1500);

    out << "programs and databases: " << folderAndFileSystem(dir.path()) << "\n";
    out << "key to screen latency, ms (median / p99 / max), keys per phone " << keysPerPhone << "\n";
    int serial = 0;
    for (int n : counts) {
        std::vector<std::unique_ptr<Phone>> phones;
        for (int i = 0; i < n; ++i) {
            auto phone = std::make_unique<Phone>();
            const QByteArray hwid = QByteArray("BE") + QByteArray::number(++serial).rightJustified(6, '0')
                                    + (i % 2 ? "27" : "21");
            PhoneControlChannel::Identity id;
            id.user = user;
            id.password = password;
            id.hwid = hwid;
            phone->control = std::make_unique<PhoneControlChannel>(id);
            phone->control->connectTo("127.0.0.1", quint16(phonesPort));
            PhoneScreenChannel::Identity sid;
            sid.user = user;
            sid.password = password;
            sid.hwid = hwid;
            sid.application = "Notepad";
            phone->screen = std::make_unique<PhoneScreenChannel>(sid, i % 2 ? 4 : 1);
            phones.push_back(std::move(phone));
        }
        waitFor([&] {
            return std::all_of(phones.begin(), phones.end(), [](const std::unique_ptr<Phone> &p) { return p->control->listComplete(); });
        }, 30000);
        for (auto &p : phones) {
            p->control->sendPrimeDn("5551");
            p->screen->connectTo("127.0.0.1", quint16(phonesPort));
        }
        waitFor([&] {
            return std::all_of(phones.begin(), phones.end(), [](const std::unique_ptr<Phone> &p) {
                return p->screen->initialised() && p->screen->reader().updateTotal() >= 1;
            });
        }, 60000);
        // A phone sends its key events as they happen; the simulator's
        // socket must not hold the release back behind the press.
        for (auto &p : phones)
            p->screen->socket().setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QElapsedTimer quiet;
        quiet.start();
        waitFor([&] { return quiet.elapsed() > 1500; }, 2000);

        QVector<double> latencies;
        int lost = 0;
        for (auto &p : phones) {
            Phone *raw = p.get();
            raw->keysLeft = keysPerPhone;
            QObject::connect(raw->screen.get(), &PhoneScreenChannel::updated, [raw, &latencies] {
                if (!raw->waiting)
                    return;
                raw->waiting = false;
                latencies << raw->sentAt.nsecsElapsed() / 1e6;
            });
        }
        // Every phone types at its own pace: a key, the screen, a pause of
        // 150 to 400 ms, the next key. Keys 2 and 3 alternate, so every
        // press adds a character to the search line.
        QTimer pacer;
        pacer.setInterval(10);
        QHash<Phone *, qint64> nextAt;
        QElapsedTimer clock;
        clock.start();
        for (auto &p : phones)
            nextAt[p.get()] = QRandomGenerator::global()->bounded(400);
        QObject::connect(&pacer, &QTimer::timeout, [&] {
            for (auto &p : phones) {
                Phone *raw = p.get();
                if (raw->waiting) {
                    if (raw->sentAt.elapsed() > 5000) {
                        raw->waiting = false;
                        ++lost;
                    }
                    continue;
                }
                if (raw->keysLeft == 0 || clock.elapsed() < nextAt[raw])
                    continue;
                --raw->keysLeft;
                raw->waiting = true;
                raw->sentAt.start();
                raw->screen->pressKey(raw->nextKey++ % 2 ? '3' : '2');
                nextAt[raw] = clock.elapsed() + 150 + QRandomGenerator::global()->bounded(250);
            }
        });
        pacer.start();
        waitFor([&] {
            return std::all_of(phones.begin(), phones.end(), [](const std::unique_ptr<Phone> &p) {
                return p->keysLeft == 0 && !p->waiting;
            });
        }, 300000);
        pacer.stop();

        std::sort(latencies.begin(), latencies.end());
        auto at = [&latencies](double q) {
            return latencies.isEmpty() ? 0.0 : latencies.at(qMin(latencies.size() - 1, int(q * latencies.size())));
        };
        out << QString("%1 phone(s): %2 / %3 / %4 ms over %5 keys, %6 without a screen within 5 s\n")
                   .arg(n, 2).arg(at(0.5), 0, 'f', 1).arg(at(0.99), 0, 'f', 1)
                   .arg(latencies.isEmpty() ? 0.0 : latencies.last(), 0, 'f', 1)
                   .arg(latencies.size()).arg(lost);
        out.flush();
        for (auto &p : phones) {
            p->screen->close();
            p->control->close();
        }
        QElapsedTimer pause;
        pause.start();
        waitFor([&] { return pause.elapsed() > 1000; }, 1500);
    }
    notepad.terminate();
    server.terminate();
    notepad.waitForFinished(5000);
    server.waitForFinished(5000);
    return 0;
}
