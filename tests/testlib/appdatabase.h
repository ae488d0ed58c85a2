#ifndef APPDATABASE_H
#define APPDATABASE_H

#include "appprogram.h"
#include "database.h"
#include "modaldialog.h"
#include "programdir.h"
#include "testdatabases.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

// A fresh application database from its installation schema in a temporary
// program folder, opened as "local_db" the way the program opens it.
// Header only: it needs the applications' framework, which only the tests of
// an application's administration link.
class AppDatabase
{
public:
    // The program's settings as it sets them; its database comes from
    // schema under sql/.
    AppDatabase(const AppProgram &program, const QString &schema)
        : m_program(program)
        , m_schema(schema)
    {
    }

    bool open()
    {
        QStandardPaths::setTestModeEnabled(true);
        dir.reset(new QTemporaryDir);
        if (!dir->isValid() || !TestDatabases::create(dir->path(), m_program.databaseFile, m_schema))
            return false;
        setProgramDir(dir->path());
        setAppProgram(m_program);
        return create_dbConnection();
    }

    void close()
    {
        setDialogRunner(DialogRunner());
        QSqlDatabase::database(QStringLiteral("local_db"), false).close();
        QSqlDatabase::removeDatabase(QStringLiteral("local_db"));
        dir.reset();
    }

    QString path() const { return dir->filePath(m_program.databaseFile); }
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

    // The first row of a statement.
    static QSqlRecord record(const QString &sql)
    {
        QSqlQuery query(QSqlDatabase::database(QStringLiteral("local_db")));
        query.exec(sql);
        query.next();
        return query.record();
    }

    std::unique_ptr<QTemporaryDir> dir;

private:
    AppProgram m_program;
    QString m_schema;
};

#endif
