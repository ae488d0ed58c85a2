#include "sqlitejournal.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>

void useWriteAheadLog(const QSqlDatabase &db, CommitSync sync)
{
    if (!db.isOpen())
        return;
    QSqlQuery query(db);
    query.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    // FULL syncs the log at every commit; NORMAL only when it is copied back.
    query.exec(sync == CommitSync::Durable ? QStringLiteral("PRAGMA synchronous=FULL")
                                           : QStringLiteral("PRAGMA synchronous=NORMAL"));
}

QString unreadableLogReason(const QString &path)
{
    const QFileInfo file(path);
    const QFileInfo folder(file.absolutePath());
    // Either one is enough for reading: a writable folder lets SQLite create the shared-memory
    // file.
    if (folder.isWritable() || QFileInfo::exists(path + QStringLiteral("-shm")))
        return QString();
    // The header's read and write versions are 2 in write-ahead log mode.
    QFile header(path);
    if (!header.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray bytes = header.read(20);
    // The two versions are the bytes at offsets 18 and 19, hence the 20 bytes read; a shorter file
    // has no such header.
    if (bytes.size() < 20 || (bytes.at(18) != 2 && bytes.at(19) != 2))
        return QString();
    return QCoreApplication::translate("database",
                                       "The folder %1 cannot be written, and %2 is in write-ahead log mode without "
                                       "its shared-memory file %2-shm: reading it needs a writable folder")
        .arg(QDir::toNativeSeparators(folder.absoluteFilePath()), file.fileName());
}

void leaveWriteAheadLog(const QSqlDatabase &db)
{
    if (!db.isOpen())
        return;
    QSqlQuery query(db);
    // SQLite refuses this while another connection has the file open, so closeDatabaseConnections
    // closes the kept ones first.
    query.exec(QStringLiteral("PRAGMA journal_mode=DELETE"));
}

bool turnOffSqliteMemoryStatistics()
{
    return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
}
