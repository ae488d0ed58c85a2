/*
 * Turns the set conditions into a WHERE text joined by AND and binds their values; both methods
 * must test the same flags so that placeholders and bindings match.
 */
#include "phonefilter.h"

#include <QSqlQuery>
#include <QVariant>
#include <QStringList>

// With hasHwid and hasGroup set and the prefix "I.", the result is " WHERE I.hwid LIKE :hwid AND
// I.Group_Id = :groupId".
QString PhoneFilter::whereClause(const QString &prefix) const
{
    QStringList conditions;
    if (hasHwid)
        conditions << prefix + QStringLiteral("hwid LIKE :hwid");
    if (hasDn)
        conditions << (dn.isEmpty() ? prefix + QStringLiteral("Dn IS NULL") : prefix + QStringLiteral("Dn LIKE :dn"));
    if (hasIp)
        conditions << prefix + QStringLiteral("IPAddr LIKE :ip");
    if (hasGroup)
        conditions << prefix + QStringLiteral("Group_Id = :groupId");
    if (conditions.isEmpty())
        return QString();
    return QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
}

void PhoneFilter::bindValues(QSqlQuery &query) const
{
    if (hasHwid)
        query.bindValue(QStringLiteral(":hwid"), QString(QLatin1Char('%') + hwid + QLatin1Char('%')));
    // An empty dn was written as IS NULL, without a :dn to bind.
    if (hasDn && !dn.isEmpty())
        query.bindValue(QStringLiteral(":dn"), QString(dn + QLatin1Char('%')));
    if (hasIp)
        query.bindValue(QStringLiteral(":ip"), QString(QLatin1Char('%') + ip + QLatin1Char('%')));
    if (hasGroup)
        query.bindValue(QStringLiteral(":groupId"), groupId);
}
