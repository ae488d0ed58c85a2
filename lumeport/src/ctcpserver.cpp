#include "ctcpserver.h"

#include "trace.h"

#include <QTcpSocket>

CTcpServer::CTcpServer(QObject *parent)
    : QTcpServer(parent)
{
    if (parent)
        connect(this, SIGNAL(sgn_UpdateSessionView()), parent, SLOT(slt_UpdateSessionView()));
}

CTcpServer::~CTcpServer()
{
    close();
}

void CTcpServer::incomingConnection(qintptr socketDescriptor)
{
    QTcpSocket socket;
    socket.setSocketDescriptor(socketDescriptor);
    socket.close();
}
