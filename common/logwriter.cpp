#include "logwriter.h"
#include "localclock.h"

#include "batchwriter.h"

#include "programdir.h"
#include "standarderror.h"
#include "text8bit.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSettings>

#include <cstdlib>
#include <limits>

quint64 logFileCurrentPos = 0;
QMutex &logMutex = *new QMutex;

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
    // "dd.MM.yyyy hh:mm:ss.zzz" from the clock the records use, written
    // "dd.MM.yy hh:mm:ss:zzz".
    const QString now = LocalClock::now(LocalClock::Milliseconds);
    QString stamped;
    stamped.reserve(now.size() - 1 + message.size());
    stamped += QStringRef(&now, 0, 6);
    stamped += QStringRef(&now, 8, now.size() - 12);
    stamped += QLatin1Char(':');
    stamped += QStringRef(&now, now.size() - 3, 3);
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
        // Through the echoes: the writer never waits for a stalled reader.
        echoToStandardError("", file.errorString());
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
        echoToStandardError("Error of saving the log file  ", QFileInfo(path).fileName());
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
void writeBatch(QList<BatchWriter::Item> &batch)
{
    // A line queued with no program there to tell the file's place goes
    // where the earlier ones went (its folder is unknown then). Kept for
    // good: lines are written until the program's last moment.
    static QString &lastPath = *new QString;
    QList<QByteArray> run;
    for (int i = 0; i < batch.size(); ++i) {
        if (!batch.at(i).path.isEmpty())
            lastPath = batch.at(i).path;
        if (lastPath.isEmpty())
            lastPath = logFileName();
        batch[i].path = lastPath;
    }
    // One open of the file for each run of lines bound for it.
    for (int i = 0; i < batch.size(); ++i) {
        run.append(std::move(batch[i].bytes));
        if (i + 1 == batch.size() || batch.at(i + 1).path != batch.at(i).path) {
            writeLines(batch.at(i).path, run);
            run.clear();
        }
    }
}

BatchWriter::Item droppedNotice(quint64 dropped)
{
    return {QString(), lineBytes(QStringLiteral("Warning:\t")
                                 + logTimeStamped(QStringLiteral("%1 log lines dropped").arg(dropped)))};
}

BatchWriter &logQueue()
{
    // Finished at exit in the place of a static made at first use, so before
    // the statics the writing uses; lines traced later are each written
    // before the trace returns, unless the file has stopped taking them.
    static BatchWriter *const queue = new BatchWriter(writeBatch, droppedNotice, LogRoomWaitMs);
    static const BatchWriterAtExit atExit(queue);
    return *queue;
}
}

void writeLogLine(const QString &line)
{
    writeLines(programFile(logFileName()), {lineBytes(line)});
}

namespace {
BatchWriter::Item queuedLine(const QString &line)
{
    // The file's place is taken while the program is there to tell it:
    // lines still queued at exit go where the earlier ones went.
    const QString path = QCoreApplication::instance() ? programFile(logFileName()) : QString();
    return {path, lineBytes(line)};
}
}

void queueLogLine(const QString &line)
{
    logQueue().add(queuedLine(line));
}

void queueLastLogLine(const QString &line)
{
    logQueue().addLast(queuedLine(line));
}

bool flushLogLines()
{
    return logQueue().flush();
}

void saveLogPosition(QSettings &settings)
{
    // After the last line: the next run overwrites from there once the file
    // is a ring, and would otherwise write over lines of this one. A writer
    // stuck in a write holds the file's lock: the position is not known then.
    const bool written = flushLogLines();
    if (!logMutex.tryLock(written ? BatchWriter::FlushWaitMs : 0))
        return;
    const quint64 position = logFileCurrentPos;
    logMutex.unlock();
    settings.setValue(QStringLiteral("logFileCurrentPos"), qulonglong(position));
}

void abortWithLinesWritten()
{
    flushLogLines();
    flushStandardError();
    std::abort();
}

void setLogRoomWait(int ms)
{
    logQueue().setRoomWait(ms);
}

void setLogWriterHook(void (*hook)())
{
    logQueue().setHook(hook);
}
