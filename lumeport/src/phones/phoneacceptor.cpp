/*
 * Runs a thread that waits in poll() on the listening socket and an eventfd. New connections go
 * one by one to the accepted callback; a wake-up, or a time set through admitAgainIn(), runs the
 * admit callback. Other threads reach the loop through wake() and stop(), so m_admitAgain needs no
 * lock as long as admitAgainIn() is called from admit. The listening socket must be non-blocking,
 * since acceptQueued() goes on until accept4() finds nothing queued.
 */
#include "phoneacceptor.h"

#include "phoneeventdispatcher.h"
#include "trace.h"

#include <QDeadlineTimer>

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

PhoneAcceptor::PhoneAcceptor(int listening, std::function<void(qintptr)> accepted, std::function<void()> admit,
                             QObject *parent)
    : QThread(parent)
    , m_listening(listening)
    , m_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    , m_accepted(std::move(accepted))
    , m_admit(std::move(admit))
{
    // It runs no event loop: Qt's own would take descriptors of its own as
    // the thread starts, racing the count taken when listening began.
    setEventDispatcher(new PhoneEventDispatcher(PhoneEventDispatcher::WakeBySignal));
    if (m_wake < 0)
        TRACE_W(1, "") << "The phones' listener cannot be woken:" << std::strerror(errno)
                       << "- it looks for free places every" << PollWithoutWakeMs << "ms instead";
}

PhoneAcceptor::~PhoneAcceptor()
{
    // The thread must have ended before m_wake is closed, or run() could poll a closed descriptor.
    stop();
    if (m_wake >= 0)
        ::close(m_wake);
    // Qt deletes the loop of a thread that ran; one that never ran keeps it.
    delete eventDispatcher();
}

void PhoneAcceptor::wake()
{
    const quint64 one = 1;
    // EAGAIN means the eventfd's counter is full: a wake-up is already pending, so nothing is
    // lost.
    if (m_wake >= 0 && ::write(m_wake, &one, sizeof one) < 0 && errno != EAGAIN)
        TRACE_W(1, "") << "Waking the phones' listener fails:" << std::strerror(errno);
}

void PhoneAcceptor::admitAgainIn(int ms)
{
    const QDeadlineTimer at(ms);
    if (at < m_admitAgain)
        m_admitAgain = at;
}

void PhoneAcceptor::stop()
{
    requestInterruption();
    wake();
    wait();
}

bool PhoneAcceptor::acceptQueued()
{
    for (;;) {
        const int descriptor = ::accept4(m_listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (descriptor >= 0) {
            m_accepted(descriptor);
            continue;
        }
        // Gone before it was taken, or a signal: the next one.
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return true;
        TRACE_W(1, "") << "Accepting phone connections fails:" << std::strerror(errno) << "- tried again in a second";
        return false;
    }
}

void PhoneAcceptor::run()
{
    pollfd watched[2] = {{m_listening, POLLIN, 0}, {m_wake, POLLIN, 0}};
    // Set while accepting fails (no descriptors left): until then only a
    // wake ends the wait.
    QDeadlineTimer retry;
    while (!isInterruptionRequested()) {
        // A default-constructed timer counts as expired, so the first round accepts; Forever never
        // expires and needs its own test.
        const bool accepting = retry.isForever() || retry.hasExpired();
        // poll() skips a negative descriptor. With the socket left in, a connection still queued
        // would end each wait at once while accepting fails.
        watched[0].fd = accepting ? m_listening : -1;
        watched[0].revents = 0;
        watched[1].revents = 0;
        int timeout = accepting ? -1 : int(qMax<qint64>(1, retry.remainingTime()));
        if (m_wake < 0)
            timeout = timeout < 0 ? PollWithoutWakeMs : qMin(timeout, PollWithoutWakeMs);
        // The shortest wait wins: 1000 ms to the retry, 100 ms without an eventfd and 40 ms to
        // m_admitAgain give 40.
        if (!m_admitAgain.isForever()) {
            const int again = int(qMax<qint64>(0, m_admitAgain.remainingTime()));
            timeout = timeout < 0 ? again : qMin(timeout, again);
        }
        const int ready = ::poll(watched, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            TRACE_W(1, "") << "Waiting for phone connections fails:" << std::strerror(errno);
            QThread::msleep(RetryMs);
            continue;
        }
        if (isInterruptionRequested())
            break;
        bool admit = m_wake < 0 && ready == 0;
        if (watched[1].revents & POLLIN) {
            // Reading sets the counter back to zero, so several wakes become one admit; a wake
            // during admit ends the next poll().
            quint64 count = 0;
            if (::read(m_wake, &count, sizeof count) < 0 && errno != EAGAIN)
                TRACE_W(1, "") << "Reading the phones' listener's wake-up fails:" << std::strerror(errno);
            admit = true;
        }
        if (m_admitAgain.hasExpired())
            admit = true;
        if (admit) {
            // Cleared before the call, because admit may set a new time through admitAgainIn().
            m_admitAgain = QDeadlineTimer(QDeadlineTimer::Forever);
            m_admit();
        }
        if (accepting && watched[0].revents)
            retry = acceptQueued() ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(RetryMs);
    }
}
