#ifndef CONTROLREADER_H
#define CONTROLREADER_H

#include <QByteArray>
#include <QList>
#include <QString>

// One application of the list the server sends on the control channel.
struct PhoneApplication
{
    QString connectionName;
    QString name;
    QString leftSoftkey;
    QString rightSoftkey;
    int sticky = 0;
    int isDefault = 0;
    int iconSize = 0;
    QByteArray icon;
};

// One 20-byte frame and its payload as the server sent it.
struct ControlFrame
{
    qint32 msglen = 0;
    qint32 cmd = 0;
    qint32 appId = 0;
    qint32 status = 0;
    qint32 cmdRequested = 0;
    QByteArray payload;
};

// The phone's side of the control channel: the reply to "APPCONFIG" (an HTTP
// header, then the list with its icons), then frames. Feed it what arrived;
// it hands on whole items and resumes on partial input. Anything that breaks
// the format stops it for good (failed()).
class ControlReader
{
public:
    enum State { ReplyHeader, ListBody, Frames, Failed };

    static constexpr int maxHeaderBytes = 4096;
    static constexpr int maxContentLength = 4 * 1024 * 1024;
    static constexpr int maxFramePayload = 64 * 1024;

    void feed(const QByteArray &bytes);

    // True once the whole list has arrived; then applications() holds it.
    bool listComplete() const { return m_state == Frames; }
    const QList<PhoneApplication> &applications() const { return m_apps; }
    int contentLength() const { return m_contentLength; }
    QByteArray replyHeader() const { return m_header; }

    bool nextFrame(ControlFrame &out);

    bool failed() const { return m_state == Failed; }
    QString error() const { return m_error; }
    State state() const { return m_state; }

private:
    void parse();
    bool parseHeader();
    bool parseList();
    bool parseFrame();
    void fail(const QString &why);

    QByteArray m_buffer;
    int m_offset = 0;
    State m_state = ReplyHeader;
    QByteArray m_header;
    int m_contentLength = 0;
    QList<PhoneApplication> m_apps;
    QList<ControlFrame> m_frames;
    QString m_error;
};

// Builders of what the phone sends on the control channel.
namespace ControlWire {
QByteArray handshake(const QByteArray &user, const QByteArray &password, const QByteArray &hwid,
                     const QByteArray &fwvers = "1.0", const QByteArray &ittype = "IP");
QByteArray frame(qint32 cmd, qint32 appId, qint32 status, qint32 cmdRequested, const QByteArray &payload = QByteArray());
QByteArray cookie(bool isPublic, quint8 origin, const QByteArray &name, const QByteArray &value);
QString commandName(qint32 cmd);
} // namespace ControlWire

#endif
