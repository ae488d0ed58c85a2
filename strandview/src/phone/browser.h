#ifndef BROWSER_H
#define BROWSER_H

#include "multitap.h"
#include "qmsgheader.h"
#include "records.h"
#include "ui_browser.h"

#include <QByteArray>
#include <QMutex>
#include <QNetworkProxy>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVector>
#include <QWidget>

class QLineEdit;
class QNetworkReply;
class mainWdgtImpl;

// One phone screen session of Strandview: a toolbar row over a web view,
// sized to the phone model's screen and kept off the visible desktop. Its
// view goes to the phone as PNG frames; the phone's keys and taps come back as
// Qt events on its children. The home page is chosen by the phone's directory
// number (the "PrimeDN" cookie of its control session).
class browser : public QWidget, public Ui::Browser
{
    Q_OBJECT

public:
    // Throws false when the phone model cannot be sized or styled.
    browser(int appId, const QString &sessionId, quint8 model, QWidget *parent = nullptr,
            Qt::WindowFlags flags = Qt::WindowFlags());
    ~browser() override;

    void startSession();
    bool setType();
    bool setWidgetStyle();

    bool sendAcceptCookies();
    bool sendDialCommand(const QByteArray &number);
    bool sendStopSession();
    bool sendStickyTimer(const QByteArray &payload);
    bool sendNextFrame();

    void restart();
    void setHomePage(bool useDefault);

    void modifyURL(QString &url) const;
    // A local file is found only for texts that do not come from the phone.
    QUrl guessUrlFromString(const QString &text, bool fromPhone = false) const;
    // fromPhone: the text was typed on the phone; it may not open local files.
    void loadPage(QString text, bool fromPhone = false);

    // An address ending in ".xgs" (blanks around it aside, any letter case)
    // is a dial page, whatever content type its server sends.
    static bool isDialAddress(const QUrl &url);
    static QString parseXML(const QString &html);
    static bool containsPageTag(const QString &html);
    // The marker every page must carry under "-tag".
    static const char *const PageMarker;

    int mapMultiTapKey(const KEYEVENT &event, QWidget *focus);
    int decodeKey(int digit, const QString &group, QWidget *focus);

    bool connectToProxy();

    // Frames waiting to be sent, oldest first (a copy).
    QVector<QByteArray> queuedFrames() const;
    // A newer whole-screen frame replaces what waits; other frames beyond
    // this many push out the oldest.
    static constexpr int FrameQueueLimit = 10;
    // The most of a dial page that the view does not show is read.
    static constexpr int DialPageByteLimit = 1 << 20;

    // Whole seconds of the clock used by multi-tap; tests replace it.
    static qint64 (*secondsClock)();

    const int applicationId;
    const QString sessionId;
    QString ctrlSessionId;
    const quint8 phoneModel;
    QNetworkProxy proxy;

    QTimer frameTimer;
    QTimer pageTimer;
    QTimer cookieTimer;

    QString primeDN;
    bool toolbarOn = false;
    bool modifyUrl = false;
    bool addressLineOn = false;
    bool progressBarOn = false;
    int progressValue = 0;
    // The progress the page timer saw at its last tick of the current load.
    int progressAtTick = 0;
    QUrl homeUrl;
    bool pageLoaded = true;
    int sessionState = 0;

signals:
    void sgn_ViewChanged(QWidget *child = nullptr, QPoint *position = nullptr);
    void sgn_SessionDeleted(const QString &sessionId);
    void sgn_sendMsg(QMSG_HEADER &header, QByteArray &body);

public slots:
    void slt_home();
    void slt_setProgress(int value);
    void slt_startPage();
    void slt_finishedPage(bool ok);
    void slt_load();
    void slt_controlBtnPressed();
    void slt_Snapshot(QWidget *child = nullptr, QPoint *position = nullptr);
    void slt_Timeout();
    void slt_PageProgressTimeout();
    void slt_Exit();
    void slt_deleteSession(int appId, const QString &sessionId);
    void slt_CookieTimeout();
    void slt_zoomPage(int value);
    void slt_rfbPointerEvent(int appId, const QString &sessionId, const POINTEREVENT &event);
    void slt_rfbKeyEvent(int appId, const QString &sessionId, const KEYEVENT &event);
    void slt_SetCookie(int appId, const QString &ctrlSessionId, QString &name, QString &value);
    void slt_ctrlSessionId(int appId, const QString &sessionId, const QString &ctrlSessionId);
    void slt_unsupportedContent(QNetworkReply *reply);

private:
    bool sendCommand(const char *traceText, quint8 channel, quint16 msg, const QString &leadId,
                     const QByteArray &payload = QByteArray());
    void sendKey(QWidget *focus, int key, const QString &text, bool withRelease);
    void frameOf(QWidget *focus);
    // The number a dial page's text (lower case) asks for, as the bytes sent;
    // empty when there is none or it is refused.
    QByteArray dialNumber(const QString &html);
    // Shows a dial page the view would not render, read from its reply,
    // once the body is read and the view's load of it has ended.
    void showDialBody();
    void dropDialBody();

    // The page's field that has the focus and its caret, for multi-tap.
    MultiTap::Caret pageCaret(QWidget *target) const;

    // A press into another child or field goes on with the cycle but
    // replaces nothing there.
    MultiTap multiTap{MultiTap::CycleAcrossWidgets, [this](QWidget *target) { return pageCaret(target); }};
    // A dial page that the view handed over to be read.
    QPointer<QNetworkReply> dialReply;
    QByteArray dialBody;
    QUrl dialUrl;
    bool dialLoadPending = false; // the view's load of it has not ended

    mutable QMutex frameMutex;
    QVector<QByteArray> frameQueue;
};

// The framework's hooks: creates a browser for a new screen session (null
// when the model cannot be served), and tells browsers from other children.
QWidget *createBrowserSession(int appId, const QString &sessionId, quint8 model, mainWdgtImpl *parent);
bool isBrowserSession(const QObject *object);

#endif
