/*
 * Plays the phone's end of the control connection on one TCP socket. Once connected it writes the
 * handshake, and from then on whatever arrives goes through a ControlReader, which hands back the
 * application list and then frames. The list is reported once, before any frame is handled; each
 * frame is then described, stored, answered where an answer is set, and signalled. setReply()
 * changes just the answers to frames handled later. The owner learns of the end through closed(),
 * which can come more than once.
 */
#include "phonecontrolchannel.h"

#include <QtEndian>

PhoneControlChannel::PhoneControlChannel(const Identity &identity, QObject *parent)
    : QObject(parent)
    , m_identity(identity)
{
    connect(&m_socket, &QTcpSocket::connected, this, &PhoneControlChannel::slt_connected);
    connect(&m_socket, &QTcpSocket::readyRead, this, &PhoneControlChannel::slt_readyRead);
    connect(&m_socket, &QTcpSocket::disconnected, this, &PhoneControlChannel::slt_disconnected);
    // A connection that was never made, such as a refused one, brings no disconnected(), so
    // closed() has to come from here. If the socket is not yet unconnected, slt_disconnected()
    // reports the end later.
    connect(&m_socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        emit report(QStringLiteral("control: socket error: %1").arg(m_socket.errorString()));
        if (m_socket.state() == QAbstractSocket::UnconnectedState)
            emit closed();
    });
}

// Returns before the connection stands; the handshake follows from slt_connected().
void PhoneControlChannel::connectTo(const QString &host, quint16 port)
{
    m_socket.connectToHost(host, port);
}

void PhoneControlChannel::close()
{
    // Data still waiting to be written is sent before the socket closes, unlike with the abort()
    // used on a protocol error.
    m_socket.disconnectFromHost();
}

void PhoneControlChannel::slt_connected()
{
    m_socket.write(ControlWire::handshake(m_identity.user, m_identity.password, m_identity.hwid,
                                          m_identity.fwvers, m_identity.ittype));
}

void PhoneControlChannel::sendCookie(const QByteArray &name, const QByteArray &value, bool isPublic)
{
    m_socket.write(ControlWire::cookie(isPublic, 0, name, value));
}

void PhoneControlChannel::sendStatus(qint32 cmdRequested)
{
    // Uses the stored value, which is 1 until setStatusValue() or setReply(11, ...) changes it.
    sendStatus(cmdRequested, m_statusValue);
}

void PhoneControlChannel::sendStatus(qint32 cmdRequested, qint32 status)
{
    // A status report is itself a frame with command 11, and the command it answers travels in the
    // last field: sendStatus(17, 0) sends cmd 11, appId 0, status 0, cmdRequested 17.
    m_socket.write(ControlWire::frame(11, 0, status, cmdRequested));
}

void PhoneControlChannel::setReply(qint32 cmd, qint32 status)
{
    // Command 11 is kept apart because it is answered even when nothing was set, while another
    // command is answered only if it has an entry in m_replies. Setting a command again replaces
    // its status.
    if (cmd == 11)
        m_statusValue = status;
    else
        m_replies.insert(cmd, status);
}

void PhoneControlChannel::sendRaw(const QByteArray &bytes)
{
    m_socket.write(bytes);
}

QString PhoneControlChannel::describe(const ControlFrame &f)
{
    QString line = QStringLiteral("command %1 (cmd=%2 appId=%3 status=%4 msglen=%5)")
                       .arg(ControlWire::commandName(f.cmd)).arg(f.cmd).arg(f.appId).arg(f.status).arg(f.msglen);
    switch (f.cmd) {
    case 6: { // dial: the number up to its zero byte
        // Without a zero byte the whole payload is the number, so an unterminated one is still
        // shown.
        const int nul = f.payload.indexOf('\0');
        line += QStringLiteral(" number=%1").arg(QString::fromLatin1(f.payload.left(nul < 0 ? f.payload.size() : nul)));
        break;
    }
    case 7: // audio parameters, as laid out in the command
        // The last value read takes bytes 20 to 23, hence the minimum of 24. A shorter payload
        // leaves this part out of the line instead of reading past its end.
        if (f.payload.size() >= 24) {
            const char *p = f.payload.constData();
            line += QStringLiteral(" audio=[v8=%1 v2=%2 v3=%3 v1=%4 v4=%5 v5=%6 v7=%7 v6=%8]")
                        .arg(quint8(p[4])).arg(quint8(p[5])).arg(quint8(p[6]))
                        .arg(qFromBigEndian<qint32>(p + 8)).arg(qFromBigEndian<qint32>(p + 12))
                        .arg(qFromBigEndian<quint16>(p + 16)).arg(qFromBigEndian<quint16>(p + 18))
                        .arg(qFromBigEndian<qint32>(p + 20));
        }
        break;
    case 8: { // two label fields of 64 bytes
        // left() and mid() stop at the end of the payload: 80 bytes give a left field of 64 and a
        // right one of 16, and an empty payload gives two empty labels.
        const QByteArray left = f.payload.left(64);
        const QByteArray right = f.payload.mid(64, 64);
        const auto label = [](const QByteArray &b) {
            const int nul = b.indexOf('\0');
            return QString::fromLatin1(nul < 0 ? b : b.left(nul));
        };
        line += QStringLiteral(" softkeys=[%1|%2]").arg(label(left), label(right));
        break;
    }
    case 12:
        if (f.payload.size() >= 4)
            line += QStringLiteral(" interval=%1").arg(qFromBigEndian<qint32>(f.payload.constData()));
        break;
    default:
        if (!f.payload.isEmpty())
            line += QStringLiteral(" payload=%1").arg(QString::fromLatin1(f.payload.toHex()));
        break;
    }
    return line;
}

void PhoneControlChannel::slt_readyRead()
{
    m_reader.feed(m_socket.readAll());
    // Checked before anything is taken from the reader, so after a format error no list or frame
    // from this read is reported.
    if (m_reader.failed()) {
        emit report(QStringLiteral("control: protocol error: %1").arg(m_reader.error()));
        m_socket.abort();
        emit closed();
        return;
    }
    // listComplete() stays true for later reads as well; the flag makes the list and
    // listReceived() come once.
    if (m_reader.listComplete() && !m_listReported) {
        m_listReported = true;
        emit report(QStringLiteral("applications: %1 (content length %2)")
                        .arg(m_reader.applications().size()).arg(m_reader.contentLength()));
        int position = 0;
        for (const PhoneApplication &a : m_reader.applications()) {
            emit report(QStringLiteral("app %1: %2 \"%3\" softkeys [%4|%5] sticky=%6 default=%7 icon=%8 bytes")
                            .arg(++position).arg(a.connectionName, a.name, a.leftSoftkey, a.rightSoftkey)
                            .arg(a.sticky).arg(a.isDefault).arg(a.iconSize));
        }
        // Emitted before the frame loop, so what a directly connected listener sends now, such as
        // the PrimeDN cookie, goes out ahead of the answers to frames.
        emit listReceived();
    }
    ControlFrame f;
    // One read can hold the end of the list and several frames, so the loop runs until the reader
    // has no whole frame left.
    while (m_reader.nextFrame(f)) {
        emit report(describe(f));
        // Keeps the newest 10000 frames, which bounds the memory of a long run; frames() can never
        // show more than that.
        if (m_frames.size() >= 10000)
            m_frames.removeFirst();
        m_frames.append(f);
        if (f.cmd == 11)
            sendStatus(11);
        else if (m_replies.contains(f.cmd))
            sendStatus(f.cmd, m_replies.value(f.cmd));
        // The frame is stored and answered by now, so a listener finds it in frames().
        emit frameReceived(f);
    }
}

void PhoneControlChannel::slt_disconnected()
{
    emit report(QStringLiteral("control: closed by the server"));
    emit closed();
}
