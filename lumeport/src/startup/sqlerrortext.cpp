/*
 * Joins the driver's and the database's text of an SQL error into one 8-bit string, each part
 * after its own translated label.
 */
#include "sqlerrortext.h"

#include "text8bit.h"

#include <QCoreApplication>
#include <QSqlError>

QByteArray sqlErrorText(const QSqlError &error, bool withBlank)
{
    return to8Bit(QCoreApplication::translate("sqlErrorText", "driver: ") + error.driverText()
                  + (withBlank ? QCoreApplication::translate("sqlErrorText", " database: ")
                               : QCoreApplication::translate("sqlErrorText", "database: "))
                  + error.databaseText());
}
