/*
 * Receives the audio datagrams of one pager's phone on the group's port and sends each valid one
 * to the idle phones that take part in the same page. The work happens in run, in a thread of its
 * own with its own socket. The receivers are looked up again for every datagram under
 * sessionsMutex, so phones can join or leave during a page. The owner ends the relay through the
 * stop flag and learns of errors and of the end by queued signals.
 */
#include "caudiothread.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMutexLocker>
#include <QPair>
#include <QUdpSocket>
#include <QVector>

#include "pagingimpl.h"
#include "pagingsessions.h"
#include "trace.h"

quint16 CAudioThread::receiverPort = 50003;
int CAudioThread::silenceMs = 5000;
int CAudioThread::sendFailureTraceMs = 1000;

namespace {
// The phone's address in a session id "address:port".
QHostAddress hostOf(const QString &sessionId)
{
    // Text without a colon is taken as an address as it stands; text that is no address gives a
    // null QHostAddress, which the callers' comparisons and tests then reject.
    const int colon = sessionId.indexOf(QLatin1Char(':'));
    return QHostAddress(colon < 0 ? sessionId : sessionId.left(colon));
}

// Waits for a datagram, looking at the stop flag every tenth of a second so
// that a stopped relay never keeps its session's owner waiting.
bool waitForDatagram(QUdpSocket &socket, int ms, const std::atomic<bool> &stop)
{
    constexpr int slice = 100;
    // The time is counted in slices: for 250 ms the waits are 100, 100 and 50.
    for (int waited = 0; waited < ms && !stop.load(); waited += slice) {
        if (socket.hasPendingDatagrams() || socket.waitForReadyRead(qMin(slice, ms - waited)))
            return true;
    }
    // Catches a datagram that came in just after the last wait had ended.
    return socket.hasPendingDatagrams();
}
}

CAudioThread::CAudioThread(const QString &ctrlSessionId, const QHostAddress &groupAddress, int groupPort, int groupId,
                           QObject *parent)
    : QThread(parent)
    , groupId(groupId)
    , groupPort(groupPort)
    , ctrlSessionId(ctrlSessionId)
    , groupAddress(groupAddress)
{
    if (parent) {
        connect(this, SIGNAL(finished()), parent, SLOT(slt_audioFinished()));
        connect(this, SIGNAL(sgn_error(int,QString)), parent, SLOT(slt_audioError(int,QString)));
    }
    // finished() is emitted in the relay thread and reaches both receivers through the owner's
    // event loop in the order of connection: the parent drops its pointer first, then the object
    // is deleted.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    TRACE(0, ctrlSessionId) << "RTP stream has been started";
}

CAudioThread::~CAudioThread()
{
    // A QThread must not be destroyed while it runs, so the flag is raised and the thread awaited;
    // if it has already finished, wait() returns at once.
    stop();
    wait();
    TRACE(0, ctrlSessionId) << "RTP stream finished";
}

void CAudioThread::run()
{
    // Created inside run so that the socket belongs to the relay thread, the one thread that uses
    // it.
    QUdpSocket socket;
    if (!socket.bind(groupAddress, quint16(groupPort & 0xFFFF), QAbstractSocket::DontShareAddress)) {
        TRACE_W(1, ctrlSessionId) << "Unable to bind udp socket to " << groupAddress.toString() << "on port "
                                  << (groupPort & 0xFFFF);
        emit sgn_error(int(socket.error()), socket.errorString());
        return;
    }

    const QHostAddress pager = hostOf(ctrlSessionId);
    // Per receiving phone: when its failed sends were last traced, and how
    // many failed since.
    QHash<QString, QPair<qint64, qint64>> unsent;
    QElapsedTimer running;
    running.start();
    // The stored time is elapsed() + 1, so 0 can mean "not traced yet". With a period of 1000 ms,
    // a failure at 0 is traced and stored as 1; one at 400 gives 401 - 1 = 400 and is only
    // counted; one at 1000 gives 1000 and is traced with a count of 2.
    const auto sendFailed = [&](const QHostAddress &host) {
        QPair<qint64, qint64> &r = unsent[host.toString()];
        ++r.second;
        if (r.first > 0 && running.elapsed() + 1 - r.first < sendFailureTraceMs)
            return;
        TRACE_W(1, ctrlSessionId) << "Unable to send audio to" << host.toString() << socket.errorString()
                                  << "datagrams not sent:" << r.second;
        r = qMakePair(running.elapsed() + 1, qint64(0));
    };
    QByteArray datagram(MaxRtpSize, '\0');
    QVector<QHostAddress> receivers;
    qint64 malformed = 0;

    for (;;) {
        if (stopFlag.load())
            break;
        bool took = false;
        if (socket.hasPendingDatagrams()) {
            const qint64 size = socket.pendingDatagramSize();
            QHostAddress from;
            qint64 n = -1;
            if (size >= 0 && size <= MaxRtpSize)
                n = socket.readDatagram(datagram.data(), MaxRtpSize, &from);
            else
                socket.readDatagram(nullptr, 0, &from); // discards it whole
            // An empty datagram does not count as traffic, but an oversized one does, although its
            // content has been discarded.
            took = n > 0 || size > 0;
            // An oversized datagram leaves n at -1 and so fails the size test. The top two bits of
            // the first byte hold the RTP version: 0x80 >> 6 is 2 and passes.
            if (!from.isEqual(pager, QHostAddress::TolerantConversion)) {
                // Only the pager's phone speaks to the group.
            } else if (n < MinRtpSize || (quint8(datagram.at(0)) >> 6) != 2) {
                if (malformed++ == 0)
                    TRACE_W(1, ctrlSessionId) << "A datagram that is no RTP packet has been dropped, bytes:"
                                              << (size < 0 ? n : size);
            } else {
                receivers.clear();
                {
                    // Only addresses leave this block. A session removes itself from the set under
                    // the same mutex when it is destroyed, so its pointer must not be used once
                    // the lock is gone, and slow sends do not hold up the sessions.
                    QMutexLocker lock(&sessionsMutex);
                    for (PagingImpl *session : qAsConst(pagingSessions)) {
                        if (stopFlag.load())
                            break;
                        if (session->groupId != 0 && session->groupId == groupId
                            && session->callState.toLower() == QLatin1String("idle")
                            && session->ctrlSessionId != ctrlSessionId) {
                            const QHostAddress host = hostOf(session->ctrlSessionId);
                            if (!host.isNull())
                                receivers.append(host);
                        }
                    }
                }
                for (const QHostAddress &host : qAsConst(receivers)) {
                    if (stopFlag.load())
                        break;
                    if (socket.writeDatagram(datagram.constData(), n, host, receiverPort) == n)
                        continue;
                    // One unreachable phone or a full send buffer costs that
                    // phone this datagram, not the group its page.
                    if (socket.state() != QAbstractSocket::BoundState) {
                        emit sgn_error(int(socket.error()), socket.errorString());
                        return;
                    }
                    sendFailed(host);
                }
            }
        }
        if (stopFlag.load())
            break;
        const bool arrived = waitForDatagram(socket, silenceMs, stopFlag);
        if (stopFlag.load())
            break;
        // A datagram handled in this pass grants one more wait. With 5000 ms the relay ends after
        // 5 seconds if nothing has come at all, and after two silent waits once audio has been
        // flowing.
        if (!arrived && !took) {
            if (malformed > 0)
                TRACE_W(1, ctrlSessionId) << "Datagrams dropped as no RTP packets:" << malformed;
            emit sgn_error(int(socket.error()), socket.errorString());
            return;
        }
    }
    if (malformed > 0)
        TRACE_W(1, ctrlSessionId) << "Datagrams dropped as no RTP packets:" << malformed;
    TRACE(1, ctrlSessionId) << "Thread" << static_cast<const void *>(this) << "has finished ";
}
