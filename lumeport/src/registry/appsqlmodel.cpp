/*
 * Reads the Applications table over the shared local_db connection and shapes its values for a
 * view. The constructor runs no query, so the model is empty until refresh() is called; data()
 * then turns icons and flags into what each role needs.
 */
#include "appsqlmodel.h"

#include "database.h"
#include "sqlerrortext.h"
#include "trace.h"

#include <QBrush>
#include <QPixmap>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>

AppSqlModel::AppSqlModel(QObject *parent)
    : QSqlQueryModel(parent)
{
    TRACE(0, "");
}

AppSqlModel::~AppSqlModel()
{
    TRACE(0, "");
}

bool AppSqlModel::refresh()
{
    clear();
    {
        QMutexLocker lock(&dbMutex);
        setQuery(QStringLiteral("SELECT * FROM Applications ORDER BY AppId"),
                 QSqlDatabase::database(QStringLiteral("local_db")));
        // Every row now, under the lock: the phone threads share the connection.
        while (canFetchMore())
            fetchMore();
    }
    if (lastError().isValid()) {
        TRACE_W(1, "") << sqlErrorText(lastError());
        return false;
    }
    const char *titles[] = {"Application ID", "Connection info", "Name", "Left softkey",
                            "Right softkey", "Sticky", "Default", "Icon"};
    // Column 0 keeps its database name, hence the shift: titles[0] belongs to column 1.
    for (int c = 1; c <= 8 && c < columnCount(); ++c)
        setHeaderData(c, Qt::Horizontal, tr(titles[c - 1]), Qt::EditRole);
    return true;
}

QVariant AppSqlModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QSqlQueryModel::data(index, role);
    const QVariant value = QSqlQueryModel::data(index, Qt::DisplayRole);
    const QString text = value.toString();
    const QSqlRecord rec = record();

    // A non-empty binary field becomes a picture, and its display text is blanked so that raw
    // bytes do not appear beside it.
    if (rec.field(index.column()).type() == QVariant::ByteArray && !value.toByteArray().isEmpty()) {
        if (role == Qt::DecorationRole) {
            QPixmap pixmap;
            pixmap.loadFromData(value.toByteArray());
            return pixmap;
        }
        if (role == Qt::DisplayRole)
            return QString();
    }
    // The columns are found by name, so their position may change. Whatever is not "1", NULL
    // included, reads as No.
    if (index.column() == rec.indexOf(QStringLiteral("StickyApp"))
        || index.column() == rec.indexOf(QStringLiteral("DefaultApp"))) {
        if (role == Qt::ForegroundRole)
            return QBrush(Qt::darkGreen);
        if (role == Qt::DisplayRole)
            return text == QLatin1String("1") ? tr("Yes") : tr("No");
    }
    return QSqlQueryModel::data(index, role);
}

// The base implementation called here stores nothing and returns false.
bool AppSqlModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    return QAbstractItemModel::setData(index, value, role);
}
