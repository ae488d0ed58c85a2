#ifndef HANDSHAKEADMISSION_H
#define HANDSHAKEADMISSION_H

#include <QHash>
#include <QHostAddress>
#include <QMutex>

#include <array>
#include <deque>
#include <functional>
#include <list>

class CTcpThread;

// Which accepted phone connections run their handshake now. Below the bound
// every connection starts at once. At the bound a newcomer is not refused: it
// waits, with its descriptor but without a thread, for a free place.
//
// A phone sends its whole request as soon as it connects; a connection that
// has not cannot be told from a stalled one, so what a connection has sent
// (its progress) decides who yields at the bound:
// - a free place goes to the waiting connection whose address runs the
//   fewest handshakes, the one that has sent the most of those, the oldest;
// - while hardly any handshake ends (places do not free on their own) and
//   at least half of those running have sent less than a waiting
//   connection, the waiting connection takes the place of a handshake
//   that, past its grace after admission, has sent less than the newcomer,
//   whatever its address;
// - when the address holding the most handshakes holds more than one above
//   the newcomer's address, that address's handshake that has sent the least
//   (and no more than the newcomer) is closed to make room.
// So neither one host nor many stalled ones can hold the door, a phone that
// speaks gets in at once, and phones behind one address (a branch office)
// only ever wait their turn. Time spent waiting counts toward a connection's
// deadline. The waiting connections are bounded too: past that bound the
// oldest waiting connection of the address with the most waiting is closed.
//
// arrive, next and begin run in the listener's thread; end in any thread.
class HandshakeAdmission
{
public:
    struct Connection
    {
        qintptr descriptor = -1;
        QHostAddress address;
        // What is left of the handshake's deadline once it has waited.
        qint64 remainingMs = 0;
    };

    // A phone's request line and its header lines, names and all, are
    // longer: a connection that has sent this much has sent its request.
    static constexpr qint64 RequestBytes = 64;
    // A handshake admitted this long ago that has sent less than a waiting
    // connection yields its place to it, unless places free on their own.
    static constexpr qint64 GraceMs = 1000;
    // So many handshakes ending within FreeingMs free places on their own.
    // Shorter than the grace: stalled connections that reach their deadline
    // together end in a burst, and a phone should not wait a whole grace
    // after it before one of those left yields.
    static constexpr int FreeingEnds = 8;
    static constexpr qint64 FreeingMs = 250;
    // What the waiting and running connections have sent is read again
    // after this long; the listener looks again this often while any wait.
    static constexpr int RecheckMs = 100;
    // Milliseconds on a monotonic clock (tests move it on).
    static qint64 (*clock)();

    // Bounds and the handshake's deadline, read at each call, so that tests
    // can shorten them.
    HandshakeAdmission(const int *maxRunning, const int *maxWaiting, const int *deadlineMs);
    ~HandshakeAdmission();

    // Called (from end's thread, without the lock) when a handshake ended
    // while connections wait.
    std::function<void()> onPlaceFree;

    // A newly accepted connection joins the waiting ones. Returns how many
    // waiting connections were closed to bound them.
    int arrive(qintptr descriptor, const QHostAddress &address);
    // The next waiting connection to start now, if one may. The handshake
    // closed to make room for it (if any) counts into *closed, waiting
    // connections closed at their deadline into *expired.
    bool next(Connection &connection, int *closed, int *expired = nullptr);
    // The thread now runs the handshake of connection (whose deadline it
    // takes on).
    void begin(CTcpThread *thread, const Connection &connection);
    // The handshake of thread ended (or it was closed to make room).
    void end(CTcpThread *thread);
    // Closes every waiting connection (the listener is going away).
    void closeWaiting();

    int running() const;
    int waiting() const;

    // The address a descriptor's peer has, IPv4-mapped addresses as IPv4.
    static QHostAddress peerOf(qintptr descriptor);
    // Bytes the peer of a TCP connection has sent so far (read or not).
    static qint64 bytesReceived(qintptr descriptor);

private:
    struct Waiting
    {
        qintptr descriptor;
        QHostAddress address;
        quint64 order;
        qint64 arrived;
        qint64 sent;
    };
    struct Running
    {
        QHostAddress address;
        qintptr descriptor;
        quint64 order;
        qint64 admitted;
        qint64 sent;
    };
    using WaitingList = std::list<Waiting>;
    int runningAt(const QHostAddress &address) const;
    // The waiting connection a free place goes to; *running gets the number
    // of handshakes its address runs.
    WaitingList::iterator fairestWaiting(int *running);
    // The handshake that yields its place to candidate, or null.
    CTcpThread *yielding(const Waiting &candidate, int candidateRuns, qint64 now);
    void dropWaiting(WaitingList::iterator it);
    void dropRunning(CTcpThread *thread);
    // Reads again what the connections have sent (at most once a recheck)
    // and closes the waiting past their deadline; returns how many.
    int refresh(qint64 now);

    const int *m_maxRunning;
    const int *m_maxWaiting;
    const int *m_deadlineMs;
    mutable QMutex m_mutex;
    // Oldest first per address.
    QHash<QHostAddress, std::deque<CTcpThread *>> m_running;
    QHash<CTcpThread *, Running> m_runningInfo;
    WaitingList m_waiting; // oldest first
    // The same connections by address, oldest first.
    QHash<QHostAddress, std::deque<WaitingList::iterator>> m_waitingFrom;
    quint64 m_arrivals = 0;
    quint64 m_admissions = 0;
    qint64 m_lastRefresh = 0;
    bool m_refreshed = false;
    // When the last few handshakes ended (not closed to make room).
    std::array<qint64, FreeingEnds> m_ends {};
    size_t m_nextEnd = 0;
    int m_endCount = 0;
};

#endif
