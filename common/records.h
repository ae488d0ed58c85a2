#ifndef RECORDS_H
#define RECORDS_H

#include <QByteArray>
#include <QMetaType>
#include <QtGlobal>

// RFB client records as the screen channel reads them; numbers in host order.
struct POINTEREVENT
{
    quint8 messageType = 5;
    quint8 buttonMask = 0;
    quint16 x = 0;
    quint16 y = 0;
};

struct KEYEVENT
{
    quint8 messageType = 4;
    quint8 downFlag = 0;
    quint16 padding = 0;
    quint32 key = 0;
};

struct FRAMEBUFFER_UPDATE_REQUEST
{
    quint8 messageType = 3;
    quint8 incremental = 0;
    quint16 x = 0;
    quint16 y = 0;
    quint16 width = 0;
    quint16 height = 0;
};

// Header of every frame on a phone's control channel: five big-endian words.
struct control_hdr_t
{
    qint32 msglen = 0;
    qint32 cmd = 0;
    qint32 appId = 0;
    qint32 status = 0;
    qint32 cmdRequested = 0;
};

// First bytes of a phone's cookie frame; the name and value follow.
struct COOKIE_DATA_HDR
{
    quint8 visibility = 0;
    quint8 origin = 0;
    quint8 nameLen = 0;
    quint8 valueLen = 0;
};

Q_DECLARE_METATYPE(POINTEREVENT)
Q_DECLARE_METATYPE(KEYEVENT)
Q_DECLARE_METATYPE(FRAMEBUFFER_UPDATE_REQUEST)
Q_DECLARE_METATYPE(control_hdr_t)
Q_DECLARE_METATYPE(COOKIE_DATA_HDR)

constexpr int POINTEREVENT_SIZE = 6;
constexpr int KEYEVENT_SIZE = 8;
constexpr int FRAMEBUFFER_UPDATE_REQUEST_SIZE = 10;
constexpr int CONTROL_HDR_SIZE = 20;
constexpr int COOKIE_DATA_HDR_SIZE = 4;

// The RFB client records on the wire: big-endian fields in the order above.
// The key event's padding bytes pass through unchanged.
QByteArray encodeRecord(const POINTEREVENT &event);
QByteArray encodeRecord(const KEYEVENT &event);
QByteArray encodeRecord(const FRAMEBUFFER_UPDATE_REQUEST &request);
// Each reads a whole record (its *_SIZE bytes) at p.
POINTEREVENT decodePointerEvent(const char *p);
KEYEVENT decodeKeyEvent(const char *p);
FRAMEBUFFER_UPDATE_REQUEST decodeUpdateRequest(const char *p);

#endif
