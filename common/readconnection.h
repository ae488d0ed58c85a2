#ifndef READCONNECTION_H
#define READCONNECTION_H

#include <QSqlDatabase>
#include <QString>

class QMutex;

// A connection to a named database for reads only, held for the life of this
// object. Outside the main thread it is one of a few kept connections that
// the other threads share, each used by one thread at a time; the write-ahead
// log lets them read while another connection writes. Phones that connect
// together then read their records side by side instead of queueing on the
// program's SQL lock, which writes still take. In the main thread it is the
// named connection itself, as the main thread's other readers use it.
class ReadConnection
{
public:
    explicit ReadConnection(const QString &name);
    ~ReadConnection();
    ReadConnection(const ReadConnection &) = delete;
    ReadConnection &operator=(const ReadConnection &) = delete;

    QSqlDatabase database() const { return m_db; }

    // Connections kept per database for the other threads.
    static constexpr int Count = 8;

    // Closes the kept connections of the named database, each once no
    // thread holds it (they open again on their next use).
    static void closeAll(const QString &name);

private:
    QMutex *m_held = nullptr;
    QSqlDatabase m_db;
};

#endif
