/*
 * Registers, opens and checks the two SQLite connections, local_db and sessions_db, and closes
 * them again at exit. create_dbConnection looks for both files before it takes dbMutex, then opens
 * each through openConnection and lets probe run a query on it. The first failure is traced, shown
 * in one box and ends the sequence with false. The lock spans opening and probing, so other users
 * of dbMutex wait until both are done.
 */
#include "database.h"
#include "text8bit.h"

#include "criticalbox.h"
#include "programdir.h"
#include "sqlitejournal.h"
#include "threaddatabase.h"
#include "trace.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

QMutex dbMutex;

namespace {
QString tr(const char *text)
{
    return QCoreApplication::translate("database", text);
}

QByteArray errorText(const QSqlError &e)
{
    return to8Bit(tr("driver: ") + e.driverText() + tr("database: ") + e.databaseText());
}

// Runs under the lock that create_dbConnection holds; dbMutex is not recursive, so neither this
// nor probe may take it again.
bool openConnection(QSqlDatabase &db, const QString &path, CommitSync sync)
{
    // The credentials are installation settings; SQLite ignores them.
    QSettings settings(QStringLiteral("Varnholt"), QStringLiteral("Lumeport"));
    const QString user = settings.value(QStringLiteral("DatabaseUser")).toString();
    const QString password = settings.value(QStringLiteral("DatabasePassword")).toString();
    db.setDatabaseName(path);
    db.setUserName(user);
    db.setHostName(QString());
    db.setPassword(password);
    // SQLite waits up to 5000 ms for another connection's lock before a statement fails as busy.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (db.open(user, password)) {
        useWriteAheadLog(db, sync);
        return true;
    }
    const QSqlError e = db.lastError();
    TRACE_W(1, "") << to8Bit(tr("Database Error (# %1) ").arg(e.nativeErrorCode())) + errorText(e);
    showCriticalBox(tr("Cannot open database"), tr("Unable to open the database file from a disk.\n\nClick Cancel to exit."));
    return false;
}

// A failed query need not mean a damaged file: when unreadableLogReason gives a text, that is
// shown instead of the structure message.
bool probe(const QSqlDatabase &db, const QString &statement)
{
    QSqlQuery query(db);
    if (query.exec(statement))
        return true;
    const QString reason = unreadableLogReason(db.databaseName());
    if (!reason.isEmpty()) {
        TRACE_W(1, "") << to8Bit(reason);
        showCriticalBox(tr("Cannot open database"), reason + tr("\n\nClick Cancel to exit."));
        return false;
    }
    TRACE_W(1, "") << to8Bit(tr("Database Error : ")) + errorText(query.lastError());
    showCriticalBox(tr("Database structure corruption"), tr("Database is not valid.\n\nClick Cancel to exit."));
    return false;
}
}

bool create_dbConnection()
{
    QSqlDatabase local = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("local_db"));
    QSqlDatabase sessions = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("sessions_db"));
    const QString localPath = programFile(QStringLiteral("lumeport.db"));
    const QString sessionsPath = programFile(QStringLiteral("sessions.db"));

    // Checked before opening, because SQLite would create a missing file empty and the fault would
    // show up only in probe.
    for (const QString &name : {QStringLiteral("lumeport.db"), QStringLiteral("sessions.db")}) {
        if (!QFile::exists(programFile(name))) {
            TRACE_W(0, "") << to8Bit(tr("Database file %1 does not exist").arg(name));
            showCriticalBox(tr("Cannot open database"), tr("The database file does not exist.\n\nClick Cancel to exit."));
            return false;
        }
    }

    QMutexLocker lock(&dbMutex);
    // The registry holds what the console reports saved; the sessions view is
    // emptied at every start.
    if (!openConnection(local, localPath, CommitSync::Durable) || !openConnection(sessions, sessionsPath, CommitSync::Fast))
        return false;
    // Naming three tables in one statement makes it fail if any of them is missing; the rows are
    // not read.
    return probe(local, QStringLiteral("SELECT * FROM Models, Slides, Def_Slides"))
        && probe(sessions, QStringLiteral("SELECT * FROM SessionsView"));
}

void closeDatabases()
{
    QMutexLocker lock(&dbMutex);
    closeDatabaseConnections({QStringLiteral("local_db"), QStringLiteral("sessions_db")});
}
