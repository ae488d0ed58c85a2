/*
 * Declares a listener that tells its parent through sgn_UpdateAppView() when the applications view
 * is to be refreshed.
 */
#ifndef CAPPMANAGER_H
#define CAPPMANAGER_H

#include <QTcpServer>

// Listener of the applications port.
class CAppManager : public QTcpServer
{
    Q_OBJECT
public:
    explicit CAppManager(QObject *parent = nullptr);
    ~CAppManager() override;

signals:
    void sgn_UpdateAppView();

protected:
    void incomingConnection(qintptr socketDescriptor) override;
};

#endif
