/*
 * Asks for confirmation and, on Yes, runs the caller's DELETE for one id.
 */
#include "recorddeletion.h"

#include "database.h"
#include "modaldialog.h"
#include "sqltext.h"
#include "trace.h"

#include <QApplication>
#include <QMessageBox>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

bool deleteAfterQuestion(const QString &question, const QString &statement, int id)
{
    QMessageBox box(QMessageBox::Question, QCoreApplication::translate("RecordDeletion", "Question :"), question,
                    QMessageBox::Yes | QMessageBox::Cancel, QApplication::activeWindow());
    // Rejected (0), the answer without a display, is not Yes either, so the row stays.
    if (runModalDialog(&box) != QMessageBox::Yes)
        return false;

    QSqlQuery query(QSqlDatabase::database(QStringLiteral("local_db")));
    query.prepare(statement);
    query.bindValue(QStringLiteral(":Id"), id);
    // Taken after the answer, so an open question does not hold up other users of the database.
    dbMutex.lock();
    const bool done = query.exec();
    dbMutex.unlock();
    if (!done)
        TRACE_W(1, "") << sqlFailureText(query.lastError());
    return true;
}
