#ifndef NPADMINFIXTURE_H
#define NPADMINFIXTURE_H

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

// A fresh notepad.db from the installation schema in a temporary program
// folder, opened as "local_db" the way the program opens it.
class NotepadDatabase
{
public:
    bool open()
    {
        QStandardPaths::setTestModeEnabled(true);
        dir.reset(new QTemporaryDir);
        if (!dir->isValid() || !TestDatabases::create(dir->path(), "notepad.db", "notepad.sql"))
            return false;
        setProgramDir(dir->path());
        AppProgram program;
        program.databaseFile = QStringLiteral("notepad.db");
        program.fixedName = QStringLiteral("Notepad");
        program.upperList = QStringLiteral("DnView");
        program.lowerList = QStringLiteral("ContactsView");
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

    QString path() const { return dir->filePath(QStringLiteral("notepad.db")); }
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

    std::unique_ptr<QTemporaryDir> dir;
};

// Answers every question box with the given button and records its text.
inline DialogRunner answerQuestions(QMessageBox::StandardButton answer, QStringList *texts)
{
    return [answer, texts](QDialog *d) -> int {
        auto *box = qobject_cast<QMessageBox *>(d);
        if (!box)
            return QDialog::Rejected;
        if (texts)
            *texts << box->windowTitle() + QStringLiteral(" / ") + box->text();
        return answer;
    };
}

#endif
