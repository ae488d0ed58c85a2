/*
 * Opens the application's SQLite connection at start-up and closes it at exit. create_dbConnection
 * refuses a missing file, opens the database, turns on the write-ahead log and then probes the
 * shared tables; each failure is traced, shown in a box and returned as false. Both functions take
 * dbMutex, which closeDatabaseConnections requires of its caller.
 */
#include "database.h"
#include "text8bit.h"

#include "appprogram.h"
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
    return to8Bit(tr("driver: ") + e.driverText() + QStringLiteral("<br>") + tr("database: ") + e.databaseText());
}
}

bool create_dbConnection()
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("local_db"));
    const QString name = appProgram().databaseFile;
    const QString path = programFile(name);

    // SQLite creates a missing file when it opens one, so absence has to be noticed before that.
    if (!QFile::exists(path)) {
        TRACE_W(0, "") << to8Bit(tr("Database file %1 does not exist").arg(name));
        showCriticalBox(tr("Cannot open database"), tr("The database file does not exist.\n\nClick Cancel to exit."));
        return false;
    }

    // Installation settings; SQLite ignores them. Never traced.
    QSettings settings(QStringLiteral("Varnholt"), appProgram().applicationName());
    const QString user = settings.value(QStringLiteral("DatabaseUser"), QStringLiteral("root")).toString();
    const QString password = settings.value(QStringLiteral("DatabasePassword"), QStringLiteral("wexbalmur")).toString();

    QMutexLocker lock(&dbMutex);
    db.setDatabaseName(path);
    db.setUserName(user);
    db.setHostName(QString());
    db.setPassword(password);
    // A statement that meets another connection's lock waits up to 5000 ms before it fails as
    // busy.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open(user, password)) {
        const QSqlError e = db.lastError();
        TRACE_W(1, "") << to8Bit(tr("Database Error (# %1)").arg(e.nativeErrorCode())) + errorText(e);
        showCriticalBox(tr("Cannot open database"), tr("Unable to open the database file from a disk.\n\nClick Cancel to exit."));
        return false;
    }
    // Every write here is an edit, an import or a setting the user is told is saved.
    useWriteAheadLog(db, CommitSync::Durable);

    QSqlQuery query(db);
    // Naming all three tables makes the query fail if one is missing; its rows are not used.
    if (!query.exec(QStringLiteral("SELECT * FROM Models, Slides, Def_Slides"))) {
        // Asked first, because an unreadable log fails the same query and would otherwise be
        // reported as a corrupt structure.
        const QString reason = unreadableLogReason(path);
        if (!reason.isEmpty()) {
            TRACE_W(1, "") << to8Bit(reason);
            showCriticalBox(tr("Cannot open database"), reason + tr("\n\nClick Cancel to exit."));
            return false;
        }
        TRACE_W(1, "") << to8Bit(tr("Database Error : ")) + errorText(query.lastError());
        showCriticalBox(tr("Database structure corruption"), tr("Database is not valid.\n\nClick Cancel to exit."));
        return false;
    }
    return true;
}

void closeDatabases()
{
    QMutexLocker lock(&dbMutex);
    closeDatabaseConnections({QStringLiteral("local_db")});
}
