#ifndef REGISTRYROW_H
#define REGISTRYROW_H

#include <QString>

class QLabel;
class QSqlQuery;

// The writes of one registry row by the console's record editors.

// Runs the prepared INSERT (add) or UPDATE (edit) of table under the database
// lock. On failure the statement's error and "Unable to update data for
// "<table>" table " (or "Unable to insert data to "<table>" table ") are
// logged and info shows "Unable to update data" (or "Unable to insert data");
// false then.
bool writeRegistryRow(QSqlQuery &query, const char *table, bool editMode, QLabel *info);

// Asks question (Yes, No) over the active window and, on Yes, runs the DELETE
// statement with :Id bound to id under the database lock. False when the user
// said No or the statement failed (logged).
bool deleteRegistryRow(const QString &question, const QString &statement, int id);

#endif
