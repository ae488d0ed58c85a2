/*
 * Parses a server's reply as its bytes arrive: an HTTP header, a list of applications, then a run
 * of frames. feed appends to one buffer, and parse runs the step for the current state. A step
 * either consumes a complete piece by advancing m_offset or leaves the bytes for a later feed.
 * Finished frames queue until nextFrame takes them, even after a failure, though feed then ignores
 * further input. ControlWire builds bytes for sending.
 */
#include "controlreader.h"

#include <QtEndian>

namespace {
qint32 be32(const char *p)
{
    return qint32(qFromBigEndian<quint32>(p));
}

QString text8(const QByteArray &bytes)
{
    // The server writes 8-bit text; Latin-1 keeps every byte visible.
    return QString::fromLatin1(bytes);
}
} // namespace

void ControlReader::feed(const QByteArray &bytes)
{
    if (m_state == Failed)
        return;
    m_buffer.append(bytes);
    parse();
    // Consumed bytes are dropped only once they make up half the buffer, which keeps copying low:
    // 600 used of 1000 moves 400 bytes, while 100 used of 1000 stays put.
    if (m_offset > 0 && m_offset >= m_buffer.size() / 2) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
}

bool ControlReader::nextFrame(ControlFrame &out)
{
    if (m_frames.isEmpty())
        return false;
    out = m_frames.takeFirst();
    return true;
}

// Empties the buffer and resets the offset, so a step must return right after calling this.
void ControlReader::fail(const QString &why)
{
    m_state = Failed;
    m_error = why;
    m_buffer.clear();
    m_offset = 0;
}

void ControlReader::parse()
{
    // A step returns true when it has consumed something and the next may run, false when it needs
    // more bytes or has failed.
    bool progress = true;
    while (progress) {
        switch (m_state) {
        case ReplyHeader:
            progress = parseHeader();
            break;
        case ListBody:
            progress = parseList();
            break;
        case Frames:
            progress = parseFrame();
            break;
        case Failed:
            return;
        }
    }
}

bool ControlReader::parseHeader()
{
    const int end = m_buffer.indexOf("\r\n\r\n", m_offset);
    if (end < 0) {
        if (m_buffer.size() - m_offset > maxHeaderBytes)
            fail(QStringLiteral("reply header too long"));
        return false;
    }
    // The closing blank line is kept, so the search for the end of the Content-Length value always
    // finds a line break.
    m_header = m_buffer.mid(m_offset, end + 4 - m_offset);
    m_offset = end + 4;
    if (!m_header.startsWith("HTTP/1.0 200 OK\r\n")) {
        fail(QStringLiteral("unexpected reply line"));
        return false;
    }
    const int at = m_header.indexOf("\r\nContent-Length: ");
    if (at < 0) {
        fail(QStringLiteral("reply without Content-Length"));
        return false;
    }
    // 18 is the length of the searched text: two for the line break, 14 for the name, two for the
    // colon and space.
    const int from = at + 18;
    const int to = m_header.indexOf("\r\n", from);
    bool ok = false;
    const qint64 length = m_header.mid(from, to - from).toLongLong(&ok);
    // Checked as 64 bits before the value is narrowed to int.
    if (!ok || length < 0 || length > maxContentLength) {
        fail(QStringLiteral("bad Content-Length"));
        return false;
    }
    m_contentLength = int(length);
    m_state = ListBody;
    return true;
}

bool ControlReader::parseList()
{
    // The list is parsed only when whole, so an entry that runs out of bytes is an error, not a
    // reason to wait. A length of 0 gives no applications and goes straight on to frames.
    if (m_buffer.size() - m_offset < m_contentLength)
        return false;
    const QByteArray body = m_buffer.mid(m_offset, m_contentLength);
    m_offset += m_contentLength;

    int pos = 0;
    while (pos < body.size()) {
        QList<QByteArray> fields;
        // Each field ends with a dollar sign, and the icon follows by count because its bytes may
        // contain one. "a$b$$$0$1$3$" has two empty softkeys and is followed by three icon bytes,
        // then directly by the next entry.
        for (int i = 0; i < 7; ++i) {
            const int dollar = body.indexOf('$', pos);
            if (dollar < 0) {
                fail(QStringLiteral("entry %1 cut short").arg(m_apps.size() + 1));
                return false;
            }
            fields.append(body.mid(pos, dollar - pos));
            pos = dollar + 1;
        }
        PhoneApplication app;
        app.connectionName = text8(fields[0]);
        app.name = text8(fields[1]);
        app.leftSoftkey = text8(fields[2]);
        app.rightSoftkey = text8(fields[3]);
        app.sticky = fields[4].toInt();
        app.isDefault = fields[5].toInt();
        bool ok = false;
        app.iconSize = fields[6].trimmed().toInt(&ok);
        // Unlike the two numbers above, which fall back to 0, a bad size must fail: the next
        // entry's position depends on it.
        if (!ok || app.iconSize < 0 || app.iconSize > body.size() - pos) {
            fail(QStringLiteral("bad icon size in entry %1").arg(m_apps.size() + 1));
            return false;
        }
        app.icon = body.mid(pos, app.iconSize);
        pos += app.iconSize;
        m_apps.append(app);
    }
    m_state = Frames;
    return true;
}

bool ControlReader::parseFrame()
{
    if (m_buffer.size() - m_offset < 20)
        return false;
    const char *p = m_buffer.constData() + m_offset;
    ControlFrame f;
    f.msglen = be32(p);
    f.cmd = be32(p + 4);
    f.appId = be32(p + 8);
    f.status = be32(p + 12);
    f.cmdRequested = be32(p + 16);
    // A negative length would pass the size check below and could move m_offset backwards.
    if (f.msglen < 0 || f.msglen > maxFramePayload) {
        fail(QStringLiteral("frame length %1 out of range").arg(f.msglen));
        return false;
    }
    // The header is not consumed yet, so the next feed reads it again. The length counts the
    // payload alone: 5 means 25 bytes in all.
    if (m_buffer.size() - m_offset - 20 < f.msglen)
        return false;
    f.payload = m_buffer.mid(m_offset + 20, f.msglen);
    m_offset += 20 + f.msglen;
    m_frames.append(f);
    return true;
}

namespace ControlWire {

QByteArray handshake(const QByteArray &user, const QByteArray &password, const QByteArray &hwid,
                     const QByteArray &fwvers, const QByteArray &ittype)
{
    return "APPCONFIG\r\n"
           "x-user: " + user + "\r\n"
           "x-password: " + password + "\r\n"
           "x-hwid: " + hwid + "\r\n"
           "x-fwvers: " + fwvers + "\r\n"
           "x-ittype: " + ittype + "\r\n"
           "\r\n";
}

// Writes the 20-byte header that parseFrame reads, with the length taken from the payload.
QByteArray frame(qint32 cmd, qint32 appId, qint32 status, qint32 cmdRequested, const QByteArray &payload)
{
    QByteArray out(20, '\0');
    qToBigEndian<quint32>(quint32(payload.size()), out.data());
    qToBigEndian<quint32>(quint32(cmd), out.data() + 4);
    qToBigEndian<quint32>(quint32(appId), out.data() + 8);
    qToBigEndian<quint32>(quint32(status), out.data() + 12);
    qToBigEndian<quint32>(quint32(cmdRequested), out.data() + 16);
    return out + payload;
}

QByteArray cookie(bool isPublic, quint8 origin, const QByteArray &name, const QByteArray &value)
{
    QByteArray payload;
    payload.append(char(isPublic ? 1 : 0));
    payload.append(char(origin));
    // Each length has one byte, so lengths and texts are both capped at 255 to stay in step. Name
    // "id" with value "7" gives lengths 2 and 1, then "id7".
    payload.append(char(quint8(qMin(name.size(), 255))));
    payload.append(char(quint8(qMin(value.size(), 255))));
    payload.append(name.left(255));
    payload.append(value.left(255));
    return frame(13, 0, 0, 0, payload);
}

QString commandName(qint32 cmd)
{
    switch (cmd) {
    case 1: return QStringLiteral("OPEN_SPEAKER");
    case 2: return QStringLiteral("OPEN_MICROPHONE");
    case 3: return QStringLiteral("CLOSE_SPEAKER");
    case 4: return QStringLiteral("CLOSE_MICROPHONE");
    case 6: return QStringLiteral("DIAL");
    case 7: return QStringLiteral("SET_AUDIO");
    case 8: return QStringLiteral("UPDATE_SOFTKEYS");
    case 9: return QStringLiteral("ACTIVATE_APP");
    case 10: return QStringLiteral("DEACTIVATE_APP");
    case 11: return QStringLiteral("STATUS");
    case 12: return QStringLiteral("STICKY_TIMER");
    case 14: return QStringLiteral("ACCEPT_COOKIES");
    case 16: return QStringLiteral("OPEN_SPEAKER_PRIORITY");
    case 17: return QStringLiteral("OPEN_MICROPHONE_PRIORITY");
    default: return QStringLiteral("UNKNOWN(%1)").arg(cmd);
    }
}

} // namespace ControlWire
