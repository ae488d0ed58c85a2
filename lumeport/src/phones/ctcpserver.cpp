#include "ctcpserver.h"
#include "text8bit.h"

#include "cclientsession.h"
#include "ccontrolsession.h"
#include "cqueuemanager.h"
#include "controlprotocol.h"
#include "ctcpthread.h"
#include "localclock.h"
#include "phoneacceptor.h"
#include "database.h"
#include "groupcommit.h"
#include "preparedquery.h"
#include "qmsgheader.h"
#include "threaddatabase.h"
#include "trace.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QPointer>
#include <QScopedValueRollback>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QWaitCondition>

#include <climits>
#include <utility>

#include <QHostAddress>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

int CTcpServer::stopWaitMs = 15000;
int CTcpServer::maxHandshakes = 1000;
int CTcpServer::maxWaitingConnections = 8000;
int CTcpServer::admitAgainMs = HandshakeAdmission::RecheckMs;
int CTcpServer::descriptorLimit = 0;
std::function<void()> CTcpServer::beforeAdmission;
QMutex CTcpServer::controlSessionsMutex;
QMutex CTcpServer::rfbSessionsMutex;
CTcpServer::Registry CTcpServer::controlSessions;
CTcpServer::Registry CTcpServer::rfbSessions;

namespace {
using ControlProtocol::MSG_CLOSERFB;
using ControlProtocol::MSG_STOPCONTROL;

// Descriptors the process has open now.
int openDescriptors()
{
    const QDir open(QStringLiteral("/proc/self/fd"));
    if (open.exists())
        return int(open.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
    const int lowestFree = ::dup(0);
    if (lowestFree >= 0)
        ::close(lowestFree);
    return qMax(0, lowestFree);
}

QSqlDatabase sessionsDb()
{
    return threadDatabase(QStringLiteral("sessions_db"));
}

void sqlFailure(const QString &sessionID, const QSqlQuery &query, const char *message)
{
    const QSqlError e = query.lastError();
    TRACE_W(1, sessionID) << QByteArray("driver: ") + to8Bit(e.driverText()) + "database: "
            + to8Bit(e.databaseText());
    TRACE(1, sessionID) << message;
}
}

CTcpServer::CTcpServer(QObject *parent)
    : QTcpServer(parent)
    , m_admission(&maxHandshakes, &maxWaitingConnections, &CTcpThread::requestDeadlineMs)
{
    if (parent)
        connect(this, SIGNAL(sgn_UpdateSessionView()), parent, SLOT(slt_UpdateSessionView()));
    m_viewUpdate = new QTimer(this);
    m_viewUpdate->setSingleShot(true);
    m_viewUpdate->setInterval(ViewUpdateDelayMs);
    connect(m_viewUpdate, &QTimer::timeout, this, &CTcpServer::sgn_UpdateSessionView);
    m_viewWriteFlush = new QTimer(this);
    m_viewWriteFlush->setSingleShot(true);
    m_viewWriteFlush->setInterval(ViewWriteDelayMs);
    connect(m_viewWriteFlush, &QTimer::timeout, this, &CTcpServer::flushViewWrites);
    // Phone threads end their handshakes; the waiting are started in the
    // acceptor's thread.
    m_admission.onPlaceFree = [this] {
        if (m_admitPosted.testAndSetOrdered(0, 1) && m_acceptor)
            m_acceptor->wake();
    };
    TRACE(0, "");
}

bool CTcpServer::listen(const QHostAddress &address, quint16 port)
{
    if (m_acceptor || !QTcpServer::listen(address, port))
        return false;
    // The acceptor takes the connections, not this thread's notifier.
    pauseAccepting();
    m_acceptor = new PhoneAcceptor(int(socketDescriptor()), [this](qintptr d) { incomingConnection(d); },
                                   [this] { admitWaiting(); }, this);
#ifdef Q_OS_UNIX
    // The queue Qt asks for holds 50; listening again only lengthens it.
    ::listen(int(socketDescriptor()), SOMAXCONN);
    // Each connection takes a descriptor for its socket, two connections a
    // phone: a building needs more than the usual soft limit of 1024.
    rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
        ::getrlimit(RLIMIT_NOFILE, &files);
    }
    m_descriptorsAtListen = openDescriptors();
    // Waiting connections must leave descriptors for the phones being served.
    if (files.rlim_cur != RLIM_INFINITY) {
        maxWaitingConnections = int(qMin<rlim_t>(rlim_t(maxWaitingConnections), files.rlim_cur / 4));
        if (descriptorLimit <= 0)
            descriptorLimit = int(qMin<rlim_t>(files.rlim_cur, INT_MAX));
    }
#endif
    m_acceptor->start();
    return true;
}

void CTcpServer::scheduleViewUpdate()
{
    if (!m_viewUpdate->isActive())
        m_viewUpdate->start();
}

CTcpServer::~CTcpServer()
{
    // No connection is taken or started from here on.
    if (m_acceptor)
        m_acceptor->stop();
    close();
    m_admission.closeWaiting();
    stopThreads();
    // Threads that ended wait for their deferred deletion.
    QList<CTcpThread *> left;
    {
        QMutexLocker lock(&m_threadsMutex);
        left = m_threads.values();
        m_threads.clear();
    }
    for (CTcpThread *t : qAsConst(left)) {
        t->setListener(nullptr);
        delete t;
    }
    flushViewWrites();
    {
        QMutexLocker lock(&rfbSessionsMutex);
        rfbSessions.clear();
    }
    {
        QMutexLocker lock(&controlSessionsMutex);
        controlSessions.clear();
    }
    if (parent())
        disconnect(this, SIGNAL(sgn_UpdateSessionView()), parent(), SLOT(slt_UpdateSessionView()));
    TRACE(0, "");
}

void CTcpServer::stopThreads()
{
    // A running thread must not be deleted, nor outlive the registries and
    // mutexes it uses: ask every phone thread to stop and shut its socket
    // down, which ends any read or write it is blocked in, then join it.
    {
        QMutexLocker lock(&m_pendingMutex);
        m_stopping = true;
        grantRoom();
    }
    const QList<CTcpThread *> threads = this->threads();
    for (CTcpThread *t : threads) {
        t->requestInterruption();
        t->shutdownSocket();
    }
    CQueueManager::wakeAll();
    QDeadlineTimer deadline(stopWaitMs);
    int left = 0;
    for (CTcpThread *t : threads) {
        if (!t->wait(deadline))
            ++left;
    }
    if (left) {
        TRACE_W(1, "") << "Phone threads still running at exit:" << left;
        for (CTcpThread *t : threads)
            t->wait();
    }
}

void CTcpServer::incomingConnection(qintptr socketDescriptor)
{
    if (beforeAdmission)
        beforeAdmission();
    // accept() gives the lowest free descriptor: this high, nearly all are
    // taken, and the databases or the program would find none left. The
    // connections held count too: connections that ended leave gaps below
    // that accept() fills.
    const bool tooMany = descriptorLimit > 0
        && (socketDescriptor >= descriptorLimit - DescriptorReserve
            || m_descriptorsAtListen + descriptorsHeld() + 1 > descriptorLimit - DescriptorReserve);
    if (tooMany) {
        ::close(int(socketDescriptor));
        ++m_closedForDescriptors;
        if (!m_lastDescriptorWarning.isValid() || m_lastDescriptorWarning.hasExpired(RefusalWarningMs)) {
            TRACE_W(1, "") << "Too few descriptors left for phone connections (limit" << descriptorLimit
                           << "): new connections are closed. Closed since the last warning:"
                           << m_closedForDescriptors;
            m_lastDescriptorWarning.start();
            m_closedForDescriptors = 0;
        }
        return;
    }
    // Every connection is taken from the kernel's queue at once, so that its
    // address is known: one host's connections must not queue up before a
    // phone's.
    m_connections.ref();
    const int closed = m_admission.arrive(socketDescriptor, HandshakeAdmission::peerOf(socketDescriptor));
    m_connections.fetchAndSubOrdered(closed);
    noteClosed(closed);
    admitWaiting();
}

void CTcpServer::admitWaiting()
{
    m_admitPosted.storeRelease(0);
    HandshakeAdmission::Connection next;
    int closed = 0;
    int expired = 0;
    while (m_admission.next(next, &closed, &expired)) {
        CTcpThread *thread = newThread(next.descriptor);
        m_admission.begin(thread, next);
        thread->start(QThread::InheritPriority);
    }
    m_connections.fetchAndSubOrdered(expired);
    noteClosed(closed + expired);
    if (m_admission.waiting() > 0)
        m_acceptor->admitAgainIn(admitAgainMs);
}

void CTcpServer::noteClosed(int closed)
{
    if (closed <= 0)
        return;
    m_refusedSinceWarning += closed;
    if (!m_lastRefusalWarning.isValid() || m_lastRefusalWarning.hasExpired(RefusalWarningMs)) {
        TRACE_W(1, "") << "Too many connections in their handshake (" << maxHandshakes
                       << "): those that sent the least, or waited past their deadline, are closed. Closed since the last warning:"
                       << m_refusedSinceWarning;
        m_lastRefusalWarning.start();
        m_refusedSinceWarning = 0;
    }
}

CTcpThread *CTcpServer::newThread(qintptr socketDescriptor)
{
    // A loop woken through a descriptor is the cheaper one: once
    // the connections hold half of those left to them, a building's phones
    // are let in with loops that hold none.
    const bool plenty = descriptorLimit <= 0
        || descriptorsHeld() + 1 <= (descriptorLimit - DescriptorReserve - m_descriptorsAtListen) / 2;
    // Made in the acceptor's thread, handled (its signals, its deletion) in
    // this object's.
    auto *thread = new CTcpThread(int(socketDescriptor), nullptr,
                                  plenty ? CTcpThread::LoopWithDescriptor : CTcpThread::LoopWithoutDescriptor);
    thread->moveToThread(this->thread());
    thread->setListener(this);
    {
        QMutexLocker lock(&m_threadsMutex);
        m_threads.insert(thread);
    }
    if (plenty)
        m_loopDescriptors.ref();
    // Its socket is closed by now, its loop's descriptor a moment later,
    // which the reserve covers.
    connect(thread, &QThread::finished, this, [this, plenty] {
        if (plenty)
            m_loopDescriptors.deref();
        m_connections.deref();
    }, Qt::DirectConnection);
    thread->countHandshake(&m_admission);
    watchThread(thread);
    TRACE(1, "") << "A new client connection to the socket " << int(socketDescriptor) << " has been requested";
    thread->setStackSize(CTcpThread::StackSize);
    return thread;
}

void CTcpServer::watchThread(CTcpThread *thread)
{
    // sender() walks every connection made to this server, four per phone:
    // with a building's phones that walk was a quarter of the main thread's
    // time, so each slot is told its thread instead. A wait that runs
    // deferred deletions may delete the thread before its last queued
    // signals are handled: the guard is then null, and the address still
    // tells which registry entry and view row were its own.
    const QPointer<CTcpThread> guard(thread);
    const CTcpThread *identity = thread;
    const auto fromThread = [this, guard, identity](auto slot) {
        return [this, guard, identity, slot](const auto &...args) {
            {
                const QScopedValueRollback<CTcpThread *> from(m_signallingThread, guard.data());
                const QScopedValueRollback<const CTcpThread *> fromAddress(m_signallingIdentity, identity);
                (this->*slot)(args...);
            }
            signalHandled();
        };
    };
    // The signalling thread first waits for room in this thread's queue
    // (connected first, so run first, in that thread).
    const auto room = [this] { awaitRoomToSignal(); };
    connect(thread, &CTcpThread::sgn_ControlSessionCreated, this, room, Qt::DirectConnection);
    connect(thread, &CTcpThread::sgn_ControlSessionCreated, this, fromThread(&CTcpServer::slt_CtrlSessionCreated));
    connect(thread, &CTcpThread::sgn_ControlSessionDeleted, this, room, Qt::DirectConnection);
    connect(thread, &CTcpThread::sgn_ControlSessionDeleted, this, fromThread(&CTcpServer::slt_CtrlSessionDeleted));
    connect(thread, &CTcpThread::sgn_ClientSessionCreated, this, room, Qt::DirectConnection);
    connect(thread, &CTcpThread::sgn_ClientSessionCreated, this, fromThread(&CTcpServer::slt_ClntSessionCreated));
    connect(thread, &CTcpThread::sgn_ClientSessionDeleted, this, room, Qt::DirectConnection);
    connect(thread, &CTcpThread::sgn_ClientSessionDeleted, this, fromThread(&CTcpServer::slt_ClntSessionDeleted));
}

struct CTcpServer::RoomWaiter
{
    QWaitCondition wake;
    bool granted = false;
};

bool CTcpServer::takeRoom()
{
    int pending = m_pendingSignals.load();
    for (;;) {
        if (pending >= MaxPendingSignals && !m_stopping.load())
            return false;
        if (m_pendingSignals.compare_exchange_weak(pending, pending + 1))
            return true;
    }
}

void CTcpServer::awaitRoomToSignal()
{
    // This thread handles its own signals at once.
    if (QThread::currentThread() == thread()) {
        ++m_pendingSignals;
        return;
    }
    if (takeRoom())
        return;
    QMutexLocker lock(&m_pendingMutex);
    // Counted before it looks again: a signal handled from now on sees it
    // and grants the room it frees.
    ++m_waitingToSignal;
    if (takeRoom()) {
        --m_waitingToSignal;
        return;
    }
    RoomWaiter me;
    m_roomWaiters.push_back(&me);
    // Whoever grants the room counts this thread's signal in.
    while (!me.granted)
        me.wake.wait(&m_pendingMutex);
}

void CTcpServer::grantRoom()
{
    while (!m_roomWaiters.empty() && takeRoom()) {
        RoomWaiter *next = m_roomWaiters.front();
        m_roomWaiters.pop_front();
        --m_waitingToSignal;
        next->granted = true;
        next->wake.wakeOne();
    }
}

int CTcpServer::pendingSignals() const
{
    return m_pendingSignals.load();
}

int CTcpServer::threadsWaitingToSignal() const
{
    QMutexLocker lock(&m_pendingMutex);
    return int(m_roomWaiters.size());
}

void CTcpServer::signalHandled()
{
    --m_pendingSignals;
    if (m_waitingToSignal.load() == 0)
        return;
    QMutexLocker lock(&m_pendingMutex);
    grantRoom();
}

QList<CTcpThread *> CTcpServer::threads() const
{
    QMutexLocker lock(&m_threadsMutex);
    return m_threads.values();
}

void CTcpServer::forgetThread(CTcpThread *thread)
{
    QMutexLocker lock(&m_threadsMutex);
    m_threads.remove(thread);
}

CTcpThread *CTcpServer::signallingThread() const
{
    if (m_signallingIdentity)
        return m_signallingThread;
    return qobject_cast<CTcpThread *>(sender());
}

const CTcpThread *CTcpServer::signallingIdentity() const
{
    return m_signallingIdentity ? m_signallingIdentity : signallingThread();
}

bool CTcpServer::insertEntry(Registry &registry, QMutex &mutex, const SessionKey &key, CTcpThread *thread,
                             const char *what, const char *slot)
{
    if (!thread)
        return false;
    {
        QMutexLocker lock(&mutex);
        registry.insert(key, thread);
    }
    TRACE_IN(slot, 0, key.first) << thread << what << "has been created ";
    return true;
}

bool CTcpServer::removeEntry(Registry &registry, QMutex &mutex, const SessionKey &key, const CTcpThread *identity,
                             CTcpThread *thread, bool control, const char *slot)
{
    // identity is never null: an absent key does not match.
    {
        QMutexLocker lock(&mutex);
        if (registry.value(key) != identity)
            return false;
        registry.remove(key);
    }
    // Traced with the registry free: the main thread and every phone take
    // it, and a trace may wait for the log. A thread that is gone is named
    // by its address alone.
    if (control && thread)
        TRACE_IN(slot, 0, key.first) << thread << "reference to Control thread object has been deleted";
    else if (control)
        TRACE_IN(slot, 0, key.first) << static_cast<const void *>(identity) << "reference to Control thread object has been deleted";
    else if (thread)
        TRACE_IN(slot, 0, key.first) << thread << "reference to RFB thread object" << "has been deleted";
    else
        TRACE_IN(slot, 0, key.first) << static_cast<const void *>(identity) << "reference to RFB thread object" << "has been deleted";
    return true;
}

void CTcpServer::registerControlThread(CTcpThread *thread, const QString &sessionID, const QString &hwid)
{
    insertEntry(controlSessions, controlSessionsMutex, {sessionID, hwid}, thread, "reference to Control object",
                "slt_CtrlSessionCreated");
}

void CTcpServer::slt_CtrlSessionCreated(const QString &sessionID, const QString &Hwid)
{
    // Its thread is in the registry already (registerControlThread): the
    // session's view row is what is left to add.
    const CTcpThread *identity = signallingIdentity();
    const QString startTime = LocalClock::now(LocalClock::Milliseconds);
    queueViewWrite([this, identity, sessionID, Hwid, startTime] {
        // The phone's screen channel may have been announced first.
        QString description = descriptionOf(Hwid);
        if (description.isNull())
            description = QStringLiteral(""); // empty text, not NULL
        PreparedQuery query(sessionsDb(), QStringLiteral("INSERT INTO SessionsView (rType, StartTime, SessionId, hwid, Description) "
                                                         "VALUES (:rType, :StartTime, :SessionId, :hwid, :Description)"));
        query->bindValue(QStringLiteral(":rType"), 0);
        query->bindValue(QStringLiteral(":StartTime"), startTime);
        query->bindValue(QStringLiteral(":SessionId"), sessionID);
        query->bindValue(QStringLiteral(":hwid"), Hwid);
        query->bindValue(QStringLiteral(":Description"), description);
        if (!query->exec())
            sqlFailure(sessionID, *query, "Unable to insert data to \"SessionsView\" table");
        else if (identity)
            m_uncommittedViewRows.insert(identity, query->lastInsertId().toLongLong());
    });
}

void CTcpServer::slt_ClntSessionCreated(int AppId, const QString &sessionID, const QString &Hwid)
{
    const QString entry = QString::number(AppId);
    auto *thread = signallingThread();
    if (!insertEntry(rfbSessions, rfbSessionsMutex, {sessionID, Hwid}, thread, "reference to RFB thread object", __func__))
        TRACE_W(1, sessionID) << "Unable to create a reference to RFB thread object";
    queueViewWrite([this, sessionID, Hwid, entry] { updateDescription(sessionID, Hwid, entry, true); });
}

void CTcpServer::slt_CtrlSessionFinished(QObject *sender, const QString &sessionID, const QString &Hwid)
{
    auto *session = qobject_cast<CControlSession *>(sender);
    if (!session) {
        TRACE_W(1, sessionID) << "Error of type casting to CControlSession";
        return;
    }
    if (!session->ownerThread) {
        TRACE_W(1, sessionID) << "Unable to delete the reference to Control thread object";
        return;
    }
    removeEntry(controlSessions, controlSessionsMutex, {sessionID, Hwid}, session->ownerThread, session->ownerThread,
                true, __func__);
}

void CTcpServer::slt_ClntSessionFinished(QObject *sender, const QString &sessionID, const QString &Hwid)
{
    auto *session = qobject_cast<CClientSession *>(sender);
    if (!session) {
        TRACE_W(1, sessionID) << "Error of type casting to CClientSession";
        return;
    }
    if (!session->ownerThread) {
        TRACE_W(1, sessionID) << "Unable to delete the reference to RFB thread object";
        return;
    }
    removeEntry(rfbSessions, rfbSessionsMutex, {sessionID, Hwid}, session->ownerThread, session->ownerThread, false,
                __func__);
}

void CTcpServer::slt_CtrlSessionDeleted(const QString &sessionID, const QString &Hwid)
{
    TRACE(0, sessionID);
    const CTcpThread *identity = signallingIdentity();
    // A session still registered here (its handshake failed once it was
    // registered, or a screen session ended before its registration was
    // handled) has closed its queue: nothing is left for it to drop.
    if (!identity)
        TRACE_W(1, sessionID) << "Unable to delete the reference to Control thread object";
    else
        removeEntry(controlSessions, controlSessionsMutex, {sessionID, Hwid}, identity, signallingThread(), true,
                    __func__);
    if (!identity) {
        scheduleViewUpdate();
        return; // no row can be told to be its own
    }
    queueViewWrite([this, identity, sessionID] {
        // Only the row this session inserted (none when its handshake or
        // the insert's commit failed).
        qint64 id = 0;
        if (m_uncommittedViewRows.contains(identity))
            id = m_uncommittedViewRows.take(identity);
        else if (m_viewRows.contains(identity))
            id = m_viewRows.take(identity);
        else
            return;
        PreparedQuery query(sessionsDb(), QStringLiteral("DELETE FROM SessionsView WHERE Id = :Id "));
        query->bindValue(QStringLiteral(":Id"), id);
        if (!query->exec())
            sqlFailure(sessionID, *query, "Unable to delete data from \"SessionsView\" table");
    });
}

void CTcpServer::slt_ClntSessionDeleted(int AppId, const QString &sessionID, const QString &Hwid)
{
    const QString entry = QString::number(AppId);
    TRACE(0, sessionID);
    const CTcpThread *identity = signallingIdentity();
    if (!identity)
        TRACE_W(1, sessionID) << "Unable to delete the reference to RFB thread object";
    else // see slt_CtrlSessionDeleted
        removeEntry(rfbSessions, rfbSessionsMutex, {sessionID, Hwid}, identity, signallingThread(), false, __func__);
    queueViewWrite([this, sessionID, Hwid, entry] { updateDescription(sessionID, Hwid, entry, false); });
}

void CTcpServer::queueViewWrite(std::function<void()> write)
{
    m_viewWrites.append(std::move(write));
    if (!m_viewWriteFlush->isActive())
        m_viewWriteFlush->start();
}

void CTcpServer::flushViewWrites()
{
    if (m_viewWrites.isEmpty())
        return;
    const QList<std::function<void()>> writes = std::exchange(m_viewWrites, {});
    {
        QMutexLocker lock(&dbMutex);
        QSqlDatabase db = sessionsDb();
        // A failed statement keeps its own trace and leaves the others in.
        const bool together = db.transaction();
        for (const auto &write : writes)
            write();
        if (together && !GroupCommit::commitOrRollBack(db)) {
            // Their Ids are handed out again to the next inserts.
            m_uncommittedViewRows.clear();
        }
        for (auto it = m_uncommittedViewRows.cbegin(); it != m_uncommittedViewRows.cend(); ++it)
            m_viewRows.insert(it.key(), it.value());
        m_uncommittedViewRows.clear();
    }
    scheduleViewUpdate();
}

QString CTcpServer::descriptionOf(const QString &Hwid) const
{
    QString text;
    for (const QString &app : m_screenApps.value(Hwid))
        text += app + QLatin1Char(' ');
    return text;
}

void CTcpServer::updateDescription(const QString &sessionID, const QString &Hwid, const QString &entry, bool add)
{
    // The list kept here is the one the phone's row shows: no need to read
    // the row back before changing it.
    QStringList &apps = m_screenApps[Hwid];
    const bool changed = add ? !apps.contains(entry) : apps.removeAll(entry) > 0;
    if (add && changed)
        apps.append(entry);
    if (apps.isEmpty())
        m_screenApps.remove(Hwid);
    if (!changed)
        return;
    // A phone without a row yet gets the list when its row is inserted.
    PreparedQuery update(sessionsDb(), QStringLiteral("UPDATE SessionsView SET Description = :Description WHERE hwid = :hwid "));
    update->bindValue(QStringLiteral(":hwid"), Hwid);
    update->bindValue(QStringLiteral(":Description"), descriptionOf(Hwid));
    if (!update->exec())
        sqlFailure(sessionID, *update, "Unable to update data on \"SessionsView\" table");
}

bool CTcpServer::closeRfbSessionsOfPhone(const QString &hwid)
{
    QStringList ids;
    {
        QMutexLocker lock(&rfbSessionsMutex);
        ids = rfbSessions.sessionsOfHwid(hwid);
    }
    for (const QString &id : qAsConst(ids))
        CQueueManager::sendRFBMsg(CQueueItem::make(id, 1, MSG_CLOSERFB));
    return !ids.isEmpty();
}

bool CTcpServer::stopAllControlSessions()
{
    QStringList ids;
    {
        QMutexLocker lock(&controlSessionsMutex);
        ids = controlSessions.sessionIds();
    }
    for (const QString &id : qAsConst(ids))
        CQueueManager::sendControlMsg(CQueueItem::make(id, 0, MSG_STOPCONTROL));
    return true;
}

QString CTcpServer::controlSessionIdForHwid(const QString &hwid)
{
    QMutexLocker lock(&controlSessionsMutex);
    return controlSessions.firstSessionOfHwid(hwid);
}

bool CTcpServer::isControlSession(const QString &sessionId)
{
    QMutexLocker lock(&controlSessionsMutex);
    return controlSessions.hasSession(sessionId);
}

bool CTcpServer::isRfbSession(const QString &sessionId)
{
    QMutexLocker lock(&rfbSessionsMutex);
    return rfbSessions.hasSession(sessionId);
}

int CTcpServer::controlSessionCount()
{
    QMutexLocker lock(&controlSessionsMutex);
    return controlSessions.size();
}

int CTcpServer::rfbSessionCount()
{
    QMutexLocker lock(&rfbSessionsMutex);
    return rfbSessions.size();
}
