#ifndef THREADDATABASE_H
#define THREADDATABASE_H

#include <QSqlDatabase>
#include <QString>

// A connection may only be used by the thread that opened it. This returns the
// named connection in the main thread, and in any other thread a clone of it
// (same file, same settings) that belongs to the calling thread. The caller
// still holds the program's SQL lock around every use.
QSqlDatabase threadDatabase(const QString &name);

// Closes and removes the calling thread's clones; a worker thread calls it
// before it ends.
void releaseThreadDatabases();

#endif
