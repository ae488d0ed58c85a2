#ifndef PHONEACCEPTOR_H
#define PHONEACCEPTOR_H

#include <QDeadlineTimer>
#include <QThread>

#include <functional>

// Takes the phones' connections from a listening socket in a thread of its
// own: starting a building's connection threads at once costs seconds of
// thread creation, which must not hold up the main thread that relays the
// live phones' input and the frames to them.
class PhoneAcceptor : public QThread
{
    Q_OBJECT
public:
    // accepted gets each new descriptor, admit runs whenever wake() was
    // called; both in this thread.
    PhoneAcceptor(int listening, std::function<void(qintptr)> accepted, std::function<void()> admit,
                  QObject *parent = nullptr);
    ~PhoneAcceptor() override;

    // Accepting is tried again this long after it failed.
    static constexpr int RetryMs = 1000;
    // Without a wake-up descriptor, places freed are looked for this often.
    static constexpr int PollWithoutWakeMs = 100;

    // From any thread: runs admit soon in this thread.
    void wake();
    // From admit: runs it again in ms at the latest.
    void admitAgainIn(int ms);
    // From another thread: ends the loop and waits for it.
    void stop();

protected:
    void run() override;

private:
    // Takes every connection queued now; false when accept() failed other
    // than for the moment.
    bool acceptQueued();

    int m_listening;
    // When admit runs again without a wake (this thread only).
    QDeadlineTimer m_admitAgain {QDeadlineTimer::Forever};
    int m_wake = -1;
    std::function<void(qintptr)> m_accepted;
    std::function<void()> m_admit;
};

#endif
