/*
 * Builds the main window and brings the server up with it: old session rows are deleted, two
 * listeners are started and a timer begins to refresh the status bar. The ports are read first
 * because startTcpServers depends on them and takes 0 to mean an unusable setting. Only the phone
 * listener decides whether startup counts as successful; trouble with the applications listener is
 * traced and startup goes on.
 */
#include "mainwindowimpl.h"

#include "cappmanager.h"
#include "criticalbox.h"
#include "ctcpserver.h"
#include "database.h"
#include "settingsimpl.h"
#include "trace.h"
#include "xmldomparsercfg.h"

#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStatusBar>
#include <QTimer>

#include <cstdlib>
#include <exception>

MainWindowImpl::MainWindowImpl(QWidget *parent, Qt::WindowFlags f)
    : QMainWindow(parent, f)
{
    setWindowTitle(tr("Lumeport"));
    QMenu *file = menuBar()->addMenu(tr("&File"));
    file->addAction(tr("&Settings..."), this, &MainWindowImpl::slotSettings);
    file->addSeparator();
    file->addAction(tr("&Quit"), qApp, &QCoreApplication::quit);

    statusTimer = new QTimer(this);
    connect(statusTimer, &QTimer::timeout, this, &MainWindowImpl::slt_UpdateStatus);

    srvPort = portValue(SrvPort);
    appPort = portValue(AppPort);
    try {
        InitializeData();
        if (startTcpServers())
            statusBar()->showMessage(tr("Ready"), 30000);
        statusTimer->start(5000);
    } catch (const std::exception &) {
        showCriticalBox(tr("Database error..."), tr("file <b>%1</b> error").arg(QStringLiteral("lumeport.db")));
        std::abort();
    }
}

MainWindowImpl::~MainWindowImpl()
{
    // Both listeners are children of this window, but Qt would delete children only after members
    // such as queueManager are gone. Deleting them here ends them while those members still exist.
    delete appManager;
    appManager = nullptr;
    delete tcpServer;
    tcpServer = nullptr;
}

void MainWindowImpl::InitializeData()
{
    // Declared before the query, so the mutex is released only after the query has been destroyed.
    QMutexLocker lock(&dbMutex);
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("sessions_db")));
    // A failed delete is traced and does not stop the startup.
    if (!query.exec(QStringLiteral("DELETE FROM SessionsView")))
        TRACE_W(0, "") << query.lastError().text();
}

bool MainWindowImpl::startTcpServers()
{
    // Null on the first call, where delete does nothing; a later call replaces the listener.
    delete appManager;
    appManager = new CAppManager(this);
    // Zero must not reach listen, since Qt would then pick a free port by itself instead of
    // reporting the bad setting.
    if (appPort == 0) {
        TRACE_W(1, "") << tr("Unable to start Applications manager: %1\n")
                              .arg(tr("the port \"%1\" is not between 1 and 65535").arg(AppPort));
    } else if (!appManager->listen(QHostAddress::AnyIPv4, quint16(appPort))) {
        TRACE_W(1, "") << tr("Unable to start Applications manager: %1\n").arg(appManager->errorString());
    } else {
        TRACE(1, "") << tr("Applications manager is running ") << appManager->serverAddress().toString()
                     << tr(" port: ") << appManager->serverPort();
    }

    delete tcpServer;
    tcpServer = new CTcpServer(this);
    QString error;
    if (srvPort == 0)
        error = tr("the port \"%1\" is not between 1 and 65535").arg(SrvPort);
    else if (!tcpServer->listen(QHostAddress::AnyIPv4, quint16(srvPort)))
        error = tcpServer->errorString();
    if (!error.isEmpty()) {
        const QString msg = tr("Unable to start TCP server: %1.").arg(error);
        // Shown without a timeout, so it stays until another message replaces it.
        statusBar()->showMessage(msg);
        TRACE_W(1, "") << msg;
        return false;
    }
    TRACE(1, "") << tr("TCP server is running ") << tcpServer->serverAddress().toString() << tr(" port: ")
                 << tcpServer->serverPort();
    return true;
}

// The counts come from static functions, so this works whether or not either listener is running.
QString MainWindowImpl::statusText() const
{
    return tr("Control channels :%1  RFB channels :%2  Messages queue: c(%3) r(%4)")
        .arg(CTcpServer::controlSessionCount())
        .arg(CTcpServer::rfbSessionCount())
        .arg(CQueueManager::controlQueueCount())
        .arg(CQueueManager::rfbQueueCount());
}

void MainWindowImpl::slt_UpdateStatus()
{
    const QString text = statusText();
    TRACE(53, "") << text;
    statusBar()->showMessage(text);
}

void MainWindowImpl::slotSettings()
{
    settingsImpl dialog(this, Qt::MSWindowsFixedSizeDialogHint);
    if (dialog.exec() == QDialog::Accepted && !isHeadless())
        QMessageBox::information(this, tr("Settings"),
                                 tr("The new settings take effect after the server is restarted."));
}

void MainWindowImpl::slt_UpdateSessionView() {}

void MainWindowImpl::slt_UpdateAppView() {}
