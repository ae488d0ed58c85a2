#ifndef REGISTRYROW_H
#define REGISTRYROW_H

#include <QString>

#include <functional>

class QDialog;
class QLabel;
class QSqlQuery;

// The writes of one registry row and its dependent rows by the console's
// record editors.

// Writes a main row with the prepared INSERT (add) or UPDATE (edit) of table,
// then its dependent rows through dependents, in one transaction on
// "local_db" under the database lock: committed when both succeed, rolled
// back otherwise, so that a failed or repeated save never leaves a main row
// without its rows. An insert sets key to the key it produced (0 again when
// the save fails). A transaction that cannot begin or commit is logged and
// shown in info as a failed write ("Unable to update data" or "Unable to
// insert data"). True when the rows are stored.
bool writeRegistryRecord(QSqlQuery &query, const char *table, bool editMode, QLabel *info, int &key,
                         const std::function<bool()> &dependents);

// Runs the prepared INSERT (add) or UPDATE (edit) of table; the caller holds
// the database lock (inside writeRegistryRecord). On failure the statement's
// error and "Unable to update data for "<table>" table " (or "Unable to
// insert data to "<table>" table ") are logged and info shows "Unable to
// update data" (or "Unable to insert data"); false then.
bool writeRegistryRow(QSqlQuery &query, const char *table, bool editMode, QLabel *info);

// Asks question (Yes, No) over the active window and, on Yes, runs the DELETE
// statement with :Id bound to id under the database lock. False when the user
// said No or the statement failed (logged).
bool deleteRegistryRow(const QString &question, const QString &statement, int id);

// An editor's OK: runs save and accepts dialog when it succeeds. A press that
// arrives while a save runs, or after one succeeded (quick presses queued
// behind it), saves nothing a second time; saving is the editor's flag.
void saveOnce(QDialog *dialog, bool &saving, const std::function<bool()> &save);

#endif
