/*
 * Runs the paging session of one phone as an off-screen widget whose pictures are sent to the
 * phone and whose input comes from the phone's messages. Input clicks a soft key, the key's slot
 * changes pagingState (0 idle, 1 sending, 2 receiving) and sends commands, and sgn_ViewChanged
 * queues a new frame that the timer sends. Sessions are siblings under one parent and reach each
 * other by signals connected for a broadcast. groupId, callState and ctrlSessionId are written
 * under sessionsMutex because relay threads read them; database work holds dbMutex.
 */
#include "pagingimpl.h"

#include <QApplication>
#include <QBuffer>
#include <QDataStream>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QNetworkInterface>
#include <QPixmap>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUdpSocket>

#include "audio.h"
#include "caudiothread.h"
#include "database.h"
#include "ownfocusscope.h"
#include "pagingsessions.h"
#include "screenframe.h"
#include "sqltext.h"
#include "text8bit.h"
#include "trace.h"

// The constructor, the snapshots and the timer all read the time through this function, so
// replacing it changes the time for every session.
std::function<QDateTime()> PagingImpl::clock = [] { return QDateTime::currentDateTime(); };
int PagingImpl::speakerDelayMs = 3000;

namespace {
// The interface address of groups that name none: the host's first IPv4
// address outside the loopback network; null while the host has none.
QHostAddress defaultAddress;

// Leaves defaultAddress null when no address qualifies; each new session tries again as long as it
// is null.
void defaultPagingAddress()
{
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()) {
            defaultAddress = address;
            return;
        }
    }
}

// The group's own interface, or the default one when it names none.
QHostAddress interfaceOf(const QString &text)
{
    // Blank or unreadable text, an IPv6 address and the "any" address all count as naming no
    // interface. The result can still be null if the host had no usable address, and canBind then
    // refuses it.
    QHostAddress address;
    if (!address.setAddress(text.trimmed()) || address.protocol() != QAbstractSocket::IPv4Protocol
        || address == QHostAddress(QHostAddress::AnyIPv4))
        return defaultAddress;
    return address;
}

// 0 stands for "no IPv4 address"; slt_receivePage turns it back into the default address.
quint32 ipv4Number(const QHostAddress &address)
{
    bool ok = false;
    const quint32 number = address.isNull() ? 0 : address.toIPv4Address(&ok);
    return ok ? number : 0;
}

// Text that is no number reads as 0 through toInt, so a blank port is refused here as well.
bool validPort(int port)
{
    return port > 0 && port <= 0xFFFF;
}

// A test bind of the relay's address and port, released at once.
bool canBind(const QHostAddress &address, int port, QAbstractSocket::BindMode mode)
{
    if (address.isNull() || !validPort(port))
        return false;
    // This only tests the port at the moment of the key press. The relay binds later, once the
    // phone has confirmed its microphone, and reports a failure of its own through sgn_error.
    QUdpSocket probe;
    const bool bound = probe.bind(address, quint16(port), mode);
    probe.close();
    return bound;
}
}

// Throws false when the set type is unsupported or its row in Models cannot be read. That happens
// before the session enters pagingSessions, so a failed construction leaves no pointer behind
// there, which matters because the destructor does not run for it.
PagingImpl::PagingImpl(int appId, const QString &sid, unsigned char setType, QWidget *parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
    , applicationId(appId)
    , sessionId(sid)
    , phoneModel(setType)
{
    setupUi(this);
    // close() is therefore the way to end a session: slt_Exit and slt_deleteSession call it and
    // must not use the object's state afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    // Laid out, focused and rendered as a shown window, but never on the PC's screen.
    setAttribute(Qt::WA_DontShowOnScreen);
    if (defaultAddress.isNull())
        defaultPagingAddress();
    activeChild = nullptr;

    int width = 0;
    int height = 0;
    {
        // The block ends before setWidgetStyle is called, since that method locks dbMutex itself;
        // holding a non-recursive mutex across the call would deadlock.
        QMutexLocker lock(&dbMutex);
        QSqlQuery query(QSqlDatabase::database(QStringLiteral("local_db")));
        query.prepare(QStringLiteral("SELECT * FROM Models WHERE Id = :Id "));
        query.bindValue(QStringLiteral(":Id"), int(phoneModel));
        if (!query.exec()) {
            TRACE_W(1, sessionId) << sqlFailureText(query.lastError());
            TRACE(1, sessionId) << "Unable to select set type data";
            throw false;
        }
        if (!query.next()) {
            TRACE(1, sessionId) << "Incorrect applications data";
            throw false;
        }
        width = query.value(query.record().indexOf(QStringLiteral("ScrWidth"))).toInt();
        height = query.value(query.record().indexOf(QStringLiteral("ScrHeight"))).toInt();
    }

    if (!setWidgetStyle())
        TRACE_W(1, sessionId) << "Styles have not been found for model" << int(phoneModel);

    // Set type 1 takes a fixed height of 255 in place of the one read from Models. Types 2, 3 and
    // 4 keep the stored size but get smaller limits for two labels.
    switch (phoneModel) {
    case 1:
        height = 255;
        break;
    case 2:
    case 4:
        label_2->setMaximumSize(65, 85);
        label_6->setMaximumSize(65, 85);
        break;
    case 3:
        label_2->setMaximumWidth(32);
        label_6->setMaximumWidth(32);
        break;
    default:
        break;
    }
    resize(width, height);
    move(-1000, 0);

    const QDateTime now = clock();
    lastMinute = now.time().minute();
    loginTicks = 0;
    lcdNumber->display(now.toString(QStringLiteral("hh.mm")));

    connect(&frameTimer, &QTimer::timeout, this, &PagingImpl::slt_Timeout);
    connect(this, SIGNAL(sgn_ViewChanged()), this, SLOT(slt_Snapshot()));
    connect(this, &PagingImpl::sgn_ErrorMsg, this, &PagingImpl::slt_ErrorMsg);
    connect(stackedWidget, &QStackedWidget::currentChanged, this, &PagingImpl::slt_stackedWidgetChanged);
    if (parent) {
        // The parent is known here only as a QWidget, so its signals are connected by name. A
        // misspelt or changed signature still compiles and shows up only as a warning at run time.
        connect(parent, SIGNAL(sgn_rfbPointerEvent(int,QString,POINTEREVENT)),
                this, SLOT(slt_rfbPointerEvent(int,QString,POINTEREVENT)));
        connect(parent, SIGNAL(sgn_rfbKeyEvent(int,QString,KEYEVENT)), this, SLOT(slt_rfbKeyEvent(int,QString,KEYEVENT)));
        connect(parent, SIGNAL(sgn_rfbFBUpdate(int,QString,FRAMEBUFFER_UPDATE_REQUEST)),
                this, SLOT(slt_rfbFBUpdate(int,QString,FRAMEBUFFER_UPDATE_REQUEST)));
        connect(parent, SIGNAL(sgn_rfbClientCutText(int,QString,QString)),
                this, SLOT(slt_rfbClientCutText(int,QString,QString)));
        connect(parent, SIGNAL(sgn_rfbSetCookie(int,QString,QString&,QString&)),
                this, SLOT(slt_SetCookie(int,QString,QString&,QString&)));
        connect(parent, SIGNAL(sgn_ctrlSessionId(int,QString,QString)), this, SLOT(slt_ctrlSessionId(int,QString,QString)));
        connect(parent, SIGNAL(sgn_StatusUpdate(int,QString,int,int)), this, SLOT(slt_StatusUpdate(int,QString,int,int)));
        connect(parent, SIGNAL(sgn_deleteSession(int,QString)), this, SLOT(slt_deleteSession(int,QString)));
        connect(parent, SIGNAL(sgn_sessionsEnding()), this, SLOT(slt_sessionsEnding()));
        connect(this, SIGNAL(sgn_sendMsg(QMSG_HEADER&,QByteArray&)), parent, SLOT(slt_sendMsg(QMSG_HEADER&,QByteArray&)));
        connect(parent, SIGNAL(sgn_dataUpdated()), this, SLOT(slt_dataUpdated()));
    }

    tableView->verticalHeader()->hide();
    tableView->horizontalHeader()->hide();

    stackedWidget->setCurrentIndex(3);
    // currentChanged is not emitted if the form already stands on page 3, so the soft keys are set
    // up by a direct call. A second run does no harm, as the slot first removes the old
    // connections.
    slt_stackedWidgetChanged(3);

    label_5->hide();
    DN_Edit->hide();
    DN_Edit->setMaxLength(MaxDnLength);
    DN_Edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{1,}$")), this));

    show();
    {
        // Registered last, so that a relay thread walking the set meets only sessions that are
        // fully built.
        QMutexLocker lock(&sessionsMutex);
        pagingSessions.insert(this);
    }
    // This first frame waits in the queue: the timer that sends frames starts when the control
    // session is known, in slt_ctrlSessionId.
    emit sgn_ViewChanged();
}

PagingImpl::~PagingImpl()
{
    {
        // Leaving the set comes first. Once the lock has been obtained, no relay thread is still
        // reading this session, and none will find it again.
        QMutexLocker lock(&sessionsMutex);
        pagingSessions.remove(this);
    }
    TRACE(0, sessionId) << "Session finished";
    if (audioThread)
        audioThread->stop();
    // Whatever ends a pager's session, its receivers must not be left with
    // open speakers on a page that no one can stop any more.
    if (pagingState == 1)
        tellGroupThePageEnded();
    emit sgn_SessionDeleted(sessionId);
    // The relay thread object is a child: its destructor waits for the thread.
}

// ---- construction helpers and frames ----

bool PagingImpl::setWidgetStyle()
{
    int styleModel = 0;
    // Set types 1 and 5 share one style set, and types 2 to 4 share the other. An unknown type
    // throws and ends the construction, whereas missing styles only return false and leave the
    // session usable.
    switch (phoneModel) {
    case 1:
    case 5:
        styleModel = 1;
        break;
    case 2:
    case 3:
    case 4:
        styleModel = 0;
        break;
    default:
        TRACE(3, sessionId) << "Unsupported set type" << int(phoneModel);
        throw false;
    }

    QMutexLocker lock(&dbMutex);
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("local_db")));
    query.prepare(QStringLiteral("SELECT * FROM Styles WHERE (Model_Id = :Model_Id)AND (AppId=:AppId) "));
    query.bindValue(QStringLiteral(":Model_Id"), styleModel);
    query.bindValue(QStringLiteral(":AppId"), 4);
    if (!query.exec()) {
        TRACE_W(1, sessionId) << sqlFailureText(query.lastError());
        TRACE(1, sessionId) << "Unable to select styles";
        return false;
    }
    if (!query.next()) {
        TRACE(1, sessionId) << "Incorrect applications data";
        return false;
    }
    const int nameColumn = query.record().indexOf(QStringLiteral("wName"));
    const int styleColumn = query.record().indexOf(QStringLiteral("wStyle"));
    // The first row returned styles the session widget itself, whatever its wName. The rows after
    // it go to the child of that name; rows with an empty name or with no matching child are
    // skipped.
    setStyleSheet(query.value(styleColumn).toString());
    while (query.next()) {
        const QString name = query.value(nameColumn).toString();
        if (name.isEmpty())
            continue;
        if (QWidget *w = findChild<QWidget *>(name))
            w->setStyleSheet(query.value(styleColumn).toString());
    }
    return true;
}

void PagingImpl::slt_Snapshot(QWidget *child, QPoint *position)
{
    const QDateTime now = clock();
    // Children shown or hidden since the last frame have asked for a new
    // layout; apply it before rendering.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QPixmap pixmap;
    {
        // This phone sees its own caret and focus frame, whichever session
        // window is active.
        const OwnFocusScope ownFocus(this);
        pixmap = child ? child->grab() : grab();
    }
    const QByteArray frame = screenFrameRecord(pixmap, position);
    TRACE(2, sessionId);
    if (frame.isEmpty()) {
        TRACE_W(1, sessionId) << "Error of writing data to output stream...";
        return;
    }
    {
        // Every frame shows the whole screen: a newer one makes the queued
        // ones obsolete, so the queue never grows with the phone's input.
        QMutexLocker lock(&frameMutex);
        // A picture of one child does not cover the rest of the screen, so it is queued behind the
        // earlier frames and does not replace them.
        if (!child || child == this)
            frameQueue.clear();
        frameQueue.append(frame);
    }
    lastMinute = now.time().minute();
}

int PagingImpl::queuedFrames() const
{
    QMutexLocker lock(&frameMutex);
    return frameQueue.size();
}

// Sends the oldest queued frame and returns false if there is none. The frame is taken out under
// the lock, but the message is emitted after the lock has been released.
bool PagingImpl::sendNextFrame()
{
    QByteArray body = to8Bit(sessionId);
    // Taken before the frame is appended, because it marks where the id ends: an id of 20 bytes
    // and a frame of 1000 give SessionLength 20 and msgLength 1020.
    const quint32 idLength = quint32(body.size());
    {
        QMutexLocker lock(&frameMutex);
        if (frameQueue.isEmpty())
            return false;
        body.append(frameQueue.takeFirst());
    }
    QMSG_HEADER header;
    header.msgLength = quint32(body.size());
    header.appID = quint32(applicationId);
    header.SessionLength = idLength;
    header.Channel = 1;
    header.setType = phoneModel;
    header.Msg = FRAMEBUFFERUPDATE;
    emit sgn_sendMsg(header, body);
    return true;
}

void PagingImpl::slt_Timeout()
{
    const QDateTime now = clock();
    // At most one frame goes out per tick of 100 ms, so several queued frames are spread over
    // several ticks.
    sendNextFrame();
    if (now.time().minute() != lastMinute) {
        lcdNumber->display(now.toString(QStringLiteral("hh.mm")));
        emit sgn_ViewChanged();
    }
    // Counts the ticks spent on the login page while no number has arrived from the phone. At the
    // limit the input field appears and the counter becomes -1, which stops the counting, so this
    // happens once per session. A number that arrives earlier switches to page 0 and the field
    // stays hidden.
    if (stackedWidget->currentIndex() == 3 && loginTicks >= 0 && ++loginTicks >= LoginTicks) {
        loginTicks = -1;
        label_4->hide();
        label_5->show();
        DN_Edit->show();
        DN_Edit->setFocus(Qt::OtherFocusReason);
        emit sgn_ViewChanged();
    }
}

// The signal reaches every session under the parent, so each one picks out its own by application
// and session id; the other slots fed by the parent's phone messages filter in the same manner.
void PagingImpl::slt_ctrlSessionId(const int appId, const QString &id, const QString &ctrlId)
{
    if (appId != applicationId || id != sessionId)
        return;
    {
        QMutexLocker lock(&sessionsMutex);
        ctrlSessionId = ctrlId;
    }
    sendAcceptCookies();
    // Frames start to flow only now, after the cookie request has been sent on the control
    // session.
    frameTimer.start(100);
}

void PagingImpl::slt_deleteSession(const int appId, const QString &id)
{
    if (appId != applicationId || id != sessionId)
        return;
    TRACE(0, sessionId) << "\"Delete session\" signal has been received";
    close();
}

// The sessions are deleted in creation order: a pager ends its page while
// every receiver, older or younger, is still there to stop its speaker.
void PagingImpl::slt_sessionsEnding()
{
    // Only the receivers are told. This session stays in state 1, so its destructor announces the
    // end once more, which receivers that are idle by then ignore.
    if (pagingState == 1)
        tellGroupThePageEnded();
}

void PagingImpl::slt_Exit()
{
    TRACE(1, sessionId);
    // Must precede close(), which leads to the deletion of this object.
    sendStopSession();
    close();
}

// ---- commands to the phone ----

void PagingImpl::emitCommand(QMSG_HEADER &header, QByteArray &body)
{
    emit sgn_sendMsg(header, body);
}

// Each generated method builds its message from the application id and the control session and
// emits it. The result is always true: it says that the command was emitted, not that the phone
// carried it out. The phone's answer arrives in slt_StatusUpdate.
#define PLAIN_COMMAND(method, builder)                          \
    bool PagingImpl::method()                                   \
    {                                                           \
        QMSG_HEADER header;                                     \
        QByteArray body;                                        \
        builder(applicationId, ctrlSessionId, header, body);    \
        emitCommand(header, body);                              \
        return true;                                            \
    }

PLAIN_COMMAND(sendCloseMicrophone, closeMicrophone)
PLAIN_COMMAND(sendCloseSpeaker, closeSpeaker)
PLAIN_COMMAND(sendOpenMicrophone, openMicrophone)
PLAIN_COMMAND(sendOpenSpeaker, openSpeaker)
PLAIN_COMMAND(sendOpenMicrophonePriority, openMicrophonePriority)
PLAIN_COMMAND(sendOpenSpeakerPriority, openSpeakerPriority)

#undef PLAIN_COMMAND

bool PagingImpl::sendSetAudio(int port, int direction, int codec)
{
    QMSG_HEADER header;
    QByteArray body = to8Bit(ctrlSessionId);
    header.appID = quint32(applicationId);
    header.SessionLength = quint32(body.size());
    header.Channel = 0;
    // setAudioParameters reads the set type from the header when it builds the block, so it has to
    // be set before that call, just as the id has to be in the body already.
    header.setType = phoneModel;
    setAudioParameters(groupAddress, header, body, port, direction, codec);
    emitCommand(header, body);
    return true;
}

namespace {
// Makes the header for messages whose body is the session id alone; SessionLength is therefore the
// size of the body passed in.
QMSG_HEADER sessionHeader(int appId, quint8 model, const QByteArray &id, quint8 channel, quint16 msg)
{
    QMSG_HEADER header;
    header.appID = quint32(appId);
    header.SessionLength = quint32(id.size());
    header.Channel = channel;
    header.setType = model;
    header.Msg = msg;
    return header;
}
}

bool PagingImpl::sendStopSession()
{
    QByteArray body = to8Bit(sessionId);
    // Closing concerns the screen session, hence its id and channel 1. The three commands that
    // follow carry the control-session id on channel 0.
    QMSG_HEADER header = sessionHeader(applicationId, phoneModel, body, 1, MSG_SESSIONCLOSED);
    TRACE(3, sessionId) << "Send command MSG_SESSIONCLOSED";
    emitCommand(header, body);
    return true;
}

bool PagingImpl::sendAcceptCookies()
{
    QByteArray body = to8Bit(ctrlSessionId);
    QMSG_HEADER header = sessionHeader(applicationId, phoneModel, body, 0, CMD_ACCEPT_COOKIES);
    TRACE(3, sessionId) << "Send command CMD_ACCEPT_COOKIES" << "Control session" << ctrlSessionId << "Application"
                        << applicationId;
    emitCommand(header, body);
    return true;
}

bool PagingImpl::sendActivateApplication()
{
    QByteArray body = to8Bit(ctrlSessionId);
    QMSG_HEADER header = sessionHeader(applicationId, phoneModel, body, 0, CMD_ACTIVATE_APP);
    TRACE(3, sessionId) << "Send command CMD_ACTIVATE_APP" << "Control session" << ctrlSessionId << "Application"
                        << applicationId;
    emitCommand(header, body);
    return true;
}

bool PagingImpl::sendDeActivateApplication()
{
    QByteArray body = to8Bit(ctrlSessionId);
    QMSG_HEADER header = sessionHeader(applicationId, phoneModel, body, 0, CMD_DEACTIVATE_APP);
    TRACE(3, sessionId) << "Send command CMD_DEACTIVATE_APP" << "Control session" << ctrlSessionId << "Application"
                        << applicationId;
    emitCommand(header, body);
    return true;
}

// ---- login and group list ----

void PagingImpl::slt_SetCookie(const int appId, const QString &id, QString &name, QString &value)
{
    // Cookies are matched by the control session, so none is accepted before slt_ctrlSessionId has
    // stored that id. Empty names and values are ignored.
    if (appId != applicationId || ctrlSessionId.isEmpty() || id != ctrlSessionId || name.isEmpty() || value.isEmpty())
        return;
    TRACE(2, sessionId) << "Cookie Name:" << name << "Value:" << value;
    const QString trimmed = value.trimmed();
    // The number already in use returns early, so a repeated cookie neither ends a running page
    // nor reloads the list. A new number goes through the same Initialization as a manual login.
    if (name == QLatin1String("PrimeDN") && !trimmed.isEmpty()) {
        // " 555 " is the number 555, not a number of its own.
        if (trimmed == DN) {
            TRACE(3, sessionId) << "DN " << DN << " has been received";
            return;
        }
        DN = trimmed;
        if (Initialization(DN))
            emit sgn_ViewChanged();
        TRACE(3, sessionId) << "DN " << DN << " has been updated";
        return;
    }
    if (name == QLatin1String("CallState") && !trimmed.isEmpty()) {
        // The relay threads of other sessions read callState for every datagram to decide whether
        // this phone gets audio, so the write needs the lock.
        QMutexLocker lock(&sessionsMutex);
        callState = trimmed;
    }
}

void PagingImpl::slt_Login()
{
    const QString typed = DN_Edit->text();
    TRACE(3, sessionId) << "DN " << typed << " has been inputted";
    const QString dn = typed.trimmed();
    if (dn.isEmpty())
        return;
    // The phone proves nothing about a number typed here: digits only, and
    // every attempt leaves a line in the log.
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,32}")));
    if (!digits.match(dn).hasMatch()) {
        TRACE_W(3, sessionId) << "Manual login refused: not a directory number" << dn << "Control session"
                              << ctrlSessionId;
        return;
    }
    TRACE_W(3, sessionId) << "Manual login by directory number" << dn << "Control session" << ctrlSessionId
                          << "Application" << applicationId;
    DN = dn;
    if (Initialization(DN))
        emit sgn_ViewChanged();
}

// Prepares the session for a directory number: finds the default group, makes the number a member
// of it if needed, ends a running page, loads the group list and shows page 0. A false result
// means that a database step failed or no usable default group exists, and the page shown stays as
// it was.
bool PagingImpl::Initialization(const QString &dn)
{
    if (dn.isEmpty())
        return false;
    {
        QMutexLocker lock(&dbMutex);
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("local_db"));
        QSqlQuery query(db);
        query.prepare(QStringLiteral("SELECT Id FROM Groups WHERE (Def_Group = :Def_Group) "));
        query.bindValue(QStringLiteral(":Def_Group"), QStringLiteral("T"));
        if (!query.exec()) {
            TRACE_W(1, "") << sqlFailureText(query.lastError());
            return false;
        }
        if (!query.next()) {
            TRACE(2, sessionId) << "Incorrect applications data";
            return false;
        }
        bool isNumber = false;
        const int defaultGroup = query.value(0).toInt(&isNumber);
        if (!isNumber || defaultGroup == 0) {
            TRACE(2, sessionId) << "Incorrect applications data GroupId = " << query.value(0).toString();
            return false;
        }

        QSqlQuery count(db);
        count.prepare(QStringLiteral("SELECT COUNT(*) Amount FROM Groups G JOIN DNs D ON (G.Id = D.Group_Id) "
                                     "WHERE (G.Def_Group = 'T') AND (D.DN =:Dn) "));
        count.bindValue(QStringLiteral(":Dn"), dn);
        if (!count.exec()) {
            TRACE_W(1, "") << sqlFailureText(count.lastError());
            return false;
        }
        if (!count.next()) {
            TRACE(2, sessionId) << "Incorrect applications data";
            return false;
        }
        // Only a number missing from the default group is added, so logging in again creates no
        // duplicate row.
        if (count.value(count.record().indexOf(QStringLiteral("Amount"))).toInt() == 0) {
            QSqlQuery insert(db);
            insert.prepare(QStringLiteral("INSERT INTO DNs(Group_Id, DN) VALUES(:Group_Id, :DN) "));
            insert.bindValue(QStringLiteral(":Group_Id"), defaultGroup);
            insert.bindValue(QStringLiteral(":DN"), dn);
            if (!insert.exec()) {
                TRACE_W(1, "") << sqlFailureText(insert.lastError());
                return false;
            }
        }
    }
    // The list replaces the paging screens: a page of the old number ends
    // first, or its pager could no longer stop it.
    if (pagingState == 1 || pagingState == 2)
        PushButton_1->click();
    // Has to stay outside the block above, since the reload locks dbMutex itself. It also has to
    // precede the page change: it sets rowMode, from which slt_stackedWidgetChanged decides
    // whether page 0 gets the "Page" key.
    refreshData();
    stackedWidget->setCurrentIndex(0);
    return true;
}

void PagingImpl::refreshData()
{
    // Cutting the old connections keeps the slots from running while the model is emptied, and
    // keeps the connects below from adding a second call per signal when the view retains its
    // selection model.
    if (QItemSelectionModel *selection = tableView->selectionModel()) {
        disconnect(selection, &QItemSelectionModel::currentRowChanged, this, &PagingImpl::slt_tableViewChanged);
        disconnect(selection, &QItemSelectionModel::selectionChanged, this, &PagingImpl::slt_selectionChanged);
    }
    groupsModel.refresh(DN);
    if (!groupsModel.lastError().isValid()) {
        tableView->setModel(&groupsModel);
        // Leaves Name (1) and Priority (2) visible. The hidden columns are still needed: slt_Page
        // takes the id, codec, address and port from the row.
        for (int column : {0, 3, 4, 5, 6})
            tableView->hideColumn(column);
        tableView->setColumnWidth(1, 100);
        tableView->setColumnWidth(2, 90);
        QItemSelectionModel *selection = tableView->selectionModel();
        connect(selection, &QItemSelectionModel::currentRowChanged, this, &PagingImpl::slt_tableViewChanged);
        connect(selection, &QItemSelectionModel::selectionChanged, this, &PagingImpl::slt_selectionChanged);
        // Done after the connects, so that selecting the first row runs slt_tableViewChanged and
        // stores that row's mode.
        tableView->setCurrentIndex(groupsModel.index(0, 0));
    } else {
        TRACE_W(1, sessionId) << sqlFailureText(groupsModel.lastError());
        TRACE_W(1, sessionId) << tr("Error of getting data from \"Group\" DN = ") << DN;
    }
    tableView->setFocus(Qt::OtherFocusReason);
    tableView->selectRow(0);
}

void PagingImpl::slt_tableViewChanged(const QModelIndex &current)
{
    // A mode of 1 lets the number page this group; other values leave the key blank. The value is
    // stored even while another page is shown, because slt_stackedWidgetChanged reads it on the
    // way back to the list.
    rowMode = current.isValid() ? groupsModel.record(current.row()).value(QStringLiteral("Mode")).toInt() : 0;
    // The left key reads "Page" only where it pages: on the group list.
    if (stackedWidget->currentIndex() != 0)
        return;
    // Removed before it may be added again, so moving between two rows of mode 1 does not make one
    // click page twice.
    disconnect(PushButton_1, &QPushButton::clicked, this, &PagingImpl::slt_Page);
    if (rowMode == 1) {
        PushButton_1->setText(tr("Page"));
        connect(PushButton_1, &QPushButton::clicked, this, &PagingImpl::slt_Page);
    } else {
        PushButton_1->setText(QString());
    }
}

void PagingImpl::slt_selectionChanged()
{
    activateWindow();
    tableView->setFocus(Qt::OtherFocusReason);
    activeChild = tableView;
}

void PagingImpl::slt_dataUpdated()
{
    // In both states the left key is "Stop", so the click ends the page in the ordinary way before
    // the group it uses is reloaded and may have changed or vanished.
    if (pagingState == 1 || pagingState == 2)
        PushButton_1->click();
    refreshData();
    if (stackedWidget->currentIndex() == 0)
        emit sgn_ViewChanged();
}

// ---- the paging state machine ----

QList<PagingImpl *> PagingImpl::otherSessions() const
{
    // The siblings are found through the common parent. A session without a parent has none, and
    // its broadcasts then reach nobody.
    QList<PagingImpl *> others;
    if (!parentWidget())
        return others;
    for (PagingImpl *session : parentWidget()->findChildren<PagingImpl *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (session != this)
            others << session;
    }
    return others;
}

void PagingImpl::setGroupFields(int id, const QHostAddress &address, int port, const QString &name, bool priority,
                                int codec)
{
    {
        // Of these fields, a relay thread reads only groupId from the sessions. Its own address
        // and port are copies made when it was created, so the rest needs no lock.
        QMutexLocker lock(&sessionsMutex);
        groupId = id;
    }
    groupAddress = address;
    groupPort = port;
    groupName = name;
    groupPriority = priority;
    groupCodec = codec;
}

void PagingImpl::becomeIdle()
{
    // A group id of 0 also takes the phone off the receiver list of every relay, beginning with
    // the next datagram.
    setGroupFields(0, QHostAddress(), 0, QString(), false, 0);
    pagingState = 0;
}

bool PagingImpl::triggeredByKey(const char *text) const
{
    // sender() is null when the slot is called directly, which gives false. The button's text is
    // compared in translation, so the caller passes the same source text that was used to label
    // the key.
    auto *button = qobject_cast<QPushButton *>(sender());
    return button && button->text() == tr(text);
}

void PagingImpl::startSending()
{
    // Both devices are closed before the stream is set to direction 1, and the microphone is
    // opened last. The relay does not start here: slt_StatusUpdate creates it when the phone
    // confirms the microphone.
    sendCloseMicrophone();
    sendCloseSpeaker();
    sendSetAudio(groupPort, 1, groupCodec);
    sendOpenMicrophonePriority();
    const int sessions = parentWidget()
        ? parentWidget()->findChildren<PagingImpl *>(QString(), Qt::FindDirectChildrenOnly).size()
        : 1;
    TRACE(1, "") << "The paging receivers amount is " << sessions;
}

void PagingImpl::slt_Page()
{
    if (!triggeredByKey("Page"))
        return;
    const QModelIndex current = tableView->currentIndex();
    if (!current.isValid() || !current.model())
        return;
    const QSqlRecord row = groupsModel.record(current.row());
    const int id = row.value(QStringLiteral("Id")).toInt();
    // A missing or null Id reads as 0. These checks all come before the session changes state, so
    // an error here is only traced and the list stays on the screen.
    if (id == 0) {
        emit sgn_ErrorMsg(tr("The paging group is not found ..."));
        return;
    }
    const QHostAddress address = interfaceOf(row.value(QStringLiteral("IPAddress")).toString());
    const int port = row.value(QStringLiteral("Port")).toString().trimmed().toInt();
    if (!validPort(port)) {
        emit sgn_ErrorMsg(tr("The paging port is not accepted ..."));
        return;
    }
    // Tests with the same exclusive mode that the relay binds with, so a page is refused while
    // another socket holds the port on this interface.
    if (!canBind(address, port, QAbstractSocket::DontShareAddress)) {
        emit sgn_ErrorMsg(tr("Unable to bind udp socket to the interface %1:%2").arg(address.toString()).arg(port));
        return;
    }
    setGroupFields(id, address, port, row.value(QStringLiteral("Name")).toString(),
                   row.value(QStringLiteral("Priority")).toString().toUpper() == QLatin1String("T"),
                   row.value(QStringLiteral("Codec")).toInt());
    pagingState = 1;
    startSending();

    // The links exist for this one emission. All sessions live in the same thread, so each
    // receiver has finished slt_receivePage by the time emit returns, and disconnecting then keeps
    // later pages from reaching it twice.
    const QList<PagingImpl *> others = otherSessions();
    for (PagingImpl *other : others)
        connect(this, &PagingImpl::sgn_sendPage, other, &PagingImpl::slt_receivePage);
    // The address travels as a signed int, so one with the top bit set becomes negative; the
    // receiver casts it back to quint32 and gets the same bits: 0xC0000001 goes as -1073741823 and
    // returns unchanged. The false marks a new page, as opposed to an answer.
    emit sgn_sendPage(DN, groupName, groupId, int(ipv4Number(groupAddress)), groupPort, groupPriority, false, groupCodec);
    disconnect(this, &PagingImpl::sgn_sendPage, nullptr, nullptr);

    groupBox_2->setTitle(groupName);
    stackedWidget->setCurrentIndex(1);
    emit sgn_ViewChanged();
}

void PagingImpl::slt_receivePage(QString dn, QString name, int gid, int address, int port, bool priority, bool answer,
                                 int codec)
{
    auto *pager = qobject_cast<PagingImpl *>(sender());
    TRACE(1, sessionId) << "sender=" << (pager ? pager->sessionId : QString()) << "DN=" << dn << "receiver="
                        << sessionId;
    // An answer may reach sessions that are busy, but only within the group concerned: with group
    // 7 answered, a session in group 9 stops here, while one in group 7 or without a group goes
    // on.
    if (answer && groupId != 0 && groupId != gid) {
        TRACE(1, sessionId) << "Incorrect mode";
        return;
    }
    // A new page is taken only when idle, so a phone already sending or receiving keeps its page.
    // An answer is also taken in state 2: the other receivers of the page move over to the new
    // pager this way.
    if (!pager || !(pagingState == 0 || answer))
        return;

    int mode = 0;
    {
        // Every idle session hears the broadcast, so membership is checked here. A number outside
        // the group returns before any field has changed and before its phone has been sent a
        // command.
        QMutexLocker lock(&dbMutex);
        QSqlQuery query(QSqlDatabase::database(QStringLiteral("local_db")));
        query.prepare(QStringLiteral("SELECT D.Mode FROM Groups G JOIN DNs D ON (G.Id = D.Group_Id) "
                                     "WHERE (G.Id = :Id) AND (D.DN =:Dn)"));
        query.bindValue(QStringLiteral(":Id"), gid);
        query.bindValue(QStringLiteral(":Dn"), DN);
        if (!query.exec()) {
            TRACE_W(1, sessionId) << sqlFailureText(query.lastError());
            TRACE(1, sessionId) << "Unable to select set type data";
            return;
        }
        if (!query.next()) {
            TRACE(1, sessionId) << "DN" << DN << "is not a member of group " << gid;
            return;
        }
        mode = query.value(0).toInt();
    }

    // Must be stored before page 2 is shown, because the "Answer" key is offered according to it.
    memberMode = mode;
    pagingState = 2;
    setGroupFields(gid, address != 0 ? QHostAddress(quint32(address)) : defaultAddress, port, name, priority, codec);
    sendCloseSpeaker();
    sendCloseMicrophone();
    sendSetAudio(groupPort, 2, groupCodec);
    sendActivateApplication();
    // The application is activated first and the speaker follows after the delay, 3000 ms by
    // default. The page may end in the meantime, which is why the slot looks at pagingState again.
    QTimer::singleShot(speakerDelayMs, this, &PagingImpl::slt_sendOpenSpeakerCmd);

    // Moves the list to the paged group, so that group is the current one when the session returns
    // to page 0.
    for (int row = 0; row < groupsModel.rowCount(); ++row) {
        if (groupsModel.record(row).value(0).toInt() == groupId) {
            tableView->selectRow(row);
            break;
        }
    }
    // Gives a later slt_Answer a way to stop this pager. The link outlives the page, so a second
    // page from the same pager would double it without the unique flag.
    connect(this, &PagingImpl::sgn_stopSendingPage, pager, &PagingImpl::slt_stopSendingPage, Qt::UniqueConnection);

    DN_label->setText(dn);
    groupBox_3->setTitle(groupName);
    // The stacked widget emits currentChanged only for a different index, so an answer that
    // arrives on page 2 needs the direct call.
    if (stackedWidget->currentIndex() == 2)
        slt_stackedWidgetChanged(2); // the Answer key follows this page's membership
    else
        stackedWidget->setCurrentIndex(2);
}

void PagingImpl::slt_sendOpenSpeakerCmd()
{
    if (pagingState == 2) {
        if (groupPriority)
            sendOpenSpeakerPriority();
        else
            sendOpenSpeaker();
    }
    // Emitted in every state: slt_receivePage queues no frame itself, so this one carries the
    // receiving screen to the phone.
    emit sgn_ViewChanged();
}

void PagingImpl::slt_Answer()
{
    if (pagingState != 2)
        return;
    // Runs the pager's slt_stopSendingPage before emit returns, so by the time the port is tested
    // below the old relay has been told to stop and given time to release it.
    emit sgn_stopSendingPage(groupId);
    if (!validPort(groupPort)) {
        emit sgn_ErrorMsg(tr("The paging port is not accepted ..."));
        return;
    }
    // On failure the state is still 2, so the error message ends the reception on this phone
    // through its "Stop" key.
    if (!canBind(groupAddress, groupPort, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        emit sgn_ErrorMsg(tr("Unable to bind udp socket to the port %1").arg(groupPort));
        return;
    }
    // The group fields are kept from the received page; only the role changes from receiver to
    // sender.
    pagingState = 1;
    startSending();

    QList<PagingImpl *> receivers;
    // The former pager is idle with group 0 by now, so it is invited together with the remaining
    // receivers. Idle sessions outside the group are sorted out by the membership check in
    // slt_receivePage.
    for (PagingImpl *other : otherSessions()) {
        if (other->groupId == groupId || other->groupId == 0) {
            receivers << other;
            connect(this, &PagingImpl::sgn_sendPage, other, &PagingImpl::slt_receivePage);
        }
    }
    emit sgn_sendPage(DN, groupName, groupId, int(ipv4Number(groupAddress)), groupPort, groupPriority, true, groupCodec);
    disconnect(this, &PagingImpl::sgn_sendPage, nullptr, nullptr);

    groupBox_2->setTitle(groupName);
    stackedWidget->setCurrentIndex(1);
    emit sgn_ViewChanged();
}

void PagingImpl::slt_stopSendingPage(int gid)
{
    if (pagingState != 1)
        return;
    // The link dates from an earlier page of another group: group 7 was answered while this
    // session now pages group 9. The current page goes on and the old link is removed.
    if (gid != groupId) {
        if (auto *receiver = qobject_cast<PagingImpl *>(sender()))
            disconnect(receiver, &PagingImpl::sgn_stopSendingPage, this, &PagingImpl::slt_stopSendingPage);
        return;
    }
    // This page is over for all its receivers, so none of them may stop a later page of this
    // session through an old link.
    for (PagingImpl *other : otherSessions())
        disconnect(other, &PagingImpl::sgn_stopSendingPage, this, &PagingImpl::slt_stopSendingPage);
    sendCloseSpeaker();
    sendCloseMicrophone();
    if (audioThread) {
        // The answerer binds the group's port next, so the relay must have
        // let go of it. The relay looks at its stop flag at least every
        // 100 ms and needs nothing of this thread, so a plain wait will do:
        // running the event loop here would run other sessions' timers and
        // the phones' messages in the middle of the answerer's slot.
        audioThread->stop();
        // Ten waits of 100 ms limit the delay to about a second; after that the answer goes ahead
        // even if the relay is still running.
        int waits = 0;
        while (audioThread->isRunning() && !audioThread->wait(100)) {
            if (++waits >= 10) {
                TRACE_W(1, "") << "Long waiting while RTP is finishing";
                break;
            }
        }
    }
    // The screen is left alone here: being idle, this session can be turned into a receiver by the
    // answerer's broadcast that follows.
    becomeIdle();
}

void PagingImpl::slt_Stop()
{
    if (!triggeredByKey("Stop"))
        return;
    sendCloseSpeaker();
    sendCloseMicrophone();
    // The relay is only asked to stop; nobody needs its port at once, so there is no wait, and
    // slt_audioFinished reports the end.
    if (audioThread)
        audioThread->stop();
    // Comes before becomeIdle, which clears the group id that selects the sessions to be told.
    tellGroupThePageEnded();
    becomeIdle();
    stackedWidget->setCurrentIndex(0);
    emit sgn_ViewChanged();
}

// Ends the page for the sessions of the same group by a broadcast over short-lived links. It
// changes nothing in this session, so the caller resets the state where that is needed.
void PagingImpl::tellGroupThePageEnded()
{
    const int gid = groupId;
    for (PagingImpl *other : otherSessions()) {
        if (other->groupId == gid)
            connect(this, &PagingImpl::sgn_stopPage, other, &PagingImpl::slt_stopPage);
    }
    emit sgn_stopPage(gid);
    disconnect(this, &PagingImpl::sgn_stopPage, nullptr, nullptr);
}

// The common end of a reception, whether the pager stopped or the user of this phone did. The
// devices are closed, then the group is cleared and the list shown.
void PagingImpl::stopReceiving()
{
    sendCloseSpeaker();
    sendCloseMicrophone();
    becomeIdle();
    stackedWidget->setCurrentIndex(0);
    emit sgn_ViewChanged();
}

void PagingImpl::slt_stopPage(int gid)
{
    auto *pager = qobject_cast<PagingImpl *>(sender());
    TRACE(1, sessionId) << "sender=" << (pager ? pager->sessionId : QString()) << "receiver=" << sessionId;
    // Both conditions count: a session that has moved on to another group, or that has itself
    // become the pager, is left alone.
    if (gid == groupId && pagingState == 2)
        stopReceiving();
}

void PagingImpl::slt_stopRecievingPage()
{
    auto *key = qobject_cast<QPushButton *>(sender());
    TRACE(1, sessionId) << "sender=" << (key ? key->objectName() : QString());
    // Only this phone leaves the page. The pager is not told, and its relay skips the phone from
    // now on because the group id is 0.
    if (pagingState == 2)
        stopReceiving();
}

// ---- replies, errors and soft keys ----

void PagingImpl::slt_StatusUpdate(int appId, const QString &id, int cmdRequested, int status)
{
    if (appId != applicationId || ctrlSessionId.isEmpty() || id != ctrlSessionId)
        return;
    TRACE(3, ctrlSessionId) << "command " << cmdRequested << "Status" << status;
    switch (cmdRequested) {
    case CMD_OPEN_MICROPHONE:
    case CMD_OPEN_MICROPHONE_PRIORITY:
        // A late confirmation for a page that has ended starts no relay.
        if ((status == 0 || status == 11) && !audioThread && pagingState == 1) {
            // The relay copies the group's values, so later changes to this session's fields do
            // not affect it. As a child it is also deleted with the session, and its destructor
            // then waits for the thread.
            audioThread = new CAudioThread(ctrlSessionId, groupAddress, groupPort, groupId, this);
            audioThread->start(QThread::InheritPriority);
        } else {
            // After the page has ended this leaves just a trace, since slt_ErrorMsg clicks the key
            // only in states 1 and 2.
            emit sgn_ErrorMsg(tr("Unable to start audio"));
        }
        break;
    case CMD_OPEN_SPEAKER: {
        // The plain command succeeds only on a phone whose call state is IDLE, with status 0 or
        // 14. Anything else raises an error message, which ends the reception.
        const bool idle = callState == QLatin1String("IDLE");
        if (idle && (status == 0 || status == 14))
            break;
        if (idle && status == -11)
            TRACE(2, sessionId) << "Error sending \"Open Speaker\" command";
        emit sgn_ErrorMsg(tr("Unable to open audio"));
        break;
    }
    case CMD_OPEN_SPEAKER_PRIORITY: {
        // The priority command is less strict: any call state other than RINGING will do, so it
        // also succeeds during a call.
        const bool ringing = callState == QLatin1String("RINGING");
        if (!ringing && (status == 0 || status == 14))
            break;
        if (!ringing && status == -11)
            TRACE(2, sessionId) << "Error sending \"Open Speaker with Priority\" command";
        emit sgn_ErrorMsg(tr("Unable to open audio"));
        break;
    }
    default:
        break;
    }
}

void PagingImpl::slt_ErrorMsg(const QString &text)
{
    TRACE_W(1, sessionId) << text;
    // The click runs whichever slot the current page has put on the left key: slt_Stop for a pager
    // and slt_stopRecievingPage for a receiver. Going through the button matters, as slt_Stop
    // checks the text of its sender.
    if (pagingState == 1 || pagingState == 2)
        PushButton_1->click();
}

void PagingImpl::slt_audioError(int, const QString &text)
{
    // The relay emits its error in its own thread; the slot runs in the session's thread through a
    // queued call, so it may touch widgets.
    emit sgn_ErrorMsg(text);
}

void PagingImpl::slt_audioFinished()
{
    TRACE(1, sessionId) << "### audio has finished";
    // The object deletes itself through deleteLater, so the pointer is dropped here. While it is
    // set, slt_StatusUpdate starts no second relay.
    audioThread = nullptr;
}

void PagingImpl::slt_stackedWidgetChanged(int page)
{
    if (page < 0 || page > 3)
        return;
    // Every possible slot is removed from all three keys before the page connects its own, so a
    // click can run no action left over from another page. Removing a link that does not exist has
    // no effect.
    for (QPushButton *key : {PushButton_1, PushButton_2, PushButton_3}) {
        disconnect(key, &QPushButton::clicked, this, &PagingImpl::slt_Page);
        disconnect(key, &QPushButton::clicked, this, &PagingImpl::slt_Stop);
        disconnect(key, &QPushButton::clicked, this, &PagingImpl::slt_stopRecievingPage);
        disconnect(key, &QPushButton::clicked, this, &PagingImpl::slt_Answer);
        disconnect(key, &QPushButton::clicked, this, &PagingImpl::slt_Login);
        disconnect(key, &QPushButton::clicked, this, &PagingImpl::slt_Exit);
        disconnect(key, &QPushButton::clicked, this, &PagingImpl::slt_BkSpace);
        key->setText(QString());
    }
    switch (page) {
    case 0:
        // Otherwise the key stays blank and without a slot; slt_tableViewChanged adds both when
        // the user moves to a row of mode 1.
        if (rowMode == 1) {
            PushButton_1->setText(tr("Page"));
            connect(PushButton_1, &QPushButton::clicked, this, &PagingImpl::slt_Page);
        }
        break;
    case 1:
        PushButton_1->setText(tr("Stop"));
        connect(PushButton_1, &QPushButton::clicked, this, &PagingImpl::slt_Stop);
        break;
    case 2:
        PushButton_1->setText(tr("Stop"));
        connect(PushButton_1, &QPushButton::clicked, this, &PagingImpl::slt_stopRecievingPage);
        // Only a member of mode 1 may speak in the group, so the others can stop listening but not
        // answer.
        if (memberMode == 1) {
            PushButton_2->setText(tr("Answer"));
            connect(PushButton_2, &QPushButton::clicked, this, &PagingImpl::slt_Answer);
        }
        break;
    case 3:
        PushButton_1->setText(tr("Ok"));
        connect(PushButton_1, &QPushButton::clicked, this, &PagingImpl::slt_Login);
        PushButton_2->setText(tr("Cancel"));
        connect(PushButton_2, &QPushButton::clicked, this, &PagingImpl::slt_Exit);
        PushButton_3->setText(tr("BkSpace"));
        connect(PushButton_3, &QPushButton::clicked, this, &PagingImpl::slt_BkSpace);
        break;
    }
}

void PagingImpl::slt_Accept()
{
    stackedWidget->setCurrentIndex(2);
    emit sgn_ViewChanged();
}

// ---- phone input ----

void PagingImpl::sendKey(QWidget *to, QEvent::Type type, int key, const QString &text)
{
    if (!to)
        return;
    // sendEvent delivers at once and does not take ownership, so an event on the stack is enough.
    QKeyEvent event(type, key, Qt::NoModifier, text, false, 1);
    QCoreApplication::sendEvent(to, &event);
}

void PagingImpl::slt_rfbPointerEvent(const int appId, const QString &id, const POINTEREVENT &event)
{
    if (appId != applicationId || id != sessionId)
        return;
    const bool down = event.buttonMask & 1;
    TRACE(2, sessionId) << QString::fromLatin1("Pointer Event (x=%1,y=%2) %3\n")
                               .arg(event.x)
                               .arg(event.y)
                               .arg(QLatin1String(down ? "Button Down" : "Button Up"));
    const QPoint point(event.x, event.y);
    // childAt finds the innermost visible widget under the point, and the event needs the position
    // relative to that widget, hence the mapping below.
    QWidget *child = childAt(point);
    if (!child) {
        TRACE(2, sessionId) << "No widget has been found";
        return;
    }
    const QPoint local = child->mapFrom(this, point);
    const QByteArray className = child->metaObject()->className();
    TRACE(2, sessionId) << className << child->objectName() << local.x() << local.y();

    if (down) {
        QMouseEvent press(QEvent::MouseButtonPress, local, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(child, &press);
        activateWindow();
        child->setFocus(Qt::OtherFocusReason);
        qDebug("%s: active child %s, pressed %s", qPrintable(sessionId),
               activeChild ? qPrintable(activeChild->objectName()) : "none", qPrintable(child->objectName()));
        // Only the list and a line edit need a frame merely for becoming active; a button's
        // picture follows from the slot that it runs.
        if (child != activeChild && (child == tableView->viewport() || className == "QLineEdit"))
            emit sgn_ViewChanged();
        activeChild = child;
    } else {
        // A pointer lifted over another widget would leave the first one pressed, so the widget
        // that was pressed gets a release of its own before the one under the pointer.
        if (activeChild && activeChild != child) {
            QMouseEvent release(QEvent::MouseButtonRelease, QPointF(0, 0), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(activeChild, &release);
        }
        QMouseEvent release(QEvent::MouseButtonRelease, local, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(child, &release);
    }
    if (className == "QScrollBar")
        emit sgn_ViewChanged();
}

int PagingImpl::mapKeypadKey(const KEYEVENT &event)
{
    // The keypad codes become the characters of the main keys: 0xFFAA is the asterisk, and 0xFFB5
    // gives 0xFFB5 - 0xFFB0 + 0x30 = 0x35, the digit 5. Other codes pass unchanged.
    if (event.key == 0xFFAA)
        return 0x2A;
    if (event.key >= 0xFFB0 && event.key <= 0xFFB9)
        return int(event.key - 0xFFB0 + 0x30);
    return int(event.key);
}

void PagingImpl::slt_rfbKeyEvent(const int appId, const QString &id, const KEYEVENT &event)
{
    if (appId != applicationId || id != sessionId)
        return;
    QWidget *focus = focusWidget();
    const QHostAddress peer(sessionId.section(QLatin1Char(':'), 0, 0));
    TRACE(2, sessionId) << QString::fromLatin1("Client - key %1(%2)  - %3\n")
                               .arg(event.key, 0, 16)
                               .arg(QLatin1String(event.downFlag == 1 ? "down" : "up"))
                               .arg(peer.isNull() ? QString() : peer.toString());
    if (!focus) {
        TRACE(2, sessionId) << "No widget which has keyboard focus has been found";
        return;
    }
    TRACE(2, sessionId) << focus->metaObject()->className() << focus->objectName();

    const bool first = event.downFlag == 0;
    const QEvent::Type type = first ? QEvent::KeyPress : QEvent::KeyRelease;
    const bool modelKnown = phoneModel >= 1 && phoneModel <= 5;
    const bool loginPage = stackedWidget->currentIndex() == 3;
    const bool onLineEdit = qstrcmp(focus->metaObject()->className(), "QLineEdit") == 0;

    // Erasing goes to the number field wherever the focus is, but only on the login page;
    // elsewhere the key just produces a new frame.
    auto erase = [&](int key) {
        if (loginPage)
            sendKey(DN_Edit, type, key, QString());
        emit sgn_ViewChanged();
    };
    // Used for the keys that move the focus. activeChild is set to the widget that had the focus
    // before the key, as focus was read at the start of the slot.
    auto focusKey = [&](int key) {
        sendKey(focus, type, key, QString());
        activateWindow();
        activeChild = focus;
        if (first)
            emit sgn_ViewChanged();
    };

    switch (event.key) {
    case 0xFFBE: // F1
    case 0xFFC4: // F7
        if (first && modelKnown)
            PushButton_1->click();
        break;
    case 0xFFBF: // F2
        // Set type 1 is left out, so F2 does nothing on it.
        if (first && phoneModel >= 2 && phoneModel <= 5)
            PushButton_2->click();
        break;
    case 0xFF08: // BackSpace
    case 0xFFC0: // F3
        erase(Qt::Key_Backspace);
        break;
    case 0xFFC5: // F8
    case 0xFFC6: // F9
    case 0xFFCD: // F16
    case 0xFFD6: // F25
    case 0xFFFF: // Delete
        if (!modelKnown)
            TRACE(3, sessionId) << "Unsupported set type" << int(phoneModel);
        // The same phone key erases forwards on types 2 to 5 and backwards on all others,
        // including an unknown type, which is only traced.
        erase(phoneModel >= 2 && phoneModel <= 5 ? Qt::Key_Delete : Qt::Key_Backspace);
        break;
    case 0xFF09: // Tab
    case 0xFFC1: // F4
        focusKey(Qt::Key_Tab);
        break;
    case 0xFF50: // Home
        focusKey(Qt::Key_Backtab);
        break;
    case 0xFF52: // Up
    case 0xFF54: // Down
        // The arrows move through the group list even if another widget has the focus; on other
        // pages they merely cause a frame.
        if (stackedWidget->currentIndex() == 0)
            sendKey(tableView, type, event.key == 0xFF52 ? Qt::Key_Up : Qt::Key_Down, QString());
        if (first)
            emit sgn_ViewChanged();
        break;
    case 0xFF51: // Left
    case 0xFF53: // Right
        sendKey(focus, type, event.key == 0xFF51 ? Qt::Key_Left : Qt::Key_Right, QString());
        if (first && onLineEdit)
            emit sgn_ViewChanged();
        break;
    case 0x0020: // space
    case 0xFF0D: // Return
        // Both keys act as Space, which activates a focused push button. Press and release are
        // sent together, so the message for the other half of the key stroke is ignored.
        if (first) {
            sendKey(focus, QEvent::KeyPress, Qt::Key_Space, QStringLiteral(" "));
            sendKey(focus, QEvent::KeyRelease, Qt::Key_Space, QStringLiteral(" "));
            if (onLineEdit)
                emit sgn_ViewChanged();
        }
        break;
    default:
        if (loginPage) {
            // A line edit inserts the text of the event and not its code. Keypad 5 arrives as
            // 0xFFB5, becomes 0x35 and carries the text "5"; a code of 0x100 or more carries no
            // text and so types nothing.
            const int code = mapKeypadKey(event);
            sendKey(DN_Edit, type, code, code < 0x100 ? QString(QChar(code)) : QString());
            if (first)
                emit sgn_ViewChanged();
        }
        break;
    }
}

void PagingImpl::slt_BkSpace()
{
    // The soft key sends the whole key stroke to the number field itself, because a click on the
    // key may have moved the focus away from it.
    if (stackedWidget->currentIndex() == 3) {
        sendKey(DN_Edit, QEvent::KeyPress, Qt::Key_Backspace, QString());
        sendKey(DN_Edit, QEvent::KeyRelease, Qt::Key_Backspace, QString());
    }
    emit sgn_ViewChanged();
}

void PagingImpl::slt_rfbFBUpdate(const int appId, const QString &id, const FRAMEBUFFER_UPDATE_REQUEST &)
{
    if (appId != applicationId || id != sessionId)
        return;
    // A request for an update is only traced: frames are sent by the timer when the screen has
    // changed, not on demand.
    TRACE(2, sessionId);
}

void PagingImpl::slt_rfbClientCutText(const int appId, const QString &id, const QString &)
{
    if (appId != applicationId || id != sessionId)
        return;
    TRACE(2, sessionId);
}
