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
    // Lines echoed after it has finished at exit are written at once.
    static BatchWriter *const writer = new BatchWriter(writeEchoes, notEchoed);
    static const BatchWriterAtExit atExit(writer);
    return *writer;
}
}

void echoToStandardError(const char *level, const QString &message)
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
    // Other threads write at once: a building's phone threads handing their
    // lines over queued on the one lock, which cost them more than the write.
    if (onMainThread())
        echoes().add({QString(), std::move(line)});
    else
        writeToStandardError(line);
}

void flushStandardError()
{
    echoes().flush();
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
