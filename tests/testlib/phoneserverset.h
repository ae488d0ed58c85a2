#ifndef PHONESERVERSET_H
#define PHONESERVERSET_H

#include "database.h"
#include "phonecredentials.h"
#include "qmsgheader.h"
#include "records.h"

#include <QByteArray>
#include <QMetaType>

// What a test that runs the phones' listener in its own process sets up once
// the program folder holds the databases: the server's connections, the
// phones' credentials, and the types the phones' threads signal with.
inline bool openServerForPhones(const QByteArray &user, const QByteArray &password)
{
    if (!create_dbConnection() || !PhoneCredentials::store(QString::fromLatin1(user), password))
        return false;
    PhoneCredentials::reload();
    qRegisterMetaType<POINTEREVENT>("POINTEREVENT");
    qRegisterMetaType<KEYEVENT>("KEYEVENT");
    qRegisterMetaType<FRAMEBUFFER_UPDATE_REQUEST>("FRAMEBUFFER_UPDATE_REQUEST");
    qRegisterMetaType<COOKIE_DATA_HDR>("COOKIE_DATA_HDR");
    qRegisterMetaType<QMSG_HEADER>("QMSG_HEADER");
    qRegisterMetaType<control_hdr_t>("control_hdr_t");
    return true;
}

#endif
