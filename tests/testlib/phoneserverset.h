#ifndef PHONESERVERSET_H
#define PHONESERVERSET_H

#include "database.h"
#include "phonecredentials.h"
#include "startup.h"

#include <QByteArray>

// What a test that runs the phones' listener in its own process sets up once
// the program folder holds the databases: the server's connections, the
// phones' credentials, and the types the phones' threads signal with.
inline bool openServerForPhones(const QByteArray &user, const QByteArray &password)
{
    if (!create_dbConnection() || !PhoneCredentials::store(QString::fromLatin1(user), password))
        return false;
    PhoneCredentials::reload();
    registerSignalTypes();
    return true;
}

#endif
