/*
 * Sets up and launches the real server in its own folder, and reads its cost from /proc.
 * startServerRetrying picks a port with freePort and hands it to startServer, which puts program,
 * databases, configuration and credentials in place before it launches the server and probes that
 * port. The /proc readers take the pid of the running process and answer an unreadable file with a
 * fixed value instead of an error.
 */
#include "benchserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStorageInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include "testdatabases.h"

#include <algorithm>
#include <climits>

#include <sys/resource.h>
#include <unistd.h>

int freePort()
{
    // The server listens on every address: a port free on 127.0.0.1 alone
    // may still be held on another loopback address, e.g. by a phone's
    // connection of the run before in TIME_WAIT.
    QTcpServer s;
    // Port 0 lets the system choose. The socket closes on return, so the port is free again but
    // not reserved: another socket can take it before the caller binds it.
    s.listen(QHostAddress::AnyIPv4, 0);
    return s.serverPort();
}

QHostAddress phoneAddress(int i)
{
    return QHostAddress(QStringLiteral("127.%1.%2.%3").arg(1 + i / 64516).arg(1 + i / 254 % 254).arg(1 + i % 254));
}

void waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    // The tick wakes the loop to look at done() again without spinning a core.
    QTimer tick;
    tick.start(1);
    // done() is asked first, so a condition that already holds returns without running the loop.
    // The time is checked only between turns, so a slow slot can overrun ms.
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

QString folderAndFileSystem(const QString &dir)
{
    return QStringLiteral("%1 (%2)").arg(dir, QString::fromLatin1(QStorageInfo(dir).fileSystemType()));
}

qint64 procValue(qint64 pid, const char *key)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        // The key includes its colon. From "VmRSS:   5120 kB" the cut and trim leave "5120 kB",
        // and the first word gives 5120.
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

double cpuSeconds(qint64 pid, qint64 tid)
{
    QFile f(tid ? QStringLiteral("/proc/%1/task/%2/stat").arg(pid).arg(tid) : QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = f.readAll();
    // The fields after the command name, which may itself hold blanks.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    // Counting starts after the command name, so index 0 is the state, field 3 of the stat line;
    // 11 and 12 are fields 14 and 15, user and system time in clock ticks. At 100 ticks a second,
    // 250 + 50 ticks make 3 s.
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

ThreadTimes threadTimes(qint64 pid, qint64 tid)
{
    QFile f(QStringLiteral("/proc/%1/task/%2/schedstat").arg(pid).arg(tid));
    ThreadTimes times;
    if (!f.open(QIODevice::ReadOnly))
        return times;
    const QList<QByteArray> fields = f.readAll().trimmed().split(' ');
    if (fields.size() >= 2) {
        // schedstat counts in nanoseconds: 2500000 becomes 2.5 ms.
        times.runMs = fields.at(0).toDouble() / 1e6;
        times.waitMs = fields.at(1).toDouble() / 1e6;
    }
    return times;
}

int raiseDescriptorLimit(int wanted)
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    // Raising the hard limit needs privilege. When it is refused, limit keeps the old values and
    // the soft limit below goes only as far as the hard one: wanted 11000 with a hard limit of
    // 4096 gives 4096.
    if (limit.rlim_max < rlim_t(wanted)) {
        rlimit higher = limit;
        higher.rlim_max = rlim_t(wanted);
        if (setrlimit(RLIMIT_NOFILE, &higher) == 0)
            limit = higher;
    }
    if (limit.rlim_cur < rlim_t(wanted)) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, rlim_t(wanted));
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    getrlimit(RLIMIT_NOFILE, &limit);
    // An unlimited value would not fit an int.
    return int(std::min<rlim_t>(limit.rlim_cur, INT_MAX));
}

QString benchProgram(const char *name, const char *variable)
{
    const QString other = qEnvironmentVariable(variable);
    return other.isEmpty() ? QStringLiteral(LUMEPORT_BIN_DIR "/") + QLatin1String(name) : other;
}

bool startServer(QProcess &proc, const QString &dir, int port, const QByteArray &password, const QStringList &args,
                 int *appPort)
{
    const QString exe = dir + QStringLiteral("/lumeport");
    // QFile::copy does not overwrite, so a folder that already holds a copy of the program makes
    // the start fail here.
    if (!QFile::copy(benchProgram("lumeport", "BENCH_SERVER"), exe))
        return false;
    QFile::setPermissions(exe, QFile::permissions(exe) | QFile::ExeOwner);
    if (!TestDatabases::create(dir, QStringLiteral("lumeport.db"), QStringLiteral("lumeport.sql"))
        || !TestDatabases::create(dir, QStringLiteral("sessions.db"), QStringLiteral("sessions.sql")))
        return false;
    QFile cfg(dir + QStringLiteral("/lumeport.xml"));
    if (!cfg.open(QIODevice::WriteOnly))
        return false;
    const int applications = freePort();
    if (appPort)
        *appPort = applications;
    cfg.write(QStringLiteral("<doc><entry term=\"SrvPort\">%1</entry><entry term=\"AppPort\">%2</entry>"
                             "<entry term=\"StickyTimerInterval\">0</entry></doc>")
                  .arg(port).arg(applications).toUtf8());
    // Closing writes out the buffered text before another process reads the file.
    cfg.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir + QStringLiteral("/config"));

    QProcess set;
    set.setProcessEnvironment(env);
    set.start(exe, {QStringLiteral("--set-phone-credentials"), QStringLiteral("phone")});
    set.write(password + "\n");
    // The password goes in through standard input, which keeps it off the command line; closing
    // the channel then gives the program its end of input.
    set.closeWriteChannel();
    if (!set.waitForFinished(30000) || set.exitCode() != 0)
        return false;

    proc.setProcessEnvironment(env);
    proc.setWorkingDirectory(dir);
    proc.setStandardOutputFile(QProcess::nullDevice());
    // A site runs it with standard error kept (a journal, a file): the
    // server's echo of its trace costs then.
    const QString stderrFile = qEnvironmentVariable("BENCH_SERVER_STDERR");
    proc.setStandardErrorFile(stderrFile.isEmpty() ? QProcess::nullDevice() : stderrFile, QIODevice::Append);
    proc.start(exe, args);
    if (!proc.waitForStarted(10000))
        return false;
    // Started does not yet mean listening, so the port is tried up to 100 times. A refused try
    // costs little more than the 100 ms pause, about 10 s in all; tries that time out double that.
    for (int i = 0; i < 100; ++i) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(port));
        if (probe.waitForConnected(100)) {
            probe.abort();
            QThread::msleep(300);
            return true;
        }
        QThread::msleep(100);
    }
    return false;
}

bool startServerRetrying(QProcess &proc, const QString &dir, const QByteArray &password, const QStringList &args,
                         int *port, int *appPort)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Each attempt gets a new folder, run0 to run2, because files left by a failed one would
        // block the copy of the program.
        const QString folder = dir + QStringLiteral("/run") + QString::number(attempt);
        QDir().mkpath(folder);
        *port = freePort();
        if (startServer(proc, folder, *port, password, args, appPort))
            return true;
        // The same QProcess is used again, and it cannot start while its earlier process still
        // runs.
        proc.kill();
        proc.waitForFinished(5000);
    }
    return false;
}
