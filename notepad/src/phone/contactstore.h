#ifndef CONTACTSTORE_H
#define CONTACTSTORE_H

#include <QString>

class QSqlQueryModel;

// The write side of a phone's contact book and the list query, on the
// connection "local_db". Every value is bound; every statement runs under
// dbMutex. The session id only names the session in trace lines.
class ContactStore
{
public:
    // Inserts a contact under dn, adding dn to DirNumbers when it is absent.
    static bool addContact(const QString &dn, const QString &name, const QString &phone, const QString &sessionId);
    static bool updateContact(int contactId, const QString &name, const QString &phone, const QString &sessionId);
    static bool deleteContact(int contactId, const QString &sessionId);

    // Fills the model with Id, Dn_Id, Name, Phone, DN of the contacts of dn
    // whose name begins with search (any case), ordered by name and phone.
    // False, with the two warning lines written, when the query fails.
    static bool selectContacts(QSqlQueryModel *model, const QString &dn, const QString &search, const QString &sessionId);

    // The LIKE pattern of a search text: double quotes dropped, a trailing
    // '%', upper case; a typed '%' or '_' stays a wildcard.
    static QString searchPattern(const QString &search);
};

#endif
