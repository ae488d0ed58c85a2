/*
 * Runs one browser session of a phone in a window that is laid out but not shown on the PC.
 * Signals of the parent bring the phone's taps, keys and cookies, and each slot drops what is
 * addressed to another session. The PrimeDN cookie picks the home page from the local database, or
 * the default page is taken when it fails to come. Changes emit sgn_ViewChanged, which queues a
 * picture, and frameTimer sends the queue one picture a tick. pageLoaded is the shared guard:
 * while a load runs, new addresses, the home page and the control buttons are ignored.
 */
#include "browser.h"

#include "browserpage.h"
#include "database.h"
#include "mainwdgtimpl.h"
#include "posinwindow.h"
#include "keptfocus.h"
#include "ownfocusscope.h"
#include "screenframe.h"
#include "sqltext.h"
#include "strandviewcfg.h"
#include "text8bit.h"
#include "trace.h"

#include <QApplication>
#include <QBuffer>
#include <QDataStream>
#include <QDateTime>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QNetworkReply>
#include <QPixmap>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QWebFrame>
#include <QWebPage>

namespace {
// The browser screens' style rows in the Styles table.
const int StyleAppId = 3;
// How long a load may go without new progress.
const int PagePeriod = 180000;
// How much of a dial page its trace line shows.
const int TracedPageLength = 2000;

qint64 systemSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

// An option of a page group is on only when it reads as the whole number 1.
bool option(const QSqlRecord &row, const char *column)
{
    // A missing column, NULL or any text that is no whole number fails the conversion, so a row
    // without the option behaves as if it were off.
    bool ok = false;
    const int value = row.value(QLatin1String(column)).toString().trimmed().toInt(&ok);
    return ok && value == 1;
}

// The index is the keypad digit, and each text starts with that digit. mapMultiTapKey indexes this
// table directly, so the order must stay 0 to 9.
const QString Groups[10] = {
    QStringLiteral("0 "),      QStringLiteral("1.:?-&,'()@"), QStringLiteral("2abcABC"),
    QStringLiteral("3defDEF"), QStringLiteral("4ghiGHI"),     QStringLiteral("5jklJKL"),
    QStringLiteral("6mnoMNO"), QStringLiteral("7pqrsPQRS"),   QStringLiteral("8tuvTUV"),
    QStringLiteral("9wxyzWXYZ")};
}

// decodeKey reads the time through this pointer, so another clock can stand in for the system's.
qint64 (*browser::secondsClock)() = systemSeconds;

const char *const browser::PageMarker = "<!-- strandview page -->";

browser::browser(int appId, const QString &sessionId, quint8 model, QWidget *parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
    , applicationId(appId)
    , sessionId(sessionId)
    , phoneModel(model)
{
    // The page is replaced right after the form is built, because the connections and settings
    // that follow attach to webview->page() and would be lost with the earlier page.
    setupUi(this);
    webview->setPage(new BrowserPage(sessionId, webview));
    // Content the view does not show comes to us: a dial page is read here.
    webview->page()->setForwardUnsupportedContent(true);
    connect(webview->page(), &QWebPage::unsupportedContent, this, &browser::slt_unsupportedContent);
    // A load in any frame may put another field where the cycle typed.
    const auto interruptOnLoad = [this](QWebFrame *frame) {
        connect(frame, &QWebFrame::loadStarted, this, [this] { multiTap.interrupt(); });
    };
    // The main frame exists already and is connected by hand; frames made later come through
    // frameCreated.
    interruptOnLoad(webview->page()->mainFrame());
    connect(webview->page(), &QWebPage::frameCreated, this, interruptOnLoad);
    // close() is how a session ends: with this attribute Qt schedules the deletion, and code that
    // runs after close() in the same event still has a live object.
    setAttribute(Qt::WA_DeleteOnClose);
    // Laid out, focused and rendered as a shown window, but never on the PC's
    // screen: a phone's tap then never takes the desktop's keyboard focus.
    setAttribute(Qt::WA_DontShowOnScreen);
    // The page's scripts see the focus the phone gives, not each frame's.
    KeptFocus::keep(webview);
    move(-1000, 0);
    horizontalLayout->setAlignment(Qt::AlignLeft);

    // These connections are matched by the text of their signatures at run time. A changed
    // parameter list on either side still compiles, gives only a warning and leaves the signal
    // unconnected.
    if (parent) {
        connect(parent, SIGNAL(sgn_deleteSession(int, QString)), this, SLOT(slt_deleteSession(int, QString)));
        connect(parent, SIGNAL(sgn_rfbPointerEvent(int, QString, POINTEREVENT)), this,
                SLOT(slt_rfbPointerEvent(int, QString, POINTEREVENT)));
        connect(parent, SIGNAL(sgn_rfbKeyEvent(int, QString, KEYEVENT)), this,
                SLOT(slt_rfbKeyEvent(int, QString, KEYEVENT)));
        connect(parent, SIGNAL(sgn_ctrlSessionId(int, QString, QString)), this,
                SLOT(slt_ctrlSessionId(int, QString, QString)));
        connect(parent, SIGNAL(sgn_rfbSetCookie(int, QString, QString &, QString &)), this,
                SLOT(slt_SetCookie(int, QString, QString &, QString &)));
        connect(this, SIGNAL(sgn_sendMsg(QMSG_HEADER &, QByteArray &)), parent,
                SLOT(slt_sendMsg(QMSG_HEADER &, QByteArray &)));
        connect(this, SIGNAL(sgn_SessionDeleted(QString)), parent, SLOT(slt_SessionDeleted(QString)));
    }
    // The three timers are only connected here. startSession starts the frame and cookie timers,
    // slt_startPage the page timer.
    connect(&frameTimer, &QTimer::timeout, this, &browser::slt_Timeout);
    connect(&pageTimer, &QTimer::timeout, this, &browser::slt_PageProgressTimeout);
    connect(&cookieTimer, &QTimer::timeout, this, &browser::slt_CookieTimeout);
    // Emitters pass the address of a local QPoint. That works because the call is direct within
    // one thread and ends before the point goes out of scope; a queued connection would leave it
    // dangling.
    connect(this, &browser::sgn_ViewChanged, this, &browser::slt_Snapshot);
    connect(adressEdt, &QLineEdit::returnPressed, this, &browser::slt_load);
    connect(go, &QPushButton::clicked, this, &browser::slt_load);
    for (QPushButton *b : {back, forward, reload})
        connect(b, &QPushButton::clicked, this, &browser::slt_controlBtnPressed);
    connect(stop, &QPushButton::clicked, webview, &QWebView::stop);
    connect(home, &QPushButton::clicked, this, &browser::slt_home);
    connect(webview, &QWebView::loadStarted, this, &browser::slt_startPage);
    connect(webview, &QWebView::loadProgress, this, &browser::slt_setProgress);
    connect(webview, &QWebView::loadFinished, this, &browser::slt_finishedPage);
    connect(spinBox, QOverload<int>::of(&QSpinBox::valueChanged), this, &browser::slt_zoomPage);

    // With a validator set, QLineEdit emits returnPressed only for acceptable text, so Return does
    // nothing in an empty field. The go button has no such filter, which is why slt_load tests for
    // empty text itself.
    adressEdt->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^\"]{1,}")), adressEdt));
    connectToProxy();
    progressBar->hide();
    progressBar->setValue(0);
    // No load is running yet; without this the first address would be refused by the pageLoaded
    // tests.
    pageLoaded = true;
    sessionState = 0;

    // An exception from a constructor means the destructor does not run, so no sgn_SessionDeleted
    // follows for a session that failed here. Whoever creates a browser has to catch the bool.
    if (!setType())
        throw false;
    show();
    // Queues the first picture; it waits until startSession starts frameTimer.
    emit sgn_ViewChanged();
}

browser::~browser()
{
    // The view stops its load when it goes with the children; that end is
    // no longer this session's.
    webview->disconnect(this);
    // Aborting the reply can run its finish handler at once; dropDialBody detaches the reply
    // first, so nothing is loaded into a view about to go.
    dropDialBody();
    TRACE(0, sessionId) << "Session finished";
    // Receivers get the id and not the object, which is already being destroyed.
    emit sgn_SessionDeleted(sessionId);
}

// ---- size, styles, session ----

bool browser::setType()
{
    // The model's row gives the window size and with it the size of a whole picture. A failed
    // query, a missing row or a model outside 1 to 5 returns false and stops the constructor;
    // missing styles of a known model are only traced.
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("local_db")));
    query.prepare(QStringLiteral("SELECT * FROM Models WHERE Id = :Id "));
    query.bindValue(QStringLiteral(":Id"), int(phoneModel));
    int width = 0;
    int height = 0;
    {
        QMutexLocker lock(&dbMutex);
        if (!query.exec()) {
            TRACE_W(1, sessionId) << sqlFailureText(query.lastError());
            TRACE(1, sessionId) << "Unable to select set type data";
            return false;
        }
        // The mutex covers the execution of the statement; stepping through the rows is done
        // without it.
        lock.unlock();
        if (!query.next()) {
            TRACE(1, sessionId) << "Incorrect applications data";
            return false;
        }
        width = query.value(QStringLiteral("ScrWidth")).toInt();
        height = query.value(QStringLiteral("ScrHeight")).toInt();
    }
    if (!setWidgetStyle()) {
        // A model outside 1 to 5 has no screen of ours; setWidgetStyle said so.
        if (phoneModel < 1 || phoneModel > 5)
            return false;
        TRACE_W(1, sessionId) << "Styles have not been found for model" << int(phoneModel);
    }
    // Model 1 takes only its width from the table; its height is fixed here.
    if (phoneModel == 1)
        height = 255;
    resize(width, height);
    return true;
}

bool browser::setWidgetStyle()
{
    // Five models share two sets of styles: 1 and 5 use the rows with Model_Id 1, and 2, 3 and 4
    // those with 0.
    int styleModel = 0;
    switch (phoneModel) {
    case 1:
    case 5: styleModel = 1; break;
    case 2:
    case 3:
    case 4: styleModel = 0; break;
    default:
        TRACE(3, sessionId) << "Unsupported set type" << int(phoneModel);
        return false;
    }
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("local_db")));
    query.prepare(QStringLiteral("SELECT * FROM Styles WHERE (Model_Id = :Model_Id) AND (AppId=:AppId)"));
    query.bindValue(QStringLiteral(":Model_Id"), styleModel);
    query.bindValue(QStringLiteral(":AppId"), StyleAppId);
    {
        QMutexLocker lock(&dbMutex);
        if (!query.exec()) {
            TRACE_W(1, sessionId) << sqlFailureText(query.lastError());
            TRACE(1, sessionId) << "Unable to select styles";
            return false;
        }
    }
    if (!query.next()) {
        TRACE(1, sessionId) << "Incorrect applications data";
        return false;
    }
    // The first row styles the window itself, whatever its wName says; the rows after it go to the
    // child widgets they name.
    setStyleSheet(query.value(QStringLiteral("wStyle")).toString());
    while (query.next()) {
        const QString name = query.value(QStringLiteral("wName")).toString();
        // Without a name findChild could return a widget that the row was not meant for.
        if (name.isEmpty())
            continue;
        if (QWidget *w = findChild<QWidget *>(name))
            w->setStyleSheet(query.value(QStringLiteral("wStyle")).toString());
    }
    return true;
}

void browser::startSession()
{
    // Called once the window exists. A state other than 0 tells slt_ctrlSessionId that the session
    // is running and may ask for its cookies.
    sessionState = 1;
    // Cookies asked for without the control session's id would never come.
    if (ctrlSessionId.isEmpty())
        TRACE(1, sessionId) << "Cookies are asked for when the control session is known";
    else
        sendAcceptCookies();
    // One picture leaves per tick, so a session sends at most about ten a second, however fast its
    // content changes.
    frameTimer.start(100);
    // If no number arrives within 60 seconds, slt_CookieTimeout goes to the default page.
    cookieTimer.start(60000);
}

void browser::slt_ctrlSessionId(int appId, const QString &sid, const QString &ctrlId)
{
    // The parent's signal reaches all its sessions; both ids must fit, here and in the other slots
    // that take a session id.
    if (appId != applicationId || sid != sessionId)
        return;
    ctrlSessionId = ctrlId;
    // A started session asks now, and waits the whole period from here.
    if (sessionState != 0 && !ctrlSessionId.isEmpty()) {
        sendAcceptCookies();
        // Only a wait still running starts again. Once slt_SetCookie or slt_CookieTimeout has
        // stopped the timer, a new control session does not reopen it.
        if (cookieTimer.isActive())
            cookieTimer.start(60000);
    }
}

void browser::slt_deleteSession(int appId, const QString &sid)
{
    if (appId != applicationId || sid != sessionId)
        return;
    // No message goes back, because the request came through the parent; slt_Exit is the way that
    // announces the end itself.
    TRACE(0, sessionId) << "\"Delete session\" signal has been received";
    close();
}

void browser::slt_Exit()
{
    TRACE(1, sessionId) << "";
    sendStopSession();
    close();
}

// ---- commands ----

bool browser::sendCommand(const char *traceText, quint8 channel, quint16 msg, const QString &leadId,
                          const QByteArray &payload)
{
    TRACE(3, sessionId) << traceText << "Control session" << ctrlSessionId << "Application" << applicationId;
    QMSG_HEADER header;
    header.appID = quint32(applicationId);
    header.Channel = channel;
    header.Msg = msg;
    header.setType = phoneModel;
    // The body is the id followed by the payload. SessionLength says where the id ends and
    // msgLength counts both: an id of 8 characters with a number of 4 gives 8 and 12. Without the
    // first length the receiver could not separate the two.
    QByteArray body = leadId.toLatin1();
    header.SessionLength = quint32(body.size());
    body += payload;
    header.msgLength = quint32(body.size());
    emit sgn_sendMsg(header, body);
    return true;
}

bool browser::sendAcceptCookies()
{
    return sendCommand("Send command CMD_ACCEPT_COOKIES", 0, CMD_ACCEPT_COOKIES, ctrlSessionId);
}

bool browser::sendDialCommand(const QByteArray &number)
{
    return sendCommand("Send command CMD_DIAL", 0, CMD_DIAL, ctrlSessionId, number);
}

bool browser::sendStopSession()
{
    // This goes on channel 1 under the session's own id, while the cookie, dial and sticky timer
    // commands go on channel 0 under the control session's id.
    return sendCommand("Send command MSG_STOPSESSION", 1, MSG_SESSIONCLOSED, sessionId);
}

bool browser::sendStickyTimer(const QByteArray &payload)
{
    return sendCommand("Send command CMD_STICKY_TIMER", 0, CMD_STICKY_TIMER, ctrlSessionId, payload);
}

// ---- frames ----

void browser::slt_Snapshot(QWidget *child, QPoint *position)
{
    // Without a child the whole window is taken and position has no use for the caller. With one,
    // only that widget is rendered, and position tells where it lies in the window.
    QWidget *target = child ? child : this;
    QPixmap pixmap;
    {
        // This phone sees its own caret and focus frame, whichever session
        // window is active.
        const OwnFocusScope ownFocus(this);
        pixmap = target->grab(QRect(QPoint(0, 0), QSize(-1, -1)));
    }
    const QByteArray record = screenFrameRecord(pixmap, position);
    // A failed picture leaves the queue as it was, so the frames already waiting still go out.
    if (record.isEmpty()) {
        TRACE_W(1, sessionId) << "Error of writing data to output stream...";
        return;
    }

    const bool whole = target == this;
    // Rendering and encoding are done by now, so the lock is held only for the change of the
    // queue.
    QMutexLocker lock(&frameMutex);
    if (whole) {
        // The whole screen covers everything still waiting.
        frameQueue.clear();
    } else if (frameQueue.size() > FrameQueueLimit) {
        // The oldest pictures go first. The cut comes before the append below, so the queue can
        // hold one more than FrameQueueLimit: at limit plus 1 one record is removed and one is
        // added.
        TRACE_W(1, sessionId) << "!!! Frame Buffer queue size is " << frameQueue.size() << ". FB has been truncated";
        frameQueue.remove(0, frameQueue.size() - FrameQueueLimit);
    }
    frameQueue.append(record);
}

bool browser::sendNextFrame()
{
    QByteArray body = sessionId.toLatin1();
    const int idLength = body.size();
    {
        // The lock ends before the message is emitted, so new pictures can be queued while this
        // one is being sent. An empty queue sends nothing, not even a header.
        QMutexLocker lock(&frameMutex);
        if (frameQueue.isEmpty())
            return false;
        body += frameQueue.takeFirst();
    }
    QMSG_HEADER header;
    header.appID = quint32(applicationId);
    header.SessionLength = quint32(idLength);
    header.Channel = 1;
    header.setType = phoneModel;
    header.Msg = FRAMEBUFFERUPDATE;
    header.msgLength = quint32(body.size());
    emit sgn_sendMsg(header, body);
    return true;
}

void browser::slt_Timeout()
{
    sendNextFrame();
}

QVector<QByteArray> browser::queuedFrames() const
{
    // Returns a copy made under the lock; later changes of the queue do not show in it.
    QMutexLocker lock(&frameMutex);
    return frameQueue;
}

// ---- home page ----

void browser::slt_SetCookie(int appId, const QString &ctrlId, QString &name, QString &value)
{
    // Before the control-session id is known no cookie is this session's.
    if (appId != applicationId || ctrlSessionId.isEmpty() || ctrlId != ctrlSessionId)
        return;
    // The id tested above is the control session's, the same one the cookies were asked for with,
    // and not sessionId.
    TRACE(2, sessionId) << "Cookie Name:" << name << "Value:" << value;
    if (name != QLatin1String("PrimeDN"))
        return;
    // Blanks around the number are no part of it.
    const QString number = value.trimmed();
    if (number.isEmpty())
        return;
    // Kept to see whether the new number really leads elsewhere. With modifyUrl on, numbers 1005
    // and 1006 of the same group usually give different addresses and the page is loaded; with it
    // off the address is the same and the user's page stays.
    const QUrl before = homeUrl;
    if (primeDN.isEmpty() || primeDN != number) {
        primeDN = number;
        // The number has come, so the fallback to the default page must not run any more.
        cookieTimer.stop();
        setHomePage(false);
        // During a load only homeUrl changes; the home button or a restart goes there later.
        if (!homeUrl.isEmpty() && homeUrl != before && pageLoaded)
            webview->load(homeUrl);
    }
    TRACE(3, sessionId) << "!!!!!!!!" << "DN " << primeDN << " has been received";
}

void browser::slt_CookieTimeout()
{
    // The timer repeats by nature; stopping it makes this a single fallback.
    cookieTimer.stop();
    if (!primeDN.isEmpty())
        return;
    TRACE(3, sessionId) << " !!!!!!!!!!!!No PrimeDN cookie was received ...";
    setHomePage(true);
    if (!homeUrl.toString().isEmpty())
        loadPage(homeUrl.toString());
}

void browser::setHomePage(bool useDefault)
{
    // Stored numbers and bounds are cast, so a DN kept as 0100 counts as 100. A phone with 1005
    // matches a row for 1005 or a range from 1000 to 1999, and fields that are NULL match nothing.
    // When several groups fit, the one with the lowest Id wins, as only the first row is read.
    static const QString groupQuery = QStringLiteral(
        "SELECT U.* FROM Urls U JOIN DNs D ON (U.Id = D.Group_Id) WHERE (CAST(DN AS real)  = :Dn) OR "
        "((CAST(minDN AS real) <= :minDN ) AND (CAST(maxDN AS real)  >= :maxDN)) ORDER BY U.Id");
    static const QString defaultQuery = QStringLiteral("SELECT * FROM urls WHERE Selected = 1 ");

    const QSqlDatabase db = QSqlDatabase::database(QStringLiteral("local_db"));
    QSqlQuery query(db);
    query.prepare(useDefault ? defaultQuery : groupQuery);
    if (!useDefault) {
        // The number is a value, never part of the statement.
        query.bindValue(QStringLiteral(":Dn"), primeDN);
        query.bindValue(QStringLiteral(":minDN"), primeDN);
        query.bindValue(QStringLiteral(":maxDN"), primeDN);
    }

    QSqlRecord row;
    // Stays false only when the query cannot run. The home address and the options then keep their
    // earlier values, and the buttons of the table at the end are hidden.
    bool rowRead = false;
    {
        QMutexLocker lock(&dbMutex);
        if (!query.exec()) {
            TRACE_W(1, "") << sqlFailureText(query.lastError());
        } else {
            if (query.next()) {
                row = query.record();
            } else {
                // No group has this number: the row marked as Selected serves instead.
                QSqlQuery fallback(db);
                if (!fallback.exec(defaultQuery))
                    TRACE_W(1, "") << sqlFailureText(fallback.lastError());
                TRACE(1, sessionId) << "default url is chosen";
                if (fallback.next()) {
                    row = fallback.record();
                } else {
                    // No group at all: every column reads as NULL.
                    row = query.record();
                    // The record keeps its column names but has no values, so the options read as
                    // off and the address comes out empty.
                    for (int i = 0; i < row.count(); ++i)
                        row.setNull(i);
                }
            }
            rowRead = true;
            // Must be set before modifyURL below, which reads this member and not the row.
            modifyUrl = option(row, "modifyUrl");
            addressLineOn = option(row, "addressLine");
            progressBarOn = option(row, "ProgressBar");
            // The scale's digits; a "%" written by hand is tolerated.
            QString zoom = row.value(QStringLiteral("ZoomValue")).toString().trimmed();
            zoom.remove(QLatin1Char('%'));
            // This also scales the page: a changed value runs slt_zoomPage through valueChanged.
            spinBox->setValue(zoom.trimmed().toInt());
            // The toolbar counts as on when at least one of these eight elements is. The progress
            // bar is not among them and has its own option.
            toolbarOn = false;
            for (const char *c : {"addressLine", "homeBtn", "stopBtn", "reloadBtn", "backBtn", "forwardBtn", "goBtn",
                                  "ZoomFactor"})
                toolbarOn = toolbarOn || option(row, c);
            QString url = row.value(QStringLiteral("Url")).toString();
            modifyURL(url);
            homeUrl = guessUrlFromString(url);
            TRACE(1, sessionId) << "Go to the home page" << homeUrl.toString();
        }
    }

    // The toolbar: only hides, and only turns the row below the page.
    if (!rowRead || !option(row, "ToolbarLocation"))
        verticalLayout->setDirection(QBoxLayout::BottomToTop);
    if (!toolbarOn) {
        for (QWidget *w : std::initializer_list<QWidget *>{back, forward, reload, stop, home, adressEdt, go, spinBox})
            w->hide();
        return;
    }
    if (!addressLineOn)
        adressEdt->hide();
    const struct
    {
        QWidget *widget;
        const char *column;
    } elements[] = {{home, "homeBtn"},       {stop, "stopBtn"},     {reload, "reloadBtn"}, {back, "backBtn"},
                    {forward, "forwardBtn"}, {go, "goBtn"},         {spinBox, "ZoomFactor"}};
    for (const auto &e : elements) {
        if (!rowRead || !option(row, e.column))
            e.widget->hide();
    }
}

void browser::slt_home()
{
    // Without a home address, or during a load, the request is dropped and not kept for later.
    if (!homeUrl.isEmpty() && pageLoaded)
        webview->load(homeUrl);
}

void browser::restart()
{
    // Takes back the 2 that slt_finishedPage sets after a failed load, even when slt_home cannot
    // load at this moment.
    sessionState = 1;
    TRACE_W(1, sessionId) << "### Go to the home URL";
    slt_home();
}

// ---- addresses ----

void browser::modifyURL(QString &url) const
{
    if (!modifyUrl)
        return;
    // An address can pass here twice: setHomePage completes it, and after a cookie timeout
    // loadPage gets the same address again. This test keeps the parameter from being added a
    // second time.
    if (url.contains(QLatin1String("PrimeryDN")))
        return;
    // For 1005, "start.asp" becomes "start.asp?PrimeryDN=1005" and "start.asp?x=1" gets
    // "&PrimeryDN=1005" at its end.
    const QString prefix = url.contains(QLatin1Char('?')) ? QStringLiteral("&PrimeryDN=") : QStringLiteral("?PrimeryDN=");
    // The number is a value: encoded, it cannot add parameters, a fragment or a path.
    url += prefix + QString::fromLatin1(QUrl::toPercentEncoding(primeDN));
    TRACE(2, sessionId) << "URL has been modified " << url;
}

QUrl browser::guessUrlFromString(const QString &text, bool fromPhone) const
{
    // The guesses run in a fixed order: an address with a scheme, an existing local file, a dotted
    // host name, and last the text as it is. Changing the order changes what an ambiguous text
    // means.
    const QString s = text.trimmed();
    if (s.isEmpty()) {
        TRACE(1, sessionId) << "IIS has closed connection due to high traffic";
        return QUrl();
    }
    static const QRegularExpression schemePattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-zA-Z]+\\:.*")),
        QRegularExpression::DotMatchesEverythingOption);
    const bool hasScheme = schemePattern.match(s).hasMatch();
    if (hasScheme) {
        const QUrl url = QUrl::fromEncoded(s.toUtf8(), QUrl::TolerantMode);
        if (url.isValid())
            return url;
    }
    // For text from the phone the disk is not even asked whether such a file exists.
    if (!fromPhone && QFileInfo::exists(s))
        return QUrl::fromLocalFile(QFileInfo(s).absoluteFilePath());
    if (!hasScheme && s.contains(QLatin1Char('.'))) {
        const QString prefix = s.left(s.indexOf(QLatin1Char('.'))).toLower();
        const QString scheme = prefix == QLatin1String("ftp") ? QStringLiteral("ftp") : QStringLiteral("http");
        const QUrl url = QUrl::fromEncoded((scheme + QStringLiteral("://") + s).toUtf8(), QUrl::TolerantMode);
        if (url.isValid())
            return url;
    }
    QUrl url = QUrl::fromEncoded(text.toUtf8(), QUrl::TolerantMode);
    // A single word such as "intranet" has no dot and ends up here, where it gets http in front.
    if (url.scheme().isEmpty())
        url = QUrl::fromEncoded((QStringLiteral("http://") + text).toUtf8(), QUrl::TolerantMode);
    return url;
}

void browser::loadPage(QString text, bool fromPhone)
{
    // A request during a load is dropped, not queued. The text is passed by value because
    // modifyURL appends to it.
    if (text.isEmpty() || !pageLoaded) {
        TRACE(2, sessionId) << "********* Waiting for the browser is ready ";
        return;
    }
    modifyURL(text);
    // fromPhone only keeps bare paths from being tried as files. Text that names the file scheme
    // itself still resolves to a local address and is caught by the test further down.
    const QUrl url = guessUrlFromString(text, fromPhone);
    if (url.toString().isEmpty()) {
        TRACE_W(1, sessionId) << "### The current URL is empty";
        return;
    }
    // The phone's user browses the web, not the files of this host.
    if (fromPhone && (url.isLocalFile() || url.scheme().compare(QLatin1String("qrc"), Qt::CaseInsensitive) == 0)) {
        TRACE_W(1, sessionId) << "### A local address typed on the phone is refused" << url.toString();
        return;
    }
    webview->load(url);
    TRACE(2, sessionId) << "Go to URL" << text;
}

void browser::slt_load()
{
    if (adressEdt->text().isEmpty()) {
        TRACE(0, sessionId) << "Empty adress string";
        return;
    }
    loadPage(adressEdt->text(), true);
}

// ---- page loads ----

void browser::slt_startPage()
{
    // Blocks new loads until slt_finishedPage sets it back.
    pageLoaded = false;
    // The view reports the end of a load after its finish; that value must
    // not pass for progress of this load, or a stalled load is never ended.
    progressValue = 0;
    progressAtTick = 0;
    // The bar shows this load from zero, not where the last one ended.
    progressBar->setValue(0);
    // Another load replaces a dial page still being read.
    dropDialBody();
    if (toolbarOn)
        adressEdt->hide();
    if (progressBarOn)
        progressBar->show();
    // Starting a running timer restarts it, so each load gets its own full period.
    pageTimer.start(PagePeriod);
}

void browser::slt_setProgress(int value)
{
    QPoint position = posInWindow(this, progressBar);
    progressValue = value;
    progressBar->setValue(value);
    // The view reports a load's last progress after its end (also after a
    // cancel): the phone already has the page without the bar.
    if (pageLoaded)
        return;
    // Only the bar is sent, and only at multiples of ten: 40 gives a picture, 37 none. This keeps
    // a long load from filling the frame queue.
    if (progressBarOn && value % 10 == 0)
        emit sgn_ViewChanged(progressBar, &position);
}

void browser::slt_PageProgressTimeout()
{
    // A load that moved since the last tick may go on; one that showed no
    // progress in a whole period is stopped, or it blocks the session.
    if (progressValue != 0 && progressValue != progressAtTick) {
        // Example: at 40 percent on the first tick the load goes on and 40 is remembered; still at
        // 40 on the second, it is stopped after 360 seconds. A load still at 0 on the first tick
        // is stopped after 180.
        progressAtTick = progressValue;
        return;
    }
    progressValue = 0;
    progressAtTick = 0;
    pageTimer.stop();
    // pageLoaded is not touched here; slt_finishedPage sets it when the view reports the end of
    // the load.
    webview->stop();
    TRACE_W(1, sessionId) << "Page loading has been canceled";
}

void browser::slt_finishedPage(bool ok)
{
    progressValue = 0;
    progressAtTick = 0;
    pageTimer.stop();
    // Set before the steps below, since some of them start the next load, which sets it to false
    // again.
    pageLoaded = true;

    if (dialLoadPending) {
        // The view ends a load it handed over as a failure; the page is ours to show.
        dialLoadPending = false;
        // This end and the end of the reply can come in either order; showDialBody waits for both.
        showDialBody();
        return;
    }

    bool aborted = false;
    // A loop that runs once: break leaves the checks and goes straight to the last picture.
    // aborted has no effect beyond the trace line.
    do {
        // A failed load goes one of three ways: exitFlag ends the session, restartFlag marks it
        // with state 2 to be sent home, and otherwise the page the view now has passes through the
        // checks below like a loaded one.
        if (ok) {
            if (webview->url().isEmpty()) {
                TRACE_W(1, sessionId) << "### Empty URL";
                aborted = true;
                break;
            }
            adressEdt->setText(webview->url().toString());
            TRACE(2, sessionId) << "Page has been loaded" << webview->url().toString();
        } else if (exitFlag) {
            slt_Exit();
        } else if (restartFlag) {
            sessionState = 2;
            TRACE_W(1, sessionId) << "### Connection with a web server fails";
            aborted = true;
            break;
        } else {
            TRACE(0, sessionId) << "### Connection with a web server fails";
        }

        if (progressBarOn)
            progressBar->hide();
        if (toolbarOn && addressLineOn)
            adressEdt->show();

        if (webview->url().isEmpty() || webview->url().toString().isEmpty() || !webview->page()) {
            TRACE_W(1, sessionId) << "### URL is empty or webview content is invalid";
            aborted = true;
            break;
        }

        // Lowered because containsPageTag compares with the marker in lower case.
        if (tagFlag && !containsPageTag(webview->page()->mainFrame()->toHtml().toLower())) {
            if (exitFlag)
                slt_Exit();
            else
                sessionState = 2;
            TRACE_W(1, sessionId) << "### a page load fails. Tag was not found.";
            aborted = true;
            break;
        }

        if (isDialAddress(webview->url())) {
            // Lowered here too, as parseXML looks for its tags in lower case. Letters in the
            // number are lowered with the rest.
            const QByteArray number = dialNumber(webview->page()->mainFrame()->toHtml().toLower());
            if (!number.isEmpty()) {
                // The user returns to the page that led to the dial page. The return below skips
                // the picture, so this load sends none of the dial page.
                webview->back();
                sendDialCommand(number);
                return;
            }
        }
    } while (false);

    if (aborted)
        TRACE(0, sessionId) << "Exception is raised";
    emit sgn_ViewChanged();
}

bool browser::isDialAddress(const QUrl &url)
{
    // The last four characters of the whole address decide, in any letter case: "call.XGS" is a
    // dial page, "call.xgs?n=1" is not.
    return url.toString().trimmed().right(4).toLower() == QLatin1String(".xgs");
}

QByteArray browser::dialNumber(const QString &html)
{
    // "NONE" is parseXML's answer for a page without a number. An empty result here makes
    // slt_finishedPage leave the page on the screen and send no command.
    const QString number = parseXML(html);
    if (number.isEmpty() || number == QLatin1String("NONE"))
        return QByteArray();
    const QByteArray bytes = to8Bit(number);
    // Measured after the conversion, since the limit applies to the bytes that are sent.
    if (bytes.size() > MaxDialNumberLength) {
        // The server would drop it; the page stays on the screen instead.
        TRACE_W(1, sessionId) << "### The number of the dial page is too long:" << bytes.size() << "characters";
        return QByteArray();
    }
    return bytes;
}

void browser::slt_unsupportedContent(QNetworkReply *reply)
{
    if (!reply)
        return;
    if (!isDialAddress(reply->url())) {
        // Nothing is downloaded to this host.
        TRACE(0, sessionId) << "Content the view does not show is dropped" << reply->url().toString();
        reply->abort();
        reply->deleteLater();
        return;
    }
    TRACE(2, sessionId) << "Dial page read as sent" << reply->url().toString()
                        << reply->header(QNetworkRequest::ContentTypeHeader).toString();
    dropDialBody();
    // The session owns the reply from now on, so it cannot outlive the slots that read it.
    reply->setParent(this);
    dialReply = reply;
    dialUrl = reply->url();
    // The page may be shown only after two events: the view's end of the load it handed over,
    // which clears this flag, and the end of the reply, which clears dialReply. Whichever comes
    // second passes the test in showDialBody.
    dialLoadPending = true;
    const auto readSome = [this, reply] {
        // A reply that has been replaced or dropped must not add to the body of its successor.
        if (!reply->isOpen() || reply != dialReply)
            return;
        // Asks for one byte more than allowed, and that extra byte is how an overlong page shows:
        // a body of exactly DialPageByteLimit passes, one more aborts the reply.
        dialBody += reply->read(qint64(DialPageByteLimit) + 1 - dialBody.size());
        if (dialBody.size() > DialPageByteLimit) {
            TRACE_W(1, sessionId) << "### The dial page is longer than" << DialPageByteLimit << "bytes";
            reply->abort();
        }
    };
    const auto finish = [this, reply, readSome] {
        // The rest is read while dialReply still points to this reply; after the reset below
        // readSome would ignore it.
        readSome();
        reply->deleteLater();
        if (reply != dialReply)
            return;
        dialReply = nullptr;
        if (reply->error() != QNetworkReply::NoError) {
            TRACE_W(1, sessionId) << "### The dial page could not be read:" << reply->errorString();
            // A partial page is thrown away, also after the abort for length, so no number is
            // taken from a cut text.
            dialBody.clear();
        }
        showDialBody();
    };
    // A finished reply emits no further signal, so its end is handled directly.
    if (reply->isFinished()) {
        finish();
        return;
    }
    connect(reply, &QNetworkReply::readyRead, this, readSome);
    connect(reply, &QNetworkReply::finished, this, finish);
    // A reply that stalls is given up as a stalled load is.
    QTimer::singleShot(PagePeriod, reply, &QNetworkReply::abort);
    // Bytes that came before the connection above have already been announced; they are fetched
    // here.
    readSome();
}

void browser::showDialBody()
{
    // Returns until both the view's load and the reply have ended.
    if (dialLoadPending || dialReply)
        return;
    // Taken out first, because setContent starts a load and slt_startPage then drops whatever is
    // left in dialBody. dialUrl as the base address lets slt_finishedPage recognise the dial page
    // again.
    const QByteArray body = dialBody;
    dialBody.clear();
    if (body.isEmpty()) {
        // Unread: the view shows its own page for the failed load.
        if (progressBarOn)
            progressBar->hide();
        if (toolbarOn && addressLineOn)
            adressEdt->show();
        // slt_finishedPage returned early for this load, so its closing steps and picture are made
        // up for here.
        emit sgn_ViewChanged();
        return;
    }
    // Shown as the page it is; its end takes the way of every page: the
    // marker, the number, the step back.
    webview->setContent(body, QStringLiteral("text/html"), dialUrl);
}

void browser::dropDialBody()
{
    if (dialReply) {
        // dialReply is cleared before the abort, which can emit finished at once. The finish
        // handler then sees a foreign reply, only schedules its deletion and does not show a page.
        QNetworkReply *reply = dialReply;
        dialReply = nullptr;
        reply->abort();
    }
    dialBody.clear();
}

bool browser::containsPageTag(const QString &html)
{
    const QString marker = QString::fromLatin1(PageMarker).toLower();
    // The text must come in lower case, as only the marker is lowered here. A page without content
    // counts as one without the marker.
    if (html.isEmpty())
        return false;
    return html.contains(marker);
}

QString browser::parseXML(const QString &html)
{
    QString result = QStringLiteral("NONE");
    const QString open = QStringLiteral("<directorynumber>");
    const QString close = QStringLiteral("</directorynumber>");
    if (!html.contains(QLatin1String("<phonedial>")) || !html.contains(open) || !html.contains(close))
        return result;
    // The first opening and the first closing tag count: with 1005 between them the result is
    // 1005. If the closing tag stands before the opening one, the rest of the page is taken, and
    // the length test in dialNumber applies to it.
    const int start = html.indexOf(open) + open.size();
    const int end = html.indexOf(close);
    result = end < start ? html.mid(start) : html.mid(start, end - start);
    // The page comes from outside: a few lines of it are enough for the log.
    TRACE_W(1, "") << "XML String :" << html.left(TracedPageLength) << "\nCalling Dn: " << result.left(TracedPageLength);
    return result;
}

void browser::slt_zoomPage(int value)
{
    // The spin box holds percent and the view wants a factor: 150 gives 1.5.
    webview->setZoomFactor(qreal(value) / 100.0);
}

void browser::slt_controlBtnPressed()
{
    // One slot serves three buttons and tells them apart by object name, so renaming one in the
    // form disconnects it silently. sender() is null when the slot is called directly.
    QObject *button = sender();
    if (!button || !pageLoaded)
        return;
    const QString name = button->objectName();
    if (name == QLatin1String("back"))
        webview->back();
    else if (name == QLatin1String("forward"))
        webview->forward();
    else if (name == QLatin1String("reload"))
        webview->reload();
}

// ---- phone input ----

void browser::slt_rfbPointerEvent(int appId, const QString &sid, const POINTEREVENT &event)
{
    if (appId != applicationId || sid != sessionId)
        return;
    // Bit 0 alone decides: set means a press, clear a release. Moves are not told apart.
    const bool down = event.buttonMask & 1;
    const int x = event.x;
    const int y = event.y;
    TRACE(2, sessionId) << QStringLiteral("Pointer Event (x=%1,y=%2) %3\n")
                               .arg(x)
                               .arg(y)
                               .arg(down ? QStringLiteral("Button Down") : QStringLiteral("Button Up"))
                               .toUtf8();
    // A point outside the children is ignored: no focus change and no new picture.
    QWidget *child = childAt(x, y);
    if (!child) {
        TRACE(2, sessionId) << "No widget has been found";
        return;
    }
    // The tap may move the caret, in the page's field as anywhere.
    multiTap.interrupt();
    const QPoint point = child->mapFrom(this, QPoint(x, y));
    TRACE(2, sessionId) << child->metaObject()->className() << child->objectName() << point.x() << point.y()
                        << webview->width() << webview->height();
    // Focus takes effect only in the active window, so the window is activated before the child
    // gets it.
    activateWindow();
    child->setFocus(Qt::OtherFocusReason);
    // The page learns that it has the focus before the tap reaches it, or
    // the focus the tap gives a field is told to the field a second time.
    KeptFocus::tellMoves(this);

    // The three positions are those in the child, in the window and on the screen.
    QMouseEvent mouse(down ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, point, QPointF(x, y),
                      QPointF(mapToGlobal(QPoint(x, y))), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);

    QWebFrame *frame = webview->page() ? webview->page()->mainFrame() : nullptr;
    const int vMax = frame ? frame->scrollBarMaximum(Qt::Vertical) : 0;
    const int hMax = frame ? frame->scrollBarMaximum(Qt::Horizontal) : 0;
    // The page's scroll bars are painted inside the view and are no widgets of their own, so taps
    // on their end arrows are recognised by position, as squares of 16 pixels at the edges.
    if (child == webview && (vMax != 0 || hMax != 0)) {
        const bool hasV = vMax != 0;
        const bool hasH = hMax != 0;
        const int w = webview->width();
        const int h = webview->height();
        // A tap scrolls a tenth of the range, rounded, but at least 20: a range of 1000 gives 100,
        // one of 150 gives 15 and so 20.
        const int vStep = qMax(20, (vMax + 5) / 10);
        const int hStep = qMax(20, (hMax + 5) / 10);
        struct Arrow
        {
            QRect area;
            Qt::Orientation orientation;
            int step;
        };
        QVector<Arrow> arrows;
        if (hasV) {
            arrows.append({QRect(w - 16, 0, 16, 16), Qt::Vertical, -vStep});
            // With both bars the corner belongs to neither, so the lower arrow moves up by another
            // 16: in a view 240 high it starts at 208 instead of 224. The right arrow below
            // follows the same rule.
            arrows.append({QRect(w - 16, hasH ? h - 32 : h - 16, 16, 16), Qt::Vertical, vStep});
        }
        if (hasH) {
            arrows.append({QRect(0, h - 16, 16, 16), Qt::Horizontal, -hStep});
            arrows.append({QRect(hasV ? w - 32 : w - 16, h - 16, 16, 16), Qt::Horizontal, hStep});
        }
        bool inArrow = false;
        for (const Arrow &a : arrows) {
            if (!a.area.contains(point))
                continue;
            // Press and release on an arrow are both kept from the page, but only the press
            // scrolls; otherwise one tap would move it twice.
            inArrow = true;
            if (down) {
                const int max = frame->scrollBarMaximum(a.orientation);
                const int value = qBound(0, frame->scrollBarValue(a.orientation) + a.step, max);
                frame->setScrollBarValue(a.orientation, value);
            }
            break;
        }
        if (!inArrow)
            QApplication::sendEvent(webview, &mouse);
    } else {
        QApplication::sendEvent(child, &mouse);
    }
    emit sgn_ViewChanged();
}

void browser::sendKey(QWidget *focus, int key, const QString &text, bool withRelease)
{
    if (!focus)
        return;
    // sendEvent delivers at once, so a picture taken after this call shows the effect. withRelease
    // serves receivers that act on the release, as a push button does with the space key.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text, false, 1);
    QApplication::sendEvent(focus, &press);
    if (withRelease) {
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text, false, 1);
        QApplication::sendEvent(focus, &release);
    }
}

void browser::frameOf(QWidget *focus)
{
    // Typing in the address field changes only that field, so a small picture is enough. Anywhere
    // else, and without a focus, the whole window is sent, since a page may change in any place.
    if (focus && focus->objectName() == QLatin1String("adressEdt")) {
        QPoint position = posInWindow(this, focus);
        emit sgn_ViewChanged(focus, &position);
    } else {
        emit sgn_ViewChanged();
    }
}

void browser::slt_rfbKeyEvent(int appId, const QString &sid, const KEYEVENT &event)
{
    if (appId != applicationId || sid != sessionId)
        return;
    TRACE(2, sessionId) << QStringLiteral("Client - key %1(%2)")
                               .arg(event.key, 0, 16)
                               .arg(event.downFlag == 1 ? QStringLiteral("down") : QStringLiteral("up"))
                               .toUtf8();
    // Keys act on their release; the message for the press is dropped.
    if (event.downFlag != 0)
        return;
    // Any key that is not a keypad digit ends the multi-tap cycle, so the next digit starts a new
    // character.
    if (MultiTap::keypadDigit(event.key) < 0)
        multiTap.interrupt();

    QWidget *focus = focusWidget();
    // Copied before a key is sent, because the key may move the focus. The exact class name is
    // compared, so a class derived from QLineEdit does not count.
    const QByteArray focusClass = focus ? QByteArray(focus->metaObject()->className()) : QByteArray();
    const auto fullIfLineEdit = [&] {
        if (focusClass == "QLineEdit")
            emit sgn_ViewChanged();
    };
    switch (event.key) {
    case 0x20:
        sendKey(focus, Qt::Key_Space, QStringLiteral(" "), true);
        fullIfLineEdit();
        return;
    case 0xff0d:
        // Space is what clicks a focused push button; other widgets get Return.
        sendKey(focus, focusClass == "QPushButton" ? Qt::Key_Space : Qt::Key_Return, QStringLiteral(" "), true);
        // The key may have ended the session or started a load; the widget lives on until the event loop.
        fullIfLineEdit();
        return;
    case 0xff09:
    case 0xffc1:
        sendKey(focus, Qt::Key_Tab, QString(), false);
        activateWindow();
        // The focus frame has moved from one widget to another, so a picture of one of them would
        // not do.
        emit sgn_ViewChanged();
        return;
    case 0xffc0:
        sendKey(focus, Qt::Key_Backtab, QString(), false);
        activateWindow();
        emit sgn_ViewChanged();
        return;
    case 0xff08:
    case 0xffc4:
        sendKey(focus, Qt::Key_Backspace, QString(QChar(ushort(Qt::Key_Backspace & 0xffff))), false);
        frameOf(focus);
        return;
    case 0xffff:
    case 0xffc6:
        sendKey(focus, Qt::Key_Delete, QString(QChar(ushort(Qt::Key_Delete & 0xffff))), false);
        frameOf(focus);
        return;
    case 0xff51:
        sendKey(focus, Qt::Key_Left, QString(), false);
        frameOf(focus);
        return;
    case 0xff53:
        sendKey(focus, Qt::Key_Right, QString(), false);
        frameOf(focus);
        return;
    case 0xff52:
        sendKey(focus, Qt::Key_Up, QString(), false);
        emit sgn_ViewChanged();
        return;
    case 0xff54:
        sendKey(focus, Qt::Key_Down, QString(), false);
        emit sgn_ViewChanged();
        return;
    case 0xff50:
        sendKey(focus, Qt::Key_Home, QString(), false);
        emit sgn_ViewChanged();
        return;
    case 0xff57:
        sendKey(focus, Qt::Key_End, QString(), false);
        emit sgn_ViewChanged();
        return;
    case 0xffbe:
        // Sends nothing to the page; the key only asks for a fresh whole picture.
        emit sgn_ViewChanged();
        return;
    case 0xffc5:
        slt_Exit();
        return;
    case 0xffc9:
    case 0xffca:
        // Same as the go button, with loadPage itself refusing an empty field.
        loadPage(adressEdt->text(), true);
        return;
    default:
        break;
    }

    // Keys that reach this point are typed as characters. For a keypad digit the code returned
    // depends on the presses before it, and decodeKey may already have erased the last character.
    const int c = mapMultiTapKey(event, focus);
    const QString text(QChar(ushort(c & 0xffff)));
    // Whatever is not in this set is dropped without a picture. The "@" in the group of key 1 is
    // not, so that step of the cycle types nothing.
    static const QRegularExpression filter(QStringLiteral("[A-Za-z0-9*#\\ \\/\\,\\?\\:\\-\\'\\&\\.\\(\\)]{1,}$"));
    if (!filter.match(text).hasMatch()) {
        // A letter of the cycle that is refused stands nowhere to be replaced.
        if (MultiTap::keypadDigit(event.key) >= 0)
            multiTap.notTyped();
        return;
    }
    sendKey(focus, c, text, false);
    frameOf(focus);
}

int browser::mapMultiTapKey(const KEYEVENT &event, QWidget *focus)
{
    const quint32 key = event.key;
    if (key == 0xffaa)
        return '*';
    const int digit = MultiTap::keypadDigit(key);
    if (digit >= 0)
        return decodeKey('0' + digit, Groups[digit], focus);
    // Other keys carry their character as the code itself.
    return int(key);
}

int browser::decodeKey(int digit, const QString &group, QWidget *focus)
{
    // The answer gives the character to type and whether it replaces the one typed last; the
    // caller sends the character, so the old one has to be gone before this returns.
    const MultiTap::Press press = multiTap.press(digit, group, focus, secondsClock());
    // In a line edit the cycle's last character is selected now; in a page
    // it is erased as the page's own field erases.
    if (press.replaces && !qobject_cast<QLineEdit *>(focus) && focus->objectName() == QLatin1String("webview"))
        sendKey(focus, Qt::Key_Backspace, QString(QChar(ushort(Qt::Key_Backspace & 0xffff))), true);
    TRACE(0, sessionId) << to8Bit(QStringLiteral("'") + press.character + QStringLiteral("'"));
    return press.character.unicode();
}

MultiTap::Caret browser::pageCaret(QWidget *target) const
{
    MultiTap::Caret caret;
    if (target != webview || !webview->page())
        return caret;
    // The focused element, within frames of the same origin too; a field is
    // told from another by its place in the documents. A text field's caret
    // is its selection; a rich-text element's is the page's selection, and
    // the character before it that of its text node (a blank typed at the
    // end shows as a no-break space). A frame of another origin shows
    // nothing of its inside. Reading the caret tells the page nothing.
    static const QString script = QStringLiteral(
        "(function(){"
        "function place(n){var p=[];for(;n&&n.parentNode;n=n.parentNode)"
        "p.unshift(Array.prototype.indexOf.call(n.parentNode.childNodes,n));return p.join('.');}"
        "var e=document.activeElement,at=[];"
        "for(;;){var d=null;try{d=e&&e.contentDocument;}catch(x){}"
        "if(!d||!d.activeElement)break;at.push(place(e));e=d.activeElement;}"
        "if(!e)return null;"
        "at.push(place(e));"
        "if(typeof e.value==='string'){"
        "var s,t;try{s=e.selectionStart;t=e.selectionEnd;}catch(x){return null;}"
        "if(typeof s!=='number')return null;"
        "return [at.join('/'),s,s===t&&s>0?e.value.charAt(s-1):'',false];}"
        "if(e.isContentEditable){"
        "var v=e.ownerDocument.defaultView,g=v&&v.getSelection();"
        "if(!g||!g.rangeCount)return null;"
        "var r=g.getRangeAt(0),n=r.startContainer,o=r.startOffset;"
        "if(!e.contains(n))return null;"
        "var p=e.ownerDocument.createRange();p.setStart(e,0);p.setEnd(n,o);"
        "if(n.nodeType!==3&&o>0){n=n.childNodes[o-1];o=n&&n.nodeType===3?n.data.length:0;}"
        "var b=r.collapsed&&n&&n.nodeType===3&&o>0?n.data.charAt(o-1):'';"
        "return [at.join('/'),p.toString().length,b==='\\u00a0'?' ':b,false];}"
        "if(/^i?frame$/i.test(e.tagName))return [at.join('/'),-1,'',true];"
        "return null;"
        "})()");
    const QVariantList found = webview->page()->mainFrame()->evaluateJavaScript(script).toList();
    // The script answers null when there is no readable caret, which converts to an empty list and
    // yields the default Caret. Otherwise the four values are the field's place, the position, the
    // character before it and the unreadable mark. For "ab" with the caret at the end they are the
    // place, 2, "b" and false.
    if (found.size() != 4)
        return caret;
    caret.field = found.at(0).toString();
    caret.position = found.at(1).toInt();
    const QString before = found.at(2).toString();
    // An empty text stands for a selection or a caret at the very start; before then keeps its
    // default.
    if (before.size() == 1)
        caret.before = before.at(0);
    caret.unreadable = found.at(3).toBool();
    return caret;
}

// ---- proxy ----

bool browser::connectToProxy()
{
    // Any mode but "on" leaves the network settings alone and still counts as success.
    if (proxyMode != QLatin1String("on"))
        return true;
    bool ok = false;
    const int port = proxyPort.toInt(&ok, 10);
    proxy.setType(QNetworkProxy::HttpProxy);
    proxy.setHostName(proxyHostName);
    // A port that is no number becomes 0.
    proxy.setPort(ok ? quint16(port) : 0);
    proxy.setUser(proxyUser);
    proxy.setPassword(proxyPassword);
    // This sets the proxy of the whole process, so it holds for the other sessions too and not
    // only for this one.
    QNetworkProxy::setApplicationProxy(proxy);
    TRACE(1, sessionId) << "Connection via Proxy is enabled";
    return true;
}

// ---- framework hooks ----

QWidget *createBrowserSession(int appId, const QString &sessionId, quint8 model, mainWdgtImpl *parent)
{
    // Qt::Window makes the session a window of its own although the parent owns it. The
    // constructor's exception for an unusable model passes through to the caller.
    return new browser(appId, sessionId, model, parent, Qt::Window);
}

bool isBrowserSession(const QObject *object)
{
    // Lets code that knows only QObject pick out the sessions; a null pointer gives false.
    return qobject_cast<const browser *>(object) != nullptr;
}
