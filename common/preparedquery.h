#ifndef PREPAREDQUERY_H
#define PREPAREDQUERY_H

#include <QSqlQuery>
#include <QString>

#include <memory>

// A statement prepared once per connection and then reused, instead of being
// parsed again on every use. The handle lends it out: bind, execute and read
// through it; when the handle goes, the statement is reset, so that no read
// stays open on the connection. Only while the program's SQL lock is held:
// the statement is shared by every user of the connection.
class PreparedQuery
{
public:
    PreparedQuery(const QSqlDatabase &db, const QString &statement);
    ~PreparedQuery();
    PreparedQuery(const PreparedQuery &) = delete;
    PreparedQuery &operator=(const PreparedQuery &) = delete;

    QSqlQuery &operator*() { return *m_query; }
    QSqlQuery *operator->() { return m_query; }

private:
    QSqlQuery *m_query = nullptr;
    std::unique_ptr<QSqlQuery> m_failed; // a statement that did not prepare is not kept
};

// Drops every kept statement, before their connections are closed.
void forgetPreparedQueries();

#endif
