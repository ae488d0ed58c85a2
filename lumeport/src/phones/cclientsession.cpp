/*
 * Serves one phone's screen channel. InitializeClientSession reads the header lines, settles the
 * model and application, runs the RFB opening and opens the message queue; execClientSession
 * relies on all of that and must come after it. Its loop alternates between output and input:
 * checkQueue sends queued frames, or with an empty queue lets checkApplication choose between the
 * default slide and starting the application, while readClientMessages turns the phone's bytes
 * into signals. A failed write ends the session, because the phone could no longer follow the
 * stream.
 */
#include "cclientsession.h"

#include "byteorder.h"
#include "catalogcache.h"
#include "cappclient.h"
#include "cappmanager.h"
#include "ccontrolsession.h"
#include "controlprotocol.h"
#include "cqueuemanager.h"
#include "ctcpserver.h"
#include "ctcpthread.h"
#include "database.h"
#include "phonecredentials.h"
#include "slideupdates.h"
#include "text8bit.h"
#include "trace.h"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QDataStream>
#include <QFileInfo>
#include <QThread>
#include <QSqlError>
#include <QVariant>

#include <utility>

namespace {
constexpr int LineBufferSize = 730;
constexpr int VersionBufferSize = 730;

void sqlFailure(const QString &sessionID, const QSqlError &e)
{
    TRACE_W(1, sessionID) << QByteArray("driver: ") + to8Bit(e.driverText()) + "database: "
            + to8Bit(e.databaseText());
}
}

// Longest time a partly received message may go without a new byte before readClientMessages gives
// the phone up.
int CClientSession::messageStallMs = 10000;
// Longest wait for the phone's control channel to appear under its hwid.
int CClientSession::controlWaitMs = 10000;
int CClientSession::initDeadlineMs = 10000;
// Upper limit for one sleep in execClientSession. Atomic, so it can be changed while sessions are
// running.
QAtomicInt CClientSession::passWaitMs(1000);

CClientSession::CClientSession(QAbstractSocket *sock, CTcpThread *thread)
    : CSession(sock, thread)
{
    TRACE(0, sessionID) << "Socket " << sockDescriptor;
    // Lowered again in the destructor, so the count also includes sessions that fail in the
    // handshake.
    ++rfbChannels;
    // The direct connection runs the listener's slot inside the emit, in the emitting thread, so
    // execClientSession does not go on until the slot has returned.
    if (thread && thread->listener())
        connect(this, SIGNAL(sgn_ClientSessionFinished(QObject *, QString, QString)), thread->listener(),
                SLOT(slt_ClntSessionFinished(QObject *, QString, QString)), Qt::DirectConnection);
}

CClientSession::~CClientSession()
{
    // Does nothing if execClientSession has already closed the queue; otherwise it closes one that
    // was opened but never served.
    closeQueue();
    emit sgn_rfbDeleteAppSession(m_AppId, sessionID);
    --rfbChannels;
    TRACE(0, sessionID) << "Client(RFB) channel has been closed." << "Application " << m_AppId << "Socket "
                        << sockDescriptor << "RFB channels " << rfbChannels;
}

const QByteArray &CClientSession::connectReply()
{
    static const QByteArray reply("HTTP/1.0 200 Connection Established\r\nConnection: close\r\n"
                                  "Accept-Ranges: none\r\n\r\n");
    return reply;
}

// Builds the fixed 24 bytes that precede the name: 2 + 2 for the size, 4 that depend on the model,
// 12 zeros and 4 for the name's length. The appends pass the length 4 explicitly because the
// literals contain zero bytes, at which a plain C string would end.
QByteArray CClientSession::serverInitRecord(int width, int height, int model, int nameLength)
{
    QByteArray record;
    record.reserve(24);
    appendBE16(record, quint16(width));
    appendBE16(record, quint16(height));
    switch (model) {
    case 1:
        record.append("\x10\x10\x00\x01", 4);
        break;
    case 5:
        record.append("\x18\x18\x00\x01", 4);
        break;
    default:
        record.append("\x08\x08\x00\x00", 4);
        break;
    }
    record.append(QByteArray(12, '\0')); // colour maxima, shifts, padding
    appendBE32(record, quint32(nameLength));
    return record;
}

// Clears the whole buffer before reading, so a short line is followed by zeros and not by the tail
// of a longer one before it. Callers depend on this when they take the text up to the first zero
// byte.
bool CClientSession::readHeaderLine(QByteArray &line, const char *failure)
{
    line.fill('\0');
    if (readLine(socket, line))
        return true;
    TRACE(3, sessionID) << failure;
    return false;
}

// Reads the lines in a fixed order: user, password, hwid, firmware, type, application and the
// closing empty line. The order also serves the checks, as selectApplication needs the control
// session that the hwid leads to. The queue is opened last, so a handshake that fails earlier
// leaves none open.
bool CClientSession::InitializeClientSession()
{
    TRACE(2, sessionID) << "New Client Session begins ";
    QByteArray line(LineBufferSize, '\0');
    QByteArray value;

    if (!readHeaderLine(line, "x-username fails"))
        return false;
    if (!ControlProtocol::headerValue(QByteArray(line.constData()), value) || !PhoneCredentials::checkUser(value)) {
        TRACE(3, sessionID) << "x-username fails";
        return false;
    }
    if (!readHeaderLine(line, "x-password fails"))
        return false;
    if (!ControlProtocol::headerValue(QByteArray(line.constData()), value)
        || !PhoneCredentials::checkPassword(value)) {
        TRACE(3, sessionID) << "x-password fails";
        return false;
    }
    // Overwrites the accepted password; the next readHeaderLine does the same for the copy in
    // line.
    value.fill('\0');

    if (!readHeaderLine(line, "x-hwid fails"))
        return false;
    hwid = ControlProtocol::hwidFromLine(line);

    // A phone may open its screen channel as soon as its list has arrived,
    // a moment before the listener has registered its control channel.
    QElapsedTimer waited;
    waited.start();
    m_ctrlSessionId = CTcpServer::controlSessionIdForHwid(hwid);
    // Looks again every 20 ms, so with the default of 10000 ms there are at most about 500
    // lookups. The lookup before the loop spares an already registered phone the first sleep, and
    // a stop request ends the wait early.
    while (m_ctrlSessionId.isEmpty() && waited.elapsed() < controlWaitMs && !stopRequested()) {
        QThread::msleep(20);
        m_ctrlSessionId = CTcpServer::controlSessionIdForHwid(hwid);
    }
    if (m_ctrlSessionId.isEmpty()) {
        TRACE_W(1, sessionID) << "Client session has not been found for x-hwid = " << hwid;
        return false;
    }
    TRACE(3, sessionID) << "x-hwid = " << hwid;

    int number = 0;
    const int model = modelForHwid(hwid, &number);
    if (model == 0) {
        TRACE(3, sessionID) << "Unsupported set type" << number;
        return false;
    }
    m_settype = quint8(model);

    // These two lines are read only to move past them; their values are not used.
    if (!readHeaderLine(line, "x-fwvers fails") || !readHeaderLine(line, "x-ittype fails"))
        return false;
    if (!readHeaderLine(line, "x-application fails"))
        return false;
    const QByteArray raw(line.constData()); // up to the first zero byte
    // Fifteen is the length of "x-application: " with its colon and space, so "x-application:
    // menu" yields "menu" and a line with nothing after the prefix is refused.
    if (raw.size() <= 15) {
        TRACE_W(1, sessionID) << "x-application is empty";
        return false;
    }
    const QString appName = from8Bit(raw.mid(15)).trimmed();
    TRACE(5, sessionID) << appName << " application has been requested";

    if (!selectApplication(appName))
        return false;

    // Takes the empty line out of the socket, so that the first byte ServerInit looks at belongs
    // to the RFB stream.
    if (!readHeaderLine(line, "empty line fails"))
        return false;

    if (!send(socket, connectReply())) {
        TRACE(2, sessionID) << "Response sending fails";
        return false;
    }
    if (!ServerInit())
        return false;
    // Before the listener registers it: from then on it takes what is sent.
    m_queueTicket = CQueueManager::openRFBQueue(sessionID);
    return true;
}

void CClientSession::closeQueue()
{
    // The exchange sets the ticket to 0 as it is handed over, which makes a second call harmless:
    // both execClientSession and the destructor call this.
    if (m_queueTicket)
        CQueueManager::closeRFBQueue(sessionID, std::exchange(m_queueTicket, 0));
}

// The application must be one that this phone's own list holds, as its
// control channel computed it for the phone's model and group.
bool CClientSession::selectApplication(const QString &name)
{
    QList<int> ids;
    {
        CatalogCache::Rows found;
        QSqlError error;
        if (!CatalogCache::select(QStringLiteral("SELECT AppId FROM Applications WHERE connectionInfo = ?"), {name},
                                  found, &error)) {
            sqlFailure(sessionID, error);
            TRACE(1, sessionID) << "Unable to select applications data";
            return false;
        }
        for (const QVariantList &row : qAsConst(found))
            ids.append(row.at(0).toInt());
    }
    // Several applications may share one connectionInfo, and the first that the phone's list holds
    // wins. If the name gives ids 4 and 9 and the list holds only 9, m_AppId becomes 9.
    for (int id : qAsConst(ids)) {
        if (CControlSession::phoneListHolds(m_ctrlSessionId, id)) {
            m_AppId = id;
            TRACE(5, sessionID) << "m_AppId = " << m_AppId << "for the application" << name;
            return true;
        }
    }
    // Tells a known application that this phone may not open from a name that matches nothing;
    // both are refused.
    if (!ids.isEmpty())
        TRACE_W(1, sessionID) << "Application" << name << "is not in the list of phone" << hwid;
    TRACE(1, sessionID) << "Incorrect applications data";
    return false;
}

// Runs the RFB 3.3 opening in its prescribed order: server version, phone version, security type,
// shared flag, then the screen description and name. m_settype must be set already, since the
// screen size is looked up by it.
bool CClientSession::ServerInit()
{
    if (!send(socket, QByteArrayLiteral("RFB 003.003\n"))) {
        TRACE(2, sessionID) << "Sending server version fails";
        return false;
    }
    // Every wait up to the ClientInit ends by then, a silent phone's too.
    requestDeadline = QDeadlineTimer(initDeadlineMs);

    // Until the phone's version arrives, it may already send events; they are
    // read whole and have no receiver yet.
    while (!stopRequested()) {
        // Delivers events posted to objects of this thread, which would otherwise wait until the
        // loop ends.
        QCoreApplication::processEvents();
        if (requestDeadline.hasExpired()) {
            TRACE(2, sessionID) << "Client Version fails";
            return false;
        }
        if (inputHeld()) {
            clearWake();
            // Sleeps for the time left but at most a second: with 2500 ms left the limit is 1000,
            // with 300 left it is 300. The stop request and the deadline are thus looked at again
            // at least about once a second.
            waitForWake(int(qBound<qint64>(0, requestDeadline.remainingTime(), 1000)));
            continue;
        }
        if (socket->bytesAvailable() == 0) {
            clearWake();
            // A wait that ends without data is no failure while the phone is connected; the loop
            // goes round until the deadline. A lost connection leaves the loop.
            if (!waitForActivity(int(qBound<qint64>(0, requestDeadline.remainingTime(), 1000)))) {
                if (socket->state() == QAbstractSocket::ConnectedState)
                    continue;
                break;
            }
            if (socket->bytesAvailable() == 0)
                continue;
        }
        char first = 0;
        // The byte is peeked and not read, because it may be the "R" of the version text, which
        // must still be in the socket for the receive after the loop.
        if (socket->peek(&first, 1) != 1) {
            TRACE(2, sessionID) << "Socket peeking  fails";
            break;
        }
        const quint8 type = quint8(first);
        if (type != RfbClientReader::FramebufferUpdateRequest && type != RfbClientReader::KeyEvent
            && type != RfbClientReader::PointerEvent)
            break;
        if (type == RfbClientReader::FramebufferUpdateRequest)
            TRACE(51, sessionID) << "Client - FRAMEBUFFERUPDATEREQUEST";
        else if (type == RfbClientReader::KeyEvent)
            TRACE(5, sessionID) << "Client - KEYEVENT";
        else
            TRACE(3, sessionID) << "Client - POINTEREVENT";
        // These three message types have a fixed size, so the type alone tells how many bytes to
        // wait for.
        QByteArray msg(RfbClientReader::fixedSize(type), '\0');
        if (!receive(socket, msg.data(), msg.size())) {
            // Part of a message is gone: what follows cannot be read in step.
            TRACE(3, sessionID) << "Client message before the version is incomplete";
            return false;
        }
        m_reader.feed(msg);
        RfbClientReader::Message m;
        while (m_reader.next(m))
            handleMessage(m);
        releaseAfterHandling();
    }

    const qint64 waiting = socket->bytesAvailable();
    // At most 729 waiting bytes are accepted, one fewer than the buffer holds.
    if (waiting > VersionBufferSize - 1) {
        TRACE(1, sessionID) << "Incorrect data has been recieved";
        return false;
    }
    QByteArray version(VersionBufferSize, '\0');
    // "RFB 003.003" and its line feed make 12 bytes. With 5 bytes waiting the receive still asks
    // for 12; with 15 waiting it takes all 15, and the version may stand anywhere among them.
    const int n = waiting > 12 ? int(waiting) : 12;
    if (!receive(socket, version.data(), n)) {
        TRACE(2, sessionID) << "Client Version fails";
        return false;
    }
    if (!version.left(n).contains("RFB 003.003")) {
        TRACE(3, sessionID) << "Client Version is incorrect" << version.toHex();
        return false;
    }

    // The number 1 in big-endian order, which in RFB means no authentication; the phone has
    // already given its user and password in the header lines. In version 3.3 the phone does not
    // answer this, so its shared flag comes next.
    if (!send(socket, QByteArray::fromRawData("\0\0\0\1", 4))) {
        TRACE(3, sessionID) << "Sending server security type fails";
        return false;
    }
    // Read to keep the stream in step; the value is not used.
    char shared = 0;
    if (!receive(socket, &shared, 1)) {
        TRACE(3, sessionID) << "Shared flag receiving fails";
        return false;
    }

    {
        CatalogCache::Rows found;
        QSqlError error;
        if (!CatalogCache::select(QStringLiteral("SELECT ScrWidth, ScrHeight FROM Models WHERE Id = ?"),
                                  {int(m_settype)}, found, &error)) {
            sqlFailure(sessionID, error);
            TRACE(2, sessionID) << "Unable to select applications data";
            return false;
        }
        if (found.isEmpty()) {
            TRACE(2, sessionID) << "Incorrect applications data";
            return false;
        }
        m_scrWidth = found.first().at(0).toInt();
        m_scrHeight = found.first().at(1).toInt();
    }
    // No update can be formed for a screen without pixels.
    if (m_scrWidth <= 0 || m_scrHeight <= 0 || m_scrWidth > MaxScreenSide || m_scrHeight > MaxScreenSide) {
        TRACE_W(1, sessionID) << "Screen size of phone model" << int(m_settype) << "is not usable:" << m_scrWidth
                              << "x" << m_scrHeight;
        return false;
    }

    // Converted before its length is taken, so the length in the record counts the bytes sent and
    // not the characters of the QString.
    const QByteArray name = to8Bit(QFileInfo(QCoreApplication::applicationFilePath()).baseName());
    if (!send(socket, serverInitRecord(m_scrWidth, m_scrHeight, m_settype, name.size()))) {
        TRACE(2, sessionID) << "ServerInit message sending fails";
        return false;
    }
    if (!send(socket, name)) {
        TRACE(2, sessionID) << "Sending the application name fails";
        return false;
    }
    return true;
}

// Returns false when the connection was lost while sending, or when reading failed or stalled. A
// close request or a stop returns true as long as the socket is still connected.
bool CClientSession::execClientSession()
{
    TRACE(2, sessionID);
    bool result = true;
    m_lastInput.start();
    while (!stopRequested()) {
        QCoreApplication::processEvents();
        // Cleared before the queue is looked at: a message that arrives after checkQueue sets the
        // wake again and cuts the sleep short. Clearing it later could lose that signal.
        clearWake();
        if (!checkQueue()) {
            // A close request, or an update that could not be sent whole: the
            // phone's picture would no longer follow the stream.
            if (socket->state() != QAbstractSocket::ConnectedState)
                result = false;
            break;
        }
        if (stopRequested())
            break;
        if (!m_update.isNull() && m_lastUpdate.hasExpired(UpdateBufferKeepMs))
            m_update = QByteArray();
        if (inputHeld()) {
            // The main thread is behind with this phone's events: its input
            // waits in the socket until they are handled.
            waitForWake(passWaitMs.loadRelaxed());
            // The phone's bytes were left unread on purpose, so this time must not count towards
            // messageStallMs.
            m_lastInput.restart();
            continue;
        }
        // A held move whose predecessors have been handled is work to do now, so this pass must
        // not sleep first.
        const bool moveDue = m_moveHeld && eventsWaiting() == 0;
        if (socket->bytesAvailable() == 0 && m_reader.readyCount() == 0 && !moveDue
            && !waitForActivity(passWaitMs.loadRelaxed())) {
            if (socket->state() != QAbstractSocket::ConnectedState)
                break;
        }
        if (!readClientMessages()) {
            result = false;
            break;
        }
        // A closed socket may still hold data, and parsed messages may still be waiting; the
        // session ends only when both are used up.
        if (socket->bytesAvailable() == 0 && m_reader.readyCount() == 0
            && socket->state() != QAbstractSocket::ConnectedState)
            break;
    }

    // Emitted before closeQueue, so the queue is still open while the listener's slot runs.
    emit sgn_ClientSessionFinished(this, sessionID, hwid);
    closeQueue();
    TRACE(1, sessionID) << "exits";
    return result;
}

bool CClientSession::readClientMessages()
{
    // More is read only once the messages of the last read are handed on.
    if (m_reader.readyCount() == 0 && socket->bytesAvailable() > 0) {
        char buffer[ReadChunk];
        const qint64 got = socket->read(buffer, sizeof buffer);
        // A read error on a socket that is still connected lets the session go on; otherwise it
        // ends.
        if (got < 0) {
            TRACE(2, sessionID) << "Socket reading fails";
            return socket->state() == QAbstractSocket::ConnectedState;
        }
        if (got > 0) {
            // Restarted by any byte, so a slow phone is given up only after a silence and not for
            // the total time a message takes.
            m_lastInput.restart();
            m_reader.feed(buffer, int(got));
        }
    }
    RfbClientReader::Message msg;
    // inputHeld is asked first, because next would already take a message out of the reader.
    // Messages left there keep readyCount above zero, which stops further reading from the socket.
    while (!inputHeld() && m_reader.next(msg))
        handleMessage(msg);
    if (m_moveHeld && eventsWaiting() == 0)
        postHeldMove();
    releaseAfterHandling();
    if (m_reader.inMessage() && m_lastInput.elapsed() > messageStallMs) {
        TRACE(3, sessionID) << m_reader.failureText();
        return false;
    }
    return true;
}

// Turns one message into signals for the application. Pixel format, encodings and update requests
// are only traced: the output format follows from the phone's model, and pictures are sent when
// there is one to show, not on request.
void CClientSession::handleMessage(const RfbClientReader::Message &msg)
{
    switch (msg.type) {
    case RfbClientReader::SetPixelFormat:
        TRACE(3, sessionID) << "Client - SETPIXELFORMAT";
        break;
    case RfbClientReader::SetEncodings:
        TRACE(3, sessionID) << "Client - SETENCODINGS";
        break;
    case RfbClientReader::FramebufferUpdateRequest:
        TRACE(51, sessionID) << "Client - FRAMEBUFFERUPDATEREQUEST";
        break;
    case RfbClientReader::KeyEvent:
        TRACE(5, sessionID) << "Client - KEYEVENT";
        TRACE(5, sessionID) << to8Bit(QStringLiteral("Client - key %1(%2) ")
                                              .arg(msg.key.key, 0, 16)
                                              .arg(msg.key.downFlag == 1 ? QStringLiteral("down") : QStringLiteral("up")));
        // The held move goes first, so the application sees the pointer where it was before the
        // key.
        postHeldMove();
        eventPosted();
        emit sgn_rfbKeyEvent(m_AppId, sessionID, msg.key);
        break;
    case RfbClientReader::PointerEvent:
        TRACE(3, sessionID) << "Client - POINTEREVENT";
        // An unchanged button mask means a move. If mask 1 was posted and moves to x = 12 and x =
        // 15 arrive while events are waiting, only x = 15 is kept; the release with mask 0 then
        // sends that move before itself. The first pointer event has no mask to compare with and
        // is posted directly.
        if (m_buttonsPosted && msg.pointer.buttonMask == m_postedButtons) {
            // A move: the newest position wins.
            m_heldMove = msg.pointer;
            m_moveHeld = true;
            if (eventsWaiting() == 0)
                postHeldMove();
        } else {
            // A button change is never held; the move before it goes first.
            postHeldMove();
            postPointer(msg.pointer);
        }
        break;
    case RfbClientReader::ClientCutText: {
        TRACE(3, sessionID) << "Client - CLIENTCUTTEXT";
        if (msg.cutLength > quint32(RfbClientReader::MaxCutText))
            TRACE(3, sessionID) << "Cut text of" << msg.cutLength << "bytes, only the first"
                                << RfbClientReader::MaxCutText << "are kept";
        // The text ends at its first zero byte: "ab", a zero and "cd" give "ab".
        const int nul = msg.cutText.indexOf('\0');
        eventPosted();
        emit sgn_rfbClientCutText(m_AppId, sessionID, from8Bit(nul < 0 ? msg.cutText : msg.cutText.left(nul)));
        break;
    }
    case RfbClientReader::Unknown:
        TRACE(2, sessionID) << "Unknown command" << int(msg.firstByte) << "from client";
        break;
    }
}

// Records the mask it posts, because handleMessage compares the next pointer event with it.
void CClientSession::postPointer(const POINTEREVENT &event)
{
    m_postedButtons = event.buttonMask;
    m_buttonsPosted = true;
    eventPosted();
    emit sgn_rfbPointerEvent(m_AppId, sessionID, event);
}

void CClientSession::postHeldMove()
{
    if (!m_moveHeld)
        return;
    m_moveHeld = false;
    postPointer(m_heldMove);
}

// Takes up to four messages in one pass and handles them in order. The application's state is
// looked at only when the queue was empty, so queued frames go before the slide. False tells
// execClientSession to end the loop.
bool CClientSession::checkQueue()
{
    int taken = 0;
    for (CQueueItem &item : m_rfbItems) {
        item.clear();
        if (!CQueueManager::readRFBMsg(sessionID, item, m_queueTicket))
            break;
        ++taken;
    }
    if (taken == 0)
        return checkApplication();
    // More may be waiting: the next pass must not sleep on them.
    if (taken == 4)
        wake();

    bool result = true;
    for (int i = 0; i < taken; ++i) {
        const CQueueItem &item = m_rfbItems[i];
        // Skips messages for another channel or application; appID 0 is accepted whatever
        // application the phone shows.
        if (item.header.Channel != 1 || (int(item.header.appID) != m_AppId && item.header.appID != 0))
            continue;
        // The payload in place; a frame's PNG is copied once, into m_image.
        const int offset = qint32(item.header.SessionLength) <= 0 ? 0 : int(item.header.SessionLength);
        // The body begins with SessionLength bytes that are skipped: 100 bytes with a length of 36
        // leave 64. A length that is negative as a signed number counts as 0, and one that reaches
        // the end gives an empty payload. fromRawData does not copy, so payload must not outlive
        // item.
        const QByteArray payload = offset >= item.body.size()
            ? QByteArray()
            : QByteArray::fromRawData(item.body.constData() + offset, item.body.size() - offset);
        switch (item.header.Msg) {
        // The payload starts with x and y, four bytes each, and the picture follows from byte 8. A
        // shorter payload gives position 0, 0 and no picture.
        case FRAMEBUFFERUPDATE: {
            qint32 x = 0, y = 0;
            QDataStream in(payload);
            in.setVersion(QDataStream::Qt_4_5);
            in >> x >> y;
            if (in.status() != QDataStream::Ok) {
                TRACE_W(1, sessionID) << "Error of reading data from input stream...";
                x = y = 0;
            }
            m_frameX = x;
            m_frameY = y;
            m_image = payload.size() > 8 ? item.body.mid(offset + 8) : QByteArray();
            m_imageIsSlide = false;
            result = SendUpdate();
            break;
        }
        case 7: // MSG_RAWRFB
            result = send(socket, payload);
            break;
        case MSG_SESSIONCLOSED:
        case ControlProtocol::MSG_CLOSERFB:
            TRACE(3, sessionID) << "\"Close RFB channel\" message has been received";
            result = false;
            stopFlag = true;
            break;
        default:
            TRACE(3, sessionID) << "Unknown message";
            break;
        }
        if (!result && !stopFlag) {
            // A failed write leaves the phone's stream broken; end the channel.
            stopFlag = true;
        }
    }
    return result;
}

// Follows the application as it comes and goes. While it is absent the slide is sent at once and
// then again each time SlideRepeatMs has passed. When it appears, the session is announced to it
// once, and m_appStarted keeps later passes from doing so again.
bool CClientSession::checkApplication()
{
    if (!CAppClient::isApplicationConnected(m_AppId)) {
        m_appStarted = false;
        if (m_slideShown.isValid() && !m_slideShown.hasExpired(SlideRepeatMs))
            return true;
        // Started before the slide is fetched, so a missing slide is also tried again only after
        // the interval and not on every pass.
        m_slideShown.start();
        getDefaultImage();
        const bool sent = SendUpdate();
        stopAudio();
        return sent;
    }
    if (m_appStarted)
        return true;

    // Set before the signals are connected, so a failed connection is not retried on each pass but
    // only after the application has gone and come back.
    m_appStarted = true;
    m_slideShown.invalidate(); // the slide shows at once when the application goes
    if (!CAppManager::connectRfbSignals(m_AppId, this)) {
        TRACE_W(1, sessionID) << "Unable to connect signals for Application " << m_AppId;
        return true;
    }
    // Comes after connectRfbSignals, which is what gives these signals a receiver.
    emit sgn_rfbCreateAppSession(m_AppId, sessionID, m_settype);

    QMSG_HEADER header;
    // The two ids are joined without a separator, and SessionLength marks where the second begins:
    // ids of 10 and 12 characters give SessionLength 10 and msgLength 22.
    const QByteArray body = to8Bit(sessionID) + to8Bit(m_ctrlSessionId);
    header.msgLength = quint32(body.size());
    header.appID = quint32(m_AppId);
    header.SessionLength = quint32(sessionID.size());
    header.Channel = 0;
    header.setType = m_settype;
    header.Msg = CMD_SET_CONTROLSESSION_ID;
    emit sgn_rfbSendControlMsg(header, body);
    // From now on the phone's microphone and speaker must be closed once the application goes;
    // stopAudio does nothing without this flag.
    m_stopAudioPending = true;
    return true;
}

void CClientSession::getDefaultImage()
{
    QByteArray picture;
    bool found = false;
    {
        CatalogCache::Rows rows;
        QSqlError error;
        if (!CatalogCache::select(QStringLiteral("SELECT Picture FROM Def_Slides WHERE Model_Id = ?"),
                                  {int(m_settype)}, rows, &error)) {
            sqlFailure(sessionID, error);
        } else if (!rows.isEmpty()) {
            picture = rows.first().at(0).toByteArray();
            found = true;
        }
    }
    if (!found) {
        TRACE_W(1, sessionID) << "Unable to select applications data";
        // m_image stays as it was. SendUpdate empties it after a successful send, so normally
        // there is nothing left to repeat.
        return;
    }
    // The slide must lie at 0, 0, as SendUpdate uses SlideUpdates only for a slide at that
    // position.
    m_frameX = 0;
    m_frameY = 0;
    m_image = picture;
    m_imageIsSlide = true;
}

void CClientSession::stopAudio()
{
    if (!m_stopAudioPending)
        return;
    // Cleared before sending, so the two commands go out once for each start of the application,
    // even if the control channel does not take them.
    m_stopAudioPending = false;
    for (quint16 code : {quint16(CMD_CLOSE_MICROPHONE), quint16(CMD_CLOSE_SPEAKER)}) {
        const CQueueItem item = CQueueItem::make(m_ctrlSessionId, 0, code, QByteArray(), quint32(m_AppId), m_settype);
        if (!CQueueManager::sendControlMsg(item))
            TRACE_W(1, sessionID) << "Impossible to send message to the control channel" << "Application" << m_AppId;
    }
}

// Gives true only when there is a converted picture to send. A picture that is too large or off
// the screen is dropped, since another attempt would end the same way; after a lack of memory it
// is kept.
bool CClientSession::traceResult(FrameBufferEncoder::Result r, const FrameBufferEncoder::Frame &geometry)
{
    switch (r) {
    case FrameBufferEncoder::Converted:
        TRACE(51, sessionID) << to8Bit(QStringLiteral("Image(%1x%2) m_settype = %3")
                                               .arg(geometry.imageWidth).arg(geometry.imageHeight).arg(m_settype));
        return true;
    case FrameBufferEncoder::NoImage:
        TRACE(51, sessionID) << " No image for converting";
        return false;
    case FrameBufferEncoder::TooLarge:
        TRACE_W(1, sessionID) << "Image is larger than" << FrameBufferEncoder::maxImageSide << "x"
                              << FrameBufferEncoder::maxImageSide << "and is not shown";
        m_image.clear();
        return false;
    case FrameBufferEncoder::OutsideScreen:
        TRACE(51, sessionID) << "Image at" << m_frameX << m_frameY << "lies outside the screen";
        m_image.clear();
        return false;
    case FrameBufferEncoder::NoMemory:
        TRACE_W(1, sessionID) << "Unable to allocate memory for an image";
        return false;
    }
    return false;
}

// The converted picture stays in m_frame; w and h are written only on success.
bool CClientSession::Png_toBmp(int &w, int &h, int bytesPerPixel)
{
    Q_UNUSED(bytesPerPixel); // follows from the model
    m_frame = FrameBufferEncoder::Frame();
    const FrameBufferEncoder::Result r = FrameBufferEncoder::Png_toBmp(m_image, m_frameX, m_frameY, m_scrWidth,
                                                                       m_scrHeight, m_settype, m_frame);
    if (!traceResult(r, m_frame))
        return false;
    w = m_frame.w;
    h = m_frame.h;
    return true;
}

bool CClientSession::SendUpdate()
{
    // Decoded, clipped, converted and packed in one pass into the whole
    // update. While frames keep coming the buffer is reused (a fresh large
    // buffer per frame costs more than the conversion); the loop lets it go
    // once the phone's picture has been still for a while.
    FrameBufferEncoder::Frame geometry;
    const FrameBufferEncoder::Result r = m_imageIsSlide && m_frameX == 0 && m_frameY == 0
        ? SlideUpdates::update(m_image, m_scrWidth, m_scrHeight, m_settype, m_update, geometry)
        : FrameBufferEncoder::encodeUpdate(m_image, m_frameX, m_frameY, m_scrWidth, m_scrHeight, m_settype, m_update,
                                           &geometry);
    // Restarts the time after which execClientSession releases m_update, so steady frames keep the
    // buffer in use.
    m_lastUpdate.start();
    // A picture that cannot be shown is no fault of the channel: nothing has been written, so the
    // stream is still in step and the session goes on.
    if (!traceResult(r, geometry))
        return true;
    // The pixels are now in m_update; emptying the source keeps a later call from sending the same
    // picture again.
    m_image.clear();
    // One send: the backlog is checked once for the whole update, and it is
    // either written whole or the channel ends.
    if (!send(socket, m_update)) {
        TRACE(2, sessionID) << "Sending FB_UPDATE header fails";
        TRACE_W(1, sessionID) << "Image fails";
        return false;
    }
    TRACE(51, sessionID) << "Image has been updated";
    return true;
}
