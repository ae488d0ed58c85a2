#ifndef SQLITEJOURNAL_H
#define SQLITEJOURNAL_H

class QSqlDatabase;
class QString;

// How far a commit on a connection goes before it returns.
enum class CommitSync {
    // Synced to the disk: what a person is told is saved survives a power
    // failure. One sync of the log per commit.
    Durable,
    // Only handed to the operating system: survives a crash of the program,
    // a power failure may take the last commits. For records that are
    // written again anyway (a phone's own record at its next connection, the
    // live sessions) and that come too fast for a sync each.
    Fast,
};

// Puts an open SQLite connection on the write-ahead log: a commit is an
// append to the log rather than a rewrite of the journal, and readers do not
// wait for the writer. The log mode stays with the file; the sync level is
// the connection's own, so every opening sets both. A file that cannot take
// the log (read-only, no shared memory) keeps its own journal.
void useWriteAheadLog(const QSqlDatabase &db, CommitSync sync);

// Puts the file of a connection back on its own journal, copying the log
// back into it and removing it; only the last connection to the file can.
// A file in write-ahead log mode can be read only where its folder can be
// written, so a clean exit leaves it in the mode any reader can use.
void leaveWriteAheadLog(const QSqlDatabase &db);

// Why the database file at path cannot be read where it lies, or empty when
// nothing is known: a folder that cannot be written holding a file in
// write-ahead log mode without the log's shared-memory file, which reading
// it would have to create.
QString unreadableLogReason(const QString &path);

// SQLite counts every allocation under one process-wide mutex; with many
// threads reading at once that mutex, not the reads, sets the pace. Only
// before the first connection opens; false when SQLite refused.
bool turnOffSqliteMemoryStatistics();

#endif
