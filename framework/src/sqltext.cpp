/*
 * Builds the texts and values that database statements and their failure reports need.
 */
#include "sqltext.h"

#include <QCoreApplication>
#include <QSqlError>

QString sqlFailureText(const QSqlError &error)
{
    return QCoreApplication::translate("SqlText", "driver: ") + error.driverText()
        + QCoreApplication::translate("SqlText", "database: ") + error.databaseText();
}

QString beginsWithPattern(const QString &text)
{
    // "ab" becomes "ab%".
    return text + QLatin1Char('%');
}

QString containsPattern(const QString &text)
{
    return QLatin1Char('%') + text + QLatin1Char('%');
}

QVariant textOrNull(const QString &text)
{
    // The null value still carries the string type for the binding.
    return text.isEmpty() ? QVariant(QVariant::String) : QVariant(text);
}
