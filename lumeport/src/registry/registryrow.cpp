/*
 * Runs the statements of the registry editors on "local_db" under dbMutex, tracing their failures
 * and, for saves, showing them in the editor's label. saveOnce guards the OK press;
 * writeRegistryRecord owns the lock and the transaction and calls writeRegistryRow and then the
 * caller's dependents inside them. deleteRegistryRow stands apart: it asks first and runs its
 * statement without opening a transaction.
 */
#include "registryrow.h"

#include "confirmquestion.h"
#include "database.h"
#include "sqlerrortext.h"
#include "trace.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace {
void showWriteFailure(bool editMode, QLabel *info)
{
    info->setText(editMode ? QCoreApplication::translate("RegistryRow", "Unable to update data")
                           : QCoreApplication::translate("RegistryRow", "Unable to insert data"));
}
} // namespace

bool writeRegistryRecord(QSqlQuery &query, const char *table, bool editMode, QLabel *info, int &key,
                         const std::function<bool()> &dependents)
{
    QMutexLocker lock(&dbMutex);
    QSqlDatabase db = QSqlDatabase::database(QStringLiteral("local_db"));
    if (!db.transaction()) {
        TRACE_W(1, "") << sqlErrorText(db.lastError(), true);
        showWriteFailure(editMode, info);
        return false;
    }
    if (writeRegistryRow(query, table, editMode, info)) {
        // The key must be set before dependents runs, since the dependent rows refer to it.
        if (!editMode)
            key = query.lastInsertId().toInt();
        if (dependents()) {
            if (db.commit())
                return true;
            TRACE_W(1, "") << sqlErrorText(db.lastError(), true);
            showWriteFailure(editMode, info);
        }
    }
    // Reached when the main row, a dependent row or the commit failed.
    if (!db.rollback())
        TRACE_W(1, "") << sqlErrorText(db.lastError(), true);
    // The insert was undone, so its key must not outlive it in the editor.
    if (!editMode)
        key = 0;
    return false;
}

bool writeRegistryRow(QSqlQuery &query, const char *table, bool editMode, QLabel *info)
{
    if (query.exec())
        return true;
    TRACE_W(1, "") << sqlErrorText(query.lastError(), true);
    showWriteFailure(editMode, info);
    TRACE(1, "") << (editMode ? QByteArray("Unable to update data for \"") + table + "\" table "
                              : QByteArray("Unable to insert data to \"") + table + "\" table ");
    return false;
}

bool deleteRegistryRow(const QString &question, const QString &statement, int id)
{
    if (!confirmQuestion(QApplication::activeWindow(), question))
        return false;
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("local_db")));
    query.prepare(statement);
    query.bindValue(QStringLiteral(":Id"), id);
    QMutexLocker lock(&dbMutex);
    if (!query.exec()) {
        TRACE_W(1, "") << sqlErrorText(query.lastError());
        return false;
    }
    // True also when no row had this id: a DELETE that matches nothing still succeeds.
    return true;
}

void saveOnce(QDialog *dialog, bool &saving, const std::function<bool()> &save)
{
    if (saving || dialog->result() == QDialog::Accepted)
        return;
    saving = true;
    const bool saved = save();
    // Cleared after a failed save too, so the user can correct the input and press OK again.
    saving = false;
    if (saved)
        dialog->accept();
}
