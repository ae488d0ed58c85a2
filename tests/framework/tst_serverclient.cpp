/*
 * Tests the client side of the server connection by running a real mainWdgtImpl against a
 * QTcpServer in the same thread. Since both ends share one event loop, waiting is done with qWait
 * or the QTRY macros, never by blocking. init builds a fresh server, program description and
 * window for each row, and registered completes the handshake with application id 2. The tests
 * then write messages built by message, or raw bytes, and check the window's signals, its session
 * widgets and the bytes that come back. Sessions are StubSession widgets owned by the window and
 * watched through guarded pointers.
 */
#include "appprogram.h"
#include "mainwdgtimpl.h"
#include "programdir.h"
#include "qmsgheader.h"
#include "records.h"
#include "xmldomparsercfg.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

// Stands in for a program's session widget: keeps what reaches its own session.
class StubSession : public QWidget
{
public:
    // Passing Qt::Window makes the widget a window of its own although it has a parent; the parent
    // still owns and deletes it.
    StubSession(int appId, const QString &sessionId, quint8 setType, mainWdgtImpl *parent)
        : QWidget(parent, Qt::Window), appId(appId), sessionId(sessionId), setType(setType)
    {
        // Closing also deletes the widget, so the tests can recognise a closed session by its
        // QPointer turning null.
        setAttribute(Qt::WA_DeleteOnClose);
        // The signal goes to every session, so each compares both application id and session id
        // before closing. The members are written with this-> because the bare names would mean
        // the constructor's parameters, which the lambda does not capture.
        connect(parent, &mainWdgtImpl::sgn_deleteSession, this, [this](int id, const QString &sid) {
            if (id == this->appId && sid == this->sessionId)
                close();
        });
        connect(parent, &mainWdgtImpl::sgn_ctrlSessionId, this, [this](int id, const QString &sid, const QString &ctrl) {
            if (id == this->appId && sid == this->sessionId)
                ctrlSessionId = ctrl;
        });
        // Cookies are addressed by control-session id, not by session id. Until sgn_ctrlSessionId
        // has supplied one, the empty check makes the session ignore every cookie, even one sent
        // with an empty id.
        connect(parent, &mainWdgtImpl::sgn_rfbSetCookie, this, [this](int id, const QString &ctrl, QString &name, QString &value) {
            if (id == this->appId && !ctrlSessionId.isEmpty() && ctrl == ctrlSessionId)
                cookies << name + QLatin1Char('=') + value;
        });
    }

    // Together with sessionId this identifies the session; the same session id under another
    // application id is a different session.
    int appId;
    QString sessionId;
    quint8 setType;
    // Empty until the server links a control session to this one.
    QString ctrlSessionId;
    // One "name=value" entry per accepted cookie in order of arrival; repeats are kept, so a
    // cookie taken twice would show.
    QStringList cookies;
};

class tst_ServerClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void registrationBytes();
    void reconnectsAfterServerCloses();
    void splitAndMergedMessages();
    void oversizedLengthResets_data();
    void oversizedLengthResets();
    void dispatch_data();
    void dispatch();
    void cookies_data();
    void cookies();
    void controlSessionIdAndCookies();
    void sessionStartAndRemoval();
    void failedSessionIsClosedAtServer_data();
    void failedSessionIsClosedAtServer();
    void failedSendClosesSession();
    void portOutsideRangeIsReported();
    void addressIsFourDecimalNumbers();

private:
    QTcpSocket *acceptClient();
    QByteArray readExactly(QTcpSocket *s, int n);
    QTcpSocket *registered();
    void expectNoConnectionAttempt(const QString &warning);
    static QByteArray message(quint8 channel, quint16 code, quint32 appId, const QByteArray &sessionId,
                              const QByteArray &payload, quint8 setType = 0);

    // One folder for the whole run, unlike the server and the window, which are made anew for each
    // row.
    QTemporaryDir m_dir;
    QScopedPointer<QTcpServer> m_server;
    QScopedPointer<mainWdgtImpl> m_window;
    // Every stub that createSession made for the current row, in order of creation. Closed ones
    // stay in the list as null, so indexes remain valid.
    QList<QPointer<StubSession>> m_sessions;
};

void tst_ServerClient::initTestCase()
{
    // QSignalSpy stores signal arguments as variants, so both structs must be known to the
    // meta-type system before the first spy is set on their signals.
    qRegisterMetaType<POINTEREVENT>("POINTEREVENT");
    qRegisterMetaType<KEYEVENT>("KEYEVENT");
    QVERIFY(m_dir.isValid());
    setProgramDir(m_dir.path());
}

void tst_ServerClient::init()
{
    // Emptied first, as the stubs of the previous row died with its window and tests address
    // sessions by index from 0.
    m_sessions.clear();
    AppProgram program;
    program.configFile = QStringLiteral("notepad.xml");
    program.databaseFile = QStringLiteral("notepad.db");
    program.logFile = QStringLiteral("notepad.log");
    program.fixedName = QStringLiteral("Notepad");
    program.sessionCountText = QStringLiteral("The Notepad widgets objects amount is ");
    // Model 9 cannot be served (the constructor throws), model 8 gives no widget.
    program.createSession = [this](int appId, const QString &sid, quint8 setType, mainWdgtImpl *parent) -> QWidget * {
        if (setType == 9)
            throw false;
        if (setType == 8)
            return nullptr;
        // The window becomes the parent and owner, while m_sessions only watches.
        auto *s = new StubSession(appId, sid, setType, parent);
        m_sessions << s;
        return s;
    };
    // StubSession has no Q_OBJECT macro, so qobject_cast cannot recognise it and dynamic_cast is
    // used.
    program.isSession = [](const QObject *o) { return dynamic_cast<const StubSession *>(o) != nullptr; };
    setAppProgram(program);

    m_server.reset(new QTcpServer);
    // The system picks a free port. It goes into the global SrvPort, together with SrvIp, before
    // the window is created and the client started.
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    SrvIp = QStringLiteral("127.0.0.1");
    SrvPort = QString::number(m_server->serverPort());

    m_window.reset(new mainWdgtImpl);
    // Short intervals keep the first connection and the reconnections quick; tests that need the
    // client to stay away set a longer second value.
    m_window->setConnectIntervals(20, 100);
    m_window->startServerClient();
}

void tst_ServerClient::cleanup()
{
    // Deleting the window deletes the sessions it owns as well, so the guarded pointers are null
    // before the next init clears them.
    m_window.reset();
    m_server.reset();
}

// Gives the next connection from the client, or null if none arrives within 30 seconds, so callers
// check the result.
QTcpSocket *tst_ServerClient::acceptClient()
{
    // The application connects from its timer: the event loop must run meanwhile.
    QElapsedTimer t;
    t.start();
    while (!m_server->hasPendingConnections() && t.elapsed() < 30000)
        QTest::qWait(5);
    QTcpSocket *s = m_server->nextPendingConnection();
    // The server owns the socket, so tests may drop the plain pointer and cleanup frees it along
    // with the server.
    if (s)
        s->setParent(m_server.data());
    return s;
}

// On a timeout the result is shorter than n, which makes the caller's comparison fail instead of
// hanging the test.
QByteArray tst_ServerClient::readExactly(QTcpSocket *s, int n)
{
    QElapsedTimer t;
    t.start();
    while (s->bytesAvailable() < n && t.elapsed() < 30000)
        QTest::qWait(5);
    return s->read(n);
}

// Builds one complete message as the server would send it. The two length fields are not set here:
// encode has the session id and the payload. Tests that need a wrong length must write the header
// by hand.
QByteArray tst_ServerClient::message(quint8 channel, quint16 code, quint32 appId, const QByteArray &sessionId,
                                     const QByteArray &payload, quint8 setType)
{
    QMSG_HEADER h;
    h.Channel = channel;
    h.Msg = code;
    h.appID = appId;
    h.setType = setType;
    return QMsg::encode(h, sessionId, payload);
}

// Brings the client to the state most tests start from: connected, registered and known as
// application 2. Null means that no connection came.
QTcpSocket *tst_ServerClient::registered()
{
    QTcpSocket *client = acceptClient();
    if (!client)
        return nullptr;
    // Takes the header and the seven letters of "Notepad" off the socket, so that a later
    // readExactly starts at the first byte of the client's next message.
    readExactly(client, QMSG_HEADER_SIZE + 7);
    client->write(message(0, CMD_REGISTER_APP, 2, QByteArray(), QByteArray()));
    QElapsedTimer t;
    t.start();
    // Waits until the reply has been handled. Tests can then send session messages for application
    // 2 straight away.
    while (m_window->ownApplicationId() != 2 && t.elapsed() < 30000)
        QTest::qWait(5);
    return client;
}

void tst_ServerClient::registrationBytes()
{
    QTcpSocket *client = acceptClient();
    QVERIFY(client);
    // The bytes are spelled out instead of being built with encode, so an error in the encoder
    // cannot hide itself. The fields are big-endian: body length 7, application id 0, session id
    // length 0, then channel, set type and message code, all zero.
    const QByteArray expected = QByteArray::fromHex("00000007" "00000000" "00000000" "00" "00" "0000") + "Notepad";
    QCOMPARE(readExactly(client, expected.size()), expected);
    // Before the reply the client has no id, and 0 stands for that.
    QCOMPARE(m_window->ownApplicationId(), 0);
    // The reply is a bare header: its appID is the application's id.
    client->write(message(0, CMD_REGISTER_APP, 2, QByteArray(), QByteArray()));
    QTRY_COMPARE(m_window->ownApplicationId(), 2);
}

void tst_ServerClient::reconnectsAfterServerCloses()
{
    QTcpSocket *client = registered();
    QVERIFY(client);
    // A session is opened first, so that the test can also see what the broken connection does to
    // it.
    client->write(message(1, MSG_SESSIONSTARTED, 2, "10.0.0.5:1200", QByteArray(), 2));
    QTRY_COMPARE(m_window->sessionWidgets().size(), 1);
    QPointer<StubSession> session = m_sessions.value(0);

    // A message left half-read when the connection breaks must not swallow
    // the first bytes of the next connection.
    client->write(QByteArray::fromHex("0000000a" "00000002" "00000000" "01" "00" "0004") + "12345");
    client->flush();
    // Gives the client time to read the fragment before the connection ends; otherwise the
    // half-read state might never come about.
    QTest::qWait(50);
    client->disconnectFromHost();
    QTRY_VERIFY(session.isNull()); // sessions are closed with the connection

    QTcpSocket *again = acceptClient();
    QVERIFY(again);
    const QByteArray expected = QByteArray::fromHex("00000007" "00000000" "00000000" "00" "00" "0000") + "Notepad";
    QCOMPARE(readExactly(again, expected.size()), expected);
    QCOMPARE(m_window->ownApplicationId(), 2); // kept until the next reply
    // A different id this time: 5 can only come from a reply that was read correctly on the new
    // connection.
    again->write(message(0, CMD_REGISTER_APP, 5, QByteArray(), QByteArray()));
    QTRY_COMPARE(m_window->ownApplicationId(), 5);
    again->write(message(1, MSG_SESSIONSTARTED, 5, "10.0.0.5:1200", QByteArray(), 3));
    QTRY_COMPARE(m_window->sessionWidgets().size(), 1);
    // The session id is the same as before the break, so the set type, 3 instead of 2, tells that
    // this is the new session and not the old one.
    QCOMPARE(m_sessions.last()->setType, quint8(3));
}

// TCP keeps no message boundaries, so the reader has to cope with parts and with several messages
// at once. No session is started here: the signals are emitted whether or not a session with that
// id exists.
void tst_ServerClient::splitAndMergedMessages()
{
    QTcpSocket *client = registered();
    QVERIFY(client);
    QSignalSpy keys(m_window.data(), &mainWdgtImpl::sgn_rfbKeyEvent);
    QSignalSpy pointers(m_window.data(), &mainWdgtImpl::sgn_rfbPointerEvent);

    // One byte at a time: header and body both arrive in pieces.
    const QByteArray key = message(1, KEYEVENT_MSG, 2, "1.2.3.4:5", QByteArray::fromHex("04010000000000ff"));
    for (char c : key) {
        // Flushing and waiting after each byte stops the socket from joining them into one larger
        // packet.
        client->write(&c, 1);
        client->flush();
        QTest::qWait(2);
    }
    QTRY_COMPARE(keys.count(), 1);

    // Two whole messages and the start of a third in one write.
    const QByteArray pointer = message(1, POINTEREVENT_MSG, 2, "1.2.3.4:5", QByteArray::fromHex("050100100020"));
    // The first 10 bytes of the third message do not even complete its 16-byte header, so the
    // client must keep them and wait.
    client->write(key + pointer + key.left(10));
    QTRY_COMPARE(pointers.count(), 1);
    QCOMPARE(keys.count(), 2);
    // Time for a premature third event to show up. The count has to stay at 2 until the remaining
    // 23 bytes are sent.
    QTest::qWait(50);
    QCOMPARE(keys.count(), 2);
    client->write(key.mid(10));
    QTRY_COMPARE(keys.count(), 3);
}

void tst_ServerClient::oversizedLengthResets_data()
{
    QTest::addColumn<QByteArray>("length");
    // 0x00100001 is 1048577, one more than 1 MiB. The other two rows have the top bit set: read as
    // signed numbers they are negative and would slip past a check for an upper limit alone.
    QTest::newRow("just above 1 MiB") << QByteArray::fromHex("00100001");
    QTest::newRow("negative") << QByteArray::fromHex("ffffffff");
    QTest::newRow("0x80000000") << QByteArray::fromHex("80000000");
}

void tst_ServerClient::oversizedLengthResets()
{
    QFETCH(QByteArray, length);
    QTcpSocket *client = registered();
    QVERIFY(client);
    QSignalSpy keys(m_window.data(), &mainWdgtImpl::sgn_rfbKeyEvent);
    // The header is put together by hand, because message would give the true length. The three
    // bytes behind it must never be taken for part of a valid message.
    client->write(length + QByteArray::fromHex("00000002" "00000000" "01" "00" "0004") + "abc");
    // A protocol error: the application drops the connection and comes back.
    QTRY_COMPARE(client->state(), QAbstractSocket::UnconnectedState);
    QTcpSocket *again = acceptClient();
    QVERIFY(again);
    readExactly(again, QMSG_HEADER_SIZE + 7);
    // No registration reply is sent this time; the client still has id 2. One key event shows that
    // nothing of the refused message was left in front of this one.
    again->write(message(1, KEYEVENT_MSG, 2, "1.2.3.4:5", QByteArray::fromHex("0401000000000041")));
    QTRY_COMPARE(keys.count(), 1);
}

void tst_ServerClient::dispatch_data()
{
    // An empty expected list means that none of the four watched signals may be emitted, whatever
    // the signal column says. Otherwise the list holds the signal's arguments, with event structs
    // broken up into their fields.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("signal");
    QTest::addColumn<QVariantList>("expected");

    // The event is 8 bytes: type 04, down flag 00, two bytes of padding and the key 0000ff0d. The
    // padding is sent as abcd on purpose, since dispatch expects it to arrive as 0.
    QTest::newRow("key") << message(1, KEYEVENT_MSG, 2, "1.2.3.4:5", QByteArray::fromHex("0400abcd0000ff0d"))
                         << "key" << QVariantList{2, "1.2.3.4:5", 0, 0xff0d};
    QTest::newRow("key up") << message(1, KEYEVENT_MSG, 2, "1.2.3.4:5", QByteArray::fromHex("0401000000000031"))
                            << "key" << QVariantList{2, "1.2.3.4:5", 1, 0x31};
    // One byte short of the 8 that a key event needs, so it is dropped instead of being filled up.
    QTest::newRow("key too short") << message(1, KEYEVENT_MSG, 2, "1.2.3.4:5", QByteArray::fromHex("04010000000000"))
                                   << "key" << QVariantList{};
    // After the type and the button mask come two 16-bit numbers, high byte first: 0x0140 is 320
    // and 0x0080 is 128.
    QTest::newRow("pointer") << message(1, POINTEREVENT_MSG, 2, "1.2.3.4:5", QByteArray::fromHex("050101400080"))
                             << "pointer" << QVariantList{2, "1.2.3.4:5", 1, 320, 128};
    // The seventh byte, 99, is surplus. It is ignored, while a missing byte as in the next row
    // discards the event.
    QTest::newRow("pointer, extra bytes") << message(1, POINTEREVENT_MSG, 2, "a:1", QByteArray::fromHex("05000001000299"))
                                          << "pointer" << QVariantList{2, "a:1", 0, 1, 2};
    QTest::newRow("pointer too short") << message(1, POINTEREVENT_MSG, 2, "a:1", QByteArray::fromHex("0500000100"))
                                       << "pointer" << QVariantList{};
    // The application id is 3, not the client's own 2, and the signal is still expected: telling
    // applications apart is left to the receiving sessions.
    QTest::newRow("session closed") << message(1, MSG_SESSIONCLOSED, 3, "9.9.9.9:99", QByteArray())
                                    << "delete" << QVariantList{3, "9.9.9.9:99"};
    QTest::newRow("control session id") << message(0, CMD_SET_CONTROLSESSION_ID, 2, "1.2.3.4:5", "1.2.3.4:4000")
                                        << "ctrl" << QVariantList{2, "1.2.3.4:5", "1.2.3.4:4000"};
    // The size 17 is given explicitly, 12 for the address, 1 for the zero and 4 for "junk",
    // because a plain string conversion would stop at the zero and never test the cut.
    QTest::newRow("control session id cut at zero")
        << message(0, CMD_SET_CONTROLSESSION_ID, 2, "1.2.3.4:5", QByteArray("1.2.3.4:4000\0junk", 17))
        << "ctrl" << QVariantList{2, "1.2.3.4:5", "1.2.3.4:4000"};
    QTest::newRow("session id cut at zero") << message(1, MSG_SESSIONCLOSED, 2, QByteArray("s:1\0\0\0", 6), QByteArray())
                                            << "delete" << QVariantList{2, "s:1"};
    QTest::newRow("keep-alive") << message(0, MSG_KEEPALIVE, 2, QByteArray(), QByteArray()) << "none" << QVariantList{};
    // This and the following rows are well-formed messages that the client has to accept without
    // passing anything on.
    QTest::newRow("status") << message(0, CMD_STATUS, 2, "c:1", QByteArray(20, '\0')) << "none" << QVariantList{};
    QTest::newRow("frame request") << message(1, 3, 2, "s:1", QByteArray(10, '\0')) << "none" << QVariantList{};
    QTest::newRow("other channel") << message(7, MSG_SESSIONCLOSED, 2, "s:1", QByteArray()) << "none" << QVariantList{};
}

void tst_ServerClient::dispatch()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, signal);
    QFETCH(QVariantList, expected);
    QTcpSocket *client = registered();
    QVERIFY(client);
    mainWdgtImpl *w = m_window.data();
    // All four signals are watched in every row, so a message that comes out under the wrong
    // signal is noticed too.
    QSignalSpy keys(w, &mainWdgtImpl::sgn_rfbKeyEvent);
    QSignalSpy pointers(w, &mainWdgtImpl::sgn_rfbPointerEvent);
    QSignalSpy deletes(w, &mainWdgtImpl::sgn_deleteSession);
    QSignalSpy ctrls(w, &mainWdgtImpl::sgn_ctrlSessionId);
    QList<KEYEVENT> keyEvents;
    QList<POINTEREVENT> pointerEvents;
    // The structs are also collected by type, which gives direct access to their fields without
    // unpacking variants.
    connect(w, &mainWdgtImpl::sgn_rfbKeyEvent, this, [&](int, const QString &, const KEYEVENT &e) { keyEvents << e; });
    connect(w, &mainWdgtImpl::sgn_rfbPointerEvent, this,
            [&](int, const QString &, const POINTEREVENT &e) { pointerEvents << e; });

    // A marker message behind the one under test shows when it has been handled.
    client->write(bytes + message(1, MSG_SESSIONCLOSED, 1, "marker", QByteArray()));
    // Looks at the last entry, not at the count, since the tested message may cause a delete
    // signal of its own.
    QTRY_VERIFY(!deletes.isEmpty() && deletes.last().at(1).toString() == QLatin1String("marker"));
    // Without this the marker would be counted in the total below.
    deletes.removeLast();

    const int total = keys.count() + pointers.count() + deletes.count() + ctrls.count();
    if (expected.isEmpty()) {
        QCOMPARE(total, 0);
        return;
    }
    QCOMPARE(total, 1);
    if (signal == QLatin1String("key")) {
        QCOMPARE(keys.at(0).at(0).toInt(), expected.at(0).toInt());
        QCOMPARE(keys.at(0).at(1).toString(), expected.at(1).toString());
        QCOMPARE(int(keyEvents.at(0).downFlag), expected.at(2).toInt());
        QCOMPARE(keyEvents.at(0).key, expected.at(3).toUInt());
        QCOMPARE(int(keyEvents.at(0).padding), 0);
    } else if (signal == QLatin1String("pointer")) {
        QCOMPARE(pointers.at(0).at(1).toString(), expected.at(1).toString());
        QCOMPARE(int(pointerEvents.at(0).buttonMask), expected.at(2).toInt());
        QCOMPARE(int(pointerEvents.at(0).x), expected.at(3).toInt());
        QCOMPARE(int(pointerEvents.at(0).y), expected.at(4).toInt());
    } else if (signal == QLatin1String("delete")) {
        QCOMPARE(deletes.at(0).at(0).toInt(), expected.at(0).toInt());
        QCOMPARE(deletes.at(0).at(1).toString(), expected.at(1).toString());
    } else if (signal == QLatin1String("ctrl")) {
        QCOMPARE(ctrls.at(0).at(1).toString(), expected.at(1).toString());
        QCOMPARE(ctrls.at(0).at(2).toString(), expected.at(2).toString());
    }
}

void tst_ServerClient::cookies_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QStringList>("expected"); // name, value; empty when nothing is emitted

    // The payload starts with four bytes, of which the third is the name's length and the fourth
    // the value's. Here 07 covers "PrimeDN" and 0a the ten digits.
    QTest::newRow("PrimeDN") << QByteArray::fromHex("0101070a") + "PrimeDN" + "0123456789"
                             << QStringList{"PrimeDN", "0123456789"};
    // The name claims 255 bytes but only 7 are left. It takes those, and the value comes out empty
    // instead of being read from beyond the payload.
    QTest::newRow("name longer than payload") << QByteArray::fromHex("0101ff05") + "PrimeDN"
                                               << QStringList{"PrimeDN", ""};
    // Both parts end at their first zero byte, yet the value is still looked for after the full 7
    // bytes of the name: "Pri\0eDN" gives "Pri" and "12\0" "45" gives "12". The literal is split
    // because "\045" would be read as a single octal escape.
    QTest::newRow("zero inside") << QByteArray::fromHex("01010705") + QByteArray("Pri\0eDN12\0" "45", 12)
                                 << QStringList{"Pri", "12"};
    // The three bytes c0, e1 and e2 are Cyrillic letters in windows-1251; read as Latin-1 or UTF-8
    // they would not match the expected text.
    QTest::newRow("windows-1251 value") << QByteArray::fromHex("01010103") + "N" + QByteArray::fromHex("c0e1e2")
                                        << QStringList{"N", QString::fromUtf8("Абв")};
    // Three bytes cannot hold the four-byte start, so no cookie is emitted at all.
    QTest::newRow("too short") << QByteArray::fromHex("010107") << QStringList{};
}

void tst_ServerClient::cookies()
{
    QFETCH(QByteArray, payload);
    QFETCH(QStringList, expected);
    QTcpSocket *client = registered();
    QVERIFY(client);
    QStringList got;
    // Counted separately from the content, so a cookie emitted twice with the same values does not
    // go unnoticed.
    int emitted = 0;
    connect(m_window.data(), &mainWdgtImpl::sgn_rfbSetCookie, this,
            [&](int appId, const QString &ctrl, QString &name, QString &value) {
                ++emitted;
                QCOMPARE(appId, 2);
                QCOMPARE(ctrl, QStringLiteral("10.0.0.7:3000"));
                got = QStringList{name, value};
            });
    QSignalSpy deletes(m_window.data(), &mainWdgtImpl::sgn_deleteSession);
    // The marker again shows when the cookie message has been dealt with; no other message here
    // causes a delete signal.
    client->write(message(0, CMD_SET_COOKIE, 2, "10.0.0.7:3000", payload)
                  + message(1, MSG_SESSIONCLOSED, 1, "marker", QByteArray()));
    QTRY_COMPARE(deletes.count(), 1);
    QCOMPARE(emitted, expected.isEmpty() ? 0 : 1);
    QCOMPARE(got, expected);
}

void tst_ServerClient::controlSessionIdAndCookies()
{
    QTcpSocket *client = registered();
    QVERIFY(client);
    const QByteArray cookie = QByteArray::fromHex("01010704") + "PrimeDN" + "0042";
    // Everything goes out in one write, since the order is what matters: the same cookie is sent
    // before the link, after the link and for application 3, and only the middle one may be kept.
    // The second session never gets a control session.
    client->write(message(1, MSG_SESSIONSTARTED, 2, "10.0.0.7:1200", QByteArray(), 2)
                  + message(1, MSG_SESSIONSTARTED, 2, "10.0.0.8:1200", QByteArray(), 2)
                  // Before the control-session id is known no cookie is taken.
                  + message(0, CMD_SET_COOKIE, 2, "10.0.0.7:3000", cookie)
                  + message(0, CMD_SET_CONTROLSESSION_ID, 2, "10.0.0.7:1200", "10.0.0.7:3000")
                  + message(0, CMD_SET_COOKIE, 2, "10.0.0.7:3000", cookie)
                  // Another application's cookie for the same phone is not this one's.
                  + message(0, CMD_SET_COOKIE, 3, "10.0.0.7:3000", cookie));
    // Waits for both sessions before indexing the list, which is empty until the start messages
    // have been handled.
    QTRY_COMPARE(m_sessions.size(), 2);
    QTRY_COMPARE(m_sessions.at(0)->ctrlSessionId, QStringLiteral("10.0.0.7:3000"));
    QTRY_COMPARE(m_sessions.at(0)->cookies, QStringList{QStringLiteral("PrimeDN=0042")});
    // Leaves time for the last cookie, which must not be added. The comparison above may already
    // succeed while that one is still on its way.
    QTest::qWait(50);
    QCOMPARE(m_sessions.at(0)->cookies.size(), 1);
    QVERIFY(m_sessions.at(1)->ctrlSessionId.isEmpty());
    QVERIFY(m_sessions.at(1)->cookies.isEmpty());
}

void tst_ServerClient::sessionStartAndRemoval()
{
    QTcpSocket *client = registered();
    QVERIFY(client);
    client->write(message(1, MSG_SESSIONSTARTED, 2, "10.0.0.7:1200", QByteArray(), 1)
                  + message(1, MSG_SESSIONSTARTED, 2, "10.0.0.9:1300", QByteArray(), 5));
    QTRY_COMPARE(m_window->sessionWidgets().size(), 2);
    // A plain pointer is enough here, as the session is not closed until the checks on it are
    // done.
    StubSession *first = m_sessions.at(0);
    QCOMPARE(first->appId, 2);
    QCOMPARE(first->sessionId, QStringLiteral("10.0.0.7:1200"));
    QCOMPARE(first->setType, quint8(1));
    QCOMPARE(first->parentWidget(), m_window.data());
    // The client has to show the widget itself; the stub's constructor does not.
    QVERIFY(first->isWindow());
    QVERIFY(first->isVisible());

    // The session end of another application or another session changes nothing.
    client->write(message(1, MSG_SESSIONCLOSED, 3, "10.0.0.7:1200", QByteArray())
                  + message(1, MSG_SESSIONCLOSED, 2, "10.0.0.7:1201", QByteArray())
                  + message(1, MSG_SESSIONCLOSED, 2, "10.0.0.7:1200", QByteArray()));
    // The matching close message was sent last, so once it has taken effect the two others have
    // been handled as well, and the remaining session proves they did no harm.
    QTRY_VERIFY(m_sessions.at(0).isNull());
    QCOMPARE(m_window->sessionWidgets().size(), 1);
    QCOMPARE(m_sessions.at(1)->sessionId, QStringLiteral("10.0.0.9:1300"));
}

void tst_ServerClient::failedSessionIsClosedAtServer_data()
{
    QTest::addColumn<int>("setType");
    QTest::newRow("constructor throws") << 9;
    QTest::newRow("no widget") << 8;
}

void tst_ServerClient::failedSessionIsClosedAtServer()
{
    QFETCH(int, setType);
    QTcpSocket *client = registered();
    QVERIFY(client);
    client->write(message(1, MSG_SESSIONSTARTED, 2, "10.0.0.7:1200", QByteArray(), quint8(setType)));
    // The close message in raw bytes: body length 13, application 2, session id length 13, channel
    // 1, the set type sent back unchanged, message code 2, then the 13 characters of the session
    // id. The body has no payload, so both lengths are equal.
    const QByteArray expected = QByteArray::fromHex("0000000d" "00000002" "0000000d" "01") + char(setType)
        + QByteArray::fromHex("0002") + "10.0.0.7:1200";
    QCOMPARE(readExactly(client, expected.size()), expected);
    QVERIFY(m_window->sessionWidgets().isEmpty());
}

void tst_ServerClient::failedSendClosesSession()
{
    QTcpSocket *client = registered();
    QVERIFY(client);
    client->write(message(1, MSG_SESSIONSTARTED, 2, "10.0.0.7:1200", QByteArray(), 2));
    QTRY_COMPARE(m_window->sessionWidgets().size(), 1);
    QPointer<StubSession> session = m_sessions.at(0);

    // A frame that goes out reaches the server whole.
    QMSG_HEADER h;
    h.appID = 2;
    h.Channel = 1;
    h.Msg = FRAMEBUFFERUPDATE;
    h.setType = 2;
    // The session id leads the body, and SessionLength tells where it ends. The 13 characters, 8
    // zero bytes and "png" make 24 bytes.
    h.SessionLength = 13;
    QByteArray body = QByteArray("10.0.0.7:1200") + QByteArray(8, '\0') + "png";
    m_window->slt_sendMsg(h, body);
    // slt_sendMsg writes the body's size, 24, into the caller's header, and the next check encodes
    // that updated header.
    QCOMPARE(h.msgLength, quint32(body.size()));
    QCOMPARE(readExactly(client, QMSG_HEADER_SIZE + body.size()), QMsg::encodeHeader(h) + body);

    // Without a connection a screen-session message fails and its session is told to close.
    m_window->setConnectIntervals(20, 60000);
    client->abort();
    QTRY_COMPARE(m_window->serverState(), QAbstractSocket::UnconnectedState);
    QTRY_VERIFY(session.isNull()); // closed with the connection
    // Made directly, since no server is there to start a session and the stub before it closed
    // with the connection.
    auto *offline = new StubSession(2, QStringLiteral("s:1"), 2, m_window.data());
    QPointer<StubSession> guard(offline);
    QMSG_HEADER h2 = h;
    // The copied header still holds 24 from the successful send; cleared, it shows whether the
    // refused call writes to it.
    h2.msgLength = 0;
    QByteArray body2 = QByteArray("s:1") + "x";
    // The call gets only the header and the body, so this length and the id "s:1" at the front are
    // what name the session to be closed.
    h2.SessionLength = 3;
    m_window->slt_sendMsg(h2, body2);
    QCOMPARE(h2.msgLength, quint32(0)); // refused before the header is touched
    QTRY_VERIFY(guard.isNull());
}

// A fresh client with the configuration in force reports the warning and
// tries no connection.
void tst_ServerClient::expectNoConnectionAttempt(const QString &warning)
{
    // The old window goes first and its connections are then drained. Anything still pending would
    // look like an attempt by the new window.
    m_window.reset();
    QTest::qWait(30);
    while (m_server->hasPendingConnections())
        delete m_server->nextPendingConnection();
    // Has to be set up before the client starts. Qt Test not only hides the expected warning but
    // also fails the test if it never appears.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    m_window.reset(new mainWdgtImpl);
    m_window->setConnectIntervals(10, 10000);
    m_window->startServerClient();
    // Twenty times the first interval of 10 ms, so an attempt would have had ample time to reach
    // the server.
    QTest::qWait(200);
    QCOMPARE(m_window->serverState(), QAbstractSocket::UnconnectedState);
    QVERIFY(!m_server->hasPendingConnections());
}

void tst_ServerClient::portOutsideRangeIsReported()
{
    // Cut down to 16 bits this would be port 4464, so an unchecked conversion would quietly try
    // the wrong port.
    SrvPort = QStringLiteral("70000");
    expectNoConnectionAttempt(QStringLiteral("70000.*outside 1 to 65535"));
}

void tst_ServerClient::addressIsFourDecimalNumbers()
{
    m_window.reset();
    m_server.reset(new QTcpServer);
    QVERIFY(m_server->listen(QHostAddress::AnyIPv4, 0));
    SrvPort = QString::number(m_server->serverPort());

    // Leading zeros are decimal: 127.0.0.10, not the octal reading 127.0.0.8.
    SrvIp = QStringLiteral("127.000.000.010");
    m_window.reset(new mainWdgtImpl);
    m_window->setConnectIntervals(10, 10000);
    m_window->startServerClient();
    QTcpSocket *client = acceptClient();
    QVERIFY(client);
    // On the accepted socket the local address is the one the client dialled, which shows how the
    // text was read.
    QCOMPARE(client->localAddress().toIPv4Address(), QHostAddress(QStringLiteral("127.0.0.10")).toIPv4Address());

    // No address at all: reported, and nothing is tried.
    SrvIp = QStringLiteral("300");
    expectNoConnectionAttempt(QStringLiteral("Server address \"300\" is not four decimal numbers"));
}

QTEST_MAIN(tst_ServerClient)
#include "tst_serverclient.moc"
