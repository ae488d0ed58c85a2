#include "logwriter.h"

#include "programdir.h"
#include "text8bit.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSettings>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>
#include <thread>

quint64 logFileCurrentPos = 0;
QMutex logMutex;

namespace {
// Apart from the file's lock: a line is placed without waiting for a write.
QMutex nameMutex;
QString currentLogName = QStringLiteral("lumeport.log");
}

void setLogFileName(const QString &name)
{
    QMutexLocker lock(&nameMutex);
    currentLogName = name;
}

QString logFileName()
{
    QMutexLocker lock(&nameMutex);
    return currentLogName;
}

QString logTimeStamped(const QString &message)
{
    // The local time is worked out once a second in each thread: working it
    // out takes a process-wide lock (the time zone's), on which a building's
    // phone threads tracing at once would queue.
    thread_local qint64 cachedSecond = std::numeric_limits<qint64>::min();
    thread_local QString cachedPrefix;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = now >= 0 ? now / 1000 : (now - 999) / 1000;
    if (second != cachedSecond) {
        cachedSecond = second;
        cachedPrefix = QDateTime::fromMSecsSinceEpoch(second * 1000).toString(QStringLiteral("dd.MM.yy hh:mm:ss:"));
    }
    const int ms = int(now - second * 1000);
    QString stamped;
    stamped.reserve(cachedPrefix.size() + 4 + message.size());
    stamped += cachedPrefix;
    stamped += QLatin1Char(char('0' + ms / 100));
    stamped += QLatin1Char(char('0' + ms / 10 % 10));
    stamped += QLatin1Char(char('0' + ms % 10));
    stamped += QLatin1Char('\t');
    stamped += message;
    return stamped;
}

namespace {
// Writes whole lines under the log's lock with the file opened once: each
// line lands where writing it alone would have put it (appended up to the
// ring limit, then at the ring position).
void writeLines(const QString &path, const QList<QByteArray> &lines)
{
    QMutexLocker lock(&logMutex);
    bool existed = QFileInfo::exists(path);

    // Read-write without truncation, so a positioned write overwrites in place.
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        std::fprintf(stderr, "%s\n", to8Bit(file.errorString()).constData());
        return;
    }

    bool ok = true;
    qint64 size = file.size();
    for (const QByteArray &bytes : lines) {
        if (!existed || logFileCurrentPos > quint64(LogRingLimit))
            logFileCurrentPos = 0;
        if (!existed || size <= LogRingLimit) {
            if (file.pos() != size && !file.seek(size))
                ok = false;
            const qint64 written = file.write(bytes);
            if (written > 0)
                size += written;
            ok = ok && written == bytes.size();
        } else {
            if (file.pos() != qint64(logFileCurrentPos) && !file.seek(qint64(logFileCurrentPos))) {
                logFileCurrentPos = 0;
                file.seek(0);
            }
            const qint64 written = file.write(bytes);
            if (written > 0) {
                logFileCurrentPos += quint64(written);
                size = qMax(size, qint64(logFileCurrentPos));
            }
            ok = ok && written == bytes.size();
        }
        existed = true;
    }
    if (!file.flush())
        ok = false;
    if (!ok)
        std::fprintf(stderr, "Error of saving the log file  %s\n", to8Bit(QFileInfo(path).fileName()).constData());
    file.close();
}

QByteArray lineBytes(const QString &line)
{
    QByteArray bytes = to8Bit(line);
    bytes += "\r\n";
    return bytes;
}

// One thread writes the queued lines in batches, so that threads that trace
// at once do not each open, write and flush the file under its lock.
class LogQueue
{
public:
    ~LogQueue()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    void add(QByteArray bytes)
    {
        // The file's place is taken while the program is there to tell it:
        // lines still queued at exit go where the earlier ones went.
        const QCoreApplication *app = QCoreApplication::instance();
        const QString path = app ? programFile(logFileName()) : QString();
        // The main thread relays every phone's input: it never waits for
        // the disk, and its lines past the bound are counted instead.
        const bool mayWait = !app || QThread::currentThread() != app->thread();
        const qint64 size = bytes.size();
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto fits = [this, size] { return m_pendingBytes == 0 || m_pendingBytes + size <= MaxPendingBytes; };
        if (!fits()) {
            if (!mayWait) {
                ++m_dropped;
                return;
            }
            // Another thread is held back rather than losing its lines or
            // letting them grow without bound.
            m_room.wait(lock, fits);
        }
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        if (!path.isEmpty())
            m_path = path;
        if (m_path.isEmpty())
            m_path = logFileName(); // no program yet or any more: its folder is unknown
        append(std::move(bytes));
    }

    void flush()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_written.wait(lock, [this] { return m_lines.isEmpty() && !m_writing; });
    }

    void setHook(void (*hook)())
    {
        m_hook.store(hook);
    }

private:
    // Lines queued and lines being written, together.
    static constexpr qint64 MaxPendingBytes = 4 * 1024 * 1024;

    void append(QByteArray bytes)
    {
        m_pendingBytes += bytes.size();
        m_lines.append({m_path, std::move(bytes)});
        if (m_lines.size() == 1)
            m_wake.notify_one();
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_lines.isEmpty() || m_stopping; });
            if (m_lines.isEmpty())
                return;
            QList<Line> batch;
            batch.swap(m_lines);
            m_writing = true;
            lock.unlock();
            if (void (*hook)() = m_hook.load())
                hook();
            // One open of the file for each run of lines bound for it.
            qint64 written = 0;
            QList<QByteArray> run;
            for (int i = 0; i < batch.size(); ++i) {
                written += batch.at(i).bytes.size();
                run.append(std::move(batch[i].bytes));
                if (i + 1 == batch.size() || batch.at(i + 1).path != batch.at(i).path) {
                    writeLines(batch.at(i).path, run);
                    run.clear();
                }
            }
            lock.lock();
            m_pendingBytes -= written;
            m_writing = false;
            // Caught up: the gap is told where the lost lines would have been.
            if (m_dropped > 0) {
                append(lineBytes(QStringLiteral("Warning:\t")
                                 + logTimeStamped(QStringLiteral("%1 log lines dropped").arg(m_dropped))));
                m_dropped = 0;
            }
            m_room.notify_all();
            if (m_lines.isEmpty())
                m_written.notify_all();
        }
    }

    struct Line
    {
        QString path;
        QByteArray bytes;
    };

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_room;
    std::condition_variable m_written;
    QList<Line> m_lines;
    QString m_path;
    qint64 m_pendingBytes = 0;
    quint64 m_dropped = 0;
    bool m_writing = false;
    bool m_stopping = false;
    std::atomic<void (*)()> m_hook {nullptr};
    std::thread m_thread;
};

LogQueue &logQueue()
{
    // Made at first use, so it goes before the statics the writing uses.
    static LogQueue queue;
    return queue;
}
}

void writeLogLine(const QString &line)
{
    writeLines(programFile(logFileName()), {lineBytes(line)});
}

void queueLogLine(const QString &line)
{
    logQueue().add(lineBytes(line));
}

void flushLogLines()
{
    logQueue().flush();
}

void saveLogPosition(QSettings &settings)
{
    // After the last line: the next run overwrites from there once the file
    // is a ring, and would otherwise write over lines of this one.
    flushLogLines();
    QMutexLocker lock(&logMutex);
    settings.setValue(QStringLiteral("logFileCurrentPos"), qulonglong(logFileCurrentPos));
}

void setLogWriterHook(void (*hook)())
{
    logQueue().setHook(hook);
}
