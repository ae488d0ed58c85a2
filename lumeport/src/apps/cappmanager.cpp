/*
 * Listens for application connections, filters them by peer address and keeps the process-wide
 * registry that sessions use to reach an application. An accepted socket becomes a CAppClient
 * child of the listener, but it enters the registry only when slt_addApplication runs from that
 * client's signal. Sessions then have their signals wired to the registered clients by
 * connectControlSignals and connectRfbSignals. Map and generation change together under one mutex,
 * so a caller can tell whether its connections are out of date.
 */
#include "cappmanager.h"

#include "cappclient.h"
#include "trace.h"
#include "xmldomparsercfg.h"

#include <QHostAddress>
#include <QRegularExpression>

QMutex CAppManager::appClientsMutex;
QMap<int, CAppClient *> CAppManager::appClients;
QAtomicInt CAppManager::generation;

CAppManager::CAppManager(QObject *parent)
    : QTcpServer(parent)
{
    TRACE(0, "");
    if (parent)
        connect(this, SIGNAL(sgn_UpdateAppView()), parent, SLOT(slt_UpdateAppView()));
}

CAppManager::~CAppManager()
{
    TRACE(0, "");
    // Cut before the clients go: deleting them below leads to slt_deleteApplication, whose
    // sgn_UpdateAppView would otherwise call into the parent during teardown.
    if (parent())
        disconnect(this, SIGNAL(sgn_UpdateAppView()), parent(), SLOT(slt_UpdateAppView()));
    // The registry is static, so the parent test leaves clients that belong to another listener
    // alone.
    for (CAppClient *client : qAsConst(appClients)) {
        if (client->parent() == this && client->state() == QAbstractSocket::ConnectedState)
            client->close();
    }
    close();
    // Deleted here, while their signals still reach this listener, so that
    // each removes its own registry entry.
    qDeleteAll(findChildren<CAppClient *>(QString(), Qt::FindDirectChildrenOnly));
}

bool CAppManager::isAllowedHost(const QHostAddress &peer, const QString &allowedHosts)
{
    bool v4 = false;
    const quint32 ip4 = peer.toIPv4Address(&v4);
    const QHostAddress address = v4 ? QHostAddress(ip4) : peer;
    const QStringList entries = allowedHosts.split(QRegularExpression(QStringLiteral("[\\s,;]+")), Qt::SkipEmptyParts);
    for (const QString &entry : entries) {
        if (entry.contains(QLatin1Char('/'))) {
            const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(entry);
            if (subnet.first.isNull())
                TRACE_W(1, "") << "Not an address or subnet in AllowedAppHosts:" << entry;
            else if (address.isInSubnet(subnet))
                return true;
        } else {
            // Names are not resolved: a host name gives a null address, is logged and skipped, and
            // the remaining entries still count.
            const QHostAddress allowed(entry);
            if (allowed.isNull())
                TRACE_W(1, "") << "Not an address or subnet in AllowedAppHosts:" << entry;
            else if (allowed.isEqual(address, QHostAddress::ConvertV4MappedToIPv4))
                return true;
        }
    }
    return false;
}

void CAppManager::incomingConnection(qintptr socketDescriptor)
{
    // The client is not put in QTcpServer's pending queue; being a child of the listener is what
    // lets the destructor find and delete it.
    auto *client = new CAppClient(this);
    if (!client->setSocketDescriptor(socketDescriptor, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        TRACE_W(1, "") << "Unable to take the application connection:" << client->errorString();
        client->deleteLater();
        return;
    }
    // Key events and small commands must not wait for the peer's delayed ACK.
    client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The peer address is known only once the socket has taken the descriptor, so the check cannot
    // come earlier.
    if (!isAllowedHost(client->peerAddress(), AllowedAppHosts)) {
        TRACE_W(1, "") << "Application connection from a host that is not allowed, closed:"
                       << client->peerAddress().toString() << "AllowedAppHosts:" << AllowedAppHosts;
        client->abort();
        client->deleteLater();
    }
}

void CAppManager::slt_addApplication(int AppId)
{
    // sender() is set only while a signal is being delivered, so a plain call of this slot
    // registers nothing.
    auto *client = qobject_cast<CAppClient *>(sender());
    if (!client) {
        TRACE_W(1, "") << "pAppClient pointer is NULL";
        return;
    }
    {
        QMutexLocker lock(&appClientsMutex);
        appClients.insert(AppId, client);
        generation.fetchAndAddOrdered(1);
    }
    TRACE(1, "") << "The new reference to Application object has been created " << "AppId " << AppId;
    // Emitted after the lock is released: the mutex is not recursive, and a directly connected
    // slot calling applicationCount() would deadlock.
    emit sgn_UpdateAppView();
}

void CAppManager::slt_deleteApplication(int AppId)
{
    {
        QMutexLocker lock(&appClientsMutex);
        // An AppId that is not registered leaves the generation unchanged, though the view is
        // still told to update.
        if (appClients.remove(AppId) > 0) {
            generation.fetchAndAddOrdered(1);
            TRACE(1, "") << "The reference to Application object has been delete " << "AppId " << AppId;
        }
    }
    emit sgn_UpdateAppView();
}

int CAppManager::applicationCount()
{
    QMutexLocker lock(&appClientsMutex);
    return appClients.size();
}

int CAppManager::applicationGeneration()
{
    return generation.loadAcquire();
}

bool CAppManager::connectControlSignals(QObject *session, int *connectedGeneration)
{
    if (!session)
        return false;
    QMutexLocker lock(&appClientsMutex);
    // Read under the same lock as the map, so the number describes exactly the clients connected
    // below. If 4 is stored and another application joins, the generation becomes 5 and the caller
    // sees that it must connect again.
    if (connectedGeneration)
        *connectedGeneration = generation.loadAcquire();
    for (auto it = appClients.constBegin(); it != appClients.constEnd(); ++it) {
        CAppClient *client = it.value();
        // Disconnecting first makes repeated calls harmless; without it, a client already
        // connected would receive each cookie or status once per call.
        QObject::disconnect(session, SIGNAL(sgn_ctrlSetCookie(QString,COOKIE_DATA_HDR,QByteArray)), client,
                            SLOT(slt_ctrlSetCookie(QString,COOKIE_DATA_HDR,QByteArray)));
        QObject::connect(session, SIGNAL(sgn_ctrlSetCookie(QString,COOKIE_DATA_HDR,QByteArray)), client,
                         SLOT(slt_ctrlSetCookie(QString,COOKIE_DATA_HDR,QByteArray)));
        QObject::disconnect(session, SIGNAL(sgn_ctrlStatusUpdate(QString,control_hdr_t)), client,
                            SLOT(slt_ctrlStatusUpdate(QString,control_hdr_t)));
        QObject::connect(session, SIGNAL(sgn_ctrlStatusUpdate(QString,control_hdr_t)), client,
                         SLOT(slt_ctrlStatusUpdate(QString,control_hdr_t)));
    }
    return !appClients.isEmpty();
}

bool CAppManager::connectRfbSignals(int AppId, QObject *session)
{
    if (!session)
        return false;
    QMutexLocker lock(&appClientsMutex);
    // The lock is held until the last connect, so slt_deleteApplication cannot remove the entry in
    // between.
    const auto it = appClients.constFind(AppId);
    if (it == appClients.constEnd())
        return false;
    CAppClient *client = it.value();
    // Nothing is disconnected first here, so a second call for the same session and application
    // would deliver each event twice.
    QObject::connect(session, SIGNAL(sgn_rfbCreateAppSession(int,QString,quint8)), client,
                     SLOT(slt_CreateAppSession(int,QString,quint8)));
    QObject::connect(session, SIGNAL(sgn_rfbDeleteAppSession(int,QString)), client, SLOT(slt_DeleteSession(int,QString)));
    QObject::connect(session, SIGNAL(sgn_rfbSendControlMsg(QMSG_HEADER,QByteArray)), client,
                     SLOT(slt_SendControlMsg(QMSG_HEADER,QByteArray)));
    QObject::connect(session, SIGNAL(sgn_rfbPointerEvent(int,QString,POINTEREVENT)), client,
                     SLOT(slt_PointerEvent(int,QString,POINTEREVENT)));
    QObject::connect(session, SIGNAL(sgn_rfbKeyEvent(int,QString,KEYEVENT)), client,
                     SLOT(slt_KeyEvent(int,QString,KEYEVENT)));
    QObject::connect(session, SIGNAL(sgn_rfbFBUpdate(int,QString,FRAMEBUFFER_UPDATE_REQUEST)), client,
                     SLOT(slt_FBUpdate(int,QString,FRAMEBUFFER_UPDATE_REQUEST)));
    QObject::connect(session, SIGNAL(sgn_rfbClientCutText(int,QString,QString)), client,
                     SLOT(slt_ClientCutText(int,QString,QString)));
    return true;
}

void CAppManager::stopApplications()
{
    TRACE(0, "");
    // Main thread only: the entries stay until each closed client is deleted.
    const QList<CAppClient *> clients = appClients.values();
    // Iterates over a copied list, so a registry change during close() cannot disturb the loop.
    for (CAppClient *client : clients) {
        if (client->state() == QAbstractSocket::ConnectedState)
            client->close();
    }
}
