/*
 * A state machine driven by feed(): the type byte sets the length of the fixed part,
 * completeFixed() decodes that part once it is whole, and finish() queues the message for next().
 * Messages with a variable part pass through EncodingList or CutBody first, where m_remaining
 * counts the bytes off. All state is kept between calls, so the way the input is cut up does not
 * matter, but one reader must get one stream in order.
 */
#include "rfbclientreader.h"

#include "byteorder.h"

#include <cstring>

// The type byte is included, so the size is at least 1 and the Fixed state always consumes
// something.
int RfbClientReader::fixedSize(quint8 type)
{
    switch (type) {
    case SetPixelFormat:
        return 20; // type, 3 padding, 16 pixel format
    case SetEncodings:
        return 4;  // type, padding, count
    case FramebufferUpdateRequest:
        return FRAMEBUFFER_UPDATE_REQUEST_SIZE;
    case KeyEvent:
        return KEYEVENT_SIZE;
    case PointerEvent:
        return POINTEREVENT_SIZE;
    case ClientCutText:
        return 8;  // type, 3 padding, length
    default:
        return 1;
    }
}

// The field is told from the bytes held: SetEncodings with 1 byte lacks its padding, with 2 or 3
// its count.
const char *RfbClientReader::failureText() const
{
    const int have = m_fixed.size();
    switch (m_state) {
    case Idle:
        return "";
    case EncodingList:
        return "Error of receiving SetEncodings(encodings)";
    case CutBody:
        return "Error of receiving CutText text";
    case Fixed:
        break;
    }
    switch (m_current.firstByte) {
    case SetPixelFormat:
        return have < 4 ? "Error of receiving SetPixelFormat(message-type)"
                        : "Error of receiving SetPixelFormat(pixel-format)";
    case SetEncodings:
        return have < 1 ? "Error of receiving SetEncodings(message-type)"
                        : have < 2 ? "Error of receiving SetEncodings(padding)"
                                   : "Error of receiving SetEncodings(number-of-encodings)";
    case FramebufferUpdateRequest:
        return "Error of receiving FRAMEBUFFER_UPDATE_REQUEST";
    case KeyEvent:
        return "Error of receiving KEYEVENT";
    case PointerEvent:
        return "Error of receiving POINTEREVENT";
    case ClientCutText:
        return have < 4 ? "Error of receiving CutText message-type and padding" : "Error of receiving CutText length";
    default:
        return "Socket reading fails";
    }
}

void RfbClientReader::feed(const char *data, int size)
{
    int pos = 0;
    while (pos < size) {
        switch (m_state) {
        case Idle: {
            // Only looked at: pos stays, so that Fixed stores this byte too and the offsets in
            // completeFixed() count from it.
            const quint8 type = quint8(data[pos]);
            m_current = Message();
            m_current.firstByte = type;
            m_fixed.clear();
            m_fixedWanted = fixedSize(type);
            m_state = Fixed;
            break;
        }
        case Fixed: {
            // With 20 bytes wanted, 12 held and 30 arriving, 8 are taken and 22 are left for what
            // follows.
            const int take = qMin(m_fixedWanted - m_fixed.size(), size - pos);
            m_fixed.append(data + pos, take);
            pos += take;
            if (m_fixed.size() == m_fixedWanted)
                completeFixed();
            break;
        }
        case EncodingList:
        case CutBody: {
            // A declared length may exceed an int, so the comparison is made in 64 bits; the
            // result is never more than the input left.
            const int take = int(qMin<quint64>(m_remaining, quint64(size - pos)));
            // With 1000 bytes held and 100 arriving, 24 are kept, but all 100 are counted off.
            if (m_state == CutBody && m_current.cutText.size() < MaxCutText)
                m_current.cutText.append(data + pos, qMin(take, MaxCutText - m_current.cutText.size()));
            pos += take;
            m_remaining -= quint64(take);
            if (m_remaining == 0)
                finish();
            break;
        }
        }
    }
}

void RfbClientReader::completeFixed()
{
    const char *p = m_fixed.constData();
    switch (quint8(p[0])) {
    case SetPixelFormat:
        m_current.type = SetPixelFormat;
        finish();
        return;
    case SetEncodings:
        m_current.type = SetEncodings;
        m_current.encodingCount = readBE16(p + 2);
        // Four bytes for each encoding. An empty list finishes at once, or the message would be
        // held back until another byte arrives.
        m_remaining = quint64(m_current.encodingCount) * 4;
        if (m_remaining == 0)
            finish();
        else
            m_state = EncodingList;
        return;
    case FramebufferUpdateRequest:
        m_current.type = FramebufferUpdateRequest;
        m_current.request = decodeUpdateRequest(p);
        finish();
        return;
    case KeyEvent:
        m_current.type = KeyEvent;
        m_current.key = decodeKeyEvent(p);
        finish();
        return;
    case PointerEvent:
        m_current.type = PointerEvent;
        m_current.pointer = decodePointerEvent(p);
        finish();
        return;
    case ClientCutText:
        m_current.type = ClientCutText;
        m_current.cutLength = readBE32(p + 4);
        m_remaining = m_current.cutLength;
        if (m_remaining == 0)
            finish();
        else
            m_state = CutBody;
        return;
    // Only the type byte is consumed, so the byte after it is taken as the next type.
    default:
        m_current.type = Unknown;
        finish();
        return;
    }
}

void RfbClientReader::finish()
{
    m_ready.append(m_current);
    m_current = Message();
    m_fixed.clear();
    m_remaining = 0;
    m_state = Idle;
}

// Hands messages out oldest first; out is left alone when none is ready.
bool RfbClientReader::next(Message &out)
{
    if (m_ready.isEmpty())
        return false;
    out = m_ready.takeFirst();
    return true;
}
