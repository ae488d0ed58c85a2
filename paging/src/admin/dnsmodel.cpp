/*
 * Shows the Mode column as words and passes everything else through unchanged.
 */
#include "dnsmodel.h"

#include <QSqlRecord>

DirNumModel::DirNumModel(QObject *parent)
    : QSqlQueryModel(parent)
{
}

QVariant DirNumModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    // Only the display role is changed: record() reads through data() with the edit role, so
    // EditDnImpl still gets the raw number.
    if (role == Qt::DisplayRole && index.column() == record().indexOf(QStringLiteral("Mode"))) {
        const QString text = QSqlQueryModel::data(index, Qt::DisplayRole).toString();
        // NULL converts to 0 and shows as receiver only; a 5 shows as 5.
        switch (text.toInt()) {
        case 0:
            return tr("Receiver only");
        case 1:
            return tr("Sender and Receiver");
        default:
            return text;
        }
    }
    return QSqlQueryModel::data(index, role);
}
