/*
 * Loads paging groups into a list model and translates two columns for display. refresh() empties
 * the model, runs the query under dbMutex and then sets the titles; data() changes only what the
 * view draws.
 */
#include "groupmodel.h"

#include "database.h"
#include "sqltext.h"
#include "trace.h"

#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

GroupsModel::GroupsModel(QObject *parent)
    : QSqlQueryModel(parent)
    , priorityIcon(QStringLiteral(":/new/prefix1/img/good.png"))
{
}

GroupsModel::~GroupsModel() = default;

bool GroupsModel::refresh(const QString &nameText)
{
    clear();
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("local_db")));
    if (nameText.isEmpty()) {
        // The column order is a contract: the titles below, EditGroupImpl and PagingWindow's
        // column settings address columns by number.
        query.prepare(QStringLiteral("SELECT Id, Name, Codec, Priority, Def_Group, IPAddress, Port FROM Groups "));
    } else {
        query.prepare(QStringLiteral("SELECT Id, Name, Codec, Priority, Def_Group, IPAddress, Port FROM Groups "
                                     "WHERE Name LIKE :Name"));
        query.bindValue(QStringLiteral(":Name"), beginsWithPattern(nameText));
    }
    {
        QMutexLocker lock(&dbMutex);
        query.exec();
        // setQuery() fetches rows from the database, so it stays under the lock with exec(). After
        // a failed exec() it carries the query's error into the model, where it is tested below.
        setQuery(query);
    }
    if (lastError().isValid()) {
        TRACE_W(1, "") << sqlFailureText(lastError());
        TRACE(1, "") << "Error of getting data from \"Groups\" table";
        return false;
    }
    const char *titles[] = {"Id", "Name", "Codec", "Priority", "Default Group", "TLAN IP", "Audo port"};
    // clear() dropped the titles, and setHeaderData() refuses a column the model does not have, so
    // they are set after each successful query.
    for (int column = 0; column < 7; ++column)
        setHeaderData(column, Qt::Horizontal, tr(titles[column]), Qt::EditRole);
    return true;
}

QVariant GroupsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const QString text = QSqlQueryModel::data(index, Qt::DisplayRole).toString();
    // By name on every call: the mapping follows the columns of the query.
    const int column = index.column();
    // Only the display and decoration roles differ: record() reads through data() with the edit
    // role, so the editor still gets the raw T or F.
    if (column == record().indexOf(QStringLiteral("Priority"))) {
        if (role == Qt::DecorationRole && text == QLatin1String("T"))
            return priorityIcon;
        if (role == Qt::DisplayRole)
            return QString();
    }
    if (column == record().indexOf(QStringLiteral("Codec")) && role == Qt::DisplayRole) {
        switch (text.toInt()) {
        case 0:
            return QStringLiteral("G.711");
        case 4:
            return QStringLiteral("G.723");
        case 18:
            return QStringLiteral("G.729");
        default:
            return text;
        }
    }
    return QSqlQueryModel::data(index, role);
}
