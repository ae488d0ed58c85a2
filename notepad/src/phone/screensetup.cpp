/*
 * Reads a phone model's screen size and style sheets through the local_db connection. Both
 * look-ups prepare a statement, run it under dbMutex, and trace and return false when it fails or
 * yields no row. They share no result, but applyStyles() finds widgets by object name, so the
 * form's children must exist before it is called.
 */
#include "screensetup.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <QWidget>

#include "database.h"
#include "trace.h"

namespace {
QString failureText(const QSqlError &error)
{
    return QCoreApplication::translate("ScreenSetup", "driver: ") + error.driverText()
        + QCoreApplication::translate("ScreenSetup", "database: ") + error.databaseText();
}

// A column the table lacks reads as 0, as does NULL or text that is not a number.
int intColumn(const QSqlQuery &query, const char *name)
{
    const int index = query.record().indexOf(name);
    return index < 0 ? 0 : query.value(index).toInt();
}
}

bool ScreenSetup::readScreenSize(int model, QSize *size, const QString &sessionId)
{
    QSqlQuery query(QSqlDatabase::database("local_db"));
    query.prepare("SELECT * FROM Models WHERE Id = :Id ");
    query.bindValue(":Id", model);
    {
        QMutexLocker lock(&dbMutex);
        if (!query.exec()) {
            TRACE_W(1, sessionId) << failureText(query.lastError());
            TRACE(1, sessionId) << "Unable to select set type data";
            return false;
        }
    }
    if (!query.next()) {
        TRACE(1, sessionId) << "Incorrect applications data";
        return false;
    }
    *size = QSize(intColumn(query, "ScrWidth"), intColumn(query, "ScrHeight"));
    return true;
}

bool ScreenSetup::applyStyles(QWidget *screen, int modelId, const QString &sessionId)
{
    QSqlQuery query(QSqlDatabase::database("local_db"));
    query.prepare("SELECT * FROM Styles WHERE (Model_Id = :Model_Id)AND (AppId = :AppId) ");
    query.bindValue(":Model_Id", modelId);
    query.bindValue(":AppId", StylesAppId);
    {
        QMutexLocker lock(&dbMutex);
        if (!query.exec()) {
            TRACE_W(1, sessionId) << failureText(query.lastError());
            TRACE(1, sessionId) << "Unable to select styles";
            return false;
        }
    }
    if (!query.next()) {
        TRACE(1, sessionId) << "Incorrect applications data";
        return false;
    }
    const int nameColumn = query.record().indexOf("wName");
    const int styleColumn = query.record().indexOf("wStyle");
    screen->setStyleSheet(query.value(styleColumn).toString());
    // The first row was consumed by the next() above, so this starts at the second: of three rows,
    // one styles the screen and two are looked up by name.
    while (query.next()) {
        const QString name = query.value(nameColumn).toString();
        // A NULL name becomes a null string, which findChild() can take as no name filter at all,
        // so the row would restyle an arbitrary child.
        if (name.isEmpty())
            continue;
        if (QWidget *w = screen->findChild<QWidget *>(name))
            w->setStyleSheet(query.value(styleColumn).toString());
    }
    return true;
}
