#include "sqlitejournal.h"

#include <sqlite3.h>

#include <QSqlDatabase>
#include <QSqlQuery>

void useWriteAheadLog(const QSqlDatabase &db)
{
    if (!db.isOpen())
        return;
    QSqlQuery query(db);
    query.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    query.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
}

bool turnOffSqliteMemoryStatistics()
{
    return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
}
