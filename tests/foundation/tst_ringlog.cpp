/*
 * Checks the log from trace macro to file: how a line is composed and escaped, which lines are
 * kept, how they are echoed to standard error, and where they land in the size-limited ring file.
 * Tests work on real files in a temporary directory and drive global state (file name, ring
 * position, switches, writer hook), which init() sets and cleanup() puts back. Lines queued by a
 * test are written by a separate writer, so results are read through logContent(), which flushes
 * first. A hook that runs before each batch lets a test stop or slow that writer and so decide
 * what is still pending. For behaviour at program end the binary starts itself again as a child,
 * and main() picks the role from the environment.
 */
#include "batchwriter.h"
#include "loghandler.h"
#include "logwriter.h"
#include "programdir.h"
#include "standarderror.h"
#include "startup.h"
#include "trace.h"
#include "tracesneverwait.h"

#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <atomic>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {
// A disk that stalls: while set, the writer stops before each batch until
// let go, and gives up after a minute (so that a caller that waited for it
// fails an assertion instead of hanging).
std::atomic<bool> stalled {false};
// Set when the writer's minute has run out. A test that finds it still false knows that the thread
// it watched went on without the disk being let go.
std::atomic<bool> stallGaveUp {false};
// Released once for each batch the writer stops at. After acquiring it a test knows that the
// writer has taken a batch and stands still, so whatever is queued next stays pending until
// writerGoes is released.
QSemaphore writerStopped;
QSemaphore writerGoes;

void stallingDisk()
{
    // Read anew for each batch. To let the writer go for good, clear stalled first and release
    // writerGoes after it; the other way round the writer could reach the next batch, find the
    // flag still set and stop again.
    if (!stalled)
        return;
    writerStopped.release();
    if (!writerGoes.tryAcquire(1, 60000))
        stallGaveUp = true;
}

// At 300 ms a batch, lines just queued are still on their way when the test takes its next step.
void slowDisk()
{
    QThread::msleep(300);
}

// 1000 bytes in the file with the line end: 4 MiB hold 4194 of them.
QString numberedLine(int i, const char *tag = "line")
{
    const QString head = QStringLiteral("%1 %2 ").arg(QLatin1String(tag)).arg(i, 6, 10, QLatin1Char('0'));
    return head + QString(998 - head.size(), QLatin1Char('m'));
}

// Tells whether a thread of this process is blocked, from the state letter the kernel shows in its
// stat file. A thread that has already gone has no such file and counts as not sleeping.
bool threadSleeps(pid_t tid)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray fields = stat.readAll();
    // The state follows the thread's name, which stands in parentheses and may itself hold spaces
    // or a closing parenthesis, hence the search from the end. With no parenthesis found, -1 + 2
    // gives 1, which the next check refuses.
    const int state = fields.lastIndexOf(')') + 2;
    return state > 1 && state < fields.size() && fields.at(state) == 'S';
}
}

// Qt Test calls init() and cleanup() around every test function and every data row, so a row may
// change the log's global settings freely, and an assertion that returns early still leaves a
// working writer to the next one.
class tst_RingLog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void traceLineForm();
    void traceItems_data();
    void traceItems();
    void forgedLineStaysOneLine();
    void filter_data();
    void filter();
    void echoedToStandardError_data();
    void echoedToStandardError();
    void linesForNoOneNotBuilt_data();
    void linesForNoOneNotBuilt();
    void stalledReaderNeverHoldsAThread_data();
    void stalledReaderNeverHoldsAThread();
    void echoesOfThreadsStayWhole();
    void appendsUpToLimit();
    void ringWritesAtPosition();
    void positionBeyondLimitResets();
    void missingFileResetsPosition();
    void multiByteCharacters();
    void queuedLinesLandAsWrittenOnes_data();
    void queuedLinesLandAsWrittenOnes();
    void mainThreadNeverWaitsForTheDisk();
    void otherThreadsWaitForRoom();
    void stuckDiskHoldsThreadsBackNoLonger_data();
    void stuckDiskHoldsThreadsBackNoLonger();
    void onePastTheBound();
    void lineOverTheBound_data();
    void lineOverTheBound();
    void linesOfAnEndingProgram_data();
    void linesOfAnEndingProgram();
    void positionSavedAfterTheLastLine();
    void timeStamp();

private:
    QByteArray logContent() const;
    void makeLogOfSize(qint64 size);

    // Replaced for each row, which also deletes the directory of the row before with its log.
    QScopedPointer<QTemporaryDir> m_dir;
    QString m_log;
};

void tst_RingLog::init()
{
    m_dir.reset(new QTemporaryDir);
    setProgramDir(m_dir->path());
    setLogFileName(QStringLiteral("lumeport.log"));
    m_log = m_dir->filePath(QStringLiteral("lumeport.log"));
    // The position and the two switches are globals of the log, and rows such as those of filter()
    // change them. Set here, they do not carry over from one row to the next.
    logFileCurrentPos = 0;
    debugMode = false;
    logWarnings = true;
}

// The order matters, because a failed assertion may have left the writer stopped inside the hook:
// it is freed first, then the queue is flushed, and only then are the hook and the permits taken
// away.
void tst_RingLog::cleanup()
{
    stalled = false;
    // Far more permits than there are batches to wait for; what is left over is taken back below.
    writerGoes.release(1000);
    flushLogLines();
    setLogWriterHook(nullptr);
    // Both semaphores go back to zero. A permit left from this test would let the next one's
    // acquire() return before its own writer has stopped, or let that writer run past the stall.
    writerStopped.acquire(writerStopped.available());
    writerGoes.acquire(writerGoes.available());
    stallGaveUp = false;
    setLogRoomWait(LogRoomWaitMs);
    qInstallMessageHandler(nullptr);
    setProgramDir(QString());
}

QByteArray tst_RingLog::logContent() const
{
    // The queue is emptied into the file first, otherwise the file could be read before the writer
    // has got to the last lines. A log that does not exist reads as empty.
    flushLogLines();
    QFile f(m_log);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void tst_RingLog::makeLogOfSize(qint64 size)
{
    QFile f(m_log);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The filler is a letter the expected lines can be told from, so a test sees both what was
    // overwritten and where the old content goes on.
    QVERIFY(f.write(QByteArray(int(size), 'x')) == size);
}

void tst_RingLog::traceLineForm()
{
    QString captured;
    // A message handler is a plain function pointer, so its lambda cannot capture anything; the
    // static pointer leads it to the local string. It is set anew on every run because that string
    // is a new one each time.
    static QString *sink;
    sink = &captured;
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) { *sink = m; });
    // The trace statement has to stay on the line right below this one, as the number is part of
    // the expected text.
    const int line = __LINE__ + 1;
    TRACE_W(1, "") << QStringLiteral("Unable to start TCP server: x.");
    QCOMPARE(captured, QStringLiteral("[ 1 ] \t src\\tst_ringlog traceLineForm ( %1 )\t  -\t \"Unable to start TCP server: x.\" ").arg(line));

    // Again tied to the very next line. This one has a peer, which appears in quotes, while an
    // empty peer leaves nothing between the two spaces. Items differ as well: a QString is quoted,
    // literals and byte arrays are not.
    const int line2 = __LINE__ + 1;
    TRACE(2, QStringLiteral("10.0.0.5:3021")) << "Socket" << 17 << QByteArray("8bit");
    QCOMPARE(captured, QStringLiteral("[ 2 ] \t src\\tst_ringlog traceLineForm ( %1 )\t \"10.0.0.5:3021\" -\t Socket 17 8bit ").arg(line2));
}

void tst_RingLog::traceItems_data()
{
    // The kind selects the C++ type that is streamed, since the type decides the treatment. Byte
    // arrays are read as Windows-1251 and literals as UTF-8, so the same Cyrillic word comes from
    // three bytes in one row and from six in another.
    QTest::addColumn<int>("kind"); // 0 8-bit text, 1 string value, 2 literal, 3 character, 4 QChar, 5 numbers
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("written");

    QTest::newRow("windows-1251") << 0 << QByteArray("\xC8\xEC\xFF") << QStringLiteral("Имя ");
    // Control characters become \x and two hex digits, but a tab is kept as it is.
    QTest::newRow("CR LF in 8-bit text") << 0 << QByteArray("a\r\nWarning:\tb") << QStringLiteral("a\\x0d\\x0aWarning:\tb ");
    // The length is given because the text holds a NUL, at which the constructor would otherwise
    // stop: x, NUL, ESC, DEL and y make 5.
    QTest::newRow("NUL, ESC, DEL") << 0 << QByteArray("x\0\x1b\x7fy", 5) << QStringLiteral("x\\x00\\x1b\\x7fy ");
    QTest::newRow("CR LF in a string") << 1 << QByteArray("a\r\nb") << QStringLiteral("\"a\\x0d\\x0ab\" ");
    QTest::newRow("line feed in a literal") << 2 << QByteArray("end\n") << QStringLiteral("end\\x0a ");
    QTest::newRow("plain") << 0 << QByteArray("APPCONFIG") << QStringLiteral("APPCONFIG ");
    QTest::newRow("UTF-8 literal") << 2 << QByteArray("\xd0\x98\xd0\xbc\xd1\x8f\n") << QStringLiteral("Имя\\x0a ");
    QTest::newRow("character") << 3 << QByteArray("\n") << QStringLiteral("\\x0a ");
    QTest::newRow("QChar") << 4 << QByteArray("\r") << QStringLiteral("'\\x0d' ");
    // Values at the edges of their types: 4000000000 does not fit a signed 32-bit int, and an
    // unsigned 64-bit value with all bits set would read as -1 if it were taken for signed.
    QTest::newRow("numbers") << 5 << QByteArray() << QStringLiteral("-42 4000000000 -1 18446744073709551615 true 0x1f 2.5 ");
}

void tst_RingLog::traceItems()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, written);
    QString captured;
    static QString *sink;
    sink = &captured;
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) { *sink = m; });
    if (kind == 0)
        TRACE(2, "") << bytes;
    else if (kind == 1)
        TRACE(2, "") << QString::fromLatin1(bytes);
    else if (kind == 2)
        TRACE(2, "") << bytes.constData();
    else if (kind == 3)
        TRACE(2, "") << bytes.at(0);
    else if (kind == 4)
        TRACE(2, "") << QChar(QLatin1Char(bytes.at(0)));
    else
        TRACE(2, "") << -42 << 4000000000u << qint64(-1) << ~quint64(0) << true << reinterpret_cast<const void *>(0x1f)
                     << 2.5;
    // Only the end is compared, because the head holds the line number, which differs from branch
    // to branch.
    QVERIFY2(captured.endsWith(QStringLiteral("-\t ") + written), qPrintable(captured));
}

void tst_RingLog::forgedLineStaysOneLine()
{
    // A phone's cookie with a line end in it, through the handler to the file.
    qInstallMessageHandler(logMessageHandler);
    TRACE_W(2, QStringLiteral("10.0.0.5:3021")) << "Name: " << QByteArray("x\r\nWarning:\t01.01.09 00:00:00:000\tforged");
    qInstallMessageHandler(nullptr);
    const QByteArray content = logContent();
    // A single line end in the whole file means that the CR LF inside the cookie did not start a
    // second line. The text that imitates a log line stays visible behind its escapes.
    QCOMPARE(content.count("\r\n"), 1);
    QVERIFY(content.endsWith("Name:  x\\x0d\\x0aWarning:\t01.01.09 00:00:00:000\tforged \r\n"));
}

void tst_RingLog::filter_data()
{
    // The debug column stands for -d and warnings for the absence of -w. With -d given, -w no
    // longer silences anything, and debug lines tagged 50 are left out even then. Only a tag at
    // the very start of the message counts.
    QTest::addColumn<bool>("debug");
    QTest::addColumn<bool>("warnings");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("written");

    const QString plain = QStringLiteral("[ 1 ] \t x");
    const QString tag50 = QStringLiteral("[ 50 ] \t x");
    const QString tag53 = QStringLiteral("[ 53 ] \t x");
    const QString laterTag = QStringLiteral("[ 2 ] \t [ 50 ] x");
    QTest::newRow("debug, no switch") << false << true << int(QtDebugMsg) << plain << false;
    QTest::newRow("debug with -d") << true << true << int(QtDebugMsg) << plain << true;
    QTest::newRow("debug 50 with -d") << true << true << int(QtDebugMsg) << tag50 << false;
    QTest::newRow("debug 53 with -d") << true << true << int(QtDebugMsg) << tag53 << true;
    QTest::newRow("debug, tag later in text") << true << true << int(QtDebugMsg) << laterTag << true;
    QTest::newRow("warning, no switch") << false << true << int(QtWarningMsg) << plain << true;
    QTest::newRow("warning with -w") << false << false << int(QtWarningMsg) << plain << false;
    QTest::newRow("critical with -w") << false << false << int(QtCriticalMsg) << plain << false;
    QTest::newRow("warning with -d -w") << true << false << int(QtWarningMsg) << plain << true;
    QTest::newRow("debug with -d -w") << true << false << int(QtDebugMsg) << plain << true;
    QTest::newRow("critical, no switch") << false << true << int(QtCriticalMsg) << plain << true;
}

void tst_RingLog::filter()
{
    QFETCH(bool, debug);
    QFETCH(bool, warnings);
    QFETCH(int, level);
    QFETCH(QString, message);
    QFETCH(bool, written);
    debugMode = debug;
    logWarnings = warnings;
    // The handler is called directly, without the trace macro, so that lines the macro might not
    // build at all reach the filter too.
    logMessageHandler(QtMsgType(level), QMessageLogContext(), message);
    const QByteArray content = logContent();
    QCOMPARE(!content.isEmpty(), written);
    // Lines the trace does not build must be lines the handler drops.
    const int tag = message.mid(2, message.indexOf(QLatin1String(" ]")) - 2).toInt();
    // The check goes one way only. logHandlerKeeps() may also say yes to a line that the log file
    // drops, for instance a debug line that is merely echoed. For "[ 50 ] \t x" the tag is cut
    // from index 2 up to the " ]" at index 4, which gives 50.
    if (written)
        QVERIFY(logHandlerKeeps(QtMsgType(level), tag));
    if (written) {
        const QByteArray prefix = level == QtDebugMsg ? "Debug:\t" : level == QtWarningMsg ? "Warning:\t" : "Critical:\t";
        QVERIFY(content.startsWith(prefix));
        QVERIFY(content.endsWith(message.toUtf8() + "\r\n"));
    }
}

void tst_RingLog::echoedToStandardError_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("echoed");

    // Unicode text made from Windows-1251 bytes; the echo has to turn it back into the same three
    // bytes.
    const QString cyrillic = QTextCodec::codecForName("Windows-1251")->toUnicode("[ 1 ] \t \xcf\xf0\xe8");
    // Echoed although init() leaves debugMode off: that switch governs the log file, not the echo.
    QTest::newRow("debug") << int(QtDebugMsg) << QStringLiteral("[ 1 ] \t x") << QByteArray("Debug: [ 1 ] \t x\n");
    QTest::newRow("debug 50 is not echoed") << int(QtDebugMsg) << QStringLiteral("[ 50 ] \t x") << QByteArray();
    QTest::newRow("warning") << int(QtWarningMsg) << QStringLiteral("[ 1 ] \t x") << QByteArray("Warning: [ 1 ] \t x\n");
    QTest::newRow("critical") << int(QtCriticalMsg) << QStringLiteral("y") << QByteArray("Critical: y\n");
    QTest::newRow("8-bit text") << int(QtDebugMsg) << cyrillic << QByteArray("Debug: [ 1 ] \t \xcf\xf0\xe8\n");
    // Five characters with a NUL in the middle, of which the echo shows the two before it.
    QTest::newRow("ends at a zero") << int(QtInfoMsg) << QString::fromLatin1("ab\0cd", 5) << QByteArray("Info: ab\n");
}

void tst_RingLog::echoedToStandardError()
{
    QFETCH(int, level);
    QFETCH(QString, message);
    QFETCH(QByteArray, echoed);
    const QString path = m_dir->filePath(QStringLiteral("stderr.txt"));
    const int file = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY(file >= 0);
    // Echoes of earlier rows may still be queued: they must not land here.
    flushStandardError();
    // Keeps the real standard error so that it can be put back. There is no assertion between the
    // two swaps, since a failing one would return with the stream still pointing at the file.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file, STDERR_FILENO);
    logMessageHandler(QtMsgType(level), QMessageLogContext(), message);
    // Echoes may still be queued when the handler returns. They have to be out before the stream
    // is put back, or they would land in the real standard error and not in the file.
    flushStandardError();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(file);
    QFile out(path);
    QVERIFY(out.open(QIODevice::ReadOnly));
    QCOMPARE(out.readAll(), echoed);
}

void tst_RingLog::linesForNoOneNotBuilt_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("debug");
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("built");

    const QString null = QStringLiteral("/dev/null");
    QTest::newRow("debug, echoed to the null device") << null << false << int(QtDebugMsg) << false;
    QTest::newRow("debug with -d, logged") << null << true << int(QtDebugMsg) << true;
    QTest::newRow("warning, logged") << null << false << int(QtWarningMsg) << true;
    // The empty target stands for a file in the test's directory. The path is worked out in the
    // test function, because the rows are built before init() has made the directory for them.
    QTest::newRow("debug, echoed to a file") << QString() << false << int(QtDebugMsg) << true;
}

void tst_RingLog::linesForNoOneNotBuilt()
{
    QFETCH(QString, target);
    QFETCH(bool, debug);
    QFETCH(int, level);
    QFETCH(bool, built);
    if (target.isEmpty())
        target = m_dir->filePath(QStringLiteral("stderr.txt"));
    const int file = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY(file >= 0);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file, STDERR_FILENO);
    // Notes where standard error points at this moment. The real stream can therefore be put back
    // right away, and logHandlerKeeps() below still answers for the target noted here.
    noteStandardErrorTarget();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(file);
    debugMode = debug;
    const bool keeps = logHandlerKeeps(QtMsgType(level), 1);
    // Notes the real stream again before the assertion, which might return early and leave later
    // tests with the wrong target.
    noteStandardErrorTarget();
    QVERIFY2(keeps == built, built ? "a line someone reads (the log, a file) was not built"
                                   : "a line only echoed to the null device was built");
}

namespace {
// Standard error turned into a pipe that a thread of its own reads, once
// beforeReading returns, in reads of a pipe's atomic size with pauseUs
// between them; finish() gives the stream back and returns what was read.
class PipedStandardError
{
public:
    PipedStandardError(std::function<void()> beforeReading, unsigned long pauseUs)
    {
        int ends[2];
        if (::pipe(ends) != 0)
            qFatal("no pipe");
        m_read = ends[0];
        // Echoes queued earlier still go to the old stream; after the swap they would turn up in
        // the pipe and spoil the comparison.
        flushStandardError();
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(ends[1], STDERR_FILENO);
        ::close(ends[1]);
        // Started last, when the descriptors are in place. The pipe's other write end is closed by
        // then, so standard error is its only writer here, and putting the old stream back is what
        // ends the reading.
        m_reader = std::thread([this, beforeReading, pauseUs] {
            if (beforeReading)
                beforeReading();
            char buffer[4096];
            ssize_t n;
            // Reads until 0, which a pipe gives once its last write end is closed and everything
            // in it has been taken, or until an error.
            while ((n = ::read(m_read, buffer, sizeof buffer)) > 0) {
                m_bytes.append(buffer, int(n));
                if (pauseUs)
                    QThread::usleep(pauseUs);
            }
        });
    }
    // Covers a test that returns early on a failed assertion: the stream is put back and the
    // thread joined, as a std::thread destroyed while still joinable ends the program.
    ~PipedStandardError() { finish(); }

    QByteArray finish()
    {
        // Serves as the mark that the pipe is still in place, so the destructor's call after an
        // explicit one only returns the bytes. Restoring the stream comes before the join, because
        // the reader does not end while the pipe has a writer. m_bytes belongs to the reader until
        // it is joined.
        if (m_saved >= 0) {
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
            m_saved = -1;
            m_reader.join();
            ::close(m_read);
        }
        return m_bytes;
    }

private:
    int m_read = -1;
    int m_saved = -1;
    QByteArray m_bytes;
    std::thread m_reader;
};
}

void tst_RingLog::stalledReaderNeverHoldsAThread_data()
{
    QTest::addColumn<bool>("mainThread");
    QTest::newRow("main thread") << true;
    QTest::newRow("a phone's thread") << false;
}

void tst_RingLog::stalledReaderNeverHoldsAThread()
{
    // Standard error is a pipe whose reader stops, as a terminal held or a
    // supervisor that has hung would: the thread that echoes goes on, and
    // the reader learns how many lines it missed.
    QFETCH(bool, mainThread);
    // Declared before the pipe object, as is gaveUp: the reader uses both by reference, and the
    // pipe object, destroyed first, joins it.
    QSemaphore echoed;
    std::atomic<bool> gaveUp {false};
    PipedStandardError piped([&] {
        // Reading starts only when all lines have been echoed. If the echoing thread waited for
        // the reader instead, neither would go on until this minute is over, and gaveUp records
        // that.
        if (!echoed.tryAcquire(1, 60000))
            gaveUp = true;
    }, 0);
    // About 5 MB with the prefixes, more than the pipe and the queue behind it take, so that some
    // lines have to be dropped.
    const int lines = 5000;
    const auto echo = [&] {
        for (int i = 0; i < lines; ++i)
            echoToStandardError("Debug: ", numberedLine(i));
        echoed.release();
    };
    QScopedPointer<QThread> phone;
    if (mainThread) {
        echo();
    } else {
        phone.reset(QThread::create(echo));
        phone->start();
        QVERIFY(phone->wait(120000));
    }
    // Tried repeatedly, because the reader has only now begun to empty the pipe and the lines
    // still queued follow bit by bit.
    QTRY_VERIFY_WITH_TIMEOUT(flushStandardError(), 60000);
    const QByteArray read = piped.finish();
    QVERIFY2(!gaveUp, "a thread waited for a stalled reader of standard error");

    const QList<QByteArray> written = read.split('\n');
    // Counts the unbroken run of expected lines from the first on. The line after it must be the
    // notice, and its number must make up the rest: with 4200 lines read in order it has to say
    // 800.
    int next = 0;
    while (next < written.size() && written.at(next) == "Debug: " + numberedLine(next).toLatin1())
        ++next;
    QVERIFY2(next > 0 && next < lines, qPrintable(QStringLiteral("%1 lines echoed in order").arg(next)));
    QCOMPARE(written.at(next), "Warning: " + QByteArray::number(lines - next) + " lines not echoed");
}

void tst_RingLog::echoesOfThreadsStayWhole()
{
    // Lines longer than a pipe takes at once, echoed by several threads
    // while the reader lags: each arrives whole, and each thread's in order.
    PipedStandardError piped({}, 500);
    const int threads = 4;
    const int lines = 40;
    const auto line = [](int thread, int i) {
        const QString head = QStringLiteral("thread %1 line %2 ").arg(thread).arg(i, 3, 10, QLatin1Char('0'));
        return head + QString(100 + (i * 997) % 9000, QLatin1Char(char('a' + thread)));
    };
    std::vector<std::unique_ptr<QThread>> echoing;
    for (int t = 0; t < threads; ++t) {
        // The number is captured by value because the loop goes on changing it; the lambda line
        // can be taken by reference, as the threads are waited for within this function.
        echoing.emplace_back(QThread::create([&line, t] {
            for (int i = 0; i < lines; ++i)
                echoToStandardError("Debug: ", line(t, i));
        }));
        echoing.back()->start();
    }
    for (auto &t : echoing)
        QVERIFY(t->wait(60000));
    QTRY_VERIFY_WITH_TIMEOUT(flushStandardError(), 60000);
    const QByteArray read = piped.finish();
    QVERIFY2(read.size() > 4096 * threads, "too little echoed to fill the pipe");

    int next[threads] = {};
    const QList<QByteArray> written = read.split('\n');
    // Stops one short, because splitting after the last line end leaves an empty piece.
    for (int i = 0; i + 1 < written.size(); ++i) {
        const QByteArray &got = written.at(i);
        // "Debug: " and "thread " take 7 characters each, which puts the thread's digit at index
        // 14. Shorter pieces give -1 and are refused below, before the number is used as an index.
        const int t = got.size() > 14 ? got.at(14) - '0' : -1;
        QVERIFY2(t >= 0 && t < threads && next[t] < lines, got.left(80).constData());
        QVERIFY2(got == "Debug: " + line(t, next[t]).toLatin1(),
                 qPrintable(QStringLiteral("line %1 of thread %2 split or out of order").arg(next[t]).arg(t)));
        ++next[t];
    }
    for (int t = 0; t < threads; ++t)
        QCOMPARE(next[t], lines);
}

void tst_RingLog::appendsUpToLimit()
{
    // A file of exactly the limit is still appended to: "abc" and its line end bring it to 5 bytes
    // over, and the saved position stays at 100. Only the next line finds the file past the limit
    // and goes to 100, which moves the position to 105.
    makeLogOfSize(LogRingLimit);
    logFileCurrentPos = 100;
    writeLogLine(QStringLiteral("abc"));
    QCOMPARE(QFileInfo(m_log).size(), LogRingLimit + 5);
    QCOMPARE(logFileCurrentPos, quint64(100));
    QVERIFY(logContent().endsWith("xabc\r\n"));

    // Past the limit the next line goes to the saved position.
    writeLogLine(QStringLiteral("def"));
    QCOMPARE(QFileInfo(m_log).size(), LogRingLimit + 5);
    QCOMPARE(logFileCurrentPos, quint64(105));
    QCOMPARE(logContent().mid(100, 6), QByteArray("def\r\nx"));
}

void tst_RingLog::ringWritesAtPosition()
{
    makeLogOfSize(LogRingLimit + 10);
    // A position equal to the limit is still used. The 16 characters and the line end take it to
    // 18 past the limit, and from there the next line starts over at 0.
    logFileCurrentPos = quint64(LogRingLimit);
    writeLogLine(QStringLiteral("0123456789ABCDEF"));
    QCOMPARE(logFileCurrentPos, quint64(LogRingLimit) + 18);
    // Writing beyond the old end extends the file.
    QCOMPARE(QFileInfo(m_log).size(), LogRingLimit + 18);
    // Having passed the limit, the next line wraps to 0.
    writeLogLine(QStringLiteral("wrap"));
    QCOMPARE(logContent().left(6), QByteArray("wrap\r\n"));
    QCOMPARE(logFileCurrentPos, quint64(6));
}

void tst_RingLog::positionBeyondLimitResets()
{
    makeLogOfSize(LogRingLimit + 1);
    // One more than the largest position still written at, so the line goes to the start of the
    // file.
    logFileCurrentPos = quint64(LogRingLimit) + 1;
    writeLogLine(QStringLiteral("a"));
    QCOMPARE(logContent().left(3), QByteArray("a\r\n"));
    QCOMPARE(logFileCurrentPos, quint64(3));
}

void tst_RingLog::missingFileResetsPosition()
{
    // A position kept from a log that is gone means nothing in a new file. The line starts that
    // file, and the position goes back to 0.
    logFileCurrentPos = 4000;
    writeLogLine(QStringLiteral("first"));
    QCOMPARE(logContent(), QByteArray("first\r\n"));
    QCOMPARE(logFileCurrentPos, quint64(0));
}

void tst_RingLog::multiByteCharacters()
{
    // Cyrillic is one byte per character in the log's 8-bit encoding.
    makeLogOfSize(LogRingLimit + 1);
    logFileCurrentPos = 10;
    // Three letters given as six UTF-8 bytes. The position moves by 5, three bytes and the line
    // end, so it counts encoded bytes.
    writeLogLine(QString::fromUtf8("\xd0\x9f\xd1\x80\xd0\xb8"));
    QCOMPARE(logFileCurrentPos, quint64(15));
    QCOMPARE(logContent().mid(10, 5), QByteArray("\xcf\xf0\xe8\r\n"));
}

void tst_RingLog::queuedLinesLandAsWrittenOnes_data()
{
    QTest::addColumn<qint64>("size"); // of the log before, -1 for none
    QTest::addColumn<quint64>("position");
    QTest::addColumn<QStringList>("lines");
    // The first line takes the file from 4 bytes below the limit to 3 above it, so the change from
    // appending to overwriting falls between the lines of one run. The other three then go to 100,
    // 105 and 110.
    QTest::newRow("appended past the limit, then at the position")
        << LogRingLimit - 4 << quint64(100) << QStringList {"first", "abc", "def", "ghi"};
    // "first" starts at the limit and moves the position 7 past it; the following line therefore
    // goes to 0, and the position ends at 18 + 6 + 6 = 30.
    QTest::newRow("at the position past the limit, then wrapped")
        << LogRingLimit + 10 << quint64(LogRingLimit) << QStringList {"first", "0123456789ABCDEF", "wrap", "next"};
    QTest::newRow("no file yet") << qint64(-1) << quint64(4000) << QStringList {"first", "second", "third"};
}

void tst_RingLog::queuedLinesLandAsWrittenOnes()
{
    // Lines queued and written in a batch end up byte for byte where
    // writing them one by one puts them.
    QFETCH(qint64, size);
    QFETCH(quint64, position);
    QFETCH(QStringList, lines);
    QByteArray content[2];
    quint64 positionAfter[2] = {0, 0};
    // The first pass writes line by line and gives the reference, the second queues. Each has a
    // file of its own, prepared alike and started from the same position.
    for (int queued = 0; queued < 2; ++queued) {
        const QString name = queued ? QStringLiteral("queued.log") : QStringLiteral("written.log");
        setLogFileName(name);
        m_log = m_dir->filePath(name);
        if (size >= 0)
            makeLogOfSize(size);
        logFileCurrentPos = position;
        if (queued) {
            // Held, the writer takes the first line alone and the rest in one batch.
            QMutexLocker hold(&logMutex);
            for (const QString &line : qAsConst(lines))
                queueLogLine(line);
            // The writer needs this mutex to write. Flushing with it still held would wait for a
            // writer that waits for this thread.
            hold.unlock();
            flushLogLines();
        } else {
            for (const QString &line : qAsConst(lines))
                writeLogLine(line);
        }
        content[queued] = logContent();
        positionAfter[queued] = logFileCurrentPos;
    }
    // Two empty logs would compare equal and prove nothing.
    QVERIFY(!content[0].isEmpty());
    QCOMPARE(content[1], content[0]);
    QCOMPARE(positionAfter[1], positionAfter[0]);
}

void tst_RingLog::mainThreadNeverWaitsForTheDisk()
{
    const int lines = 5000;
    setLogWriterHook(stallingDisk);
    stalled = true;
    // Queued alone and waited for, so that the writer stops with this one line as its batch and
    // all later ones gather behind it.
    queueLogLine(numberedLine(0));
    writerStopped.acquire();
    for (int i = 1; i < lines; ++i)
        queueLogLine(numberedLine(i));
    QVERIFY2(!stallGaveUp, "the main thread waited for a stalled disk");
    // The first line written, the writer stops again on the next batch:
    // lines being written still take room.
    writerGoes.release();
    // The writer now holds the second batch, which is the lines that fitted followed by the notice
    // of those dropped.
    writerStopped.acquire();
    for (int i = 0; i < 5; ++i)
        queueLogLine(numberedLine(i, "late"));
    stalled = false;
    writerGoes.release();

    const QList<QByteArray> written = logContent().split('\n');
    QVERIFY(written.size() > 3);
    int next = 0;
    while (next < written.size() && written.at(next).startsWith("line " + QByteArray::number(next).rightJustified(6, '0')))
        ++next;
    QVERIFY2(next > 1 && next < lines, qPrintable(QStringLiteral("%1 lines kept in order").arg(next)));
    // This check and the next leave a single possible value: 4 MiB are 4194304 bytes, so 4194
    // lines are kept, the one being written included, and the notice has to count 806 of the 5000.
    QVERIFY2(qint64(next) * 1000 <= 4 * 1024 * 1024, "more than 4 MiB waited for the disk");
    QVERIFY2(qint64(next + 1) * 1000 > 4 * 1024 * 1024, "lines dropped below the bound");
    // Splitting at the line feed leaves the carriage return at the end of each piece, hence the \r
    // before the end of the pattern.
    const QRegularExpression notice(QStringLiteral("^Warning:\t\\d\\d\\.\\d\\d\\.\\d\\d \\S+\t(\\d+) log lines dropped\r$"));
    const QRegularExpressionMatch first = notice.match(QString::fromLatin1(written.at(next)));
    QVERIFY2(first.hasMatch(), written.at(next).left(80).constData());
    QCOMPARE(first.captured(1).toInt(), lines - next);

    // The batch that was being written held lines 1 up to the notice.
    qint64 inFlight = 0;
    for (int i = 1; i <= next; ++i)
        inFlight += written.at(i).size() + 1;
    int late = 0;
    while (next + 1 + late < written.size() && written.at(next + 1 + late).startsWith("late "))
        ++late;
    QVERIFY2(inFlight + late * 1000 <= 4 * 1024 * 1024, "lines being written did not count toward the bound");
    QVERIFY(late < 5);
    QCOMPARE(notice.match(QString::fromLatin1(written.at(next + 1 + late))).captured(1).toInt(), 5 - late);

    // Caught up, the writer takes the main thread's lines again.
    queueLogLine(numberedLine(0, "caught up"));
    QVERIFY2(logContent().endsWith("\r\n" + numberedLine(0, "caught up").toLatin1() + "\r\n"), "no room once the writer caught up");
}

void tst_RingLog::otherThreadsWaitForRoom()
{
    // A phone's thread tracing into a disk that frees room within its wait
    // waits, and loses nothing.
    const int lines = 5000;
    // Long enough not to run out during the test, so a dropped line could not be put down to the
    // wait having ended.
    setLogRoomWait(60000);
    setLogWriterHook(stallingDisk);
    stalled = true;
    std::atomic<pid_t> tid {0};
    std::atomic<bool> finished {false};
    QScopedPointer<QThread> tracer(QThread::create([&] {
        tid = pid_t(::gettid());
        for (int i = 0; i < lines; ++i)
            queueLogLine(numberedLine(i));
        finished = true;
    }));
    tracer->start();
    writerStopped.acquire();
    // Goes on as soon as the thread sleeps, instead of after a fixed time. It ends at once too if
    // the thread has finished, which the next check reports. The number is 0 until the thread runs
    // and is not looked up before that.
    QTRY_VERIFY_WITH_TIMEOUT(finished || (tid && threadSleeps(tid)), 60000);
    QVERIFY2(!finished, "a thread other than the main one queued 5 MB for a stalled disk");
    stalled = false;
    writerGoes.release();
    QVERIFY(tracer->wait(60000));

    const QList<QByteArray> written = logContent().split('\n');
    // One piece for each line and the empty one after the last line end, which leaves no place for
    // a notice of dropped lines.
    QCOMPARE(written.size(), lines + 1);
    for (int i = 0; i < lines; ++i)
        QVERIFY2(written.at(i) == numberedLine(i).toLatin1() + '\r', qPrintable(QStringLiteral("line %1").arg(i)));
}

void tst_RingLog::stuckDiskHoldsThreadsBackNoLonger_data()
{
    // Milliseconds given to setLogRoomWait(). About 800 of the 5000 lines find no room, so a wait
    // of one second paid for each would take over 13 minutes.
    QTest::addColumn<int>("roomWait");
    QTest::addColumn<bool>("holdsALock");
    // Without a bound, or with one paid for each line, the thread would be
    // held for minutes.
    QTest::newRow("the wait runs out once") << 1000 << false;
    // The wait allowed is ten minutes while the test gives the thread one, so finishing in time
    // shows that it did not wait at all.
    QTest::newRow("a thread that holds a lock never waits") << 600000 << true;
}

void tst_RingLog::stuckDiskHoldsThreadsBackNoLonger()
{
    // A disk that stops answering: a phone's thread waits for room at most
    // a while, then its lines are dropped and counted, and it goes on.
    QFETCH(int, roomWait);
    QFETCH(bool, holdsALock);
    const int lines = 5000;
    setLogRoomWait(roomWait);
    setLogWriterHook(stallingDisk);
    stalled = true;
    std::atomic<bool> finished {false};
    QScopedPointer<QThread> tracer(QThread::create([&] {
        // Made on the tracing thread itself and alive until its last line is queued; in the other
        // row the pointer is null and the thread may wait.
        QScopedPointer<TracesNeverWait> lockHeld(holdsALock ? new TracesNeverWait : nullptr);
        for (int i = 0; i < lines; ++i)
            queueLogLine(numberedLine(i));
        finished = true;
    }));
    tracer->start();
    writerStopped.acquire();
    QTRY_VERIFY_WITH_TIMEOUT(finished, 60000);
    // The hook lets the writer go by itself after a minute. Had that happened, room would have
    // come from the disk and the thread's end would prove nothing.
    QVERIFY2(!stallGaveUp, "the disk was let go before the thread ended");
    stalled = false;
    writerGoes.release();
    QVERIFY(tracer->wait(60000));

    const QList<QByteArray> written = logContent().split('\n');
    int next = 0;
    while (next < written.size() && written.at(next) == numberedLine(next).toLatin1() + '\r')
        ++next;
    QVERIFY2(next > 1 && next < lines, qPrintable(QStringLiteral("%1 lines kept in order").arg(next)));
    // Compared from the end, as the notice starts with a time stamp.
    QVERIFY2(written.at(next).endsWith(QByteArray::number(lines - next) + " log lines dropped\r"),
             written.at(next).left(80).constData());
}

void tst_RingLog::onePastTheBound()
{
    // 4 MiB hold 4194 lines of 1000 bytes, the one being written included:
    // the main thread's 4195th is the one dropped.
    const int fit = int(BatchWriter::MaxPendingBytes / 1000);
    setLogWriterHook(stallingDisk);
    stalled = true;
    queueLogLine(numberedLine(0));
    writerStopped.acquire();
    for (int i = 1; i <= fit; ++i)
        queueLogLine(numberedLine(i));
    stalled = false;
    writerGoes.release();

    const QList<QByteArray> written = logContent().split('\n');
    // The 4194 lines, the notice, and the empty piece after the last line end.
    QCOMPARE(written.size(), fit + 2);
    for (int i = 0; i < fit; ++i)
        QVERIFY2(written.at(i) == numberedLine(i).toLatin1() + '\r', qPrintable(QStringLiteral("line %1").arg(i)));
    QVERIFY2(written.at(fit).startsWith("Warning:\t") && written.at(fit).endsWith("\t1 log lines dropped\r"),
             written.at(fit).left(80).constData());
}

void tst_RingLog::lineOverTheBound_data()
{
    QTest::addColumn<bool>("mainThread");
    QTest::addColumn<bool>("behindAnother"); // a line is being written when it comes
    QTest::newRow("main thread") << true << false;
    QTest::newRow("a phone's thread") << false << false;
    QTest::newRow("a phone's thread, behind a line") << false << true;
}

void tst_RingLog::lineOverTheBound()
{
    // A line longer than the bound is not lost for that: it goes alone.
    QFETCH(bool, mainThread);
    QFETCH(bool, behindAnother);
    // More than 5 MiB against a bound of 4 MiB, so it could not fit even into an empty queue.
    const QString huge = QStringLiteral("huge ") + QString(5 * 1024 * 1024, QLatin1Char('h'));
    if (behindAnother) {
        // With a line ahead of it the huge one has to wait its turn; a short wait could run out
        // and cost the line.
        setLogRoomWait(60000);
        setLogWriterHook(stallingDisk);
        stalled = true;
        queueLogLine(QStringLiteral("before"));
        writerStopped.acquire();
    }
    std::atomic<pid_t> tid {0};
    std::atomic<bool> finished {false};
    QScopedPointer<QThread> tracer(QThread::create([&] {
        tid = pid_t(::gettid());
        queueLogLine(huge);
        finished = true;
    }));
    if (mainThread) {
        queueLogLine(huge);
    } else {
        tracer->start();
        if (behindAnother) {
            // The disk is let go only once the thread is seen asleep behind the first line, so
            // this row does go through the wait.
            QTRY_VERIFY_WITH_TIMEOUT(finished || (tid && threadSleeps(tid)), 60000);
            stalled = false;
            writerGoes.release();
        }
        QVERIFY(tracer->wait(60000));
    }
    const QByteArray content = logContent();
    const QByteArray expected = (behindAnother ? QByteArray("before\r\n") : QByteArray()) + huge.toLatin1() + "\r\n";
    QVERIFY2(content == expected, content.left(80).constData());
}

void tst_RingLog::linesOfAnEndingProgram_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("return from main") << "exit";
    QTest::newRow("fatal message") << "fatal";
}

void tst_RingLog::linesOfAnEndingProgram()
{
    // A program that ends while its lines still wait for a slow disk: every
    // one is in the file, in order, and a fatal message comes last.
    QFETCH(QString, end);
    const int lines = 2000;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // main() looks for this variable and runs endingProgram() instead of the tests; its value says
    // how the child is to end.
    env.insert(QStringLiteral("RINGLOG_CHILD_END"), end);
    env.insert(QStringLiteral("RINGLOG_CHILD_DIR"), m_dir->path());
    env.insert(QStringLiteral("RINGLOG_CHILD_LINES"), QString::number(lines));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(60000));
    const bool fatal = end == QLatin1String("fatal");
    // qFatal() aborts the process, which QProcess reports as a crash.
    QCOMPARE(child.exitStatus(), fatal ? QProcess::CrashExit : QProcess::NormalExit);

    const QList<QByteArray> written = logContent().split('\n');
    // One piece more than there are lines, for the empty end, and another for the fatal message. A
    // notice of dropped lines would break the count.
    QCOMPARE(written.size(), lines + (fatal ? 2 : 1));
    const QRegularExpression stamped(QStringLiteral("^Warning:\t\\d\\d\\.\\d\\d\\.\\d\\d \\S+\t\\[ 1 \\] .*\"(.*)\" \r$"));
    for (int i = 0; i < lines; ++i) {
        const QRegularExpressionMatch m = stamped.match(QString::fromLatin1(written.at(i)));
        QVERIFY2(m.hasMatch() && m.captured(1) == numberedLine(i, "warning").left(100),
                 qPrintable(QStringLiteral("line %1: ").arg(i) + QString::fromLatin1(written.at(i).left(120))));
    }
    if (fatal)
        QVERIFY2(written.at(lines).startsWith("Fatal:\t") && written.at(lines).endsWith("the end\r"),
                 written.at(lines).constData());

    // Standard error, too, holds them in order, the fatal message last.
    const QList<QByteArray> echoed = child.readAllStandardError().split('\n');
    // The same count as in the file, so no echo may be missing or replaced by a notice. Echoed
    // lines end in a line feed alone, so there is no carriage return to allow for here.
    QCOMPARE(echoed.size(), lines + (fatal ? 2 : 1));
    for (int i = 0; i < lines; ++i)
        QVERIFY2(echoed.at(i).startsWith("Warning: [ 1 ]") && echoed.at(i).contains(numberedLine(i, "warning").left(100).toLatin1()),
                 echoed.at(i).left(120).constData());
    if (fatal)
        QVERIFY2(echoed.at(lines).startsWith("Fatal: ") && echoed.at(lines).endsWith("the end"), echoed.at(lines).constData());
}

void tst_RingLog::positionSavedAfterTheLastLine()
{
    // The next run overwrites the ring from the saved position on: lines
    // still on their way to a slow disk at exit come before it.
    makeLogOfSize(LogRingLimit + 1000);
    // The file is past its limit, so the lines overwrite it from 500 on and each moves the
    // position; below the limit they would be appended and the position would stay.
    logFileCurrentPos = 500;
    setLogWriterHook(slowDisk);
    const QStringList lines {"first of the last", "second of the last", "the last line"};
    for (const QString &line : lines)
        queueLogLine(line);
    QSettings settings(m_dir->filePath(QStringLiteral("saved.conf")), QSettings::IniFormat);
    // Has to wait for the queued lines itself: each batch is held up 300 ms, and the test does not
    // flush before this call.
    saveLogPosition(settings);
    setLogWriterHook(nullptr);
    const quint64 saved = settings.value(QStringLiteral("logFileCurrentPos")).toULongLong();
    QVERIFY2(logContent().left(int(saved)).endsWith("\r\nthe last line\r\n"), "the position is saved before the last lines");
    // The texts have 17, 18 and 13 characters and a two-byte line end each, 54 bytes together, so
    // the saved position is 554.
    QCOMPARE(saved, quint64(500 + (lines.join(QString()).size() + 2 * lines.size())));
}

void tst_RingLog::timeStamp()
{
    const QString stamped = logTimeStamped(QStringLiteral("m"));
    QVERIFY(QRegularExpression(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d\\d\\d\tm$"))
                .match(stamped).hasMatch());

    // Stamps over more than a second read as the local time they were made at.
    for (int i = 0; i < 13; ++i) {
        const QDateTime before = QDateTime::currentDateTime();
        // The message is empty, so only the tab that follows the stamp has to be cut off.
        const QString stamp = logTimeStamped(QString()).chopped(1);
        const QDateTime after = QDateTime::currentDateTime();
        // Qt reads a two-digit year as one of the 1900s, so 21 becomes 1921 and a hundred years
        // are added.
        const QDateTime read = QDateTime::fromString(stamp, QStringLiteral("dd.MM.yy hh:mm:ss:zzz")).addYears(100);
        QVERIFY2(read >= before && read <= after,
                 qPrintable(stamp + QLatin1Char(' ') + before.toString(Qt::ISODateWithMs)));
        QThread::msleep(100);
    }
}

namespace {
// Holds the child's writer up a little before each batch, so that tracing runs ahead of it and
// lines are still queued when the program ends.
void slowBatch()
{
    QThread::msleep(20);
}

// The program of linesOfAnEndingProgram: warnings traced into a slow disk,
// then an end by return or by a fatal message.
int endingProgram(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    setProgramDir(qEnvironmentVariable("RINGLOG_CHILD_DIR"));
    setLogFileName(QStringLiteral("lumeport.log"));
    qInstallMessageHandler(logMessageHandler);
    setLogWriterHook(slowBatch);
    const int lines = qEnvironmentVariableIntValue("RINGLOG_CHILD_LINES");
    for (int i = 0; i < lines; ++i)
        TRACE_W(1, "") << numberedLine(i, "warning").left(100);
    // qFatal() hands its message to the installed handler and then aborts, so nothing that
    // normally runs at exit runs here. In the other case main returns with the lines still on
    // their way to the disk.
    if (qEnvironmentVariable("RINGLOG_CHILD_END") == QLatin1String("fatal"))
        qFatal("the end");
    return 0;
}
}

int main(int argc, char *argv[])
{
    // Asked before anything of the test is set up: the child must run only the ending program, or
    // it would run the whole test again and start children of its own.
    if (qEnvironmentVariableIsSet("RINGLOG_CHILD_END"))
        return endingProgram(argc, argv);
    QCoreApplication app(argc, argv);
    tst_RingLog test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ringlog.moc"
