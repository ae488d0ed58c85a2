/*
 * Declares the Qt main window in which a generated form, two listeners, a queue manager and the
 * table models come together. The form is a public base class, so its widgets are direct members
 * that the slots can use without a separate ui object. The queue manager, the status timer and the
 * models are held by value and live as long as the window, while the listeners, the tray icon, its
 * menu and its actions are pointers that start as null.
 */
#ifndef MAINWINDOWIMPL_H
#define MAINWINDOWIMPL_H

#include "appsqlmodel.h"
#include "cappmodel.h"
#include "cqueuemanager.h"
#include "phonesqlmodel.h"
#include "restrsqlmodel.h"
#include "ui_mainwindow.h"

#include <QMainWindow>
#include <QSqlQueryModel>
#include <QSystemTrayIcon>
#include <QTimer>

class CAppManager;
class CTcpServer;
class QAction;
class QMenu;

// The server's console: owns both listeners, the message queues and the
// models of its tabs (sessions, applications register, groups, phones).
class MainWindowImpl : public QMainWindow, public Ui::MainWindow
{
    Q_OBJECT
public:
    explicit MainWindowImpl(QWidget *parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());
    ~MainWindowImpl() override;

    bool startTcpServers();
    // Null until a listener has been assigned, so callers must check; the same holds for
    // appsListener() and trayIcon().
    CTcpServer *phonesListener() const { return m_TcpServer; }
    CAppManager *appsListener() const { return m_AppManager; }
    // The status line: channel and queue counts.
    QString statusText() const;
    QString trayStatisticsText() const;
    QSystemTrayIcon *trayIcon() const { return m_TrayIcon; }

    // QWidget's show() and hide() go through this virtual, so its code runs for them too and not
    // just for direct calls.
    void setVisible(bool visible) override;

    void reloadApplications();
    void reloadApplicationsView(int mode);
    void refreshGroup(int mode);
    void reloadPhonesView(int mode);

signals:
    void sgn_PlaceToTray();

public slots:
    void slotAbout();
    void slotSettings();
    void customContextMenuHandler(const QPoint &pos);
    void slt_UpdateSessionView();
    void slt_UpdateAppView();
    void slt_AppSqlViewChanged(const QModelIndex &current);
    void slt_EditApplication();
    void slt_AddApplication();
    void slt_DeleteApplication();
    void slt_Help();
    void slt_timeout();
    void slt_Navigate();
    void slt_DeleteIPset();
    void slt_EditIPSets();
    void slt_EditIPSet();
    void slt_SendCustomMsg();
    void slt_PlaceToTray();
    void slt_iconActivated(QSystemTrayIcon::ActivationReason reason);
    void slt_GroupSqlViewChanged(const QModelIndex &current);
    void slt_AddGroup();
    void slt_DeleteGroup();
    void slt_EditGroup();
    void slt_toggled(bool checked);
    void slt_FindPhones();
    void slt_ContextMenu();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void InitializeData();
    void translateMenus();
    void readWindowSettings();
    void writeWindowSettings();
    void createTrayActions();
    void createTrayIcon();
    void showTrayStatistics();
    void selectRow(QTableView *view, int row);
    bool runSetsEditor();
    bool findPhones();

    CTcpServer *m_TcpServer = nullptr;
    CAppManager *m_AppManager = nullptr;
    // Receives this while the window is still being built: the two listener pointers above are
    // already null, but the members declared below do not exist yet, so moving this line changes
    // what is ready.
    CQueueManager m_QueueManager {this};
    int m_SrvPort = 0;
    int m_AppPort = 0;
    QTimer m_StatusTimer;
    QAction *m_MinimizeAction = nullptr;
    QAction *m_MaximizeAction = nullptr;
    QAction *m_RestoreAction = nullptr;
    QSystemTrayIcon *m_TrayIcon = nullptr;
    QMenu *m_TrayIconMenu = nullptr;
    QSqlQueryModel m_SessionsModel;
    CAppModel m_AppModel;
    AppSqlModel m_AppSqlModel;
    PhoneSqlModel m_PhoneSqlModel;
    RestrSqlModel m_RestrSqlModel;
    QSqlQueryModel m_GroupSqlModel;
    QSqlQueryModel m_GroupAppsModel;
};

#endif
