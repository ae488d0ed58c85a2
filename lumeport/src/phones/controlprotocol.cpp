/*
 * Turns the control channel's bytes into values and back, working on buffers alone. Handshake
 * takes the text lines in a fixed order and advances one step per accepted line, using headerValue
 * and hwidFromLine to pick them apart. After that, FrameReader cuts the binary stream into frames
 * however the input is split; parseCookie opens a cookie frame's payload. In the other direction,
 * encodeCommand puts a header before a payload area such as the one audioArea lays out.
 */
#include "controlprotocol.h"

#include "byteorder.h"
#include "text8bit.h"

#include <cstring>

namespace ControlProtocol {

bool headerValue(const QByteArray &line, QByteArray &value)
{
    const int colon = line.indexOf(':');
    if (colon < 0) {
        value.clear();
        return false;
    }
    int begin = colon + 1;
    // Just one blank is skipped, so further blanks belong to the value: "x-user: bob\r\n" gives
    // "bob", with two blanks " bob".
    if (begin < line.size() && line.at(begin) == ' ')
        ++begin;
    int end = line.size();
    const int zero = line.indexOf('\0', begin);
    if (zero >= 0)
        end = zero;
    while (end > begin && (line.at(end - 1) == '\n' || line.at(end - 1) == '\r'))
        --end;
    value = line.mid(begin, end - begin);
    return true;
}

QString hwidFromLine(const QByteArray &line)
{
    int end = line.indexOf('\0');
    if (end < 0)
        end = line.size();
    // Offset 8 is the length of "x-hwid: "; a line with nothing after it gives an empty id.
    if (end <= 8)
        return QString();
    QString hwid = from8Bit(line.constData() + 8, end - 8).trimmed();
    // Index 2 goes first, while the indexes still count from the original text: "abcdef" becomes
    // "abdef", then "bdef".
    if (hwid.size() > 2)
        hwid.remove(2, 1);
    if (!hwid.isEmpty())
        hwid.remove(0, 1);
    return hwid;
}

Handshake::Result Handshake::fail(const char *message)
{
    // Moving to Done makes a failure final: every later addLine call returns Failed and this
    // message stays.
    m_failure = message;
    m_step = Done;
    return Failed;
}

Handshake::Result Handshake::addLine(const QByteArray &line, bool ok)
{
    switch (m_step) {
    case User:
        // The test order matters: headerValue fills m_user before checkUser sees it, and an unset
        // check is skipped.
        if (!ok || !headerValue(line, m_user) || (checkUser && !checkUser(m_user)))
            return fail("x-user fails");
        m_step = Password;
        return NeedMore;
    case Password:
        if (!ok || !headerValue(line, m_password) || (checkPassword && !checkPassword(m_password)))
            return fail("x-password fails");
        m_step = Hwid;
        return NeedMore;
    case Hwid:
        if (!ok)
            return fail("x-hwid fails");
        m_hwid = hwidFromLine(line);
        // The lookup also fills m_number; a model of 0 means the id is not supported and ends the
        // handshake.
        m_model = modelForHwid(m_hwid, &m_number);
        if (m_model == 0)
            return fail("Unsupported set type");
        m_step = FwVers;
        return NeedMore;
    case FwVers:
        if (!ok)
            return fail("x-fwvers fails");
        m_step = ItType;
        return NeedMore;
    case ItType:
        if (!ok)
            return fail("x-ittype fails");
        m_step = EmptyLine;
        return NeedMore;
    case EmptyLine:
        if (!ok)
            return fail("empty line fails");
        m_step = Done;
        return Complete;
    case Done:
        break;
    }
    return Failed;
}

control_hdr_t decodeHeader(const char *p)
{
    control_hdr_t h;
    // The cast keeps the sign, so a length of 0xFFFFFFFF arrives as -1, which feed() treats as no
    // payload.
    h.msglen = qint32(readBE32(p));
    h.cmd = qint32(readBE32(p + 4));
    h.appId = qint32(readBE32(p + 8));
    h.status = qint32(readBE32(p + 12));
    h.cmdRequested = qint32(readBE32(p + 16));
    return h;
}

QByteArray encodeHeader(const control_hdr_t &h)
{
    QByteArray out;
    out.reserve(CONTROL_HDR_SIZE);
    appendBE32(out, quint32(h.msglen));
    appendBE32(out, quint32(h.cmd));
    appendBE32(out, quint32(h.appId));
    appendBE32(out, quint32(h.status));
    appendBE32(out, quint32(h.cmdRequested));
    return out;
}

// Input may end anywhere, even inside the header: m_have, m_want and m_skip carry the position
// over to the next call.
void FrameReader::feed(const char *data, int size)
{
    int pos = 0;
    while (pos < size) {
        if (m_have < CONTROL_HDR_SIZE) {
            const int n = qMin(CONTROL_HDR_SIZE - m_have, size - pos);
            std::memcpy(m_hdr + m_have, data + pos, size_t(n));
            m_have += n;
            pos += n;
            if (m_have < CONTROL_HDR_SIZE)
                return;
            m_current = Frame();
            m_current.hdr = decodeHeader(m_hdr);
            m_current.declaredLength = m_current.hdr.msglen;
            // For a declared length of 1000, m_want is 730 and m_skip 270, and the header then
            // says 730. The reserve below therefore never exceeds MaxPayload, whatever length the
            // phone claims.
            const qint64 declared = qMax<qint64>(0, m_current.hdr.msglen);
            m_want = qMin<qint64>(declared, MaxPayload);
            m_skip = declared - m_want;
            m_current.hdr.msglen = qint32(m_want);
            m_current.payload.reserve(int(m_want));
        } else if (m_want > 0) {
            const int n = int(qMin<qint64>(m_want, size - pos));
            m_current.payload.append(data + pos, n);
            m_want -= n;
            pos += n;
        } else if (m_skip > 0) {
            const int n = int(qMin<qint64>(m_skip, size - pos));
            m_skip -= n;
            pos += n;
        }
        // Tested in the same pass as the header, so a frame without payload is queued before the
        // next header's bytes overwrite m_hdr.
        if (m_have == CONTROL_HDR_SIZE && m_want == 0 && m_skip == 0) {
            m_ready.append(m_current);
            m_have = 0;
        }
    }
    // A header without payload completes at the end of the input too.
    if (m_have == CONTROL_HDR_SIZE && m_want == 0 && m_skip == 0) {
        m_ready.append(m_current);
        m_have = 0;
    }
}

bool FrameReader::next(Frame &out)
{
    if (m_ready.isEmpty())
        return false;
    out = m_ready.takeFirst();
    return true;
}

Cookie parseCookie(const QByteArray &payload)
{
    Cookie c;
    // Zero-filled so that a payload shorter than the header reads its missing lengths as 0.
    char head[COOKIE_DATA_HDR_SIZE] = {0, 0, 0, 0};
    std::memcpy(head, payload.constData(), size_t(qMin(payload.size(), COOKIE_DATA_HDR_SIZE)));
    c.hdr.visibility = quint8(head[0]);
    c.hdr.origin = quint8(head[1]);
    c.hdr.nameLen = qMin<quint8>(quint8(head[2]), MaxCookieName);
    c.hdr.valueLen = qMin<quint8>(quint8(head[3]), MaxCookieValue);
    const int total = c.hdr.nameLen + c.hdr.valueLen;
    // From here data is made exactly nameLen + valueLen bytes long: with lengths 3 and 4 but five
    // bytes present, two zeros are added.
    c.data = payload.mid(COOKIE_DATA_HDR_SIZE, total);
    if (c.data.size() < total)
        c.data.append(QByteArray(total - c.data.size(), '\0'));
    auto upToZero = [](const QByteArray &b) {
        const int z = b.indexOf('\0');
        return z < 0 ? b : b.left(z);
    };
    c.name = upToZero(c.data.left(c.hdr.nameLen));
    c.value = upToZero(c.data.mid(c.hdr.nameLen));
    return c;
}

QByteArray cookieData(const QByteArray &name, const QByteArray &value)
{
    return name + value;
}

QByteArray encodeCommand(control_hdr_t hdr, const QByteArray &area)
{
    // hdr is a copy, so the bound shows in the sent header but not in the caller's: 300 goes out
    // as 256, a negative length as 0.
    hdr.msglen = qBound(0, hdr.msglen, CommandArea);
    QByteArray out = encodeHeader(hdr);
    QByteArray payload = area.left(hdr.msglen);
    if (payload.size() < hdr.msglen)
        payload.append(QByteArray(hdr.msglen - payload.size(), '\0'));
    return out + payload;
}

QByteArray audioArea(const QByteArray &appPayload)
{
    int pos = 0;
    // Reads a big-endian number of width bytes. Past the end of the payload it yields zero bits
    // while pos still advances, so a short payload leaves the later fields zero.
    auto take = [&](int width) -> quint32 {
        quint32 v = 0;
        for (int i = 0; i < width; ++i) {
            v <<= 8;
            if (pos < appPayload.size())
                v |= quint8(appPayload.at(pos));
            ++pos;
        }
        return v;
    };
    const quint32 v1 = take(4);
    const quint32 v2 = take(1);
    const quint32 v3 = take(1);
    const quint32 v4 = take(4);
    const quint32 v5 = take(2);
    const quint32 v6 = take(4);
    const quint32 v7 = take(2);
    const quint32 v8 = take(1);

    QByteArray area;
    area.reserve(CommandArea);
    // The 19 bytes read are reordered into 24: v8, v2 and v3 land at offsets 4 to 6, v1 at 8, v4
    // at 12, v5 at 16, v7 at 18 and v6 at 20. Zeros fill the other 232 bytes of the area.
    appendBE32(area, 0);
    area.append(char(v8));
    area.append(char(v2));
    area.append(char(v3));
    area.append('\0');
    appendBE32(area, v1);
    appendBE32(area, v4);
    appendBE16(area, quint16(v5));
    appendBE16(area, quint16(v7));
    appendBE32(area, v6);
    area.append(QByteArray(CommandArea - area.size(), '\0'));
    return area;
}

} // namespace ControlProtocol
