#ifndef GROUPCOMMIT_H
#define GROUPCOMMIT_H

#include <QList>
#include <QMutex>
#include <QSqlDatabase>
#include <QWaitCondition>

#include <functional>

// Writes that many threads make at once, each of which would take the
// program's SQL lock and commit on its own. The first writer to find no
// batch running takes the lock once for every write waiting by then and
// commits them in one transaction; the others wait for that commit. A
// building's phones recording themselves together then queue on the lock
// once a batch instead of once a phone.
class GroupCommit
{
public:
    // A write runs in the thread of whoever leads its batch, with the SQL
    // lock held; it returns whether its own statements succeeded.
    using Write = std::function<bool(const QSqlDatabase &db)>;

    GroupCommit(QMutex *sqlLock, std::function<QSqlDatabase()> database);
    GroupCommit(const GroupCommit &) = delete;
    GroupCommit &operator=(const GroupCommit &) = delete;

    // Runs write together with the writes of other threads waiting now. True
    // only when write succeeded and its transaction was committed.
    bool run(const Write &write);

    // Writes queued and not yet taken into a batch.
    int waiting() const;

    // Commits the transaction open on db; when that fails, traces why and
    // rolls it back. True when it was committed.
    static bool commitOrRollBack(QSqlDatabase &db);

    // Writes in one transaction at most: the lock is held for one batch.
    static constexpr int MaxBatch = 256;

private:
    struct Pending
    {
        const Write *write = nullptr;
        bool ok = false;
        bool done = false;
        QWaitCondition wake;
    };
    // With the SQL lock held.
    void writeBatch(const QList<Pending *> &batch);

    QMutex *m_sqlLock;
    std::function<QSqlDatabase()> m_database;
    mutable QMutex m_mutex;
    QList<Pending *> m_pending;
    bool m_leading = false;
};

#endif
