#ifndef RECORDWRITE_H
#define RECORDWRITE_H

class QLabel;
class QSqlQuery;

// The write of one row by a record editor of the administration windows:
// runs the prepared INSERT (add) or UPDATE (edit) under the database lock.
// On failure the statement's failure and "Unable to change  "<table>" table "
// are logged and info shows "Unable to update data" or "Unable to insert
// data"; false then.
bool writeRecord(QSqlQuery &query, const char *table, bool editMode, QLabel *info);

#endif
