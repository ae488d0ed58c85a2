#ifndef CAPPCLIENT_H
#define CAPPCLIENT_H

#include "cqueueitem.h"
#include "qmsgheader.h"
#include "records.h"

#include <QHash>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

// Serves one application connection in the main thread: registration, the
// framed messages in both directions and the keep-alive.
class CAppClient : public QTcpSocket
{
    Q_OBJECT
public:
    explicit CAppClient(QObject *parent = nullptr);
    ~CAppClient() override;

    // Before registration only a registration of this size is taken; after
    // it a longer message closes the connection.
    static constexpr quint32 maxRegistrationLength = 1024;
    static constexpr quint32 maxMessageLength = 16u * 1024 * 1024;
    // Output that may wait for a slow application before sends fail.
    static constexpr qint64 maxPendingOutput = 104857600;
    // Commands that may wait for one phone; an application that sends faster
    // than the phone takes them loses the excess instead of filling memory.
    static constexpr int maxWaitingCommands = 256;
    // What may wait for an application that reads slowly. An event is a few
    // dozen bytes and an application takes them as they come, so a normal
    // one never has 1 MiB (tens of thousands of events) waiting; over it,
    // pointer moves are coalesced per session. 16 MiB waiting is an
    // application that has stopped reading: it is disconnected.
    static constexpr qint64 softOutputBound = 1024 * 1024;
    static constexpr qint64 hardOutputBound = 16 * 1024 * 1024;
    // Longest audio-parameter or sticky-timer payload: what the phone's
    // command area holds.
    static constexpr quint32 maxCommandPayload = 256;

    // Registration deadline and keep-alive interval of clients created
    // afterwards (30 s and 60 s unless a test shortens them).
    static void setTimings(int registrationMs, int keepAliveMs);

    // Output bounds of clients created afterwards (tests lower them).
    static void setOutputBounds(qint64 soft, qint64 hard);

    static bool isApplicationConnected(int AppId);
    // Pointer moves held back while the application is behind, one per session at most.
    int pendingMoveCount() const { return pendingMoves.size(); }

    void dispatchMessage();
    bool AcceptApplication();
    bool sendToClient(const CQueueItem &item);
    bool sendToClient(QTcpSocket *socket, const QMSG_HEADER &header, const QByteArray &body);

    CQueueItem rxItem;
    int AppId = 0;
    bool accepted = false;
    QString startTime;
    QString name;
    bool cookiesEnabled = false;
    QTimer keepAlive;

    static int objectCount;

signals:
    void sgn_addApplication(int AppId);
    void sgn_deleteApplication(int AppId);

public slots:
    void slt_PointerEvent(int AppId, const QString &sessionId, const POINTEREVENT &event);
    void slt_KeyEvent(int AppId, const QString &sessionId, const KEYEVENT &event);
    void slt_FBUpdate(int AppId, const QString &sessionId, const FRAMEBUFFER_UPDATE_REQUEST &request);
    void slt_ClientCutText(int AppId, const QString &sessionId, const QString &text);
    void slt_ctrlSetCookie(const QString &sessionId, const COOKIE_DATA_HDR &cookie, const QByteArray &data);
    void slt_ctrlStatusUpdate(const QString &sessionId, const control_hdr_t &status);
    void slt_readClient();
    void slt_error();
    void slt_dropConnection();
    void slt_CreateAppSession(int AppId, const QString &sessionId, quint8 model);
    void slt_DeleteSession(int AppId, const QString &sessionId);
    void slt_keepAlive();
    void slt_SendControlMsg(const QMSG_HEADER &header, const QByteArray &body);

private:
    bool writeMessage(const QMSG_HEADER &header, const QByteArray &body, const char *overflowText);
    bool checkBacklog();
    void sendMove(const QString &sessionId);
    void outputDrained();
    void sendEvent(const QString &sessionId, quint8 channel, quint16 msg, quint8 setType, const QByteArray &record);
    QString rxSessionId() const;

    void queueItem(const char *handler, const char *name, bool screen);
    void traceIncorrect(const char *handler, const char *text, bool withAppId);
    bool payloadWithin(quint32 min, quint32 max) const;
    bool payloadFits(int max) const;

    void cmd_StopRFBSession();
    void UpdateFrame();
    void cmd_OpenSpeaker();
    void cmd_OpenMicrophone();
    void cmd_CloseSpeaker();
    void cmd_CloseMicrophone();
    void cmd_Dial();
    void cmd_SetAudioParameters();
    void cmd_UpdateSoftkeys();
    void cmd_ActivateApplication();
    void cmd_DeActivateApplication();
    void cmd_StickyTimer();
    void cmd_AcceptCookies();
    void cmd_OpenSpeakerPriority();
    void cmd_OpenMicrophonePriority();

    QMsgReader reader;
    bool reading = false;
    // Per session: the newest move not yet written, and the button mask last written.
    QHash<QString, POINTEREVENT> pendingMoves;
    QHash<QString, quint8> lastButtons;
    bool overSoftBound = false;
    qint64 softBound;
    qint64 hardBound;

    static int registrationTimeout;
    static int keepAliveInterval;
    static qint64 outputSoft;
    static qint64 outputHard;
};

#endif
