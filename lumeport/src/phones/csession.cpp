#include "csession.h"

#include "cqueuemanager.h"
#include "ctcpthread.h"
#include "startup.h"
#include "trace.h"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QHostAddress>
#include <QMutex>
#include <QTimer>
#include <QWaitCondition>

#include <cerrno>
#include <cstring>
#include <utility>

#include <sys/socket.h>

namespace {
const QEvent::Type WakeEvent = QEvent::Type(QEvent::registerEventType());
constexpr int WaitMs = 10000;
}

QAtomicInt CSession::s_eventsInFlight;

CSession::CSession(QAbstractSocket *sock, CTcpThread *thread)
    : QObject(nullptr)
    , socket(sock)
    , ownerThread(thread)
{
    m_gate->session = this;
    if (socket) {
        sockDescriptor = int(socket->socketDescriptor());
        sessionID = sessionIdOf(socket);
    }
    CQueueManager::registerWaiter(sessionID, this);
    TRACE(0, sessionID) << "Socket " << sockDescriptor;
}

CSession::~CSession()
{
    releaseAfterHandling();
    {
        QMutexLocker lock(&m_gate->mutex);
        m_gate->session = nullptr;
    }
    stopFlag = true;
    CQueueManager::unregisterWaiter(sessionID, this);
    TRACE(0, sessionID);
}

QString CSession::sessionIdOf(const QAbstractSocket *sock)
{
    const QHostAddress peer = sock->peerAddress();
    bool ok = false;
    const quint32 v4 = peer.toIPv4Address(&ok);
    const QString address = ok ? QHostAddress(v4).toString() : peer.toString();
    return QStringLiteral("%1:%2").arg(address).arg(sock->peerPort());
}

bool CSession::stopRequested() const
{
    return stopFlag || (ownerThread && ownerThread->isInterruptionRequested());
}

void CSession::wake()
{
    if (m_wakePending.fetchAndStoreOrdered(1) == 0)
        QCoreApplication::postEvent(this, new QEvent(WakeEvent));
}

bool CSession::event(QEvent *e)
{
    if (e->type() == WakeEvent) {
        if (m_waitLoop)
            m_waitLoop->quit();
        return true;
    }
    return QObject::event(e);
}

bool CSession::waitForActivity(int ms)
{
    if (socket->bytesAvailable() > 0 || wakePending())
        return true;
    if (socket->state() != QAbstractSocket::ConnectedState || stopRequested())
        return false;
    runWait(ms, true);
    return socket->bytesAvailable() > 0 || wakePending();
}

void CSession::eventPosted()
{
    m_gate->inFlight.ref();
    s_eventsInFlight.ref();
    ++m_unreleased;
}

void CSession::releaseAfterHandling()
{
    if (m_unreleased == 0)
        return;
    const int count = m_unreleased;
    m_unreleased = 0;
    auto release = [gate = m_gate, count] {
        const int before = gate->inFlight.fetchAndSubOrdered(count);
        s_eventsInFlight.fetchAndSubOrdered(count);
        if (before < MaxEventsInFlight && before != count)
            return;
        QMutexLocker lock(&gate->mutex);
        if (gate->session)
            gate->session->wake();
    };
    // Queued behind the events, so it runs in the main thread once they have
    // been delivered there.
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, release, Qt::QueuedConnection);
    else
        release();
}

void CSession::waitForWake(int ms)
{
    if (wakePending() || stopRequested())
        return;
    runWait(ms, false);
}

// A session waits thousands of times: its loop, its timer and their
// connections are made once.
struct CSession::KeptWait
{
    QEventLoop loop;
    QTimer timer;
    bool running = false;
    bool forSocket = false;
};

std::unique_ptr<CSession::KeptWait> CSession::makeWait()
{
    auto wait = std::make_unique<KeptWait>();
    KeptWait *w = wait.get();
    w->timer.setSingleShot(true);
    connect(&w->timer, &QTimer::timeout, &w->loop, &QEventLoop::quit);
    const auto activity = [w] {
        if (w->running && w->forSocket)
            w->loop.quit();
    };
    if (socket) {
        connect(socket, &QIODevice::readyRead, &w->loop, activity);
        connect(socket, &QAbstractSocket::disconnected, &w->loop, activity);
        connect(socket, &QAbstractSocket::errorOccurred, &w->loop, activity);
    }
    return wait;
}

void CSession::runWait(int ms, bool forSocket)
{
    // A wait inside a wait (a slot run by the loop that waits itself) needs
    // a loop of its own.
    std::unique_ptr<KeptWait> nested;
    if (m_kept && m_kept->running)
        nested = makeWait();
    else if (!m_kept)
        m_kept = makeWait();
    KeptWait *w = nested ? nested.get() : m_kept.get();
    w->running = true;
    w->forSocket = forSocket;
    QEventLoop *const outer = std::exchange(m_waitLoop, &w->loop);
    // A wake that came between the caller's test and now has posted an
    // event that this loop will see; one that came before is caught here.
    if (!wakePending()) {
        w->timer.start(ms);
        w->loop.exec();
        w->timer.stop();
    }
    m_waitLoop = outer;
    w->running = false;
}

bool CSession::waitForData(int ms)
{
    QDeadlineTimer deadline(ms);
    if (requestDeadline.deadlineNSecs() < deadline.deadlineNSecs())
        deadline = requestDeadline;
    bool woken = false;
    bool result = false;
    while (!stopRequested()) {
        if (socket->bytesAvailable() > 0) {
            result = true;
            break;
        }
        if (socket->state() != QAbstractSocket::ConnectedState || deadline.hasExpired())
            break;
        // A wake does not end this wait for bytes, but it is kept for the
        // session's loop, which looks at its queue next.
        woken = woken || wakePending();
        clearWake();
        waitForActivity(int(qMin<qint64>(deadline.remainingTime(), 1000)));
    }
    if (woken || wakePending())
        m_wakePending.storeRelease(1);
    return result;
}

bool CSession::readLine(QIODevice *device, QByteArray &line)
{
    const int limit = line.size() - 1;
    int index = 0;
    while (!stopRequested() && index < limit) {
        char c;
        const qint64 got = device->read(&c, 1);
        if (got < 0)
            return false;
        if (got == 0) {
            if (!waitForData(WaitMs))
                return false;
            continue;
        }
        line[index++] = c;
        if (c == '\n')
            return true;
    }
    return false;
}

bool CSession::receive(QIODevice *device, char *buf, int n)
{
    if (n <= 0)
        return false;
    int have = 0;
    while (!stopRequested() && have < n) {
        const qint64 got = device->read(buf + have, n - have);
        if (got < 0)
            return false;
        if (got == 0) {
            if (!waitForData(WaitMs))
                return false;
            continue;
        }
        have += int(got);
        if (have == n) {
            TRACE(50, sessionID) << QByteArray(buf, n).toHex();
            return true;
        }
    }
    return false;
}

bool CSession::discard(QIODevice *device, qint64 n)
{
    char scratch[4096];
    while (n > 0 && !stopRequested()) {
        const qint64 got = device->read(scratch, qMin<qint64>(n, sizeof scratch));
        if (got < 0)
            return false;
        if (got == 0) {
            if (!waitForData(WaitMs))
                return false;
            continue;
        }
        n -= got;
    }
    return n == 0;
}

bool CSession::countOverflow(qint64 backlog)
{
    TRACE_W(1, sessionID) << "### data to send, kB :" << QByteArray::number(backlog / 1024)
                          << "IPSet: sender buffer overflow";
    ++overflowCount;
    return overflowCount <= 100;
}

bool CSession::writeAll(const char *data, qint64 size)
{
    qint64 offset = 0;
    while (!stopRequested() && offset < size) {
        const qint64 k = socket->write(data + offset, qMin<qint64>(SendChunk, size - offset));
        if (k < 0)
            return false;
        if (k == 0) {
            if (!socket->waitForBytesWritten(WaitMs))
                return false;
            continue;
        }
        offset += k;
    }
    return true;
}

qint64 CSession::writeDirect(const char *data, qint64 size)
{
    const qintptr fd = socket->socketDescriptor();
    if (fd < 0 || socket->bytesToWrite() > 0 || socket->state() != QAbstractSocket::ConnectedState)
        return 0;
    ssize_t k;
    do {
        k = ::send(int(fd), data, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (k < 0 && errno == EINTR);
    if (k >= 0)
        return k;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
}

bool CSession::send(QAbstractSocket *sock, const QByteArray &data)
{
    Q_ASSERT(sock == socket);
    Q_UNUSED(sock);
    const qint64 backlog = socket->bytesToWrite();
    if (backlog > SendBacklogLimit)
        return countOverflow(backlog);
    countAccepted();
    return writeOut(data);
}

bool CSession::writeOut(const QByteArray &data)
{
    qint64 offset = 0;
    if (!flushSockets && !stopRequested()) {
        // Nothing buffered before it: the data goes to the descriptor in one
        // call, without a copy into the socket's buffer; only what the kernel
        // does not take now is buffered (a frame's update is some 230 kB).
        // With "-f" the flush below must find the bytes still buffered.
        offset = writeDirect(data.constData(), data.size());
        if (offset < 0) {
            const QByteArray reason(std::strerror(errno));
            TRACE(2, sessionID) << "Socket writing fails:" << reason;
            return false;
        }
    }
    if (!writeAll(data.constData() + offset, data.size() - offset))
        return false;
    return flushWritten();
}

bool CSession::flushWritten()
{
    // Hand the bytes to the network now rather than at the next wait.
    if (socket->flush() || !flushSockets)
        return true;
    // "-f": a send buffer that is full for the moment is not a failure; the
    // bytes must leave, as long as the phone keeps taking them.
    while (socket->bytesToWrite() > 0 && !stopRequested()) {
        if (socket->state() != QAbstractSocket::ConnectedState || !socket->waitForBytesWritten(WaitMs))
            return false;
    }
    return true;
}

void CSession::sleepMs(unsigned long ms)
{
    QMutex mutex;
    QWaitCondition never;
    QMutexLocker lock(&mutex);
    never.wait(&mutex, ms);
}
