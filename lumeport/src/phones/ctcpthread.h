#ifndef CTCPTHREAD_H
#define CTCPTHREAD_H

#include <QAtomicInt>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QMutex>
#include <QString>
#include <QThread>

class CClientSession;
class CControlSession;
class CTcpServer;
class HandshakeAdmission;
class QIODevice;

// One phone TCP connection for its whole life: reads the request line and
// runs a control session ("APPCONFIG") or a screen session ("APPCONNECT").
class CTcpThread : public QThread
{
    Q_OBJECT
public:
    // Its event loop is woken through a descriptor of its own, or holds
    // none (woken by a signal instead, which costs a little more).
    enum Loop { LoopWithDescriptor, LoopWithoutDescriptor };
    Q_ENUM(Loop)
    CTcpThread(int descriptor, QObject *parent, Loop loop = LoopWithDescriptor);
    ~CTcpThread() override;

    // Small stack: two threads per phone must scale to thousands of phones.
    static constexpr uint StackSize = 256 * 1024;
    // What the socket reads ahead of the session, at most.
    static constexpr qint64 ReadBufferSize = 16 * 1024;

    // The listener whose registries its sessions join (null for none); it
    // is told when this object is deleted.
    void setListener(CTcpServer *listener) { m_listener = listener; }
    CTcpServer *listener() const { return m_listener; }

    // Thread-safe: asks the session to end and wakes its waits.
    void requestStop();
    // Thread-safe: shuts the connection down in both directions, so that a
    // read or write blocked on it returns at once.
    void shutdownSocket();

    // Reads one request line into the preset buffer (limit size - 1 bytes),
    // waiting up to 10 s for each piece and never past the deadline.
    static bool readRequestLine(QIODevice *device, QByteArray &buffer,
                                QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));

    // The whole handshake request, from the request line to its last header
    // line, must arrive within this time (tests shorten it).
    static int requestDeadlineMs;

    // The whole request must arrive within ms from now rather than within
    // the full deadline from the start (the connection waited for its turn).
    void limitRequest(qint64 ms);

    // Counts this connection among those in their handshake until the
    // handshake ends (the listener bounds their number).
    void countHandshake(HandshakeAdmission *admission);
    // The handshake is over (the phone logged in, or the connection ends);
    // from this thread only, once is enough.
    void handshakeEnded();

signals:
    void sock_Error(int Socket, int socketError, const QString &message);
    void sgn_ControlSessionCreated(const QString &sessionID, const QString &Hwid);
    void sgn_ControlSessionDeleted(const QString &sessionID, const QString &Hwid);
    void sgn_ClientSessionCreated(int AppId, const QString &sessionID, const QString &Hwid);
    void sgn_ClientSessionDeleted(int AppId, const QString &sessionID, const QString &Hwid);

protected:
    void run() override;

private:
    int sockDescriptor;
    CControlSession *controlSession = nullptr;
    CClientSession *clientSession = nullptr;
    QString sessionID;
    HandshakeAdmission *handshakes = nullptr;
    CTcpServer *m_listener = nullptr;
    // Forever: the full deadline from the start.
    QDeadlineTimer requestLimit {QDeadlineTimer::Forever};
    // The descriptor is ours until run() lets the socket close it.
    QMutex socketMutex;
    bool socketOpen = true;
};

#endif
