#include "sqlitejournal.h"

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
