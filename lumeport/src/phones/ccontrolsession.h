#ifndef CCONTROLSESSION_H
#define CCONTROLSESSION_H

#include "controlprotocol.h"
#include "csession.h"
#include "records.h"

#include <QList>
#include <QMap>
#include <QVariant>

class CQueueItem;

// A phone's control channel: the "APPCONFIG" handshake with the phone's
// application list, its phone record, and the loop that passes status
// reports and cookies to the applications and the applications' commands to
// the phone.
class CControlSession : public CSession
{
    Q_OBJECT
public:
    CControlSession(QAbstractSocket *socket, CTcpThread *thread);
    ~CControlSession() override;

    bool InitializeControlSession();
    bool execControlSession();

    bool CheckSetInfo();
    void UpdateDnInfo(const QString &dn);
    int remapApplicationId(int appId);

    bool checkQueue();
    bool SendCommand(const control_hdr_t &hdr, const QByteArray &area = QByteArray());
    bool sendStatusRequest();

    // Thread-safe: whether the application list sent on a live control
    // session holds the application (the screen channel opens only those).
    static bool phoneListHolds(const QString &sessionId, int appId);

    // Backlog above which a command to the phone is dropped.
    static constexpr qint64 CommandBacklogLimit = 1048576;
    // Passes without data between two status requests.
    static constexpr int IdlePasses = 60;
    // Longest wait of one pass for the phone (tests shorten it).
    static QAtomicInt passWaitMs;
    // A phone that stops in the middle of a frame for this long is dropped.
    static constexpr int FrameStallMs = 10000;

    QString primeDn;
    QMap<int, int> appMap;
    int knownAppCount = 0;
    int stopCommand = 0;

signals:
    void sgn_ctrlSetCookie(const QString &sessionId, const COOKIE_DATA_HDR &cookie, const QByteArray &data);
    void sgn_ctrlStatusUpdate(const QString &sessionId, const control_hdr_t &hdr);
    void sgn_ControlSessionFinished(QObject *session, const QString &sessionId, const QString &hwid);

private:
    struct AppRow
    {
        int appId = 0;
        QByteArray entry;
        QByteArray icon;
    };
    bool selectApplications(QList<AppRow> &rows);
    // The phone's group, as its record holds it.
    QVariant m_group;
    void handleFrame(const ControlProtocol::Frame &frame);
    // Hands on the frames read, as many as the main thread may have waiting.
    void handleFrames(ControlProtocol::FrameReader &reader);
    void handleCookie(const QByteArray &payload);
    // A public cookie goes to every application; a private one only to the
    // applications of this phone's list.
    void forwardCookie(const COOKIE_DATA_HDR &hdr, const QByteArray &data);
    void publishList();
    void withdrawList();
    // The control queue is open from just before the session is registered
    // until its loop ends (or, when the loop never ran, until it goes).
    quint64 m_queueTicket = 0;
    void closeQueue();
};

#endif
