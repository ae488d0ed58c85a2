#ifndef SQLITEJOURNAL_H
#define SQLITEJOURNAL_H

class QSqlDatabase;

// Puts an open SQLite connection on the write-ahead log with
// synchronous=NORMAL: a commit is an append to the log rather than a synced
// rewrite of the journal, readers do not wait for the writer, and every
// committed transaction still survives a crash of the program (only a power
// failure may take the last ones). The log mode stays with the file; the
// synchronous level is the connection's own, so every opening sets both.
// A file that cannot take the log (read-only, no shared memory) keeps its
// own journal.
void useWriteAheadLog(const QSqlDatabase &db);

// SQLite counts every allocation under one process-wide mutex; with many
// threads reading at once that mutex, not the reads, sets the pace. Only
// before the first connection opens; false when SQLite refused.
bool turnOffSqliteMemoryStatistics();

#endif
