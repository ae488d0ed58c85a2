/*
 * Carries one phone connection on its own thread: the first line received picks a control or a
 * client session, which then runs to its end on a socket that lives in run(). All exits of run()
 * give back the handshake place and mark the descriptor as no longer usable. Other threads act on
 * a running connection through requestStop() and shutdownSocket(), the latter sharing the
 * descriptor and socketOpen with run() under socketMutex. The listener, request limit and
 * handshake counter are plain members without a lock, so they have to be set before start().
 */
#include "ctcpthread.h"

#include "cclientsession.h"
#include "ccontrolsession.h"
#include "controlprotocol.h"
#include "cqueuemanager.h"
#include "ctcpserver.h"
#include "handshakeadmission.h"
#include "phoneeventdispatcher.h"
#include "trace.h"

#include <QElapsedTimer>
#include <QMetaEnum>
#include <QTcpSocket>

#include <sys/socket.h>

namespace {
QByteArray errorName(QAbstractSocket::SocketError e)
{
    return QMetaEnum::fromType<QAbstractSocket::SocketError>().valueToKey(e);
}
}

int CTcpThread::requestDeadlineMs = 10000;

CTcpThread::CTcpThread(int descriptor, QObject *parent, Loop loop)
    : QThread(parent)
    , sockDescriptor(descriptor)
{
    // The direct connection runs deleteLater() in the ending thread, which only posts the
    // deletion; the object is destroyed by the event loop of the thread it lives in. It must
    // therefore be created with new.
    connect(this, &QThread::finished, this, &QObject::deleteLater, Qt::DirectConnection);
    // Qt takes a dispatcher only while the thread has none, so it is chosen here, before start().
    setEventDispatcher(new PhoneEventDispatcher(loop == LoopWithDescriptor ? PhoneEventDispatcher::WakeByDescriptor
                                                                           : PhoneEventDispatcher::WakeBySignal));
    TRACE(0, "") << "Socket " << sockDescriptor;
}

CTcpThread::~CTcpThread()
{
    // Qt deletes the event loop of a thread that ran, as the thread ends;
    // "finished" may be handled before that, so its end is waited for. One
    // that never ran still owns the loop it was given.
    wait();
    // Comes after wait(), so the listener forgets the thread only once run() can no longer use it.
    if (m_listener)
        m_listener->forgetThread(this);
    delete eventDispatcher();
    TRACE(0, sessionID) << "Thread" << this << "terminated. Socket" << sockDescriptor;
}

void CTcpThread::requestStop()
{
    // The flag goes first: a wait woken before it was set could check it, find nothing and sleep
    // again.
    requestInterruption();
    CQueueManager::wakeThread(this);
}

void CTcpThread::countHandshake(HandshakeAdmission *admission)
{
    handshakes = admission;
}

void CTcpThread::limitRequest(qint64 ms)
{
    // The time counts from this call, not from run(): with 5000 ms given 2 s before the thread
    // gets to read, 3 s remain.
    requestLimit = QDeadlineTimer(ms);
}

void CTcpThread::handshakeEnded()
{
    if (handshakes)
        handshakes->end(this);
    // Clearing the pointer turns later calls into no-ops, so run() may call this after the
    // initialization and again on its common way out.
    handshakes = nullptr;
}

void CTcpThread::shutdownSocket()
{
    // Held across the shutdown so that run() cannot close the descriptor in between; once closed,
    // the system may give the same number to another connection.
    QMutexLocker lock(&socketMutex);
    if (socketOpen && sockDescriptor >= 0)
        ::shutdown(sockDescriptor, SHUT_RDWR);
}

bool CTcpThread::readRequestLine(QIODevice *device, QByteArray &buffer, QDeadlineTimer deadline)
{
    // The last byte stays zero so that the text can be printed as a C string: a 64-byte buffer
    // takes 63 bytes, newline included. A line that has not ended by then fails.
    const int limit = buffer.size() - 1;
    for (int index = 0; index < limit;) {
        char c;
        // One byte at a time, so that nothing after the newline is taken: the session reads the
        // rest from the same device.
        const qint64 got = device->read(&c, 1);
        if (got < 0)
            return false;
        if (got == 0) {
            // In slices, so that a stop request at exit is seen soon.
            QElapsedTimer waited;
            waited.start();
            bool ready = false;
            // The 10 s start again at every gap, while the deadline bounds the whole line. Once it
            // has expired, bytes already buffered are still read, but no more are waited for.
            while (!ready && waited.elapsed() < 10000 && !deadline.hasExpired()) {
                if (QThread::currentThread()->isInterruptionRequested())
                    return false;
                ready = device->waitForReadyRead(250);
                // A failed wait may be just a slice that ran out or a connection that ended; the
                // open flag and the socket state tell them apart.
                if (!ready && !device->isOpen())
                    return false;
                if (auto *sock = qobject_cast<QAbstractSocket *>(device);
                    !ready && sock && sock->state() != QAbstractSocket::ConnectedState)
                    return false;
            }
            if (!ready)
                return false;
            continue;
        }
        buffer[index++] = c;
        if (c == '\n')
            return true;
    }
    return false;
}

void CTcpThread::run()
{
    QTcpSocket socket;
    QByteArray request(64, '\0');

    if (!socket.setSocketDescriptor(sockDescriptor, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        emit sock_Error(int(socket.socketDescriptor()), socket.error(), socket.errorString());
        TRACE_W(1, "") << "Socket " << int(socket.socketDescriptor()) << "(" << errorName(socket.error()) << ") "
                       << socket.errorString();
        // This return skips the common ending below, so the handshake place is given back here as
        // well.
        handshakeEnded();
        QMutexLocker lock(&socketMutex);
        socketOpen = false;
        return;
    }
    // Read no further ahead than the session takes the phone's input: the
    // rest stays with TCP, which holds the phone back.
    socket.setReadBufferSize(ReadBufferSize);
    sessionID = CSession::sessionIdOf(&socket);
    TRACE(1, sessionID) << "Socket " << sockDescriptor << "is running...";

    // One deadline serves the request line and the session's initialization: if the line takes 4 s
    // of 10 s, 6 s are left for the rest.
    const QDeadlineTimer requestDeadline = requestLimit.isForever() ? QDeadlineTimer(requestDeadlineMs) : requestLimit;
    bool result = readRequestLine(&socket, request, requestDeadline);
    TRACE(2, sessionID) << "Socket " << sockDescriptor << ":" << QByteArray(request.constData());
    if (result) {
        if (request.startsWith("APPCONFIG")) {
            controlSession = new CControlSession(&socket, this);
            controlSession->requestDeadline = requestDeadline;
            const bool initialised = controlSession->InitializeControlSession();
            // The limit covers the handshake only; left in place, it would also apply to the
            // session that now runs.
            controlSession->requestDeadline = QDeadlineTimer(QDeadlineTimer::Forever);
            // Given back before the session runs, or a logged-in phone would hold a handshake
            // place for as long as it stays connected.
            handshakeEnded();
            if (!initialised) {
                TRACE_W(1, sessionID) << "Initialization fails";
                result = false;
            } else {
                emit sgn_ControlSessionCreated(sessionID, controlSession->hwid);
                result = controlSession->execControlSession();
            }
        } else if (request.startsWith("APPCONNECT")) {
            clientSession = new CClientSession(&socket, this);
            clientSession->requestDeadline = requestDeadline;
            const bool initialised = clientSession->InitializeClientSession();
            clientSession->requestDeadline = QDeadlineTimer(QDeadlineTimer::Forever);
            handshakeEnded();
            if (!initialised) {
                TRACE_W(1, sessionID) << "Initialization fails";
                result = false;
            } else {
                emit sgn_ClientSessionCreated(clientSession->m_AppId, sessionID, clientSession->hwid);
                result = clientSession->execClientSession();
            }
        } else {
            result = false;
        }
    }

    handshakeEnded();
    if (!result) {
        emit sock_Error(sockDescriptor, socket.error(), socket.errorString());
        TRACE_W(1, sessionID) << "Socket " << sockDescriptor << "(" << errorName(socket.error()) << ")"
                              << socket.errorString();
    }
    if (socket.state() == QAbstractSocket::ConnectedState) {
        socket.disconnectFromHost();
        TRACE(1, sessionID) << "Socket " << sockDescriptor << " disconnected.";
    }

    if (controlSession) {
        // Sent for a session whose initialization failed too, although no creation was announced
        // for it; receivers have to cope with that.
        emit sgn_ControlSessionDeleted(sessionID, controlSession->hwid);
        TRACE(1, sessionID) << "Thread" << this
                            << "Control Session has finished. Socket " << sockDescriptor;
        delete controlSession;
    } else if (clientSession) {
        emit sgn_ClientSessionDeleted(clientSession->m_AppId, sessionID, clientSession->hwid);
        TRACE(1, sessionID) << "Thread" << this
                            << "Client Session has finished. Socket " << sockDescriptor << "Application"
                            << clientSession->m_AppId;
        // The session was given a pointer to the socket, so it is deleted while the socket still
        // exists.
        delete clientSession;
    } else {
        TRACE(1, sessionID) << "Thread" << this << "has finished " << "Socket "
                            << sockDescriptor;
    }
    // Let the last bytes (a reply, a close) leave before the socket goes.
    if (socket.state() == QAbstractSocket::ClosingState)
        socket.waitForDisconnected(1000);
    // The flag is cleared and the descriptor closed under one lock, so shutdownSocket() sees
    // either an open descriptor or none.
    QMutexLocker lock(&socketMutex);
    socketOpen = false;
    socket.abort();
}
