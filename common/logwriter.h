#ifndef LOGWRITER_H
#define LOGWRITER_H

#include <QMutex>
#include <QString>

// Beyond this size the log file is overwritten in a ring.
constexpr qint64 LogRingLimit = 0x4FFFFF;

extern quint64 logFileCurrentPos;
extern QMutex logMutex;

// The log file's name in the program's folder ("lumeport.log", "notepad.log", ...).
void setLogFileName(const QString &name);
QString logFileName();

// Writes one line (without its line end) to the log file. Lines are encoded
// as 8-bit text; the position advances by the bytes actually written.
void writeLogLine(const QString &line);
// The same, written by the log's own thread in batches, in the order queued;
// a caller waits only while the writer is far behind.
void queueLogLine(const QString &line);
// Returns once every queued line is in the file.
void flushLogLines();

// "dd.MM.yy hh:mm:ss:zzz\t" followed by the message, as the handlers log it.
QString logTimeStamped(const QString &message);

#endif
