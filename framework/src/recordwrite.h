#ifndef RECORDWRITE_H
#define RECORDWRITE_H

class QLabel;
class QLineEdit;
class QSqlQuery;
class QString;

// The write of one row by a record editor of the administration windows:
// runs the prepared INSERT (add) or UPDATE (edit) under the database lock.
// On failure the statement's failure and "Unable to change  "<table>" table "
// are logged and info shows "Unable to update data" or "Unable to insert
// data"; false then.
bool writeRecord(QSqlQuery &query, const char *table, bool editMode, QLabel *info);

// Shows a value loaded from a record in its field whole, even when it is
// longer than the field lets the administrator type, so that OK writes it
// back unchanged.
void showLoaded(QLineEdit *field, const QString &text);

#endif
