/*
 * Plays the phone's end of the screen connection, which speaks RFB after a handshake of its own.
 * Arriving bytes go to an RfbViewerReader, and its events drive the exchange: the version,
 * security and ServerInit events are each answered with the client's next message. After
 * ServerInit the channel counts as initialised, and updates, bells and cut text are reported as
 * they come. Key, pointer and cut text calls write straight to the socket, so they belong after
 * that point.
 */
#include "phonescreenchannel.h"

PhoneScreenChannel::PhoneScreenChannel(const Identity &identity, int model, QObject *parent)
    : QObject(parent)
    , m_identity(identity)
    , m_model(model)
    , m_reader(model)
{
    connect(&m_socket, &QTcpSocket::connected, this, &PhoneScreenChannel::slt_connected);
    connect(&m_socket, &QTcpSocket::readyRead, this, &PhoneScreenChannel::slt_readyRead);
    connect(&m_socket, &QTcpSocket::disconnected, this, &PhoneScreenChannel::slt_disconnected);
    // A failed connection attempt brings no disconnected(), so closed() is emitted here once the
    // socket is unconnected.
    connect(&m_socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        emit report(QStringLiteral("screen: socket error: %1").arg(m_socket.errorString()));
        if (m_socket.state() == QAbstractSocket::UnconnectedState)
            emit closed();
    });
}

void PhoneScreenChannel::connectTo(const QString &host, quint16 port)
{
    m_socket.connectToHost(host, port);
}

void PhoneScreenChannel::close()
{
    m_socket.disconnectFromHost();
}

void PhoneScreenChannel::slt_connected()
{
    m_socket.write(RfbWire::handshake(m_identity.user, m_identity.password, m_identity.hwid,
                                      m_identity.application, m_identity.fwvers, m_identity.ittype));
}

void PhoneScreenChannel::sendKey(quint32 key, bool down)
{
    m_socket.write(RfbWire::keyEvent(down, key));
}

void PhoneScreenChannel::sendPointer(quint8 buttons, quint16 x, quint16 y)
{
    m_socket.write(RfbWire::pointerEvent(buttons, x, y));
}

void PhoneScreenChannel::sendCutText(const QByteArray &text)
{
    m_socket.write(RfbWire::cutText(text));
}

void PhoneScreenChannel::sendRaw(const QByteArray &bytes)
{
    m_socket.write(bytes);
}

bool PhoneScreenChannel::saveScreen(const QString &fileName) const
{
    // There may be no picture yet; false then means the same to the caller as a failed write.
    if (m_reader.picture().isNull())
        return false;
    return m_reader.picture().save(fileName, "PNG");
}

void PhoneScreenChannel::slt_readyRead()
{
    m_reader.feed(m_socket.readAll());
    RfbViewerReader::Event e;
    // One read can complete several events, and a partial one stays in the reader until more bytes
    // arrive.
    while (m_reader.nextEvent(e)) {
        switch (e) {
        case RfbViewerReader::GotReply:
            emit report(QStringLiteral("screen: connection established"));
            break;
        case RfbViewerReader::GotVersion:
            emit report(QStringLiteral("screen: server version %1").arg(QString::fromLatin1(m_reader.serverVersion().trimmed())));
            m_socket.write(RfbWire::clientVersion());
            break;
        case RfbViewerReader::GotSecurity:
            m_socket.write(RfbWire::clientInit(true));
            break;
        case RfbViewerReader::GotServerInit: {
            const auto f = m_reader.pixelFormat();
            emit report(QStringLiteral("screen: %1x%2, %3 bits per pixel, depth %4, true colour %5, name \"%6\"")
                            .arg(m_reader.width()).arg(m_reader.height()).arg(f.bitsPerPixel).arg(f.depth)
                            .arg(f.trueColour).arg(QString::fromLatin1(m_reader.desktopName())));
            // What a viewer says after ServerInit: its encodings and a first request.
            m_socket.write(RfbWire::setEncodings({5, 0}));
            // The request is not incremental and covers the full width and height, so the server
            // has to send the whole screen and not just changes.
            m_socket.write(RfbWire::updateRequest(false, 0, 0, m_reader.width(), m_reader.height()));
            // Set before the signal, because the listener asks initialised() while handling it.
            m_initialised = true;
            emit initialisedChanged();
            break;
        }
        case RfbViewerReader::UpdateDone: {
            // The reader may hold fewer updates than it has counted, so the running number is
            // turned into a list index. With 12 counted and 10 held, first is 2; if 5 were
            // reported, index 3 is read and printed as update 6. When the wanted one is no longer
            // held, qMax() picks the oldest that is.
            const int first = m_reader.updateTotal() - m_reader.updates().size();
            const auto u = m_reader.updates().value(qMax(0, m_reported++ - first));
            // An update without rectangles gives a null QRect here and is printed as 0,0 0x0.
            const QRect r = u.rects.value(0);
            emit report(QStringLiteral("screen: update %1: %2 rectangle(s), first %3,%4 %5x%6, %7 bytes")
                            .arg(m_reported).arg(u.rects.size()).arg(r.x()).arg(r.y())
                            .arg(r.width()).arg(r.height()).arg(u.bytes));
            emit updated();
            break;
        }
        case RfbViewerReader::GotBell:
            emit report(QStringLiteral("screen: bell"));
            break;
        case RfbViewerReader::GotCutText:
            emit report(QStringLiteral("screen: cut text \"%1\"").arg(QString::fromLatin1(m_reader.lastCutText())));
            break;
        }
    }
    // Checked after the loop, so events completed before the format error are still reported and
    // answered.
    if (m_reader.failed()) {
        emit report(QStringLiteral("screen: protocol error: %1").arg(m_reader.error()));
        m_socket.abort();
        emit closed();
    }
}

void PhoneScreenChannel::slt_disconnected()
{
    emit report(QStringLiteral("screen: closed by the server"));
    emit closed();
}
