/*
 * Declares the window that holds both listeners, the status timer and the message queues, and
 * hands the listeners out as plain pointers.
 */
#ifndef MAINWINDOWIMPL_H
#define MAINWINDOWIMPL_H

#include "cqueuemanager.h"

#include <QMainWindow>

class CAppManager;
class CTcpServer;
class QTimer;

class MainWindowImpl : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindowImpl(QWidget *parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());
    ~MainWindowImpl() override;

    bool startTcpServers();
    /* Null before startTcpServers has run; calling that again deletes the object behind a pointer
       fetched earlier. */
    CTcpServer *phonesListener() const { return tcpServer; }
    CAppManager *appsListener() const { return appManager; }
    QString statusText() const;

public slots:
    void slotSettings();
    void slt_UpdateSessionView();
    void slt_UpdateAppView();
    void slt_UpdateStatus();

private:
    void InitializeData();

    CTcpServer *tcpServer = nullptr;
    CAppManager *appManager = nullptr;
    QTimer *statusTimer = nullptr;
    CQueueManager queueManager {this};
    int srvPort = 0;
    int appPort = 0;
};

#endif
