#ifndef RECORDDELETION_H
#define RECORDDELETION_H

#include <QString>

// The confirmed deletion of one row of the administration windows: asks the
// question in a "Question :" box (Yes, Cancel) over the active window and, on
// Yes, runs the DELETE statement on "local_db" with :Id bound to id. True
// whenever the user said Yes, also when the statement failed (the failure is
// logged), so the caller re-reads its list either way.
bool deleteAfterQuestion(const QString &question, const QString &statement, int id);

#endif
