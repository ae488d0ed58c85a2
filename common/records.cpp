/*
 * Packs and unpacks the RFB records field by field, so that neither the compiler's struct layout
 * nor the host's byte order reaches the wire. The decoders read at fixed offsets and check no
 * length, so the caller must have the whole record in hand.
 */
#include "records.h"

#include "byteorder.h"

#include <cstring>

QByteArray encodeRecord(const POINTEREVENT &event)
{
    QByteArray out;
    out.reserve(POINTEREVENT_SIZE);
    out.append(char(event.messageType));
    out.append(char(event.buttonMask));
    // An x of 300 goes out as the bytes 01 2C.
    appendBE16(out, event.x);
    appendBE16(out, event.y);
    return out;
}

QByteArray encodeRecord(const KEYEVENT &event)
{
    QByteArray out;
    out.reserve(KEYEVENT_SIZE);
    out.append(char(event.messageType));
    out.append(char(event.downFlag));
    // Copied as it lies in memory, with no byte swap; decodeKeyEvent copies it back the same way,
    // so the two bytes keep their order on any host.
    out.append(reinterpret_cast<const char *>(&event.padding), 2);
    appendBE32(out, event.key);
    return out;
}

QByteArray encodeRecord(const FRAMEBUFFER_UPDATE_REQUEST &request)
{
    QByteArray out;
    out.reserve(FRAMEBUFFER_UPDATE_REQUEST_SIZE);
    out.append(char(request.messageType));
    out.append(char(request.incremental));
    appendBE16(out, request.x);
    appendBE16(out, request.y);
    appendBE16(out, request.width);
    appendBE16(out, request.height);
    return out;
}

POINTEREVENT decodePointerEvent(const char *p)
{
    POINTEREVENT event;
    event.messageType = quint8(p[0]);
    event.buttonMask = quint8(p[1]);
    event.x = readBE16(p + 2);
    event.y = readBE16(p + 4);
    return event;
}

KEYEVENT decodeKeyEvent(const char *p)
{
    KEYEVENT event;
    event.messageType = quint8(p[0]);
    event.downFlag = quint8(p[1]);
    std::memcpy(&event.padding, p + 2, 2);
    event.key = readBE32(p + 4);
    return event;
}

FRAMEBUFFER_UPDATE_REQUEST decodeUpdateRequest(const char *p)
{
    FRAMEBUFFER_UPDATE_REQUEST request;
    request.messageType = quint8(p[0]);
    request.incremental = quint8(p[1]);
    request.x = readBE16(p + 2);
    request.y = readBE16(p + 4);
    request.width = readBE16(p + 6);
    // Two single bytes and three 16-bit fields come before it, so it starts at 8 and ends the
    // 10-byte record.
    request.height = readBE16(p + 8);
    return request;
}
