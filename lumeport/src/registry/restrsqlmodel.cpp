/*
 * Lists the AppRestriction rows of one application with their model names, and shows the Allowed
 * value as a coloured Yes or No. refresh runs the query and loads its rows under dbMutex; data
 * then changes only how that column is displayed, not the value held.
 */
#include "restrsqlmodel.h"

#include "database.h"
#include "sqlerrortext.h"
#include "trace.h"

#include <QBrush>
#include <QSqlQuery>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlRecord>

RestrSqlModel::RestrSqlModel(QObject *parent)
    : QSqlQueryModel(parent)
{
    TRACE(0, "");
}

RestrSqlModel::~RestrSqlModel()
{
    TRACE(0, "");
}

bool RestrSqlModel::refresh(int id)
{
    clear();
    {
        QMutexLocker lock(&dbMutex);
        QSqlQuery query(QSqlDatabase::database(QStringLiteral("local_db")));
        query.prepare(QStringLiteral("SELECT M.Model, A.Allowed FROM AppRestriction A JOIN Models M "
                                     "ON (A.Model_Id = M.Id) WHERE App_Id = :App_Id "));
        query.bindValue(QStringLiteral(":App_Id"), id);
        query.exec();
        // Takes over the error of a failed exec, which lastError() reports below.
        setQuery(query);
        while (canFetchMore())
            fetchMore();
    }
    if (lastError().isValid()) {
        TRACE_W(1, "") << sqlErrorText(lastError());
        return false;
    }
    setHeaderData(0, Qt::Horizontal, tr("Model"), Qt::EditRole);
    setHeaderData(1, Qt::Horizontal, tr("Allowed"), Qt::EditRole);
    return true;
}

QVariant RestrSqlModel::data(const QModelIndex &index, int role) const
{
    if (index.isValid() && index.column() == record().indexOf(QStringLiteral("Allowed"))) {
        // Read through the base class to get the stored value instead of the translated text. Only
        // "1" counts as allowed; 0 or NULL gives a red No.
        const bool yes = QSqlQueryModel::data(index, Qt::DisplayRole).toString() == QLatin1String("1");
        if (role == Qt::ForegroundRole)
            return QBrush(yes ? Qt::darkGreen : Qt::red);
        if (role == Qt::DisplayRole)
            return yes ? tr("Yes") : tr("No");
    }
    return QSqlQueryModel::data(index, role);
}

bool RestrSqlModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // The base implementation stores nothing and returns false, so the list is read-only.
    return QAbstractItemModel::setData(index, value, role);
}
