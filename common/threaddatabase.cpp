#include "threaddatabase.h"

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
    if (!kept.isOpen() && kept.open())
        useWriteAheadLog(kept);
}
