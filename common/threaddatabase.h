#ifndef THREADDATABASE_H
#define THREADDATABASE_H

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// The connection the calling thread uses for a named database: in the main
// thread the named connection itself; in any other thread one further
// connection to the same file, with the same settings, that all other
// threads share. It is opened once and kept, so that a phone's handshake
// neither opens a connection nor reads the schema again. Callers hold the
// program's SQL lock around every use, which is also what keeps the threads
// from using the shared connection at the same time.
QSqlDatabase threadDatabase(const QString &name);

// Makes kept a further connection to the named database, as cloneName with
// the same settings, on its first use, and opens it (on the write-ahead log)
// whenever it is closed. The connection outlives the thread that opens it.
// Callers keep kept for the life of the process and let one thread at a time
// through.
void openKeptConnection(QSqlDatabase &kept, const QString &name, const QString &cloneName);

// At a clean exit, once no other thread uses them: closes every connection
// to the named databases, the kept ones included, and puts each file back
// on its own journal, so that the file alone holds every committed row, no
// log is left beside it and a read-only folder can still serve it. The
// caller holds the program's SQL lock.
void closeDatabaseConnections(const QStringList &names);

#endif
