#ifndef SQLERRORTEXT_H
#define SQLERRORTEXT_H

#include <QByteArray>

class QSqlError;

// The console's report of a failed statement: "driver: <text>database: <text>".
// Some writers put a blank before "database: " (withBlank).
QByteArray sqlErrorText(const QSqlError &error, bool withBlank = false);

#endif
