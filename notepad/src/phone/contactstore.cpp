/*
 * Keeps contacts in two joined tables: a Contacts row points through Dn_Id to the DirNumbers row
 * of the number that owns it. An addition therefore settles the DirNumbers row first and inserts
 * the contact with its Id, while update and deletion go by the contact's own Id. The list query
 * joins the tables again and hands the result to a Qt model. Failures are traced and come back as
 * false; nothing is thrown here.
 */
#include "contactstore.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QSqlRecord>
#include <QVariant>

#include "database.h"
#include "sqltext.h"
#include "trace.h"

namespace {

// An empty text is stored as NULL; any other text unchanged.
QVariant textValue(const QString &text)
{
    // A contact stored with a NULL name shows in the unfiltered list, but a search cannot find it,
    // because LIKE is not true for NULL.
    return text.isEmpty() ? QVariant(QVariant::String) : QVariant(text);
}

QString failureText(const QSqlError &error)
{
    return QCoreApplication::translate("ContactStore", "driver: ") + error.driverText()
        + QCoreApplication::translate("ContactStore", "database: ") + error.databaseText();
}

} // namespace

// Works in up to four statements: count the rows of dn, insert one if there are none, read its Id,
// insert the contact. The first failure ends the sequence with false and leaves the earlier
// statements as they are, so a DirNumbers row added here is simply found by the next call. Equal
// contacts are not looked for.
bool ContactStore::addContact(const QString &dn, const QString &name, const QString &phone, const QString &sessionId)
{
    QSqlQuery query(QSqlDatabase::database("local_db"));
    // The whole sequence runs under the lock, so no other statement of the
    // program falls between the count, the insertion and the lookup.
    QMutexLocker lock(&dbMutex);

    query.prepare("SELECT COUNT(*) RecCount FROM DirNumbers WHERE DN = :Dn ");
    query.bindValue(":Dn", dn);
    if (!query.exec()) {
        TRACE_W(1, sessionId) << "AddContact" << failureText(query.lastError());
        return false;
    }
    if (!query.next()) {
        TRACE(1, sessionId) << "AddContact" << "No count of the directory number";
        return false;
    }
    // The column is found by its alias, so the alias in the SQL and the name here must change
    // together. An unknown name gives index -1, an invalid value and thus 0, which would lead to
    // an insertion for a number that already exists.
    const int count = query.value(query.record().indexOf("RecCount")).toInt();

    if (count == 0) {
        query.clear();
        query.prepare("INSERT INTO DirNumbers (DN) VALUES ( :Dn)");
        query.bindValue(":Dn", dn);
        if (!query.exec()) {
            TRACE_W(1, sessionId) << "AddContact" << failureText(query.lastError());
            return false;
        }
    }

    // The Id is read back by a query in both cases, so a row inserted just now and one that was
    // there before take the same path.
    query.clear();
    query.prepare("SELECT Id FROM DirNumbers WHERE  DN = :Dn");
    query.bindValue(":Dn", dn);
    if (!query.exec()) {
        TRACE_W(1, sessionId) << "AddContact" << failureText(query.lastError());
        return false;
    }
    if (!query.next()) {
        TRACE(1, sessionId) << "AddContact" << "The directory number has not been found";
        return false;
    }
    const int dnId = query.value(query.record().indexOf("Id")).toInt();

    query.clear();
    query.prepare("INSERT INTO Contacts(Dn_Id, Name, Phone) VALUES (:Dn_Id,:Name, :Phone) ");
    query.bindValue(":Dn_Id", dnId);
    query.bindValue(":Name", textValue(name));
    query.bindValue(":Phone", textValue(phone));
    if (!query.exec()) {
        TRACE_W(1, sessionId) << "AddContact" << failureText(query.lastError());
        return false;
    }
    return true;
}

// True means that the statement ran, even if no row has this Id: an UPDATE that matches nothing is
// no error. An emptied field is written as NULL, as in addContact.
bool ContactStore::updateContact(int contactId, const QString &name, const QString &phone, const QString &sessionId)
{
    QSqlQuery query(QSqlDatabase::database("local_db"));
    query.prepare("UPDATE Contacts SET Name = :Name, Phone = :Phone WHERE Id = :Id ");
    query.bindValue(":Id", contactId);
    query.bindValue(":Name", textValue(name));
    query.bindValue(":Phone", textValue(phone));
    QMutexLocker lock(&dbMutex);
    if (!query.exec()) {
        TRACE_W(1, sessionId) << "UpdateContact" << failureText(query.lastError());
        return false;
    }
    return true;
}

// Only the contact goes. Its DirNumbers row stays, even after the last contact of the number, and
// addContact uses it again. As with the update, an unknown Id still returns true.
bool ContactStore::deleteContact(int contactId, const QString &sessionId)
{
    QSqlQuery query(QSqlDatabase::database("local_db"));
    query.prepare("DELETE FROM Contacts WHERE Id = :Id ");
    query.bindValue(":Id", contactId);
    QMutexLocker lock(&dbMutex);
    if (!query.exec()) {
        TRACE_W(1, sessionId) << "DeleteContact" << failureText(query.lastError());
        return false;
    }
    return true;
}

QString ContactStore::searchPattern(const QString &search)
{
    QString text = search;
    text.remove(QLatin1Char('"'));
    // Upper case here matches the UPPER() around the name in selectContacts; without one of the
    // two, "smi" would miss "Smith".
    return beginsWithPattern(text).toUpper();
}

bool ContactStore::selectContacts(QSqlQueryModel *model, const QString &dn, const QString &search, const QString &sessionId)
{
    QSqlQuery query(QSqlDatabase::database("local_db"));
    QString sql = "SELECT Contacts.Id, Contacts.Dn_Id, Contacts.Name, Contacts.Phone, DirNumbers.DN "
                  "FROM Contacts INNER JOIN DirNumbers ON Contacts.Dn_Id = DirNumbers.Id "
                  "WHERE DirNumbers.DN = :Dn ";
    // The same test decides below whether :Pattern is bound, so that placeholder and value appear
    // together. The condition must be added before ORDER BY, which closes the statement.
    if (!search.isEmpty())
        sql += "AND UPPER(Contacts.Name) LIKE :Pattern ";
    sql += "ORDER BY Contacts.Name, Contacts.Phone";
    {
        QMutexLocker lock(&dbMutex);
        // The results of prepare and exec are not kept: a query that is not active passes its
        // error on to the model in setQuery, so the one check of lastError below covers both
        // steps.
        if (query.prepare(sql)) {
            query.bindValue(":Dn", dn);
            if (!search.isEmpty())
                query.bindValue(":Pattern", searchPattern(search));
            query.exec();
        }
        model->setQuery(query);
        // Whole list at once: rows are addressed by number afterwards.
        while (model->canFetchMore())
            model->fetchMore();
    }
    if (model->lastError().isValid()) {
        TRACE_W(1, sessionId) << failureText(model->lastError());
        TRACE_W(1, sessionId) << "Error of getting data from \"Contacts\"";
        return false;
    }
    return true;
}
