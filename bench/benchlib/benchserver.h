#ifndef BENCHSERVER_H
#define BENCHSERVER_H

#include <QByteArray>
#include <QHostAddress>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

// Helpers of the benchmarks that drive the real server over loopback.

// A TCP port nobody listens on or is bound to right now, on any address.
int freePort();

// Raises this process's descriptor limit towards wanted (the server is a
// child and inherits it), the hard limit too where that is allowed; the
// limit now in force.
int raiseDescriptorLimit(int wanted);

// The address of phone i of a building, one of its own: 127.1.1.1,
// 127.1.1.2, ...
QHostAddress phoneAddress(int i);

// Runs the event loop until done() holds or ms have passed.
void waitFor(const std::function<bool()> &done, int ms);

// The folder and the file system it lies on, e.g. "/tmp/x (ext4)": the
// databases' journal costs differ widely between a disk and tmpfs.
QString folderAndFileSystem(const QString &dir);

// A figure of /proc/<pid>/status, e.g. "VmRSS:" (KiB) or "Threads:"; -1 when unreadable.
qint64 procValue(qint64 pid, const char *key);

// CPU seconds (user and system) a process has used so far, all its threads or
// only thread tid (the main thread's is the pid); 0 when unreadable.
double cpuSeconds(qint64 pid, qint64 tid = 0);

// Milliseconds a thread has run on a CPU and has waited, runnable, for one
// (/proc/<pid>/task/<tid>/schedstat); both -1 when unreadable.
struct ThreadTimes
{
    double runMs = -1;
    double waitMs = -1;
};
ThreadTimes threadTimes(qint64 pid, qint64 tid);

// The path of a program of this build ("lumeport", "notepad"), or of another
// build when the variable names one (BENCH_SERVER, BENCH_NOTEPAD: the figures
// before a change, measured by the same benchmark).
QString benchProgram(const char *name, const char *variable);

// The real server from a folder of its own: a copy of the program, fresh
// databases, phones on port with no sticky timer, the phones' credentials
// ("phone" and password), started with args and output dropped. True once
// the phones' port accepts connections; appPort, when given, receives the
// port the applications connect to.
bool startServer(QProcess &proc, const QString &dir, int port, const QByteArray &password, const QStringList &args,
                 int *appPort = nullptr);

// As startServer on a port found free, a few tries, each on another port in
// a fresh folder under dir: a port found free may be taken before the server
// binds it, e.g. by a phone's connection of the run before that is still in
// TIME_WAIT on an address of its own. The port used goes to *port.
bool startServerRetrying(QProcess &proc, const QString &dir, const QByteArray &password, const QStringList &args,
                         int *port, int *appPort = nullptr);

#endif
