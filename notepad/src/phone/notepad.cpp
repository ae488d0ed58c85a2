/*
 * Carries one phone session between the framework's broadcast signals and the messages sent back
 * through sgn_sendMsg. A view change makes slt_Snapshot render the widget in the GUI thread and
 * encode it on the thread pool; finished records move in order from encodingFrames to frameQueue
 * and leave at the pace set by lastFrameSent and pacedSend. Both queues are guarded by frameMutex.
 * Commands to the phone need ctrlSessionId, which must arrive before the cookie that sets PrimeDN
 * and loads the list. The rest is input handling shared by the screens: pointer, multi-tap,
 * character classes and manual login.
 */
#include "notepad.h"

#include <QApplication>
#include <QBuffer>
#include <QDataStream>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QPixmap>
#include <QPointer>
#include <QRunnable>
#include <QThreadPool>

#include "framesonlywindow.h"
#include "ownfocusscope.h"
#include "screenframe.h"
#include "text8bit.h"
#include "trace.h"

namespace {
// The local time, with the time zone's offset looked up at most once a
// second: the C library reads the zone file's status from disk on every
// lookup, and every session asks for the time on each tick of its timer.
QDateTime localNow()
{
    // Kept per thread, so no lock is needed. The start value -1 matches no current second, which
    // forces a lookup on the first call.
    thread_local qint64 offsetSecond = -1;
    thread_local int offset = 0;
    const QDateTime utc = QDateTime::currentDateTimeUtc();
    const qint64 second = utc.toSecsSinceEpoch();
    // Two calls within one second share one lookup; a change of the offset is noticed by the first
    // call in the next second.
    if (second != offsetSecond) {
        offset = QDateTime::currentDateTime().offsetFromUtc();
        offsetSecond = second;
    }
    return utc.toOffsetFromUtc(offset);
}
}

std::function<QDateTime()> Notepad::clock = localNow;
// zlib level 1 (Qt maps quality q to level (100 - q) * 9 / 91): measured on
// these screens it costs about a third less CPU per frame than the default
// level 6 for frames some 5 to 25 % larger.
int Notepad::pngQuality = 89;

Notepad::Notepad(int appId, const QString &sessionId, quint8 setType, QWidget *parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
    , appId(appId)
    , sessionId(sessionId)
    , setType(setType)
{
    // close() then deletes the object, which is how slt_deleteSession ends a session. The widget
    // must therefore be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    // Laid out, focused and rendered as a shown window, but never on the PC's
    // screen: so rendering a session as the active window asks the window
    // system for nothing, which would activate that window again later.
    setAttribute(Qt::WA_DontShowOnScreen);
    new FramesOnlyWindow(this);
    pacedSend.setSingleShot(true);
    // A coarse Qt timer may be off by 5 %, some 4 ms of the 90 ms interval. sendWhenPaced checks
    // the time again in either case.
    pacedSend.setTimerType(Qt::PreciseTimer);
    connect(&pacedSend, &QTimer::timeout, this, [this] { sendWhenPaced(); });

    // These connections are resolved by name at run time, so a changed signature in the header
    // must be changed in the text here too. The slots that are virtual run in the derived screen's
    // version.
    connect(this, SIGNAL(sgn_ViewChanged(QWidget*,QPoint*)), this, SLOT(slt_Snapshot(QWidget*,QPoint*)));
    if (parent) {
        connect(parent, SIGNAL(sgn_rfbPointerEvent(int,QString,POINTEREVENT)),
                this, SLOT(slt_rfbPointerEvent(int,QString,POINTEREVENT)));
        connect(parent, SIGNAL(sgn_rfbKeyEvent(int,QString,KEYEVENT)),
                this, SLOT(slt_rfbKeyEvent(int,QString,KEYEVENT)));
        connect(parent, SIGNAL(sgn_rfbFBUpdate(int,QString,FRAMEBUFFER_UPDATE_REQUEST)),
                this, SLOT(slt_rfbFBUpdate(int,QString,FRAMEBUFFER_UPDATE_REQUEST)));
        connect(parent, SIGNAL(sgn_rfbClientCutText(int,QString,QString)),
                this, SLOT(slt_rfbClientCutText(int,QString,QString)));
        connect(parent, SIGNAL(sgn_rfbSetCookie(int,QString,QString&,QString&)),
                this, SLOT(slt_SetCookie(int,QString,QString&,QString&)));
        connect(parent, SIGNAL(sgn_ctrlSessionId(int,QString,QString)),
                this, SLOT(slt_ctrlSessionId(int,QString,QString)));
        connect(parent, SIGNAL(sgn_deleteSession(int,QString)),
                this, SLOT(slt_deleteSession(int,QString)));
        // Both arguments are non-const references, which works because parent and child live in
        // one thread: the slot runs inside the emit, while the sender's header and body still
        // exist.
        connect(this, SIGNAL(sgn_sendMsg(QMSG_HEADER&,QByteArray&)),
                parent, SLOT(slt_sendMsg(QMSG_HEADER&,QByteArray&)));
    }
}

Notepad::~Notepad()
{
    TRACE(0, sessionId) << "Session finished";
    // The derived screen is already destroyed at this point, so a receiver may rely on the id
    // only, not on the screen behind it.
    emit sgn_SessionDeleted(sessionId);
}

void Notepad::slt_deleteSession(const int appId, const QString &id)
{
    if (appId != this->appId || id != sessionId)
        return;
    TRACE(0, sessionId) << "\"Delete session\" signal has been received";
    close();
}

// The control id must be stored before the request goes out, because sendAcceptCookies addresses
// its message with it.
void Notepad::slt_ctrlSessionId(const int appId, const QString &id, const QString &ctrlId)
{
    if (appId != this->appId || id != sessionId)
        return;
    ctrlSessionId = ctrlId;
    sendAcceptCookies();
}

void Notepad::slt_SetCookie(const int appId, const QString &id, QString &name, QString &value)
{
    // Cookies are addressed to the control session, not to the screen's own. The test for an empty
    // id keeps a cookie with an empty id from matching before the control session is known.
    if (appId != this->appId || id != ctrlSessionId || ctrlSessionId.isEmpty())
        return;
    TRACE(2, sessionId) << "Cookie Name:" << name << "Value:" << value;
    // Blanks around the number would make it a number of its own.
    if (name == QLatin1String("PrimeDN") && !value.trimmed().isEmpty()) {
        PrimeDN = value.trimmed();
        refreshData();
        TRACE(3, sessionId) << "DN " << PrimeDN << " has been received";
    }
}

// This version only traces the event; it does not pass it to handlePointer, which a screen has to
// call from its own override. Bit 0 of buttonMask is the button state.
void Notepad::slt_rfbPointerEvent(const int appId, const QString &id, const POINTEREVENT &event)
{
    if (appId != this->appId || id != sessionId)
        return;
    TRACE(2, sessionId) << QString::fromLatin1("Pointer Event (x=%1,y=%2) %3\n")
                               .arg(event.x).arg(event.y)
                               .arg((event.buttonMask & 1) ? "Button Down" : "Button Up").toLatin1();
}

void Notepad::slt_rfbKeyEvent(const int, const QString &, const KEYEVENT &)
{
}

void Notepad::slt_rfbFBUpdate(const int appId, const QString &id, const FRAMEBUFFER_UPDATE_REQUEST &)
{
    if (appId != this->appId || id != sessionId)
        return;
    TRACE(2, sessionId);
}

void Notepad::slt_rfbClientCutText(const int appId, const QString &id, const QString &)
{
    if (appId != this->appId || id != sessionId)
        return;
    TRACE(2, sessionId);
}

void Notepad::slt_Snapshot(QWidget *widget, QPoint *pos)
{
    // Must come first: what it changes may post layout requests, which the next step delivers
    // before the picture is taken.
    prepareFrame();
    // Shown or hidden children have asked for a new layout; apply it before
    // rendering, without running the event loop.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);

    QPixmap pixmap;
    {
        // This phone sees its own caret and focus frame, whichever session
        // window is active.
        const OwnFocusScope ownFocus(this);
        // A size of -1 by -1 makes grab() take the whole widget. With a child given, only that
        // child is rendered, and pos tells where the picture belongs.
        pixmap = widget ? widget->grab() : grab(QRect(QPoint(0, 0), QSize(-1, -1)));
    }

    // The grab needs the GUI thread; the PNG encoding does not, and with many
    // phones typing it is most of a frame's cost: it runs on the thread pool
    // while the GUI thread serves the next phone.
    const QImage image = pixmap.toImage();
    // The position is copied, because the pointer belongs to the emitter and may be gone when the
    // pool thread runs the task. The task holds only copies and never touches the widget.
    const bool hasPosition = pos != nullptr;
    const QPoint position = pos ? *pos : QPoint();
    const int quality = pngQuality;
    // A packaged_task can be moved but not copied, while the runnable below needs a copyable
    // callable; the shared pointer bridges the two.
    auto task = std::make_shared<std::packaged_task<QByteArray()>>([image, hasPosition, position, quality] {
        return screenFrameRecord(image, hasPosition ? &position : nullptr, quality);
    });
    EncodingFrame frame;
    frame.record = task->get_future().share();
    // A frame of the whole screen makes every frame taken before it obsolete.
    frame.whole = !widget || widget == this;
    {
        QMutexLocker lock(&frameMutex);
        if (frame.whole) {
            frameQueue.clear();
            encodingFrames.clear();
        }
        encodingFrames.append(frame);
    }
    // The session may be closed before the encoding ends. The pointer is tested in the GUI thread,
    // where the widget is also deleted, so it cannot vanish between the test and the call.
    const QPointer<Notepad> self(this);
    QThreadPool::globalInstance()->start(QRunnable::create([task, self] {
        (*task)();
        QMetaObject::invokeMethod(qApp, [self] {
            if (self)
                self->framesEncoded();
        }, Qt::QueuedConnection);
    }));
}

// Only finished frames at the head are moved, which keeps the order of the grabs. If B is ready
// before A, B stays until A is ready, and then both move in one call.
void Notepad::collectEncodedFrames(bool waitForHead)
{
    QMutexLocker lock(&frameMutex);
    if (waitForHead && frameQueue.isEmpty() && !encodingFrames.isEmpty()) {
        // Holding its own copy of the future, the wait survives the removal of the frame from the
        // list. The lock is released meanwhile, so the other users of the queues are not blocked
        // by an encoding.
        const std::shared_future<QByteArray> head = encodingFrames.first().record;
        lock.unlock();
        head.wait();
        lock.relock();
    }
    while (!encodingFrames.isEmpty()
           && encodingFrames.first().record.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        const EncodingFrame frame = encodingFrames.takeFirst();
        const QByteArray record = frame.record.get();
        TRACE(2, sessionId);
        // A failed encoding is skipped before the queue is touched, so a failed whole-screen frame
        // does not discard the records already waiting in frameQueue.
        if (record.isEmpty()) {
            TRACE_W(1, sessionId) << "Error of writing data to output stream...";
            continue;
        }
        // A whole frame makes the waiting records obsolete; a partial one pushes out the oldest
        // when 16 are waiting, so the queue ends at 16 again.
        if (frame.whole)
            frameQueue.clear();
        else if (frameQueue.size() >= MaxQueuedFrames)
            frameQueue.removeFirst();
        frameQueue.append(record);
    }
}

void Notepad::framesEncoded()
{
    collectEncodedFrames(false);
    sendWhenPaced();
}

// Sends at most one frame per call and arms the timer for the next. Frames still being encoded
// need no timer, as framesEncoded calls here again when they are done.
void Notepad::sendWhenPaced()
{
    if (!framesFlowing)
        return;
    if (framePacingAllows())
        sendReadyFrame();
    bool waiting;
    {
        QMutexLocker lock(&frameMutex);
        waiting = !frameQueue.isEmpty();
    }
    // If the last frame left 30 ms ago, the timer runs for 60 ms; qMax keeps the delay from going
    // negative once 90 ms have passed. A frame still waiting here means that one was sent before,
    // so lastFrameSent is valid.
    if (waiting && !pacedSend.isActive())
        pacedSend.start(int(qMax<qint64>(0, FrameInterval - lastFrameSent.elapsed())));
}

// Counts the encoded frames and those still in work, including encoded ones not yet collected.
int Notepad::queuedFrames() const
{
    QMutexLocker lock(const_cast<QMutex *>(&frameMutex));
    return frameQueue.size() + encodingFrames.size();
}

// Ignores the pacing and may block the caller until the oldest frame is encoded. The send still
// restarts lastFrameSent, so paced frames keep their distance from it. False when there is nothing
// to send.
bool Notepad::sendNextFrame()
{
    // Whatever is still being encoded is the next frame to leave: wait for it.
    collectEncodedFrames(true);
    return sendReadyFrame();
}

bool Notepad::sendReadyFrame()
{
    collectEncodedFrames(false);
    QByteArray body = to8Bit(sessionId);
    {
        // The lock ends with this block, before the message is emitted: QMutex is not recursive,
        // and a receiver that asked for queuedFrames would otherwise block forever.
        QMutexLocker lock(&frameMutex);
        if (frameQueue.isEmpty())
            return false;
        body.append(frameQueue.takeFirst());
    }
    lastFrameSent.start();
    QMSG_HEADER header;
    // Covers the session id and the frame record but not the header; SessionLength tells where the
    // id ends and the record begins.
    header.msgLength = quint32(body.size());
    header.appID = quint32(appId);
    header.SessionLength = quint32(to8Bit(sessionId).size());
    // Messages under the screen's own session id go out with channel 1, those under the control
    // session id with channel 0.
    header.Channel = 1;
    header.setType = setType;
    header.Msg = FRAMEBUFFERUPDATE;
    send(header, body);
    return true;
}

void Notepad::send(QMSG_HEADER &header, QByteArray &body)
{
    emit sgn_sendMsg(header, body);
}

namespace {
// The body must start with id, whose byte count goes into SessionLength, and bodySize includes it.
// With an id of 8 bytes, the two softkey labels make a body of 8 + 64 + 64 = 136 bytes.
QMSG_HEADER commandHeader(int appId, quint8 setType, const QByteArray &id, quint32 bodySize, quint8 channel, quint16 msg)
{
    QMSG_HEADER header;
    header.msgLength = bodySize;
    header.appID = quint32(appId);
    header.SessionLength = quint32(id.size());
    header.Channel = channel;
    header.setType = setType;
    header.Msg = msg;
    return header;
}

// Makes a field of fixed width: "Call" becomes 4 characters and 60 zeros. Cutting to 64 first
// keeps the padding length from going negative, and the final resize holds 64 bytes even if the
// conversion yields another count.
QByteArray softkeyLabel(const QString &label)
{
    QString text = label.left(64);
    text.append(QString(64 - text.size(), QChar(0)));
    QByteArray bytes = to8Bit(text);
    bytes.resize(64);
    return bytes;
}
}

// True here and in the other commands means that the message was emitted, not that the phone
// accepted it.
bool Notepad::sendDialCommand(const QByteArray &number)
{
    const QByteArray id = to8Bit(ctrlSessionId);
    QByteArray body = id + number;
    QMSG_HEADER header = commandHeader(appId, setType, id, quint32(body.size()), 0, CMD_DIAL);
    TRACE(3, sessionId) << "Send command CMD_DIAL" << "Control session" << ctrlSessionId << "Application" << appId;
    send(header, body);
    return true;
}

bool Notepad::sendUpdateSoftkeys(const QString &first, const QString &second)
{
    const QByteArray id = to8Bit(ctrlSessionId);
    QByteArray body = id + softkeyLabel(first) + softkeyLabel(second);
    QMSG_HEADER header = commandHeader(appId, setType, id, quint32(body.size()), 0, CMD_UPDATE_SOFTKEYS);
    TRACE(3, sessionId) << "Send command CMD_UPDATE_SOFTKEYS" << "Control session" << ctrlSessionId << "Application" << appId;
    send(header, body);
    return true;
}

bool Notepad::sendStopSession()
{
    const QByteArray id = to8Bit(sessionId);
    QByteArray body = id;
    QMSG_HEADER header = commandHeader(appId, setType, id, quint32(body.size()), 1, MSG_SESSIONCLOSED);
    TRACE(3, sessionId) << "Send command MSG_SESSIONCLOSED";
    send(header, body);
    return true;
}

bool Notepad::sendAcceptCookies()
{
    const QByteArray id = to8Bit(ctrlSessionId);
    QByteArray body = id;
    QMSG_HEADER header = commandHeader(appId, setType, id, quint32(body.size()), 0, CMD_ACCEPT_COOKIES);
    TRACE(3, sessionId) << "Send command CMD_ACCEPT_COOKIES" << "Control session" << ctrlSessionId << "Application" << appId;
    send(header, body);
    return true;
}

// Returns the character code chosen by multiTap. A QChar goes up to 0xFFFF, so NoKey, 0x1000000,
// cannot be mistaken for one. Releases and keys without a group leave the multi-tap state alone;
// the time is passed in whole seconds.
int Notepad::decodeKey(int key, int eventType, const QString &group, QLineEdit *edit)
{
    if (!edit) {
        TRACE(2, sessionId) << "NULL pointer";
        return NoKey;
    }
    if (eventType != QEvent::KeyPress || group.isEmpty())
        return NoKey;

    return multiTap.press(key, group, edit, clock().toSecsSinceEpoch()).character.unicode();
}

// Null where no child lies under the point, and local is then left unchanged.
QWidget *Notepad::widgetAt(const QPoint &pos, QPoint *local) const
{
    QWidget *w = childAt(pos);
    if (w && local)
        *local = w->mapFrom(const_cast<Notepad *>(this), pos);
    return w;
}

void Notepad::sendKey(QWidget *to, int type, int key, const QString &text)
{
    if (!to)
        return;
    QKeyEvent event(QEvent::Type(type), key, Qt::NoModifier, text, false, 1);
    // sendEvent delivers before it returns, so the event can live on the stack.
    QCoreApplication::sendEvent(to, &event);
}

void Notepad::handlePointer(const POINTEREVENT &event, QWidget *&pressed, QWidget *listViewport)
{
    const bool down = event.buttonMask & 1;
    TRACE(2, sessionId) << QString::fromLatin1("Pointer Event (x=%1,y=%2) %3\n")
                               .arg(event.x).arg(event.y).arg(down ? "Button Down" : "Button Up").toLatin1();
    const QPoint pos(event.x, event.y);
    QPoint local;
    QWidget *w = widgetAt(pos, &local);
    if (!w) {
        TRACE(2, sessionId) << "No widget has been found";
        return;
    }
    // The name is compared exactly below, so a subclass of QLineEdit or QScrollBar with its own
    // meta-object would not match and would bring no new frame.
    const QByteArray className = w->metaObject()->className();
    TRACE(2, sessionId) << className << w->objectName() << local.x() << local.y();

    if (down) {
        QMouseEvent press(QEvent::MouseButtonPress, local, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &press);
        w->setFocus(Qt::OtherFocusReason);
        // A repeated press in the list asks for no further frame, while a text field asks on every
        // press. pressed must be updated only after this comparison.
        if (w != pressed && w == listViewport)
            requestSnapshot();
        else if (className == "QLineEdit")
            requestSnapshot();
        pressed = w;
    } else {
        // The pointer was moved to another child while down: the child pressed first gets a
        // release too, so that it does not stay pressed.
        if (pressed && pressed != w) {
            QMouseEvent release(QEvent::MouseButtonRelease, QPointF(0, 0), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(pressed, &release);
        }
        QMouseEvent release(QEvent::MouseButtonRelease, local, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &release);
    }
    if (className == "QScrollBar")
        requestSnapshot();
}

namespace {
// Takes a single character, so the anchored patterns below amount to a set test. A null QChar,
// meaning no character, is refused before the match.
bool matchesClass(const QRegularExpression &re, QChar c)
{
    return !c.isNull() && re.match(QString(c)).hasMatch();
}
}

bool Notepad::isNameChar(QChar c)
{
    static const QRegularExpression re(QRegularExpression::anchoredPattern("[A-Za-z0-9*#\\ \\,\\-\\'\\&\\.\\(\\)]"));
    return matchesClass(re, c);
}

bool Notepad::isPhoneChar(QChar c)
{
    static const QRegularExpression re(QRegularExpression::anchoredPattern("[0-9*#,]"));
    return matchesClass(re, c);
}

bool Notepad::isNumberChar(QChar c)
{
    static const QRegularExpression re(QRegularExpression::anchoredPattern("[0-9]"));
    return matchesClass(re, c);
}

// Each group starts with the digit itself, followed by what further taps can reach. Keysym of 7
// gives code '7' and group "7PQRS". A keysym that is no digit returns false and leaves both
// outputs unchanged.
bool Notepad::multiTapGroup(quint32 keysym, int *code, QString *group)
{
    static const char *const groups[10] = {"0 ", "1,-'&.()", "2ABC", "3DEF", "4GHI",
                                           "5JKL", "6MNO", "7PQRS", "8TUV", "9WXYZ"};
    const int digit = MultiTap::keypadDigit(keysym);
    if (digit < 0)
        return false;
    *code = '0' + digit;
    *group = QString::fromLatin1(groups[digit]);
    return true;
}

bool Notepad::isWellFormedDn(const QString &dn)
{
    static const QRegularExpression re(QRegularExpression::anchoredPattern("[0-9]{1,32}"));
    return re.match(dn).hasMatch();
}

// Accepts " 1234 " as "1234" and refuses "12a4"; a refusal leaves PrimeDN and the list as they
// were. True says that the number was accepted, not that it has contacts.
bool Notepad::loginWithDn(const QString &typed, QString *refusal)
{
    TRACE(3, sessionId) << "DN " << typed << " has been inputted";
    // The phone's Select key types a blank into the field: blanks around the
    // number are no part of it.
    const QString dn = typed.trimmed();
    if (dn.isEmpty()) {
        if (refusal)
            *refusal = tr("Type your directory number");
        return false;
    }
    // The phone proves nothing about the number typed here: take digits only
    // and leave a line in the log for every attempt.
    if (!isWellFormedDn(dn)) {
        TRACE_W(3, sessionId) << "Manual login refused: not a directory number" << typed
                              << "Control session" << ctrlSessionId;
        if (refusal)
            *refusal = tr("A directory number is 1 to 32 digits");
        return false;
    }
    TRACE_W(3, sessionId) << "Manual login by directory number" << dn
                          << "Control session" << ctrlSessionId << "Application" << appId;
    // Set before refreshData, which reads the list of this number.
    PrimeDN = dn;
    refreshData();
    return true;
}
