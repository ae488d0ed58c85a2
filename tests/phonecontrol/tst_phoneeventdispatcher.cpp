#include "ctcpthread.h"
#include "phoneeventdispatcher.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>

#include <pthread.h>
#include <time.h>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

// The event loop of a phone connection's thread: woken from other threads
// (through a descriptor of its own or without one), by its timers and by
// its socket.
class tst_PhoneEventDispatcher : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void noPostedEventIsMissed_data();
    void noPostedEventIsMissed();
    void waitsAgainAfterAWake_data();
    void waitsAgainAfterAWake();
    void timersSocketsAndQuit_data();
    void timersSocketsAndQuit();
    void phoneThreadDeletedAsItEnds();

private:
    void wakeKinds();
    void startLoop();

    QThread *m_thread = nullptr;
    QObject *m_inThread = nullptr;
};

void tst_PhoneEventDispatcher::wakeKinds()
{
    QTest::addColumn<PhoneEventDispatcher::Wake>("wake");
    QTest::newRow("by descriptor") << PhoneEventDispatcher::WakeByDescriptor;
    QTest::newRow("by signal") << PhoneEventDispatcher::WakeBySignal;
}

void tst_PhoneEventDispatcher::startLoop()
{
    QFETCH(PhoneEventDispatcher::Wake, wake);
    auto *loop = new PhoneEventDispatcher(wake);
    QCOMPARE(loop->wake(), wake);
    m_thread = new QThread;
    m_thread->setEventDispatcher(loop);
    m_inThread = new QObject;
    m_inThread->moveToThread(m_thread);
    m_thread->start();
}

void tst_PhoneEventDispatcher::cleanup()
{
    if (!m_thread)
        return;
    if (m_inThread)
        m_inThread->deleteLater(); // by the thread as it ends
    m_inThread = nullptr;
    m_thread->quit();
    QVERIFY(m_thread->wait(10000));
    delete m_thread;
    m_thread = nullptr;
}

void tst_PhoneEventDispatcher::noPostedEventIsMissed_data()
{
    wakeKinds();
}

void tst_PhoneEventDispatcher::noPostedEventIsMissed()
{
    // One at a time, each posted while the loop is waiting or about to: a
    // wake lost between looking at the queue and waiting leaves it waiting,
    // here until its far timer.
    startLoop();
    QMetaObject::invokeMethod(m_inThread, [this] { (new QTimer(m_inThread))->start(600000); },
                              Qt::BlockingQueuedConnection);
    std::atomic<int> handled {0};
    for (int i = 1; i <= 20000; ++i) {
        QMetaObject::invokeMethod(m_inThread, [&handled] { ++handled; }, Qt::QueuedConnection);
        const QDeadlineTimer deadline(10000);
        while (handled.load() < i && !deadline.hasExpired())
            QThread::yieldCurrentThread();
        QCOMPARE(handled.load(), i);
    }
}

void tst_PhoneEventDispatcher::waitsAgainAfterAWake_data()
{
    wakeKinds();
}

void tst_PhoneEventDispatcher::waitsAgainAfterAWake()
{
    // Woken once while it waits, the loop handles the event and waits
    // again: a wake left in its descriptor would keep it turning, taking a
    // core for a thread that has nothing to do.
    startLoop();
    clockid_t cpu {};
    int clockFound = -1;
    pid_t tid = 0;
    QMetaObject::invokeMethod(m_inThread, [&] {
        clockFound = pthread_getcpuclockid(pthread_self(), &cpu);
        tid = pid_t(::syscall(SYS_gettid));
    }, Qt::BlockingQueuedConnection);
    QCOMPARE(clockFound, 0);
    QVERIFY(tid > 0);
    // Asleep in its wait: only the descriptor or the signal can wake it.
    const QString stat = QStringLiteral("/proc/self/task/%1/stat").arg(tid);
    const auto asleep = [&] {
        QFile file(stat);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = file.readAll();
        const int state = line.lastIndexOf(')') + 2;
        return state > 1 && state < line.size() && line.at(state) == 'S';
    };
    QTRY_VERIFY_WITH_TIMEOUT(asleep(), 10000);
    std::atomic<bool> handled {false};
    QMetaObject::invokeMethod(m_inThread, [&handled] { handled = true; }, Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(handled.load(), 10000);
    const auto cpuMs = [&cpu] {
        timespec t {};
        clock_gettime(cpu, &t);
        return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    };
    const qint64 before = cpuMs();
    QThread::msleep(500);
    const qint64 used = cpuMs() - before;
    // Waiting takes next to nothing; turning, even on a loaded machine, far
    // more than this.
    QVERIFY2(used < 50, qPrintable(QStringLiteral("the loop took %1 ms of CPU in the 500 ms after one wake").arg(used)));
    QVERIFY(asleep());
}

void tst_PhoneEventDispatcher::timersSocketsAndQuit_data()
{
    wakeKinds();
}

void tst_PhoneEventDispatcher::timersSocketsAndQuit()
{
    startLoop();
    int pair[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::atomic<int> timeouts {0};
    std::atomic<int> readable {0};
    QMetaObject::invokeMethod(m_inThread, [&] {
        auto *timer = new QTimer(m_inThread);
        QObject::connect(timer, &QTimer::timeout, [&] { ++timeouts; });
        timer->start(20);
        auto *notifier = new QSocketNotifier(pair[0], QSocketNotifier::Read, m_inThread);
        QObject::connect(notifier, &QSocketNotifier::activated, [&, notifier] {
            char c;
            if (::read(pair[0], &c, 1) == 1)
                ++readable;
            else
                notifier->setEnabled(false);
        });
    }, Qt::BlockingQueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(timeouts.load() >= 3, 10000);
    for (int i = 1; i <= 3; ++i) {
        QCOMPARE(::write(pair[1], "x", 1), ssize_t(1));
        QTRY_COMPARE_WITH_TIMEOUT(readable.load(), i, 10000);
    }
    // A quit from here ends the loop although its timer is still running.
    m_inThread->deleteLater();
    m_inThread = nullptr;
    m_thread->quit();
    QVERIFY(m_thread->wait(10000));
    ::close(pair[0]);
    ::close(pair[1]);
}

void tst_PhoneEventDispatcher::phoneThreadDeletedAsItEnds()
{
    // A phone thread deletes itself once "finished" is handled, which may be
    // before the thread has deleted its event loop: held there, it must not
    // find its loop deleted under it.
    for (int i = 0; i < 3; ++i) {
        // No socket: it ends at once.
        QPointer<CTcpThread> thread = new CTcpThread(-1, nullptr, CTcpThread::LoopWithoutDescriptor);
        connect(thread.data(), &QThread::finished, thread.data(), [] { QThread::msleep(200); }, Qt::DirectConnection);
        thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), 10000);
    }
}

QTEST_GUILESS_MAIN(tst_PhoneEventDispatcher)
#include "tst_phoneeventdispatcher.moc"
