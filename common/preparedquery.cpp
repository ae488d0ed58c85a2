#include "preparedquery.h"

#include <QHash>
#include <QMutex>
#include <QSqlDriver>

namespace {
QMutex cacheMutex;
// By connection name and statement text. Never destroyed, like the
// connections they belong to.
QHash<QString, QSqlQuery *> &cache()
{
    static auto *statements = new QHash<QString, QSqlQuery *>;
    return *statements;
}
}

PreparedQuery::PreparedQuery(const QSqlDatabase &db, const QString &statement)
{
    const QString key = db.connectionName() + QLatin1Char('\n') + statement;
    QMutexLocker lock(&cacheMutex);
    auto it = cache().find(key);
    // A connection removed and added again under its name has a new driver:
    // the old statement no longer runs.
    if (it != cache().end() && (!(*it)->driver() || (*it)->driver() != db.driver())) {
        delete *it;
        cache().erase(it);
        it = cache().end();
    }
    if (it == cache().end()) {
        auto query = std::make_unique<QSqlQuery>(db);
        if (!query->prepare(statement)) {
            m_failed = std::move(query);
            m_query = m_failed.get();
            return;
        }
        it = cache().insert(key, query.release());
    }
    m_query = *it;
}

PreparedQuery::~PreparedQuery()
{
    if (!m_failed)
        m_query->finish();
}

void forgetPreparedQueries()
{
    QMutexLocker lock(&cacheMutex);
    qDeleteAll(cache());
    cache().clear();
}
