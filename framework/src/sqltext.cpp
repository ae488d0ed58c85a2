#include "sqltext.h"

#include <QCoreApplication>
#include <QSqlError>

QString sqlFailureText(const QSqlError &error)
{
    return QCoreApplication::translate("SqlText", "driver: ") + error.driverText()
        + QCoreApplication::translate("SqlText", "database: ") + error.databaseText();
}

namespace {
// Wildcards and the escape character typed by the user match only themselves.
QString likeEscaped(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    escaped.replace(QLatin1String("%"), QLatin1String("\\%"));
    escaped.replace(QLatin1String("_"), QLatin1String("\\_"));
    return escaped;
}
}

QString beginsWithPattern(const QString &text)
{
    return likeEscaped(text) + QLatin1Char('%');
}

QString containsPattern(const QString &text)
{
    return QLatin1Char('%') + likeEscaped(text) + QLatin1Char('%');
}

QVariant textOrNull(const QString &text)
{
    return text.isEmpty() ? QVariant(QVariant::String) : QVariant(text);
}
