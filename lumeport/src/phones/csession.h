#ifndef CSESSION_H
#define CSESSION_H

#include <QAtomicInteger>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QMutex>
#include <QString>

#include <memory>

class CTcpThread;
class QAbstractSocket;
class QEventLoop;
class QIODevice;

// Base of a phone's control and screen channels. Lives in the connection's
// thread and is used only there, except wake(), which any thread may call.
// Every wait is interruptible: an item queued for the session (wake) or a stop
// request of the owning thread ends it at once.
class CSession : public QObject
{
    Q_OBJECT
public:
    CSession(QAbstractSocket *socket, CTcpThread *thread);
    ~CSession() override;

    // One line, byte by byte, into the caller's sized array; true when a line
    // feed was read within size - 1 bytes. Bytes after the line stay unread.
    virtual bool readLine(QIODevice *device, QByteArray &line);
    // Exactly n bytes into buf.
    virtual bool receive(QIODevice *device, char *buf, int n);
    // Straight to the descriptor as far as the kernel takes it at once, the
    // rest through the socket's buffer in chunks of 730 bytes; drops the data
    // while the socket holds more than the backlog limit (false after more
    // than 100 such drops in a row).
    virtual bool send(QAbstractSocket *sock, const QByteArray &data);

    // Reads and drops n bytes (to keep a stream's framing when a message is
    // larger than the reader wants).
    bool discard(QIODevice *device, qint64 n);

    // True once the session is to stop: its own flag or its thread's stop request.
    bool stopRequested() const;

    // Waits up to ms for bytes on the socket, the end of the connection, a
    // wake() or a stop request. True when bytes are available or the session
    // was woken; false on a time-out or when the connection has ended.
    bool waitForActivity(int ms);
    // Thread-safe: makes the session's current or next wait return at once.
    void wake();
    // Clears a pending wake; the loop calls it before it looks at its queue.
    void clearWake() { m_wakePending.storeRelease(0); }
    bool wakePending() const { return m_wakePending.loadAcquire() != 0; }

    static void sleepMs(unsigned long ms);

    // Events a phone's thread may have handed to the main thread that the
    // main thread has not come to yet. At the bound the thread reads no more
    // of the phone's input: its socket's bounded buffer fills and TCP holds
    // the phone back, so a flood cannot grow the main thread's queue.
    static constexpr int MaxEventsInFlight = 64;
    // Of all sessions together.
    static int eventsInFlight() { return s_eventsInFlight.loadAcquire(); }

    // Backlog limit of send(): more bytes than this unwritten drops the data.
    static constexpr qint64 SendBacklogLimit = 0x9FFFFF;
    static constexpr int SendChunk = 730;

    // End of the phone's whole handshake request: no wait for its bytes runs
    // past it, however it trickles them (none once the handshake is done).
    QDeadlineTimer requestDeadline {QDeadlineTimer::Forever};

    bool stopFlag = false;
    int sockDescriptor = -1;
    QAbstractSocket *socket = nullptr;
    quint8 m_settype = 0;
    QString hwid;
    QString sessionID;
    int rfbChannels = 0;
    CTcpThread *ownerThread = nullptr;
    quint32 overflowCount = 0;

    // "a.b.c.d:port" of the socket's peer.
    static QString sessionIdOf(const QAbstractSocket *socket);

signals:
    void sock_Error(int Socket, int socketError, const QString &message);

protected:
    bool event(QEvent *e) override;
    // Waits for readable bytes up to ms in interruptible slices; false on
    // time-out, end of connection or stop.
    bool waitForData(int ms);
    // Counts a dropped write; false once more than 100 are outstanding.
    bool countOverflow(qint64 backlog);
    void countAccepted() { if (overflowCount > 0) --overflowCount; }
    // Hands what the socket buffers to the network; with "-f" waits until
    // it has left, false when the phone takes nothing for 10 s.
    bool flushWritten();
    // Writes all bytes, waiting for progress up to 10 s at a time.
    bool writeAll(const char *data, qint64 size);
    // Writes data as send() does once its backlog is checked: straight to
    // the descriptor while nothing is buffered, so that a session holds no
    // buffer for what the kernel takes at once.
    bool writeOut(const QByteArray &data);

    // Counts an event just handed to the main thread.
    void eventPosted();
    // Queues the release of the events posted since the last call behind
    // them: the main thread gives them back once it has handled them, and
    // wakes the session when it may read again or post a held move.
    void releaseAfterHandling();
    int eventsWaiting() const { return m_gate->inFlight.loadAcquire(); }
    bool inputHeld() const { return eventsWaiting() >= MaxEventsInFlight; }
    // Waits up to ms for a wake() or a stop request only; the socket's
    // input is left where it is.
    void waitForWake(int ms);
    // Writes what the kernel takes at once straight to the descriptor when
    // the socket has nothing buffered: the bytes taken (0 when none or when
    // the socket's buffer must keep the order), -1 on a write error.
    qint64 writeDirect(const char *data, qint64 size);

private:
    struct EventGate
    {
        QAtomicInt inFlight {0};
        QMutex mutex;
        CSession *session = nullptr; // cleared when the session goes
    };
    std::shared_ptr<EventGate> m_gate = std::make_shared<EventGate>();
    int m_unreleased = 0;
    static QAtomicInt s_eventsInFlight;
    QAtomicInteger<int> m_wakePending {0};
    // The innermost wait's loop, which a wake ends.
    QEventLoop *m_waitLoop = nullptr;
    struct KeptWait;
    std::unique_ptr<KeptWait> m_kept;
    std::unique_ptr<KeptWait> makeWait();
    // Waits up to ms for the loop to be ended: by a wake, a stop request, or
    // with forSocket by bytes, the end of the connection or an error.
    void runWait(int ms, bool forSocket);
};

#endif
