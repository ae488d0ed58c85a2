#include "handshakeadmission.h"

#include "ctcpthread.h"

#include <algorithm>

#include <sys/socket.h>
#include <unistd.h>

HandshakeAdmission::HandshakeAdmission(const int *maxRunning, const int *maxWaiting)
    : m_maxRunning(maxRunning)
    , m_maxWaiting(maxWaiting)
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

int HandshakeAdmission::runningAt(const QHostAddress &address) const
{
    const auto it = m_running.constFind(address);
    return it == m_running.constEnd() ? 0 : int(it->size());
}

void HandshakeAdmission::dropWaiting(WaitingList::iterator it)
{
    auto from = m_waitingFrom.find(it->address);
    auto &queue = from.value();
    queue.erase(std::find(queue.begin(), queue.end(), it));
    if (queue.empty())
        m_waitingFrom.erase(from);
    m_waiting.erase(it);
}

int HandshakeAdmission::arrive(qintptr descriptor, const QHostAddress &address)
{
    QMutexLocker lock(&m_mutex);
    m_waiting.push_back({descriptor, address, m_arrivals++});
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

HandshakeAdmission::WaitingList::iterator HandshakeAdmission::fairestWaiting(int *running)
{
    // When many phones connect at once the oldest usually runs nothing yet.
    *running = runningAt(m_waiting.front().address);
    if (*running == 0)
        return m_waiting.begin();
    WaitingList::iterator best = m_waiting.begin();
    for (auto it = m_waitingFrom.cbegin(); it != m_waitingFrom.cend(); ++it) {
        const int n = runningAt(it.key());
        const WaitingList::iterator first = it->front();
        if (n < *running || (n == *running && first->order < best->order)) {
            *running = n;
            best = first;
        }
    }
    return best;
}

bool HandshakeAdmission::next(Connection &connection, int *closed)
{
    QMutexLocker lock(&m_mutex);
    if (m_waiting.empty())
        return false;
    int fewest = 0;
    const WaitingList::iterator candidate = fairestWaiting(&fewest);
    if (m_addressOf.size() >= *m_maxRunning) {
        auto most = m_running.end();
        for (auto it = m_running.begin(); it != m_running.end(); ++it) {
            if (most == m_running.end() || it->size() > most->size())
                most = it;
        }
        // Only a newcomer that would still hold fewer than the holder of the
        // most takes its place: equals never push each other out.
        if (most == m_running.end() || int(most->size()) <= fewest + 1)
            return false;
        CTcpThread *oldest = most->front();
        most->pop_front();
        if (most->empty())
            m_running.erase(most);
        m_addressOf.remove(oldest);
        // Under the lock: the thread cannot have moved past its handshake.
        oldest->requestInterruption();
        oldest->shutdownSocket();
        if (closed)
            ++*closed;
    }
    connection.descriptor = candidate->descriptor;
    connection.address = candidate->address;
    dropWaiting(candidate);
    return true;
}

int HandshakeAdmission::begin(CTcpThread *thread, const QHostAddress &address)
{
    QMutexLocker lock(&m_mutex);
    m_running[address].push_back(thread);
    m_addressOf.insert(thread, address);
    return m_addressOf.size();
}

void HandshakeAdmission::end(CTcpThread *thread)
{
    bool waiters = false;
    {
        QMutexLocker lock(&m_mutex);
        const auto at = m_addressOf.find(thread);
        if (at == m_addressOf.end())
            return; // closed to make room: its place was taken already
        auto from = m_running.find(at.value());
        auto &queue = from.value();
        queue.erase(std::find(queue.begin(), queue.end(), thread));
        if (queue.empty())
            m_running.erase(from);
        m_addressOf.erase(at);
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
    return m_addressOf.size();
}

int HandshakeAdmission::waiting() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_waiting.size());
}
