#ifndef STANDARDERROR_H
#define STANDARDERROR_H

#include <QByteArray>

// Writes bytes to standard error in as few write() calls as it takes, with
// no stdio lock: a line from one thread is never split by another's, and
// threads that trace at once do not queue on the stream. Gives up on an
// error other than an interrupted call.
void writeToStandardError(const QByteArray &bytes);

#endif
