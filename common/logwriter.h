#ifndef LOGWRITER_H
#define LOGWRITER_H

#include <QMutex>
#include <QString>

class QSettings;

// Beyond this size the log file is overwritten in a ring.
constexpr qint64 LogRingLimit = 0x4FFFFF;

extern quint64 logFileCurrentPos;
// Never destroyed: at exit the log's writer may be stuck in a write to a
// file that has stopped answering, holding it.
extern QMutex &logMutex;

// The log file's name in the program's folder ("lumeport.log", "notepad.log", ...).
void setLogFileName(const QString &name);
QString logFileName();

// Writes one line (without its line end) to the log file. Lines are encoded
// as 8-bit text; the position advances by the bytes actually written.
void writeLogLine(const QString &line);
// The same, written by the log's own thread in batches, in the order queued.
// While 4 MiB wait for the disk, a caller waits for room at most
// LogRoomWaitMs, and the main thread not at all: past that its line is
// dropped, and "N log lines dropped" is written once the writer has caught up.
void queueLogLine(const QString &line);
// The program's last line (its fatal message): queued whatever waits, after
// every line before it; lines queued later are not written.
void queueLastLogLine(const QString &line);
// Returns true once every queued line is in the file; false when the file
// has taken nothing for a while (BatchWriter::FlushWaitMs).
bool flushLogLines();
// At exit, once no thread traces any more: once every queued line is in the
// file, the position after the last one is saved as "logFileCurrentPos".
void saveLogPosition(QSettings &settings);

// Ends the program at once (abnormally), once the lines queued for the log
// and for standard error are written, or each has taken nothing for a while.
[[noreturn]] void abortWithLinesWritten();

// A disk that is merely slow frees room within this; past it a thread that
// traces is held back no longer.
constexpr int LogRoomWaitMs = 100;
// For a test: how long a caller other than the main thread waits for room.
void setLogRoomWait(int ms);

// Called by the log's writer before it writes each batch, in its thread and
// with no lock held: a test stands a slow disk there.
void setLogWriterHook(void (*hook)());

// "dd.MM.yy hh:mm:ss:zzz\t" followed by the message, as the handlers log it.
QString logTimeStamped(const QString &message);

#endif
