#include "groupcommit.h"

#include "text8bit.h"
#include "trace.h"
#include "tracesneverwait.h"

#include <QSqlError>

#include <utility>

GroupCommit::GroupCommit(QMutex *sqlLock, std::function<QSqlDatabase()> database)
    : m_sqlLock(sqlLock)
    , m_database(std::move(database))
{
}

int GroupCommit::waiting() const
{
    QMutexLocker lock(&m_mutex);
    return m_pending.size();
}

bool GroupCommit::run(const Write &write)
{
    Pending me;
    me.write = &write;
    QMutexLocker lock(&m_mutex);
    m_pending.append(&me);
    while (!me.done) {
        if (m_leading) {
            me.wake.wait(&m_mutex);
            continue;
        }
        m_leading = true;
        lock.unlock();
        // The batch is taken once the SQL lock is ours: whoever comes while
        // it is held elsewhere joins this batch.
        QMutexLocker sql(m_sqlLock);
        lock.relock();
        const QList<Pending *> batch = m_pending.mid(0, MaxBatch);
        m_pending.erase(m_pending.begin(), m_pending.begin() + batch.size());
        lock.unlock();
        {
            // Failures are traced with the SQL lock held, which the main
            // thread and every phone take: such a trace never waits for the log.
            const TracesNeverWait sqlHeld;
            writeBatch(batch);
        }
        sql.unlock();
        lock.relock();
        m_leading = false;
        for (Pending *p : batch) {
            p->done = true;
            if (p != &me)
                p->wake.wakeOne();
        }
        // The next batch is led by the writer that waited longest.
        if (!m_pending.isEmpty())
            m_pending.first()->wake.wakeOne();
    }
    return me.ok;
}

void GroupCommit::writeBatch(const QList<Pending *> &batch)
{
    QSqlDatabase db = m_database();
    // Without a transaction each write commits on its own, as it would alone.
    const bool together = db.transaction();
    for (Pending *p : batch)
        p->ok = (*p->write)(db);
    if (together && !commitOrRollBack(db)) {
        for (Pending *p : batch)
            p->ok = false;
    }
}

bool GroupCommit::commitOrRollBack(QSqlDatabase &db)
{
    if (db.commit())
        return true;
    const QSqlError e = db.lastError();
    TRACE_W(1, "") << QByteArray("driver: ") + to8Bit(e.driverText()) + "database: " + to8Bit(e.databaseText());
    db.rollback();
    return false;
}
