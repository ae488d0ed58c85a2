#ifndef CCLIENTSESSION_H
#define CCLIENTSESSION_H

#include "cqueueitem.h"
#include "csession.h"
#include "framebufferencoder.h"
#include "qmsgheader.h"
#include "records.h"
#include "rfbclientreader.h"

#include <QAtomicInt>
#include <QElapsedTimer>
#include <QRgb>

#include <memory>

// A phone's screen channel: the "APPCONNECT" handshake, the RFB 3.3 server
// side in the pixel format of the phone's model, the binding to the
// application the phone asked for, and the frame-buffer updates made from
// the application's images (or the model's default slide while the
// application is not connected).
class CClientSession : public CSession
{
    Q_OBJECT
public:
    CClientSession(QAbstractSocket *socket, CTcpThread *thread);
    ~CClientSession() override;

    bool InitializeClientSession();
    bool ServerInit();
    bool execClientSession();

    bool checkQueue();
    bool checkApplication();
    void getDefaultImage();
    void stopAudio();

    // One update of the current frame (m_image at m_frameX, m_frameY).
    bool SendUpdate();
    // Decodes, clips and converts m_image into m_frame; w and h get the
    // clipped size. (SendUpdate does the same in one pass.)
    bool Png_toBmp(int &w, int &h, int bytesPerPixel);
    static quint8 nearestGrey(QRgb colour) { return FrameBufferEncoder::nearestGrey(colour); }
    static int packRawTile(char *dst, const char *src, int tw, int th, int bpp, int srcStride)
    {
        return FrameBufferEncoder::packRawTile(dst, src, tw, th, bpp, srcStride);
    }

    // The reply to the handshake, sent before the RFB version.
    static const QByteArray &connectReply();
    // The 24-byte ServerInit record for a screen size, a model and a name length.
    static QByteArray serverInitRecord(int width, int height, int model, int nameLength);

    // A phone that stops in the middle of a message for this long is dropped
    // (10 s, like every other wait on a phone; tests shorten it).
    static int messageStallMs;
    // How long the handshake waits for the phone's control channel to be
    // registered before it refuses the screen channel.
    static int controlWaitMs;
    // The RFB initialisation (the phone's version and its ClientInit) must
    // be done within this time from the server's version: until then the
    // channel holds a place among the connections in their handshake (tests
    // shorten it).
    static int initDeadlineMs;
    // Longest wait of one pass of the loop for the phone or a wake (tests
    // lengthen it).
    static QAtomicInt passWaitMs;
    // The default slide is shown again after this long without the application.
    static constexpr int SlideRepeatMs = 60000;
    // The update buffer is released when no frame came for this long.
    static constexpr int UpdateBufferKeepMs = 2000;
    // Bytes read from the phone in one pass at most.
    static constexpr int ReadChunk = 8192;
    // Larger screens are refused like larger images (FrameBufferEncoder::maxImageSide).
    static constexpr int MaxScreenSide = 4096;

    int m_scrWidth = 240;
    int m_scrHeight = 320;
    QByteArray m_image;
    int m_AppId = 0;
    bool m_appStarted = false;
    QString m_ctrlSessionId;
    CQueueItem m_rfbItems[4];
    int m_frameX = 0;
    int m_frameY = 0;
    bool m_stopAudioPending = false;

signals:
    void sgn_rfbPointerEvent(int AppId, const QString &sessionId, const POINTEREVENT &event);
    void sgn_rfbKeyEvent(int AppId, const QString &sessionId, const KEYEVENT &event);
    void sgn_rfbFBUpdate(int AppId, const QString &sessionId, const FRAMEBUFFER_UPDATE_REQUEST &request);
    void sgn_rfbClientCutText(int AppId, const QString &sessionId, const QString &text);
    void sgn_rfbCreateAppSession(int AppId, const QString &sessionId, quint8 model);
    void sgn_rfbDeleteAppSession(int AppId, const QString &sessionId);
    void sgn_rfbSendControlMsg(const QMSG_HEADER &header, const QByteArray &body);
    void sgn_ClientSessionFinished(QObject *session, const QString &sessionId, const QString &hwid);

private:
    // The RFB queue is open from the end of the handshake, before the
    // listener registers the session, until its loop ends.
    quint64 m_queueTicket = 0;
    void closeQueue();
    bool readHeaderLine(QByteArray &line, const char *failure);
    bool selectApplication(const QString &name);
    // Reads what the phone sent and handles the whole messages; false when
    // the channel must end (a message left unfinished for too long).
    bool readClientMessages();
    void handleMessage(const RfbClientReader::Message &msg);
    // A pointer move is posted only while none of this phone's events waits
    // for the main thread; until then the newest move is held here, so a
    // flooding phone's moves are coalesced.
    void postPointer(const POINTEREVENT &event);
    void postHeldMove();
    POINTEREVENT m_heldMove;
    bool m_moveHeld = false;
    bool m_buttonsPosted = false;
    quint8 m_postedButtons = 0;

    RfbClientReader m_reader;
    FrameBufferEncoder::Frame m_frame;
    QByteArray m_update;       // the last update, its buffer reused while frames come
    bool m_imageIsSlide = false; // m_image holds the model's default slide
    QElapsedTimer m_lastUpdate;
    bool traceResult(FrameBufferEncoder::Result r, const FrameBufferEncoder::Frame &geometry);
    QElapsedTimer m_lastInput;
    QElapsedTimer m_slideShown;
};

#endif
