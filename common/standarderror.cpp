#include "standarderror.h"

#include "batchwriter.h"
#include "text8bit.h"

#include <atomic>
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

void writeToStandardError(const QByteArray &bytes)
{
    const char *at = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, at, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        at += n;
        left -= n;
    }
}

namespace {
void writeEchoes(QList<BatchWriter::Item> &batch)
{
    // Whole lines in one write, up to a pipe's atomic size: lines of other
    // writers to the stream fall between, never into, them.
    QByteArray run;
    for (const BatchWriter::Item &item : qAsConst(batch)) {
        if (!run.isEmpty() && run.size() + item.bytes.size() > 4096) {
            writeToStandardError(run);
            run.clear();
        }
        run += item.bytes;
    }
    writeToStandardError(run);
}

BatchWriter::Item notEchoed(quint64 dropped)
{
    return {QString(), QByteArrayLiteral("Warning: ") + QByteArray::number(dropped) + " lines not echoed\n"};
}

BatchWriter &echoes()
{
    // No thread waits for a reader of the stream: what it cannot take is
    // counted at once. Lines echoed after it has finished at exit are
    // written before the echo returns, unless the stream has stopped.
    static BatchWriter *const writer = new BatchWriter(writeEchoes, notEchoed, 0);
    static const BatchWriterAtExit atExit(writer);
    return *writer;
}
}

namespace {
QByteArray echoLine(const char *level, const QString &message)
{
    // Built in one buffer: every phone connection echoes a few dozen lines.
    const int levelSize = int(qstrlen(level));
    QByteArray line;
    line.reserve(levelSize + message.size() + 1);
    line.append(level, levelSize);
    append8Bit(line, message);
    const int nul = line.indexOf('\0', levelSize);
    if (nul >= 0)
        line.truncate(nul);
    line += '\n';
    return line;
}
}

void echoToStandardError(const char *level, const QString &message)
{
    // Every thread's lines through the one writer: a phone thread that wrote
    // its own held whatever lock it traced under for as long as a paused
    // terminal or a pipe no one reads took nothing, and lines longer than a
    // pipe takes at once were split by other threads' lines. Lines for the
    // null device reach no one: with "-d" a storm's phone threads would all
    // queue on the writer's lock for nothing.
    if (standardErrorDiscarded())
        return;
    echoes().add({QString(), echoLine(level, message)});
}

void echoLastToStandardError(const char *level, const QString &message)
{
    echoes().addLast({QString(), echoLine(level, message)});
}

bool flushStandardError()
{
    return echoes().flush();
}

namespace {
std::atomic<bool> discarded {false};
}

void noteStandardErrorTarget()
{
    struct stat target {};
    struct stat null {};
    discarded.store(::fstat(STDERR_FILENO, &target) == 0 && S_ISCHR(target.st_mode)
                        && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && target.st_rdev == null.st_rdev,
                    std::memory_order_relaxed);
}

bool standardErrorDiscarded()
{
    return discarded.load(std::memory_order_relaxed);
}
