#ifndef TESTDATABASES_H
#define TESTDATABASES_H

#include <QString>

namespace TestDatabases {

// Creates dir/dbName from a schema under sql/ the way the build does; false on failure.
bool create(const QString &dir, const QString &dbName, const QString &schemaFile);

// Runs SQL on a file with the sqlite3 shell (so tests need no open connection).
bool exec(const QString &dbPath, const QString &sql);

} // namespace TestDatabases

#endif
