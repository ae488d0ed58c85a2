/*
 * Builds and edits SQLite files by running the sqlite3 shell and waiting up to 30 seconds for it
 * to finish.
 */
#include "testdatabases.h"

#include <QFile>
#include <QProcess>

namespace TestDatabases {

bool create(const QString &dir, const QString &dbName, const QString &schemaFile)
{
    const QString path = dir + QLatin1Char('/') + dbName;
    // An old file would still hold its tables when the schema runs.
    QFile::remove(path);
    QProcess p;
    p.setWorkingDirectory(QStringLiteral(LUMEPORT_SOURCE_DIR));
    p.start(QStringLiteral(SQLITE3_EXECUTABLE),
            {QStringLiteral("-bail"), path,
             QStringLiteral(".read %1/sql/%2").arg(QStringLiteral(LUMEPORT_SOURCE_DIR), schemaFile)});
    // With -bail the shell stops at the first SQL error and exits non-zero.
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool exec(const QString &dbPath, const QString &sql)
{
    QProcess p;
    p.start(QStringLiteral(SQLITE3_EXECUTABLE), {QStringLiteral("-bail"), dbPath, sql});
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace TestDatabases
