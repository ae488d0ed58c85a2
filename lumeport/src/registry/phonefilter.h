#ifndef PHONEFILTER_H
#define PHONEFILTER_H

#include <QString>

class QSqlQuery;

// Conditions that a listed phone must all meet. The texts are administrator
// input: they reach SQL only as bound LIKE patterns, never as statement text.
struct PhoneFilter
{
    bool hasHwid = false; // hwid contains hwid
    QString hwid;
    bool hasDn = false; // Dn begins with dn, or Dn IS NULL when dn is empty
    QString dn;
    bool hasIp = false; // IPAddr contains ip
    QString ip;
    bool hasGroup = false; // Group_Id equals groupId
    int groupId = 0;

    bool isEmpty() const { return !hasHwid && !hasDn && !hasIp && !hasGroup; }
    // " WHERE ..." over the IPSets columns (qualified with prefix, e.g. "I."),
    // or an empty text for an empty filter.
    QString whereClause(const QString &prefix = QString()) const;
    // Binds the values of the placeholders that whereClause wrote.
    void bindValues(QSqlQuery &query) const;
};

#endif
