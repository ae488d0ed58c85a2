#ifndef SQLTEXT_H
#define SQLTEXT_H

#include <QString>
#include <QVariant>

class QSqlError;

// The report of a failed statement: "driver: <text>database: <text>".
QString sqlFailureText(const QSqlError &error);

// The LIKE pattern of the values that begin with text. A typed "%" or "_"
// keeps its wildcard meaning; the pattern is always a bound value.
QString beginsWithPattern(const QString &text);

// The LIKE pattern of the values that contain text anywhere.
QString containsPattern(const QString &text);

// An empty text is stored as SQL NULL, any other text unchanged.
QVariant textOrNull(const QString &text);

#endif
