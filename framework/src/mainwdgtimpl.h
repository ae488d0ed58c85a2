#ifndef MAINWDGTIMPL_H
#define MAINWDGTIMPL_H

#include "qmsgheader.h"
#include "records.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTcpSocket>
#include <QTimer>
#include <QWidget>

class QAction;
class QMenu;
class QDialog;

// The application's main window, framework half: the client of the server's
// applications port (connect, register, reconnect, framed messages both ways,
// one session widget per phone screen session) and the desktop chrome (tray,
// geometry, menu, About, settings, list navigation). Each program derives its
// own window from it, builds its form and data views on it, then calls
// setupFramework() and startServerClient().
//
// The session widgets connect to the signals below in their constructors and
// send through slt_sendMsg. The signals are broadcasts: every widget receives
// every emission and keeps those whose application id and session id
// (control-session id for cookies) are its own.
class mainWdgtImpl : public QWidget
{
    Q_OBJECT

public:
    explicit mainWdgtImpl(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~mainWdgtImpl() override;

    // Writes one message to the server; sets header.msgLength to the body's length.
    bool sendMsg(QMSG_HEADER &header, QByteArray &body);

    // The session widgets now alive (children of this window).
    QList<QWidget *> sessionWidgets() const;

    int ownApplicationId() const { return ownAppId; }
    QAbstractSocket::SocketState serverState() const { return serverSocket.state(); }

    // Intervals of connection attempts: the first ones and those after a reset.
    void setConnectIntervals(int firstMs, int retryMs);
    void setInfoInterval(int ms);

    // Largest message body accepted from the server; a longer one is a
    // protocol error that resets the connection.
    static constexpr quint32 ReceiveLimit = 0x100000;
    // A message is refused while this much still waits to be written.
    static constexpr qint64 SendBacklogLimit = 0xA00000;

    // Wires the form's named widgets (MenuButton, Prior/Next buttons, the
    // actions), restores the geometry and creates the tray icon. Called by
    // the program's constructor once its form is built.
    void setupFramework();
    // Starts connecting to the server and the periodic session count.
    void startServerClient();
    // The window cannot work without its database: a critical box names the
    // file (fallbackFile when the program's table names none), then the
    // program ends.
    [[noreturn]] void failOnDatabase(const QString &fallbackFile);

    void setVisible(bool visible) override;

signals:
    void sgn_rfbPointerEvent(const int appID, const QString &sessionId, const POINTEREVENT &event);
    void sgn_rfbKeyEvent(const int appID, const QString &sessionId, const KEYEVENT &event);
    void sgn_rfbFBUpdate(const int appID, const QString &sessionId, const FRAMEBUFFER_UPDATE_REQUEST &request);
    void sgn_rfbClientCutText(const int appID, const QString &sessionId, const QString &text);
    void sgn_readMsg();
    void sgn_rfbSetCookie(const int appID, const QString &ctrlSessionId, QString &name, QString &value);
    void sgn_deleteSession(const int appID, const QString &sessionId);
    void sgn_ctrlSessionId(const int appID, const QString &sessionId, const QString &ctrlSessionId);
    void sgn_PlaceToTray();
    void sgn_dataUpdated();
    // The window is going and deletes its sessions next, one by one: what a
    // session tells the others on its end, it tells them now.
    void sgn_sessionsEnding();

public slots:
    void slt_connectToServer();
    void slt_sendRequest();
    void slt_readMsg();
    void slt_disconnected();
    void slt_error();
    virtual void slt_SessionDeleted(const QString &sessionId);
    void slt_sendMsg(QMSG_HEADER &header, QByteArray &body);
    virtual void slt_timeout();

    virtual void slt_Settings();
    void slt_PlaceToTray();
    virtual void slt_ContextMenu();
    void slt_About();
    void slt_Navigate();
    void slt_iconActivated(QSystemTrayIcon::ActivationReason reason);
    // The program's import command; nothing by default.
    virtual void slt_Import();

protected:
    // Routes the message in rxHeader/rxBody; a program may add routes and
    // hand the rest to this one.
    virtual void dispatchServerMessage();
    // After a disconnection or an error: sessions closed (unless the program
    // keeps them), socket closed, reader cleared, next attempt after the retry interval.
    virtual void resetConnection();
    // The settings dialog of the program; settingsImpl by default.
    virtual QDialog *createSettingsDialog();

    void StartNewSession();
    void getStopSession();
    void getKeyEvent();
    void getPointerEvent();
    void SetControlSessionId();
    void getCookie();

    // The session id that leads the body of the message being dispatched.
    QString rxSessionId() const;

    void readWindowSettings();
    void writeWindowSettings();
    void createTrayActions();
    void createTrayIcon();
    void showTrayStatistics();

    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

    QTimer connectTimer;
    QTimer infoTimer;
    QTcpSocket serverSocket;
    int connectAttempts = 0;
    int ownAppId = 0;
    // The message being dispatched; all zero and empty between messages.
    QMSG_HEADER rxHeader;
    QByteArray rxBody;

    QAction *minimizeAction = nullptr;
    QAction *maximizeAction = nullptr;
    QAction *restoreAction = nullptr;
    QMenu *trayIconMenu = nullptr;
    QSystemTrayIcon *trayIcon = nullptr;

private:
    void failSession(const QString &sessionId, quint32 appId, quint8 setType);
    void protocolError(quint32 length);
    QAction *formAction(const char *name) const;

    QMsgReader reader{ReceiveLimit};
    int firstInterval = 1000;
    int retryInterval = 5000;
    bool resetting = false;
    bool readScheduled = false;
};

#endif
