#ifndef HANDSHAKEADMISSION_H
#define HANDSHAKEADMISSION_H

#include <QHash>
#include <QHostAddress>
#include <QMutex>

#include <deque>
#include <functional>
#include <list>

class CTcpThread;

// Which accepted phone connections run their handshake now. Below the bound
// every connection starts at once. At the bound a newcomer is not refused: it
// waits, with its descriptor but without a thread, for a free place; and when
// the address holding the most handshakes holds more than one above the
// newcomer's address, that address's oldest handshake is closed to make room.
// So one host cannot hold the door, while many phones behind one address
// (a branch office) only ever wait their turn. The waiting connections are
// bounded too: past that bound the oldest waiting connection of the address
// with the most waiting is closed.
//
// arrive, next and begin run in the listener's thread; end in any thread.
class HandshakeAdmission
{
public:
    struct Connection
    {
        qintptr descriptor = -1;
        QHostAddress address;
    };

    // Bounds read at each call, so that tests can shorten them.
    explicit HandshakeAdmission(const int *maxRunning, const int *maxWaiting);
    ~HandshakeAdmission();

    // Called (from end's thread, without the lock) when a handshake ended
    // while connections wait.
    std::function<void()> onPlaceFree;

    // A newly accepted connection joins the waiting ones. Returns how many
    // waiting connections were closed to bound them.
    int arrive(qintptr descriptor, const QHostAddress &address);
    // The next waiting connection to start now, if one may; the handshake
    // closed to make room for it (if any) counts into *closed.
    bool next(Connection &connection, int *closed);
    // The thread now runs the handshake of a connection from address.
    // Returns how many run now.
    int begin(CTcpThread *thread, const QHostAddress &address);
    // The handshake of thread ended (or it was closed to make room).
    void end(CTcpThread *thread);
    // Closes every waiting connection (the listener is going away).
    void closeWaiting();

    int running() const;
    int waiting() const;

    // The address a descriptor's peer has, IPv4-mapped addresses as IPv4.
    static QHostAddress peerOf(qintptr descriptor);

private:
    struct Waiting
    {
        qintptr descriptor;
        QHostAddress address;
        quint64 order;
    };
    using WaitingList = std::list<Waiting>;
    int runningAt(const QHostAddress &address) const;
    // The waiting connection whose address runs the fewest handshakes, the
    // oldest of those; *running gets that number.
    WaitingList::iterator fairestWaiting(int *running);
    void dropWaiting(WaitingList::iterator it);

    const int *m_maxRunning;
    const int *m_maxWaiting;
    mutable QMutex m_mutex;
    // Oldest first per address.
    QHash<QHostAddress, std::deque<CTcpThread *>> m_running;
    QHash<CTcpThread *, QHostAddress> m_addressOf;
    WaitingList m_waiting; // oldest first
    // The same connections by address, oldest first.
    QHash<QHostAddress, std::deque<WaitingList::iterator>> m_waitingFrom;
    quint64 m_arrivals = 0;
};

#endif
