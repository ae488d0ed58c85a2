#ifndef SVADMINFIXTURE_H
#define SVADMINFIXTURE_H

#include "appprogram.h"
#include "database.h"
#include "modaldialog.h"
#include "programdir.h"
#include "strandviewcfg.h"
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

// A fresh strandview.db from the installation schema in a temporary program
// folder, opened as "local_db" the way the program opens it. The schema's
// default URL "Default" (about:blank) is row 1.
class StrandviewDatabase
{
public:
    bool open()
    {
        QStandardPaths::setTestModeEnabled(true);
        initStrandviewResources();
        dir.reset(new QTemporaryDir);
        if (!dir->isValid() || !TestDatabases::create(dir->path(), "strandview.db", "strandview.sql"))
            return false;
        setProgramDir(dir->path());
        AppProgram program;
        fillStrandviewProgram(program);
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

    QString path() const { return dir->filePath(QStringLiteral("strandview.db")); }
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
