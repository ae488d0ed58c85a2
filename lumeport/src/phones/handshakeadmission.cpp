#include "handshakeadmission.h"

#include "ctcpthread.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <cstddef>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
qint64 monotonicMs()
{
    return QDeadlineTimer::current().deadline();
}

// Takes item out of its address's queue, and the queue once empty.
template <typename T>
void unqueue(QHash<QHostAddress, std::deque<T>> &queues, const QHostAddress &address, const T &item)
{
    auto from = queues.find(address);
    auto &queue = from.value();
    queue.erase(std::find(queue.begin(), queue.end(), item));
    if (queue.empty())
        queues.erase(from);
}

// How far a connection has come: nothing sent, some, its whole request.
int stage(qint64 sent)
{
    return sent <= 0 ? 0 : sent < HandshakeAdmission::RequestBytes ? 1 : 2;
}
}

qint64 (*HandshakeAdmission::clock)() = monotonicMs;

HandshakeAdmission::HandshakeAdmission(const int *maxRunning, const int *maxWaiting, const int *deadlineMs)
    : m_maxRunning(maxRunning)
    , m_maxWaiting(maxWaiting)
    , m_deadlineMs(deadlineMs)
{
}

HandshakeAdmission::~HandshakeAdmission()
{
    closeWaiting();
}

QHostAddress HandshakeAdmission::peerOf(qintptr descriptor)
{
    sockaddr_storage peer {};
    socklen_t length = sizeof peer;
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr *>(&peer), &length) != 0)
        return QHostAddress();
    const QHostAddress address(reinterpret_cast<const sockaddr *>(&peer));
    bool v4 = false;
    const quint32 ipv4 = address.toIPv4Address(&v4);
    return v4 ? QHostAddress(ipv4) : address;
}

qint64 HandshakeAdmission::bytesReceived(qintptr descriptor)
{
    tcp_info info {};
    socklen_t length = sizeof info;
    if (::getsockopt(int(descriptor), IPPROTO_TCP, TCP_INFO, &info, &length) != 0
        || length < socklen_t(offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received))
        return 0;
    return qint64(info.tcpi_bytes_received);
}

int HandshakeAdmission::runningAt(const QHostAddress &address) const
{
    const auto it = m_running.constFind(address);
    return it == m_running.constEnd() ? 0 : int(it->size());
}

void HandshakeAdmission::dropWaiting(WaitingList::iterator it)
{
    unqueue(m_waitingFrom, it->address, it);
    m_waiting.erase(it);
}

void HandshakeAdmission::dropRunning(CTcpThread *thread)
{
    const auto at = m_runningInfo.find(thread);
    unqueue(m_running, at->address, thread);
    m_runningInfo.erase(at);
}

int HandshakeAdmission::arrive(qintptr descriptor, const QHostAddress &address)
{
    QMutexLocker lock(&m_mutex);
    m_waiting.push_back({descriptor, address, m_arrivals++, clock(), bytesReceived(descriptor)});
    m_waitingFrom[address].push_back(std::prev(m_waiting.end()));
    int closed = 0;
    while (int(m_waiting.size()) > qMax(0, *m_maxWaiting)) {
        auto most = m_waitingFrom.begin();
        for (auto it = m_waitingFrom.begin(); it != m_waitingFrom.end(); ++it) {
            if (it->size() > most->size())
                most = it;
        }
        const WaitingList::iterator oldest = most->front();
        ::close(int(oldest->descriptor));
        dropWaiting(oldest);
        ++closed;
    }
    return closed;
}

int HandshakeAdmission::refresh(qint64 now)
{
    if (m_refreshed && now - m_lastRefresh < RecheckMs)
        return 0;
    m_refreshed = true;
    m_lastRefresh = now;
    int expired = 0;
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        const auto here = it++;
        if (now - here->arrived >= *m_deadlineMs) {
            ::close(int(here->descriptor));
            dropWaiting(here);
            ++expired;
        } else {
            here->sent = bytesReceived(here->descriptor);
        }
    }
    for (Running &r : m_runningInfo)
        r.sent = bytesReceived(r.descriptor);
    return expired;
}

HandshakeAdmission::WaitingList::iterator HandshakeAdmission::fairestWaiting(int *running)
{
    // When many phones connect at once the oldest has usually sent its
    // request and its address runs nothing yet.
    const WaitingList::iterator front = m_waiting.begin();
    *running = runningAt(front->address);
    if (*running == 0) {
        front->sent = bytesReceived(front->descriptor);
        if (stage(front->sent) == 2)
            return front;
    }
    WaitingList::iterator best = front;
    for (auto from = m_waitingFrom.cbegin(); from != m_waitingFrom.cend(); ++from) {
        const int n = runningAt(from.key());
        if (n > *running)
            continue;
        for (const WaitingList::iterator it : *from) {
            if (n < *running || stage(it->sent) > stage(best->sent)
                || (stage(it->sent) == stage(best->sent) && it->order < best->order)) {
                *running = n;
                best = it;
            }
        }
    }
    return best;
}

CTcpThread *HandshakeAdmission::yielding(const Waiting &candidate, int candidateRuns, qint64 now)
{
    auto most = m_running.cend();
    for (auto it = m_running.cbegin(); it != m_running.cend(); ++it) {
        if (most == m_running.cend() || it->size() > most->size())
            most = it;
    }
    // Equals never push each other out: only a newcomer whose address would
    // still hold fewer than the holder of the most.
    const bool crowded = most != m_running.cend() && int(most->size()) > candidateRuns + 1;
    const int newcomer = stage(candidate.sent);
    // While handshakes end, places free on their own; and while most of
    // those running have sent as much as the newcomer, they are phones, and
    // one slow to send (a storm on a busy machine) keeps its place. m_ends
    // holds the oldest of the last few ends where the next goes.
    const bool ending = m_endCount >= FreeingEnds && now - m_ends[m_nextEnd] < FreeingMs;
    const auto stuckNow = [&] {
        int behind = 0;
        for (const Running &r : qAsConst(m_runningInfo))
            behind += stage(r.sent) < newcomer;
        return !ending && 2 * behind >= m_runningInfo.size();
    };
    bool stuck = stuckNow();
    bool readAgain = false;
    for (;;) {
        CTcpThread *victim = nullptr;
        const Running *least = nullptr;
        bool victimCrowds = false;
        for (auto it = m_runningInfo.cbegin(); it != m_runningInfo.cend(); ++it) {
            const Running &r = it.value();
            const int s = stage(r.sent);
            const bool stalled = stuck && now - r.admitted >= GraceMs && s < newcomer;
            const bool crowding = crowded && s <= newcomer && r.address == most.key();
            if (!stalled && !crowding)
                continue;
            const qint64 sent = qMin(r.sent, RequestBytes);
            if (!least || sent < qMin(least->sent, RequestBytes)
                || (sent == qMin(least->sent, RequestBytes) && r.order < least->order)) {
                least = &r;
                victim = it.key();
                victimCrowds = crowding;
            }
        }
        if (!victim)
            return nullptr;
        // Those that were silent at the last look may have sent their
        // requests since: then they are phones, and the slow one among them
        // keeps its place. Read once, and only before one is closed as
        // stalled.
        if (!victimCrowds && !readAgain) {
            readAgain = true;
            for (Running &r : m_runningInfo)
                r.sent = bytesReceived(r.descriptor);
            stuck = stuckNow();
            continue;
        }
        // What it has sent since the last look may have moved it on.
        Running &r = m_runningInfo[victim];
        const qint64 sent = bytesReceived(r.descriptor);
        if (stage(sent) == stage(r.sent))
            return victim;
        r.sent = sent;
    }
}

bool HandshakeAdmission::next(Connection &connection, int *closed, int *expired)
{
    QMutexLocker lock(&m_mutex);
    const qint64 now = clock();
    const int timedOut = refresh(now);
    if (expired)
        *expired += timedOut;
    if (m_waiting.empty())
        return false;
    int fewest = 0;
    const WaitingList::iterator candidate = fairestWaiting(&fewest);
    if (m_runningInfo.size() >= *m_maxRunning) {
        candidate->sent = bytesReceived(candidate->descriptor);
        CTcpThread *victim = yielding(*candidate, fewest, now);
        if (!victim)
            return false;
        dropRunning(victim);
        // Under the lock: the thread cannot have moved past its handshake.
        victim->requestInterruption();
        victim->shutdownSocket();
        if (closed)
            ++*closed;
    }
    connection.descriptor = candidate->descriptor;
    connection.address = candidate->address;
    connection.remainingMs = qMax<qint64>(0, *m_deadlineMs - (now - candidate->arrived));
    dropWaiting(candidate);
    return true;
}

void HandshakeAdmission::begin(CTcpThread *thread, const Connection &connection)
{
    thread->limitRequest(connection.remainingMs);
    QMutexLocker lock(&m_mutex);
    m_running[connection.address].push_back(thread);
    m_runningInfo.insert(thread, {connection.address, connection.descriptor, m_admissions++, clock(),
                                  bytesReceived(connection.descriptor)});
}

void HandshakeAdmission::end(CTcpThread *thread)
{
    bool waiters = false;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_runningInfo.contains(thread))
            return; // closed to make room: its place was taken already
        dropRunning(thread);
        m_ends[m_nextEnd] = clock();
        m_nextEnd = (m_nextEnd + 1) % m_ends.size();
        m_endCount = qMin(m_endCount + 1, FreeingEnds);
        waiters = !m_waiting.empty();
    }
    if (waiters && onPlaceFree)
        onPlaceFree();
}

void HandshakeAdmission::closeWaiting()
{
    QMutexLocker lock(&m_mutex);
    for (const Waiting &w : m_waiting)
        ::close(int(w.descriptor));
    m_waiting.clear();
    m_waitingFrom.clear();
}

int HandshakeAdmission::running() const
{
    QMutexLocker lock(&m_mutex);
    return m_runningInfo.size();
}

int HandshakeAdmission::waiting() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_waiting.size());
}
