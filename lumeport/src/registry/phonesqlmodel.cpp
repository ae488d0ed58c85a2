/*
 * Lists phones through a joined SELECT and moves or deletes them in bulk by filter, not by
 * selected row. refresh stores the filter that UpdateGroup and DelRecords turn into their own
 * WHERE; before the first refresh it is empty and they cover the whole IPSets table. The changes
 * take dbMutex only after the user has answered, so an open question does not hold the lock. They
 * do not reload the rows: the list stays as it was until the next refresh.
 */
#include "phonesqlmodel.h"

#include "confirmquestion.h"
#include "csession.h"
#include "database.h"
#include "sqlerrortext.h"
#include "trace.h"

#include <QApplication>
#include <QBrush>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

PhoneSqlModel::PhoneSqlModel(QObject *parent)
    : QSqlQueryModel(parent)
{
    TRACE(0, "");
}

PhoneSqlModel::~PhoneSqlModel()
{
    TRACE(0, "");
}

bool PhoneSqlModel::refresh(const PhoneFilter &filter)
{
    clear();
    m_Filter = filter;
    {
        QMutexLocker lock(&dbMutex);
        QSqlQuery query(QSqlDatabase::database(QStringLiteral("local_db")));
        // The column order matters, since EditSetsImpl hides columns 0 and 6 by number. The inner
        // joins leave out a phone without a matching model or group.
        query.prepare(QStringLiteral("SELECT I.Id AS Id, I.hwid AS hwid, I.Dn AS Dn, M.Model AS Model, "
                                     "I.IPAddr AS IPAddr, G.Name AS Name, I.UpdateTime AS UpdateTime "
                                     "FROM IPSets I JOIN Models M ON (I.rType = M.Id) "
                                     "JOIN AppGroups G ON (I.Group_Id = G.Id)")
                      + filter.whereClause(QStringLiteral("I.")) + QStringLiteral(" ORDER BY I.hwid, I.Dn"));
        filter.bindValues(query);
        // The result is not tested here: setQuery carries the error of a failed exec into
        // lastError(), read below.
        query.exec();
        setQuery(std::move(query));
        // The model may load rows in portions. Loading them all here keeps later scrolling from
        // reading the database without the lock.
        while (canFetchMore())
            fetchMore();
    }
    if (lastError().isValid()) {
        TRACE_W(1, "") << sqlErrorText(lastError());
        clear();
        return false;
    }
    const char *titles[] = {"Id", "Hardware ID", "Dn", "Model", "IP Address", "Group", "Update Time"};
    // Headers can be set only for columns the model has, so this follows setQuery.
    for (int c = 0; c < 7; ++c)
        setHeaderData(c, Qt::Horizontal, tr(titles[c]), Qt::EditRole);
    return true;
}

bool PhoneSqlModel::UpdateGroup(int groupId)
{
    if (groupId < 1) {
        TRACE_W(1, "") << "Incorrect groupID value";
        return false;
    }
    if (!confirmQuestion(QApplication::activeWindow(), tr("Do you want to update group")))
        return false;
    QMutexLocker lock(&dbMutex);
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("local_db")));
    // The name :newGroup differs from the filter's :groupId because both can occur: moving group 3
    // to 5 binds 3 to :groupId and 5 to :newGroup.
    query.prepare(QStringLiteral("UPDATE IPSets SET Group_Id = :newGroup") + m_Filter.whereClause());
    query.bindValue(QStringLiteral(":newGroup"), groupId);
    m_Filter.bindValues(query);
    if (!query.exec()) {
        TRACE_W(1, "") << sqlErrorText(query.lastError());
        TRACE(1, "") << "Unable to update IPSets table";
        return false;
    }
    return true;
}

bool PhoneSqlModel::DelRecords()
{
    if (!confirmQuestion(QApplication::activeWindow(), tr("Do you want to delete all selected records")))
        return false;
    QMutexLocker lock(&dbMutex);
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("local_db")));
    query.prepare(QStringLiteral("DELETE FROM IPSets") + m_Filter.whereClause());
    m_Filter.bindValues(query);
    if (!query.exec()) {
        TRACE_W(1, "") << sqlErrorText(query.lastError());
        TRACE(1, "") << "Unable to delete data from IPSets table";
        return false;
    }
    CSession::sleepMs(500);
    return true;
}

bool PhoneSqlModel::DelRecord(const QSqlRecord &record)
{
    if (!confirmQuestion(QApplication::activeWindow(),
                         tr("Do you want to delete \"%1\" IP Set").arg(record.value(1).toString())))
        return false;
    QMutexLocker lock(&dbMutex);
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("local_db")));
    query.prepare(QStringLiteral("DELETE FROM IPSets WHERE Id = :Id "));
    query.bindValue(QStringLiteral(":Id"), record.value(0).toInt());
    if (!query.exec()) {
        TRACE_W(1, "") << sqlErrorText(query.lastError());
        TRACE(1, "") << "Unable to delete data from IPSets table";
        return false;
    }
    return true;
}

// The Dn column is found by name; a cleared model gives -1, which matches no valid index.
QVariant PhoneSqlModel::data(const QModelIndex &index, int role) const
{
    if (role == Qt::ForegroundRole && index.isValid() && index.column() == record().indexOf(QStringLiteral("Dn")))
        return QBrush(Qt::blue);
    return QSqlQueryModel::data(index, role);
}

bool PhoneSqlModel::setData(const QModelIndex &, const QVariant &, int)
{
    return false;
}

// The base flags lack ItemIsEditable, so views open no editor on a cell.
Qt::ItemFlags PhoneSqlModel::flags(const QModelIndex &index) const
{
    return QAbstractItemModel::flags(index);
}
