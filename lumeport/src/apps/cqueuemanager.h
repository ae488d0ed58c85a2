#ifndef CQUEUEMANAGER_H
#define CQUEUEMANAGER_H

#include "cqueueitem.h"

#include <QList>
#include <QMultiHash>
#include <QMutex>
#include <QObject>
#include <QString>

class CSession;

// The two process-wide queues that carry messages from the main thread (and
// from other phone threads) to the thread of one phone session. An item is
// accepted only while its recipient is a live session of the queue's kind;
// each session takes its own items oldest first. A queued item wakes the
// recipient's thread at once instead of waiting for its next poll.
class CQueueManager : public QObject
{
    Q_OBJECT
public:
    explicit CQueueManager(QObject *parent = nullptr);
    ~CQueueManager() override;

    static bool sendControlMsg(const CQueueItem &item);
    static bool sendRFBMsg(const CQueueItem &item);
    static bool readControlMsg(const QString &sessionId, CQueueItem &item);
    static bool readRFBMsg(const QString &sessionId, CQueueItem &item);
    static void flushCtrlMsg(const QString &sessionId);
    static void flashRFBMsg(const QString &sessionId);
    static int controlQueueCount();
    static int rfbQueueCount();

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
    static bool append(QList<CQueueItem> &queue, QMutex &mutex, const CQueueItem &item, const QString &recipient);
    static bool take(QList<CQueueItem> &queue, QMutex &mutex, const QString &sessionId, CQueueItem &item);
    static void drop(QList<CQueueItem> &queue, QMutex &mutex, const QString &sessionId);
    static void wake(const QString &sessionId);
};

#endif
