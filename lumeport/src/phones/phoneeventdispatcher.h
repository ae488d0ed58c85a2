#ifndef PHONEEVENTDISPATCHER_H
#define PHONEEVENTDISPATCHER_H

#include <QAbstractEventDispatcher>
#include <QAtomicInt>
#include <QList>
#include <QMutex>
#include <QVector>

#include <chrono>

#include <poll.h>
#include <pthread.h>
#include <signal.h>

class QSocketNotifier;

// The event loop of a phone connection's thread. Woken by a signal sent to
// that thread, it needs no descriptor of its own: a phone holds two
// connections, and with a descriptor for each thread's loop besides its
// socket a building of phones ran out of descriptors. It then waits in
// ppoll() with the wake signal let through only there, so that a wake is
// never lost between looking at the queue and waiting. While descriptors are
// plenty it is woken through a descriptor of its own, the cheaper way.
// Being the program's own, it is chosen for each thread without telling Qt
// through the environment, and never registers with GLib: GLib walks one
// global list of loops under one lock as each is made.
class PhoneEventDispatcher : public QAbstractEventDispatcher
{
    Q_OBJECT
public:
    enum Wake { WakeBySignal, WakeByDescriptor };
    Q_ENUM(Wake)
    explicit PhoneEventDispatcher(Wake wake = WakeBySignal, QObject *parent = nullptr);
    // Falls back to the signal when no descriptor could be had.
    Wake wake() const { return m_wakeFd >= 0 ? WakeByDescriptor : WakeBySignal; }
    ~PhoneEventDispatcher() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    bool hasPendingEvents() override;

    void registerSocketNotifier(QSocketNotifier *notifier) override;
    void unregisterSocketNotifier(QSocketNotifier *notifier) override;

    void registerTimer(int timerId, int interval, Qt::TimerType timerType, QObject *object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject *object) override;
    QList<TimerInfo> registeredTimers(QObject *object) const override;
    int remainingTime(int timerId) override;

    void wakeUp() override;
    void interrupt() override;
    void flush() override;

    void closingDown() override;

private:
    using Clock = std::chrono::steady_clock;
    struct Timer
    {
        int id = 0;
        int interval = 0;
        Qt::TimerType type = Qt::CoarseTimer;
        QObject *object = nullptr;
        Clock::time_point due;
    };
    // A descriptor's notifiers: read, write, exception.
    struct Notifiers
    {
        int fd = -1;
        QSocketNotifier *of[3] = {nullptr, nullptr, nullptr};
    };
    Notifiers *notifiersOf(int fd);

    // In the loop's own thread, once: the wake signal is held back there
    // except while it waits.
    void adoptThread();
    int activateNotifiers(const QVector<pollfd> &polled);
    int activateTimers();

    // A phone's thread watches one socket: a list is all it needs.
    QVector<Notifiers> m_notifiers;
    QVector<pollfd> m_polled; // kept: the loop runs for every wait
    QVector<QSocketNotifier *> m_activating;
    QVector<Timer> m_timers;
    QAtomicInt m_wakePending;
    QAtomicInt m_interrupted;
    // Set while the thread waits in ppoll(): only then is it signalled.
    QAtomicInt m_waiting;
    QMutex m_threadMutex;
    pthread_t m_thread {};
    bool m_adopted = false;
    bool m_closed = false;
    int m_wakeFd = -1;
    sigset_t m_waitMask; // the thread's mask with the wake signal let through
};

#endif
