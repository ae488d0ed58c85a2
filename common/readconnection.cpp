#include "readconnection.h"

#include "threaddatabase.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QThread>

#include <array>

namespace {
struct Lanes
{
    std::array<QMutex, ReadConnection::Count> mutexes;
    std::array<QSqlDatabase, ReadConnection::Count> connections;
};

QMutex lanesMutex;
QAtomicInt nextLane;

// Never destroyed, like the threads' shared connections: their driver must
// not be torn down after the SQL plugin has gone.
Lanes &lanesOf(const QString &name)
{
    static auto *all = new QHash<QString, Lanes *>;
    QMutexLocker lock(&lanesMutex);
    Lanes *&lanes = (*all)[name];
    if (!lanes)
        lanes = new Lanes;
    return *lanes;
}
}

ReadConnection::ReadConnection(const QString &name)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        m_db = QSqlDatabase::database(name);
        return;
    }
    Lanes &lanes = lanesOf(name);
    // A free connection if there is one, else wait for one in turn.
    // Unsigned: the counter wraps round in a server that runs for long.
    const uint start = uint(nextLane.fetchAndAddRelaxed(1));
    int lane = -1;
    for (uint i = 0; i < uint(Count) && lane < 0; ++i) {
        const int candidate = int((start + i) % uint(Count));
        if (lanes.mutexes[size_t(candidate)].tryLock())
            lane = candidate;
    }
    if (lane < 0) {
        lane = int(start % uint(Count));
        lanes.mutexes[size_t(lane)].lock();
    }
    m_held = &lanes.mutexes[size_t(lane)];
    QSqlDatabase &db = lanes.connections[size_t(lane)];
    if (!db.isValid() || !db.isOpen()) {
        QMutexLocker lock(&lanesMutex); // cloning reads the named connection's settings
        openKeptConnection(db, name, name + QStringLiteral("@read") + QString::number(lane));
    }
    m_db = db;
}

void ReadConnection::closeAll(const QString &name)
{
    Lanes &lanes = lanesOf(name);
    for (size_t i = 0; i < size_t(Count); ++i) {
        QMutexLocker lane(&lanes.mutexes[i]);
        if (lanes.connections[i].isValid())
            lanes.connections[i].close();
    }
}

ReadConnection::~ReadConnection()
{
    if (m_held)
        m_held->unlock();
}
