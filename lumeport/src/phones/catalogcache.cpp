#include "catalogcache.h"

#include "database.h"
#include "preparedquery.h"
#include "readconnection.h"
#include "threaddatabase.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>

namespace {
const QString DatabaseName = QStringLiteral("local_db");

struct Kept
{
    QMutex mutex;
    qint64 version = -1;
    qint64 bytes = 0;
    QHash<QString, CatalogCache::Rows> rows;
};

// Never destroyed: phone threads may still read while the program exits.
Kept &kept()
{
    static auto *cache = new Kept;
    return *cache;
}

// The data version of the connection that writes the phones' records (the
// one the phone threads share), or -1 when it cannot be read now: a phone
// reads beside whoever holds the SQL lock (the console's views, a batch of
// phone records) rather than queue behind it.
qint64 writerVersion()
{
    if (!dbMutex.tryLock())
        return -1;
    qint64 version = -1;
    {
        PreparedQuery query(threadDatabase(DatabaseName), QStringLiteral("PRAGMA data_version"));
        if (query->exec() && query->next())
            version = query->value(0).toLongLong();
    }
    dbMutex.unlock();
    return version;
}

QString keyOf(const QString &statement, const QVariantList &values)
{
    QString key = statement;
    for (const QVariant &value : values) {
        key += QLatin1Char('\x1f');
        key += value.isNull() ? QStringLiteral("null") : QString::number(value.userType()) + QLatin1Char(':')
                + value.toString();
    }
    return key;
}

qint64 sizeOf(const CatalogCache::Rows &rows)
{
    qint64 size = 0;
    for (const QVariantList &row : rows) {
        for (const QVariant &value : row)
            size += value.userType() == QMetaType::QByteArray ? value.toByteArray().size()
                                                              : value.toString().size() * 2 + 16;
    }
    return size;
}

bool run(const QString &statement, const QVariantList &values, CatalogCache::Rows &rows, QSqlError *error)
{
    rows.clear();
    ReadConnection reader(DatabaseName);
    PreparedQuery query(reader.database(), statement);
    query->setForwardOnly(true);
    for (int i = 0; i < values.size(); ++i)
        query->bindValue(i, values.at(i));
    if (!query->exec()) {
        if (error)
            *error = query->lastError();
        return false;
    }
    const int columns = query->record().count();
    while (query->next()) {
        QVariantList row;
        row.reserve(columns);
        for (int c = 0; c < columns; ++c)
            row.append(query->value(c));
        rows.append(row);
    }
    return true;
}
}

std::function<void()> CatalogCache::afterRead;

bool CatalogCache::select(const QString &statement, const QVariantList &values, Rows &rows, QSqlError *error)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        return run(statement, values, rows, error);

    // The version only grows: a reader that took it before another's newer
    // one neither drops what that one keeps nor keeps what it reads.
    const qint64 version = writerVersion();
    const QString key = keyOf(statement, values);
    Kept &cache = kept();
    {
        QMutexLocker lock(&cache.mutex);
        if (version > cache.version) {
            cache.rows.clear();
            cache.bytes = 0;
            cache.version = version;
        }
        const auto it = cache.rows.constFind(key);
        if (version >= 0 && version == cache.version && it != cache.rows.constEnd()) {
            rows = *it;
            return true;
        }
    }
    // Read after the version was: what it returns is at least as new.
    if (!run(statement, values, rows, error))
        return false;
    if (afterRead)
        afterRead();
    if (version < 0)
        return true;
    const qint64 size = sizeOf(rows) + key.size() * 2;
    QMutexLocker lock(&cache.mutex);
    if (cache.version != version || size > MaxBytes)
        return true;
    if (cache.rows.size() >= MaxEntries || cache.bytes + size > MaxBytes) {
        cache.rows.clear();
        cache.bytes = 0;
    }
    if (!cache.rows.contains(key)) {
        cache.rows.insert(key, rows);
        cache.bytes += size;
    }
    return true;
}
