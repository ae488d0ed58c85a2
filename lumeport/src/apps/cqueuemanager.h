#ifndef CQUEUEMANAGER_H
#define CQUEUEMANAGER_H

#include "cqueueitem.h"

#include <QList>
#include <QHash>
#include <QMultiHash>
#include <QMutex>
#include <QObject>
#include <QString>

#include <functional>

class CSession;

// The two process-wide queues that carry messages from the main thread (and
// from other phone threads) to the thread of one phone session. An item is
// accepted only while its recipient is a live session of the queue's kind
// and has its queue open; each session takes its own items oldest first. A
// queued item wakes the recipient's thread at once instead of waiting for
// its next poll.
class CQueueManager : public QObject
{
    Q_OBJECT
public:
    explicit CQueueManager(QObject *parent = nullptr);
    ~CQueueManager() override;

    static bool sendControlMsg(const CQueueItem &item);
    static bool sendRFBMsg(const CQueueItem &item);
    // With a ticket, the session that holds it takes only while its queue is
    // open: an earlier session of the id still in its last pass leaves a
    // later one's items alone.
    static bool readControlMsg(const QString &sessionId, CQueueItem &item, quint64 ticket = 0);
    static bool readRFBMsg(const QString &sessionId, CQueueItem &item, quint64 ticket = 0);
    static void flushCtrlMsg(const QString &sessionId);
    static void flashRFBMsg(const QString &sessionId);
    static int controlQueueCount();
    static int rfbQueueCount();

    // A session's thread opens its queue before the session is registered
    // and closes it when its loop ends; items are queued only while it is
    // open. The registry is asked under its own lock, so a session may end
    // between a sender's check and its append: the queue's lock guards
    // whether it is open, and closing drops what is queued, so nothing stays
    // behind for a later session of the same id. Opening drops what an
    // earlier session of the id, not closed yet, was sent; the ticket keeps
    // that session's close from closing the new queue.
    static quint64 openControlQueue(const QString &sessionId);
    static void closeControlQueue(const QString &sessionId, quint64 ticket);
    static quint64 openRFBQueue(const QString &sessionId);
    static void closeRFBQueue(const QString &sessionId, quint64 ticket);

    // Called in a send once the registry has found the recipient live,
    // before the queue's lock is taken (tests hold a sender there).
    static std::function<void(const QString &recipient)> afterRegistryCheck;

    // A session announces itself so that items queued for its id wake it.
    static void registerWaiter(const QString &sessionId, CSession *session);
    static void unregisterWaiter(const QString &sessionId, CSession *session);
    // Wakes the sessions that a connection thread runs (used to stop it).
    static void wakeThread(const QObject *thread);
    static void wakeAll();

    static QList<CQueueItem> controlQueue;
    static QMutex controlQueueMutex;
    static QList<CQueueItem> rfbQueue;
    static QMutex rfbQueueMutex;

private:
    // Each queue's open session ids with their tickets, under its mutex.
    using OpenQueues = QHash<QString, quint64>;
    static OpenQueues openControl;
    static OpenQueues openRfb;
    static quint64 openQueue(QList<CQueueItem> &queue, QMutex &mutex, OpenQueues &openIds, const QString &sessionId);
    static void closeQueue(QList<CQueueItem> &queue, QMutex &mutex, OpenQueues &openIds, const QString &sessionId,
                           quint64 ticket);
    static bool take(QList<CQueueItem> &queue, QMutex &mutex, const OpenQueues &openIds, const QString &sessionId,
                     quint64 ticket, CQueueItem &item);
    static void drop(QList<CQueueItem> &queue, QMutex &mutex, const QString &sessionId);
    static void dropLocked(QList<CQueueItem> &queue, const QString &sessionId);
    static void wake(const QString &sessionId);
};

#endif
