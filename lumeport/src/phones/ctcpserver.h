#ifndef CTCPSERVER_H
#define CTCPSERVER_H

#include <QAtomicInt>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QTcpServer>

#include "handshakeadmission.h"
#include "sessionregistry.h"

#include <atomic>
#include <deque>
#include <functional>

class QTimer;

class CTcpThread;
class PhoneAcceptor;

// Listener of the phones port: one CTcpThread per accepted connection, taken
// and started by a thread of its own (PhoneAcceptor). Also keeps the
// registries of live control and screen sessions and mirrors the control
// sessions into the sessions view, in the thread it lives in.
class CTcpServer : public QTcpServer
{
    Q_OBJECT
public:
    using SessionKey = SessionRegistry::SessionKey;
    using Registry = SessionRegistry;

    explicit CTcpServer(QObject *parent = nullptr);
    ~CTcpServer() override;

    // As QTcpServer::listen, with a long queue of connections not yet
    // accepted: when the server starts, every phone reconnects at once.
    // The connections are taken in the acceptor's thread from then on.
    bool listen(const QHostAddress &address = QHostAddress::Any, quint16 port = 0);

    // The phone connection threads not yet deleted.
    QList<CTcpThread *> threads() const;
    // A connection thread is deleted (from its own destructor).
    void forgetThread(CTcpThread *thread);

    // Called in the acceptor's thread before each accepted connection is
    // admitted (tests hold the admission back with it).
    static std::function<void()> beforeAdmission;

    static Registry controlSessions;
    static Registry rfbSessions;
    static QMutex controlSessionsMutex;
    static QMutex rfbSessionsMutex;

    // A phone's thread registers its control session as soon as its
    // handshake is done (a newer thread of the same key replaces it); the
    // created slot then only adds its view row.
    static void registerControlThread(CTcpThread *thread, const QString &sessionID, const QString &hwid);

    // Connects a phone's connection thread to the registry slots; each slot
    // is told which thread signalled, also when it is gone by then.
    void watchThread(CTcpThread *thread);

    static bool closeRfbSessionsOfPhone(const QString &hwid);
    static bool stopAllControlSessions();
    static QString controlSessionIdForHwid(const QString &hwid);
    static bool isControlSession(const QString &sessionId);
    static bool isRfbSession(const QString &sessionId);
    static int controlSessionCount();
    static int rfbSessionCount();

    // How long the destructor waits for phone threads to end before it
    // reports them (it waits on until they have; tests shorten it).
    static int stopWaitMs;
    // Connections in their handshake at once at most; past it a newcomer
    // waits for a place, or takes the place of the oldest handshake of an
    // address that holds far more (tests shorten it).
    static int maxHandshakes;
    // While connections wait for a place the listener looks again this
    // often: a handshake past its grace, or a waiting connection's deadline,
    // frees a place without any connection arriving or ending (tests
    // lengthen it; a handshake that ends wakes the listener at once).
    static int admitAgainMs;
    // Accepted connections waiting for a place at most; past it the oldest
    // of the address with the most waiting is closed (tests shorten it).
    static int maxWaitingConnections;
    // Descriptors the process may have open (0: its limit, read by listen;
    // tests lower it); a connection is closed at once when fewer than the
    // reserve would be left, for the databases' and the program's own.
    // A connection holds its socket, and its thread's event loop one more
    // while the connections hold under half of the descriptors left to them;
    // past that, its loop holds none.
    static int descriptorLimit;
    static constexpr int DescriptorReserve = 256;
    // At most one warning about closed connections in this time.
    static constexpr int RefusalWarningMs = 60000;
    // Connections in their handshake now, and waiting for a place.
    int handshakeCount() const { return m_admission.running(); }
    // Phone connections holding descriptors now: waiting, or in a thread
    // that has not ended.
    int connectionCount() const { return m_connections.loadAcquire(); }
    // Descriptors the program had open when listening began: its own, which
    // the phones' connections come on top of.
    int descriptorsAtListen() const { return m_descriptorsAtListen; }
    int waitingCount() const { return m_admission.waiting(); }

    // Registry signals of phone threads posted to this thread and not yet
    // handled, at most: past it a phone thread waits before it signals. When
    // a building's phones come or go at once, their thousands of signals
    // would otherwise fill this thread's queue, and a live phone's key
    // posted behind them would wait until all were handled.
    static constexpr int MaxPendingSignals = 64;
    // Such signals posted and not yet handled now, and the phone threads
    // waiting for room to post theirs.
    int pendingSignals() const;
    int threadsWaitingToSignal() const;

    // Longest delay of a sessions-view reload after a change is written.
    static constexpr int ViewUpdateDelayMs = 200;
    // Longest wait of a change to the sessions view for others to commit
    // with: while a building's phones come, a commit for each handful of
    // signals handled cost this thread more than the changes themselves.
    static constexpr int ViewWriteDelayMs = 50;

signals:
    void sgn_UpdateSessionView();

public slots:
    void slt_CtrlSessionCreated(const QString &sessionID, const QString &Hwid);
    void slt_CtrlSessionDeleted(const QString &sessionID, const QString &Hwid);
    void slt_ClntSessionCreated(int AppId, const QString &sessionID, const QString &Hwid);
    void slt_ClntSessionDeleted(int AppId, const QString &sessionID, const QString &Hwid);
    void slt_CtrlSessionFinished(QObject *sender, const QString &sessionID, const QString &Hwid);
    void slt_ClntSessionFinished(QObject *sender, const QString &sessionID, const QString &Hwid);

protected:
    // In the acceptor's thread.
    void incomingConnection(qintptr socketDescriptor) override;

private:
    void stopThreads();
    // In a phone thread about to signal: waits while too many of its kind
    // wait to be handled (not when stopping), then counts its own in.
    void awaitRoomToSignal();
    // In this thread: a phone thread's signal has been handled.
    void signalHandled();
    // Counts a signal in if there is room for it (always when stopping).
    bool takeRoom();
    // With m_pendingMutex held: hands the room there is to waiting threads.
    void grantRoom();
    // Below the bound a thread counts itself in without a lock. At the bound
    // each waits on its own condition: thousands waiting on one would all
    // queue in the kernel on one futex and spin on its lock.
    struct RoomWaiter;
    mutable QMutex m_pendingMutex;
    std::atomic<int> m_pendingSignals {0};
    std::atomic<int> m_waitingToSignal {0}; // threads that may wait, set before they look again
    std::atomic<bool> m_stopping {false};
    std::deque<RoomWaiter *> m_roomWaiters;
    PhoneAcceptor *m_acceptor = nullptr;
    mutable QMutex m_threadsMutex;
    QSet<CTcpThread *> m_threads;
    // Reloading the view reads every row under the SQL lock; a burst of
    // sessions coming or going reloads it once.
    void scheduleViewUpdate();
    // Starts the waiting connections that may run their handshake now (in
    // the acceptor's thread).
    void admitWaiting();
    CTcpThread *newThread(qintptr socketDescriptor);
    // Counts connections closed by the admission into a rare warning.
    void noteClosed(int closed);
    HandshakeAdmission m_admission;
    QAtomicInt m_admitPosted;
    QAtomicInt m_connections;
    // Threads whose event loop holds a descriptor.
    QAtomicInt m_loopDescriptors;
    // Descriptors the phone connections hold now.
    int descriptorsHeld() const { return m_connections.loadAcquire() + m_loopDescriptors.loadAcquire(); }
    // Descriptors open when listening began: the program's own.
    int m_descriptorsAtListen = 0;
    QElapsedTimer m_lastRefusalWarning;
    int m_refusedSinceWarning = 0;
    QElapsedTimer m_lastDescriptorWarning;
    int m_closedForDescriptors = 0;
    QTimer *m_viewUpdate = nullptr;
    // Sessions-view writes wait for the next pass of the event loop and run
    // in order in one transaction: when a building's phones connect at once,
    // one commit a pass instead of one a phone keeps the accept loop going.
    void queueViewWrite(std::function<void()> write);
    void flushViewWrites();
    QList<std::function<void()>> m_viewWrites;
    QTimer *m_viewWriteFlush = nullptr;
    // The sessions-view row that each connection thread's control session
    // inserted and committed: its end deletes that row only, not a newer
    // session's row of the same session id or of an Id that a rolled-back
    // insert handed out again. Keyed by the thread's address, never
    // dereferenced: its signals are handled in order, so its end is handled
    // before a later thread can have the same address. Main thread only.
    QHash<const CTcpThread *, qint64> m_viewRows;
    // Rows inserted in the transaction being written, until it commits.
    QHash<const CTcpThread *, qint64> m_uncommittedViewRows;
    // The applications on each phone's screen channels, in the order they
    // came: a row inserted after its phone's screen channel was announced
    // starts with them. Main thread only.
    QHash<QString, QStringList> m_screenApps;
    // The phone thread whose signal runs a slot now (else the slot's
    // sender()), null once it is gone; and that thread's address, also once
    // it is gone.
    CTcpThread *signallingThread() const;
    const CTcpThread *signallingIdentity() const;
    CTcpThread *m_signallingThread = nullptr;
    const CTcpThread *m_signallingIdentity = nullptr;
    static bool insertEntry(Registry &registry, QMutex &mutex, const SessionKey &key, CTcpThread *thread,
                            const char *what, const char *slot);
    static bool removeEntry(Registry &registry, QMutex &mutex, const SessionKey &key, const CTcpThread *identity,
                            CTcpThread *thread, bool control, const char *slot);
    void updateDescription(const QString &sessionID, const QString &Hwid, const QString &entry, bool add);
    // The Description of a phone's row: its screen applications, each
    // followed by a space (null with none).
    QString descriptionOf(const QString &Hwid) const;
};

#endif
