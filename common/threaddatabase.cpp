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
    auto it = shared().find(name);
    if (it == shared().end()) {
        QSqlDatabase db = QSqlDatabase::cloneDatabase(name, name + QStringLiteral("@threads"));
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        // It outlives the thread that happens to open it.
        if (db.driver())
            db.driver()->moveToThread(app->thread());
        it = shared().insert(name, db);
    }
    if (!it->isOpen() && it->open())
        useWriteAheadLog(*it);
    return *it;
}
