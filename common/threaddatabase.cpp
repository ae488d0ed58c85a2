#include "threaddatabase.h"

#include "preparedquery.h"
#include "readconnection.h"
#include "sqlitejournal.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QSqlDriver>
#include <QThread>

namespace {
QMutex sharedMutex;
// Never destroyed: the connections live as long as the process, and their
// driver must not be torn down after the SQL plugin has gone.
QHash<QString, QSqlDatabase> &shared()
{
    static auto *connections = new QHash<QString, QSqlDatabase>;
    return *connections;
}
}

QSqlDatabase threadDatabase(const QString &name)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        return QSqlDatabase::database(name);

    QMutexLocker lock(&sharedMutex);
    QSqlDatabase &db = shared()[name];
    openKeptConnection(db, name, name + QStringLiteral("@threads"));
    return db;
}

void openKeptConnection(QSqlDatabase &kept, const QString &name, const QString &cloneName)
{
    if (!kept.isValid()) {
        kept = QSqlDatabase::cloneDatabase(name, cloneName);
        kept.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        // It outlives the thread that happens to open it.
        if (kept.driver() && QCoreApplication::instance())
            kept.driver()->moveToThread(QCoreApplication::instance()->thread());
    }
    // The phones' own records: see CommitSync::Fast.
    if (!kept.isOpen() && kept.open())
        useWriteAheadLog(kept, CommitSync::Fast);
}

void closeDatabaseConnections(const QStringList &names)
{
    // Statements still prepared would keep their connection from closing.
    forgetPreparedQueries();
    {
        QMutexLocker lock(&sharedMutex);
        for (const QString &name : names) {
            auto it = shared().find(name);
            if (it != shared().end())
                it->close();
        }
    }
    for (const QString &name : names)
        ReadConnection::closeAll(name);
    // The last connection to the file: it copies the log back and removes it.
    for (const QString &name : names) {
        if (!QSqlDatabase::contains(name))
            continue;
        QSqlDatabase db = QSqlDatabase::database(name, false);
        leaveWriteAheadLog(db);
        db.close();
    }
}
