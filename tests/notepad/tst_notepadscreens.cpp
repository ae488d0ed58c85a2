/*
 * Drives the notepad's phone screens as real widgets and checks what they show, store and send.
 * init() gives each test a new database, a clock that stands still and a new FakeMain; screen()
 * builds the widget for a model, and listScreen() also brings it to the list page. Input goes in
 * through FakeMain's signals, and results are read from child widgets found by name, the contacts
 * model, the database and m_main->sent. The screens' clock moves when a test changes m_now, while
 * frame pacing runs in real time. cleanup() destroys the screens before it removes the database
 * connection.
 */
#include "contactstore.h"
#include "fakemainwindow.h"
#include "multitapcases.h"
#include "notepadimpl11x.h"
#include "notepadimpl2007.h"
#include "programdir.h"
#include "testdatabases.h"

#include <QPointer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include <functional>

// The main window the session widgets hang on, with the phone's input.
class FakeMain : public FakeMainWindow
{
public:
    // One key as a phone sends it: down (flag 1, a Qt key release to the
    // screens) first, then up (flag 0, a Qt key press).
    void key(int appId, const QString &sid, quint32 keysym)
    {
        keyEvent(appId, sid, keysym, 1);
        keyEvent(appId, sid, keysym, 0);
    }
    // Sends one half of a key stroke, so that a test can look at the screen between down and up.
    void keyEvent(int appId, const QString &sid, quint32 keysym, quint8 downFlag)
    {
        KEYEVENT e;
        e.key = keysym;
        e.downFlag = downFlag;
        emit sgn_rfbKeyEvent(appId, sid, e);
    }
    // The clock does not move between these strokes. In a multi-tap field a repeated digit
    // therefore cycles through its letters; in a field that takes plain digits it is typed twice.
    void keys(int appId, const QString &sid, const QVector<quint32> &keysyms)
    {
        for (quint32 k : keysyms)
            key(appId, sid, k);
    }
    // The point is relative to the screen and is cut to 16 bits on each axis, so it must lie
    // within 0 to 65535. A point such as (4000, 4000) is still valid here and simply lies outside
    // the phone's picture.
    void pointer(int appId, const QString &sid, QPoint p, bool down)
    {
        POINTEREVENT e;
        e.buttonMask = down ? 1 : 0;
        e.x = quint16(p.x());
        e.y = quint16(p.y());
        emit sgn_rfbPointerEvent(appId, sid, e);
    }
    void click(int appId, const QString &sid, QWidget *screen, QWidget *w)
    {
        // The widget must not be null and must lie inside the given screen, since mapTo() walks up
        // from one to the other. It should also be on the page now shown, or the point will hit
        // something else.
        const QPoint p = w->mapTo(screen, w->rect().center());
        pointer(appId, sid, p, true);
        pointer(appId, sid, p, false);
    }
    void cookie(int appId, const QString &ctrl, QString name, QString value)
    {
        // A cookie is addressed by the control session's id, not by the screen's own session id
        // that keys and pointer events use.
        emit sgn_rfbSetCookie(appId, ctrl, name, value);
    }
};

namespace {
const int AppId = 7;
// Before anything reads the time zone.
const bool zoneAheadOfUtc = qputenv("TZ", "XYZ-3");

template <typename T = QWidget>
T *child(QWidget *screen, const char *name)
{
    // A missing child gives a warning and a null pointer. Most callers use the result at once, so
    // the warning is the clue to a misspelt object name.
    T *w = screen->findChild<T *>(QString::fromLatin1(name));
    if (!w)
        qWarning("no child %s", name);
    return w;
}

// The pages as the tests use them: 0 is the list, 1 the form for a contact, 2 the start page with
// the manual login.
int page(QWidget *screen) { return child<QStackedWidget>(screen, "stackedWidget")->currentIndex(); }

QSqlQueryModel *contacts(Notepad *s)
{
    // Each of the two screen classes has its own contactsModel member, so the class must be found
    // out first. A screen that is neither would end in a null pointer on the last line.
    if (auto *a = qobject_cast<NotepadImpl2007 *>(s))
        return &a->contactsModel;
    return &qobject_cast<NotepadImpl11x *>(s)->contactsModel;
}

// X11 key symbols, as RFB carries them. The function keys are numbered in a row from F1, so F13 is
// 0xffbe + 12 = 0xffca.
enum Keysym : quint32 {
    F1 = 0xffbe, F2 = 0xffbf, F4 = 0xffc1, F8 = 0xffc5, F13 = 0xffca, F12 = 0xffc9, F11 = 0xffc8,
    Down = 0xff54, Tab = 0xff09, Left = 0xff51, Return = 0xff0d
};
// The key symbol of a Latin-1 character is its character code, so a cast is enough.
quint32 digit(char d) { return quint32(d); }
// The letter groups of keys 0 to 9.
const QStringList Groups{"0 ", "1,-'&.()", "2ABC", "3DEF", "4GHI", "5JKL", "6MNO", "7PQRS", "8TUV", "9WXYZ"};
}


// Qt Test runs the slots in the order they are declared here and puts init() and cleanup() around
// each data row, so no test can build on the contacts another one left. A new slot needs nothing
// but its declaration and body, plus a _data slot of the same name if it fetches columns.
class tst_NotepadScreens : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void defaultClockIsTheLocalTime();
    void init();
    void cleanup();

    void construction_data();
    void construction();
    void unsupportedModelFails();
    void commandsCarryTheSessionIdentity();
    void framesLeaveOnTheTimerAndSupersedeEachOther();
    void framesLeaveInTheOrderTheyWereTaken();
    void heldFrameLeavesOnceTheIntervalHasPassed_data();
    void heldFrameLeavesOnceTheIntervalHasPassed();
    void cookieBringsTheSessionsOwnList();
    void multiTap_data();
    void multiTap();
    void multiTapRestartsInAnotherField();
    void multiTapReplacesItsOwnCharacter();
    void multiTapCases_data();
    void multiTapCases();
    void twoPhonesTypeAtOnce();
    void addEditDeleteLandInContacts_data();
    void addEditDeleteLandInContacts();
    void searchNarrowsTheList_data();
    void searchNarrowsTheList();
    void callDialsTheContactsNumber_data();
    void callDialsTheContactsNumber();
    void loginAcceptsOnlyANumber();
    void pointerReachesNestedWidgets();
    void exitEndsTheSession_data();
    void exitEndsTheSession();
    void clockShowsTheCurrentMinuteAfterAPageChange();
    void stylesComeFromTheModelsRows();
    void familyKeys_data();
    void familyKeys();
    void failedStorageKeepsTheForm();
    void softKeysActOnThePhonesKeyDown_data();
    void softKeysActOnThePhonesKeyDown();
    void listButtonsPerModel_data();
    void listButtonsPerModel();
    void formOpensFromTheListPageOnly_data();
    void formOpensFromTheListPageOnly();
    void loginTrimsAndTellsWhy();
    void everyPhoneSeesItsOwnCaret();
    void frameBetweenPressAndReleaseKeepsTheClick();
    void framesLeaveTheDesktopsActiveWindowAlone();
    void onlyFramesPaintTheScreens();

private:
    Notepad *screen(int model, const QString &sid);
    Notepad *listScreen(int model, const QString &sid, const QString &dn);
    QStringList names(Notepad *s);
    int count(const QString &sql);
    void typeMultiTap(Notepad *s, const QString &text);

    QScopedPointer<QTemporaryDir> m_dir;
    // Parent of the screens that screen() makes; resetting it destroys those still open.
    QScopedPointer<FakeMain> m_main;
    // The time the screens see. The clock function reads this member at each call, so a change
    // takes effect at once.
    QDateTime m_now;
    std::function<QDateTime()> m_defaultClock;
};

void tst_NotepadScreens::initTestCase()
{
    // Runs before the first init(), which replaces the static clock; afterwards the default could
    // no longer be reached.
    m_defaultClock = Notepad::clock;
}

// The screens' clock is the local time of the zone in force, not UTC; the
// test runs in a zone three hours ahead of UTC to tell them apart.
void tst_NotepadScreens::defaultClockIsTheLocalTime()
{
    const QDateTime shown = m_defaultClock();
    const QDateTime local = QDateTime::currentDateTime();
    // First makes sure that the zone set above is really in force; otherwise the checks below
    // would prove nothing.
    QCOMPARE(local.offsetFromUtc(), 3 * 3600);
    QCOMPARE(shown.offsetFromUtc(), 3 * 3600);
    QVERIFY(qAbs(shown.secsTo(local)) <= 2);
    // The instant alone would suit a UTC clock as well, since secsTo() allows for the zone. The
    // time of day would then be 10800 s off.
    QVERIFY(qAbs(shown.time().secsTo(local.time())) <= 2);
}

void tst_NotepadScreens::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    QVERIFY(TestDatabases::create(m_dir->path(), "notepad.db", "notepad.sql"));
    const QString path = m_dir->filePath("notepad.db");
    // Three contacts belong to 5551 and one to 5552, so a list filtered by the wrong number shows
    // at once. Anna and ANDREW differ in case to show that a search for AN finds both. Tests that
    // count all contacts rely on there being four.
    QVERIFY(TestDatabases::exec(path,
        "INSERT INTO DirNumbers (Id, DN) VALUES (1, '5551'), (2, '5552');"
        "INSERT INTO Contacts (Dn_Id, Name, Phone) VALUES (1, 'Anna', '100'), (1, 'ANDREW', '101'),"
        " (1, 'Dan', '102'), (2, 'Zed', '200');"));
    setProgramDir(m_dir->path());
    // The connection name is shared: count() opens its queries on local_db too, so it sees what
    // the screens have stored.
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "local_db");
    db.setDatabaseName(path);
    QVERIFY(db.open());

    // A fixed start at noon keeps the results independent of when the tests run.
    m_now = QDateTime(QDate(2026, 12, 17), QTime(12, 0, 0));
    Notepad::clock = [this] { return m_now; };
    m_main.reset(new FakeMain);
}

void tst_NotepadScreens::cleanup()
{
    // The order matters. The screens go first with their parent, then the objects still waiting
    // for deleteLater(), and only then the connection; Qt warns when a connection is removed while
    // queries still use it.
    m_main.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QSqlDatabase::database("local_db").close();
    QSqlDatabase::removeDatabase("local_db");
}

Notepad *tst_NotepadScreens::screen(int model, const QString &sid)
{
    Notepad *s = nullptr;
    // Only model 1 has the 2007 screen. Every other number goes to the 11x class, also an
    // unsupported one such as 6, whose refusal unsupportedModelFails() waits for. Qt::Window makes
    // the screen a window of its own although it has a parent.
    if (model == 1)
        s = new NotepadImpl2007(AppId, sid, quint8(model), m_main.data(), Qt::Window);
    else
        s = new NotepadImpl11x(AppId, sid, quint8(model), m_main.data(), Qt::Window);
    s->show();
    return s;
}

// A screen that knows its control session and the phone's directory number.
Notepad *tst_NotepadScreens::listScreen(int model, const QString &sid, const QString &dn)
{
    Notepad *s = screen(model, sid);
    // The control session must be known first: the cookie is addressed to it, and a screen without
    // one takes no cookie.
    emit m_main->sgn_ctrlSessionId(AppId, sid, "ctrl-" + sid);
    m_main->cookie(AppId, "ctrl-" + sid, "PrimeDN", dn);
    return s;
}

QStringList tst_NotepadScreens::names(Notepad *s)
{
    QSqlQueryModel *model = contacts(s);
    QStringList out;
    // The name is in column 2 of the contacts query; the order is that of the list on the screen.
    for (int row = 0; row < model->rowCount(); ++row)
        out << model->record(row).value(2).toString();
    return out;
}

int tst_NotepadScreens::count(const QString &sql)
{
    QSqlQuery q(QSqlDatabase::database("local_db"));
    // A failed query gives -1, so it cannot pass for a count of 0.
    if (!q.exec(sql) || !q.next())
        return -1;
    return q.value(0).toInt();
}

// Types upper-case letters, digits and blanks the way a phone user does:
// repeated presses of one key, and a pause of 4 s before the same key again.
void tst_NotepadScreens::typeMultiTap(Notepad *s, const QString &text)
{
    int lastKey = -1;
    for (QChar c : text) {
        int key = -1, presses = 0;
        for (int k = 0; k < 10 && key < 0; ++k) {
            const int at = Groups.at(k).indexOf(c);
            if (at >= 0) {
                key = k;
                // The digit itself stands first in its group and takes one press, so B, at index 2
                // of 2ABC, takes three.
                presses = at + 1;
            }
        }
        // On failure this macro returns from the helper only. The test is marked as failed, but
        // its remaining steps still run.
        QVERIFY2(key >= 0, "character without a key");
        // A pause of 3 s would still continue the cycle, as multiTap_data() shows, so the same key
        // needs 4 s. AB is typed as two presses, 4 s, then three presses. A different key starts a
        // new character anyway.
        m_now = m_now.addSecs(key == lastKey ? 4 : 1);
        for (int i = 0; i < presses; ++i)
            m_main->key(AppId, s->sessionId, quint32('0' + key));
        lastKey = key;
    }
}

void tst_NotepadScreens::construction_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QSize>("size");
    QTest::newRow("model 1") << 1 << "NotepadImpl2007" << QSize(320, 255);
    QTest::newRow("model 2") << 2 << "NotepadImpl11x" << QSize(298, 168);
    QTest::newRow("model 3") << 3 << "NotepadImpl11x" << QSize(240, 160);
    QTest::newRow("model 4") << 4 << "NotepadImpl11x" << QSize(320, 240);
    QTest::newRow("model 5") << 5 << "NotepadImpl11x" << QSize(320, 240);
}

void tst_NotepadScreens::construction()
{
    QFETCH(int, model);
    QFETCH(QString, className);
    QFETCH(QSize, size);
    Notepad *s = screen(model, "10.0.0.1:5000");
    QCOMPARE(QString(s->metaObject()->className()), className);
    QCOMPARE(s->size(), size);
    // A new screen waits on the start page with its message showing and the login field still
    // hidden.
    QCOMPARE(page(s), 2);
    QVERIFY(child(s, "label_4")->isVisible());
    QVERIFY(!child(s, "label_3")->isVisible());
    QVERIFY(!child(s, "lineEdit_4")->isVisible());
    // Showing the screen has already queued a picture, but nothing may leave while the control
    // session is unknown.
    QCOMPARE(s->queuedFrames(), 1);
    QVERIFY(m_main->sent.isEmpty());
    QCOMPARE(child<QLineEdit>(s, "lineEdit_2")->maxLength(), 50);
    QCOMPARE(child<QLineEdit>(s, "lineEdit_3")->maxLength(), 33);
    // Model 4 labels these two buttons differently because they do other work there: bTabButton
    // edits and EditButton searches, as listed in listButtonsPerModel_data().
    if (model == 4) {
        QCOMPARE(child<QPushButton>(s, "bTabButton")->text(), QString("e"));
        QCOMPARE(child<QPushButton>(s, "EditButton")->text(), QString("f"));
    }
}

void tst_NotepadScreens::unsupportedModelFails()
{
    // At first the database has no Models row for 6, so the constructor fails for want of one; the
    // second half adds the row and must still fail. The screens throw a plain bool, and another
    // exception type would not be caught here.
    bool thrown = false;
    try {
        screen(6, "10.0.0.1:5000");
    } catch (bool) {
        thrown = true;
    }
    QVERIFY(thrown);
    // With a Models row the style step refuses it.
    QVERIFY(TestDatabases::exec(m_dir->filePath("notepad.db"),
                                "INSERT INTO Models (Id, Model, ScrWidth, ScrHeight) VALUES (6, 'x', 320, 240);"));
    thrown = false;
    try {
        screen(6, "10.0.0.1:5000");
    } catch (bool) {
        thrown = true;
    }
    QVERIFY(thrown);
    // A constructor that throws must leave no half-built screen behind as a child of the main
    // window.
    QVERIFY(m_main->findChildren<Notepad *>().isEmpty());
}

void tst_NotepadScreens::commandsCarryTheSessionIdentity()
{
    Notepad *s = screen(3, "10.0.0.1:5000");
    // Two near misses: the right application with another session, then the right session with
    // another application. Neither may give this screen a control session.
    emit m_main->sgn_ctrlSessionId(AppId, "10.0.0.9:5000", "10.0.0.9:4000");
    emit m_main->sgn_ctrlSessionId(AppId + 1, "10.0.0.1:5000", "10.0.0.1:4000");
    QVERIFY(m_main->sent.isEmpty());

    emit m_main->sgn_ctrlSessionId(AppId, "10.0.0.1:5000", "10.0.0.1:4000");
    QCOMPARE(s->ctrlSessionId, QString("10.0.0.1:4000"));
    QCOMPARE(m_main->sent.size(), 1);
    const FakeMain::Sent accept = m_main->sent.at(0);
    QCOMPARE(int(accept.header.Msg), int(CMD_ACCEPT_COOKIES));
    QCOMPARE(int(accept.header.Channel), 0);
    QCOMPARE(accept.header.appID, quint32(AppId));
    QCOMPARE(int(accept.header.setType), 3);
    QCOMPARE(accept.body, QByteArray("10.0.0.1:4000"));
    QCOMPARE(accept.header.SessionLength, 13u);
    QCOMPARE(accept.header.msgLength, 13u);

    m_main->sent.clear();
    s->sendDialCommand("1234");
    s->sendUpdateSoftkeys("Ok", QString(70, 'x'));
    s->sendStopSession();
    QCOMPARE(m_main->sent.size(), 3);
    const FakeMain::Sent dial = m_main->sent.at(0);
    // 13 characters of session id and 4 digits to dial make 17, while SessionLength still covers
    // the id alone.
    QCOMPARE(dial.header.msgLength, 17u);
    QCOMPARE(dial.header.SessionLength, 13u);
    QCOMPARE(int(dial.header.Msg), int(CMD_DIAL));
    QCOMPARE(dial.body, QByteArray("10.0.0.1:40001234"));
    // Behind the 13 characters of the id come two labels of 64 bytes each. The short one is filled
    // up with zero bytes and the one of 70 characters is cut to 64.
    const QByteArray keys = m_main->sent.at(1).body.mid(13);
    QCOMPARE(keys.size(), 128);
    QCOMPARE(keys.left(64), QByteArray("Ok") + QByteArray(62, '\0'));
    QCOMPARE(keys.mid(64), QByteArray(64, 'x'));
    const FakeMain::Sent stop = m_main->sent.at(2);
    // The end of the session goes out on channel 1 under the screen's own id, unlike the commands
    // before it, which carry the control id on channel 0.
    QCOMPARE(int(stop.header.Channel), 1);
    QCOMPARE(int(stop.header.Msg), int(MSG_SESSIONCLOSED));
    QCOMPARE(stop.body, QByteArray("10.0.0.1:5000"));
    QCOMPARE(stop.header.msgLength, stop.header.SessionLength);
}

void tst_NotepadScreens::framesLeaveOnTheTimerAndSupersedeEachOther()
{
    Notepad *s = screen(1, "10.0.0.1:5000");
    for (int i = 0; i < 5; ++i)
        emit s->sgn_ViewChanged();
    // The picture queued by show() and the five taken here have replaced one another, so one is
    // left.
    QCOMPARE(s->queuedFrames(), 1);

    // A frame of a child is queued behind; a whole screen replaces all.
    QPoint at(10, 20);
    s->slt_Snapshot(child(s, "lcdNumber"), &at);
    QCOMPARE(s->queuedFrames(), 2);
    // Called directly, this sends although no control session is known yet. Sending by the timer
    // does wait for one, as the end of this test shows.
    QVERIFY(s->sendNextFrame());
    const FakeMain::Sent whole = m_main->sent.takeFirst();
    QVERIFY(s->sendNextFrame());
    const FakeMain::Sent part = m_main->sent.takeFirst();
    QVERIFY(!s->sendNextFrame());
    QVERIFY(m_main->sent.isEmpty());
    QCOMPARE(int(whole.header.Msg), int(FRAMEBUFFERUPDATE));
    QCOMPARE(int(whole.header.Channel), 1);
    QCOMPARE(whole.body.left(13), QByteArray("10.0.0.1:5000"));
    // After the 13 characters of the session id come the x and y of the picture, 4 bytes each with
    // the high byte first, and from offset 21 the PNG data. A whole screen has its place at 0, 0.
    QCOMPARE(whole.body.mid(13, 8), QByteArray(8, '\0'));
    QCOMPARE(whole.body.mid(21, 8), QByteArray("\x89PNG\r\n\x1a\n"));
    QImage image;
    QVERIFY(image.loadFromData(whole.body.mid(21), "PNG"));
    QCOMPARE(image.size(), QSize(320, 255));
    // The child's picture was taken for (10, 20), which is 0000000a and 00000014.
    QCOMPARE(part.body.mid(13, 8), QByteArray::fromHex("0000000a00000014"));

    // Nothing leaves before the control session is known; then one per tick.
    for (int i = 0; i < 3; ++i)
        emit s->sgn_ViewChanged();
    // Long enough for several sending intervals of 90 ms, so the silence is not just a matter of
    // waiting.
    QTest::qWait(250);
    QVERIFY(m_main->sent.isEmpty());
    emit m_main->sgn_ctrlSessionId(AppId, "10.0.0.1:5000", "10.0.0.1:4000");
    // The three changes have merged into one picture. The filter for channel 1 leaves out the
    // accept-cookies command, which the new control session also sets off.
    QTRY_COMPARE(m_main->messages(1, FRAMEBUFFERUPDATE).size(), 1);
    QCOMPARE(s->queuedFrames(), 0);
}

void tst_NotepadScreens::framesLeaveInTheOrderTheyWereTaken()
{
    // Frames are encoded off the GUI thread, small ones sooner than a whole
    // screen; they still leave as they were taken.
    Notepad *s = screen(1, "10.0.0.1:5000");
    emit m_main->sgn_ctrlSessionId(AppId, "10.0.0.1:5000", "10.0.0.1:4000");
    // Lets the picture from the start of the screen leave first, so that the four counted below
    // are those taken here.
    QTRY_COMPARE(s->queuedFrames(), 0);
    m_main->sent.clear();

    // The big picture has to be taken first: if frames left as soon as they were encoded, the
    // small ones behind it could overtake it.
    emit s->sgn_ViewChanged();
    QPoint at[3] = {QPoint(1, 2), QPoint(3, 4), QPoint(5, 6)};
    for (QPoint &p : at)
        s->slt_Snapshot(child(s, "lcdNumber"), &p);
    // One whole screen and three children. The different positions tell the children's frames
    // apart although they show the same widget.
    QTRY_COMPARE_WITH_TIMEOUT(m_main->messages(1, FRAMEBUFFERUPDATE).size(), 4, 10000);
    const QVector<FakeMain::Sent> frames = m_main->messages(1, FRAMEBUFFERUPDATE);
    QCOMPARE(frames.at(0).body.mid(13, 8), QByteArray(8, '\0'));
    QCOMPARE(frames.at(1).body.mid(13, 8), QByteArray::fromHex("0000000100000002"));
    QCOMPARE(frames.at(2).body.mid(13, 8), QByteArray::fromHex("0000000300000004"));
    QCOMPARE(frames.at(3).body.mid(13, 8), QByteArray::fromHex("0000000500000006"));
}

void tst_NotepadScreens::heldFrameLeavesOnceTheIntervalHasPassed_data()
{
    QTest::addColumn<int>("takenAfter"); // ms after the last frame left
    // The two rows cover both ends of the question: a wait counted from the taking would be nearly
    // right for 0 ms, but 45 ms too long for the second row.
    QTest::newRow("taken as the last one leaves") << 0;
    QTest::newRow("taken half an interval later") << 45;
}

// A frame taken less than the interval (90 ms) after the last one left waits
// for the pacing only: it leaves once the interval since that send has
// passed, not a whole interval after it was taken, without waiting for a tick
// of the screen's timer (here stopped), and not before.
void tst_NotepadScreens::heldFrameLeavesOnceTheIntervalHasPassed()
{
    QFETCH(int, takenAfter);
    auto *s = qobject_cast<NotepadImpl2007 *>(screen(1, "10.0.0.1:5000"));
    emit m_main->sgn_ctrlSessionId(AppId, s->sessionId, "10.0.0.1:4000");
    // With the timer stopped, a frame that still leaves must have been sent by the pacing itself.
    s->frameTimer.stop();
    emit s->sgn_ViewChanged();
    // This send starts the interval that the next frame has to wait out; the stopwatch starts
    // right after it.
    QVERIFY(s->sendNextFrame());
    QElapsedTimer sinceLast;
    sinceLast.start();
    QCOMPARE(s->queuedFrames(), 0);
    m_main->sent.clear();
    QTimer due;
    qint64 gap = -1;
    // The lambda refers to local variables. With due as its context object the connection ends
    // when the test returns, also when a check fails early. Only the first frame sets gap.
    connect(s, &Notepad::sgn_sendMsg, &due, [&](QMSG_HEADER &header, QByteArray &) {
        if (header.Msg == FRAMEBUFFERUPDATE && gap < 0)
            gap = sinceLast.elapsed();
    });

    // No event loop runs meanwhile: the frame joins the queue here, held by
    // the pacing (or sent at once, should this run come too late for that).
    QThread::msleep(ulong(takenAfter));
    QPoint at(1, 2);
    s->slt_Snapshot(child(s, "lcdNumber"), &at);
    // Waits until the picture is encoded in the thread pool, then delivers the queued result by
    // hand. A running event loop would also let timers fire, which must not happen yet.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents(qApp, QEvent::MetaCall);

    // Timers of one thread fire in the order they fall due, however late the
    // loop runs on a loaded machine: one due a margin after the interval
    // finds the held frame gone, unless it waited for anything later.
    due.setSingleShot(true);
    due.setTimerType(Qt::PreciseTimer);
    // Stays at -1 until the timer fires, which the check below waits for; a result of 0 then means
    // that the frame was still held.
    int sentWhenDue = -1;
    connect(&due, &QTimer::timeout, [&] { sentWhenDue = m_main->messages(1, FRAMEBUFFERUPDATE).size(); });
    // The deadline counts from the last send: with 47 ms gone, the timer is set to 73 ms, which is
    // 120 ms after that send. On a machine that is already late it is 0, never negative.
    due.start(int(qMax<qint64>(0, 90 + 30 - sinceLast.elapsed())));
    QTRY_VERIFY(sentWhenDue >= 0);
    QVERIFY2(sentWhenDue == 1, "the held frame waited longer than the interval since the last send");
    // One millisecond less than the interval is allowed, because the stopwatch counts whole
    // milliseconds and was started after the send.
    QVERIFY2(gap >= 89, qPrintable(QString("%1 ms after the last send").arg(gap)));
    QCOMPARE(s->queuedFrames(), 0);
}

void tst_NotepadScreens::cookieBringsTheSessionsOwnList()
{
    Notepad *a = screen(1, "10.0.0.1:5000");
    Notepad *b = screen(4, "10.0.0.2:5000");
    // Before its control session is known a screen takes no cookie.
    m_main->cookie(AppId, "", "PrimeDN", "5551");
    QCOMPARE(page(a), 2);
    emit m_main->sgn_ctrlSessionId(AppId, a->sessionId, "10.0.0.1:4000");
    emit m_main->sgn_ctrlSessionId(AppId, b->sessionId, "10.0.0.2:4000");

    // The cookie's name is compared with its case, and a number made of blanks counts as none, so
    // the screen stays on the start page.
    m_main->cookie(AppId, "10.0.0.1:4000", "primedn", "5551");
    m_main->cookie(AppId, "10.0.0.1:4000", "PrimeDN", "   ");
    QCOMPARE(page(a), 2);
    QVERIFY(a->PrimeDN.isEmpty());

    // Blanks around the number are no part of it.
    m_main->cookie(AppId, "10.0.0.1:4000", "PrimeDN", " 5551 ");
    QCOMPARE(page(a), 0);
    QCOMPARE(a->PrimeDN, QString("5551"));
    QCOMPARE(names(a), (QStringList{"ANDREW", "Anna", "Dan"}));
    // The cookie for the first phone must not move the second one, though both belong to the same
    // application.
    QCOMPARE(page(b), 2);

    m_main->cookie(AppId, "10.0.0.2:4000", "PrimeDN", "5552");
    QCOMPARE(names(b), QStringList{"Zed"});
    // The second phone's list must not replace the first one's contents.
    QCOMPARE(names(a).size(), 3);
}

void tst_NotepadScreens::multiTap_data()
{
    QTest::addColumn<QVector<quint32>>("keys");
    QTest::addColumn<QVector<int>>("pauses"); // seconds before each key
    QTest::addColumn<QString>("text");
    const quint32 k2 = digit('2'), k3 = digit('3'), k7 = digit('7'), k0 = digit('0');
    QTest::newRow("one press") << QVector<quint32>{k2} << QVector<int>{0} << "2";
    // The pause counts from the press before, not from the first one: 0, 1 and 2 s add up to 3 s,
    // and the cycle runs on from 2 to A to B.
    QTest::newRow("cycle") << QVector<quint32>{k2, k2, k2} << QVector<int>{0, 1, 2} << "B";
    // 2ABC has four characters, so the fifth press is back at the digit.
    QTest::newRow("wraps") << QVector<quint32>{k2, k2, k2, k2, k2} << QVector<int>{0, 1, 1, 1, 1} << "2";
    // 7PQRS has five characters: presses six and seven start over and give 7 and then P.
    QTest::newRow("seven of 7") << QVector<quint32>(7, k7) << QVector<int>(7, 1) << "P";
    QTest::newRow("another key") << QVector<quint32>{k2, k3} << QVector<int>{0, 1} << "23";
    // Exactly 3 s still belongs to the cycle. The text reads 2 here because the A replaces the
    // digit only if the rule holds, so look at the expected value together with the next row.
    QTest::newRow("3 s replaces") << QVector<quint32>{k2, k2} << QVector<int>{0, 3} << "2";
    QTest::newRow("4 s adds") << QVector<quint32>{k2, k2} << QVector<int>{0, 4} << "22";
    QTest::newRow("zero") << QVector<quint32>{k0, k0} << QVector<int>{0, 1} << " ";
    // The key symbol of the 2 on the number pad must cycle like the digit.
    QTest::newRow("keypad") << QVector<quint32>{0xffb2, 0xffb2} << QVector<int>{0, 1} << "A";
    // The cycle goes on and replaces the 2 it typed, not the star.
    QTest::newRow("star in between") << QVector<quint32>{k2, 0xffaa, k2} << QVector<int>{0, 1, 1} << "A*";
    // 86400 s is one whole day. A comparison of the time of day alone would see no pause at all.
    QTest::newRow("a day later") << QVector<quint32>{k2, k2} << QVector<int>{0, 86400} << "22";
}

void tst_NotepadScreens::multiTap()
{
    QFETCH(QVector<quint32>, keys);
    QFETCH(QVector<int>, pauses);
    QFETCH(QString, text);
    // No field is clicked: on the list page typed characters go to the search line even while the
    // list has the focus.
    Notepad *s = listScreen(4, "10.0.0.1:5000", "5551");
    for (int i = 0; i < keys.size(); ++i) {
        m_now = m_now.addSecs(pauses.at(i));
        m_main->key(AppId, s->sessionId, keys.at(i));
    }
    QCOMPARE(child<QLineEdit>(s, "lineEdit")->text(), text);
}

void tst_NotepadScreens::multiTapRestartsInAnotherField()
{
    Notepad *s = listScreen(1, "10.0.0.1:5000", "5551");
    m_main->key(AppId, s->sessionId, digit('2'));
    m_main->click(AppId, s->sessionId, s, child(s, "AddButton"));
    QCOMPARE(page(s), 1);
    m_main->click(AppId, s->sessionId, s, child(s, "lineEdit_2"));
    // The same key with no time passed in between. It must start a new character because the field
    // has changed, and leave the 2 in the search line as it was.
    m_main->key(AppId, s->sessionId, digit('2'));
    QCOMPARE(child<QLineEdit>(s, "lineEdit")->text(), QString("2"));
    QCOMPARE(child<QLineEdit>(s, "lineEdit_2")->text(), QString("2"));
    // The phone field takes digits as they are, and no letters.
    m_main->key(AppId, s->sessionId, Tab);
    QCOMPARE(s->focusWidget(), child(s, "lineEdit_3"));
    // Two presses at the same instant give 22, since this field does not cycle; the letter is
    // refused and the hash sign is taken.
    m_main->keys(AppId, s->sessionId, {digit('2'), digit('2'), 'a', '#'});
    QCOMPARE(child<QLineEdit>(s, "lineEdit_3")->text(), QString("22#"));
}

void tst_NotepadScreens::twoPhonesTypeAtOnce()
{
    Notepad *a = listScreen(1, "10.0.0.1:5000", "5551");
    Notepad *b = listScreen(5, "10.0.0.2:5000", "5552");
    // The strokes are interleaved at one instant. The first phone presses 2 three times and gets
    // B, the second presses 2 and 3 and gets 23. If the screens shared one multi-tap state, each
    // would break the other's cycle.
    m_main->key(AppId, a->sessionId, digit('2'));
    m_main->key(AppId, b->sessionId, digit('2'));
    m_main->key(AppId, a->sessionId, digit('2'));
    m_main->key(AppId, b->sessionId, digit('3'));
    m_main->key(AppId, a->sessionId, digit('2'));
    QCOMPARE(child<QLineEdit>(a, "lineEdit")->text(), QString("B"));
    QCOMPARE(child<QLineEdit>(b, "lineEdit")->text(), QString("23"));
}

void tst_NotepadScreens::addEditDeleteLandInContacts_data()
{
    QTest::addColumn<int>("model");
    QTest::newRow("2007") << 1;
    QTest::newRow("11x") << 2;
}

void tst_NotepadScreens::addEditDeleteLandInContacts()
{
    QFETCH(int, model);
    // A number without a DirNumbers row gets one with its first contact.
    Notepad *s = listScreen(model, "10.0.0.1:5000", "7000");
    QCOMPARE(names(s), QStringList());
    // The 2007 screen is worked by its buttons and the 11x screens by their keys: F13 adds, F12
    // edits and F11 deletes.
    if (model == 1)
        m_main->click(AppId, s->sessionId, s, child(s, "AddButton"));
    else
        m_main->key(AppId, s->sessionId, F13);
    QCOMPARE(page(s), 1);
    QCOMPARE(child<QGroupBox>(s, "groupBox")->title(), QString("Add new contact :"));
    m_main->click(AppId, s->sessionId, s, child(s, "lineEdit_2"));
    // The blank is the second character of key 0, so the name tests that too. Each letter here is
    // on another key than the one before, so no long pause is needed.
    typeMultiTap(s, "BOB K");
    m_main->key(AppId, s->sessionId, F4);
    m_main->keys(AppId, s->sessionId, {digit('4'), digit('2'), ','});
    m_main->key(AppId, s->sessionId, F1);
    QCOMPARE(page(s), 0);
    QCOMPARE(count("SELECT COUNT(*) FROM DirNumbers WHERE DN = '7000'"), 1);
    QCOMPARE(count("SELECT COUNT(*) FROM Contacts c JOIN DirNumbers d ON c.Dn_Id = d.Id "
                   "WHERE d.DN = '7000' AND c.Name = 'BOB K' AND c.Phone = '42,'"), 1);
    QCOMPARE(names(s), QStringList{"BOB K"});

    // Edit: the name field emptied with backspace is stored as NULL.
    if (model == 1)
        m_main->click(AppId, s->sessionId, s, child(s, "EditButton"));
    else
        m_main->key(AppId, s->sessionId, F12);
    QCOMPARE(page(s), 1);
    QCOMPARE(child<QLineEdit>(s, "lineEdit_2")->text(), QString("BOB K"));
    child<QLineEdit>(s, "lineEdit_2")->clear();
    m_main->key(AppId, s->sessionId, F1);
    QCOMPARE(page(s), 0);
    // An empty text would not match IS NULL, so this tells the two apart.
    QCOMPARE(count("SELECT COUNT(*) FROM Contacts WHERE Name IS NULL AND Phone = '42,'"), 1);

    // Delete goes by the list's current row, whatever the fields hold.
    if (model == 1)
        m_main->click(AppId, s->sessionId, s, child(s, "DeleteButton"));
    else
        m_main->key(AppId, s->sessionId, F11);
    QCOMPARE(child<QGroupBox>(s, "groupBox")->title(), QString("Delete contact :"));
    child<QLineEdit>(s, "lineEdit_3")->setText("999");
    m_main->key(AppId, s->sessionId, F1);
    QCOMPARE(page(s), 0);
    QCOMPARE(count("SELECT COUNT(*) FROM Contacts c JOIN DirNumbers d ON c.Dn_Id = d.Id WHERE d.DN = '7000'"), 0);
    // The four contacts of the other numbers, put in by init(), must still be there.
    QCOMPARE(count("SELECT COUNT(*) FROM Contacts"), 4);

    // With no current row edit and delete do nothing.
    if (model != 1) {
        m_main->key(AppId, s->sessionId, F12);
        QCOMPARE(page(s), 0);
    }
}

void tst_NotepadScreens::searchNarrowsTheList_data()
{
    QTest::addColumn<int>("model");
    QTest::newRow("2007") << 1;
    QTest::newRow("11x") << 3;
}

void tst_NotepadScreens::searchNarrowsTheList()
{
    QFETCH(int, model);
    Notepad *s = listScreen(model, "10.0.0.1:5000", "5551");
    QCOMPARE(names(s).size(), 3);
    typeMultiTap(s, "AN");
    QCOMPARE(child<QLineEdit>(s, "lineEdit")->text(), QString("AN"));
    m_main->key(AppId, s->sessionId, F2);
    // The search matches the beginning of the name without regard to case, so Anna is found as
    // well.
    QCOMPARE(names(s), (QStringList{"ANDREW", "Anna"}));
    // Wildcards typed by the user keep their LIKE meaning.
    child<QLineEdit>(s, "lineEdit")->setText("_A%N");
    m_main->key(AppId, s->sessionId, F2);
    // The underscore stands for the D, and the percent sign for nothing at all, so the pattern
    // fits Dan.
    QCOMPARE(names(s), QStringList{"Dan"});
    child<QLineEdit>(s, "lineEdit")->setText("%");
    m_main->key(AppId, s->sessionId, F2);
    QCOMPARE(names(s).size(), 3);
    child<QLineEdit>(s, "lineEdit")->setText("\"\"");
    m_main->key(AppId, s->sessionId, F2);
    // Two quotation marks typed into the field must neither break the query nor narrow the list.
    QCOMPARE(names(s).size(), 3);
}

void tst_NotepadScreens::callDialsTheContactsNumber_data()
{
    QTest::addColumn<int>("model");
    QTest::newRow("2007") << 1;
    QTest::newRow("11x") << 2;
}

void tst_NotepadScreens::callDialsTheContactsNumber()
{
    QFETCH(int, model);
    Notepad *s = listScreen(model, "10.0.0.1:5000", "5551");
    m_main->sent.clear();
    // The list starts on its first row. The order is ANDREW, Anna, Dan, so two steps down reach
    // Dan with the number 102.
    m_main->keys(AppId, s->sessionId, {Down, Down});
    m_main->key(AppId, s->sessionId, F1);
    const QVector<FakeMain::Sent> dials = m_main->messages(0, CMD_DIAL);
    QCOMPARE(dials.size(), 1);
    QCOMPARE(dials.at(0).body, QByteArray("ctrl-10.0.0.1:5000") + "102");
    QCOMPARE(dials.at(0).header.SessionLength, 18u);
}

void tst_NotepadScreens::loginAcceptsOnlyANumber()
{
    NotepadImpl11x *s = qobject_cast<NotepadImpl11x *>(screen(2, "10.0.0.1:5000"));
    emit m_main->sgn_ctrlSessionId(AppId, s->sessionId, "10.0.0.1:4000");
    // The ticks are called by hand in place of waiting for the timer. The login field appears on
    // the 50th, so after 49 it must still be hidden.
    for (int i = 0; i < 49; ++i)
        s->slt_Timeout();
    QVERIFY(!s->lineEdit_4->isVisible());
    s->slt_Timeout();
    QVERIFY(s->lineEdit_4->isVisible());
    QVERIFY(!s->label_4->isVisible());
    QCOMPARE(s->focusWidget(), s->lineEdit_4);

    // The x is dropped and the three fives stay three fives, so this field does not cycle either.
    m_main->keys(AppId, s->sessionId, {digit('5'), 'x', digit('5'), digit('5'), digit('2')});
    QCOMPARE(s->lineEdit_4->text(), QString("5552"));
    // setText() puts in a blank that is not at either end; trimming cannot remove it, so the login
    // has to refuse the number.
    s->lineEdit_4->setText("55 52");
    m_main->key(AppId, s->sessionId, F1);
    QCOMPARE(page(s), 2);
    QVERIFY(s->PrimeDN.isEmpty());
    s->lineEdit_4->setText("5552");
    m_main->key(AppId, s->sessionId, F1);
    QCOMPARE(page(s), 0);
    QCOMPARE(s->PrimeDN, QString("5552"));
    QCOMPARE(names(s), QStringList{"Zed"});
}

void tst_NotepadScreens::pointerReachesNestedWidgets()
{
    Notepad *s = listScreen(5, "10.0.0.1:5000", "5551");
    // A press on the second row of the list selects it.
    QTableView *table = child<QTableView>(s, "tableView");
    // visualRect() counts from the table's viewport, not from the table or the screen, so the
    // point must be mapped from the viewport.
    const QRect row = table->visualRect(contacts(s)->index(1, 2));
    const QPoint p = table->viewport()->mapTo(s, row.center());
    m_main->pointer(AppId, s->sessionId, p, true);
    m_main->pointer(AppId, s->sessionId, p, false);
    QCOMPARE(table->currentIndex().row(), 1);

    // The name field lies three levels down on the form page.
    m_main->key(AppId, s->sessionId, F13);
    QLineEdit *name = child<QLineEdit>(s, "lineEdit_2");
    m_main->click(AppId, s->sessionId, s, name);
    QCOMPARE(s->focusWidget(), name);
    // A release with no press before it does no harm.
    m_main->pointer(AppId, s->sessionId, QPoint(5, 5), false);
    // Outside the screen nothing is found.
    m_main->pointer(AppId, s->sessionId, QPoint(4000, 4000), true);
    QCOMPARE(page(s), 1);
}

void tst_NotepadScreens::exitEndsTheSession_data()
{
    QTest::addColumn<int>("model");
    QTest::newRow("2007") << 1;
    QTest::newRow("11x") << 4;
}

void tst_NotepadScreens::exitEndsTheSession()
{
    QFETCH(int, model);
    // QPointer turns null when the screen is deleted, which a plain pointer could not show.
    QPointer<Notepad> s = listScreen(model, "10.0.0.1:5000", "5551");
    QSignalSpy deleted(s.data(), SIGNAL(sgn_SessionDeleted(QString)));
    m_main->sent.clear();
    // F8 ends the session on 11x screens only; on the 2007 screen the same key erases a character,
    // as familyKeys_data() lists.
    if (model == 1)
        m_main->click(AppId, s->sessionId, s, child(s, "ExitButton"));
    else
        m_main->key(AppId, s->sessionId, F8);
    // The closing message is already out when the key or click returns, while the widget itself is
    // deleted later by the event loop.
    QCOMPARE(m_main->messages(1, MSG_SESSIONCLOSED).size(), 1);
    QTRY_VERIFY(s.isNull());
    QCOMPARE(deleted.size(), 1);

    // The server's own session end closes a screen too.
    QPointer<Notepad> other = screen(model, "10.0.0.3:5000");
    // The end of a foreign session comes first. Pending deletions are then carried out, so a
    // screen that wrongly closed itself would be gone by the next check.
    emit m_main->sgn_deleteSession(AppId, "10.0.0.4:5000");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!other.isNull());
    emit m_main->sgn_deleteSession(AppId, "10.0.0.3:5000");
    QTRY_VERIFY(other.isNull());
}

void tst_NotepadScreens::clockShowsTheCurrentMinuteAfterAPageChange()
{
    m_now = QDateTime(QDate(2026, 12, 17), QTime(9, 58, 0));
    Notepad *s = screen(2, "10.0.0.1:5000");
    QLCDNumber *lcd = child<QLCDNumber>(s, "lcdNumber");
    // The display holds hours before the point and minutes after it, so 9:58 is 9.58. Three
    // minutes later it is 10:01, shown as 10.01 and not as 9.61.
    QCOMPARE(lcd->value(), 9.58);
    emit m_main->sgn_ctrlSessionId(AppId, s->sessionId, "ctrl");
    m_now = m_now.addSecs(180);
    m_main->cookie(AppId, "ctrl", "PrimeDN", "5551");
    QCOMPARE(lcd->value(), 10.01);
    // On the list page a new minute redraws the clock on the next tick.
    m_now = m_now.addSecs(60);
    qobject_cast<NotepadImpl11x *>(s)->slt_Timeout();
    QCOMPARE(lcd->value(), 10.02);
}

void tst_NotepadScreens::stylesComeFromTheModelsRows()
{
    QVERIFY(TestDatabases::exec(m_dir->filePath("notepad.db"),
        "INSERT INTO Styles (Model_Id, AppId, wName, wStyle) VALUES"
        " (2, 2, 'tableView', 'color: red;'), (2, 3, 'lineEdit', 'color: blue;'), (2, 2, 'gridLayout1', 'x');"));
    Notepad *s = screen(3, "10.0.0.1:5000");
    QVERIFY(s->styleSheet().contains("background-color: white"));
    // The model 3 screen takes the style stored under Model_Id 2 and AppId 2, although its session
    // runs as application 7. The row with AppId 3 must leave the lineEdit alone.
    QCOMPARE(child(s, "tableView")->styleSheet(), QString("color: red;"));
    QCOMPARE(child(s, "lineEdit")->styleSheet(), QString());
    Notepad *hd = screen(5, "10.0.0.2:5000");
    QVERIFY(hd->styleSheet().contains("#eef3f8"));
    QCOMPARE(child(hd, "tableView")->styleSheet(), QString());
}

void tst_NotepadScreens::familyKeys_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<quint32>("keysym");
    QTest::addColumn<QString>("search");  // the search line afterwards, "1" typed before
    QTest::addColumn<int>("dials");
    QTest::newRow("11x Return types a blank") << 2 << quint32(0xff0d) << "1 " << 0;
    QTest::newRow("2007 Return does nothing") << 1 << quint32(0xff0d) << "1" << 0;
    QTest::newRow("11x F3 erases") << 3 << quint32(0xffc0) << "" << 0;
    QTest::newRow("2007 F8 erases") << 1 << quint32(0xffc5) << "" << 0;
    QTest::newRow("2007 F7 calls") << 1 << quint32(0xffc4) << "1" << 1;
    QTest::newRow("11x F7 does nothing") << 4 << quint32(0xffc4) << "1" << 0;
    QTest::newRow("letters are typed") << 5 << quint32('x') << "1x" << 0;
}

void tst_NotepadScreens::familyKeys()
{
    QFETCH(int, model);
    QFETCH(quint32, keysym);
    QFETCH(QString, search);
    QFETCH(int, dials);
    Notepad *s = listScreen(model, "10.0.0.1:5000", "5551");
    QLineEdit *line = child<QLineEdit>(s, "lineEdit");
    // The click puts the cursor in the search line, so that an erasing key acts on the text and
    // not on the list.
    m_main->click(AppId, s->sessionId, s, line);
    m_main->key(AppId, s->sessionId, digit('1'));
    m_main->key(AppId, s->sessionId, keysym);
    QCOMPARE(line->text(), search);
    QCOMPARE(m_main->messages(0, CMD_DIAL).size(), dials);
}

void tst_NotepadScreens::failedStorageKeepsTheForm()
{
    Notepad *s = listScreen(2, "10.0.0.1:5000", "5551");
    // The table vanishes after the list has been read, so the coming failure is that of storing
    // the contact.
    QVERIFY(TestDatabases::exec(m_dir->filePath("notepad.db"), "DROP TABLE Contacts;"));
    m_main->key(AppId, s->sessionId, F13);
    child<QLineEdit>(s, "lineEdit_2")->setText("Eve");
    // An expected warning has to be announced before the step that causes it, and the test fails
    // if it does not come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("AddContact"));
    m_main->key(AppId, s->sessionId, F1);
    QCOMPARE(page(s), 1);
    QCOMPARE(child<QLineEdit>(s, "lineEdit_2")->text(), QString("Eve"));
    // Back on the list a failed query leaves it empty and the screen working.
    m_main->key(AppId, s->sessionId, F2);
    // F2 has two meanings here: on the form it goes back to the list, and on the list it starts
    // the search.
    QCOMPARE(page(s), 0);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("driver: "));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Error of getting data from"));
    m_main->key(AppId, s->sessionId, F2);
    QCOMPARE(names(s), QStringList());
    // With the list empty there is no current row, so the edit key must not open the form.
    m_main->key(AppId, s->sessionId, F12);
    QCOMPARE(page(s), 0);
}

void tst_NotepadScreens::multiTapReplacesItsOwnCharacter()
{
    Notepad *s = listScreen(2, "10.0.0.1:5000", "5551");
    QLineEdit *line = child<QLineEdit>(s, "lineEdit");
    m_main->click(AppId, s->sessionId, s, line);
    // The cursor moved to the start of the field: the 2 is still replaced.
    m_main->key(AppId, s->sessionId, digit('2'));
    m_main->key(AppId, s->sessionId, Left);
    QCOMPARE(line->cursorPosition(), 0);
    m_now = m_now.addSecs(1);
    m_main->key(AppId, s->sessionId, digit('2'));
    // Putting the letter at the cursor would give A2 here, so the cycle has to remember where its
    // own character stands.
    QCOMPARE(line->text(), QString("A"));

    // Amid other text: the cycled letter, not the one before the cursor.
    line->setText("BOB");
    line->setCursorPosition(1);
    m_now = m_now.addSecs(10);
    m_main->key(AppId, s->sessionId, digit('3'));
    QCOMPARE(line->text(), QString("B3OB"));
    // The cursor goes from 2 to 0, away from the typed 3. The next two presses turn that 3 into D
    // and then E, and the cursor ends up behind it at 2 again.
    m_main->key(AppId, s->sessionId, Left);
    m_main->key(AppId, s->sessionId, Left);
    m_now = m_now.addSecs(1);
    m_main->key(AppId, s->sessionId, digit('3'));
    m_main->key(AppId, s->sessionId, digit('3'));
    QCOMPARE(line->text(), QString("BEOB"));
    QCOMPARE(line->cursorPosition(), 2);
}

void tst_NotepadScreens::multiTapCases_data()
{
    // The rows come from a shared header and are built from the letter groups above, so both must
    // agree on the order within a group.
    addMultiTapRows(Groups);
}

void tst_NotepadScreens::multiTapCases()
{
    Notepad *s = listScreen(2, "10.0.0.1:5000", "5551");
    QLineEdit *line = child<QLineEdit>(s, "lineEdit");
    m_main->click(AppId, s->sessionId, s, line);
    // The player knows nothing of the screens: it is handed the field, a way to let seconds pass
    // by moving m_now, and a way to press a key.
    playMultiTapRow(
        multiTapField(line), [this](int seconds) { m_now = m_now.addSecs(seconds); },
        [&](quint32 key) { m_main->key(AppId, s->sessionId, key); });
}

void tst_NotepadScreens::softKeysActOnThePhonesKeyDown_data()
{
    QTest::addColumn<int>("model");
    QTest::newRow("2007") << 1;
    QTest::newRow("11x") << 3;
}

// A phone sends a key's down (flag 1) before its up (flag 0): soft keys act
// at the first, text is typed at the second.
void tst_NotepadScreens::softKeysActOnThePhonesKeyDown()
{
    QFETCH(int, model);
    Notepad *s = listScreen(model, "10.0.0.1:5000", "5551");
    m_main->sent.clear();
    m_main->keyEvent(AppId, s->sessionId, F1, 1);
    QCOMPARE(m_main->messages(0, CMD_DIAL).size(), 1);
    m_main->keyEvent(AppId, s->sessionId, F1, 0);
    // The count must still be 1: if the up half acted too, each press would dial twice.
    QCOMPARE(m_main->messages(0, CMD_DIAL).size(), 1);

    QLineEdit *line = child<QLineEdit>(s, "lineEdit");
    m_main->keyEvent(AppId, s->sessionId, digit('5'), 1);
    QCOMPARE(line->text(), QString());
    m_main->keyEvent(AppId, s->sessionId, digit('5'), 0);
    QCOMPARE(line->text(), QString("5"));

    // The list's Add key of the 11x phones goes by the same rule.
    if (model != 1) {
        m_main->keyEvent(AppId, s->sessionId, F13, 1);
        QCOMPARE(page(s), 1);
    }
}

void tst_NotepadScreens::listButtonsPerModel_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("effect"); // "del", "backtab", "edit", "find" or "none"
    // The same button does different work from model to model. On model 4, for instance,
    // bTabButton edits and EditButton searches, while on model 5 bTabButton deletes.
    QTest::newRow("2 DelButton") << 2 << "DelButton" << "del";
    QTest::newRow("2 bTabButton") << 2 << "bTabButton" << "backtab";
    QTest::newRow("3 bTabButton") << 3 << "bTabButton" << "backtab";
    QTest::newRow("3 EditButton") << 3 << "EditButton" << "edit";
    QTest::newRow("4 DelButton") << 4 << "DelButton" << "del";
    QTest::newRow("4 bTabButton") << 4 << "bTabButton" << "edit";
    QTest::newRow("4 EditButton") << 4 << "EditButton" << "find";
    QTest::newRow("5 DelButton") << 5 << "DelButton" << "none";
    QTest::newRow("5 bTabButton") << 5 << "bTabButton" << "del";
    QTest::newRow("5 EditButton") << 5 << "EditButton" << "edit";
}

void tst_NotepadScreens::listButtonsPerModel()
{
    QFETCH(int, model);
    QFETCH(QString, button);
    QFETCH(QString, effect);
    Notepad *s = listScreen(model, "10.0.0.1:5000", "5551");
    QLineEdit *line = child<QLineEdit>(s, "lineEdit");
    QTableView *table = child<QTableView>(s, "tableView");
    QCOMPARE(s->focusWidget(), table);
    line->setText("AN");
    // With the cursor between the letters, deleting forwards leaves A, while erasing backwards
    // would leave N.
    line->setCursorPosition(1);

    child<QAbstractButton>(s, button.toLatin1().constData())->click();

    QCOMPARE(line->text(), QString(effect == "del" ? "A" : "AN"));
    QCOMPARE(page(s), effect == "edit" ? 1 : 0);
    // Opening the form moves the focus by itself, so the focus says something only while the list
    // page stays. There it may leave the table for the backtab button alone.
    if (effect != "edit")
        QCOMPARE(s->focusWidget() != table, effect == "backtab");
    // AN matches ANDREW and Anna, so a search leaves two of the three names.
    QCOMPARE(names(s).size(), effect == "find" ? 2 : 3);
}

void tst_NotepadScreens::formOpensFromTheListPageOnly_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("title"); // the form's title afterwards
    QTest::newRow("11x Add") << 2 << "AddButton" << "Edit contact :";
    QTest::newRow("11x Edit") << 3 << "EditButton" << "Add new contact :";
    QTest::newRow("11x Delete") << 5 << "DeleteButton" << "Add new contact :";
    QTest::newRow("2007 Add") << 1 << "AddButton" << "Add new contact :";
    QTest::newRow("2007 Delete") << 1 << "DeleteButton" << "Delete contact :";
}

// On 11x screens the list's buttons open the form only from the list page;
// the 2007 screen opens it from any page.
void tst_NotepadScreens::formOpensFromTheListPageOnly()
{
    QFETCH(int, model);
    QFETCH(QString, button);
    QFETCH(QString, title);
    Notepad *s = listScreen(model, "10.0.0.1:5000", "5551");
    // The form is opened by a button other than the one under test, so its title shows whether the
    // second click had an effect.
    child<QAbstractButton>(s, button == "AddButton" ? "EditButton" : "AddButton")->click();
    QCOMPARE(page(s), 1);
    const QString before = child<QGroupBox>(s, "groupBox")->title();
    child<QLineEdit>(s, "lineEdit_2")->setText("typed");

    child<QAbstractButton>(s, button.toLatin1().constData())->click();
    QCOMPARE(page(s), 1);
    QCOMPARE(child<QGroupBox>(s, "groupBox")->title(), title);
    // Both must change together: a form that is opened anew is filled again and loses the typed
    // text, and one that stays open keeps text and title.
    QCOMPARE(child<QLineEdit>(s, "lineEdit_2")->text() == "typed", title == before);
}

void tst_NotepadScreens::loginTrimsAndTellsWhy()
{
    NotepadImpl11x *s = qobject_cast<NotepadImpl11x *>(screen(3, "10.0.0.1:5000"));
    emit m_main->sgn_ctrlSessionId(AppId, s->sessionId, "10.0.0.1:4000");
    for (int i = 0; i < 50; ++i)
        s->slt_Timeout();
    QVERIFY(s->lineEdit_4->isVisible());

    // The Select key types a blank into the field.
    m_main->keys(AppId, s->sessionId, {Return, digit('5'), digit('5'), digit('5'), digit('2'), Return});
    QCOMPARE(s->lineEdit_4->text(), QString(" 5552 "));
    m_main->key(AppId, s->sessionId, F1);
    QCOMPARE(page(s), 0);
    QCOMPARE(s->PrimeDN, QString("5552"));
    QCOMPARE(names(s), QStringList{"Zed"});

    // Still refused: the phone's screen says why.
    NotepadImpl2007 *t = qobject_cast<NotepadImpl2007 *>(screen(1, "10.0.0.2:5000"));
    emit m_main->sgn_ctrlSessionId(AppId, t->sessionId, "10.0.0.2:4000");
    for (int i = 0; i < 50; ++i)
        t->slt_Timeout();
    QVERIFY(!t->label_4->isVisible());
    // The field is still empty. The message label, hidden when the field appeared, comes back to
    // ask for a number.
    m_main->key(AppId, t->sessionId, F1);
    QCOMPARE(page(t), 2);
    QVERIFY(t->label_4->isVisible());
    QCOMPARE(t->label_4->text(), QString("Type your directory number"));
    t->lineEdit_4->setText("55 52");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Manual login refused"));
    // Empties the queue, so that the frames recorded after clear() come from the refusal.
    while (t->sendNextFrame()) {
    }
    m_main->sent.clear();
    m_main->key(AppId, t->sessionId, F1);
    QCOMPARE(page(t), 2);
    QVERIFY(t->PrimeDN.isEmpty());
    QCOMPARE(t->label_4->text(), QString("A directory number is 1 to 32 digits"));
    // The phone is sent the screen with the reason on it, not the one before.
    while (t->sendNextFrame()) {
    }
    const QVector<FakeMain::Sent> frames = m_main->messages(1, FRAMEBUFFERUPDATE);
    QVERIFY(!frames.isEmpty());
    // Only the label's area is compared, with both pictures in the same format, because images of
    // different formats do not compare equal.
    const QRect reason(t->label_4->mapTo(t, QPoint(0, 0)), t->label_4->size());
    QCOMPARE(FakeMain::frameImage(frames.last()).copy(reason),
             t->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(reason));
}

// Only the active window has Qt's focus widget; every phone still sees the
// caret of its own screen's focused field in its frames.
void tst_NotepadScreens::everyPhoneSeesItsOwnCaret()
{
    Notepad *a = listScreen(2, "10.0.0.1:5000", "5551");
    Notepad *b = listScreen(2, "10.0.0.2:5000", "5552");
    // The activations that showing the windows asked for are done with.
    QCoreApplication::processEvents();
    QLineEdit *lineA = child<QLineEdit>(a, "lineEdit");
    m_main->click(AppId, a->sessionId, a, lineA);
    m_main->key(AppId, a->sessionId, digit('2'));
    QCOMPARE(a->focusWidget(), lineA);
    m_main->click(AppId, b->sessionId, b, child(b, "lineEdit"));
    const QRect field(lineA->mapTo(a, QPoint(0, 0)), lineA->size());

    // With the other window active, a plain grab shows the field without its caret; this is the
    // picture the frame must differ from.
    QApplication::setActiveWindow(b);
    const QImage unfocused = a->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(field);
    m_main->sent.clear();
    emit a->sgn_ViewChanged();
    while (a->sendNextFrame()) {
    }
    const QVector<FakeMain::Sent> frames = m_main->messages(1, FRAMEBUFFERUPDATE);
    QVERIFY(!frames.isEmpty());
    const QImage sent = FakeMain::frameImage(frames.last()).copy(field);
    // Taking the frame may activate the first screen for a moment, but the second must be active
    // again afterwards.
    QCOMPARE(QApplication::activeWindow(), static_cast<QWidget *>(b));

    QApplication::setActiveWindow(a);
    const QImage focused = a->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(field);
    // Makes sure that the caret is visible in the picture at all; without this, the next
    // comparison could pass with no caret in either.
    QVERIFY(focused != unfocused);
    QCOMPARE(sent, focused);

    // The active screen's own frames show its caret too, whatever its blink.
    QTRY_VERIFY_WITH_TIMEOUT(a->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(field) != focused, 20000);
    QCOMPARE(QApplication::activeWindow(), static_cast<QWidget *>(a));
    m_main->sent.clear();
    emit a->sgn_ViewChanged();
    while (a->sendNextFrame()) {
    }
    QCOMPARE(FakeMain::frameImage(m_main->messages(1, FRAMEBUFFERUPDATE).last()).copy(field), focused);
}

// The program starts here, but the slots defined further down run as well, because their
// declarations in the class are what counts.
QTEST_MAIN(tst_NotepadScreens)
#include "tst_notepadscreens.moc"

// A frame taken while the phone holds a button down must not cost the click,
// whether or not the session's window is the active one.
void tst_NotepadScreens::frameBetweenPressAndReleaseKeepsTheClick()
{
    for (bool ownWindowActive : {false, true}) {
        // The screens of the first round are still open in the second, so each round needs session
        // ids of its own.
        const QString tag = ownWindowActive ? "1" : "2";
        Notepad *a = listScreen(1, "10.0.0.1:500" + tag, "5551");
        Notepad *b = listScreen(1, "10.0.0.2:500" + tag, "5552");
        QCoreApplication::processEvents();
        QApplication::setActiveWindow(ownWindowActive ? static_cast<QWidget *>(a) : b);
        auto *button = child<QAbstractButton>(a, "EditButton");
        QSignalSpy clicked(button, &QAbstractButton::clicked);
        const QPoint p = button->mapTo(a, button->rect().center());
        m_main->pointer(AppId, a->sessionId, p, true);
        // The press must have arrived before the frame is taken. A Qt button gives up its pressed
        // state when it loses the focus, so switching windows for the frame could swallow the
        // click.
        QVERIFY(button->isDown());
        emit a->sgn_ViewChanged();
        while (a->sendNextFrame()) {
        }
        m_main->pointer(AppId, a->sessionId, p, false);
        QCOMPARE(clicked.count(), 1);
    }
}

// A phone's frame is rendered with its screen as the active window; the
// desktop's own active window (the main window, where someone may be typing)
// is active again afterwards, also once the window system has had its say,
// and its widgets never see their focus or their window's activation change.
void tst_NotepadScreens::framesLeaveTheDesktopsActiveWindowAlone()
{
    QLineEdit *typing = new QLineEdit(m_main.data());
    m_main->show();
    m_main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_main.data()));
    typing->setFocus();
    QTRY_VERIFY(typing->hasFocus());
    Notepad *a = listScreen(2, "10.0.0.1:5000", "5551");
    Notepad *b = listScreen(1, "10.0.0.2:5000", "5552");
    QCoreApplication::processEvents();
    // Showing the two screens may have taken the activation away, so the main window gets it back
    // before the watching starts.
    QApplication::setActiveWindow(m_main.data());
    QVERIFY(typing->hasFocus());

    struct FocusEvents : QObject
    {
        QList<QEvent::Type> seen;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut
                || event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)
                seen << event->type();
            // The filter only takes notes; returning false lets each event go on to the field.
            return false;
        }
    } events;
    // Installed only now, so that the changes made while setting up are not recorded.
    typing->installEventFilter(&events);
    // A line edit also emits this signal when it loses the focus, which makes it a second witness.
    QSignalSpy finished(typing, &QLineEdit::editingFinished);
    const int sentBefore = m_main->messages(1, FRAMEBUFFERUPDATE).size();
    m_main->keys(AppId, a->sessionId, {digit('2'), digit('3')});
    m_main->key(AppId, b->sessionId, Down);
    // The first screen's queue is emptied before the second one's, since the right side is
    // evaluated only when the left has nothing to send.
    while (a->sendNextFrame() || b->sendNextFrame()) {
    }
    // Without this check the test would also pass if no frame had been made.
    QVERIFY(m_main->messages(1, FRAMEBUFFERUPDATE).size() > sentBefore);
    QCOMPARE(events.seen, QList<QEvent::Type>());
    QCOMPARE(finished.count(), 0);
    QVERIFY(typing->hasFocus());
    QCOMPARE(QApplication::activeWindow(), static_cast<QWidget *>(m_main.data()));
    // What the window system was asked for arrives later, if at all.
    QTest::qWait(100);
    QCOMPARE(QApplication::activeWindow(), static_cast<QWidget *>(m_main.data()));
    QCOMPARE(QGuiApplication::focusWindow(), m_main->windowHandle());
}

// The screens are seen only through their frames: a change of a screen
// paints nothing until a frame is taken, and a frame paints it.
void tst_NotepadScreens::onlyFramesPaintTheScreens()
{
    Notepad *a = listScreen(2, "10.0.0.1:5000", "5551");
    // Lets the painting that follows from showing the window happen before the counter is in
    // place.
    QCoreApplication::processEvents();
    QLineEdit *line = child<QLineEdit>(a, "lineEdit");
    int paints = 0;
    struct PaintCounter : QObject
    {
        int *count;
        explicit PaintCounter(int *c) : count(c) {}
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint)
                ++*count;
            return false;
        }
    } counter(&paints);
    line->installEventFilter(&counter);
    line->setText("ANNA");
    // This would normally lead to a paint event soon afterwards; the wait gives it time to arrive
    // if the screen let it through.
    line->update();
    QTest::qWait(100);
    QCOMPARE(paints, 0);
    emit a->sgn_ViewChanged();
    // Checked without an event loop in between: the frame is painted inside the signal call, and
    // the field exactly once.
    QCOMPARE(paints, 1);
    line->removeEventFilter(&counter);
}

