#include "appprogram.h"
#include "minihttpserver.h"
#include "multitapcases.h"
#include "browser.h"
#include "fakemainwindow.h"
#include "posinwindow.h"
#include "programdir.h"
#include "strandviewcfg.h"
#include "strandviewwindow.h"
#include "testdatabases.h"
#include "xmldomparsercfg.h"

#include <QBuffer>
#include <QDataStream>
#include <QImage>
#include <QPointer>
#include <QSqlDatabase>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QWebElement>
#include <QWebFrame>
#include <QWebHistory>
#include <QtTest>

// The main window the session widgets hang on, with the phone's input.
class FakeMain : public FakeMainWindow
{
    Q_OBJECT

public slots:
    void slt_SessionDeleted(const QString &) {}

public:
    // A key as the phone reports it: pressed, then released.
    void key(int appId, const QString &sid, quint32 keysym)
    {
        KEYEVENT e;
        e.key = keysym;
        e.downFlag = 1;
        emit sgn_rfbKeyEvent(appId, sid, e);
        e.downFlag = 0;
        emit sgn_rfbKeyEvent(appId, sid, e);
    }
    void tap(int appId, const QString &sid, QPoint p)
    {
        POINTEREVENT e;
        e.x = quint16(p.x());
        e.y = quint16(p.y());
        e.buttonMask = 1;
        emit sgn_rfbPointerEvent(appId, sid, e);
        e.buttonMask = 0;
        emit sgn_rfbPointerEvent(appId, sid, e);
    }
    void cookie(int appId, const QString &ctrl, QString name, QString value)
    {
        emit sgn_rfbSetCookie(appId, ctrl, name, value);
    }
};

namespace {
const int AppId = 3;
const QString Sid = QStringLiteral("10.0.0.5:40001");
const QString Ctrl = QStringLiteral("10.0.0.5:40000");
// The letter groups of keys 0 to 9.
const QStringList Groups{"0 ", "1.:?-&,'()@", "2abcABC", "3defDEF", "4ghiGHI", "5jklJKL", "6mnoMNO", "7pqrsPQRS",
                         "8tuvTUV", "9wxyzWXYZ"};

qint64 fakeNow = 1000;
qint64 fakeClock()
{
    return fakeNow;
}

enum Keysym : quint32 {
    Tab = 0xff09, F3 = 0xffc0, Return = 0xff0d, BackSpace = 0xff08, Right = 0xff53, End = 0xff50 + 7, F8 = 0xffc5, F12 = 0xffc9
};

struct Frame
{
    QPoint pos;
    QImage image;
};

Frame frameOf(const QByteArray &body, int sessionLength)
{
    QDataStream in(body.mid(sessionLength, 8));
    qint32 x = 0;
    qint32 y = 0;
    in >> x >> y;
    return {QPoint(x, y), QImage::fromData(body.mid(sessionLength + 8), "PNG")};
}
}

class tst_BrowserSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sizeAndFirstFrame_data();
    void sizeAndFirstFrame();
    void unservableModelFails();
    void homePageByNumber_data();
    void homePageByNumber();
    void cookiesOfOthersAreIgnored();
    void cookiesWaitForTheControlSession();
    void toolbarFollowsTheGroup();
    void urlRewriting_data();
    void urlRewriting();
    void phoneMayNotOpenLocalFiles();
    void frameQueueStaysBounded();
    void pageLoadsStreamFramesAndDialLinksDial();
    void progressFramesAtTens_data();
    void progressFramesAtTens();
    void dialPages_data();
    void dialPages();
    void dialPageBound_data();
    void dialPageBound();
    void loadPolicy();
    void stalledLoadIsCancelled_data();
    void stalledLoadIsCancelled();
    void scrollArrows();
    void scrollStep_data();
    void scrollStep();
    void keysNavigate();
    void everyPhoneSeesItsOwnCaret();
    void framesLeaveThePagesFocusAlone_data();
    void framesLeaveThePagesFocusAlone();
    void aPhoneTapLeavesTheDesktopsFocus();
    void aPageSeesOneFocusAndOneBlurPerMove();
    void aPopupLeavesThePagesFocus();
    void multiTap();
    void multiTapCasesInTheAddressLine_data();
    void multiTapCasesInTheAddressLine();
    void multiTapCasesInAPage_data();
    void multiTapCasesInAPage();
    void multiTapReadsEveryKindOfField_data();
    void multiTapReadsEveryKindOfField();
    void multiTapInThePageErasesOnlyItsOwnCharacter();
    void multiTapInAPageGoesOnOnlyInItsField_data();
    void multiTapInAPageGoesOnOnlyInItsField();
    void multiTapStopsReplacingAtALoad();
    void exitKeyEndsTheSession();
    void schedulerStartsTenPerTick();
    void schedulerPacesRestartsAndStatusLine();

private:
    browser *session(int model = 4, const QString &sid = Sid);
    void addGroups(const QString &sql);
    // Loads a page of the web server into the session's view; false when it never ends.
    bool loads(browser *b, const char *path);
    // Where on the session's screen an element of its page has its centre.
    static QPoint centreOf(browser *b, const char *selector, QWebFrame *frame = nullptr);
    // The value of a field of the session's page.
    static QString valueOf(browser *b, const char *id);
    // Loads a page with a field "a" of a kind, taps it and tells how to
    // fill and read it, and which frame holds it.
    void pageField(const QString &kind, MultiTapField *field, QWebFrame **inFrame);

    QScopedPointer<QTemporaryDir> m_dir;
    QScopedPointer<FakeMain> m_main;
    MiniHttpServer m_web;
    // Another origin: the same host on another port.
    MiniHttpServer m_other;
};

void tst_BrowserSession::initTestCase()
{
    initStrandviewResources();
    AppProgram program;
    fillStrandviewProgram(program);
    setAppProgram(program);
    browser::secondsClock = fakeClock;
    QVERIFY(m_web.listen(QHostAddress::LocalHost));
    m_web.pages["/"] = "<html><body><p>home</p><a id='dial' href='/call.xgs'>call</a>"
                       "<a id='other' href='/other'>other</a></body></html>";
    m_web.stalled.insert("/stall");
    m_web.pages["/marked"] = "<html><body><!-- STRANDVIEW PAGE --><p>marked</p></body></html>";
    m_web.pages["/other"] = "<html><body><p>other page</p></body></html>";
    m_web.pages["/call.xgs"] = "<html><body><PhoneDial><DirectoryNumber>4711</DirectoryNumber></PhoneDial></body></html>";
    m_web.pages["/halted"] = "<html><body>" + QByteArray(20000, 'x') + "</body></html>";
    m_web.halted.insert("/halted");
    // Counts the field's focus and blur; a blur with text leaves the page.
    m_web.pages["/focus"] = "<html><body><form action='/left'><input id='f' name='q' "
                            "onfocus='window.focused=(window.focused||0)+1' "
                            "onblur='window.blurred=(window.blurred||0)+1;if(this.value)this.form.submit()'>"
                            "</form></body></html>";
    // Two fields count what they are told.
    m_web.pages["/fields"] =
        "<html><body style='margin:0'><input id='a' style='width:200px'><br><input id='b' value='hello' "
        "style='width:200px'><script>window.n={};function count(t,k){t.addEventListener(k,function(){"
        "var key=t.id+' '+k;n[key]=(n[key]||0)+1;});}"
        "['a','b'].forEach(function(id){['focus','blur','input'].forEach(function(k){"
        "count(document.getElementById(id),k);});});</script></body></html>";
    // A list, shown in a popup.
    m_web.pages["/select"] = "<html><body style='margin:0'><select id='s' style='width:200px'>"
                             "<option>one</option><option>two</option></select></body></html>";
    // Fields whose caret is read otherwise: a rich-text element, a field
    // that turns what is typed into capitals, and the two fields of another
    // origin's page in a frame.
    m_web.pages["/editable"] = "<html><body style='margin:0'><div id='a' contenteditable='true' "
                               "style='width:200px;height:20px'></div></body></html>";
    m_web.pages["/capitals"] = "<html><body style='margin:0'><input id='a' style='width:200px' oninput="
                               "'var s=this.selectionStart;this.value=this.value.toUpperCase();"
                               "this.setSelectionRange(s,s)'></body></html>";
    QVERIFY(m_other.listen(QHostAddress::LocalHost));
    m_other.pages["/fields"] = m_web.pages["/fields"];
    m_web.pages["/framed"] = "<html><body style='margin:0'><iframe src='" + m_other.url("/fields").toLatin1()
                             + "' style='border:0;width:300px;height:80px'></iframe></body></html>";
    // A field that its page focuses as it loads, its caret after the text.
    m_other.pages["/focus"] = "<html><body style='margin:0'><input id='a' value='hello'><script>"
                              "var a=document.getElementById('a');a.focus();a.setSelectionRange(5,5)"
                              "</script></body></html>";
    m_web.pages["/framedfocus"] = QByteArray(m_web.pages["/framed"]).replace("/fields", "/focus");
}

void tst_BrowserSession::init()
{
    proxyMode = QStringLiteral("off");
    tagFlag = exitFlag = restartFlag = false;
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    QVERIFY(TestDatabases::create(m_dir->path(), "strandview.db", "strandview.sql"));
    setProgramDir(m_dir->path());
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "local_db");
    db.setDatabaseName(m_dir->filePath("strandview.db"));
    QVERIFY(db.open());
    m_main.reset(new FakeMain);
}

void tst_BrowserSession::cleanup()
{
    m_main.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QSqlDatabase::database("local_db").close();
    QSqlDatabase::removeDatabase("local_db");
}

browser *tst_BrowserSession::session(int model, const QString &sid)
{
    auto *b = new browser(AppId, sid, quint8(model), m_main.data(), Qt::Window);
    emit m_main->sgn_ctrlSessionId(AppId, sid, Ctrl);
    return b;
}

void tst_BrowserSession::addGroups(const QString &sql)
{
    QVERIFY(TestDatabases::exec(m_dir->filePath("strandview.db"), "DELETE FROM Urls; DELETE FROM DNs;" + sql));
}

bool tst_BrowserSession::loads(browser *b, const char *path)
{
    QSignalSpy finished(b->webview, &QWebView::loadFinished);
    b->webview->load(QUrl(m_web.url(path)));
    return finished.wait(10000);
}

QPoint tst_BrowserSession::centreOf(browser *b, const char *selector, QWebFrame *frame)
{
    if (!frame)
        frame = b->webview->page()->mainFrame();
    return b->webview->mapTo(b, frame->geometry().topLeft() + frame->findFirstElement(selector).geometry().center());
}

QString tst_BrowserSession::valueOf(browser *b, const char *id)
{
    return b->webview->page()->mainFrame()
        ->evaluateJavaScript(QString("document.getElementById('%1').value").arg(id))
        .toString();
}

void tst_BrowserSession::sizeAndFirstFrame_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("style");
    QTest::newRow("model 1 is 255 high") << 1 << QSize(320, 255) << "#eef3f8";
    QTest::newRow("model 2") << 2 << QSize(298, 168) << "white";
    QTest::newRow("model 3") << 3 << QSize(240, 160) << "white";
    QTest::newRow("model 5 colour styles") << 5 << QSize(320, 240) << "#eef3f8";
}

void tst_BrowserSession::sizeAndFirstFrame()
{
    QFETCH(int, model);
    QFETCH(QSize, size);
    QFETCH(QString, style);
    // Model 1's own row says 300: the 2007 screen is 255 high whatever the table holds.
    QVERIFY(TestDatabases::exec(m_dir->filePath("strandview.db"), "UPDATE Models SET ScrHeight = 300 WHERE Id = 1"));
    browser *b = session(model);
    QCOMPARE(b->size(), size);
    QVERIFY(b->styleSheet().contains(style));
    QVERIFY(b->adressEdt->styleSheet().contains("QLineEdit"));

    // The first frame waits for the start: then it is the whole screen at (0, 0).
    QCOMPARE(b->queuedFrames().size(), 1);
    QTest::qWait(250);
    QVERIFY(m_main->messages(1, FRAMEBUFFERUPDATE).isEmpty());
    b->startSession();
    QCOMPARE(b->sessionState, 1);
    const auto accept = m_main->messages(0, CMD_ACCEPT_COOKIES);
    QCOMPARE(accept.size(), 1);
    QCOMPARE(accept[0].body, Ctrl.toLatin1());
    QCOMPARE(accept[0].header.SessionLength, quint32(Ctrl.size()));
    QCOMPARE(int(accept[0].header.setType), model);

    QTRY_COMPARE(m_main->messages(1, FRAMEBUFFERUPDATE).size(), 1);
    const auto frame = m_main->messages(1, FRAMEBUFFERUPDATE).first();
    QCOMPARE(frame.header.SessionLength, quint32(Sid.size()));
    QCOMPARE(frame.header.msgLength, quint32(frame.body.size()));
    QVERIFY(frame.body.startsWith(Sid.toLatin1()));
    const Frame f = frameOf(frame.body, Sid.size());
    QCOMPARE(f.pos, QPoint(0, 0));
    QCOMPARE(f.image.size(), size);
    // An empty queue sends nothing.
    QVERIFY(!b->sendNextFrame());
}

void tst_BrowserSession::unservableModelFails()
{
    QVERIFY(TestDatabases::exec(m_dir->filePath("strandview.db"),
                                "INSERT INTO Models (Id, Model, ScrWidth, ScrHeight) VALUES (7, 'x', 320, 240)"));
    for (int model : {7, 9}) {
        bool thrown = false;
        try {
            session(model);
        } catch (bool) {
            thrown = true;
        }
        QVERIFY2(thrown, qPrintable(QString::number(model)));
    }
    QVERIFY(m_main->findChildren<browser *>().isEmpty());
    QVERIFY(m_main->sent.isEmpty());
}

void tst_BrowserSession::homePageByNumber_data()
{
    QTest::addColumn<QString>("dn");
    QTest::addColumn<QString>("home");
    // Groups: 1 default; 2 the number 0123; 3 the range 1 to 10; 4 the number 5
    // (a later group than the range that also holds 5); 5 the range 200 to 300
    // with the number appended.
    QTest::newRow("exact number, leading zero stored") << "123" << "http://127.0.0.1:9/exact";
    QTest::newRow("exact number as stored") << "0123" << "http://127.0.0.1:9/exact";
    QTest::newRow("range, lower bound") << "1" << "http://127.0.0.1:9/range";
    QTest::newRow("lower id wins over a later exact number") << "5" << "http://127.0.0.1:9/range";
    QTest::newRow("range, upper bound") << "10" << "http://127.0.0.1:9/range";
    QTest::newRow("outside every entry") << "11" << "http://127.0.0.1:9/default";
    QTest::newRow("star never matches") << "12*" << "http://127.0.0.1:9/default";
    QTest::newRow("statement text stays a value") << "1) OR (1=1" << "http://127.0.0.1:9/default";
    QTest::newRow("number appended") << "250" << "http://127.0.0.1:9/dnpage?PrimeryDN=250";
    QTest::newRow("blanks around the number are no part of it") << " 250 " << "http://127.0.0.1:9/dnpage?PrimeryDN=250";
    QTest::newRow("blanks around an exact number") << "\t0123 " << "http://127.0.0.1:9/exact";
}

void tst_BrowserSession::homePageByNumber()
{
    QFETCH(QString, dn);
    QFETCH(QString, home);
    addGroups("INSERT INTO Urls (Id, Name, Url, Selected) VALUES (1, 'd', 'http://127.0.0.1:9/default', 1),"
              " (2, 'e', 'http://127.0.0.1:9/exact', 0), (3, 'r', 'http://127.0.0.1:9/range', 0),"
              " (4, 'l', 'http://127.0.0.1:9/later', 0);"
              "INSERT INTO Urls (Id, Name, Url, modifyUrl) VALUES (5, 'm', 'http://127.0.0.1:9/dnpage', 1);"
              "INSERT INTO DNs (Group_Id, DN, Range, minDN, maxDN) VALUES (2, '0123', 0, NULL, NULL),"
              " (3, NULL, 1, '1', '10'), (4, '5', 0, NULL, NULL), (5, NULL, 1, '200', '300');");
    browser *b = session();
    b->startSession();
    QVERIFY(b->cookieTimer.isActive());
    m_main->cookie(AppId, Ctrl, "PrimeDN", dn);
    QVERIFY(!b->cookieTimer.isActive());
    QCOMPARE(b->primeDN, dn.trimmed());
    QCOMPARE(b->homeUrl.toString(QUrl::FullyEncoded), home);
    QCOMPARE(b->webview->page()->mainFrame()->requestedUrl().toString(QUrl::FullyEncoded), home);
}

void tst_BrowserSession::cookiesOfOthersAreIgnored()
{
    addGroups("INSERT INTO Urls (Id, Url, Selected, modifyUrl) VALUES (1, 'http://127.0.0.1:9/default', 1, 1);");
    browser *b = session();
    b->startSession();
    m_main->cookie(AppId + 1, Ctrl, "PrimeDN", "123");
    m_main->cookie(AppId, "10.0.0.9:1", "PrimeDN", "123");
    m_main->cookie(AppId, Ctrl, "primedn", "123");
    m_main->cookie(AppId, Ctrl, "PrimeDN", "   ");
    QVERIFY(b->primeDN.isEmpty());
    QVERIFY(b->cookieTimer.isActive());

    // A session that does not know its control session yet takes no cookie.
    browser *early = new browser(AppId, "10.0.0.6:1", 4, m_main.data(), Qt::Window);
    m_main->cookie(AppId, QString(), "PrimeDN", "123");
    QVERIFY(early->primeDN.isEmpty());

    // The wait ends with the default group; the number is appended empty.
    b->slt_CookieTimeout();
    QVERIFY(!b->cookieTimer.isActive());
    QCOMPARE(b->homeUrl.toString(), QString("http://127.0.0.1:9/default?PrimeryDN="));
    QCOMPARE(b->webview->page()->mainFrame()->requestedUrl().toString(), QString("http://127.0.0.1:9/default?PrimeryDN="));
}

void tst_BrowserSession::cookiesWaitForTheControlSession()
{
    addGroups(QString("INSERT INTO Urls (Id, Url, Selected) VALUES (1, 'http://127.0.0.1:9/default', 1),"
                      " (2, '%1', 0); INSERT INTO DNs (Group_Id, DN) VALUES (2, '42');").arg(m_web.url("/other")));
    // Started before the server named its control session: nothing is asked yet.
    browser *b = new browser(AppId, Sid, 4, m_main.data(), Qt::Window);
    b->startSession();
    QCOMPARE(b->sessionState, 1);
    QVERIFY(m_main->messages(0, CMD_ACCEPT_COOKIES).isEmpty());
    QVERIFY(b->cookieTimer.isActive());

    // The id arrives: the cookies are asked for with it, and the number's page follows.
    emit m_main->sgn_ctrlSessionId(AppId, Sid, Ctrl);
    const auto accept = m_main->messages(0, CMD_ACCEPT_COOKIES);
    QCOMPARE(accept.size(), 1);
    QCOMPARE(accept[0].body, Ctrl.toLatin1());
    QCOMPARE(accept[0].header.SessionLength, quint32(Ctrl.size()));
    QVERIFY(b->cookieTimer.isActive());
    QSignalSpy finished(b->webview, &QWebView::loadFinished);
    m_main->cookie(AppId, Ctrl, "PrimeDN", "42");
    QVERIFY(finished.wait(10000));
    QCOMPARE(b->webview->url().toString(), m_web.url("/other"));
    QVERIFY(!b->cookieTimer.isActive());

    // A session not yet started asks when the scheduler starts it.
    browser *waiting = new browser(AppId, "10.0.0.6:1", 4, m_main.data(), Qt::Window);
    emit m_main->sgn_ctrlSessionId(AppId, "10.0.0.6:1", "10.0.0.6:2");
    QCOMPARE(m_main->messages(0, CMD_ACCEPT_COOKIES).size(), 1);
    waiting->startSession();
    QCOMPARE(m_main->messages(0, CMD_ACCEPT_COOKIES).size(), 2);
    QCOMPARE(m_main->messages(0, CMD_ACCEPT_COOKIES).last().body, QByteArray("10.0.0.6:2"));
}

void tst_BrowserSession::toolbarFollowsTheGroup()
{
    addGroups("INSERT INTO Urls (Id, Url, Selected, ToolbarLocation, addressLine, homeBtn, backBtn, ZoomFactor,"
              " ZoomValue) VALUES (1, '', 1, 0, 0, 0, 0, 0, 250),"
              " (2, 'http://127.0.0.1:9/two', 0, 1, 1, 1, 2, 0, 70);"
              "INSERT INTO DNs (Group_Id, DN) VALUES (2, '42');");
    browser *b = session();
    b->startSession();
    b->slt_CookieTimeout();
    // Default group: no URL, no elements, the (empty) row below the page.
    QVERIFY(b->homeUrl.isEmpty());
    QCOMPARE(b->verticalLayout->direction(), QBoxLayout::BottomToTop);
    QVERIFY(!b->toolbarOn);
    for (QWidget *w : std::initializer_list<QWidget *>{b->back, b->home, b->adressEdt, b->spinBox})
        QVERIFY(w->isHidden());
    QCOMPARE(b->spinBox->value(), 200);
    QVERIFY(qAbs(b->webview->zoomFactor() - 2.0) < 1e-6);

    // A later group only hides: what the default hid stays hidden.
    m_main->cookie(AppId, Ctrl, "PrimeDN", "42");
    QVERIFY(b->toolbarOn);
    QVERIFY(b->addressLineOn);
    QVERIFY(b->home->isHidden());
    QVERIFY(b->back->isHidden()); // stored as 2: off
    QCOMPARE(b->verticalLayout->direction(), QBoxLayout::BottomToTop);
    QCOMPARE(b->spinBox->value(), 70);
    QVERIFY(qAbs(b->webview->zoomFactor() - 0.7) < 1e-6);
}

void tst_BrowserSession::urlRewriting_data()
{
    QTest::addColumn<bool>("append");
    QTest::addColumn<QString>("dn");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("url");
    QTest::newRow("off: unchanged") << false << "123" << "http://h.test/p" << "http://h.test/p";
    QTest::newRow("first parameter") << true << "123" << "http://h.test/p" << "http://h.test/p?PrimeryDN=123";
    QTest::newRow("further parameter") << true << "123" << "http://h.test/p?a=1" << "http://h.test/p?a=1&PrimeryDN=123";
    QTest::newRow("already there") << true << "123" << "http://h.test/p?PrimeryDN=9" << "http://h.test/p?PrimeryDN=9";
    QTest::newRow("no number yet") << true << "" << "http://h.test/" << "http://h.test/?PrimeryDN=";
    QTest::newRow("hash, ampersand, equals stay in the value")
        << true << "12#&x=1" << "http://h.test/p" << "http://h.test/p?PrimeryDN=12%23%26x%3D1";
    QTest::newRow("blank and slash stay in the value")
        << true << " 1/2 " << "http://h.test/p" << "http://h.test/p?PrimeryDN=%201%2F2%20";
    QTest::newRow("host with a dot gets http") << false << "" << "  example.test/x " << "http://example.test/x";
    QTest::newRow("ftp host in any case") << false << "" << "FTP.example.test" << "ftp://ftp.example.test";
    QTest::newRow("word, colon, port is a scheme") << false << "" << "intranet:8080" << "intranet:8080";
    QTest::newRow("bare word gets http") << false << "" << "intranet" << "http://intranet";
}

void tst_BrowserSession::urlRewriting()
{
    QFETCH(bool, append);
    QFETCH(QString, dn);
    QFETCH(QString, text);
    QFETCH(QString, url);
    browser *b = session();
    b->modifyUrl = append;
    b->primeDN = dn;
    QString rewritten = text;
    b->modifyURL(rewritten);
    const QUrl result = b->guessUrlFromString(rewritten);
    QCOMPARE(result.toString(QUrl::FullyEncoded), url);
    if (append && !text.contains("PrimeryDN")) {
        // The number is one parameter's value and nothing more.
        QVERIFY(result.fragment().isEmpty());
        QCOMPARE(QUrlQuery(result).queryItemValue("PrimeryDN", QUrl::FullyDecoded), dn);
    }
}

void tst_BrowserSession::phoneMayNotOpenLocalFiles()
{
    QFile file(m_dir->filePath("secret.html"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<html>local</html>");
    file.close();
    browser *b = session();
    // The administrator's home page may be a local file.
    QCOMPARE(b->guessUrlFromString(file.fileName()), QUrl::fromLocalFile(file.fileName()));
    QWebFrame *frame = b->webview->page()->mainFrame();
    b->loadPage("file://" + file.fileName(), true);
    QVERIFY(frame->requestedUrl().isEmpty());
    // A bare path typed on the phone is a web address, never the local file.
    b->loadPage(file.fileName(), true);
    QVERIFY(!frame->requestedUrl().isLocalFile());
}

void tst_BrowserSession::frameQueueStaysBounded()
{
    browser *b = session();
    QPoint pos(5, 7);
    for (int i = 0; i < 12; ++i)
        emit b->sgn_ViewChanged(b->adressEdt, &pos);
    // The constructor's whole screen and snapshots 1 and 2 went; the trim
    // runs before the append.
    QVector<QByteArray> frames = b->queuedFrames();
    QCOMPARE(frames.size(), browser::FrameQueueLimit + 1);
    QCOMPARE(frameOf(frames.first(), 0).pos, pos);
    // A whole screen supersedes everything queued.
    emit b->sgn_ViewChanged();
    frames = b->queuedFrames();
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frameOf(frames.first(), 0).image.size(), b->size());
}

void tst_BrowserSession::pageLoadsStreamFramesAndDialLinksDial()
{
    addGroups(QString("INSERT INTO Urls (Id, Url, Selected, addressLine, backBtn, ProgressBar) VALUES "
                      "(1, '%1', 1, 1, 1, 1);").arg(m_web.url("/")));
    browser *b = session();
    b->startSession();
    int barFrames = 0;
    connect(b, &browser::sgn_ViewChanged, this, [&](QWidget *child, QPoint *pos) {
        if (child == b->progressBar && pos && *pos == posInWindow(b, b->progressBar))
            ++barFrames;
    });
    QSignalSpy finished(b->webview, &QWebView::loadFinished);
    m_main->cookie(AppId, Ctrl, "PrimeDN", "77");
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.first().first().toBool(), true);
    QVERIFY(b->pageLoaded);
    QCOMPARE(b->adressEdt->text(), m_web.url("/"));
    QVERIFY(!b->adressEdt->isHidden());
    QVERIFY(b->progressBar->isHidden());

    // Progress asks for frames of the bar alone (a later whole screen
    // supersedes those still queued); the finished page sends the whole screen.
    QVERIFY(barFrames >= 1);
    QTRY_VERIFY(b->queuedFrames().isEmpty());
    const auto frames = m_main->messages(1, FRAMEBUFFERUPDATE);
    QCOMPARE(frameOf(frames.last().body, Sid.size()).image.size(), b->size());

    // A tap on the dial link: the phone is told to dial, the view steps back.
    const QRect link = b->webview->page()->mainFrame()->findFirstElement("#dial").geometry();
    QVERIFY(!link.isEmpty());
    finished.clear();
    m_main->tap(AppId, Sid, b->webview->mapTo(b, link.center()));
    QTRY_COMPARE(m_main->messages(0, CMD_DIAL).size(), 1);
    const auto dial = m_main->messages(0, CMD_DIAL).first();
    QCOMPARE(dial.header.SessionLength, quint32(Ctrl.size()));
    QCOMPARE(dial.body, Ctrl.toLatin1() + "4711");
    QTRY_COMPARE(b->webview->url().toString(), m_web.url("/"));

    // Under "-restart" a failed load marks the session for the scheduler.
    restartFlag = true;
    finished.clear();
    b->webview->load(QUrl("http://127.0.0.1:1/refused"));
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.first().first().toBool(), false);
    QCOMPARE(b->sessionState, 2);
    b->restart();
    QCOMPARE(b->sessionState, 1);
    QTRY_COMPARE(b->webview->url().toString(), m_web.url("/"));
}

void tst_BrowserSession::progressFramesAtTens_data()
{
    QTest::addColumn<bool>("barOn");
    QTest::addColumn<int>("frames");
    QTest::newRow("bar shown: 10, 40 and 100") << true << 3;
    QTest::newRow("bar hidden: none") << false << 0;
}

void tst_BrowserSession::progressFramesAtTens()
{
    QFETCH(bool, barOn);
    QFETCH(int, frames);
    browser *b = session();
    b->progressBarOn = barOn;
    b->slt_startPage(); // a load is under way
    b->progressBar->show();
    QList<int> framed;
    int elsewhere = 0;
    connect(b, &browser::sgn_ViewChanged, this, [&](QWidget *child, QPoint *pos) {
        if (child == b->progressBar && pos && *pos == posInWindow(b, b->progressBar))
            framed << b->progressBar->value();
        else
            ++elsewhere;
    });
    for (int value : {5, 10, 37, 40, 99, 100})
        b->slt_setProgress(value);
    QCOMPARE(framed.size(), frames);
    QCOMPARE(elsewhere, 0);
    if (barOn)
        QCOMPARE(framed, (QList<int>{10, 40, 100}));
    QCOMPARE(b->progressValue, 100);
    QCOMPARE(b->progressBar->value(), 100);
}

void tst_BrowserSession::dialPages_data()
{
    const auto dial = [](const QByteArray &number) {
        return "<html><body><PhoneDial><DirectoryNumber>" + number + "</DirectoryNumber></PhoneDial></body></html>";
    };
    const QByteArray html = "text/html";
    const QByteArray bytes = "application/octet-stream";
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QByteArray>("dialled");
    QTest::newRow("dial page") << QByteArray("/d.xgs") << html << dial("4711") << QByteArray("4711");
    QTest::newRow("suffix in capitals") << QByteArray("/d.XGS") << html << dial("4711") << QByteArray("4711");
    QTest::newRow("query behind the suffix") << QByteArray("/d.xgs?a=1") << html << dial("4711") << QByteArray();
    QTest::newRow("no dot before xgs") << QByteArray("/dxgs") << html << dial("4711") << QByteArray();
    QTest::newRow("longer suffix") << QByteArray("/d.xgsx") << html << dial("4711") << QByteArray();
    QTest::newRow("blanks around the number go with it")
        << QByteArray("/d.xgs") << html << dial(" 12 ") << QByteArray(" 12 ");
    QTest::newRow("without the dial tag")
        << QByteArray("/d.xgs") << html << QByteArray("<directorynumber>12</directorynumber>") << QByteArray();
    QTest::newRow("63 characters") << QByteArray("/d.xgs") << html << dial(QByteArray(63, '7')) << QByteArray(63, '7');
    QTest::newRow("64 characters are refused") << QByteArray("/d.xgs") << html << dial(QByteArray(64, '7'))
                                               << QByteArray();
    QTest::newRow("served as bytes") << QByteArray("/d.xgs") << bytes << dial("4711") << QByteArray("4711");
    QTest::newRow("served with an unknown type")
        << QByteArray("/d.xgs") << QByteArray("application/x-xgs") << dial("4711") << QByteArray("4711");
    QTest::newRow("bytes, 63 characters") << QByteArray("/d.xgs") << bytes << dial(QByteArray(63, '7'))
                                          << QByteArray(63, '7');
    QTest::newRow("bytes without the dial tag")
        << QByteArray("/d.xgs") << bytes << QByteArray("<directorynumber>12</directorynumber>") << QByteArray();
    QTest::newRow("bytes, another suffix") << QByteArray("/d.bin") << bytes << dial("4711") << QByteArray();
}

// Under "-restart", so that a dial page taken for a failed load would show.
void tst_BrowserSession::dialPages()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, page);
    QFETCH(QByteArray, dialled);
    const QByteArray served = path.split('?').first();
    m_web.pages[served] = page;
    m_web.types[served] = type;
    restartFlag = true;
    browser *b = session();
    b->startSession();
    QSignalSpy finished(b->webview, &QWebView::loadFinished);
    b->webview->load(QUrl(m_web.url("/")));
    QVERIFY(finished.wait(10000));
    QVERIFY(finished.first().first().toBool());

    finished.clear();
    b->webview->load(QUrl(m_web.url(path.constData())));
    QVERIFY(finished.wait(10000));
    QVERIFY(m_web.requested.contains(path));
    m_web.pages.remove(served);
    m_web.types.remove(served);
    const bool shown = type == "text/html";
    if (!dialled.isEmpty()) {
        QTRY_COMPARE(m_main->messages(0, CMD_DIAL).size(), 1);
        const auto dial = m_main->messages(0, CMD_DIAL).first();
        QCOMPARE(dial.body, Ctrl.toLatin1() + dialled);
        QCOMPARE(dial.header.SessionLength, quint32(Ctrl.size()));
        // Back on the page the dial page came from: a shown one steps back,
        // one the view would not show never left it.
        QTRY_COMPARE(b->webview->url().toString(), m_web.url("/"));
        QTRY_VERIFY(b->pageLoaded);
        QCOMPARE(b->sessionState, 1);
    } else {
        if (shown) {
            // Shown like any page.
            QVERIFY(finished.first().first().toBool());
        } else if (browser::isDialAddress(QUrl(m_web.url(path.constData())))) {
            // Read and shown as the page it is.
            QTRY_VERIFY(b->webview->page()->mainFrame()->toHtml().contains("<directorynumber>12"));
            QTRY_VERIFY(b->pageLoaded);
        } else {
            // Not a dial page: a load the view does not show fails as before.
            QCOMPARE(b->sessionState, 2);
            return;
        }
        QCOMPARE(b->webview->url().toString(), m_web.url(path.constData()));
        QCOMPARE(b->sessionState, 1);
        QVERIFY(m_main->messages(0, CMD_DIAL).isEmpty());
    }
}

void tst_BrowserSession::dialPageBound_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("dials");
    QTest::newRow("1 MiB is read") << browser::DialPageByteLimit << true;
    QTest::newRow("a byte more is not") << browser::DialPageByteLimit + 1 << false;
}

// A dial page the view does not show is read up to its bound; the number
// stands at its head, so only the bound keeps a longer one from dialling.
void tst_BrowserSession::dialPageBound()
{
    QFETCH(int, size);
    QFETCH(bool, dials);
    QByteArray page = "<html><body><PhoneDial><DirectoryNumber>4711</DirectoryNumber></PhoneDial><p>";
    const QByteArray tail = "</p></body></html>";
    page += QByteArray(size - page.size() - tail.size(), 'x') + tail;
    QCOMPARE(page.size(), size);
    m_web.pages["/big.xgs"] = page;
    m_web.types["/big.xgs"] = "application/octet-stream";
    browser *b = session();
    b->startSession();
    QSignalSpy finished(b->webview, &QWebView::loadFinished);
    b->webview->load(QUrl(m_web.url("/")));
    QVERIFY(finished.wait(10000));
    int wholeFrames = 0;
    connect(b, &browser::sgn_ViewChanged, this, [&](QWidget *child, QPoint *) { wholeFrames += child ? 0 : 1; });
    if (!dials)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("The dial page is longer than 1048576 bytes"));
    b->webview->load(QUrl(m_web.url("/big.xgs")));
    // The session is done with the page once it has sent the screen (after
    // a dial, that of the page it came back to).
    QTRY_VERIFY_WITH_TIMEOUT(wholeFrames > 0 && b->pageLoaded, 20000);
    m_web.pages.remove("/big.xgs");
    m_web.types.remove("/big.xgs");
    const auto dialled = m_main->messages(0, CMD_DIAL);
    QCOMPARE(dialled.size(), dials ? 1 : 0);
    if (dials)
        QCOMPARE(dialled.first().body, Ctrl.toLatin1() + "4711");
}

void tst_BrowserSession::loadPolicy()
{
    QPointer<browser> b = session();
    b->startSession();
    QSignalSpy finished(b->webview, &QWebView::loadFinished);
    const auto load = [&](const char *path) {
        finished.clear();
        b->webview->load(QUrl(m_web.url(path)));
        return finished.wait(10000);
    };

    // "-tag": a page must carry the marker, in any letter case.
    tagFlag = true;
    QVERIFY(load("/marked"));
    QCOMPARE(b->sessionState, 1);
    QVERIFY(load("/other"));
    QCOMPARE(b->sessionState, 2);
    // A dial page without the marker dials nothing.
    b->sessionState = 1;
    QVERIFY(load("/call.xgs"));
    QCOMPARE(b->sessionState, 2);
    QVERIFY(m_main->messages(0, CMD_DIAL).isEmpty());
    tagFlag = false;

    // Without switches a failure is only traced.
    b->sessionState = 1;
    finished.clear();
    b->webview->load(QUrl("http://127.0.0.1:1/refused"));
    QVERIFY(finished.wait(10000));
    QCOMPARE(b->sessionState, 1);

    // "-exit" wins over "-restart": the session ends and tells the server.
    exitFlag = restartFlag = true;
    finished.clear();
    b->webview->load(QUrl("http://127.0.0.1:1/refused"));
    QVERIFY(finished.wait(10000));
    QCOMPARE(m_main->messages(1, MSG_SESSIONCLOSED).size(), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(b.isNull());
}

void tst_BrowserSession::stalledLoadIsCancelled_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("progressed");
    QTest::newRow("no answer") << QByteArray("/stall") << false;
    QTest::newRow("half an answer") << QByteArray("/halted") << true;
}

void tst_BrowserSession::stalledLoadIsCancelled()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, progressed);
    addGroups(QString("INSERT INTO Urls (Id, Url, Selected, homeBtn, ProgressBar) VALUES (1, '%1', 1, 1, 1);")
                  .arg(m_web.url("/")));
    browser *b = session();
    b->startSession();
    QSignalSpy finished(b->webview, &QWebView::loadFinished);
    // A finished load first, whose last progress the view reports after its
    // end: that must not count for the next load, nor show on the phone.
    b->slt_CookieTimeout();
    QVERIFY(finished.wait(10000));
    QList<QWidget *> framed; // the child of each frame, null for the whole screen
    connect(b, &browser::sgn_ViewChanged, this, [&](QWidget *child, QPoint *) { framed << child; });
    emit b->webview->loadProgress(100);
    QCOMPARE(b->progressValue, 100);
    QVERIFY(framed.isEmpty());
    // Each load shows its bar from zero.
    QList<int> barAtStart;
    connect(b->webview, &QWebView::loadStarted, this, [&] { barAtStart << b->progressBar->value(); });

    finished.clear();
    b->webview->load(QUrl(m_web.url(path.constData())));
    QTRY_VERIFY(m_web.requested.contains(path));
    QVERIFY(!b->pageLoaded);
    QVERIFY(b->pageTimer.isActive());
    // Meanwhile nothing else loads.
    b->loadPage(m_web.url("/other"));
    QCOMPARE(b->webview->page()->mainFrame()->requestedUrl().toString(), m_web.url(path.constData()));
    if (progressed) {
        QTRY_VERIFY(b->progressValue > 10);
        // A load that moved since the last tick goes on.
        b->slt_PageProgressTimeout();
        b->slt_setProgress(b->progressValue + 1);
        b->slt_PageProgressTimeout();
        QTest::qWait(50);
        QVERIFY(!b->pageLoaded);
        QVERIFY(b->pageTimer.isActive());
        QVERIFY(finished.isEmpty());
    }

    QVERIFY(!b->progressBar->isHidden());

    // A whole period without new progress ends it, whatever it showed before.
    b->slt_PageProgressTimeout();
    QTRY_VERIFY(b->pageLoaded);
    QVERIFY(!b->pageTimer.isActive());
    // The phone gets the page without the bar, and keeps it so after the
    // view's late report.
    QVERIFY(b->progressBar->isHidden());
    emit b->webview->loadProgress(100);
    QVERIFY(!framed.isEmpty());
    QCOMPARE(framed.last(), static_cast<QWidget *>(nullptr));

    // And the session is usable again: home goes home.
    m_web.requested.clear();
    finished.clear();
    m_main->tap(AppId, Sid, posInWindow(b, b->home) + QPoint(3, 3));
    QVERIFY(finished.wait(10000));
    QVERIFY(m_web.requested.contains("/"));
    QCOMPARE(b->webview->url().toString(), m_web.url("/"));
    QCOMPARE(barAtStart, (QList<int>{0, 0}));
}

void tst_BrowserSession::scrollArrows()
{
    browser *b = session();
    // A page's script dialogs are answered at once (a modal box would stop the program).
    b->webview->setHtml("<html><body><script>alert('a'); document.title = confirm('c') ? 'yes' : 'no';"
                        "</script></body></html>");
    QTRY_COMPARE(b->webview->title(), QString("no"));
    b->webview->setHtml("<html><body style='margin:0'><div style='height:3000px;width:10px'>x</div></body></html>");
    QWebFrame *frame = b->webview->page()->mainFrame();
    QTRY_VERIFY(frame->scrollBarMaximum(Qt::Vertical) > 0);
    QCOMPARE(frame->scrollBarMaximum(Qt::Horizontal), 0);
    const int max = frame->scrollBarMaximum(Qt::Vertical);
    const int step = qMax(20, (max + 5) / 10);
    const QPoint origin = b->webview->mapTo(b, QPoint(0, 0));
    const int w = b->webview->width();
    const int h = b->webview->height();

    m_main->tap(AppId, Sid, origin + QPoint(w - 8, h - 8));
    QCOMPARE(frame->scrollBarValue(Qt::Vertical), step);
    m_main->tap(AppId, Sid, origin + QPoint(w - 8, h - 8));
    QCOMPARE(frame->scrollBarValue(Qt::Vertical), 2 * step);
    m_main->tap(AppId, Sid, origin + QPoint(w - 1, 0));
    QCOMPARE(frame->scrollBarValue(Qt::Vertical), step);
    m_main->tap(AppId, Sid, origin + QPoint(w - 16, 15));
    m_main->tap(AppId, Sid, origin + QPoint(w - 16, 15));
    QCOMPARE(frame->scrollBarValue(Qt::Vertical), 0);
    // A tap elsewhere goes to the page and scrolls nothing.
    m_main->tap(AppId, Sid, origin + QPoint(w / 2, h / 2));
    QCOMPARE(frame->scrollBarValue(Qt::Vertical), 0);
    QCOMPARE(b->focusWidget(), b->webview);
}

void tst_BrowserSession::scrollStep_data()
{
    // The page's overflow beyond the view, and the step of one arrow press:
    // a tenth of the scroll range, halves up, but never below 20 pixels.
    QTest::addColumn<Qt::Orientation>("orientation");
    QTest::addColumn<int>("overflow");
    QTest::addColumn<int>("step");
    QTest::newRow("vertical, a tenth below the minimum") << Qt::Vertical << 150 << 20;
    QTest::newRow("vertical, just below the minimum") << Qt::Vertical << 194 << 20;
    QTest::newRow("vertical, a half rounds up") << Qt::Vertical << 205 << 21;
    QTest::newRow("vertical, a tenth") << Qt::Vertical << 1000 << 100;
    QTest::newRow("horizontal, a tenth below the minimum") << Qt::Horizontal << 150 << 20;
    QTest::newRow("horizontal, a half rounds up") << Qt::Horizontal << 205 << 21;
    QTest::newRow("horizontal, a tenth") << Qt::Horizontal << 640 << 64;
}

void tst_BrowserSession::scrollStep()
{
    QFETCH(Qt::Orientation, orientation);
    QFETCH(int, overflow);
    QFETCH(int, step);
    browser *b = session();
    const bool vertical = orientation == Qt::Vertical;
    // Overflow in one direction only: the other has no scroll bar to take room.
    const int width = vertical ? 10 : b->webview->width() + overflow;
    const int height = vertical ? b->webview->height() + overflow : 10;
    b->webview->setHtml(QString("<html><body style='margin:0;overflow-%1:hidden'>"
                                "<div style='width:%2px;height:%3px'></div></body></html>")
                            .arg(vertical ? "x" : "y").arg(width).arg(height));
    QWebFrame *frame = b->webview->page()->mainFrame();
    QTRY_COMPARE(frame->scrollBarMaximum(orientation), overflow);
    QCOMPARE(frame->scrollBarMaximum(vertical ? Qt::Horizontal : Qt::Vertical), 0);

    // The down or right arrow: the bottom-right square of the view.
    const QPoint arrow = b->webview->mapTo(b, QPoint(b->webview->width() - 8, b->webview->height() - 8));
    m_main->tap(AppId, Sid, arrow);
    QCOMPARE(frame->scrollBarValue(orientation), step);
    m_main->tap(AppId, Sid, arrow);
    QCOMPARE(frame->scrollBarValue(orientation), qMin(2 * step, overflow));
}

void tst_BrowserSession::keysNavigate()
{
    addGroups(QString("INSERT INTO Urls (Id, Url, Selected, addressLine, goBtn) VALUES (1, '%1', 1, 1, 1);")
                  .arg(m_web.url("/")));
    browser *b = session();
    b->startSession();
    QSignalSpy finished(b->webview, &QWebView::loadFinished);
    b->slt_CookieTimeout();
    QVERIFY(finished.wait(10000));

    // Focus follows a tap; a key press report alone does nothing.
    m_main->tap(AppId, Sid, posInWindow(b, b->adressEdt) + QPoint(5, 5));
    QCOMPARE(b->focusWidget(), b->adressEdt);
    b->adressEdt->setText(m_web.url("/othe"));
    KEYEVENT down;
    down.key = 'x';
    down.downFlag = 1;
    emit m_main->sgn_rfbKeyEvent(AppId, Sid, down);
    QCOMPARE(b->adressEdt->text(), m_web.url("/othe"));
    // Keys for another session are not ours.
    m_main->key(AppId, "10.0.0.9:1", 'x');
    QCOMPARE(b->adressEdt->text(), m_web.url("/othe"));

    m_main->sent.clear();
    m_main->key(AppId, Sid, End);
    m_main->key(AppId, Sid, 'r');
    QCOMPARE(b->adressEdt->text(), m_web.url("/other"));
    // Typing sends the address line alone.
    QVERIFY(b->queuedFrames().size() >= 1);
    QCOMPARE(frameOf(b->queuedFrames().last(), 0).pos, posInWindow(b, b->adressEdt));

    // Tab moves to the go button; Return there clicks it and loads the address.
    m_main->key(AppId, Sid, Tab);
    QCOMPARE(b->focusWidget(), b->go);
    finished.clear();
    m_main->key(AppId, Sid, Return);
    QVERIFY(finished.wait(10000));
    QCOMPARE(b->webview->url().toString(), m_web.url("/other"));

    // F12 loads what the address line holds.
    b->adressEdt->setText(m_web.url("/"));
    finished.clear();
    m_main->key(AppId, Sid, F12);
    QVERIFY(finished.wait(10000));
    QCOMPARE(b->webview->url().toString(), m_web.url("/"));
}

void tst_BrowserSession::multiTap()
{
    browser *b = session();
    b->adressEdt->show();
    m_main->tap(AppId, Sid, posInWindow(b, b->adressEdt) + QPoint(5, 5));
    QCOMPARE(b->focusWidget(), b->adressEdt);
    b->adressEdt->clear();
    const auto press = [&](char digit, qint64 afterSeconds) {
        fakeNow += afterSeconds;
        m_main->key(AppId, Sid, quint32(digit));
    };
    press('2', 10);
    press('2', 1);
    press('2', 2);
    QCOMPARE(b->adressEdt->text(), QString("b"));
    press('3', 0);
    QCOMPARE(b->adressEdt->text(), QString("b3"));
    // Three seconds: the digit replaces the letter; four: a new character.
    press('3', 3);
    QCOMPARE(b->adressEdt->text(), QString("b3"));
    press('3', 4);
    QCOMPARE(b->adressEdt->text(), QString("b33"));
    // Eight presses come back to the digit; the at sign of key 1 is never typed.
    b->adressEdt->clear();
    press('2', 10);
    for (int i = 0; i < 7; ++i)
        press('2', 0);
    QCOMPARE(b->adressEdt->text(), QString("2"));
    press('1', 10);
    for (int i = 0; i < 10; ++i)
        press('1', 0);
    QCOMPARE(b->adressEdt->text(), QString("2)"));
    QVERIFY(b->adressEdt->hasSelectedText());
}

void tst_BrowserSession::multiTapCasesInTheAddressLine_data()
{
    addMultiTapRows(Groups);
}

void tst_BrowserSession::multiTapCasesInTheAddressLine()
{
    browser *b = session();
    b->adressEdt->show();
    m_main->tap(AppId, Sid, posInWindow(b, b->adressEdt) + QPoint(5, 5));
    QCOMPARE(b->focusWidget(), b->adressEdt);
    // Long after the keys of the test before: no cycle of theirs goes on.
    fakeNow += 10;
    playMultiTapRow(
        multiTapField(b->adressEdt), [](int seconds) { fakeNow += seconds; },
        [&](quint32 key) { m_main->key(AppId, Sid, key); });
}

void tst_BrowserSession::pageField(const QString &kind, MultiTapField *field, QWebFrame **inFrame)
{
    const QHash<QString, const char *> pages{{"text field", "/fields"}, {"rich text", "/editable"},
                                             {"capitals", "/capitals"}, {"frame of another origin", "/framed"}};
    browser *b = session();
    QVERIFY(loads(b, pages.value(kind)));
    QWebFrame *frame = b->webview->page()->mainFrame();
    if (kind == "frame of another origin") {
        // The test reaches into the frame; the page's own scripts cannot.
        QCOMPARE(frame->childFrames().size(), 1);
        frame = frame->childFrames().first();
        QVERIFY(frame->url().port() != b->webview->url().port());
    }
    m_main->tap(AppId, Sid, centreOf(b, "#a", frame));
    QCOMPARE(b->focusWidget(), b->webview);
    QCOMPARE(frame->evaluateJavaScript("document.activeElement.id").toString(), QString("a"));
    *inFrame = frame;
    MultiTapField &f = *field;
    if (kind == "rich text") {
        f.fill = [frame](const QString &text, int cursor) {
            frame->evaluateJavaScript(QString("var a=document.getElementById('a'),r=document.createRange();"
                                              "a.textContent='%1';if(a.firstChild)r.setStart(a.firstChild,%2);"
                                              "else r.setStart(a,0);var s=getSelection();s.removeAllRanges();"
                                              "s.addRange(r)")
                                          .arg(text)
                                          .arg(cursor));
        };
        // A blank typed at the end shows as a no-break space.
        f.text = [frame] {
            return frame->evaluateJavaScript("document.getElementById('a').textContent").toString().replace(
                QChar(0xa0), ' ');
        };
        f.cursor = [frame] {
            return frame->evaluateJavaScript("var s=getSelection(),r=document.createRange();"
                                             "r.setStart(document.getElementById('a'),0);"
                                             "r.setEnd(s.focusNode,s.focusOffset);r.toString().length")
                .toInt();
        };
    } else {
        f.fill = [frame](const QString &text, int cursor) {
            frame->evaluateJavaScript(
                QString("var a=document.getElementById('a');a.value='%1';a.setSelectionRange(%2,%2)")
                    .arg(text)
                    .arg(cursor));
        };
        f.text = [frame] { return frame->evaluateJavaScript("document.getElementById('a').value").toString(); };
        f.cursor = [frame] { return frame->evaluateJavaScript("document.getElementById('a').selectionStart").toInt(); };
    }
    f.inPage = true;
    f.upperCases = kind == "capitals";
}

void tst_BrowserSession::multiTapCasesInAPage_data()
{
    addMultiTapRows(Groups, {"text field", "rich text", "capitals", "frame of another origin"});
}

void tst_BrowserSession::multiTapCasesInAPage()
{
    QFETCH(QString, field);
    MultiTapField f;
    QWebFrame *frame = nullptr;
    pageField(field, &f, &frame);
    if (QTest::currentTestFailed())
        return;
    fakeNow += 10;
    playMultiTapRow(
        f, [](int seconds) { fakeNow += seconds; }, [&](quint32 key) { m_main->key(AppId, Sid, key); });
}

// The examples of the kinds of field, and a selection standing after the
// cycle's letter (as a page's completion leaves it): the next press types
// over the selection and leaves the letter, the one after replaces its own.
void tst_BrowserSession::multiTapReadsEveryKindOfField_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("keys"); // digits; s selects from the caret to the end
    QTest::addColumn<QString>("text");
    QTest::newRow("rich text: 7 7 8 8 8") << "rich text" << "" << 0 << "77888" << "pu";
    QTest::newRow("rich text: a blank at the end, then 0") << "rich text" << "" << 0 << "000" << "0";
    QTest::newRow("rich text: a selection after the letter") << "rich text" << "X" << 0 << "22s22" << "ac";
    QTest::newRow("text field: a selection after the letter") << "text field" << "X" << 0 << "22s22" << "ac";
    QTest::newRow("capitals: 2 2 2") << "capitals" << "" << 0 << "222" << "B";
    QTest::newRow("frame of another origin: 2 2 after the user's text")
        << "frame of another origin" << "hello" << 5 << "22" << "helloa";
}

void tst_BrowserSession::multiTapReadsEveryKindOfField()
{
    QFETCH(QString, field);
    QFETCH(QString, start);
    QFETCH(int, cursor);
    QFETCH(QString, keys);
    QFETCH(QString, text);
    MultiTapField f;
    QWebFrame *frame = nullptr;
    pageField(field, &f, &frame);
    if (QTest::currentTestFailed())
        return;
    f.fill(start, cursor);
    fakeNow += 10;
    for (const QChar key : keys) {
        if (key == 's')
            frame->evaluateJavaScript(
                "var a=document.getElementById('a');if(typeof a.value==='string')"
                "a.setSelectionRange(a.selectionStart,a.value.length);else{var s=getSelection(),"
                "r=s.getRangeAt(0);r.setEnd(a,a.childNodes.length);s.removeAllRanges();s.addRange(r);}");
        else
            m_main->key(AppId, Sid, key.unicode());
    }
    QCOMPARE(f.text(), text);
}

// In a page the cycle erases its last character with a Backspace: only
// when that character went to the page.
void tst_BrowserSession::multiTapInThePageErasesOnlyItsOwnCharacter()
{
    browser *b = session();
    b->adressEdt->show();
    m_web.pages["/field"] = "<html><body style='margin:0'><input id='q' style='width:200px'></body></html>";
    QVERIFY(loads(b, "/field"));
    QWebFrame *frame = b->webview->page()->mainFrame();
    const QPoint field = centreOf(b, "#q");
    const auto value = [b] { return valueOf(b, "q"); };

    fakeNow += 10;
    m_main->tap(AppId, Sid, field);
    QCOMPARE(b->focusWidget(), b->webview);
    m_main->key(AppId, Sid, '2');
    m_main->key(AppId, Sid, '2');
    QCOMPARE(value(), QString("a"));

    // A press into the address line, then the page again: the cycle goes
    // on there, and the page's "a" stays.
    m_main->tap(AppId, Sid, posInWindow(b, b->adressEdt) + QPoint(5, 5));
    b->adressEdt->clear();
    m_main->key(AppId, Sid, '2');
    QCOMPARE(b->adressEdt->text(), QString("b"));
    m_main->tap(AppId, Sid, field);
    m_main->key(AppId, Sid, '2');
    QCOMPARE(value(), QString("ac"));

    // The eleventh press of 1 erases its ")" and its "@" is refused: the
    // caret then stepping over the user's own "@" does not make that one
    // the cycle's.
    frame->evaluateJavaScript("var q=document.getElementById('q');q.value='ab@';q.setSelectionRange(2,2)");
    fakeNow += 10;
    for (int i = 0; i < 11; ++i)
        m_main->key(AppId, Sid, '1');
    QCOMPARE(value(), QString("ab@"));
    m_main->key(AppId, Sid, Right);
    m_main->key(AppId, Sid, '1');
    QCOMPARE(value(), QString("ab@1"));
}

// The page's fields are one widget: a cycle goes on in the field that has
// the focus only. Field a, then field b within the cycle's time: the cycle
// goes on in b and leaves the character before b's caret alone, even one
// that reads as the cycle's own, and even where no caret can be read (the
// fields of a frame of another origin).
void tst_BrowserSession::multiTapInAPageGoesOnOnlyInItsField_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("b");
    QTest::addColumn<QString>("bAfter");
    for (const char *page : {"/fields", "/framed"}) {
        QTest::addRow("%s: b holds the user's text", page) << page << "hello" << "helloa";
        QTest::addRow("%s: b ends as a does", page) << page << "2" << "2a";
    }
}

void tst_BrowserSession::multiTapInAPageGoesOnOnlyInItsField()
{
    QFETCH(QString, page);
    QFETCH(QString, b);
    QFETCH(QString, bAfter);
    browser *s = session();
    QVERIFY(loads(s, page.toLatin1().constData()));
    QWebFrame *frame = s->webview->page()->mainFrame();
    if (!frame->childFrames().isEmpty())
        frame = frame->childFrames().first();
    frame->evaluateJavaScript(QString("document.getElementById('b').value='%1'").arg(b));
    const auto value = [frame](const char *id) {
        return frame->evaluateJavaScript(QString("document.getElementById('%1').value").arg(id)).toString();
    };

    fakeNow += 10;
    m_main->tap(AppId, Sid, centreOf(s, "#a", frame));
    m_main->key(AppId, Sid, '2');
    // The tap leaves b's caret at the end of its text.
    m_main->tap(AppId, Sid, centreOf(s, "#b", frame));
    m_main->key(AppId, Sid, '2');
    QCOMPARE(value("a"), QString("2"));
    QCOMPARE(value("b"), bAfter);
}

// Where the caret cannot be read, a load ends what the cycle may replace: the
// field in the frame's new page holds the user's text, not the cycle's.
void tst_BrowserSession::multiTapStopsReplacingAtALoad()
{
    browser *s = session();
    QVERIFY(loads(s, "/framedfocus"));
    QWebFrame *frame = s->webview->page()->mainFrame()->childFrames().value(0);
    QVERIFY(frame);
    fakeNow += 10;
    m_main->tap(AppId, Sid, centreOf(s, "#a", frame));
    frame->evaluateJavaScript("document.getElementById('a').setSelectionRange(5,5)");
    m_main->key(AppId, Sid, '2');
    QCOMPARE(frame->evaluateJavaScript("document.getElementById('a').value").toString(), QString("hello2"));
    // The frame's page loads itself again and focuses its field.
    QSignalSpy loaded(frame, &QWebFrame::loadFinished);
    frame->evaluateJavaScript("location.reload()");
    QVERIFY(loaded.wait(10000));
    QCOMPARE(frame->evaluateJavaScript("document.activeElement.id").toString(), QString("a"));
    m_main->key(AppId, Sid, '2');
    QCOMPARE(frame->evaluateJavaScript("document.getElementById('a').value").toString(), QString("helloa"));
}

void tst_BrowserSession::exitKeyEndsTheSession()
{
    QPointer<browser> b = session();
    m_main->key(AppId, Sid, F8);
    const auto stop = m_main->messages(1, MSG_SESSIONCLOSED);
    QCOMPARE(stop.size(), 1);
    QCOMPARE(stop.first().body, Sid.toLatin1());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(b.isNull());

    // The server's request closes without a stop message.
    QPointer<browser> c = session();
    m_main->sent.clear();
    emit m_main->sgn_deleteSession(AppId, "10.0.0.9:1");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!c.isNull());
    emit m_main->sgn_deleteSession(AppId, Sid);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(c.isNull());
    QVERIFY(m_main->sent.isEmpty());
}

void tst_BrowserSession::schedulerStartsTenPerTick()
{
    SrvPort = QStringLiteral("1");
    StrandviewWindow window;
    window.requestsTimer.stop();
    QList<browser *> sessions;
    for (int i = 0; i < 25; ++i)
        sessions << new browser(AppId, QString("10.0.1.%1:5").arg(i), 3, &window, Qt::Window);
    const auto started = [&] {
        return int(std::count_if(sessions.begin(), sessions.end(), [](browser *b) { return b->sessionState == 1; }));
    };
    window.slt_RequestsTimeout();
    QCOMPARE(started(), 10);
    QCOMPARE(window.InfoLabel->text(), QString("Connections amount is 25 (started 10)"));
    window.slt_RequestsTimeout();
    QCOMPARE(started(), 20);
    window.slt_RequestsTimeout();
    QCOMPARE(started(), 25);
    QCOMPARE(window.startedSessions, 25);
    QCOMPARE(window.restartTickCount, 0);

    // Marked sessions go home on the first tick that starts none.
    sessions[3]->sessionState = 2;
    window.slt_RequestsTimeout();
    QCOMPARE(sessions[3]->sessionState, 1);
    QCOMPARE(window.restartTickCount, 1);

    // Without a server, the connect timer's tick closes every session.
    window.slt_timeout();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(window.findChildren<browser *>().isEmpty());
    QCOMPARE(window.startedSessions, 0);
}

void tst_BrowserSession::schedulerPacesRestartsAndStatusLine()
{
    SrvPort = QStringLiteral("1");
    StrandviewWindow window;
    window.requestsTimer.stop();
    browser *b = new browser(AppId, "10.0.1.1:5", 3, &window, Qt::Window);
    // Ticks numbered from 1; true when the tick wrote the status line.
    int tickNumber = 0;
    const auto tick = [&] {
        ++tickNumber;
        window.InfoLabel->clear();
        window.slt_RequestsTimeout();
        return !window.InfoLabel->text().isEmpty();
    };
    QList<int> written;
    QList<int> restarted;
    QString lastLine;
    for (int i = 0; i < 24; ++i) {
        if (tickNumber == 3) // a new session: tick 4 starts it and so runs no restart pass
            new browser(AppId, "10.0.1.2:5", 3, &window, Qt::Window);
        const bool marked = b->sessionState == 2;
        if (tick()) {
            written << tickNumber;
            lastLine = window.InfoLabel->text();
        }
        if (marked && b->sessionState == 1)
            restarted << tickNumber;
        // Marked again at once, as after a failed load.
        if (b->sessionState == 1)
            b->sessionState = 2;
    }
    // Restart passes: on the first tick that starts nothing (2), then on
    // every tenth such tick (tick 4 started a session and does not count).
    QCOMPARE(restarted, (QList<int>{2, 13, 23}));
    // The status line: tick 1, every fifth tick after, and again from each
    // restart pass.
    QCOMPARE(written, (QList<int>{1, 2, 7, 12, 13, 18, 23}));
    QCOMPARE(lastLine, QString("Connections amount is 2 (started 2)"));
}

// Rendering a phone's frame makes its window the active one for a moment; a
// page must see no focus or blur from that, whether another phone's window,
// its own or none was active, or a field that submits on blur leaves the page
// after the first key.
void tst_BrowserSession::framesLeaveThePagesFocusAlone_data()
{
    QTest::addColumn<int>("active");
    QTest::newRow("no window active") << -1;
    QTest::newRow("the first phone's window active") << 0;
}

void tst_BrowserSession::framesLeaveThePagesFocusAlone()
{
    QFETCH(int, active);
    addGroups(QString("INSERT INTO Urls (Id, Url, Selected, addressLine) VALUES (1, '%1', 1, 1);").arg(m_web.url("/focus")));
    const QList<browser *> phones{session(4, Sid), session(4, "10.0.0.5:40002")};
    for (browser *b : phones) {
        QSignalSpy finished(b->webview, &QWebView::loadFinished);
        b->startSession();
        b->slt_CookieTimeout();
        QVERIFY(finished.wait(10000));
    }
    QApplication::setActiveWindow(active >= 0 ? phones[active] : nullptr);
    const auto js = [](browser *b, const char *script) {
        return b->webview->page()->mainFrame()->evaluateJavaScript(script);
    };
    const auto field = [](browser *b) {
        const QRect r = b->webview->page()->mainFrame()->findFirstElement("#f").geometry();
        return QRect(b->webview->mapTo(b, r.topLeft()), r.size());
    };
    QList<QImage> empty;
    QList<int> focused;
    for (browser *b : phones) {
        m_main->tap(AppId, b->sessionId, field(b).center());
        QCOMPARE(b->focusWidget(), static_cast<QWidget *>(b->webview));
        empty << frameOf(b->queuedFrames().last(), 0).image.copy(field(b));
        focused << js(b, "window.focused").toInt();
        QCOMPARE(focused.last(), 1);
    }
    for (char digit : {'3', '4', '5'}) {
        for (browser *b : phones) {
            m_main->key(AppId, b->sessionId, quint32(digit));
            emit b->sgn_ViewChanged();
            while (b->sendNextFrame()) {
            }
        }
    }
    for (int i = 0; i < phones.size(); ++i) {
        browser *b = phones[i];
        QCOMPARE(js(b, "document.getElementById('f').value").toString(), QString("345"));
        QCOMPARE(js(b, "window.blurred || 0").toInt(), 0);
        QCOMPARE(js(b, "window.focused").toInt(), focused[i]);
        QCOMPARE(b->webview->url().path(), QString("/focus"));
        // The frames show the page as it is.
        emit b->sgn_ViewChanged();
        QVERIFY(frameOf(b->queuedFrames().last(), 0).image.copy(field(b)) != empty[i]);
    }
    QCOMPARE(QApplication::activeWindow(), active >= 0 ? static_cast<QWidget *>(phones[active]) : nullptr);

    // The phone itself leaving the field for the address line is a blur.
    browser *a = phones[0];
    QSignalSpy left(a->webview, &QWebView::loadFinished);
    m_main->tap(AppId, a->sessionId, posInWindow(a, a->adressEdt) + QPoint(5, 5));
    QCOMPARE(js(a, "window.blurred || 0").toInt(), 1);
    QVERIFY(left.wait(10000));
    QCOMPARE(a->webview->url().path(), QString("/left"));
    QCOMPARE(js(phones[1], "window.blurred || 0").toInt(), 0);
}

// The phones' windows never take the desktop's keyboard focus: someone typing
// on the desktop keeps typing into the same field while a phone taps.
void tst_BrowserSession::aPhoneTapLeavesTheDesktopsFocus()
{
    QWidget desktop;
    QLineEdit *typing = new QLineEdit(&desktop);
    desktop.show();
    desktop.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&desktop));
    typing->setFocus();
    browser *b = session();
    const QPoint address = posInWindow(b, b->adressEdt) + QPoint(5, 5);
    for (const char *text : {"ab", "cd"}) {
        m_main->tap(AppId, Sid, address);
        QCOMPARE(b->focusWidget(), static_cast<QWidget *>(b->adressEdt));
        // What the tap asked of the window system arrives with the next pass.
        QCoreApplication::processEvents();
        QCOMPARE(QGuiApplication::focusWindow(), desktop.windowHandle());
        for (const char *c = text; *c; ++c)
            QTest::keyClick(QGuiApplication::focusWindow(), *c);
    }
    QCOMPARE(QApplication::activeWindow(), &desktop);
    QVERIFY(typing->hasFocus());
    QCOMPARE(typing->text(), QString("abcd"));
    QVERIFY(b->adressEdt->text().isEmpty());
}

// A tap or a key that moves the focus into the page, within it or out of it
// tells the page once: one focus and one blur per move, whichever field or
// window was focused before, and no frame in between tells it anything.
void tst_BrowserSession::aPageSeesOneFocusAndOneBlurPerMove()
{
    browser *b = session();
    b->adressEdt->show();
    QVERIFY(loads(b, "/fields"));
    QWebFrame *frame = b->webview->page()->mainFrame();
    const QPoint address = posInWindow(b, b->adressEdt) + QPoint(5, 5);
    const auto counts = [&] {
        QStringList seen;
        const QVariantMap n = frame->evaluateJavaScript("n").toMap();
        for (auto i = n.begin(); i != n.end(); ++i)
            seen << i.key() + ' ' + QString::number(i.value().toInt());
        seen << (frame->evaluateJavaScript("document.hasFocus()").toBool() ? "page focused" : "page not focused");
        return seen.join(", ");
    };
    const struct
    {
        const char *move;
        QPoint tap;
        quint32 key; // instead of the tap
        const char *counts; // all told so far
    } steps[] = {
        {"into field a", centreOf(b, "#a"), 0, "a focus 1, page focused"},
        {"on to field b", centreOf(b, "#b"), 0, "a blur 1, a focus 1, b focus 1, page focused"},
        {"out to the address line", address, 0, "a blur 1, a focus 1, b blur 1, b focus 1, page not focused"},
        {"back into field a", centreOf(b, "#a"), 0, "a blur 1, a focus 2, b blur 1, b focus 1, page focused"},
        {"on to field b by Tab", QPoint(), Tab, "a blur 2, a focus 2, b blur 1, b focus 2, page focused"},
        // Tab past the last field leaves the page for the toolbar while the
        // session's window is not active, so Qt tells the view nothing: the
        // frame after the key does, or F3 coming back would find the view
        // never told that it left, and tell the page nothing.
        {"out of the page by Tab", QPoint(), Tab, "a blur 2, a focus 2, b blur 2, b focus 2, page not focused"},
        {"back into the page by F3", QPoint(), F3, "a blur 2, a focus 2, b blur 2, b focus 2, page focused"},
        {"back into field b", centreOf(b, "#b"), 0, "a blur 2, a focus 2, b blur 2, b focus 3, page focused"},
    };
    for (const auto &step : steps) {
        if (step.key)
            m_main->key(AppId, Sid, step.key);
        else
            m_main->tap(AppId, Sid, step.tap);
        // Later frames tell the page nothing more.
        emit b->sgn_ViewChanged();
        emit b->sgn_ViewChanged();
        const QString seen = counts();
        QVERIFY2(seen == step.counts, qPrintable(QString("%1: the page was told %2").arg(step.move, seen)));
    }
    m_main->tap(AppId, Sid, centreOf(b, "#a"));
    m_main->key(AppId, Sid, '7');
    QCOMPARE(valueOf(b, "a"), QString("7"));
    QCOMPARE(frame->evaluateJavaScript("n['a input']").toInt(), 1);
}

// A list's popup takes the keyboard focus from the view while the session's
// window is active: the list stays the page's focused element. Another
// phone's page is still told when its phone leaves it meanwhile.
void tst_BrowserSession::aPopupLeavesThePagesFocus()
{
    browser *b = session();
    QVERIFY(loads(b, "/select"));
    QWebFrame *frame = b->webview->page()->mainFrame();
    const QString otherSid = QStringLiteral("10.0.0.6:40001");
    browser *other = session(4, otherSid);
    other->adressEdt->show();
    QVERIFY(loads(other, "/fields"));
    // Qt tells only the active window's focus widget that a popup took the
    // focus.
    QApplication::setActiveWindow(b);
    m_main->tap(AppId, Sid, centreOf(b, "#s"));
    QVERIFY(QApplication::activePopupWidget());
    QCOMPARE(frame->evaluateJavaScript("document.activeElement.id").toString(), QString("s"));

    m_main->tap(AppId, otherSid, centreOf(other, "#a"));
    m_main->tap(AppId, otherSid, posInWindow(other, other->adressEdt) + QPoint(5, 5));
    // Its field was forgotten as it left: coming back to the other field
    // tells the first nothing more.
    m_main->tap(AppId, otherSid, centreOf(other, "#b"));
    emit other->sgn_ViewChanged();
    const QVariantMap told = other->webview->page()->mainFrame()->evaluateJavaScript("n").toMap();
    QCOMPARE(told.value("a focus").toInt(), 1);
    QCOMPARE(told.value("a blur").toInt(), 1);
    QCOMPARE(told.value("b focus").toInt(), 1);
    QApplication::activePopupWidget()->close();
    QApplication::setActiveWindow(nullptr);
}

QTEST_MAIN(tst_BrowserSession)
#include "tst_browsersession.moc"

// The address line of a phone that is not the active session still shows its
// caret and focus frame on that phone's screen.
void tst_BrowserSession::everyPhoneSeesItsOwnCaret()
{
    browser *a = session(4, Sid);
    browser *b = session(4, "10.0.0.5:40002");
    a->show();
    b->show();
    QCoreApplication::processEvents();
    m_main->tap(AppId, Sid, posInWindow(a, a->adressEdt) + QPoint(5, 5));
    QCOMPARE(a->focusWidget(), a->adressEdt);

    QApplication::setActiveWindow(b);
    const QImage unfocused = a->adressEdt->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QPoint pos = posInWindow(a, a->adressEdt);
    emit a->sgn_ViewChanged(a->adressEdt, &pos);
    const QImage sent = frameOf(a->queuedFrames().last(), 0).image.convertToFormat(QImage::Format_RGB32);
    QCOMPARE(QApplication::activeWindow(), static_cast<QWidget *>(b));
    QCOMPARE(sent.size(), unfocused.size());
    QVERIFY(sent != unfocused);
}
