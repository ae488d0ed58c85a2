/*
 * Keeps the application connected to its server and acts as its main window. A timer starts
 * connection attempts; once connected, the program registers by name, and received bytes go
 * through reader, one message per slt_readMsg call, to dispatchServerMessage, which picks a
 * handler by channel and message number. Handlers take the current message from rxHeader and
 * rxBody and mostly pass it on as signals with application and session id. Errors, disconnections
 * and oversized messages lead to resetConnection, which starts the timer again. The rest wires the
 * form's buttons, tray icon, saved geometry and dialogs, starting from setupFramework.
 */
#include "mainwdgtimpl.h"

#include "appprogram.h"
#include "byteorder.h"
#include "criticalbox.h"
#include "logwriter.h"
#include "posinwindow.h"
#include "settingsimpl.h"
#include "text8bit.h"
#include "trace.h"
#include "xmldomparsercfg.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHostAddress>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QStyle>
#include <QTableView>

namespace {
// The caller owns the result. Both callers hold it in a QScopedPointer, whose end also writes
// pending changes out.
QSettings *windowSettings()
{
    return new QSettings(QStringLiteral("Varnholt"), appProgram().applicationName());
}

// Works on its own copy: the bytes "ab", zero, "xy" give "ab", and an array without a zero comes
// back whole.
QByteArray cutAtZero(QByteArray bytes)
{
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return bytes;
}
}

mainWdgtImpl::mainWdgtImpl(QWidget *parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
{
    // Qt stops taking bytes from the kernel once this much waits unread, so a
    // server that floods the connection cannot grow the application's memory.
    serverSocket.setReadBufferSize(qint64(ReceiveLimit) + 2 * QMSG_HEADER_SIZE);

    connect(&connectTimer, &QTimer::timeout, this, &mainWdgtImpl::slt_connectToServer);
    connect(&infoTimer, &QTimer::timeout, this, &mainWdgtImpl::slt_timeout);
    connect(&serverSocket, &QTcpSocket::connected, this, &mainWdgtImpl::slt_sendRequest);
    connect(&serverSocket, &QAbstractSocket::errorOccurred, this, &mainWdgtImpl::slt_error);
    connect(&serverSocket, &QTcpSocket::disconnected, this, &mainWdgtImpl::slt_disconnected);
    connect(&serverSocket, &QTcpSocket::readyRead, this, &mainWdgtImpl::slt_readMsg);
    connect(this, &mainWdgtImpl::sgn_readMsg, this, &mainWdgtImpl::slt_readMsg);
}

mainWdgtImpl::~mainWdgtImpl()
{
    TRACE(0, "") << "~mainWdgtImpl";
    // The sessions go first, while the window they talk to is still whole.
    serverSocket.disconnect(this);
    connectTimer.stop();
    infoTimer.stop();
    emit sgn_sessionsEnding();
    qDeleteAll(sessionWidgets());
    // What the ending sessions told their phones leaves before the socket goes.
    serverSocket.flush();
    // The socket was disconnected from this object above, so this abort does not reach
    // slt_disconnected, which would start connectTimer again during destruction.
    serverSocket.abort();
}

// Running timers are not touched: startServerClient uses the first value, while resets and
// rejected server settings use the second.
void mainWdgtImpl::setConnectIntervals(int firstMs, int retryMs)
{
    firstInterval = firstMs;
    retryInterval = retryMs;
}

void mainWdgtImpl::setInfoInterval(int ms)
{
    infoTimer.setInterval(ms);
}

// Makes no connection itself; the first attempt comes when connectTimer fires after firstInterval.
// An info interval of 0 counts as unset and becomes 30000 ms.
void mainWdgtImpl::startServerClient()
{
    rxBody.clear();
    rxHeader = QMSG_HEADER();
    connectAttempts = 0;
    connectTimer.start(firstInterval);
    if (infoTimer.interval() == 0)
        infoTimer.setInterval(30000);
    infoTimer.start();
}

// Searches the whole tree of children, not only the direct ones. A program without an isSession
// function has no sessions as far as this class can tell, so none are counted or closed here.
QList<QWidget *> mainWdgtImpl::sessionWidgets() const
{
    QList<QWidget *> sessions;
    const auto &isSession = appProgram().isSession;
    if (!isSession)
        return sessions;
    for (QWidget *w : findChildren<QWidget *>()) {
        if (isSession(w))
            sessions << w;
    }
    return sessions;
}

// ---- connection lifecycle ----

void mainWdgtImpl::slt_connectToServer()
{
    // The timer keeps firing until the connection stands, so this slot both starts an attempt and
    // counts how long one has been pending.
    switch (serverSocket.state()) {
    case QAbstractSocket::UnconnectedState: {
        const int port = portValue(SrvPort);
        // A port of 0 stands for an unusable setting. The attempt is then put off by
        // retryInterval, and SrvPort and SrvIp are evaluated anew next time.
        if (port == 0) {
            TRACE_W(1, "") << "Server port" << SrvPort << "is outside 1 to 65535: no connection is made";
            connectTimer.start(retryInterval);
            return;
        }
        quint32 address = 0;
        if (!ipv4Value(SrvIp, &address)) {
            TRACE_W(1, "") << "Server address" << SrvIp << "is not four decimal numbers from 0 to 255: no connection is made";
            connectTimer.start(retryInterval);
            return;
        }
        TRACE(1, "") << "Connecting to server...";
        serverSocket.connectToHost(QHostAddress(address), quint16(port), QIODevice::ReadWrite);
        break;
    }
    case QAbstractSocket::HostLookupState:
    case QAbstractSocket::ConnectingState:
        // Nine ticks only wait and the tenth gives up: with an interval of 1000 ms a pending
        // attempt is dropped about ten seconds after it began. slt_error clears the count and
        // restarts the timer.
        if (++connectAttempts > 9) {
            connectTimer.stop();
            slt_error();
        }
        break;
    default:
        break;
    }
}

void mainWdgtImpl::slt_sendRequest()
{
    // Frames and commands go out at once rather than waiting for a delayed ACK.
    serverSocket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The timer stays off while the connection stands; resetConnection is what starts it again.
    connectTimer.stop();
    connectAttempts = 0;
    TRACE(1, "") << "The application connected";
    // A default header with the application's name as its body is the registration. The server's
    // CMD_REGISTER_APP later supplies ownAppId.
    QMSG_HEADER header;
    QByteArray body = to8Bit(appProgram().applicationName());
    sendMsg(header, body);
}

void mainWdgtImpl::slt_disconnected()
{
    TRACE(1, "") << "Connection was disconnected.";
    resetConnection();
}

void mainWdgtImpl::slt_error()
{
    TRACE_W(1, "") << int(serverSocket.error()) << serverSocket.errorString();
    connectAttempts = 0;
    resetConnection();
}

void mainWdgtImpl::resetConnection()
{
    // Closing the socket reports a disconnection, which comes back here.
    if (resetting)
        return;
    resetting = true;
    if (!appProgram().keepSessionsOnReset) {
        for (QWidget *w : sessionWidgets())
            w->close();
    }
    // Drops unsent bytes and leaves the socket unconnected at once, the state in which
    // slt_connectToServer begins a new attempt.
    serverSocket.abort();
    // The next connection starts at a message boundary.
    reader.reset();
    rxHeader = QMSG_HEADER();
    rxBody.clear();
    // Starting a running timer begins its interval anew, so the wait counts from the latest reset.
    connectTimer.start(retryInterval);
    resetting = false;
}

void mainWdgtImpl::slt_timeout()
{
    const int count = sessionWidgets().size();
    TRACE(1, "") << to8Bit(appProgram().sessionCountText) + QByteArray::number(count);
    if (QLabel *label = findChild<QLabel *>(QStringLiteral("InfoLabel")))
        label->setText(tr("Connections amount is %1").arg(count));
}

void mainWdgtImpl::slt_SessionDeleted(const QString &sessionId)
{
    const auto &isSession = appProgram().isSession;
    // A direct call has no sender, hence the null test. The cast to void makes the trace write the
    // bare address; passed as a QObject, it would also be asked for its class and object name.
    if (isSession && sender() && isSession(sender()))
        TRACE(0, sessionId) << "Reference to Session object" << static_cast<const void *>(sender()) << "has been deleted";
}

// ---- framing ----

bool mainWdgtImpl::sendMsg(QMSG_HEADER &header, QByteArray &body)
{
    if (serverSocket.state() != QAbstractSocket::ConnectedState) {
        TRACE_W(1, "") << "Socket closed";
        return false;
    }
    // Measured before this message is added, so the backlog can exceed SendBacklogLimit by one
    // message; refusal begins with the next one.
    const qint64 waiting = serverSocket.bytesToWrite();
    if (waiting > SendBacklogLimit) {
        TRACE_W(1, "") << "!!! data to send, kB :" << waiting / 1024 << "sender queue overflow";
        return false;
    }
    // Callers need not set msgLength, which is overwritten here with the whole body's size.
    // SessionLength, the part of the body that is the session id, remains their task.
    header.msgLength = quint32(body.size());
    const QByteArray message = QMsg::encodeHeader(header) + body;
    // The socket buffers what it is given, so a result of true means the message was queued, not
    // that the server received it.
    if (serverSocket.write(message) != message.size()) {
        TRACE_W(1, "") << "Socket " << qlonglong(serverSocket.socketDescriptor()) << "(" << int(serverSocket.error())
                       << ") " << serverSocket.errorString();
        return false;
    }
    return true;
}

// A message that cannot be queued costs its session: the receivers of sgn_deleteSession are told
// its id together with the application id from registration.
void mainWdgtImpl::slt_sendMsg(QMSG_HEADER &header, QByteArray &body)
{
    const QString sessionId = from8Bit(QMsg::sessionIdOf(header, body));
    if (!sendMsg(header, body))
        emit sgn_deleteSession(ownAppId, sessionId);
}

void mainWdgtImpl::slt_readMsg()
{
    // Cleared at the start, so that this pass can schedule the next one at its end.
    readScheduled = false;
    // Never hold more than one largest message and a header or two; the rest
    // stays in the socket until the messages before it are handled.
    const qint64 room = qint64(ReceiveLimit) + 2 * QMSG_HEADER_SIZE - reader.pending();
    if (room > 0 && serverSocket.bytesAvailable() > 0)
        reader.feed(serverSocket.read(room));

    QMsgMessage message;
    // False has two meanings: bytes are still missing, or the announced length was refused.
    // failed() tells them apart.
    if (!reader.next(message)) {
        if (reader.failed())
            protocolError(reader.failedLength());
        // An incomplete message waits for the next readyRead.
        return;
    }

    rxHeader = message.header;
    rxBody = message.body;
    const QMSG_HEADER &h = rxHeader;
    // Only tracing is decided here. Messages with a session id and Msg 3 or 11 go untraced, as do
    // those with a body but no session id; all are still dispatched below.
    if (h.SessionLength == 0 && h.msgLength == 0) {
        TRACE(101, "") << "msgLength=" << h.msgLength << "appID=" << h.appID << "SessionLength=" << h.SessionLength
                       << "Channel=" << unsigned(h.Channel) << "setType=" << unsigned(h.setType) << "Msg=" << unsigned(h.Msg);
    } else if (h.SessionLength != 0 && h.Msg != 3 && h.Msg != 11) {
        TRACE(101, rxSessionId()) << "msgLength=" << h.msgLength << "appID=" << h.appID << "SessionLength="
                                  << h.SessionLength << "Channel=" << unsigned(h.Channel) << "setType="
                                  << unsigned(h.setType) << "Msg=" << unsigned(h.Msg);
    }
    dispatchServerMessage();
    rxHeader = QMSG_HEADER();
    rxBody.clear();

    // One message per pass: the event loop runs (frame timers, input) before
    // the next one, without this slot re-entering itself.
    if (!readScheduled && (reader.pending() >= QMSG_HEADER_SIZE || serverSocket.bytesAvailable() > 0)) {
        // Messages already inside reader cause no further readyRead, so without a queued call they
        // would wait for the server's next bytes. If only a header and part of a body are there,
        // the extra pass returns at next() and schedules nothing, so this cannot spin.
        readScheduled = true;
        QMetaObject::invokeMethod(this, &mainWdgtImpl::slt_readMsg, Qt::QueuedConnection);
    }
}

void mainWdgtImpl::protocolError(quint32 length)
{
    TRACE_W(1, "") << "!!! Receiver buffer overflow: a message of" << length
                   << "bytes exceeds the receive limit; the connection is reset";
    resetConnection();
}

// Meaningful only during dispatch, because both members are reset after each message.
QString mainWdgtImpl::rxSessionId() const
{
    return from8Bit(QMsg::sessionIdOf(rxHeader, rxBody));
}

void mainWdgtImpl::dispatchServerMessage()
{
    // Channel 1 carries the messages of phone sessions and channel 0 the commands to the
    // application; unknown channels and numbers are ignored.
    if (rxHeader.Channel == 1) {
        switch (rxHeader.Msg) {
        case MSG_SESSIONSTARTED: StartNewSession(); break;
        case MSG_SESSIONCLOSED: getStopSession(); break;
        case KEYEVENT_MSG: getKeyEvent(); break;
        case POINTEREVENT_MSG: getPointerEvent(); break;
        default: break;
        }
    } else if (rxHeader.Channel == 0) {
        switch (rxHeader.Msg) {
        case CMD_REGISTER_APP:
            // Kept for slt_sendMsg, which has to name the application when it gives up a session.
            // The handlers use the appID of the message at hand instead.
            ownAppId = int(rxHeader.appID);
            TRACE(1, "") << "The application has been registered, appID=" << ownAppId;
            break;
        case CMD_SET_COOKIE: getCookie(); break;
        case CMD_SET_CONTROLSESSION_ID: SetControlSessionId(); break;
        default: break;
        }
    }
}

// ---- handlers ----

void mainWdgtImpl::StartNewSession()
{
    // Copied before the session is created, because failSession needs them afterwards and a
    // connection reset in between would clear rxHeader and rxBody.
    const QString sessionId = rxSessionId();
    const quint32 appId = rxHeader.appID;
    const quint8 setType = rxHeader.setType;
    QWidget *session = nullptr;
    try {
        if (appProgram().createSession)
            session = appProgram().createSession(int(appId), sessionId, setType, this);
    } catch (...) {
        // A constructor that cannot serve the phone model throws; its memory is already released.
        session = nullptr;
    }
    if (!session) {
        TRACE_W(2, sessionId) << "Session object creation fails for the peer ";
        failSession(sessionId, appId, setType);
        return;
    }
    TRACE(1, sessionId) << "A new Session object" << session->metaObject()->className()
                        << static_cast<const void *>(session) << "has been created for the peer ";
    if (appProgram().showNewSessions)
        session->show();
}

void mainWdgtImpl::failSession(const QString &sessionId, quint32 appId, quint8 setType)
{
    // The phone would otherwise wait on a blank screen for a session no one serves.
    QMSG_HEADER header;
    header.appID = appId;
    header.Channel = 1;
    header.Msg = MSG_SESSIONCLOSED;
    header.setType = setType;
    QByteArray body = to8Bit(sessionId);
    // The body is the session id alone, so this equals the msgLength that sendMsg fills in: an id
    // of 10 bytes gives 10 in both.
    header.SessionLength = quint32(body.size());
    if (sendMsg(header, body))
        TRACE(1, sessionId) << "The session has been closed at the server";
}

// Deletes nothing itself; receivers pick out their session by the two ids.
void mainWdgtImpl::getStopSession()
{
    emit sgn_deleteSession(int(rxHeader.appID), rxSessionId());
}

void mainWdgtImpl::getKeyEvent()
{
    const QString sessionId = rxSessionId();
    const QByteArray payload = QMsg::payloadOf(rxHeader, rxBody);
    // decodeKeyEvent gets a bare pointer without a length, so a short payload has to be stopped
    // here. Surplus bytes are ignored.
    if (payload.size() < KEYEVENT_SIZE) {
        TRACE_W(1, sessionId) << "Error of reading data from input stream...";
        return;
    }
    KEYEVENT event = decodeKeyEvent(payload.constData());
    event.padding = 0;
    emit sgn_rfbKeyEvent(int(rxHeader.appID), sessionId, event);
}

void mainWdgtImpl::getPointerEvent()
{
    const QString sessionId = rxSessionId();
    const QByteArray payload = QMsg::payloadOf(rxHeader, rxBody);
    // The same rule as for keys: the decoder cannot see where the payload ends.
    if (payload.size() < POINTEREVENT_SIZE) {
        TRACE_W(1, sessionId) << "Error of reading data from input stream...";
        return;
    }
    const POINTEREVENT event = decodePointerEvent(payload.constData());
    emit sgn_rfbPointerEvent(int(rxHeader.appID), sessionId, event);
}

void mainWdgtImpl::SetControlSessionId()
{
    const QString sessionId = rxSessionId();
    // Drops a terminating zero and whatever follows it, so that the id matches one sent without a
    // terminator.
    const QString ctrlSessionId = from8Bit(cutAtZero(QMsg::payloadOf(rxHeader, rxBody)));
    TRACE(1, sessionId) << "Control channel: command CMD_SET_CONTROLSESSION_ID received" << "appID=" << rxHeader.appID
                        << "ctrlSessionID=" << ctrlSessionId << "Channel=" << unsigned(rxHeader.Channel)
                        << "Msg=" << unsigned(rxHeader.Msg);
    emit sgn_ctrlSessionId(int(rxHeader.appID), sessionId, ctrlSessionId);
}

void mainWdgtImpl::getCookie()
{
    const QString ctrlSessionId = rxSessionId();
    TRACE(3, ctrlSessionId) << "Application " << rxHeader.appID;
    const QByteArray payload = QMsg::payloadOf(rxHeader, rxBody);
    if (payload.size() < COOKIE_DATA_HDR_SIZE) {
        TRACE_W(1, ctrlSessionId) << "Error of reading data from input stream...";
        return;
    }
    // Where char is signed, a length byte of 200 would read as -56; quint8 keeps the range 0 to
    // 255.
    const int nameLen = quint8(payload[2]);
    const int valueLen = quint8(payload[3]);
    QString name = from8Bit(cutAtZero(payload.mid(COOKIE_DATA_HDR_SIZE, nameLen)));
    // The value begins after the full nameLen even if the name was cut at a zero: with nameLen 5
    // it starts at COOKIE_DATA_HDR_SIZE + 5. mid() stops at the payload's end, so lengths that
    // promise too much give shorter or empty text.
    QString value = from8Bit(cutAtZero(payload.mid(COOKIE_DATA_HDR_SIZE + nameLen, valueLen)));
    emit sgn_rfbSetCookie(int(rxHeader.appID), ctrlSessionId, name, value);
}

// ---- window chrome ----

QAction *mainWdgtImpl::formAction(const char *name) const
{
    return findChild<QAction *>(QLatin1String(name));
}

void mainWdgtImpl::failOnDatabase(const QString &fallbackFile)
{
    const QString file = appProgram().databaseFile.isEmpty() ? fallbackFile : appProgram().databaseFile;
    showCriticalBox(tr("Database error..."), tr("file %1 error").arg(file));
    abortWithLinesWritten();
}

// Looks everything up by object name, so the form must be built before this is called. Widgets and
// actions that a program's form lacks are passed over.
void mainWdgtImpl::setupFramework()
{
    if (auto *menu = findChild<QAbstractButton *>(QStringLiteral("MenuButton")))
        connect(menu, &QAbstractButton::clicked, this, &mainWdgtImpl::slt_ContextMenu);
    for (const char *name : {"NextButton", "PriorButton", "NextButton_2", "PriorButton_2"}) {
        if (auto *button = findChild<QAbstractButton *>(QLatin1String(name)))
            connect(button, &QAbstractButton::clicked, this, &mainWdgtImpl::slt_Navigate);
    }
    if (QAction *a = formAction("actionAbout"))
        connect(a, &QAction::triggered, this, &mainWdgtImpl::slt_About);
    if (QAction *a = formAction("actionAboutQt"))
        connect(a, &QAction::triggered, this, &mainWdgtImpl::slt_About);
    if (QAction *a = formAction("actionImport"))
        connect(a, &QAction::triggered, this, &mainWdgtImpl::slt_Import);
    if (QAction *a = formAction("actionSettings"))
        connect(a, &QAction::triggered, this, &mainWdgtImpl::slt_Settings);
    readWindowSettings();
    createTrayIcon();
}

void mainWdgtImpl::readWindowSettings()
{
    QScopedPointer<QSettings> settings(windowSettings());
    // Until a close has stored a geometry, the window opens at 20, 20 with a size of 741 by 570.
    const QPoint pos = settings->value(QStringLiteral("winPos"), QPoint(20, 20)).toPoint();
    const QSize size = settings->value(QStringLiteral("winSize"), QSize(741, 570)).toSize();
    move(pos);
    resize(size);
}

void mainWdgtImpl::writeWindowSettings()
{
    QScopedPointer<QSettings> settings(windowSettings());
    // pos() counts the window frame and size() does not, just as move() and resize() expect, so
    // the values restore the same geometry.
    settings->setValue(QStringLiteral("winPos"), pos());
    settings->setValue(QStringLiteral("winSize"), size());
}

void mainWdgtImpl::createTrayActions()
{
    minimizeAction = new QAction(tr("Mi&nimize"), this);
    connect(minimizeAction, &QAction::triggered, this, &QWidget::hide);
    maximizeAction = new QAction(tr("Ma&ximize"), this);
    connect(maximizeAction, &QAction::triggered, this, &QWidget::showMaximized);
    restoreAction = new QAction(tr("&Restore"), this);
    connect(restoreAction, &QAction::triggered, this, &QWidget::showNormal);
}

void mainWdgtImpl::createTrayIcon()
{
    QIcon icon(appProgram().trayIcon);
    if (icon.isNull())
        icon = style()->standardIcon(QStyle::SP_ComputerIcon);
    trayIconMenu = new QMenu(this);
    createTrayActions();
    trayIconMenu->addAction(minimizeAction);
    trayIconMenu->addAction(maximizeAction);
    trayIconMenu->addAction(restoreAction);
    trayIconMenu->addSeparator();
    if (QAction *exit = formAction("actionExit"))
        trayIconMenu->addAction(exit);

    trayIcon = new QSystemTrayIcon(this);
    trayIcon->setIcon(icon);
    // Taken once: a title set later does not reach the tooltip, so the window needs its title
    // before setupFramework.
    trayIcon->setToolTip(windowTitle());
    trayIcon->setContextMenu(trayIconMenu);
    // Queued, so that the window is hidden only after changeEvent has returned and not in the
    // middle of its state change.
    connect(this, &mainWdgtImpl::sgn_PlaceToTray, this, &mainWdgtImpl::slt_PlaceToTray, Qt::QueuedConnection);
    connect(trayIcon, &QSystemTrayIcon::activated, this, &mainWdgtImpl::slt_iconActivated);
}

// The actions are null until createTrayActions has run, and the window may be shown before that.
// Hiding leaves Maximize and Restore enabled; showing a maximised window enables Minimize and
// Restore; showing a normal one enables Minimize and Maximize.
void mainWdgtImpl::setVisible(bool visible)
{
    if (minimizeAction)
        minimizeAction->setEnabled(visible);
    if (maximizeAction)
        maximizeAction->setEnabled(!visible || !isMaximized());
    if (restoreAction)
        restoreAction->setEnabled(!visible || isMaximized());
    QWidget::setVisible(visible);
}

void mainWdgtImpl::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::WindowStateChange) {
        // Minimising with a tray at hand ends here, and the window is hidden later by
        // slt_PlaceToTray. Other state changes, such as a restore, take the tray icon away again.
        if (isMinimized() && trayIcon && QSystemTrayIcon::isSystemTrayAvailable()) {
            event->ignore();
            emit sgn_PlaceToTray();
            return;
        }
        // Without a tray the window stays minimised in the task bar: hiding
        // it would leave no way back.
        if (trayIcon)
            trayIcon->hide();
    }
    QWidget::changeEvent(event);
}

void mainWdgtImpl::slt_PlaceToTray()
{
    // Asked again, since the tray may have gone between the queued signal and this call.
    if (!trayIcon || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    trayIcon->show();
    setVisible(false);
}

void mainWdgtImpl::slt_iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Lets a queued slt_PlaceToTray run first; coming later, it would hide the window just brought
    // back.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    switch (reason) {
    case QSystemTrayIcon::DoubleClick:
    case QSystemTrayIcon::Trigger:
        setVisible(true);
        setWindowState(Qt::WindowActive);
        break;
    case QSystemTrayIcon::MiddleClick:
        showTrayStatistics();
        break;
    default:
        break;
    }
}

void mainWdgtImpl::showTrayStatistics()
{
    if (trayIcon)
        trayIcon->showMessage(windowTitle(), tr("Connections amount is %1").arg(sessionWidgets().size()),
                              QSystemTrayIcon::Information, 1000);
}

void mainWdgtImpl::closeEvent(QCloseEvent *event)
{
    // Without a display no one can answer, and a quit asked for is a quit.
    if (!isHeadless()) {
        QMessageBox box(QMessageBox::Question, tr("Question :"), tr("Do you want to quit"),
                        QMessageBox::Yes | QMessageBox::Cancel, this);
        // Cancel and closing the box both count as no, and the window stays open.
        if (box.exec() != QMessageBox::Yes) {
            event->ignore();
            return;
        }
    }
    writeWindowSettings();
    event->accept();
    // Needed because qMain turns off quitting with the last window. It only tells the event loop
    // to end, so the closes below still run.
    QCoreApplication::quit();
    // Closing one widget can delete others in the list; their QPointers then turn null and are
    // skipped, where raw pointers would dangle.
    QList<QPointer<QWidget>> widgets;
    for (QWidget *w : QApplication::allWidgets())
        widgets << w;
    for (const QPointer<QWidget> &w : widgets) {
        if (w && w != this)
            w->close();
    }
}

void mainWdgtImpl::slt_Navigate()
{
    auto *button = qobject_cast<QAbstractButton *>(sender());
    if (!button)
        return;
    const QString name = button->objectName();
    QString list;
    int step = 0;
    if (name == QLatin1String("NextButton")) {
        list = appProgram().upperList;
        step = 1;
    } else if (name == QLatin1String("NextButton_2")) {
        list = appProgram().lowerList;
        step = 1;
    } else if (name == QLatin1String("PriorButton")) {
        list = appProgram().upperList;
        step = -1;
    } else if (name == QLatin1String("PriorButton_2")) {
        list = appProgram().lowerList;
        step = -1;
    }
    QTableView *view = list.isEmpty() ? nullptr : findChild<QTableView *>(list);
    if (!view || !view->model())
        return;
    // Without a current row, row() is -1: Next gives 0 and selects the first row, while Prior
    // gives -2 and is ignored. On the last row Next gives rowCount() and changes nothing.
    const int row = view->currentIndex().row() + step;
    if (row >= 0 && row < view->model()->rowCount())
        view->selectRow(row);
}

void mainWdgtImpl::slt_ContextMenu()
{
    auto *button = qobject_cast<QAbstractButton *>(sender());
    if (!button)
        return;
    // The actions added below belong to the form, so they outlive this local menu.
    QMenu menu(button);
    if (button->objectName() == QLatin1String("MenuButton")) {
        QStringList names = appProgram().menuActions;
        // A program that names no actions gets this default menu, in which the empty name becomes
        // a separator.
        if (names.isEmpty())
            names = QStringList{QStringLiteral("actionSettings"), QStringLiteral("actionImport"),
                                QStringLiteral("actionAboutQt"), QString(), QStringLiteral("actionAbout")};
        for (const QString &name : names) {
            if (name.isEmpty())
                menu.addSeparator();
            else if (QAction *a = findChild<QAction *>(name))
                menu.addAction(a);
        }
    }
    // exec() waits for a choice, which no one can make without a display.
    if (menu.actions().isEmpty() || isHeadless())
        return;
    menu.exec(mapToGlobal(posInWindow(this, button)));
}

void mainWdgtImpl::slt_About()
{
    auto *action = qobject_cast<QAction *>(sender());
    if (!action || isHeadless())
        return;
    // Both About actions arrive here; any sender other than actionAbout gets the Qt box.
    if (action->objectName() == QLatin1String("actionAbout")) {
        const QString text = QStringLiteral("<b>Lumeport component:&nbsp;&nbsp;<font color=\"blue\" size='4'>")
            + windowTitle() + QStringLiteral("</font></b><br>") + QStringLiteral("<table><tr><td><img src='")
            + appProgram().aboutLogo + QStringLiteral("'></td><td>") + appProgram().aboutText
            + QStringLiteral("</td></tr></table>");
        QMessageBox::about(this, tr("About :"), text);
    } else {
        QMessageBox::aboutQt(this, windowTitle());
    }
}

// The caller deletes the dialog. slt_Settings does so through a QScopedPointer, so dialogs do not
// pile up as children of the window.
QDialog *mainWdgtImpl::createSettingsDialog()
{
    return new settingsImpl(this, Qt::MSWindowsFixedSizeDialogHint);
}

void mainWdgtImpl::slt_Settings()
{
    if (isHeadless()) {
        TRACE_W(1, "") << "The settings dialog needs a display";
        return;
    }
    QScopedPointer<QDialog> dialog(createSettingsDialog());
    if (!dialog) {
        TRACE_W(1, "") << "Unable to create Settings Dialog";
        return;
    }
    // Nothing is reloaded after an accepted dialog, hence the request to restart.
    if (dialog->exec() == QDialog::Accepted) {
        QMessageBox box(QMessageBox::Information, tr("Information :"),
                        tr("You should restart the application to have an effect"), QMessageBox::Ok, this);
        box.exec();
    }
}

void mainWdgtImpl::slt_Import()
{
}
