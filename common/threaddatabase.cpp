#include "threaddatabase.h"

#include <QCoreApplication>
#include <QMutex>
#include <QStringList>
#include <QThread>
#include <QThreadStorage>
#include <QVariant>

namespace {
QThreadStorage<QStringList *> clones;
QMutex cloneMutex;
}

QSqlDatabase threadDatabase(const QString &name)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        return QSqlDatabase::database(name);

    const QString cloneName = name + QStringLiteral("@") + QString::number(quintptr(QThread::currentThreadId()), 16);
    if (!clones.hasLocalData())
        clones.setLocalData(new QStringList);
    if (!clones.localData()->contains(cloneName)) {
        QMutexLocker lock(&cloneMutex);
        if (QSqlDatabase::contains(cloneName))
            QSqlDatabase::removeDatabase(cloneName);
        QSqlDatabase db = QSqlDatabase::cloneDatabase(name, cloneName);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        db.open();
        clones.localData()->append(cloneName);
        return db;
    }
    QSqlDatabase db = QSqlDatabase::database(cloneName);
    return db;
}

void releaseThreadDatabases()
{
    if (!clones.hasLocalData())
        return;
    const QStringList names = *clones.localData();
    clones.localData()->clear();
    QMutexLocker lock(&cloneMutex);
    for (const QString &n : names) {
        {
            QSqlDatabase db = QSqlDatabase::database(n, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(n);
    }
}
