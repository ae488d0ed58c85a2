/*
 * Plays an application over one TCP connection to the server. Once connected it registers, and the
 * reply brings the app id that later messages carry in their headers, so callers wait for
 * registered before sending. Outgoing calls fill a QMSG_HEADER and leave through sendRaw. Incoming
 * bytes go through m_reader, and onReadyRead turns each complete message into its specific signal,
 * if it has one, and then messageReceived.
 */
#include "appsim.h"

#include "byteorder.h"

#include <QFile>

AppSim::AppSim(QObject *parent)
    : QObject(parent)
    , m_reader(64u * 1024 * 1024)
{
    connect(&m_socket, &QTcpSocket::connected, this, &AppSim::onConnected);
    connect(&m_socket, &QTcpSocket::disconnected, this, &AppSim::disconnected);
    connect(&m_socket, &QTcpSocket::readyRead, this, &AppSim::onReadyRead);
}

void AppSim::connectToServer(const QString &host, quint16 port, const QByteArray &name)
{
    // connectToHost returns before the connection is up, so the name waits here for onConnected.
    // The app id is 0 until the server answers the registration.
    m_name = name;
    m_appId = 0;
    m_reader.reset();
    m_socket.connectToHost(host, port);
}

void AppSim::onConnected()
{
    // This comes before the registration, so bytes sent from a directly connected slot go out
    // ahead of it.
    emit connected();
    // A null name connects without registering; an empty name that is not null still registers.
    if (!m_name.isNull())
        sendRegistration(m_name);
}

void AppSim::sendRegistration(const QByteArray &name)
{
    QMSG_HEADER h;
    h.Msg = CMD_REGISTER_APP;
    sendRaw(QMsg::encode(h, QByteArray(), name));
}

void AppSim::disconnectFromServer()
{
    m_socket.disconnectFromHost();
}

bool AppSim::isConnected() const
{
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

void AppSim::sendRaw(const QByteArray &bytes)
{
    // Only queues the bytes; the event loop sends them later.
    m_socket.write(bytes);
}

void AppSim::sendFrame(const QByteArray &sessionId, qint32 x, qint32 y, const QByteArray &png)
{
    QByteArray payload;
    payload.reserve(8 + png.size());
    // The casts keep the bit pattern, so x = -1 travels as FF FF FF FF and x = 16 as 00 00 00 10.
    appendBE32(payload, quint32(x));
    appendBE32(payload, quint32(y));
    payload += png;
    QMSG_HEADER h;
    h.appID = quint32(m_appId);
    h.Channel = 1;
    h.Msg = FRAMEBUFFERUPDATE;
    sendRaw(QMsg::encode(h, sessionId, payload));
}

bool AppSim::sendFrameFile(const QByteArray &sessionId, qint32 x, qint32 y, const QString &pngFile)
{
    QFile file(pngFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // True means the file was opened and its frame queued, not that the server accepted it.
    sendFrame(sessionId, x, y, file.readAll());
    return true;
}

void AppSim::closeSession(const QByteArray &sessionId)
{
    QMSG_HEADER h;
    h.appID = quint32(m_appId);
    h.Channel = 1;
    h.Msg = MSG_SESSIONCLOSED;
    sendRaw(QMsg::encode(h, sessionId, QByteArray()));
}

void AppSim::sendCommand(quint16 code, const QByteArray &controlSessionId, const QByteArray &payload)
{
    QMSG_HEADER h;
    h.appID = quint32(m_appId);
    h.Msg = code;
    sendRaw(QMsg::encode(h, controlSessionId, payload));
}

void AppSim::dial(const QByteArray &controlSessionId, const QByteArray &number)
{
    sendCommand(CMD_DIAL, controlSessionId, number);
}

void AppSim::speaker(const QByteArray &controlSessionId, bool open, bool priority)
{
    // priority matters only when opening; closing uses the same code either way.
    sendCommand(open ? (priority ? CMD_OPEN_SPEAKER_PRIORITY : CMD_OPEN_SPEAKER) : CMD_CLOSE_SPEAKER, controlSessionId);
}

void AppSim::microphone(const QByteArray &controlSessionId, bool open, bool priority)
{
    sendCommand(open ? (priority ? CMD_OPEN_MICROPHONE_PRIORITY : CMD_OPEN_MICROPHONE) : CMD_CLOSE_MICROPHONE,
                controlSessionId);
}

void AppSim::setAudio(const QByteArray &controlSessionId, const QByteArray &parameters)
{
    sendCommand(CMD_SET_AUDIO, controlSessionId, parameters);
}

void AppSim::softKeys(const QByteArray &controlSessionId, const QByteArray &left, const QByteArray &right)
{
    // Two labels of 64 bytes each, padded with zero bytes.
    QByteArray payload = left.left(64).leftJustified(64, '\0') + right.left(64).leftJustified(64, '\0');
    // Longer labels are cut, so the payload is always 128 bytes: "OK" becomes two letters and 62
    // zeros. A label of 64 bytes or more has no zero after it.
    sendCommand(CMD_UPDATE_SOFTKEYS, controlSessionId, payload);
}

void AppSim::stickyTimer(const QByteArray &controlSessionId, int seconds)
{
    // The time travels as decimal text, so 90 is sent as the two characters "90".
    sendCommand(CMD_STICKY_TIMER, controlSessionId, QByteArray::number(seconds));
}

void AppSim::acceptCookies(const QByteArray &controlSessionId)
{
    sendCommand(CMD_ACCEPT_COOKIES, controlSessionId);
}

void AppSim::activate(const QByteArray &controlSessionId, bool active)
{
    sendCommand(active ? CMD_ACTIVATE_APP : CMD_DEACTIVATE_APP, controlSessionId);
}

void AppSim::setReading(bool on)
{
    // Set before onReadyRead is called below, which would otherwise return at once.
    m_reading = on;
    // A full read buffer stops the socket taking more from the connection.
    m_socket.setReadBufferSize(on ? 0 : 1);
    // Bytes that arrived during the pause have already been signalled, so they are read here
    // instead of waiting for the next readyRead.
    if (on)
        onReadyRead();
}

void AppSim::onReadyRead()
{
    if (!m_reading)
        return;
    // TCP keeps no message boundaries: one read may bring part of a message or several. The loop
    // takes out all complete ones, and the rest waits in m_reader.
    m_reader.feed(m_socket.readAll());
    QMsgMessage m;
    while (m_reader.next(m)) {
        const QMSG_HEADER &h = m.header;
        const QByteArray sid = QMsg::sessionIdOf(h, m.body);
        const QByteArray payload = QMsg::payloadOf(h, m.body);
        if (h.Channel == 0) {
            switch (h.Msg) {
            case CMD_REGISTER_APP:
                // Stored before the signal, so a slot can already send with the new id. The same
                // holds for m_lastControl and m_lastSession below.
                m_appId = int(h.appID);
                emit registered(m_appId);
                break;
            case MSG_KEEPALIVE:
                emit keepAliveReceived();
                break;
            case CMD_STATUS:
                emit statusReceived(sid, payload);
                break;
            case CMD_SET_COOKIE:
                emit cookieReceived(sid, payload);
                break;
            case CMD_SET_CONTROLSESSION_ID:
                // Here the header's session is the screen session and the payload is the id of its
                // control session.
                m_lastControl = payload;
                emit controlSessionLinked(sid, payload);
                break;
            default:
                break;
            }
        } else if (h.Channel == 1) {
            switch (h.Msg) {
            case MSG_SESSIONSTARTED:
                m_lastSession = sid;
                emit sessionStarted(sid, h.setType);
                break;
            case MSG_SESSIONCLOSED:
                emit sessionClosed(sid);
                break;
            case KEYEVENT_MSG:
                emit keyEvent(sid, payload);
                break;
            case POINTEREVENT_MSG:
                emit pointerEvent(sid, payload);
                break;
            default:
                break;
            }
        }
        emit messageReceived(m);
    }
    // Checked after the loop, so messages completed before the bad bytes are still reported. abort
    // drops the connection at once, along with unsent data.
    if (m_reader.failed())
        m_socket.abort();
}

// Known messages get their own wording. A record of unexpected size leaves the switch by break and
// ends in the general line with its payload in hex, so the fixed offsets are read only after the
// size has been checked.
QString AppSim::describe(const QMsgMessage &m)
{
    const QMSG_HEADER &h = m.header;
    const QString sid = QString::fromLatin1(QMsg::sessionIdOf(h, m.body));
    const QByteArray p = QMsg::payloadOf(h, m.body);
    if (h.Channel == 0) {
        switch (h.Msg) {
        case CMD_REGISTER_APP:
            return QStringLiteral("registered AppId %1").arg(h.appID);
        case MSG_KEEPALIVE:
            return QStringLiteral("keep-alive AppId %1").arg(h.appID);
        case CMD_STATUS:
            if (p.size() == 20)
                return QStringLiteral("status %1 length %2 cmd %3 appId %4 status %5 requested %6")
                    .arg(sid).arg(qint32(readBE32(p.constData()))).arg(qint32(readBE32(p.constData() + 4)))
                    .arg(qint32(readBE32(p.constData() + 8))).arg(qint32(readBE32(p.constData() + 12)))
                    .arg(qint32(readBE32(p.constData() + 16)));
            break;
        case CMD_SET_COOKIE:
            if (p.size() >= 4) {
                // The text starts at byte 4 with the name, and the value takes the rest: with a
                // name length of 3 the name is bytes 4 to 6 and the value starts at 7. The cast
                // keeps lengths above 127 from turning negative.
                const int nameLen = quint8(p[2]);
                return QStringLiteral("cookie %1 visibility %2 origin %3 %4=%5")
                    .arg(sid).arg(quint8(p[0])).arg(quint8(p[1]))
                    .arg(QString::fromLatin1(p.mid(4, nameLen)), QString::fromLatin1(p.mid(4 + nameLen)));
            }
            break;
        case CMD_SET_CONTROLSESSION_ID:
            return QStringLiteral("control session of %1 is %2").arg(sid, QString::fromLatin1(p));
        default:
            break;
        }
    } else if (h.Channel == 1) {
        switch (h.Msg) {
        case MSG_SESSIONSTARTED:
            return QStringLiteral("session started %1 model %2").arg(sid).arg(h.setType);
        case MSG_SESSIONCLOSED:
            return QStringLiteral("session ended %1").arg(sid);
        case KEYEVENT_MSG:
            if (p.size() == 8)
                return QStringLiteral("key %1 %2 0x%3")
                    .arg(sid, p[1] ? QStringLiteral("down") : QStringLiteral("up"))
                    .arg(readBE32(p.constData() + 4), 0, 16);
            break;
        case POINTEREVENT_MSG:
            if (p.size() == 6)
                return QStringLiteral("pointer %1 buttons %2 x %3 y %4")
                    .arg(sid).arg(quint8(p[1])).arg(readBE16(p.constData() + 2)).arg(readBE16(p.constData() + 4));
            break;
        default:
            break;
        }
    }
    return QStringLiteral("message channel %1 code %2 session %3 payload %4")
        .arg(h.Channel).arg(h.Msg).arg(sid, QString::fromLatin1(p.toHex(' ')));
}
