/*
 * Listens on the applications port and closes each connection as soon as it is accepted; a parent
 * must have the slot slt_UpdateAppView().
 */
#include "cappmanager.h"

#include <QTcpSocket>

CAppManager::CAppManager(QObject *parent)
    : QTcpServer(parent)
{
    if (parent)
        connect(this, SIGNAL(sgn_UpdateAppView()), parent, SLOT(slt_UpdateAppView()));
}

CAppManager::~CAppManager()
{
    close();
}

void CAppManager::incomingConnection(qintptr socketDescriptor)
{
    QTcpSocket socket;
    socket.setSocketDescriptor(socketDescriptor);
    socket.close();
}
