/*
 * Accepts phone connections, runs each one in its own CTcpThread, and tracks the sessions those
 * threads report. Signals from a thread reach the slots here, which update a registry keyed by
 * session id and phone hwid, then the SessionsView table, then ask for a delayed view refresh.
 * Control and RFB sessions have separate registries, each with its own mutex, while the table work
 * runs under dbMutex. A registry lock is released before any SQL or queue call. Sessions are ended
 * by queueing a message to them, and their entries go once the session or its thread reports the
 * end.
 */
#include "ctcpserver.h"

#include "cclientsession.h"
#include "ccontrolsession.h"
#include "cqueuemanager.h"
#include "controlprotocol.h"
#include "ctcpthread.h"
#include "database.h"
#include "preparedquery.h"
#include "qmsgheader.h"
#include "threaddatabase.h"
#include "trace.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

// Static, so the registries are shared by the whole class: destroying one server object empties
// them for any other.
QMutex CTcpServer::controlSessionsMutex;
QMutex CTcpServer::rfbSessionsMutex;
CTcpServer::Registry CTcpServer::controlSessions;
CTcpServer::Registry CTcpServer::rfbSessions;

namespace {
using ControlProtocol::MSG_CLOSERFB;
using ControlProtocol::MSG_STOPCONTROL;

// Qt allows a connection to be used only from the thread that opened it, so each statement asks
// for the calling thread's one instead of keeping a copy.
QSqlDatabase sessionsDb()
{
    return threadDatabase(QStringLiteral("sessions_db"));
}

void sqlFailure(const QString &sessionID, const QSqlQuery &query, const char *message)
{
    const QSqlError e = query.lastError();
    TRACE_W(1, sessionID) << QByteArray("driver: ") + e.driverText().toUtf8() + "database: "
            + e.databaseText().toUtf8();
    TRACE(1, sessionID) << message;
}
}

CTcpServer::CTcpServer(QObject *parent)
    : QTcpServer(parent)
{
    // A string-based connect is checked at run time only: a parent without slt_UpdateSessionView()
    // still compiles, but is never told to refresh.
    if (parent)
        connect(this, SIGNAL(sgn_UpdateSessionView()), parent, SLOT(slt_UpdateSessionView()));
    m_viewUpdate = new QTimer(this);
    m_viewUpdate->setSingleShot(true);
    m_viewUpdate->setInterval(ViewUpdateDelayMs);
    connect(m_viewUpdate, &QTimer::timeout, this, &CTcpServer::sgn_UpdateSessionView);
    TRACE(0, "");
}

// QTcpServer::listen is not virtual, so this hides it. A call through a QTcpServer pointer would
// skip the longer backlog.
bool CTcpServer::listen(const QHostAddress &address, quint16 port)
{
    if (!QTcpServer::listen(address, port))
        return false;
#ifdef Q_OS_UNIX
    // The queue Qt asks for holds 50; listening again only lengthens it.
    ::listen(int(socketDescriptor()), SOMAXCONN);
#endif
    return true;
}

// Merges bursts of changes into one refresh. A running timer is not restarted, so a steady stream
// of sessions cannot postpone the refresh forever: changes at 0 and at half the delay give one
// signal, at the full delay.
void CTcpServer::scheduleViewUpdate()
{
    if (!m_viewUpdate->isActive())
        m_viewUpdate->start();
}

// The order matters: close() stops new connections from adding threads, stopThreads() lets the
// running ones finish, and only then are the registries emptied, before QObject's destructor
// deletes the child threads they point to.
CTcpServer::~CTcpServer()
{
    close();
    stopThreads();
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
    // A running thread must not be deleted: ask every phone thread to stop,
    // then wait for them, bounded, before the children go.
    const QList<CTcpThread *> threads = findChildren<CTcpThread *>(QString(), Qt::FindDirectChildrenOnly);
    // The flag is set on every thread before wakeAll(), so a thread that wakes up there already
    // finds the request to stop.
    for (CTcpThread *t : threads)
        t->requestInterruption();
    CQueueManager::wakeAll();
    // One deadline is shared by all threads, so the whole wait lasts about StopWaitMs however many
    // there are. If the first thread uses it up, the others are merely checked for having
    // finished.
    QDeadlineTimer deadline(StopWaitMs);
    int left = 0;
    for (CTcpThread *t : threads) {
        if (!t->wait(deadline)) {
            // Still blocked: leave it to the end of the process rather than crash.
            disconnect(t, nullptr, this, nullptr);
            // Without a parent the thread is no longer among the children that QObject's
            // destructor deletes.
            t->setParent(nullptr);
            ++left;
        }
    }
    if (left)
        TRACE_W(1, "") << "Phone threads still running at exit:" << left;
}

// Takes over the raw descriptor and creates no QTcpSocket, so nextPendingConnection() has nothing
// to return. The thread gets this server as parent, which is how stopThreads() finds it. Signals
// are connected and the stack size set before start(), since a session could otherwise be reported
// unheard and a later stack size would not apply.
void CTcpServer::incomingConnection(qintptr socketDescriptor)
{
    auto *thread = new CTcpThread(int(socketDescriptor), this);
    connect(thread, &CTcpThread::sgn_ControlSessionCreated, this, &CTcpServer::slt_CtrlSessionCreated);
    connect(thread, &CTcpThread::sgn_ControlSessionDeleted, this, &CTcpServer::slt_CtrlSessionDeleted);
    connect(thread, &CTcpThread::sgn_ClientSessionCreated, this, &CTcpServer::slt_ClntSessionCreated);
    connect(thread, &CTcpThread::sgn_ClientSessionDeleted, this, &CTcpServer::slt_ClntSessionDeleted);
    TRACE(1, "") << "A new client connection to the socket " << int(socketDescriptor) << " has been requested";
    thread->setStackSize(CTcpThread::StackSize);
    thread->start(QThread::InheritPriority);
}

// Shared by both kinds of session: the caller must pass the mutex that belongs to the registry. A
// null thread, as when the slot was not invoked by a CTcpThread signal, stores nothing and gives
// false.
bool CTcpServer::insertEntry(Registry &registry, QMutex &mutex, const SessionKey &key, CTcpThread *thread,
                             const char *what)
{
    if (!thread)
        return false;
    {
        QMutexLocker lock(&mutex);
        registry.insert(key, thread);
    }
    TRACE(0, key.first) << static_cast<const void *>(thread) << what << "has been created ";
    return true;
}

// Erases the entry only while it still points to this thread, so a late report from an old thread
// cannot remove what a newer thread registered under the same key. Repeating the call is harmless
// and returns false, which the Finished and Deleted slots rely on, as both try to remove the same
// entry.
bool CTcpServer::removeEntry(Registry &registry, QMutex &mutex, const SessionKey &key, CTcpThread *thread,
                             bool control)
{
    QMutexLocker lock(&mutex);
    auto it = registry.find(key);
    if (it == registry.end() || it.value() != thread)
        return false;
    if (control)
        TRACE(0, key.first) << static_cast<const void *>(thread) << "reference to Control thread object has been deleted";
    else
        TRACE(0, key.first) << static_cast<const void *>(thread) << "reference to RFB thread object" << "has been deleted";
    registry.erase(it);
    return true;
}

// Registers the thread found through sender(), so it has to be invoked by a signal. It also
// creates the phone's SessionsView row, with an empty Description that updateDescription() later
// fills with application ids.
void CTcpServer::slt_CtrlSessionCreated(const QString &sessionID, const QString &Hwid)
{
    auto *thread = qobject_cast<CTcpThread *>(sender());
    if (!insertEntry(controlSessions, controlSessionsMutex, {sessionID, Hwid}, thread, "reference to Control object"))
        TRACE_W(1, sessionID) << "Unable to create a reference to Control thread object";
    {
        QMutexLocker lock(&dbMutex);
        PreparedQuery query(sessionsDb(), QStringLiteral("INSERT INTO SessionsView (rType, StartTime, SessionId, hwid, Description) "
                                                         "VALUES (:rType, :StartTime, :SessionId, :hwid, :Description)"));
        query->bindValue(QStringLiteral(":rType"), 0);
        query->bindValue(QStringLiteral(":StartTime"),
                         QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz")));
        query->bindValue(QStringLiteral(":SessionId"), sessionID);
        query->bindValue(QStringLiteral(":hwid"), Hwid);
        query->bindValue(QStringLiteral(":Description"), QStringLiteral(""));
        if (!query->exec())
            sqlFailure(sessionID, *query, "Unable to insert data to \"SessionsView\" table");
    }
    scheduleViewUpdate();
}

// An RFB session gets no row of its own: its application id is added to the row with the same
// hwid, which the control session created.
void CTcpServer::slt_ClntSessionCreated(int AppId, const QString &sessionID, const QString &Hwid)
{
    const QString entry = QString::number(AppId);
    auto *thread = qobject_cast<CTcpThread *>(sender());
    if (!insertEntry(rfbSessions, rfbSessionsMutex, {sessionID, Hwid}, thread, "reference to RFB thread object"))
        TRACE_W(1, sessionID) << "Unable to create a reference to RFB thread object";
    updateDescription(Hwid, entry, true);
    scheduleViewUpdate();
}

// Drops the registry entry as soon as the session ends, so lookups stop finding it. The thread
// comes from the session's ownerThread rather than from sender(). The table row stays until
// slt_CtrlSessionDeleted().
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
    removeEntry(controlSessions, controlSessionsMutex, {sessionID, Hwid}, session->ownerThread, true);
}

// The RFB counterpart of slt_CtrlSessionFinished(): only the registry changes, and the application
// id stays in Description until slt_ClntSessionDeleted().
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
    removeEntry(rfbSessions, rfbSessionsMutex, {sessionID, Hwid}, session->ownerThread, false);
}

// The row is deleted whether or not a registry entry was left, because slt_CtrlSessionFinished()
// never touches the table.
void CTcpServer::slt_CtrlSessionDeleted(const QString &sessionID, const QString &Hwid)
{
    TRACE(0, sessionID);
    auto *thread = qobject_cast<CTcpThread *>(sender());
    if (!thread || !removeEntry(controlSessions, controlSessionsMutex, {sessionID, Hwid}, thread, true)) {
        // Usually already removed when the session loop ended.
        if (!thread)
            TRACE_W(1, sessionID) << "Unable to delete the reference to Control thread object";
    }
    {
        QMutexLocker lock(&dbMutex);
        PreparedQuery query(sessionsDb(), QStringLiteral("DELETE FROM SessionsView WHERE SessionId = :SessionId "));
        query->bindValue(QStringLiteral(":SessionId"), sessionID);
        if (!query->exec())
            sqlFailure(sessionID, *query, "Unable to delete data from \"SessionsView\" table");
    }
    scheduleViewUpdate();
}

// Takes the application id out of the phone's row even if the registry entry had already gone.
void CTcpServer::slt_ClntSessionDeleted(int AppId, const QString &sessionID, const QString &Hwid)
{
    const QString entry = QString::number(AppId);
    TRACE(0, sessionID);
    auto *thread = qobject_cast<CTcpThread *>(sender());
    if (!thread || !removeEntry(rfbSessions, rfbSessionsMutex, {sessionID, Hwid}, thread, false)) {
        if (!thread)
            TRACE_W(1, sessionID) << "Unable to delete the reference to RFB thread object";
    }
    updateDescription(Hwid, entry, false);
    scheduleViewUpdate();
}

// Adds or removes one application id in the space-separated Description. With "3 7 " stored,
// adding 9 writes "3 7 9 " and removing 7 writes "3 9 ". Adding an id already there, or removing
// one that is absent, writes nothing. dbMutex is held from the read to the write, otherwise two
// changes could start from the same old list and one would be lost.
void CTcpServer::updateDescription(const QString &Hwid, const QString &entry, bool add)
{
    QMutexLocker lock(&dbMutex);
    QStringList entries;
    {
        PreparedQuery select(sessionsDb(), QStringLiteral("SELECT Description FROM SessionsView WHERE hwid = :hwid "));
        select->bindValue(QStringLiteral(":hwid"), Hwid);
        if (!select->exec()) {
            // Without the current list, writing one would overwrite the phone's.
            sqlFailure(QString(), *select, "Unable to select data from \"SessionsView\" table");
            return;
        }
        if (!select->next())
            return; // the phone has no row: nothing to change
        // The stored text ends with a space, which would yield an empty entry if empty parts were
        // kept.
        entries = select->value(0).toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }
    if (add) {
        if (entries.contains(entry))
            return;
        entries.append(entry);
    } else {
        if (entries.removeAll(entry) == 0)
            return;
    }
    QString text;
    for (const QString &e : qAsConst(entries))
        text += e + QLatin1Char(' ');
    PreparedQuery update(sessionsDb(), QStringLiteral("UPDATE SessionsView SET Description = :Description WHERE hwid = :hwid "));
    update->bindValue(QStringLiteral(":hwid"), Hwid);
    update->bindValue(QStringLiteral(":Description"), text);
    if (!update->exec())
        sqlFailure(QString(), *update, "Unable to update data on \"SessionsView\" table");
}

// True means that at least one RFB session was found and sent a close message, not that it has
// ended. The ids are copied first so that the mutex is not held while the queue works.
bool CTcpServer::closeRfbSessionsOfPhone(const QString &hwid)
{
    QStringList ids;
    {
        QMutexLocker lock(&rfbSessionsMutex);
        for (auto it = rfbSessions.cbegin(); it != rfbSessions.cend(); ++it) {
            if (it.key().second == hwid)
                ids.append(it.key().first);
        }
    }
    for (const QString &id : qAsConst(ids))
        CQueueManager::sendRFBMsg(CQueueItem::make(id, 1, MSG_CLOSERFB));
    return !ids.isEmpty();
}

// Only queues the stop messages and returns without waiting. The result is true even when no
// control session is registered.
bool CTcpServer::stopAllControlSessions()
{
    QStringList ids;
    {
        QMutexLocker lock(&controlSessionsMutex);
        for (auto it = controlSessions.cbegin(); it != controlSessions.cend(); ++it)
            ids.append(it.key().first);
    }
    for (const QString &id : qAsConst(ids))
        CQueueManager::sendControlMsg(CQueueItem::make(id, 0, MSG_STOPCONTROL));
    return true;
}

// The hwid is the second half of the key, so this has to scan. If a phone has several control
// sessions, the one with the lowest session id is returned; if it has none, a null string.
QString CTcpServer::controlSessionIdForHwid(const QString &hwid)
{
    QMutexLocker lock(&controlSessionsMutex);
    for (auto it = controlSessions.cbegin(); it != controlSessions.cend(); ++it) {
        if (it.key().second == hwid)
            return it.key().first;
    }
    return QString();
}

bool CTcpServer::isControlSession(const QString &sessionId)
{
    // Keys sort by session id first: the first key not below (id, "") decides.
    QMutexLocker lock(&controlSessionsMutex);
    // With keys (A, x) and (C, y), looking up A lands on (A, x) and matches, while B lands on (C,
    // y) and is rejected by the id comparison.
    const auto it = controlSessions.lowerBound({sessionId, QString()});
    return it != controlSessions.cend() && it.key().first == sessionId;
}

bool CTcpServer::isRfbSession(const QString &sessionId)
{
    // Keys sort by session id first: the first key not below (id, "") decides.
    QMutexLocker lock(&rfbSessionsMutex);
    // The empty hwid sorts before any other, so the search cannot skip an entry of this session
    // whichever phone it belongs to.
    const auto it = rfbSessions.lowerBound({sessionId, QString()});
    return it != rfbSessions.cend() && it.key().first == sessionId;
}

// A snapshot: sessions may come or go as soon as the lock is released.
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
