/*
 * Declares the QTcpServer subclass that handles incoming connections itself and signals when the
 * session view needs a refresh.
 */
#ifndef CTCPSERVER_H
#define CTCPSERVER_H

#include <QTcpServer>

// Listener of the phones port.
class CTcpServer : public QTcpServer
{
    Q_OBJECT
public:
    explicit CTcpServer(QObject *parent = nullptr);
    ~CTcpServer() override;

signals:
    void sgn_UpdateSessionView();

protected:
    void incomingConnection(qintptr socketDescriptor) override;
};

#endif
