/*
 * Hands messages to phone sessions through two lists shared by the whole process, one for control
 * and one for RFB. A send asks CTcpServer's registry, appends under the queue's mutex if the id is
 * in the open table, and wakes the sessions waiting under that id once the mutex is released. A
 * reader scans the list for its own id and removes the first match. Opening a queue yields a
 * ticket, and closing needs the same ticket, so an old session's close leaves its successor's
 * queue alone. The public methods pass the matching list, mutex and open table to shared private
 * helpers.
 */
#include "cqueuemanager.h"

#include "csession.h"
#include "ctcpserver.h"
#include "ctcpthread.h"
#include "rfbframepolicy.h"
#include "trace.h"

#include <QAtomicInteger>

QList<CQueueItem> CQueueManager::controlQueue;
QMutex CQueueManager::controlQueueMutex;
QList<CQueueItem> CQueueManager::rfbQueue;
QMutex CQueueManager::rfbQueueMutex;
CQueueManager::OpenQueues CQueueManager::openControl;
CQueueManager::OpenQueues CQueueManager::openRfb;
std::function<void(const QString &)> CQueueManager::afterRegistryCheck;

namespace {
// Sessions waiting on their queues, by session id. Its own lock, never held
// together with a queue's or a registry's.
QMultiHash<QString, CSession *> waiters;
QMutex waitersMutex;

// Shared by both queues. The first ticket is 1, which keeps 0 free to mean "no ticket" in take().
QAtomicInteger<quint64> lastTicket;
}

CQueueManager::CQueueManager(QObject *parent)
    : QObject(parent)
{
    TRACE(0, "");
}

// The queues are static, so destroying any instance empties them for the whole process. The two
// locks are taken one after the other, not nested.
CQueueManager::~CQueueManager()
{
    TRACE(0, "");
    {
        QMutexLocker lock(&controlQueueMutex);
        controlQueue.clear();
    }
    QMutexLocker lock(&rfbQueueMutex);
    rfbQueue.clear();
}

// False means that nothing was queued, either because the registry does not know the recipient or
// because its queue closed in the meantime. The inner block ends before wake() so that the queue's
// mutex and waitersMutex are not held together.
bool CQueueManager::sendControlMsg(const CQueueItem &item)
{
    const QString recipient = item.recipient();
    TRACE(3, recipient);
    if (!CTcpServer::isControlSession(recipient))
        return false;
    if (afterRegistryCheck)
        afterRegistryCheck(recipient);
    {
        QMutexLocker lock(&controlQueueMutex);
        if (!openControl.contains(recipient))
            return false; // ended since the registry was asked
        controlQueue.append(item);
    }
    wake(recipient);
    return true;
}

bool CQueueManager::sendRFBMsg(const CQueueItem &item)
{
    const QString recipient = item.recipient();
    TRACE(3, recipient);
    if (!CTcpServer::isRfbSession(recipient))
        return false;
    if (afterRegistryCheck)
        afterRegistryCheck(recipient);
    {
        QMutexLocker lock(&rfbQueueMutex);
        if (!openRfb.contains(recipient))
            return false; // ended since the registry was asked
        // Frames for a session that draws faster than its phone takes them
        // stay bounded (see RfbFramePolicy).
        RfbFramePolicy::makeRoom(rfbQueue, item, recipient);
        rfbQueue.append(item);
    }
    wake(recipient);
    return true;
}

bool CQueueManager::readControlMsg(const QString &sessionId, CQueueItem &item, quint64 ticket)
{
    TRACE(52, sessionId);
    return take(controlQueue, controlQueueMutex, openControl, sessionId, ticket, item);
}

bool CQueueManager::readRFBMsg(const QString &sessionId, CQueueItem &item, quint64 ticket)
{
    TRACE(52, sessionId);
    return take(rfbQueue, rfbQueueMutex, openRfb, sessionId, ticket, item);
}

void CQueueManager::flushCtrlMsg(const QString &sessionId)
{
    TRACE(52, sessionId);
    drop(controlQueue, controlQueueMutex, sessionId);
}

void CQueueManager::flashRFBMsg(const QString &sessionId)
{
    TRACE(52, sessionId);
    drop(rfbQueue, rfbQueueMutex, sessionId);
}

int CQueueManager::controlQueueCount()
{
    QMutexLocker lock(&controlQueueMutex);
    return controlQueue.size();
}

int CQueueManager::rfbQueueCount()
{
    QMutexLocker lock(&rfbQueueMutex);
    return rfbQueue.size();
}

quint64 CQueueManager::openControlQueue(const QString &sessionId)
{
    return openQueue(controlQueue, controlQueueMutex, openControl, sessionId);
}

void CQueueManager::closeControlQueue(const QString &sessionId, quint64 ticket)
{
    closeQueue(controlQueue, controlQueueMutex, openControl, sessionId, ticket);
}

quint64 CQueueManager::openRFBQueue(const QString &sessionId)
{
    return openQueue(rfbQueue, rfbQueueMutex, openRfb, sessionId);
}

void CQueueManager::closeRFBQueue(const QString &sessionId, quint64 ticket)
{
    closeQueue(rfbQueue, rfbQueueMutex, openRfb, sessionId, ticket);
}

void CQueueManager::registerWaiter(const QString &sessionId, CSession *session)
{
    QMutexLocker lock(&waitersMutex);
    waiters.insert(sessionId, session);
}

// Removes just this pair, so another session waiting under the same id stays registered. A session
// must do this before it is destroyed, because the table holds plain pointers that the wake
// methods follow.
void CQueueManager::unregisterWaiter(const QString &sessionId, CSession *session)
{
    QMutexLocker lock(&waitersMutex);
    waiters.remove(sessionId, session);
}

void CQueueManager::wakeThread(const QObject *thread)
{
    QMutexLocker lock(&waitersMutex);
    for (CSession *session : qAsConst(waiters)) {
        if (static_cast<const QObject *>(session->ownerThread) == thread)
            session->wake();
    }
}

void CQueueManager::wakeAll()
{
    QMutexLocker lock(&waitersMutex);
    for (CSession *session : qAsConst(waiters))
        session->wake();
}

quint64 CQueueManager::openQueue(QList<CQueueItem> &queue, QMutex &mutex, OpenQueues &openIds,
                                 const QString &sessionId)
{
    const quint64 ticket = ++lastTicket;
    QMutexLocker lock(&mutex);
    // Items are queued only for open ids: none to look for otherwise.
    if (openIds.contains(sessionId))
        dropLocked(queue, sessionId);
    // insert() replaces the ticket of an earlier session of the id, which from then on fails the
    // comparisons in take() and closeQueue().
    openIds.insert(sessionId, ticket);
    return ticket;
}

// If a session opened with ticket 5 and a later one of the same id with 6, the close with 5 finds
// 6 in the table and returns, leaving the later session's items queued.
void CQueueManager::closeQueue(QList<CQueueItem> &queue, QMutex &mutex, OpenQueues &openIds,
                               const QString &sessionId, quint64 ticket)
{
    QMutexLocker lock(&mutex);
    const auto it = openIds.find(sessionId);
    if (it == openIds.end() || it.value() != ticket)
        return; // a later session of the id has it now
    openIds.erase(it);
    dropLocked(queue, sessionId);
}

bool CQueueManager::take(QList<CQueueItem> &queue, QMutex &mutex, const OpenQueues &openIds,
                         const QString &sessionId, quint64 ticket, CQueueItem &item)
{
    QMutexLocker lock(&mutex);
    // A closed id yields 0 from value(), so no real ticket matches it. Ticket 0 skips the test and
    // reads whether or not the queue is open.
    if (ticket && openIds.value(sessionId) != ticket)
        return false;
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (it->recipient() == sessionId) {
            // Copied out before erase(), which destroys the element. Sends append at the end, so
            // the first match is the oldest.
            item = *it;
            queue.erase(it);
            return true;
        }
    }
    return false;
}

void CQueueManager::drop(QList<CQueueItem> &queue, QMutex &mutex, const QString &sessionId)
{
    QMutexLocker lock(&mutex);
    dropLocked(queue, sessionId);
}

// The caller holds the queue's mutex. erase() returns the next element, so the iterator advances
// only when nothing was removed.
void CQueueManager::dropLocked(QList<CQueueItem> &queue, const QString &sessionId)
{
    for (auto it = queue.begin(); it != queue.end();) {
        if (it->recipient() == sessionId)
            it = queue.erase(it);
        else
            ++it;
    }
}

void CQueueManager::wake(const QString &sessionId)
{
    // Held while waking so that a session cannot be destroyed in between: it
    // unregisters under the same lock before it goes.
    QMutexLocker lock(&waitersMutex);
    for (auto it = waiters.constFind(sessionId); it != waiters.constEnd() && it.key() == sessionId; ++it)
        it.value()->wake();
}
