/*
 * Serves one connected application over its TCP socket. Incoming bytes are cut into messages by
 * the reader, and slt_readClient() hands each to dispatchMessage(); until a registration is
 * accepted, any other message ends the connection. Accepted commands and frames go into the shared
 * queues of CQueueManager, while phone events arrive through the slots and leave through
 * writeMessage(). That method also watches the unsent output: past the soft bound pointer moves
 * are held back per session, past the hard bound the connection is closed.
 */
#include "cappclient.h"

#include "byteorder.h"
#include "cappmanager.h"
#include "cqueuemanager.h"
#include "database.h"
#include "localclock.h"
#include "startup.h"
#include "text8bit.h"
#include "preparedquery.h"
#include "threaddatabase.h"
#include "trace.h"

#include <QMetaEnum>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <cstring>

// Counts the living connections; the constructor and destructor keep it in step.
int CAppClient::objectCount = 0;
int CAppClient::registrationTimeout = 30000;
int CAppClient::keepAliveInterval = 60000;
qint64 CAppClient::outputSoft = CAppClient::softOutputBound;
qint64 CAppClient::outputHard = CAppClient::hardOutputBound;

namespace {
const char *socketErrorName(QAbstractSocket::SocketError error)
{
    // valueToKey() gives null for a value outside the enum, hence the fallback text.
    const char *key = QMetaEnum::fromType<QAbstractSocket::SocketError>().valueToKey(error);
    return key ? key : "UnknownSocketError";
}

QByteArray sessionIdOf(const QMSG_HEADER &header, const QByteArray &body)
{
    return QMsg::sessionIdOf(header, body);
}

}

void CAppClient::setTimings(int registrationMs, int keepAliveMs)
{
    // The constructor reads both times when it starts its timers, so connections already open keep
    // theirs.
    registrationTimeout = registrationMs;
    keepAliveInterval = keepAliveMs;
}

void CAppClient::setOutputBounds(qint64 soft, qint64 hard)
{
    // Each connection copies the bounds when it is made, so a change counts for later connections
    // only.
    outputSoft = soft;
    outputHard = hard;
}

CAppClient::CAppClient(QObject *parent)
    : QTcpSocket(parent)
    , reader(maxRegistrationLength)
    , softBound(outputSoft)
    , hardBound(outputHard)
{
    TRACE(0, "");
    startTime = LocalClock::now(LocalClock::Milliseconds);
    rxItem.clear();
    // Bounded so that an application sending faster than the server reads is
    // held back by TCP instead of filling memory.
    setReadBufferSize(1024 * 1024);

    connect(this, &QTcpSocket::readyRead, this, &CAppClient::slt_readClient);
    // Deletion has to wait for the event loop: abort() can emit disconnected() in the middle of
    // slt_readClient(), which goes on using members afterwards.
    connect(this, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    connect(this, &QAbstractSocket::errorOccurred, this, &CAppClient::slt_error);
    connect(this, &QIODevice::bytesWritten, this, &CAppClient::outputDrained);
    // The parent is a plain QObject here, so its slots are connected by name. Without a parent
    // nobody is told of registrations this way.
    if (parent) {
        connect(this, SIGNAL(sgn_addApplication(int)), parent, SLOT(slt_addApplication(int)));
        connect(this, SIGNAL(sgn_deleteApplication(int)), parent, SLOT(slt_deleteApplication(int)));
    }

    // Not cancelled by a registration; slt_dropConnection() checks for one when the time is up.
    QTimer::singleShot(registrationTimeout, this, &CAppClient::slt_dropConnection);
    connect(&keepAlive, &QTimer::timeout, this, &CAppClient::slt_keepAlive);
    keepAlive.start(keepAliveInterval);
    ++objectCount;
}

CAppClient::~CAppClient()
{
    --objectCount;
    TRACE(0, "") << "AppId = " << AppId << "objectCount = " << objectCount;
    if (state() == QAbstractSocket::ConnectedState)
        close();
    emit sgn_deleteApplication(AppId);
}

bool CAppClient::isApplicationConnected(int AppId)
{
    // The argument hides the member AppId, so the question can be put for an id this connection
    // does not hold yet. The lock covers the lookup alone, and the answer may be outdated once it
    // returns.
    QMutexLocker lock(&CAppManager::appClientsMutex);
    return CAppManager::appClients.contains(AppId);
}

QString CAppClient::rxSessionId() const
{
    return QString::fromLatin1(sessionIdOf(rxItem.header, rxItem.body));
}

void CAppClient::slt_readClient()
{
    // Every complete message is handled in this one pass; a nested call (none
    // is expected) would only find the bytes already taken.
    if (reading)
        return;
    reading = true;
    reader.feed(readAll());
    QMsgMessage message;
    // The state is tested before every message, so whatever closes the connection while one is
    // handled also stops the rest of the input.
    while (state() == QAbstractSocket::ConnectedState && reader.next(message)) {
        rxItem.header = message.header;
        // Swapping hands the body over without copying it.
        rxItem.body.swap(message.body);
        const QMSG_HEADER &h = rxItem.header;
        // A second registration passes this test and is dealt with by AcceptApplication().
        if (!accepted && !(h.Channel == 0 && h.Msg == CMD_REGISTER_APP)) {
            TRACE_W(1, "") << "Message before registration, connection closed: Channel" << int(h.Channel) << "Msg"
                           << int(h.Msg);
            rxItem.clear();
            abort();
            break;
        }
        if (debugMode) {
            if (h.msgLength == 0) {
                TRACE(2, "") << "msgLength=" << h.msgLength << "appID=" << h.appID << "SessionLength=" << h.SessionLength
                             << "Channel=" << int(h.Channel) << "setType=" << int(h.setType) << "Msg=" << int(h.Msg);
            } else if (h.SessionLength != 0) {
                const QString sid = rxSessionId();
                if (h.Channel == 0) {
                    const QByteArray payload = QMsg::payloadOf(h, rxItem.body);
                    TRACE(2, sid) << "Control message " << int(h.Msg) << " value: "
                                  << "\"" + payload + "\""
                                  << "length " << payload.size();
                }
                TRACE(1, sid) << "msgLength=" << h.msgLength << "appID=" << h.appID << "SessionLength=" << h.SessionLength
                              << "Channel=" << int(h.Channel) << "setType=" << int(h.setType) << "Msg=" << int(h.Msg);
            }
        }
        dispatchMessage();
        rxItem.clear();
        // Raised before the next message is taken, so a long one that came in the same read as the
        // registration is judged by the wider limit.
        if (accepted)
            reader.setMaxBody(maxMessageLength);
    }
    if (reader.failed()) {
        // Reading on past an oversized message would lose the framing: the
        // connection goes instead of the bytes.
        TRACE_W(1, "") << "!!! Receiver buffer overflow " << qint64(reader.failedLength());
        abort();
    }
    reading = false;
}

// Sorts the message in rxItem by channel and number. Numbers and channels without a handler are
// ignored and the connection stays open.
void CAppClient::dispatchMessage()
{
    const QMSG_HEADER &h = rxItem.header;
    if (h.Channel == 0 && h.Msg == CMD_REGISTER_APP) {
        // On a connection already registered this turns accepted back to false, so a repeated
        // registration closes it.
        accepted = AcceptApplication();
        if (!accepted)
            close();
        return;
    }
    // Repeats the rule of slt_readClient(), so no handler below runs without a granted AppId.
    if (!accepted)
        return;
    if (h.Channel == 1) {
        switch (h.Msg) {
        case MSG_SESSIONCLOSED: cmd_StopRFBSession(); break;
        case FRAMEBUFFERUPDATE: UpdateFrame(); break;
        default: break;
        }
        return;
    }
    if (h.Channel != 0)
        return;
    switch (h.Msg) {
    case CMD_OPEN_SPEAKER: cmd_OpenSpeaker(); break;
    case CMD_OPEN_MICROPHONE: cmd_OpenMicrophone(); break;
    case CMD_CLOSE_SPEAKER: cmd_CloseSpeaker(); break;
    case CMD_CLOSE_MICROPHONE: cmd_CloseMicrophone(); break;
    case CMD_DIAL: cmd_Dial(); break;
    case CMD_SET_AUDIO: cmd_SetAudioParameters(); break;
    case CMD_UPDATE_SOFTKEYS: cmd_UpdateSoftkeys(); break;
    case CMD_ACTIVATE_APP: cmd_ActivateApplication(); break;
    case CMD_DEACTIVATE_APP: cmd_DeActivateApplication(); break;
    case CMD_STICKY_TIMER: cmd_StickyTimer(); break;
    case CMD_ACCEPT_COOKIES: cmd_AcceptCookies(); break;
    case CMD_OPEN_SPEAKER_PRIORITY: cmd_OpenSpeakerPriority(); break;
    case CMD_OPEN_MICROPHONE_PRIORITY: cmd_OpenMicrophonePriority(); break;
    default: break;
    }
}

// Looks the connection text up among the allowed applications and, when its id is valid and free,
// replies with the id and announces the application. Every refusal returns false, on which
// dispatchMessage() closes the connection.
bool CAppClient::AcceptApplication()
{
    if (accepted) {
        TRACE_W(2, "") << "AppId " << AppId << "already exists";
        return false;
    }
    QByteArray info = QMsg::payloadOf(rxItem.header, rxItem.body);
    // The text ends at its first zero byte: "abc" followed by two zeros is looked up as "abc".
    const int zero = info.indexOf('\0');
    if (zero >= 0)
        info.truncate(zero);
    const QString connectionInfo = from8Bit(info);
    TRACE(1, "");

    int candidate = 0;
    bool found = false;
    bool idValid = false;
    {
        // Declared before the query, so it is released after the query is destroyed and the
        // statement is never used outside the lock.
        QMutexLocker lock(&dbMutex);
        PreparedQuery query(threadDatabase(QStringLiteral("local_db")),
                            QStringLiteral("SELECT A.* FROM Applications A JOIN AppRestriction R ON (A.Id = R.App_Id) "
                                           "WHERE (A.connectionInfo = :connectionInfo) AND (R.Allowed = 1) "));
        query->bindValue(QStringLiteral(":connectionInfo"), connectionInfo);
        if (!query->exec()) {
            // The error is copied before the statement is finished, and the lock is given back
            // before tracing.
            const QSqlError e = query->lastError();
            query->finish();
            lock.unlock();
            TRACE_W(1, "") << to8Bit(QStringLiteral("driver: ") + e.driverText() + QStringLiteral("database: ")
                                     + e.databaseText());
            TRACE_W(1, "") << "Unable to select applications data";
            return false;
        }
        // Only the first matching row is read.
        if (query->next()) {
            found = true;
            const QVariant value = query->value(QStringLiteral("AppId"));
            // A NULL or a text that is no number leaves idValid false, and an id below 1 is
            // refused further down as well.
            candidate = value.toInt(&idValid);
            idValid = idValid && !value.isNull();
        }
    }
    if (!found) {
        TRACE_W(2, "") << "Could not find the application \"" << to8Bit(connectionInfo) << "\"";
        return false;
    }
    name = connectionInfo;
    if (!idValid || candidate < 1) {
        TRACE_W(2, "") << "The application \"" << to8Bit(connectionInfo)
                       << "\" has no valid AppId in its registration, refused";
        return false;
    }
    if (isApplicationConnected(candidate)) {
        TRACE_W(2, "") << "AppId " << candidate << "already exists";
        return false;
    }
    TRACE(2, "") << "The application \"" << to8Bit(connectionInfo) << "\" has been accepted" << "AppId" << candidate;

    // The granted id travels in the header. The reply goes out before sgn_addApplication(), so the
    // application has its id before anything that signal sets off reaches it.
    CQueueItem reply;
    reply.header.appID = quint32(candidate);
    if (!sendToClient(reply))
        return false;
    // Set only when nothing can fail any more. The destructor announces the removal of AppId, so a
    // refused second connection that had taken the id already would remove the one still in place.
    AppId = candidate;
    emit sgn_addApplication(AppId);
    return true;
}

// The one way out to the socket, for replies, keep-alives and events alike. False means the
// message was not written whole, or that the backlog it left made checkBacklog() close the
// connection.
bool CAppClient::writeMessage(const QMSG_HEADER &header, const QByteArray &body, const char *overflowText)
{
    if (state() != QAbstractSocket::ConnectedState) {
        if (debugMode)
            TRACE(1, QString::fromLatin1(sessionIdOf(header, body))) << "Socket closed";
        return false;
    }
    // Measured before this message is added; a message refused here leaves no part of itself in
    // the stream.
    if (bytesToWrite() > maxPendingOutput) {
        TRACE_W(1, "") << "### data to send, kB :" << qint64(bytesToWrite() / 1024) << overflowText;
        return false;
    }
    // The header states the body's real length, whatever a caller put there,
    // so that the application's reader keeps its framing.
    QMSG_HEADER h = header;
    h.msgLength = quint32(body.size());
    const QByteArray head = QMsg::encodeHeader(h);
    // Header and body are written separately, and a short count for either is a failure.
    if (write(head) != head.size() || (!body.isEmpty() && write(body) != body.size())) {
        TRACE_W(1, QString::fromLatin1(sessionIdOf(header, body)))
            << "Socket " << qint64(socketDescriptor()) << "(" << socketErrorName(error()) << ") " << errorString();
        return false;
    }
    return checkBacklog();
}

// Compares the unsent bytes with both bounds after a write. With bounds of 1000 and 5000, 1200
// waiting bytes set overSoftBound and are traced once, and 5001 close the connection.
bool CAppClient::checkBacklog()
{
    const qint64 waiting = bytesToWrite();
    if (waiting > hardBound) {
        // Keys and button changes are never dropped, so an application that
        // does not read goes, as one whose peer is gone does.
        TRACE_W(1, "") << "Application " << AppId << "does not read:" << qint64(waiting / 1024)
                       << "kB wait to be sent, connection closed";
        // outputDrained() may be walking its copied list of sessions at this moment; with the map
        // empty its further sendMove() calls find nothing to send.
        pendingMoves.clear();
        abort();
        return false;
    }
    if (waiting > softBound && !overSoftBound) {
        overSoftBound = true;
        TRACE_W(1, "") << "Application " << AppId << "reads slowly:" << qint64(waiting / 1024)
                       << "kB wait to be sent, pointer moves are coalesced";
    }
    return true;
}

// Called as the socket writes out its buffer. Once the backlog is at or below the soft bound, the
// held moves go out, one per session.
void CAppClient::outputDrained()
{
    const qint64 waiting = bytesToWrite();
    if (waiting > softBound)
        return;
    // Traced again only after the application has caught up.
    if (waiting == 0)
        overSoftBound = false;
    // keys() makes a copy, needed because sendMove() erases from the map during the loop.
    const QList<QString> sessions = pendingMoves.keys();
    for (const QString &sessionId : sessions)
        sendMove(sessionId);
}

bool CAppClient::sendToClient(const CQueueItem &item)
{
    return writeMessage(item.header, item.body, "Application: sender buffer overflow");
}

bool CAppClient::sendToClient(QTcpSocket *socket, const QMSG_HEADER &header, const QByteArray &body)
{
    // A message meant for another connection's socket is refused.
    if (socket != this)
        return false;
    return writeMessage(header, body, "sender buffer overflow");
}

void CAppClient::slt_keepAlive()
{
    CQueueItem item;
    item.header.Msg = MSG_KEEPALIVE;
    item.header.appID = quint32(AppId);
    // Any failure of writeMessage() counts here, a full output buffer as well as a lost
    // connection, and stops the timer.
    if (sendToClient(item)) {
        TRACE(2, "") << "Application " << AppId << "is alive";
    } else {
        TRACE(2, "") << "Application " << AppId << "does not respond";
        keepAlive.stop();
    }
}

void CAppClient::slt_dropConnection()
{
    // A registration accepted in time makes the late timer do nothing.
    if (accepted)
        return;
    TRACE(1, "") << "Handshake fails";
    close();
}

void CAppClient::slt_error()
{
    // Traces only; the cleanup hangs on disconnected().
    TRACE_W(1, "") << "AppId" << AppId << socketErrorName(error()) << "-" << errorString();
}

// Commands and frames from the application.

void CAppClient::traceIncorrect(const char *handler, const char *text, bool withAppId)
{
    // The caller's name is passed as the function, so the trace points at the command's handler
    // instead of this helper.
    TraceStream t(QtDebugMsg, 1, __FILE__, handler, __LINE__);
    t << rxSessionId() << "-\t" << text;
    if (withAppId)
        t << "Application" << AppId;
}

bool CAppClient::payloadWithin(quint32 min, quint32 max) const
{
    // 20 bytes with a 16-byte session id leave 4. A session length of 24 would wrap round to
    // 4294967292, which lies above max and is refused.
    const quint32 length = rxItem.header.msgLength - rxItem.header.SessionLength; // unsigned on purpose
    return length >= min && length <= max;
}

bool CAppClient::payloadFits(int max) const
{
    // Only the bytes there count: a session length past the body leaves no
    // payload, which is not a fault of these commands.
    return QMsg::payloadOf(rxItem.header, rxItem.body).size() <= max;
}

namespace {
// Whether an item is addressed to the session id, compared as bytes.
bool addressedTo(const CQueueItem &item, const QByteArray &sid)
{
    // Read as signed, a length of 2^31 or more is negative and matches no session.
    if (qint32(item.header.SessionLength) <= 0 || sid.isEmpty())
        return false;
    // Capped at the body's real size, so neither the comparison nor the look at the next byte goes
    // past its end. For the id "abc", a field "abc" or "abc" plus a zero byte matches, "abcd" does
    // not.
    const int len = int(qMin<quint32>(item.header.SessionLength, quint32(item.body.size())));
    return len >= sid.size() && memcmp(item.body.constData(), sid.constData(), size_t(sid.size())) == 0
        && (len == sid.size() || item.body.at(sid.size()) == '\0');
}

// Serves the limit check, not an exact count: with a limit of 10 and 7 items queued it returns 0,
// even if some of them are for this session.
int commandsWaitingFor(const QByteArray &sid, int limit)
{
    QMutexLocker lock(&CQueueManager::controlQueueMutex);
    if (CQueueManager::controlQueue.size() < limit)
        return 0; // no session can have reached the limit
    int n = 0;
    for (const CQueueItem &item : qAsConst(CQueueManager::controlQueue))
        n += addressedTo(item, sid) ? 1 : 0;
    return n;
}
}

// Passes the message in rxItem on to the phone's side. Commands are held to maxWaitingCommands per
// session, while screen messages skip that check. The argument name hides the member that holds
// the application's own name.
void CAppClient::queueItem(const char *handler, const char *name, bool screen)
{
    // The granted id replaces whatever the application put into its header.
    rxItem.header.appID = quint32(AppId);
    if (!screen) {
        const int waiting = commandsWaitingFor(sessionIdOf(rxItem.header, rxItem.body), maxWaitingCommands);
        if (waiting >= maxWaitingCommands) {
            TraceStream(QtWarningMsg, 1, __FILE__, handler, __LINE__)
                << rxSessionId() << "-\t" << QByteArray("Impossible to send command ") + name << "Application"
                << AppId << "-" << waiting << "commands wait for the phone";
            return;
        }
    }
    const bool queued = screen ? CQueueManager::sendRFBMsg(rxItem) : CQueueManager::sendControlMsg(rxItem);
    if (queued) {
        if (!screen)
            TraceStream(QtDebugMsg, 5, __FILE__, handler, __LINE__)
                << rxSessionId() << "-\t" << QByteArray("Received command ") + name << "Application" << AppId;
    } else {
        TraceStream(QtWarningMsg, 1, __FILE__, handler, __LINE__)
            << rxSessionId() << "-\t" << QByteArray("Impossible to send command ") + name << "Application" << AppId;
    }
}

void CAppClient::cmd_StopRFBSession()
{
    TRACE(5, rxSessionId()) << "MSG_SESSIONCLOSED" << "Application" << AppId;
    // Takes the same queue as the frames and is not subject to the command limit.
    queueItem(__func__, "MSG_SESSIONCLOSED", true);
}

void CAppClient::UpdateFrame()
{
    // Only a wholly empty body is refused; what follows the session id is not looked at.
    if (rxItem.body.isEmpty()) {
        TRACE(1, rxSessionId()) << "Incorrect FRAMEBUFFERUPDATE message" << "Application" << AppId;
        return;
    }
    queueItem(__func__, "FRAMEBUFFERUPDATE", true);
}

// These six commands are queued as received, without a check of their payload.
void CAppClient::cmd_OpenSpeaker() { queueItem(__func__, "CMD_OPEN_SPEAKER", false); }
void CAppClient::cmd_OpenMicrophone() { queueItem(__func__, "CMD_OPEN_MICROPHONE", false); }
void CAppClient::cmd_CloseSpeaker() { queueItem(__func__, "CMD_CLOSE_SPEAKER", false); }
void CAppClient::cmd_CloseMicrophone() { queueItem(__func__, "CMD_CLOSE_MICROPHONE", false); }
void CAppClient::cmd_OpenSpeakerPriority() { queueItem(__func__, "CMD_OPEN_SPEAKER_PRIORITY", false); }
void CAppClient::cmd_OpenMicrophonePriority() { queueItem(__func__, "CMD_OPEN_MICROPHONE_PRIORITY", false); }

void CAppClient::cmd_Dial()
{
    // An empty number is refused too, as the payload must hold at least one byte.
    if (!payloadWithin(1, MaxDialNumberLength))
        traceIncorrect(__func__, "Incorrect CMD_DIAL command data", false);
    else
        queueItem(__func__, "CMD_DIAL", false);
}

void CAppClient::cmd_SetAudioParameters()
{
    // The body must not be empty, but a session id alone is enough: an empty payload passes.
    if (rxItem.body.isEmpty() || !payloadFits(maxCommandPayload))
        traceIncorrect(__func__, "Incorrect CMD_SET_AUDIO command data", true);
    else
        queueItem(__func__, "CMD_SET_AUDIO", false);
}

void CAppClient::cmd_UpdateSoftkeys()
{
    // With a 16-byte session id, message lengths from 17 to 144 pass.
    if (!payloadWithin(1, 128))
        traceIncorrect(__func__, "Incorrect CMD_UPDATE_SOFTKEYS command data", false);
    else
        queueItem(__func__, "CMD_UPDATE_SOFTKEYS", false);
}

void CAppClient::cmd_ActivateApplication()
{
    // Opens the gate that slt_ctrlSetCookie() checks. It is set before queueItem(), so it holds
    // even when the command itself cannot be queued.
    cookiesEnabled = true;
    queueItem(__func__, "CMD_ACTIVATE_APP", false);
}

void CAppClient::cmd_DeActivateApplication()
{
    cookiesEnabled = true;
    queueItem(__func__, "CMD_DEACTIVATE_APP", false);
}

void CAppClient::cmd_StickyTimer()
{
    if (rxItem.body.isEmpty() || !payloadFits(maxCommandPayload))
        traceIncorrect(__func__, "Incorrect CMD_STICKY_TIMER command data", true);
    else
        queueItem(__func__, "CMD_STICKY_TIMER", false);
}

void CAppClient::cmd_AcceptCookies()
{
    // Opens the cookie gate without activating or deactivating the application.
    cookiesEnabled = true;
    queueItem(__func__, "CMD_ACCEPT_COOKIES", false);
}

// Phone events to the application.

void CAppClient::sendEvent(const QString &sessionId, quint8 channel, quint16 msg, quint8 setType, const QByteArray &record)
{
    // Latin-1 gives one byte per character, so the byte count serves as SessionLength. A 16-byte
    // id with a 6-byte record makes a body of 22, which writeMessage() enters as msgLength.
    const QByteArray sid = sessionId.toLatin1();
    QMSG_HEADER h;
    h.appID = quint32(AppId);
    h.SessionLength = quint32(sid.size());
    h.Channel = channel;
    h.setType = setType;
    h.Msg = msg;
    sendToClient(this, h, sid + record);
}

void CAppClient::slt_PointerEvent(int appId, const QString &sessionId, const POINTEREVENT &event)
{
    if (appId != AppId)
        return;
    if (debugMode)
        TRACE(3, sessionId) << "Application " << AppId;
    // A move (the buttons as last written) waits while the application is
    // behind, the newest replacing the older; a button change goes after it.
    const auto last = lastButtons.constFind(sessionId);
    // The first event of a session has no stored mask and so counts as a button change. With masks
    // 0, 0, 1 the second event is a move and may wait; the first and third are sent at once.
    const bool move = last != lastButtons.constEnd() && *last == event.buttonMask;
    if (move && bytesToWrite() > softBound) {
        pendingMoves.insert(sessionId, event);
        return;
    }
    // This move is newer than a waiting one, which would put the pointer back if it were sent
    // later. Before a button change the waiting move is sent instead, so the click lands where the
    // pointer was.
    if (move)
        pendingMoves.remove(sessionId);
    else
        sendMove(sessionId);
    lastButtons.insert(sessionId, event.buttonMask);
    sendEvent(sessionId, 1, POINTEREVENT_MSG, 0, encodeRecord(event));
}

void CAppClient::sendMove(const QString &sessionId)
{
    const auto it = pendingMoves.find(sessionId);
    if (it == pendingMoves.end())
        return;
    // Copied and erased before sending: checkBacklog() may clear the map during the send, and the
    // iterator would then be invalid.
    const POINTEREVENT event = it.value();
    pendingMoves.erase(it);
    sendEvent(sessionId, 1, POINTEREVENT_MSG, 0, encodeRecord(event));
}

void CAppClient::slt_KeyEvent(int appId, const QString &sessionId, const KEYEVENT &event)
{
    if (appId != AppId)
        return;
    if (debugMode)
        TRACE(3, sessionId) << "KEYEVENT. Application " << AppId;
    // The waiting move goes first, so the application gets the two in the order they happened.
    sendMove(sessionId);
    sendEvent(sessionId, 1, KEYEVENT_MSG, 0, encodeRecord(event));
}

void CAppClient::slt_FBUpdate(int appId, const QString &sessionId, const FRAMEBUFFER_UPDATE_REQUEST &request)
{
    if (appId != AppId)
        return;
    if (debugMode)
        TRACE(3, sessionId) << "FRAMEBUFFER_UPDATE_REQUEST. Application " << AppId;
    // A waiting move is not sent ahead of the request; it stays until the output drains or a later
    // event takes it along.
    sendEvent(sessionId, 1, FRAMEBUFFER_UPDATE_REQUEST_MSG, 0, encodeRecord(request));
}

void CAppClient::slt_ClientCutText(int appId, const QString &sessionId, const QString &)
{
    TRACE(3, sessionId) << "Application " << appId;
}

void CAppClient::slt_ctrlSetCookie(const QString &sessionId, const COOKIE_DATA_HDR &cookie, const QByteArray &data)
{
    // Cookies are dropped silently until the application has sent one of the commands that set
    // this flag.
    if (!cookiesEnabled)
        return;
    QByteArray record;
    record.reserve(COOKIE_DATA_HDR_SIZE + data.size());
    // Four single bytes go ahead of the data: visibility, origin and the two lengths, as the
    // cookie header gives them.
    record.append(char(cookie.visibility));
    record.append(char(cookie.origin));
    record.append(char(cookie.nameLen));
    record.append(char(cookie.valueLen));
    record += data;
    sendEvent(sessionId, 0, CMD_SET_COOKIE, 0, record);
}

void CAppClient::slt_ctrlStatusUpdate(const QString &sessionId, const control_hdr_t &status)
{
    QByteArray record;
    record.reserve(CONTROL_HDR_SIZE);
    // Written field by field, so neither the machine's byte order nor padding in the struct shows
    // in the message. A cmd of 258 goes out as 00 00 01 02.
    appendBE32(record, quint32(status.msglen));
    appendBE32(record, quint32(status.cmd));
    appendBE32(record, quint32(status.appId));
    appendBE32(record, quint32(status.status));
    appendBE32(record, quint32(status.cmdRequested));
    sendEvent(sessionId, 0, CMD_STATUS, 0, record);
}

void CAppClient::slt_CreateAppSession(int appId, const QString &sessionId, quint8 model)
{
    if (appId != AppId)
        return;
    TRACE(2, sessionId) << "Start new session for Application " << AppId;
    CQueueItem item;
    item.body = sessionId.toLatin1();
    // The body is the session id and nothing more, so both lengths are equal.
    item.header.msgLength = quint32(item.body.size());
    item.header.SessionLength = quint32(item.body.size());
    item.header.appID = quint32(appId);
    item.header.Channel = 1;
    item.header.Msg = MSG_SESSIONSTARTED;
    // For this message setType carries the phone's model.
    item.header.setType = model;
    sendToClient(item);
}

void CAppClient::slt_DeleteSession(int appId, const QString &sessionId)
{
    if (appId != AppId)
        return;
    TRACE(2, sessionId) << "Stop session for Application " << AppId;
    // The last move must leave before the close, after which the application no longer expects
    // events for the session.
    sendMove(sessionId);
    // Should the same id come back, its first event counts as a button change again and is sent at
    // once.
    lastButtons.remove(sessionId);
    CQueueItem item;
    item.body = sessionId.toLatin1();
    item.header.msgLength = quint32(item.body.size());
    item.header.SessionLength = quint32(item.body.size());
    item.header.appID = quint32(appId);
    item.header.Channel = 1;
    item.header.Msg = MSG_SESSIONCLOSED;
    sendToClient(item);
    // Starts writing the buffered bytes now instead of waiting for the event loop.
    flush();
}

void CAppClient::slt_SendControlMsg(const QMSG_HEADER &header, const QByteArray &body)
{
    // An appID of 0 is addressed to no single application, so any connection that gets the signal
    // passes it on.
    if (header.appID != 0 && header.appID != quint32(AppId))
        return;
    TRACE(3, QString::fromLatin1(sessionIdOf(header, body)))
        << "Control command " << int(header.Msg) << "has been sent to Application" << header.appID;
    // The body already begins with its session id where there is one, so it goes out as it is;
    // writeMessage() sets the length.
    sendToClient(this, header, body);
}
