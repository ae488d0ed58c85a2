/*
 * Runs one thread's Qt event loop on ppoll(). Each processEvents() call sends the posted events,
 * builds the poll set from the registered notifiers, waits at most until the earliest timer is
 * due, then delivers socket and timer events. Other threads reach the loop through wakeUp() and
 * interrupt(), which raise m_wakePending and send a signal or write the eventfd only while
 * m_waiting is set. The notifier and timer lists have no lock, so they belong to the loop's own
 * thread; m_threadMutex guards just what a waking thread needs.
 */
#include "phoneeventdispatcher.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimerEvent>
#include <QVarLengthArray>

#include <algorithm>
#include <mutex>

#include <sys/eventfd.h>
#include <unistd.h>

namespace {
// Ignored by default and raised by nothing else here: no socket of this
// program has an owner for out-of-band data.
constexpr int WakeSignal = SIGURG;

// Empty, yet needed: a signal that is ignored does not end ppoll(), while one with a handler makes
// it return.
void onWake(int)
{
}

// A signal's handler belongs to the whole process, so one installation serves the dispatchers of
// all threads, even when several are constructed at once.
void installWakeHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = onWake;
        sigemptyset(&sa.sa_mask);
        // Any other call it interrupts is restarted; ppoll() never is.
        sa.sa_flags = SA_RESTART;
        sigaction(WakeSignal, &sa, nullptr);
    });
}
}

PhoneEventDispatcher::PhoneEventDispatcher(Wake wake, QObject *parent)
    : QAbstractEventDispatcher(parent)
{
    if (wake == WakeByDescriptor)
        m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Still -1 when the signal was asked for or when eventfd() failed; both ways need the handler.
    if (m_wakeFd < 0)
        installWakeHandler();
    sigemptyset(&m_waitMask);
}

PhoneEventDispatcher::~PhoneEventDispatcher()
{
    // Marked closed first: a wakeUp() in another thread has either finished its write or will see
    // the mark, so it cannot write to a descriptor number that was closed and given out again.
    closingDown();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void PhoneEventDispatcher::adoptThread()
{
    if (m_adopted || m_wakeFd >= 0)
        return;
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, WakeSignal);
    // The old mask lands in m_waitMask. From here on a wake signal sent outside ppoll() stays
    // pending and ends the next wait at once.
    pthread_sigmask(SIG_BLOCK, &wake, &m_waitMask);
    sigdelset(&m_waitMask, WakeSignal);
    // Handle and flag change under the mutex, so wakeUp() never sees m_adopted set without a valid
    // m_thread.
    QMutexLocker lock(&m_threadMutex);
    m_thread = pthread_self();
    m_adopted = true;
}

void PhoneEventDispatcher::closingDown()
{
    QMutexLocker lock(&m_threadMutex);
    m_closed = true;
}

// True when a notifier or timer was served or a wake was taken; posted events alone do not count.
// An interrupt() made by a slot during this call is honoured, as the flag is cleared only at the
// start.
bool PhoneEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    adoptThread();
    m_interrupted.storeRelaxed(0);
    emit awake();
    QCoreApplication::sendPostedEvents();

    const bool withNotifiers = !(flags & QEventLoop::ExcludeSocketNotifiers);
    const bool withTimers = !(flags & QEventLoop::X11ExcludeTimers);
    // Slots run just above may have interrupted the loop or posted more events; ppoll() then only
    // glances at the sockets.
    const bool wait = (flags & QEventLoop::WaitForMoreEvents) && !m_interrupted.loadRelaxed()
        && !m_wakePending.loadAcquire();
    if (wait)
        emit aboutToBlock();
    // m_wakePending stays set on this way out, so the next call does not block either.
    if (m_interrupted.loadRelaxed())
        return false;

    QVector<pollfd> &polled = m_polled;
    polled.clear();
    if (withNotifiers) {
        for (const Notifiers &n : qAsConst(m_notifiers)) {
            short events = 0;
            if (n.of[QSocketNotifier::Read])
                events |= POLLIN;
            if (n.of[QSocketNotifier::Write])
                events |= POLLOUT;
            if (n.of[QSocketNotifier::Exception])
                events |= POLLPRI;
            polled.append(pollfd {n.fd, events, 0});
        }
    }
    // Kept last in the set: after the wait it is found again as polled.last().
    if (m_wakeFd >= 0)
        polled.append(pollfd {m_wakeFd, POLLIN, 0});
    timespec none {0, 0};
    timespec timeout {0, 0};
    // Zero means a glance, null a wait without limit. With 1500000000 ns left to the first timer
    // the wait is 1 s and 500000000 ns; an overdue timer gives 0.
    timespec *until = &none;
    if (wait) {
        until = nullptr;
        if (withTimers && !m_timers.isEmpty()) {
            // The timers stand in order of registration, not of due time, so all are looked at.
            Clock::time_point first = m_timers.first().due;
            for (const Timer &t : qAsConst(m_timers))
                first = std::min(first, t.due);
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(first - Clock::now());
            const qint64 ns = qMax<qint64>(0, left.count());
            timeout.tv_sec = time_t(ns / 1000000000);
            timeout.tv_nsec = long(ns % 1000000000);
            until = &timeout;
        }
    }
    if (wait) {
        // Said before the queue is looked at again: a thread that wakes this
        // one either sees it waiting and signals, or its wake is seen here.
        m_waiting.fetchAndStoreOrdered(1);
        if (m_wakePending.loadAcquire())
            until = &none;
    }
    // The kernel swaps the mask in as the wait starts, leaving no gap for a signal to slip
    // through. With a descriptor the thread's mask was never changed, so none is passed. A signal
    // gives -1, which skips the notifiers but not the timers.
    const int ready = ::ppoll(polled.data(), nfds_t(polled.size()), until, m_wakeFd >= 0 ? nullptr : &m_waitMask);
    m_waiting.storeRelease(0);
    if (m_wakeFd >= 0 && ready > 0 && polled.last().revents) {
        eventfd_t count;
        ::eventfd_read(m_wakeFd, &count);
    }
    // Cleared before the next call sends posted events: a wake that comes later sets it anew and
    // keeps that call from blocking.
    const bool woken = m_wakePending.fetchAndStoreAcquire(0) != 0;

    int events = 0;
    if (ready > 0 && withNotifiers)
        events += activateNotifiers(polled);
    if (withTimers)
        events += activateTimers();
    return events > 0 || woken;
}

int PhoneEventDispatcher::activateNotifiers(const QVector<pollfd> &polled)
{
    for (const pollfd &p : polled) {
        if (!p.revents)
            continue;
        // Looked up afresh for each descriptor, since disabling a notifier below can remove
        // entries.
        const Notifiers *watched = notifiersOf(p.fd);
        if (!watched)
            continue;
        if (p.revents & POLLNVAL) {
            // Closed under its notifiers: they would report it forever.
            // Disabling one unregisters it, which may move the list.
            const QList<QPointer<QSocketNotifier>> closed {watched->of[0], watched->of[1], watched->of[2]};
            for (const QPointer<QSocketNotifier> &n : closed)
                if (n)
                    n->setEnabled(false);
            continue;
        }
        // poll() reports hang-up and error unasked, and they go to every notifier of the
        // descriptor: POLLHUP on one with a read and a write notifier activates both.
        const short fired[3] = {POLLIN | POLLHUP | POLLERR, POLLOUT | POLLHUP | POLLERR, POLLPRI | POLLHUP | POLLERR};
        for (int type = 0; type < 3; ++type)
            if (watched->of[type] && (p.revents & fired[type]))
                m_activating.append(watched->of[type]);
    }
    // A notifier's slot may disable or delete others: unregistering takes
    // them off this list.
    int count = 0;
    while (!m_activating.isEmpty()) {
        // Off the list before its slot runs: the slot may delete it, or run a nested loop that
        // works through the rest of the list.
        QSocketNotifier *n = m_activating.takeFirst();
        QEvent event(QEvent::SockAct);
        QCoreApplication::sendEvent(n, &event);
        ++count;
    }
    return count;
}

int PhoneEventDispatcher::activateTimers()
{
    if (m_timers.isEmpty())
        return 0;
    // One reading of the clock and a list of ids fix what this pass serves. A timer started by a
    // receiver waits for the next pass, so an interval of 0 cannot hold the loop here.
    const Clock::time_point now = Clock::now();
    QVarLengthArray<int, 8> due;
    for (const Timer &t : qAsConst(m_timers))
        if (t.due <= now)
            due.append(t.id);
    int count = 0;
    for (int id : qAsConst(due)) {
        // An earlier timer's receiver may have stopped this one.
        auto it = std::find_if(m_timers.begin(), m_timers.end(), [id](const Timer &t) { return t.id == id; });
        if (it == m_timers.end())
            continue;
        // Set before the event is sent, because the receiver may change m_timers and leave the
        // iterator dangling. Counted from now: a 100 ms timer served 250 ms late fires once, then
        // 100 ms later.
        it->due = now + std::chrono::milliseconds(it->interval);
        QObject *object = it->object;
        QTimerEvent event(id);
        QCoreApplication::sendEvent(object, &event);
        ++count;
    }
    return count;
}

bool PhoneEventDispatcher::hasPendingEvents()
{
    return m_wakePending.loadAcquire() != 0;
}

// The pointer leads into m_notifiers and holds only until an entry is added or removed.
PhoneEventDispatcher::Notifiers *PhoneEventDispatcher::notifiersOf(int fd)
{
    for (Notifiers &n : m_notifiers)
        if (n.fd == fd)
            return &n;
    return nullptr;
}

void PhoneEventDispatcher::registerSocketNotifier(QSocketNotifier *notifier)
{
    const int fd = int(notifier->socket());
    Notifiers *n = notifiersOf(fd);
    if (!n) {
        m_notifiers.append(Notifiers());
        n = &m_notifiers.last();
        n->fd = fd;
    }
    n->of[notifier->type()] = notifier;
}

void PhoneEventDispatcher::unregisterSocketNotifier(QSocketNotifier *notifier)
{
    m_activating.removeAll(notifier);
    Notifiers *n = notifiersOf(int(notifier->socket()));
    if (!n)
        return;
    // A later notifier of the same type may have taken this slot; it must stay when the earlier
    // one goes.
    if (n->of[notifier->type()] == notifier)
        n->of[notifier->type()] = nullptr;
    // An entry without notifiers would still be polled, and a hang-up on it would end every wait.
    if (!n->of[0] && !n->of[1] && !n->of[2])
        m_notifiers.remove(int(n - m_notifiers.data()));
}

void PhoneEventDispatcher::registerTimer(int timerId, int interval, Qt::TimerType timerType, QObject *object)
{
    Timer t;
    t.id = timerId;
    t.interval = qMax(0, interval);
    t.type = timerType;
    t.object = object;
    t.due = Clock::now() + std::chrono::milliseconds(t.interval);
    m_timers.append(t);
}

bool PhoneEventDispatcher::unregisterTimer(int timerId)
{
    const auto it = std::find_if(m_timers.begin(), m_timers.end(), [timerId](const Timer &t) { return t.id == timerId; });
    if (it == m_timers.end())
        return false;
    m_timers.erase(it);
    return true;
}

bool PhoneEventDispatcher::unregisterTimers(QObject *object)
{
    const int before = m_timers.size();
    m_timers.erase(std::remove_if(m_timers.begin(), m_timers.end(), [object](const Timer &t) { return t.object == object; }),
                   m_timers.end());
    return m_timers.size() != before;
}

QList<QAbstractEventDispatcher::TimerInfo> PhoneEventDispatcher::registeredTimers(QObject *object) const
{
    QList<TimerInfo> infos;
    for (const Timer &t : m_timers)
        if (t.object == object)
            infos.append(TimerInfo(t.id, t.interval, t.type));
    return infos;
}

// Rounded down to whole milliseconds, 0 when overdue and -1 for an unknown id.
int PhoneEventDispatcher::remainingTime(int timerId)
{
    for (const Timer &t : qAsConst(m_timers)) {
        if (t.id == timerId) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t.due - Clock::now());
            return int(qMax<qint64>(0, left.count()));
        }
    }
    return -1;
}

void PhoneEventDispatcher::wakeUp()
{
    // Wakes merge: the first sets the flag, and the others return here until the loop takes it
    // back.
    if (m_wakePending.fetchAndStoreOrdered(1) != 0)
        return; // a wake is on its way already
    // A thread that is not waiting sees the flag before it waits: a signal
    // costs more than the flag.
    if (!m_waiting.loadAcquire())
        return;
    // Held over the write or signal, so that closingDown() cannot finish in between.
    QMutexLocker lock(&m_threadMutex);
    if (m_closed)
        return;
    if (m_wakeFd >= 0)
        ::eventfd_write(m_wakeFd, 1);
    // Before the loop first ran, it looks at the flag before it waits.
    else if (m_adopted)
        pthread_kill(m_thread, WakeSignal);
}

void PhoneEventDispatcher::interrupt()
{
    m_interrupted.storeRelaxed(1);
    wakeUp();
}

void PhoneEventDispatcher::flush()
{
}
