/*
 * Serves the rows of Urls to the URL list. refresh reruns the query, loads the full result and
 * names the headings; data then passes values through, except in the Selected column, where it
 * swaps the text for a pixmap. Headings are matched by position, so they rely on the table's
 * column order.
 */
#include "ipadrmodel.h"

#include "database.h"
#include "sqltext.h"
#include "trace.h"

#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

IpAdrModel::IpAdrModel(QObject *parent)
    : QSqlQueryModel(parent)
    , selectedPixmap(QStringLiteral(":/new/prefix1/img/good.png"))
{
}

IpAdrModel::~IpAdrModel() = default;

bool IpAdrModel::refresh(const QString &filter)
{
    clear();
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("local_db")));
    if (filter.isEmpty()) {
        query.prepare(QStringLiteral("SELECT * FROM Urls "));
    } else {
        query.prepare(QStringLiteral("SELECT * FROM Urls WHERE Url LIKE :Url "));
        query.bindValue(QStringLiteral(":Url"), containsPattern(filter));
    }
    {
        // The lock also covers the fetching, because the model reads rows in batches from the
        // still open statement.
        QMutexLocker lock(&dbMutex);
        query.exec();
        setQuery(query);
        // The window picks rows by number (the last one, the same position).
        while (canFetchMore())
            fetchMore();
    }
    // setQuery hands the query's error to the model, so a failed exec is noticed here.
    if (lastError().isValid()) {
        TRACE_W(1, "") << sqlFailureText(lastError());
        TRACE(1, "") << "Error of getting data from \"Urls\" table";
        return false;
    }
    // Column 12 (goBtn) keeps the column's own name.
    static const char *const titles[] = {"Id",      "Alias", "Url",  "Default", "modifyUrl", "Toolbar location",
                                         "address Line", "home", "stop", "reload", "back", "forward",
                                         nullptr, "Progress bar", "Zoom Factor", "Zoom Value"};
    for (int column = 0; column < 16; ++column) {
        if (titles[column])
            setHeaderData(column, Qt::Horizontal, tr(titles[column]), Qt::EditRole);
    }
    return true;
}

QVariant IpAdrModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    // By name: the mark follows the column wherever the table has it.
    if (index.column() == record().indexOf(QStringLiteral("Selected"))) {
        if (role == Qt::DisplayRole)
            return QString();
        if (role == Qt::DecorationRole) {
            bool ok = false;
            // Asks the base class because this override answers DisplayRole with empty text. A
            // stored 1 gives the pixmap; 0 or NULL falls through to the base, which has no
            // decoration.
            const int value = QSqlQueryModel::data(index, Qt::DisplayRole).toString().toInt(&ok);
            if (ok && value == 1)
                return selectedPixmap;
        }
    }
    return QSqlQueryModel::data(index, role);
}
