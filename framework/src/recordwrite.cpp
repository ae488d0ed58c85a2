/*
 * Runs a record editor's prepared statement and reports its failure, and fills the editor's fields
 * with loaded values.
 */
#include "recordwrite.h"

#include "database.h"
#include "sqltext.h"
#include "trace.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>

bool writeRecord(QSqlQuery &query, const char *table, bool editMode, QLabel *info)
{
    bool done;
    {
        // The inner block frees the lock before the failure is traced and shown.
        QMutexLocker lock(&dbMutex);
        done = query.exec();
    }
    if (!done) {
        TRACE_W(1, "") << sqlFailureText(query.lastError());
        TRACE_W(1, "") << QByteArray("Unable to change  \"") + table + "\" table ";
        info->setText(editMode ? QCoreApplication::translate("RecordWrite", "Unable to update data")
                               : QCoreApplication::translate("RecordWrite", "Unable to insert data"));
    }
    return done;
}

void showLoaded(QLineEdit *field, const QString &text)
{
    // The limit has to grow before setText(), which cuts the text to maxLength().
    if (text.size() > field->maxLength())
        field->setMaxLength(text.size());
    field->setText(text);
}
