#ifndef RFBVIEWERREADER_H
#define RFBVIEWERREADER_H

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

// The viewer's side of an RFB 3.3 screen channel as a phone runs it: the
// server's reply to "APPCONNECT", the protocol version, the security type,
// ServerInit and then server messages. Updates (hextile or raw) are decoded
// into the phone's picture of its screen in the model's pixel layout.
// Feed it what arrived; it resumes on partial input and stops for good on
// bytes that break the protocol.
class RfbViewerReader
{
public:
    enum State {
        HttpReply, Version, Security, ServerInit, DesktopName,
        MessageType, UpdateHeader, RectHeader, HextileTile, RawRow,
        ColourMapHeader, ColourMapEntries, CutTextHeader, CutTextBody,
        Failed
    };
    // What the reader has seen that the viewer must answer or report.
    enum Event { GotReply, GotVersion, GotSecurity, GotServerInit, UpdateDone, GotBell, GotCutText };

    struct PixelFormat
    {
        int bitsPerPixel = 0;
        int depth = 0;
        int bigEndian = 0;
        int trueColour = 0;
        int redMax = 0, greenMax = 0, blueMax = 0;
        int redShift = 0, greenShift = 0, blueShift = 0;
    };

    struct Update
    {
        QList<QRect> rects;
        QList<int> encodings;
        qint64 bytes = 0; // the whole message, header included
    };

    static constexpr int maxHttpReply = 4096;
    static constexpr int maxNameLength = 4096;
    static constexpr int maxScreenSide = 4096;

    explicit RfbViewerReader(int model = 1) : m_model(model) {}

    // Off before ServerInit: updates are read and checked but not drawn, and
    // picture() stays null. A benchmark's thousand phones then cost what the
    // wire costs, not a thousand screens' drawing.
    void setDrawing(bool on) { m_drawing = on; }

    void feed(const QByteArray &bytes);
    bool nextEvent(Event &out);

    State state() const { return m_state; }
    bool failed() const { return m_state == Failed; }
    QString error() const { return m_error; }

    QByteArray httpReply() const { return m_http; }
    QByteArray serverVersion() const { return m_version; }
    quint32 securityType() const { return m_security; }
    QByteArray serverInitRecord() const { return m_serverInit; } // the 24 bytes as sent
    int width() const { return m_width; }
    int height() const { return m_height; }
    PixelFormat pixelFormat() const { return m_format; }
    QByteArray desktopName() const { return m_name; }

    const QImage &picture() const { return m_picture; }
    // The latest updates (at most maxKeptUpdates) and the count of all.
    const QList<Update> &updates() const { return m_updates; }
    int updateTotal() const { return m_updateTotal; }
    static constexpr int maxKeptUpdates = 1000;
    QByteArray lastCutText() const { return m_cutText; }

private:
    void parse();
    bool step();
    bool need(int n) const { return m_buffer.size() - m_offset >= n; }
    const uchar *at() const { return reinterpret_cast<const uchar *>(m_buffer.constData()) + m_offset; }
    void fail(const QString &why);
    void beginRect();
    void nextTileOrRect();
    // Both draw nothing while drawing is off.
    void drawRow(const uchar *pixels, int x, int y, int width);
    void fillRect(const QRect &r, QRgb colour);

    int m_model;
    bool m_drawing = true;
    QByteArray m_buffer;
    int m_offset = 0;
    State m_state = HttpReply;
    QString m_error;
    QList<Event> m_events;

    QByteArray m_http;
    QByteArray m_version;
    quint32 m_security = 0;
    QByteArray m_serverInit;
    int m_width = 0;
    int m_height = 0;
    int m_bpp = 1;
    PixelFormat m_format;
    quint32 m_nameLength = 0;
    QByteArray m_name;
    QImage m_picture;

    // The update being read.
    int m_rectsLeft = 0;
    QRect m_rect;
    int m_encoding = 0;
    int m_tileX = 0, m_tileY = 0; // tile (or raw row) position within the rect
    QRgb m_background = 0, m_foreground = 0;
    Update m_current;
    QList<Update> m_updates;
    int m_updateTotal = 0;
    void keepUpdate();

    int m_mapEntries = 0;
    quint32 m_cutLength = 0;
    QByteArray m_cutText;
};

// Builders of what the viewer sends on the screen channel.
namespace RfbWire {
QByteArray handshake(const QByteArray &user, const QByteArray &password, const QByteArray &hwid,
                     const QByteArray &application, const QByteArray &fwvers = "1.0",
                     const QByteArray &ittype = "IP");
QByteArray clientVersion();
QByteArray clientInit(bool shared = true);
QByteArray setEncodings(const QList<qint32> &encodings);
QByteArray updateRequest(bool incremental, int x, int y, int w, int h);
QByteArray keyEvent(bool down, quint32 key);
QByteArray pointerEvent(quint8 buttons, quint16 x, quint16 y);
QByteArray cutText(const QByteArray &text);
} // namespace RfbWire

#endif
