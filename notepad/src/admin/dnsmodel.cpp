/*
 * Runs a query on DirNumbers and serves its rows to a view. refresh empties the model, queries
 * under dbMutex and names the columns once the query has succeeded.
 */
#include "dnsmodel.h"

#include "database.h"
#include "sqltext.h"
#include "trace.h"

#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

DirNumModel::DirNumModel(QObject *parent)
    : QSqlQueryModel(parent)
{
}

DirNumModel::~DirNumModel() = default;

bool DirNumModel::refresh(const QString &filter)
{
    clear();
    {
        QMutexLocker lock(&dbMutex);
        QSqlQuery query(QSqlDatabase::database(QStringLiteral("local_db")));
        if (filter.isEmpty()) {
            query.prepare(QStringLiteral("SELECT * FROM DirNumbers"));
        } else {
            query.prepare(QStringLiteral("SELECT * FROM DirNumbers WHERE DN LIKE :Dn"));
            query.bindValue(QStringLiteral(":Dn"), beginsWithPattern(filter));
        }
        query.exec();
        // The result of exec() is not looked at here: setQuery takes over the query's error, and
        // lastError() reports it below.
        setQuery(query);
    }
    if (lastError().isValid()) {
        TRACE_W(1, "") << sqlFailureText(lastError());
        TRACE(1, "") << "Error of getting data from \"DirNumbers\" table";
        return false;
    }
    // clear() dropped the headers too, so they are set after each successful query; 0 and 1 follow
    // the table's column order.
    setHeaderData(0, Qt::Horizontal, tr("Id"), Qt::EditRole);
    setHeaderData(1, Qt::Horizontal, tr("DN"), Qt::EditRole);
    return true;
}

QVariant DirNumModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.column() < 0)
        return QVariant();
    return QSqlQueryModel::data(index, role);
}
