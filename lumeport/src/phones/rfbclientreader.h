#ifndef RFBCLIENTREADER_H
#define RFBCLIENTREADER_H

#include "records.h"

#include <QByteArray>
#include <QList>

// Splits what a phone's viewer sends on the screen channel into RFB 3.3
// client messages. Feed it bytes as they arrive; it hands on whole messages
// and resumes on partial input. Long messages are consumed as they stream
// in: a SetEncodings list is counted off and dropped, a ClientCutText keeps
// its first MaxCutText bytes and drops the rest, so framing is never lost
// and memory stays bounded whatever lengths the phone declares.
class RfbClientReader
{
public:
    static constexpr int MaxCutText = 1024;

    enum Type {
        SetPixelFormat = 0,
        SetEncodings = 2,
        FramebufferUpdateRequest = 3,
        KeyEvent = 4,
        PointerEvent = 5,
        ClientCutText = 6,
        Unknown = -1
    };

    struct Message
    {
        Type type = Unknown;
        quint8 firstByte = 0;          // the type byte as received
        KEYEVENT key;                  // numbers in host order
        POINTEREVENT pointer;
        FRAMEBUFFER_UPDATE_REQUEST request;
        quint32 cutLength = 0;         // as declared
        QByteArray cutText;            // at most MaxCutText bytes
        quint32 encodingCount = 0;
    };

    void feed(const char *data, int size);
    void feed(const QByteArray &bytes) { feed(bytes.constData(), bytes.size()); }
    bool next(Message &out);

    // True while a message has begun and is not complete.
    bool inMessage() const { return m_state != Idle; }
    int readyCount() const { return m_ready.size(); }
    // What the message being read lacks, as a reader's failure names it.
    const char *failureText() const;
    // Bytes held that belong to the message being read (bounded).
    int buffered() const { return m_fixed.size() + m_current.cutText.size(); }

    // Size of the fixed part of a message of this type byte, 1 for unknown types.
    static int fixedSize(quint8 type);

private:
    enum State { Idle, Fixed, EncodingList, CutBody };
    void completeFixed();
    void finish();

    State m_state = Idle;
    QByteArray m_fixed;     // the fixed part read so far
    int m_fixedWanted = 0;
    quint64 m_remaining = 0; // bytes of the variable part still to come
    Message m_current;
    QList<Message> m_ready;
};

#endif
