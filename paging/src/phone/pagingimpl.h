#ifndef PAGINGIMPL_H
#define PAGINGIMPL_H

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QMutex>
#include <QPointer>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include <functional>

#include "caudiothread.h"
#include "pagegroupsmodel.h"
#include "qmsgheader.h"
#include "records.h"
#include "ui_pagingwdgt.h"

class QModelIndex;
class QPoint;

// One phone screen session of the paging application: an off-screen widget
// at the phone model's screen size, shown to the phone only as PNG frames.
// It learns the phone's directory number, lists its paging groups, pages a
// group or is paged, and drives the phone's speaker and microphone through
// commands to its control channel. Sessions of one program find each other
// as the paging children of the main window.
class PagingImpl : public QWidget, public Ui::PagingWdgt
{
    Q_OBJECT

public:
    PagingImpl(int appId, const QString &sessionId, unsigned char setType, QWidget *parent, Qt::WindowFlags flags);
    ~PagingImpl() override;

    bool setWidgetStyle();
    bool sendNextFrame();

    bool Initialization(const QString &dn);
    void refreshData();

    bool sendCloseMicrophone();
    bool sendCloseSpeaker();
    bool sendOpenMicrophone();
    bool sendOpenSpeaker();
    bool sendOpenMicrophonePriority();
    bool sendOpenSpeakerPriority();
    bool sendSetAudio(int port, int direction, int codec);
    bool sendStopSession();
    bool sendAcceptCookies();
    bool sendActivateApplication();
    bool sendDeActivateApplication();

    int queuedFrames() const;
    CAudioThread *relay() const { return audioThread; }

    // Time of the clock and the frames; tests replace it.
    static std::function<QDateTime()> clock;
    // Receivers' speakers open this long after they join a page.
    static int speakerDelayMs;
    // Frame-timer ticks on the login page before the number field shows.
    static constexpr int LoginTicks = 200;
    // A directory number typed on the login page: digits, at most this many.
    static constexpr int MaxDnLength = 32;

    const int applicationId;
    const QString sessionId;
    // Read by the relay threads under sessionsMutex; written under it.
    QString ctrlSessionId;
    const quint8 phoneModel;

    QString DN;
    int groupId = 0;
    int pagingState = 0;
    QHostAddress groupAddress;
    int groupPort = 0;
    QString groupName;
    bool groupPriority = false;
    QString callState = QStringLiteral("IDLE");
    int groupCodec = 0;
    int rowMode = 0;
    int memberMode = 0;
    int loginTicks = 0;

    PageGroupsModel groupsModel;

signals:
    void sgn_ViewChanged();
    void sgn_SessionDeleted(QString);
    void sgn_sendMsg(QMSG_HEADER &header, QByteArray &body);
    void sgn_sendPage(QString dn, QString name, int groupId, int address, int port, bool priority, bool answer,
                      int codec);
    void sgn_stopPage(int groupId);
    void sgn_ErrorMsg(const QString &text);
    void sgn_stopSendingPage(int groupId);

public slots:
    void slt_Snapshot(QWidget *child = nullptr, QPoint *position = nullptr);
    void slt_Timeout();
    void slt_Page();
    void slt_Accept();
    void slt_Exit();
    void slt_selectionChanged();
    void slt_tableViewChanged(const QModelIndex &current);
    void slt_Login();
    void slt_Stop();
    void slt_deleteSession(const int appId, const QString &id);
    void slt_sessionsEnding();
    void slt_receivePage(QString dn, QString name, int groupId, int address, int port, bool priority, bool answer,
                         int codec);
    void slt_stopPage(int groupId);
    void slt_stackedWidgetChanged(int page);
    void slt_stopRecievingPage();
    void slt_Answer();
    void slt_ErrorMsg(const QString &text);
    void slt_audioFinished();
    void slt_audioError(int code, const QString &text);
    void slt_stopSendingPage(int groupId);
    void slt_dataUpdated();
    void slt_BkSpace();
    void slt_sendOpenSpeakerCmd();
    void slt_rfbPointerEvent(const int appId, const QString &id, const POINTEREVENT &event);
    void slt_rfbKeyEvent(const int appId, const QString &id, const KEYEVENT &event);
    void slt_rfbFBUpdate(const int appId, const QString &id, const FRAMEBUFFER_UPDATE_REQUEST &request);
    void slt_rfbClientCutText(const int appId, const QString &id, const QString &text);
    void slt_SetCookie(const int appId, const QString &id, QString &name, QString &value);
    void slt_ctrlSessionId(const int appId, const QString &id, const QString &ctrlId);
    void slt_StatusUpdate(int appId, const QString &id, int cmdRequested, int status);

private:
    QList<PagingImpl *> otherSessions() const;
    void setGroupFields(int id, const QHostAddress &address, int port, const QString &name, bool priority, int codec);
    void becomeIdle();
    void startSending();
    void stopReceiving();
    // The receivers of this session's page leave it (slt_stopPage).
    void tellGroupThePageEnded();
    bool triggeredByKey(const char *text) const;
    static int mapKeypadKey(const KEYEVENT &event);
    void sendKey(QWidget *to, QEvent::Type type, int key, const QString &text);
    void emitCommand(QMSG_HEADER &header, QByteArray &body);

    QTimer frameTimer;
    int lastMinute = 0;
    QPointer<QWidget> activeChild;
    mutable QMutex frameMutex;
    QVector<QByteArray> frameQueue;
    QPointer<CAudioThread> audioThread;
};

#endif
