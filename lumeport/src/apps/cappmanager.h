#ifndef CAPPMANAGER_H
#define CAPPMANAGER_H

#include <QAtomicInt>
#include <QMap>
#include <QMutex>
#include <QTcpServer>

class CAppClient;
class QHostAddress;

// Listener of the applications port and registry of the registered
// applications (AppId -> the client that serves it).
class CAppManager : public QTcpServer
{
    Q_OBJECT
public:
    explicit CAppManager(QObject *parent = nullptr);
    ~CAppManager() override;

    // Registered applications, ascending by AppId. Only the main thread
    // changes the map, always under the mutex; other threads only read it
    // under the mutex.
    static QMap<int, CAppClient *> appClients;
    static QMutex appClientsMutex;

    static int applicationCount();
    // Changes with every insertion and removal, so a control loop that
    // compares it between passes sees an application that left and another
    // that joined meanwhile, although the count stayed the same.
    static int applicationGeneration();
    // Connects the cookie and status signals of a control session to every
    // registered client; when generation is given it receives the registry
    // generation under which the connections were made.
    // Both connect by signature text: Qt leaks a functor's slot object when
    // a queued signal is emitted while its receiver is deleted in another
    // thread, as when a session ends while its application goes.
    static bool connectControlSignals(QObject *session, int *generation = nullptr);
    static bool connectRfbSignals(int AppId, QObject *session);
    static void stopApplications();

    // Whether a peer is among the hosts of the setting (addresses or subnets).
    static bool isAllowedHost(const QHostAddress &peer, const QString &allowedHosts);

signals:
    void sgn_UpdateAppView();

public slots:
    void slt_addApplication(int AppId);
    void slt_deleteApplication(int AppId);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    static QAtomicInt generation;
};

#endif
