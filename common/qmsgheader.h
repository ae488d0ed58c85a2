#ifndef QMSGHEADER_H
#define QMSGHEADER_H

#include <QByteArray>
#include <QMetaType>
#include <QString>

// Header of every message between the server and an application: 16 bytes, big-endian.
struct QMSG_HEADER
{
    quint32 msgLength = 0;     // body bytes that follow
    quint32 appID = 0;
    quint32 SessionLength = 0; // leading body bytes that hold the session id
    quint8 Channel = 0;        // 0 control, 1 screen session
    quint8 setType = 0;        // phone model where it matters
    quint16 Msg = 0;
};
Q_DECLARE_METATYPE(QMSG_HEADER)

constexpr int QMSG_HEADER_SIZE = 16;

// Channel 0 codes.
enum ControlCode : quint16 {
    CMD_REGISTER_APP = 0,
    CMD_OPEN_SPEAKER = 1,
    CMD_OPEN_MICROPHONE = 2,
    CMD_CLOSE_SPEAKER = 3,
    CMD_CLOSE_MICROPHONE = 4,
    CMD_DIAL = 6,
    CMD_SET_AUDIO = 7,
    MSG_KEEPALIVE = 7,
    CMD_UPDATE_SOFTKEYS = 8,
    CMD_ACTIVATE_APP = 9,
    CMD_DEACTIVATE_APP = 10,
    CMD_STATUS = 11,
    CMD_STICKY_TIMER = 12,
    CMD_SET_COOKIE = 13,
    CMD_ACCEPT_COOKIES = 14,
    CMD_OPEN_SPEAKER_PRIORITY = 16,
    CMD_OPEN_MICROPHONE_PRIORITY = 17,
    CMD_SET_CONTROLSESSION_ID = 0x1001
};

// The longest number a CMD_DIAL carries: the server refuses a longer one, so
// an application must not send it.
constexpr int MaxDialNumberLength = 63;

// Channel 1 codes.
enum ScreenCode : quint16 {
    MSG_SESSIONSTARTED = 1,
    MSG_SESSIONCLOSED = 2,
    FRAMEBUFFERUPDATE = 3,
    FRAMEBUFFER_UPDATE_REQUEST_MSG = 3,
    KEYEVENT_MSG = 4,
    POINTEREVENT_MSG = 5
};

namespace QMsg {

QByteArray encodeHeader(const QMSG_HEADER &h);
QMSG_HEADER decodeHeader(const char *sixteenBytes);

// Header and body in one buffer; msgLength and SessionLength follow the body.
QByteArray encode(QMSG_HEADER h, const QByteArray &sessionId, const QByteArray &payload);

// The session id at the head of a body: up to SessionLength bytes, cut at the
// first zero byte; the whole body when SessionLength exceeds it.
QByteArray sessionIdOf(const QMSG_HEADER &h, const QByteArray &body);
QByteArray payloadOf(const QMSG_HEADER &h, const QByteArray &body);

} // namespace QMsg

// One complete message as read from a connection.
struct QMsgMessage
{
    QMSG_HEADER header;
    QByteArray body;
};

// Splits a byte stream into whole messages. Feed it what arrived; take
// complete messages out; it resumes cleanly on partial input. A body longer
// than the limit is a protocol error: the reader stops and stays failed.
class QMsgReader
{
public:
    explicit QMsgReader(quint32 maxBody = 16u * 1024 * 1024) : m_maxBody(maxBody) {}

    void setMaxBody(quint32 maxBody) { m_maxBody = maxBody; }
    void feed(const QByteArray &bytes);
    bool next(QMsgMessage &out);
    bool failed() const { return m_failed; }
    quint32 failedLength() const { return m_failedLength; }
    // Bytes held that do not yet make a whole message.
    int pending() const { return m_buffer.size() - m_offset; }
    void reset();

private:
    QByteArray m_buffer;
    int m_offset = 0;
    quint32 m_maxBody;
    quint32 m_failedLength = 0;
    bool m_failed = false;
};

#endif
