/*
 * Loads the paging groups of one directory number from the local database and shows their priority
 * as an icon. refresh runs the query under dbMutex and installs the result, which stays a snapshot
 * until the next call; data alters the Priority column alone and leaves the other cells to the
 * base class.
 */
#include "pagegroupsmodel.h"

#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include "database.h"
#include "sqltext.h"
#include "trace.h"

PageGroupsModel::PageGroupsModel(QObject *parent)
    : QSqlQueryModel(parent)
    , priorityIcon(QStringLiteral(":/new/prefix1/img/good.png"))
{
}

PageGroupsModel::~PageGroupsModel() = default;

bool PageGroupsModel::refresh(const QString &dn)
{
    clear();
    QMutexLocker lock(&dbMutex);
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("local_db")));
    query.prepare(QStringLiteral(
        "SELECT G.Id, G.Name, G.Priority, G.Codec, D.Mode, G.IPAddress, G.Port "
        "FROM Groups G JOIN DNs D ON (G.Id = D.Group_Id) WHERE (D.DN = :Dn) ORDER BY G.Name ASC"));
    query.bindValue(QStringLiteral(":Dn"), dn);
    // The result needs no test here: setQuery takes over the error of a failed query, and
    // lastError() reports it below.
    query.exec();
    setQuery(query);
    if (lastError().isValid()) {
        TRACE_W(1, "") << sqlFailureText(lastError());
        TRACE(1, "") << "Error of getting data from \"Groups\" table";
        return false;
    }
    lock.unlock();
    const char *titles[] = {"Id", "Name", "Priority", "Codec", "Mode", "IPAddress", "Port"};
    for (int column = 0; column < 7; ++column)
        setHeaderData(column, Qt::Horizontal, tr(titles[column]), Qt::EditRole);
    return true;
}

QVariant PageGroupsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.column() < 0 || !index.model())
        return QVariant();
    if (index.column() == record().indexOf(QStringLiteral("Priority"))) {
        const bool priority = QSqlQueryModel::data(index, Qt::DisplayRole).toString() == QLatin1String("T");
        if (role == Qt::DecorationRole && priority)
            return priorityIcon;
        // Blanks the text beside the icon for display only. QSqlQueryModel::record reads cells
        // with EditRole, so a caller that takes the row as a record still gets the stored "T".
        if (role == Qt::DisplayRole)
            return QString();
    }
    return QSqlQueryModel::data(index, role);
}
