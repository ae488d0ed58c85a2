#ifndef NOTEPAD_H
#define NOTEPAD_H

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMutex>
#include <QString>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include <functional>
#include <future>

#include "multitap.h"
#include "qmsgheader.h"
#include "records.h"

class QLineEdit;
class QPoint;

// One phone screen session of the notepad: an off-screen widget drawn at the
// phone model's screen size and shown to the phone only as PNG frames. The
// framework broadcasts every phone event to every session widget; each slot
// keeps only what is addressed to its own session.
class Notepad : public QWidget
{
    Q_OBJECT

public:
    Notepad(int appId, const QString &sessionId, quint8 setType, QWidget *parent, Qt::WindowFlags flags);
    ~Notepad() override;

    // Reloads the contact list of PrimeDN.
    virtual void refreshData() = 0;

    bool sendNextFrame();

    bool sendDialCommand(const QByteArray &number);
    bool sendUpdateSoftkeys(const QString &first, const QString &second);
    bool sendStopSession();
    bool sendAcceptCookies();

    int decodeKey(int key, int eventType, const QString &group, QLineEdit *edit);

    int queuedFrames() const;

    // Clock used by multi-tap and the screens' clock; tests replace it.
    static std::function<QDateTime()> clock;
    // PNG quality handed to the encoder (-1: the encoder's default).
    static int pngQuality;
    // A queue of partial frames never grows beyond this; a whole-screen frame
    // replaces everything queued before it.
    static constexpr int MaxQueuedFrames = 16;
    // Result of decodeKey and the multi-tap mapping when nothing is to be typed.
    static constexpr int NoKey = 0x1000000;

    // Session identity; read by tests and the screens.
    int appId;
    QString sessionId;
    QString ctrlSessionId;
    quint8 setType;
    QString PrimeDN;

signals:
    void sgn_ViewChanged(QWidget *widget = nullptr, QPoint *pos = nullptr);
    void sgn_SessionDeleted(QString);
    void sgn_sendMsg(QMSG_HEADER &header, QByteArray &body);

public slots:
    void slt_deleteSession(const int appId, const QString &id);
    virtual void slt_Snapshot(QWidget *widget = nullptr, QPoint *pos = nullptr);
    virtual void slt_rfbPointerEvent(const int appId, const QString &id, const POINTEREVENT &event);
    virtual void slt_rfbKeyEvent(const int appId, const QString &id, const KEYEVENT &event);
    virtual void slt_rfbFBUpdate(const int appId, const QString &id, const FRAMEBUFFER_UPDATE_REQUEST &request);
    virtual void slt_rfbClientCutText(const int appId, const QString &id, const QString &text);
    virtual void slt_SetCookie(const int appId, const QString &id, QString &name, QString &value);
    virtual void slt_ctrlSessionId(const int appId, const QString &id, const QString &ctrlId);

protected:
    // Runs right before the screen is rendered into a frame.
    virtual void prepareFrame() {}
    // The child under a point of the session widget and the point in its own
    // coordinates, at any depth.
    QWidget *widgetAt(const QPoint &pos, QPoint *local) const;

    // A frame of the whole screen (and the screens' own view-change slots).
    void requestSnapshot() { emit sgn_ViewChanged(); }
    // One synthetic key event, delivered at once.
    static void sendKey(QWidget *to, int type, int key, const QString &text);
    // The pointer handling both screens share: a press or a release on the
    // child under the pointer. pressed is the screen's last pressed child.
    void handlePointer(const POINTEREVENT &event, QWidget *&pressed, QWidget *listViewport);

    // Manual login: a well-formed number, blanks around it trimmed, becomes
    // PrimeDN (audited in the log) and the list is read; false when the typed
    // text is refused, with the reason for the phone user.
    bool loginWithDn(const QString &typed, QString *refusal = nullptr);
    static bool isWellFormedDn(const QString &dn);

    // Character classes of the text fields.
    static bool isNameChar(QChar c);
    static bool isPhoneChar(QChar c);
    static bool isNumberChar(QChar c);
    // Letter group of a digit keysym (main keyboard or keypad) and its key code.
    static bool multiTapGroup(quint32 keysym, int *code, QString *group);

    // The oldest frame whose encoding has finished, if it is the oldest of
    // all (frames leave in the order they were taken); never waits.
    bool sendReadyFrame();

    // Frames leave once the screen's timer runs (the control session is
    // known): at once when the last one left at least FrameInterval ago,
    // else as soon as that much time has passed; never more than about ten
    // a second.
    bool framesFlowing = false;
    static constexpr int FrameInterval = 90;
    bool framePacingAllows() const { return !lastFrameSent.isValid() || lastFrameSent.elapsed() >= FrameInterval; }
    QElapsedTimer lastFrameSent;
    // The oldest ready frame if the pacing allows; else the send is due when
    // it does (a key typed right after the clock's frame does not wait for a
    // later tick).
    void sendWhenPaced();

    QMutex frameMutex;
    QVector<QByteArray> frameQueue;

    // Multi-tap state: a press into another field starts a new cycle.
    MultiTap multiTap{MultiTap::CycleInOneWidget};

private:
    void send(QMSG_HEADER &header, QByteArray &body);

    // Frames grabbed in the GUI thread and being encoded on the thread pool,
    // oldest first; they join frameQueue in that order once encoded.
    struct EncodingFrame
    {
        std::shared_future<QByteArray> record;
        bool whole = false;
    };
    QVector<EncodingFrame> encodingFrames;
    QTimer pacedSend;
    // Moves the encoded frames at the head of encodingFrames to frameQueue;
    // with waitForHead, first waits for the oldest one.
    void collectEncodedFrames(bool waitForHead);
    void framesEncoded();
};

#endif
