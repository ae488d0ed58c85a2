/*
 * Converts messages to and from big-endian bytes, and cuts an incoming stream back into messages.
 * Bytes fed to a reader collect in one buffer, and each call of next takes at most one message
 * from its front, so a caller repeats it until it returns false. An offset skips what was taken.
 */
#include "qmsgheader.h"

#include "byteorder.h"

namespace QMsg {

QByteArray encodeHeader(const QMSG_HEADER &h)
{
    QByteArray out;
    out.reserve(QMSG_HEADER_SIZE);
    appendBE32(out, h.msgLength);
    appendBE32(out, h.appID);
    appendBE32(out, h.SessionLength);
    out.append(char(h.Channel));
    out.append(char(h.setType));
    appendBE16(out, h.Msg);
    return out;
}

QMSG_HEADER decodeHeader(const char *p)
{
    QMSG_HEADER h;
    h.msgLength = readBE32(p);
    h.appID = readBE32(p + 4);
    h.SessionLength = readBE32(p + 8);
    h.Channel = quint8(p[12]);
    h.setType = quint8(p[13]);
    h.Msg = readBE16(p + 14);
    return h;
}

QByteArray encode(QMSG_HEADER h, const QByteArray &sessionId, const QByteArray &payload)
{
    h.SessionLength = quint32(sessionId.size());
    // Lengths set by the caller are overwritten: a 4-byte id with a 10-byte payload gives
    // SessionLength 4 and msgLength 14.
    h.msgLength = quint32(sessionId.size() + payload.size());
    QByteArray out = encodeHeader(h);
    out.reserve(QMSG_HEADER_SIZE + int(h.msgLength));
    out += sessionId;
    out += payload;
    return out;
}

QByteArray sessionIdOf(const QMSG_HEADER &h, const QByteArray &body)
{
    const int len = h.SessionLength > quint32(body.size()) ? body.size() : int(h.SessionLength);
    QByteArray id = body.left(len);
    const int zero = id.indexOf('\0');
    if (zero >= 0)
        id.truncate(zero);
    return id;
}

QByteArray payloadOf(const QMSG_HEADER &h, const QByteArray &body)
{
    if (h.SessionLength >= quint32(body.size()))
        return QByteArray();
    // The payload starts at SessionLength even where a zero byte ended the id earlier.
    return body.mid(int(h.SessionLength));
}

} // namespace QMsg

void QMsgReader::feed(const QByteArray &bytes)
{
    if (m_failed)
        return;
    // The unread rest moves only once at least half the buffer is consumed, so many small messages
    // don't each cost a copy.
    if (m_offset > 0 && m_offset >= m_buffer.size() / 2) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    m_buffer += bytes;
}

bool QMsgReader::next(QMsgMessage &out)
{
    if (m_failed || pending() < QMSG_HEADER_SIZE)
        return false;
    const QMSG_HEADER h = QMsg::decodeHeader(m_buffer.constData() + m_offset);
    // Checked before the body arrives, so an oversized length never makes the buffer wait and
    // grow.
    if (h.msgLength > m_maxBody) {
        m_failed = true;
        m_failedLength = h.msgLength;
        m_buffer.clear();
        m_offset = 0;
        return false;
    }
    // Summed in 64 bits, as a 32-bit sum could wrap for a very large length.
    if (qint64(pending()) < qint64(QMSG_HEADER_SIZE) + h.msgLength)
        return false;
    out.header = h;
    out.body = m_buffer.mid(m_offset + QMSG_HEADER_SIZE, int(h.msgLength));
    m_offset += QMSG_HEADER_SIZE + int(h.msgLength);
    if (m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    }
    return true;
}

void QMsgReader::reset()
{
    m_buffer.clear();
    m_offset = 0;
    m_failed = false;
    m_failedLength = 0;
}
