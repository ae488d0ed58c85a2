#ifndef STANDARDERROR_H
#define STANDARDERROR_H

#include <QByteArray>
#include <QString>

// Writes bytes to standard error in as few write() calls as it takes, with
// no stdio lock: a line from one thread is never split by another's, and
// threads that trace at once do not queue on the stream. Gives up on an
// error other than an interrupted call.
void writeToStandardError(const QByteArray &bytes);

// Echoes a message as the level, its 8-bit text (ending at a NUL, as C's %s
// would end it) and a line feed. The lines of every thread are written
// whole, in the order echoed, by a thread of their own, so that a reader of
// the stream that stalls never holds a thread that traces: past 4 MiB they
// are counted, and "Warning: N lines not echoed" follows once the stream
// takes lines again.
void echoToStandardError(const char *level, const QString &message);
// The program's last line (its fatal message): echoed whatever waits, after
// every line before it; lines echoed later are not.
void echoLastToStandardError(const char *level, const QString &message);
// Returns true once every line echoed before is written; false when the
// stream has taken nothing for a while (BatchWriter::FlushWaitMs).
bool flushStandardError();

// Looks whether standard error is the null device, as for a server started
// in the background: lines echoed there reach no one, and a program need not
// build those it would only echo. Until the first look it is taken as read.
void noteStandardErrorTarget();
bool standardErrorDiscarded();

#endif
