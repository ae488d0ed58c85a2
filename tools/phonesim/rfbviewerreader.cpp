/*
 * Incremental parser for the byte stream a server sends on the screen channel, plus builders for
 * the messages sent back. Incoming bytes collect in one buffer with a read offset, and a state
 * machine consumes them one protocol element at a time, pausing whenever an element is incomplete.
 * Decoded rectangles go straight into the picture, while milestones are queued as events for the
 * caller to drain after feeding. The order is fixed: reply header, version, security type,
 * ServerInit and name, then server messages until a failure, which is final. The builders hold no
 * state and only return bytes.
 */
#include "rfbviewerreader.h"

#include "phonemodel.h"
#include "records.h"

#include <QtEndian>

namespace {
quint16 be16(const uchar *p)
{
    return qFromBigEndian<quint16>(p);
}
quint32 be32(const uchar *p)
{
    return qFromBigEndian<quint32>(p);
}
} // namespace

// Runs the parser as far as the bytes allow, so one call may queue several events or none. After a
// failure further input is ignored.
void RfbViewerReader::feed(const QByteArray &bytes)
{
    if (m_state == Failed)
        return;
    // All read so far: take the new bytes as they are, without a copy.
    if (m_offset == m_buffer.size()) {
        m_buffer = bytes;
        m_offset = 0;
    } else {
        m_buffer.append(bytes);
    }
    parse();
    if (m_offset == m_buffer.size()) {
        // Nothing left: let the buffer go rather than keep its room.
        m_buffer = QByteArray();
        // Consumed bytes are cut off only once they make up at least half of the buffer. Removing
        // them after every call would move the remaining tail each time.
        m_offset = 0;
    } else if (m_offset > 0 && m_offset >= m_buffer.size() / 2) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
}

// Hands out events oldest first and leaves `out` untouched when there are none. Events queued
// before a failure can still be fetched after it.
bool RfbViewerReader::nextEvent(Event &out)
{
    if (m_events.isEmpty())
        return false;
    out = m_events.takeFirst();
    return true;
}

// Clearing the buffer invalidates pointers obtained from at(), so step() returns immediately after
// calling this.
void RfbViewerReader::fail(const QString &why)
{
    m_state = Failed;
    m_error = why;
    m_buffer.clear();
    m_offset = 0;
}

// A step returns true when it made progress and false when it needs more bytes or has failed. A
// step that returned true without consuming bytes or changing state would loop here forever.
void RfbViewerReader::parse()
{
    while (m_state != Failed && step()) {
    }
}

// Converts one row of wire pixels, m_bpp bytes each, to QRgb. There is no bounds check here: the
// caller must pass a row inside the picture, which the RectHeader check ensures.
void RfbViewerReader::drawRow(const uchar *pixels, int x, int y, int width)
{
    if (m_picture.isNull())
        return;
    QRgb *line = reinterpret_cast<QRgb *>(m_picture.scanLine(y)) + x;
    for (int i = 0; i < width; ++i)
        line[i] = PhoneModel::colourOf(pixels + i * m_bpp, m_model);
}

void RfbViewerReader::fillRect(const QRect &r, QRgb colour)
{
    if (m_picture.isNull())
        return;
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence `<=`.
    // An empty rectangle draws nothing.
    for (int y = r.top(); y <= r.bottom(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(m_picture.scanLine(y));
        for (int x = r.left(); x <= r.right(); ++x)
            line[x] = colour;
    }
}

// Starts the payload of the rectangle whose header was just accepted. The encoding is already
// known to be 5 or 0, so anything but 5 means raw.
void RfbViewerReader::beginRect()
{
    m_tileX = 0;
    m_tileY = 0;
    if (m_rect.isEmpty()) {
        // An empty rectangle carries no pixel data.
        nextTileOrRect();
        return;
    }
    m_state = m_encoding == 5 ? HextileTile : RawRow;
}

// Moves on after a finished tile or row, then to the next rectangle, then to the end of the
// update. For a 40x20 hextile rectangle the tile x runs 0, 16, 32, wraps to 0 with y at 16, and
// ends when y reaches 32: six tiles. An empty rectangle skips straight to the rectangle count.
void RfbViewerReader::nextTileOrRect()
{
    if (!m_rect.isEmpty()) {
        if (m_state == HextileTile) {
            m_tileX += 16;
            if (m_tileX >= m_rect.width()) {
                m_tileX = 0;
                m_tileY += 16;
            }
            if (m_tileY < m_rect.height())
                return;
        } else if (m_state == RawRow) {
            ++m_tileY;
            if (m_tileY < m_rect.height())
                return;
        }
    }
    if (--m_rectsLeft > 0) {
        m_state = RectHeader;
        return;
    }
    keepUpdate();
    m_current = Update();
    m_state = MessageType;
}

// The list drops its oldest entry beyond maxKeptUpdates, but the total keeps counting, so the
// total and the list size differ after long runs.
void RfbViewerReader::keepUpdate()
{
    m_updates.append(m_current);
    if (m_updates.size() > maxKeptUpdates)
        m_updates.removeFirst();
    ++m_updateTotal;
    m_events.append(UpdateDone);
}

// Handles one protocol element. Each case checks that its bytes have arrived before reading them,
// so a false return leaves the offset where it was and the same element is tried again on the next
// feed.
bool RfbViewerReader::step()
{
    switch (m_state) {
    case HttpReply: {
        const int end = m_buffer.indexOf("\r\n\r\n", m_offset);
        if (end < 0) {
            if (m_buffer.size() - m_offset > maxHttpReply)
                fail(QStringLiteral("reply header too long"));
            return false;
        }
        // The stored reply includes the blank line. Bytes after it stay in the buffer, since the
        // version may arrive in the same chunk.
        m_http = m_buffer.mid(m_offset, end + 4 - m_offset);
        m_offset = end + 4;
        if (!m_http.startsWith("HTTP/1.0 200 ")) {
            fail(QStringLiteral("unexpected reply line"));
            return false;
        }
        m_events.append(GotReply);
        m_state = Version;
        return true;
    }
    case Version:
        if (!need(12))
            return false;
        m_version = m_buffer.mid(m_offset, 12);
        m_offset += 12;
        // Only the prefix and the closing newline are checked; the version digits are kept but not
        // compared.
        if (!m_version.startsWith("RFB ") || !m_version.endsWith('\n')) {
            fail(QStringLiteral("not an RFB version"));
            return false;
        }
        m_events.append(GotVersion);
        m_state = Security;
        return true;
    case Security:
        if (!need(4))
            return false;
        // In RFB 3.3 the server picks the security type itself and sends it as one 32-bit number.
        // Type 1 means no authentication, so nothing follows before ServerInit.
        m_security = be32(at());
        m_offset += 4;
        if (m_security != 1) {
            fail(QStringLiteral("security type %1 not supported").arg(m_security));
            return false;
        }
        m_events.append(GotSecurity);
        m_state = ServerInit;
        return true;
    case ServerInit: {
        if (!need(24))
            return false;
        const uchar *p = at();
        m_serverInit = m_buffer.mid(m_offset, 24);
        m_width = be16(p);
        m_height = be16(p + 2);
        m_format.bitsPerPixel = p[4];
        m_format.depth = p[5];
        m_format.bigEndian = p[6];
        m_format.trueColour = p[7];
        m_format.redMax = be16(p + 8);
        m_format.greenMax = be16(p + 10);
        m_format.blueMax = be16(p + 12);
        m_format.redShift = p[14];
        m_format.greenShift = p[15];
        m_format.blueShift = p[16];
        m_nameLength = be32(p + 20);
        m_offset += 24;
        if (m_width <= 0 || m_height <= 0 || m_width > maxScreenSide || m_height > maxScreenSide) {
            fail(QStringLiteral("screen size %1x%2 not supported").arg(m_width).arg(m_height));
            return false;
        }
        // Compared as unsigned, before any cast to int, so a huge length cannot turn negative and
        // slip past need().
        if (m_nameLength > quint32(maxNameLength)) {
            fail(QStringLiteral("desktop name too long"));
            return false;
        }
        // The phone trusts its own model for the layout; the announced size must agree.
        m_bpp = modelBytesPerPixel(m_model);
        if (m_format.bitsPerPixel != 8 * m_bpp) {
            fail(QStringLiteral("%1 bits per pixel announced, model %2 uses %3")
                     .arg(m_format.bitsPerPixel).arg(m_model).arg(8 * m_bpp));
            return false;
        }
        // The drawing switch is read only here, which is why it has to be set before ServerInit
        // arrives. The size limits above bound this allocation.
        if (m_drawing) {
            m_picture = QImage(m_width, m_height, QImage::Format_RGB32);
            m_picture.fill(Qt::black);
        }
        m_state = DesktopName;
        return true;
    }
    case DesktopName:
        if (!need(int(m_nameLength)))
            return false;
        m_name = m_buffer.mid(m_offset, int(m_nameLength));
        m_offset += int(m_nameLength);
        m_events.append(GotServerInit);
        m_state = MessageType;
        return true;
    case MessageType: {
        if (!need(1))
            return false;
        // The type byte is only peeked at. The header states count it in their own lengths,
        // whereas a bell is nothing but this byte and is consumed here.
        const int type = at()[0];
        switch (type) {
        case 0:
            m_state = UpdateHeader;
            return true;
        case 1:
            m_state = ColourMapHeader;
            return true;
        case 2:
            m_offset += 1;
            m_events.append(GotBell);
            return true;
        case 3:
            m_state = CutTextHeader;
            return true;
        default:
            fail(QStringLiteral("unknown server message %1").arg(type));
            return false;
        }
    }
    case UpdateHeader:
        if (!need(4))
            return false;
        m_rectsLeft = be16(at() + 2);
        m_offset += 4;
        m_current = Update();
        m_current.bytes = 4;
        // With no rectangles there is no header to wait for, so the update is completed here
        // instead of through nextTileOrRect().
        if (m_rectsLeft == 0) {
            keepUpdate();
            m_state = MessageType;
            return true;
        }
        m_state = RectHeader;
        return true;
    case RectHeader: {
        if (!need(12))
            return false;
        const uchar *p = at();
        m_rect = QRect(be16(p), be16(p + 2), be16(p + 4), be16(p + 6));
        // Encoding numbers are signed on the wire, so the unsigned value is converted before it is
        // compared and recorded.
        m_encoding = qint32(be32(p + 8));
        m_offset += 12;
        m_current.bytes += 12;
        m_current.rects.append(m_rect);
        m_current.encodings.append(m_encoding);
        if (m_encoding != 5 && m_encoding != 0) {
            fail(QStringLiteral("encoding %1 not supported").arg(m_encoding));
            return false;
        }
        // The sums are done in int, so two 16-bit values cannot wrap. Drawing relies on this check
        // to stay inside the picture.
        if (m_rect.x() + m_rect.width() > m_width || m_rect.y() + m_rect.height() > m_height) {
            fail(QStringLiteral("rectangle %1,%2 %3x%4 outside the %5x%6 screen")
                     .arg(m_rect.x()).arg(m_rect.y()).arg(m_rect.width()).arg(m_rect.height())
                     .arg(m_width).arg(m_height));
            return false;
        }
        beginRect();
        return true;
    }
    case RawRow: {
        // Raw data is taken a row at a time, with m_tileY as the row number, so a large rectangle
        // need not be buffered whole.
        const int rowBytes = m_rect.width() * m_bpp;
        if (!need(rowBytes))
            return false;
        drawRow(at(), m_rect.x(), m_rect.y() + m_tileY, m_rect.width());
        m_offset += rowBytes;
        m_current.bytes += rowBytes;
        nextTileOrRect();
        return true;
    }
    case HextileTile: {
        if (!need(1))
            return false;
        const uchar *p = at();
        const int mask = p[0];
        // Tiles at the right and bottom edges are cut to what is left: in a 40-wide rectangle the
        // third tile is 8 wide.
        const int tw = qMin(16, m_rect.width() - m_tileX);
        const int th = qMin(16, m_rect.height() - m_tileY);
        const QRect tile(m_rect.x() + m_tileX, m_rect.y() + m_tileY, tw, th);
        // Total size of the tile, mask byte included. With 2 bytes per pixel, mask 26 (2 + 8 + 16)
        // and 3 subrectangles it grows 1, 3, 4, then by 3 * 4 to 16. Nothing is drawn, stored or
        // consumed until all of it is there.
        int needed = 1;
        if (mask & 1) {
            needed += tw * th * m_bpp;
            if (!need(needed))
                return false;
            for (int y = 0; y < th; ++y)
                drawRow(p + 1 + y * tw * m_bpp, tile.x(), tile.y() + y, tw);
        } else {
            if (mask & 2)
                needed += m_bpp;
            if (mask & 4)
                needed += m_bpp;
            int subrects = 0;
            if (mask & 8) {
                needed += 1;
                // The subrectangle count must itself have arrived before it can be read to size
                // the rest.
                if (!need(needed))
                    return false;
                subrects = p[needed - 1];
                needed += subrects * ((mask & 16) ? m_bpp + 2 : 2);
            }
            if (!need(needed))
                return false;
            int pos = 1;
            if (mask & 2) {
                m_background = PhoneModel::colourOf(p + pos, m_model);
                pos += m_bpp;
            }
            if (mask & 4) {
                m_foreground = PhoneModel::colourOf(p + pos, m_model);
                pos += m_bpp;
            }
            // When the mask carries no new background, the colour from an earlier tile is used
            // again; the foreground carries over in the same way.
            fillRect(tile, m_background);
            if (mask & 8) {
                pos += 1;
                for (int i = 0; i < subrects; ++i) {
                    QRgb colour = m_foreground;
                    if (mask & 16) {
                        colour = PhoneModel::colourOf(p + pos, m_model);
                        pos += m_bpp;
                    }
                    const int xy = p[pos], wh = p[pos + 1];
                    pos += 2;
                    // Each byte packs two 4-bit values, and sizes are stored less one: xy 0x23
                    // with wh 0x41 is x 2, y 3, width 5, height 2.
                    const QRect sub(tile.x() + (xy >> 4), tile.y() + (xy & 15), (wh >> 4) + 1, (wh & 15) + 1);
                    // Clipping to the tile matters at the edges, where a subrectangle could
                    // otherwise reach past the rectangle and the picture.
                    fillRect(sub & tile, colour);
                }
            }
        }
        m_offset += needed;
        m_current.bytes += needed;
        nextTileOrRect();
        return true;
    }
    case ColourMapHeader:
        if (!need(6))
            return false;
        m_mapEntries = be16(at() + 4);
        m_offset += 6;
        m_state = ColourMapEntries;
        return true;
    case ColourMapEntries:
        // Colour map entries are 6 bytes each and are skipped without being stored, but they must
        // be consumed to find the next message.
        if (!need(6 * m_mapEntries))
            return false;
        m_offset += 6 * m_mapEntries;
        m_state = MessageType;
        return true;
    case CutTextHeader:
        if (!need(8))
            return false;
        m_cutLength = be32(at() + 4);
        m_offset += 8;
        m_cutText.clear();
        m_state = CutTextBody;
        return true;
    case CutTextBody: {
        // Long texts are consumed in pieces; the phone keeps the first 4 KiB.
        const int available = m_buffer.size() - m_offset;
        // A text of length zero passes this test and completes at once, with an empty text and its
        // event.
        if (available == 0 && m_cutLength > 0)
            return false;
        // Compared in 64 bits because the remaining length may exceed an int. A 5000-byte text
        // arriving as 3000 and 2000 keeps 3000 and then 1096 bytes, yet consumes all of them.
        const int take = int(qMin<qint64>(available, m_cutLength));
        if (m_cutText.size() < 4096)
            m_cutText.append(m_buffer.mid(m_offset, qMin(take, 4096 - m_cutText.size())));
        m_offset += take;
        m_cutLength -= quint32(take);
        if (m_cutLength == 0) {
            m_events.append(GotCutText);
            m_state = MessageType;
        }
        return true;
    }
    case Failed:
        return false;
    }
    return false;
}

namespace RfbWire {

// The empty line at the end closes the header block, just as the reader looks for one at the end
// of the server's reply.
QByteArray handshake(const QByteArray &user, const QByteArray &password, const QByteArray &hwid,
                     const QByteArray &application, const QByteArray &fwvers, const QByteArray &ittype)
{
    return "APPCONNECT\r\n"
           "x-username: " + user + "\r\n"
           "x-password: " + password + "\r\n"
           "x-hwid: " + hwid + "\r\n"
           "x-fwvers: " + fwvers + "\r\n"
           "x-ittype: " + ittype + "\r\n"
           "x-application: " + application + "\r\n"
           "\r\n";
}

QByteArray clientVersion()
{
    return QByteArrayLiteral("RFB 003.003\n");
}

QByteArray clientInit(bool shared)
{
    return QByteArray(1, shared ? '\1' : '\0');
}

// Four header bytes (type 2, a padding byte, a 16-bit count) are followed by four big-endian bytes
// per encoding, so {5, 0} gives 12 bytes. Negative encodings go out in two's complement.
QByteArray setEncodings(const QList<qint32> &encodings)
{
    QByteArray out(4, '\0');
    out[0] = 2;
    qToBigEndian<quint16>(quint16(encodings.size()), out.data() + 2);
    for (qint32 e : encodings) {
        char b[4];
        qToBigEndian<quint32>(quint32(e), b);
        out.append(b, 4);
    }
    return out;
}

// Coordinates and sizes are narrowed to 16 bits, so callers must keep them within 0 to 65535.
QByteArray updateRequest(bool incremental, int x, int y, int w, int h)
{
    FRAMEBUFFER_UPDATE_REQUEST request;
    request.incremental = incremental ? 1 : 0;
    request.x = quint16(x);
    request.y = quint16(y);
    request.width = quint16(w);
    request.height = quint16(h);
    return encodeRecord(request);
}

QByteArray keyEvent(bool down, quint32 key)
{
    KEYEVENT event;
    event.downFlag = down ? 1 : 0;
    event.key = key;
    return encodeRecord(event);
}

QByteArray pointerEvent(quint8 buttons, quint16 x, quint16 y)
{
    POINTEREVENT event;
    event.buttonMask = buttons;
    event.x = x;
    event.y = y;
    return encodeRecord(event);
}

// Type 6, three zero padding bytes and a 32-bit length come before the text: "abc" becomes 11
// bytes.
QByteArray cutText(const QByteArray &text)
{
    QByteArray out(8, '\0');
    out[0] = 6;
    qToBigEndian<quint32>(quint32(text.size()), out.data() + 4);
    return out + text;
}

} // namespace RfbWire
