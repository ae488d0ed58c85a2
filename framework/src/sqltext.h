#ifndef SQLTEXT_H
#define SQLTEXT_H

#include <QString>
#include <QVariant>

class QSqlError;

// The report of a failed statement: "driver: <text>database: <text>".
QString sqlFailureText(const QSqlError &error);

// The LIKE pattern of the values that begin with text. A typed "%" or "_"
// matches only itself: wildcards and the escape character are escaped with
// '\', so the statement needs "ESCAPE '\'" after the pattern.
QString beginsWithPattern(const QString &text);

// The LIKE pattern of the values that contain text anywhere, escaped the
// same way (needs "ESCAPE '\'" too).
QString containsPattern(const QString &text);

// An empty text is stored as SQL NULL, any other text unchanged.
QVariant textOrNull(const QString &text);

#endif
