#ifndef CONTROLPROTOCOL_H
#define CONTROLPROTOCOL_H

#include "phonemodels.h"
#include "qmsgheader.h"
#include "records.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Byte-level pieces of a phone's control channel, free of sockets so that
// they can be tested and fuzzed on plain buffers.
namespace ControlProtocol {

constexpr int LineBufferSize = 730;   // a handshake line holds at most 729 bytes
constexpr int MaxPayload = 730;       // payload bytes of a phone frame that are kept
constexpr int CommandArea = 256;      // payload area of a command to the phone
constexpr int MaxCookieName = 99;
constexpr int MaxCookieValue = 249;

// Codes that exist only in the control and RFB queues (the command codes
// of the control channel are those of qmsgheader.h).
enum QueueCode : quint16 {
    MSG_RAWCONTROL = 4098,
    MSG_STOPCONTROL = 4099,
    MSG_CLOSERFB = 4100
};

// The value of a "name: value" header line: what follows the colon and one
// blank, without the line end. False when the line has no colon.
bool headerValue(const QByteArray &line, QByteArray &value);

// The hardware id of the third handshake line (as read into a zero-filled
// buffer): the bytes from offset 8 to the first zero byte, trimmed, without
// the characters at index 2 and then 0.
QString hwidFromLine(const QByteArray &line);

// The six header lines of the control handshake, fed one by one.
class Handshake
{
public:
    enum Step { User, Password, Hwid, FwVers, ItType, EmptyLine, Done };
    enum Result { NeedMore, Complete, Failed };

    // The line as read (with its line end); ok false when it could not be read.
    Result addLine(const QByteArray &line, bool ok = true);

    Step step() const { return m_step; }
    // Message for the log when the handshake failed.
    const char *failure() const { return m_failure; }
    QByteArray user() const { return m_user; }
    QByteArray password() const { return m_password; }
    QString hwid() const { return m_hwid; }
    int model() const { return m_model; }
    int modelNumber() const { return m_number; }
    // Called after the user and password lines to check them; unset, both pass.
    bool (*checkUser)(const QByteArray &) = nullptr;
    bool (*checkPassword)(const QByteArray &) = nullptr;

private:
    Result fail(const char *message);

    Step m_step = User;
    const char *m_failure = "";
    QByteArray m_user;
    QByteArray m_password;
    QString m_hwid;
    int m_model = 0;
    int m_number = 0;
};

// One frame from the phone: the header in host order (msglen as taken, at
// most MaxPayload) and its kept payload.
struct Frame
{
    control_hdr_t hdr;
    qint64 declaredLength = 0; // msglen as the phone sent it
    QByteArray payload;
};

// Splits the phone's byte stream into frames. Payload bytes beyond
// MaxPayload are consumed and dropped, so the next header is read at the
// frame boundary; a negative length means no payload.
class FrameReader
{
public:
    void feed(const char *data, int size);
    void feed(const QByteArray &bytes) { feed(bytes.constData(), bytes.size()); }
    bool next(Frame &out);
    // True while a frame has begun but is not complete.
    bool inFrame() const { return m_have > 0; }
    // True while the header has not been read in full.
    bool inHeader() const { return m_have > 0 && m_have < CONTROL_HDR_SIZE; }
    // Frames complete and not yet taken.
    int readyCount() const { return m_ready.size(); }

private:
    char m_hdr[CONTROL_HDR_SIZE];
    int m_have = 0;          // header bytes read; 0 between frames
    Frame m_current;
    qint64 m_want = 0;       // payload bytes to keep
    qint64 m_skip = 0;       // payload bytes still to drop
    QList<Frame> m_ready;
};

// A cookie frame's payload: the header with lengths lowered to their bounds,
// the name and value bytes that follow (zero where the frame is shorter),
// and the name and value texts up to their first zero byte.
struct Cookie
{
    COOKIE_DATA_HDR hdr;
    QByteArray data;
    QByteArray name;
    QByteArray value;
};
Cookie parseCookie(const QByteArray &payload);
// Payload of a cookie frame or of a cookie signal for the given name and value.
QByteArray cookieData(const QByteArray &name, const QByteArray &value);

// A command to the phone: the header, big-endian, then the first msglen
// bytes of the payload area (msglen bounded by the area).
QByteArray encodeCommand(control_hdr_t hdr, const QByteArray &area = QByteArray());
QByteArray encodeHeader(const control_hdr_t &hdr);
control_hdr_t decodeHeader(const char *twentyBytes);

// The payload area of CMD_SET_AUDIO built from an application's payload.
QByteArray audioArea(const QByteArray &appPayload);

} // namespace ControlProtocol

#endif
