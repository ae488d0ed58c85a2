// The notepad's CSV import as the administrator runs it, in a notepad built
// here from the program's own window, sessions and import dialog, connected
// to the real server, while a simulated phone (a thread of its own) stays on
// the notepad and keeps its screen changing. Prints per file the import's
// wall time and the largest gap between two frames the phone received while
// the import ran, next to the largest gap before it. With --busy N, N
// processes spin on the CPU beside it all the while.
#include "benchserver.h"
#include "database.h"
#include "importdlgimpl.h"
#include "modaldialog.h"
#include "notepadprogram.h"
#include "notepadwindow.h"
#include "phonecontrolchannel.h"
#include "phonescreenchannel.h"
#include "programdir.h"
#include "testdatabases.h"
#include "xmldomparsercfg.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMutex>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace {

const QByteArray Password = "bench-import";
const QByteArray PhoneDn = "5551";

// Started in main() before the phone's thread exists and only read afterwards, so both threads
// measure from the same zero.
QElapsedTimer benchClock;

// The phone: control and screen channel on the notepad, a key every 50 ms
// (Down, Down, Up, Up in its list of three contacts) so that the notepad
// keeps sending frames, each frame's arrival noted on the shared clock.
class Phone : public QObject
{
    Q_OBJECT
public:
    Phone(int phonesPort)
        : m_port(quint16(phonesPort))
    {
    }

    // Set in the phone's thread and polled by main(), hence atomic.
    std::atomic<bool> ready{false};

    QVector<qint64> frames()
    {
        // Returns a copy taken under the lock, so the caller can work on it while the phone's
        // thread goes on appending.
        QMutexLocker lock(&m_mutex);
        return m_frames;
    }

public slots:
    // Must run in the phone's own thread, because the channels and the timer made here belong to
    // the thread that creates them. The steps chain through signals: the control channel connects,
    // its list arrives, the phone sends its number and opens the screen channel, and the first
    // update there starts the keys.
    void start()
    {
        PhoneControlChannel::Identity id;
        id.user = "phone";
        id.password = Password;
        id.hwid = "00BE11CC2221";
        m_control = std::make_unique<PhoneControlChannel>(id);
        m_keys = std::make_unique<QTimer>();
        connect(m_control.get(), &PhoneControlChannel::listReceived, this, [this] {
            m_control->sendPrimeDn(PhoneDn);
            PhoneScreenChannel::Identity sid;
            sid.user = "phone";
            sid.password = Password;
            sid.hwid = "00BE11CC2221";
            sid.application = "Notepad";
            m_screen = std::make_unique<PhoneScreenChannel>(sid, 1);
            connect(m_screen.get(), &PhoneScreenChannel::updated, this, [this] {
                {
                    QMutexLocker lock(&m_mutex);
                    // The lock covers just this append, the one piece of data that main() reads as
                    // well.
                    m_frames << benchClock.elapsed();
                }
                if (!m_started) {
                    // Once the screen has settled on the phone's list.
                    m_started = true;
                    // Turns off the socket's send coalescing, so that each small key message
                    // leaves at once instead of waiting for more data.
                    m_screen->socket().setSocketOption(QAbstractSocket::LowDelayOption, 1);
                    // The keys and the ready flag start together, 1.5 s after the first update, so
                    // main() never measures a phone that is not yet pressing keys.
                    QTimer::singleShot(1500, this, [this] {
                        m_keys->start(50);
                        ready = true;
                    });
                }
            });
            m_screen->connectTo(QStringLiteral("127.0.0.1"), m_port);
        });
        connect(m_keys.get(), &QTimer::timeout, this, [this] {
            // X11 key codes: 0xff54 is Down and 0xff52 is Up. Two steps each way bring the
            // selection back every 200 ms, so the cycle can repeat for as long as the import
            // takes.
            static const quint32 keys[] = {0xff54, 0xff54, 0xff52, 0xff52};
            m_screen->pressKey(keys[m_next++ % 4]);
        });
        // Connects last, once the handlers above are in place.
        m_control->connectTo(QStringLiteral("127.0.0.1"), m_port);
    }

    // Also has to run in the phone's thread, while its event loop still runs. The timer goes
    // first, so that no key press can reach a screen channel that is already gone.
    void stop()
    {
        m_keys.reset();
        if (m_screen)
            m_screen->close();
        if (m_control)
            m_control->close();
        m_screen.reset();
        m_control.reset();
    }

private:
    quint16 m_port;
    std::unique_ptr<PhoneControlChannel> m_control;
    std::unique_ptr<PhoneScreenChannel> m_screen;
    std::unique_ptr<QTimer> m_keys;
    int m_next = 0;
    bool m_started = false;
    // Guards m_frames alone; the other members are used only in the phone's thread once it has
    // started.
    QMutex m_mutex;
    QVector<qint64> m_frames;
};

// Largest time between two frames received, counting only gaps that overlap
// [from, till].
qint64 largestGap(const QVector<qint64> &frames, qint64 from, qint64 till)
{
    // Each gap is clipped to the window. With frames at 100, 400 and 900 and a window from 300 to
    // 600, the gaps count as 400 - 300 = 100 and 600 - 400 = 200, so the result is 200.
    qint64 gap = 0;
    for (int i = 1; i < frames.size(); ++i) {
        if (frames[i] >= from && frames[i - 1] <= till)
            gap = std::max(gap, std::min(frames[i], till) - std::max(frames[i - 1], from));
    }
    // No frame at all after the start: the whole remainder is one gap.
    const qint64 last = frames.isEmpty() ? from : std::max(frames.last(), from);
    // If the last frame came after till, the difference is negative and the maximum ignores it.
    return std::max(gap, till - last);
}

// Writes one "number;name;phone" line per contact, with the numbers repeating in turn. Three lines
// over two numbers give 100000;Contact 0;5550, then 100001;Contact 1;5551, then 100000;Contact
// 2;5552. The file thus holds min(lines, numbers) distinct numbers, none of them PhoneDn. numbers
// must not be 0, as it is the divisor.
bool writeCsv(const QString &path, int lines, int numbers)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray text;
    for (int i = 0; i < lines; ++i)
        text += QByteArray::number(100000 + i % numbers) + ";Contact " + QByteArray::number(i) + ";555"
                + QByteArray::number(i) + "\n";
    // A short write counts as a failure too.
    return f.write(text) == text.size();
}

// Hands the exit code back so that main() can print and return in one statement: 0 when help was
// asked for, 2 for bad arguments.
int usage(QTextStream &out, int code)
{
    out << "usage: bench_notepadimport [--lines N] [--numbers A,B,...] [--dir DIR] [--no-phone] [--busy N]\n"
           "  Imports N lines (default 10000) once per count of distinct numbers\n"
           "  (default 500,10000) through the notepad's import dialog, with the\n"
           "  database in a fresh folder under DIR (default: the current folder;\n"
           "  keep it on the disk the program runs from, not on a RAM disk).\n"
           "  Prints the import's wall time and the largest gap between two frames\n"
           "  of a simulated phone on the notepad during the import (and, for\n"
           "  comparison, during the second before it). --no-phone imports alone.\n"
           "  --busy N starts N processes that keep a CPU busy each (default 0;\n"
           "  8 for a loaded machine) before anything else and ends them at the end.\n";
    out.flush();
    return code;
}

// Keeps one CPU busy until it is killed.
[[noreturn]] void spin()
{
    // volatile makes every step a real memory access, so the compiler cannot drop the loop.
    volatile quint64 n = 0;
    for (;;)
        n = n + 1;
}

} // namespace

int main(int argc, char *argv[])
{
    // The busy processes are this same program started with --spin. It is checked before anything
    // else, so such a child makes no folder, server or window.
    if (argc == 2 && QByteArray(argv[1]) == "--spin")
        spin();
    QTextStream out(stdout);
    int lines = 10000;
    QList<int> numberCounts{500, 10000};
    QString baseDir = QDir::currentPath();
    bool withPhone = true;
    int busy = 0;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        // An option given last without its value fails its own test and ends in the usage branch.
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h")
            return usage(out, 0);
        if (arg == "--lines" && hasValue) {
            lines = QByteArray(argv[++i]).toInt();
        } else if (arg == "--numbers" && hasValue) {
            // The list given replaces the default counts instead of adding to them.
            numberCounts.clear();
            for (const QByteArray &n : QByteArray(argv[++i]).split(','))
                numberCounts << n.toInt();
        } else if (arg == "--dir" && hasValue) {
            baseDir = QString::fromLocal8Bit(argv[++i]);
        } else if (arg == "--no-phone") {
            withPhone = false;
        } else if (arg == "--busy" && hasValue) {
            bool ok = false;
            busy = QByteArray(argv[++i]).toInt(&ok);
            if (!ok || busy < 0 || busy > 256)
                return usage(out, 2);
        } else {
            return usage(out, 2);
        }
    }
    // toInt() gives 0 for text that is not a number, so a mistyped count is caught here as well,
    // before it could become the divisor in writeCsv().
    if (lines <= 0 || numberCounts.contains(0) || numberCounts.contains(-1))
        return usage(out, 2);

    // Removed with all its contents when main() returns. Being declared before the server and the
    // window, it is destroyed after them.
    QTemporaryDir dir(baseDir + QStringLiteral("/bench_notepadimport-XXXXXX"));
    if (!dir.isValid()) {
        out << "cannot make a folder under " << baseDir << "\n";
        return 1;
    }
    // The window's settings stay in the folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("config")));
    // Like the settings path above, set before QApplication is constructed, since Qt reads the
    // platform name then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    benchClock.start();

    std::vector<std::unique_ptr<QProcess>> spinners;
    for (int i = 0; i < busy; ++i) {
        spinners.push_back(std::make_unique<QProcess>());
        // Needs the QApplication above, as applicationFilePath() depends on it.
        spinners.back()->start(QCoreApplication::applicationFilePath(), {QStringLiteral("--spin")});
        if (!spinners.back()->waitForStarted(5000)) {
            out << "cannot start a busy process\n";
            return 1;
        }
    }
    // Killed whichever way main returns.
    const auto stopSpinners = qScopeGuard([&spinners] {
        // The guard is declared after the vector, so it runs while the processes still exist.
        // Waiting after the kill lets each one really end before its QProcess is destroyed.
        for (auto &p : spinners) {
            p->kill();
            p->waitForFinished(5000);
        }
    });
    if (busy > 0)
        out << busy << " busy processes beside the benchmark\n";
    out.flush();

    const int phonesPort = freePort();
    QProcess server;
    int appPort = 0;
    // Fills in appPort, which goes into notepad.xml below; phonesPort is the one the simulated
    // phone connects to.
    if (!startServer(server, dir.path(), phonesPort, Password, {QStringLiteral("-w")}, &appPort)) {
        out << "the server did not start\n";
        return 1;
    }

    setAppProgram(notepadAppProgram());
    setProgramDir(dir.path());
    {
        // The enclosing block closes the file, and so flushes it, before the settings are loaded.
        QFile cfg(dir.filePath("notepad.xml"));
        cfg.open(QIODevice::WriteOnly);
        cfg.write(QStringLiteral("<doc><entry term=\"SrvIp\">127.0.0.1</entry><entry term=\"SrvPort\">%1</entry></doc>")
                      .arg(appPort).toUtf8());
    }
    // The order matters and the first failure stops the chain: the database is created, then the
    // settings are loaded, then the connection is opened.
    if (!TestDatabases::create(dir.path(), "notepad.db", "notepad.sql") || !XmlDomParserCfg::loadSettings()
        || !create_dbConnection()) {
        out << "cannot prepare notepad's database or settings\n";
        return 1;
    }
    // Gives every run the same start: the phone's number and its three contacts. The contacts take
    // their Id from the single row in DirNumbers, whatever value it was given. The check on the
    // stored counts relies on exactly these rows.
    auto resetTables = [] {
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("local_db")));
        q.exec(QStringLiteral("DELETE FROM Contacts"));
        q.exec(QStringLiteral("DELETE FROM DirNumbers"));
        q.prepare(QStringLiteral("INSERT INTO DirNumbers (DN) VALUES (:Dn)"));
        q.bindValue(QStringLiteral(":Dn"), QString::fromLatin1(PhoneDn));
        q.exec();
        q.exec(QStringLiteral("INSERT INTO Contacts (Dn_Id, Name, Phone) SELECT Id, 'Anna', '100' FROM DirNumbers"
                              " UNION ALL SELECT Id, 'Ben', '101' FROM DirNumbers UNION ALL SELECT Id, 'Cleo', '102' FROM DirNumbers"));
    };
    resetTables();

    NotepadWindow window;
    window.show();

    QThread phoneThread;
    Phone phone(phonesPort);
    if (withPhone) {
        // The queued call below then runs start() in the new thread, not in this one. The move
        // works because phone has no parent.
        phone.moveToThread(&phoneThread);
        phoneThread.start();
        QMetaObject::invokeMethod(&phone, "start", Qt::QueuedConnection);
        waitFor([&] { return phone.ready.load(); }, 30000);
        if (!phone.ready) {
            out << "the phone got no screen from the notepad\n";
            return 1;
        }
    }

    out << "lines  numbers  import ms  largest frame gap ms during / before  frames during\n";
    out.flush();
    for (int numbers : numberCounts) {
        const QString csv = dir.filePath(QStringLiteral("contacts-%1.csv").arg(numbers));
        if (!writeCsv(csv, lines, numbers)) {
            out << "cannot write " << csv << "\n";
            return 1;
        }
        resetTables();
        // A second of the phone's ordinary traffic first.
        const qint64 quietFrom = benchClock.elapsed();
        // The condition never holds, so the full second passes. It makes up the "before" figure.
        waitFor([] { return false; }, 1000);

        qint64 started = 0, ended = 0;
        // Runs in place of the import dialog's usual execution when slt_Import() opens it. It
        // fills in the path, queues the click and enters the dialog's own event loop; any other
        // dialog is answered with Rejected. It captures this iteration's variables by reference,
        // so it is set anew for each file.
        setDialogRunner([&](QDialog *d) {
            auto *import = qobject_cast<importDlgImpl *>(d);
            if (!import)
                return int(QDialog::Rejected);
            import->lineEdit_1->setText(csv);
            // A zero timer fires only once exec() below is processing events, so the click lands
            // in a dialog that is already running. The clock is read just before the click, which
            // keeps the dialog's construction out of the import time.
            QTimer::singleShot(0, import, [&, import] {
                started = benchClock.elapsed();
                import->OkButton->click();
            });
            QObject::connect(import, &QDialog::finished, [&] { ended = benchClock.elapsed(); });
            return d->exec();
        });
        window.slt_Import();
        // Covers the case in which the dialog never reported that it finished, so that the
        // interval still has an end.
        if (!ended)
            ended = benchClock.elapsed();
        // Frames under way when the import ended still count.
        waitFor([] { return false; }, 300);

        QSqlQuery q(QSqlDatabase::database(QStringLiteral("local_db")));
        q.exec(QStringLiteral("SELECT (SELECT COUNT(*) FROM Contacts), (SELECT COUNT(*) FROM DirNumbers)"));
        const bool counted = q.next();
        const QVector<qint64> frames = phone.frames();
        // Counts the frames that arrived between the click and the end of the dialog, both ends
        // included; later ones are left out here.
        const int during = int(std::count_if(frames.begin(), frames.end(), [&](qint64 t) { return t >= started && t <= ended; }));
        out << QString("%1  %2  %3  %4 / %5  %6")
                   .arg(lines, 5).arg(numbers, 7).arg(ended - started, 9)
                   .arg(withPhone ? QString::number(largestGap(frames, started, ended)) : QString("-"), 20)
                   .arg(withPhone ? QString::number(largestGap(frames, quietFrom, started)) : QString("-"))
                   .arg(withPhone ? during : 0, 14);
        // The three contacts and the one number from resetTables() come on top of the imported
        // ones: 10000 lines over 500 numbers must leave 10003 contacts and 501 numbers. On a
        // mismatch the figures still print, with a note beside them.
        if (!counted || q.value(0).toInt() != lines + 3 || q.value(1).toInt() != std::min(lines, numbers) + 1)
            out << "  (stored " << q.value(0).toInt() << " contacts, " << q.value(1).toInt() << " numbers: unexpected)";
        out << "\n";
        out.flush();
    }
    // The runner refers to variables of the loop that has just ended, so it must not stay
    // installed.
    setDialogRunner(nullptr);

    if (withPhone) {
        // Blocks until stop() has finished in the phone's thread. Only then may its event loop
        // quit, and the thread has to end before phone and phoneThread are destroyed.
        QMetaObject::invokeMethod(&phone, "stop", Qt::BlockingQueuedConnection);
        phoneThread.quit();
        phoneThread.wait();
    }
    // Asks the server to exit and gives it up to five seconds, before the folder it works in is
    // removed.
    server.terminate();
    server.waitForFinished(5000);
    return 0;
}

#include "bench_notepadimport.moc"
