#ifndef PGADMINFIXTURE_H
#define PGADMINFIXTURE_H

#include "appprogram.h"
#include "database.h"
#include "modaldialog.h"
#include "programdir.h"
#include "testdatabases.h"

#include <QDialog>
#include <QMessageBox>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <QtTest>

#include <memory>

// The icons of the window and of the group list, linked in from a static library.
inline void initPagingResources()
{
    Q_INIT_RESOURCE(paging);
    Q_INIT_RESOURCE(pagingadmin);
}

// A fresh paging.db from the installation schema in a temporary program
// folder, opened as "local_db" the way the program opens it. The schema's
// default group "All phones" is row 1.
class PagingDatabase
{
public:
    bool open()
    {
        QStandardPaths::setTestModeEnabled(true);
        initPagingResources();
        dir.reset(new QTemporaryDir);
        if (!dir->isValid() || !TestDatabases::create(dir->path(), "paging.db", "paging.sql"))
            return false;
        setProgramDir(dir->path());
        AppProgram program;
        program.databaseFile = QStringLiteral("paging.db");
        program.fixedName = QStringLiteral("Paging");
        program.upperList = QStringLiteral("GroupView");
        program.lowerList = QStringLiteral("DnsView");
        setAppProgram(program);
        return create_dbConnection();
    }

    void close()
    {
        setDialogRunner(DialogRunner());
        QSqlDatabase::database(QStringLiteral("local_db"), false).close();
        QSqlDatabase::removeDatabase(QStringLiteral("local_db"));
        dir.reset();
    }

    QString path() const { return dir->filePath(QStringLiteral("paging.db")); }
    bool exec(const QString &sql) const { return TestDatabases::exec(path(), sql); }

    // Every row of a statement as "a|b|c", NULL written as "<null>".
    static QStringList rows(const QString &sql)
    {
        QStringList result;
        QSqlQuery query(QSqlDatabase::database(QStringLiteral("local_db")));
        if (!query.exec(sql))
            return {QStringLiteral("<error>")};
        while (query.next()) {
            QStringList fields;
            for (int i = 0; i < query.record().count(); ++i)
                fields << (query.value(i).isNull() ? QStringLiteral("<null>") : query.value(i).toString());
            result << fields.join(QLatin1Char('|'));
        }
        return result;
    }

    static QSqlRecord record(const QString &sql)
    {
        QSqlQuery query(QSqlDatabase::database(QStringLiteral("local_db")));
        query.exec(sql);
        query.next();
        return query.record();
    }

    std::unique_ptr<QTemporaryDir> dir;
};

#endif
