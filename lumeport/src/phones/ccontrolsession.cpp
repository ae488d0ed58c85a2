/*
 * Runs a phone's control channel on its own thread. InitializeControlSession must succeed first:
 * it takes the handshake, finds or writes the phone's record, selects its applications, registers
 * the session and sends the list. execControlSession then loops, carrying queued commands to the
 * phone and the phone's status and cookie frames to the applications. appMap ties the two sides
 * together: applications are known here by their ids, the phone knows them by position in its
 * list. Records are shared through the database under dbMutex, the live lists through phoneLists
 * under its own mutex.
 */
#include "ccontrolsession.h"

#include "byteorder.h"
#include "catalogcache.h"
#include "cappclient.h"
#include "cappmanager.h"
#include "cqueuemanager.h"
#include "ctcpserver.h"
#include "ctcpthread.h"
#include "database.h"
#include "groupcommit.h"
#include "localclock.h"
#include "phonecredentials.h"
#include "preparedquery.h"
#include "readconnection.h"
#include "startup.h"
#include "text8bit.h"
#include "threaddatabase.h"
#include "trace.h"
#include "xmldomparsercfg.h"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <utility>

using namespace ControlProtocol;

// Milliseconds. The loop loads it afresh for each wait, so a new value takes effect from the next
// wait on; atomic because sessions on several threads read it.
QAtomicInt CControlSession::passWaitMs(1000);

namespace {
// Application lists of the live control sessions, by session id.
QHash<QString, QList<int>> phoneLists;
// Guards phoneLists, which each session changes from its own thread while others may be asking
// phoneListHolds.
QMutex phoneListsMutex;

QSqlDatabase localDb()
{
    return threadDatabase(QStringLiteral("local_db"));
}

// The phones' records, written in batches by whichever phone thread comes first.
GroupCommit &phoneRecords()
{
    // Built on first use, which C++ makes safe when several phone threads arrive together. It is
    // given the same dbMutex that UpdateDnInfo locks, so batched and single writes exclude each
    // other.
    static GroupCommit writer(&dbMutex, localDb);
    return writer;
}

void sqlFailure(const QString &sessionID, const QSqlError &e, const char *message)
{
    TRACE_W(1, sessionID) << QByteArray("driver: ") + to8Bit(e.driverText()) + "database: "
            + to8Bit(e.databaseText());
    TRACE(1, sessionID) << message;
}

void sqlFailure(const QString &sessionID, const QSqlQuery &query, const char *message)
{
    sqlFailure(sessionID, query.lastError(), message);
}

QString now()
{
    return LocalClock::now(LocalClock::Seconds);
}
}

// The finish signal is connected directly, so the listener's slot runs inside the emit, on the
// emitting thread, and has returned before the session goes on with its teardown. Without a thread
// or listener nothing is connected.
CControlSession::CControlSession(QAbstractSocket *sock, CTcpThread *thread)
    : CSession(sock, thread)
{
    TRACE(0, sessionID) << "Socket " << sockDescriptor;
    if (thread && thread->listener())
        connect(this, SIGNAL(sgn_ControlSessionFinished(QObject *, QString, QString)), thread->listener(),
                SLOT(slt_CtrlSessionFinished(QObject *, QString, QString)), Qt::DirectConnection);
}

// Repeats the cleanup at the end of execControlSession for sessions that never got that far, such
// as one whose list could not be sent after its queue was opened. After a normal end both calls do
// nothing: the ticket is 0 and the list is already removed.
CControlSession::~CControlSession()
{
    closeQueue();
    withdrawList();
    TRACE(0, sessionID) << "Control channel closed";
}

// A session that has published no list, or has withdrawn it, gives an empty list and therefore
// false.
bool CControlSession::phoneListHolds(const QString &sessionId, int appId)
{
    QMutexLocker lock(&phoneListsMutex);
    return phoneLists.value(sessionId).contains(appId);
}

// A ticket of 0 means no queue is open. The exchange clears the ticket as it hands it over, so a
// second call cannot close the queue twice.
void CControlSession::closeQueue()
{
    if (m_queueTicket)
        CQueueManager::closeControlQueue(sessionID, std::exchange(m_queueTicket, 0));
}

// Publishes the application ids, not the positions the phone uses for them.
void CControlSession::publishList()
{
    QMutexLocker lock(&phoneListsMutex);
    phoneLists.insert(sessionID, appMap.values());
}

void CControlSession::withdrawList()
{
    QMutexLocker lock(&phoneListsMutex);
    phoneLists.remove(sessionID);
}

// Bit 0 of visibility marks a public cookie, which goes out by signal to whatever
// connectControlSignals has connected. Any other cookie is private and is posted just to the
// running applications on this phone's list; if none of them runs, it reaches nobody.
void CControlSession::forwardCookie(const COOKIE_DATA_HDR &hdr, const QByteArray &data)
{
    eventPosted();
    if (hdr.visibility & 1) {
        emit sgn_ctrlSetCookie(sessionID, hdr, data);
        return;
    }
    const QList<int> listed = appMap.values();
    // Held while the map is walked and its objects are posted to. The calls are queued, so no
    // application's slot runs under this mutex.
    QMutexLocker lock(&CAppManager::appClientsMutex);
    for (auto it = CAppManager::appClients.cbegin(); it != CAppManager::appClients.cend(); ++it) {
        if (listed.contains(it.key()))
            QMetaObject::invokeMethod(it.value(), "slt_ctrlSetCookie", Qt::QueuedConnection, Q_ARG(QString, sessionID),
                                      Q_ARG(COOKIE_DATA_HDR, hdr), Q_ARG(QByteArray, data));
    }
}

// Returns false at the first step that fails. The order matters: the record gives the group that
// the application query needs, and the total size of the rows must be known before the header is
// sent.
bool CControlSession::InitializeControlSession()
{
    TRACE(1, sessionID) << "New Control Session begins";
    Handshake handshake;
    handshake.checkUser = PhoneCredentials::checkUser;
    handshake.checkPassword = PhoneCredentials::checkPassword;
    QByteArray line(LineBufferSize, '\0');
    for (;;) {
        // The buffer is reused for each line; zeroing it keeps the tail of a longer line from
        // showing behind a shorter one.
        line.fill('\0');
        const bool ok = readLine(socket, line);
        // Taken before addLine, which may move on to the next step, so that the traces below refer
        // to the step this line was read for.
        const Handshake::Step step = handshake.step();
        // A failed read is handed over too, with ok false: the loop has no exit of its own for it
        // and ends on Failed or Complete.
        const Handshake::Result r = handshake.addLine(line, ok);
        if (step == Handshake::Hwid && ok)
            TRACE(3, sessionID) << "x-hwid = " << handshake.hwid();
        if (r == Handshake::Failed) {
            if (step == Handshake::Hwid && ok)
                TRACE(3, sessionID) << "Unsupported set type" << handshake.modelNumber();
            else
                TRACE(3, sessionID) << handshake.failure();
            return false;
        }
        if (r == Handshake::Complete)
            break;
    }
    hwid = handshake.hwid();
    m_settype = quint8(handshake.model());

    const bool recorded = CheckSetInfo();
    QList<AppRow> rows;
    // Not tried without a record, since m_group would not have been set by CheckSetInfo. A failure
    // in here is already traced by selectApplications, hence the silent return below.
    const bool selected = recorded && selectApplications(rows);
    if (!recorded) {
        TRACE(2, sessionID) << "CheckSetInfo fails";
        return false;
    }
    if (!selected)
        return false;
    if (rows.isEmpty()) {
        TRACE(2, sessionID) << "Incorrect applications data";
        return false;
    }

    // Before the list leaves: a screen channel that the phone opens as soon
    // as its list arrives must find this session, neither wait for the main
    // thread, which is busy when a building's phones connect together, nor
    // for this thread to run again. A failure from here on unregisters it.
    if (ownerThread) {
        // Logged in: the answer is no longer the phone's handshake. Its
        // screen channel comes as soon as the list arrives, and must not
        // find its own control channel still counted: at the bound an
        // address with two handshakes loses the older one.
        ownerThread->handshakeEnded();
        // Opened before the session is registered, so that whoever finds the session also finds
        // its queue. Without an owner thread the ticket stays 0 and closeQueue has nothing to do.
        m_queueTicket = CQueueManager::openControlQueue(sessionID);
        CTcpServer::registerControlThread(ownerThread, sessionID, hwid);
    }

    // Content-Length covers entries and icons together: entries of 60 and 55 bytes with icons of
    // 900 and 0 bytes make 1015. It must match what the loop below sends.
    qint64 contentLength = 0;
    for (const AppRow &row : qAsConst(rows))
        contentLength += row.entry.size() + row.icon.size();
    const QByteArray header = QByteArray("HTTP/1.0 200 OK\r\nConnection: close\r\nAccept-Ranges: none\r\n"
                                         "Content-Length: ")
            + QByteArray::number(contentLength) + "\r\nContent-Type: text/xml\r\n\r\n";
    if (!send(socket, header)) {
        TRACE(2, sessionID) << "Sending header fails";
        return false;
    }
    for (const AppRow &row : qAsConst(rows)) {
        TRACE(2, sessionID) << row.entry;
        if (!send(socket, row.entry)) {
            TRACE(2, sessionID) << "Sending header fails";
            return false;
        }
        // An empty icon sends nothing; the entry before it has already announced a length of 0.
        if (!row.icon.isEmpty() && !send(socket, row.icon)) {
            TRACE(2, sessionID) << "Sending icon fails";
            return false;
        }
        if (stopRequested())
            break;
    }
    publishList();
    return true;
}

// Fills rows for sending and appMap for later translation in the same pass, so that both have the
// same order. A null group matches no row in SQL; an empty result still returns true here and is
// refused by InitializeControlSession.
bool CControlSession::selectApplications(QList<AppRow> &rows)
{
    // The phone's group as its record holds it: the list is then the same
    // for every phone of its model and group.
    CatalogCache::Rows found;
    QSqlError error;
    if (!CatalogCache::select(QStringLiteral(
            "SELECT A.AppId, A.Img, A.connectionInfo, A.appName, A.LeftSoftkey, A.RightSoftkey, A.StickyApp, "
            "A.DefaultApp FROM Applications A JOIN AppRestriction R ON (A.Id = R.App_Id) JOIN Models M ON "
            "(R.Model_Id = M.Id) JOIN PhoneRestrictions P ON (A.Id = P.App_Id) JOIN AppGroups AG ON "
            "(P.Group_Id = AG.Id) WHERE (M.Id = ?) AND (R.Allowed = 1) AND (AG.Id = ?) ORDER BY A.AppId LIMIT 5"),
            {int(m_settype), m_group}, found, &error)) {
        sqlFailure(sessionID, error, "Unable to select applications data");
        return false;
    }
    int position = 0;
    for (const QVariantList &app : qAsConst(found)) {
        if (stopRequested())
            break;
        AppRow row;
        row.appId = app.at(0).toInt();
        row.icon = app.at(1).toByteArray();
        // Each field is closed by '$'. The last one is the icon's size padded with spaces to four
        // characters, 812 giving " 812$", and tells how many raw bytes follow the entry. A size of
        // more than four digits is not cut.
        row.entry = to8Bit(app.at(2).toString()) + '$' + to8Bit(app.at(3).toString()) + '$'
                + to8Bit(app.at(4).toString()) + '$' + to8Bit(app.at(5).toString()) + '$'
                + QByteArray::number(app.at(6).toInt()) + '$' + QByteArray::number(app.at(7).toInt()) + '$'
                + QByteArray::number(row.icon.size()).rightJustified(4, ' ') + '$';
        // Positions count from 1 in the order of AppId: ids 12, 30 and 47 become 1, 2 and 3. That
        // leaves 0 free to mean "not on the list" in remapApplicationId.
        appMap.insert(++position, row.appId);
        rows.append(row);
    }
    return true;
}

// Searches appMap backwards, from application id to position: with (1, 12) and (2, 30), id 30
// gives 2 and id 99 gives 0 and a warning showing the map. An id listed twice gives the first
// match.
int CControlSession::remapApplicationId(int appId)
{
    for (auto it = appMap.cbegin(); it != appMap.cend(); ++it) {
        if (it.value() == appId)
            return it.key();
    }
    QByteArray map("QMap(");
    for (auto it = appMap.cbegin(); it != appMap.cend(); ++it)
        map += "(" + QByteArray::number(it.key()) + ", " + QByteArray::number(it.value()) + ")";
    map += ")";
    TRACE_W(1, sessionID) << "Mapping of appId = " << appId << "can cause an error " << map;
    return 0;
}

// Sets primeDn and m_group from the phone's record and makes the record if there is none. The
// address is the part of sessionID before its first colon. False means that the locked read or the
// insert failed, and the session cannot go on.
bool CControlSession::CheckSetInfo()
{
    const QString address = sessionID.section(QLatin1Char(':'), 0, 0);
    {
        // A known phone at its known address, as most are when a building's
        // phones come back, needs no write: read beside the other phones.
        ReadConnection reader(QStringLiteral("local_db"));
        PreparedQuery select(reader.database(), QStringLiteral("SELECT * FROM IPSets WHERE (hwid = :hwid)"));
        select->bindValue(QStringLiteral(":hwid"), hwid);
        // A failed read, an unknown phone and a changed address all fall through to the locked
        // path, which reads again and traces its own errors.
        if (select->exec() && select->next()
            && select->value(QStringLiteral("IPAddr")).toString() == address) {
            primeDn = select->value(QStringLiteral("Dn")).toString();
            m_group = select->value(QStringLiteral("Group_Id"));
            return true;
        }
    }
    // Anything else under the SQL lock, read again there: another channel of
    // the same phone may have written its record since. New phones that come
    // together are written together.
    return phoneRecords().run([this, &address](const QSqlDatabase &db) {
        {
            PreparedQuery select(db, QStringLiteral("SELECT * FROM IPSets WHERE (hwid = :hwid)"));
            select->bindValue(QStringLiteral(":hwid"), hwid);
            if (!select->exec()) {
                sqlFailure(sessionID, *select, "Unable to select IPSet data");
                return false;
            }
            if (select->next()) {
                primeDn = select->value(QStringLiteral("Dn")).toString();
                m_group = select->value(QStringLiteral("Group_Id"));
                const QString stored = select->value(QStringLiteral("IPAddr")).toString();
                // The values needed are copied out above, because finish() gives up the result
                // row. It also ends the read before the same table is updated.
                select->finish();
                if (stored != address) {
                    PreparedQuery update(db, QStringLiteral(
                        "UPDATE IPSets SET IPAddr = :IPAddr, UpdateTime = :UpdateTime WHERE (hwid = :hwid)"));
                    update->bindValue(QStringLiteral(":hwid"), hwid);
                    update->bindValue(QStringLiteral(":IPAddr"), address);
                    update->bindValue(QStringLiteral(":UpdateTime"), now());
                    // A failure here is traced but does not refuse the phone: its group and number
                    // were read, and they are what the session needs.
                    if (!update->exec())
                        sqlFailure(sessionID, *update, "Unable to update data in IPSets table");
                }
                return true;
            }
        }
        PreparedQuery insert(db, QStringLiteral(
            "INSERT INTO IPSets(rType, hwid, IPAddr, UpdateTime) VALUES (:rType, :hwid, :IPAddr, :UpdateTime)"));
        insert->bindValue(QStringLiteral(":rType"), int(m_settype));
        insert->bindValue(QStringLiteral(":hwid"), hwid);
        insert->bindValue(QStringLiteral(":IPAddr"), address);
        insert->bindValue(QStringLiteral(":UpdateTime"), now());
        if (!insert->exec()) {
            sqlFailure(sessionID, *insert, "Unable to insert data to IPSets table");
            return false;
        }
        // The group the table gives a new phone.
        PreparedQuery group(db, QStringLiteral("SELECT Group_Id FROM IPSets WHERE (hwid = :hwid)"));
        // Read back in the same run as the insert, which names no Group_Id and so leaves the value
        // to the table.
        group->bindValue(QStringLiteral(":hwid"), hwid);
        if (!group->exec()) {
            sqlFailure(sessionID, *group, "Unable to select IPSet data");
            return false;
        }
        if (group->next())
            m_group = group->value(0);
        return true;
    });
}

// Called for each PrimeDN cookie the phone sends; an empty or unchanged number returns early and
// costs no write. The copy in memory changes first and is used by CMD_ACCEPT_COOKIES even if the
// write fails.
void CControlSession::UpdateDnInfo(const QString &dn)
{
    if (dn.isEmpty() || dn == primeDn)
        return;
    primeDn = dn;
    bool failed = false;
    QSqlError failure;
    {
        QMutexLocker lock(&dbMutex);
        // Declared after the lock, so it is destroyed before the lock is released: the statement
        // is never touched with dbMutex free. That is also why the error is copied out for the
        // trace below.
        PreparedQuery update(localDb(), QStringLiteral("UPDATE IPSets SET Dn = :Dn, UpdateTime = :UpdateTime WHERE (hwid = :hwid)"));
        update->bindValue(QStringLiteral(":hwid"), hwid);
        update->bindValue(QStringLiteral(":Dn"), dn);
        update->bindValue(QStringLiteral(":UpdateTime"), now());
        failed = !update->exec();
        if (failed)
            failure = update->lastError();
    }
    // Traced with the SQL lock free: every phone and the main thread take it,
    // and a trace may wait for the log.
    if (failed)
        sqlFailure(sessionID, failure, "Unable to update data in IPSets table");
}

// Looks at the bytes still unsent in the socket before adding more. Above CommandBacklogLimit the
// command is not written and countOverflow decides the result; a backlog of exactly the limit
// still passes.
bool CControlSession::SendCommand(const control_hdr_t &hdr, const QByteArray &area)
{
    TRACE(2, sessionID) << "Control channel (sent): cmd = " << hdr.cmd;
    const qint64 backlog = socket->bytesToWrite();
    if (backlog > CommandBacklogLimit)
        return countOverflow(backlog);
    countAccepted();
    return writeOut(encodeCommand(hdr, area));
}

bool CControlSession::sendStatusRequest()
{
    control_hdr_t hdr;
    hdr.cmd = CMD_STATUS;
    hdr.status = 7;
    return SendCommand(hdr);
}

// Takes at most one item from the queue. True means the channel is fine, also when the queue was
// empty or the item was dropped. False means a send failed or a stop was received; the caller
// tells these apart by stopCommand.
bool CControlSession::checkQueue()
{
    CQueueItem item;
    if (!CQueueManager::readControlMsg(sessionID, item, m_queueTicket))
        return true;
    // More may be waiting: the next pass must not sleep before it looks.
    wake();
    const QByteArray payload = item.payload();
    const int msg = item.header.Msg;
    TRACE(3, sessionID) << "Received command :" << msg;
    if (item.header.Channel != 0)
        return true;

    control_hdr_t hdr;
    // An appID of 0 names no application, so the header keeps its default appId and the command is
    // sent without translation.
    if (item.header.appID != 0) {
        hdr.appId = remapApplicationId(int(item.header.appID));
        if (hdr.appId == 0) {
            TRACE_W(1, sessionID) << "Command" << msg << "of application" << int(item.header.appID)
                                  << "is not for this phone's list: dropped";
            return true;
        }
    }

    switch (msg) {
    case CMD_OPEN_SPEAKER:
    case CMD_OPEN_MICROPHONE:
    case CMD_CLOSE_SPEAKER:
    case CMD_CLOSE_MICROPHONE:
    case CMD_ACTIVATE_APP:
    case CMD_DEACTIVATE_APP:
    case CMD_OPEN_SPEAKER_PRIORITY:
    case CMD_OPEN_MICROPHONE_PRIORITY:
        hdr.cmd = msg;
        return SendCommand(hdr);
    case CMD_DIAL: {
        // The number and its closing zero byte fit the command area.
        const QByteArray number = payload.left(CommandArea - 1);
        hdr.cmd = msg;
        // Counts the closing zero as well: "12345" gives 6. A longer number was cut above, so the
        // length never exceeds CommandArea.
        hdr.msglen = number.size() + 1;
        return SendCommand(hdr, number);
    }
    case CMD_SET_AUDIO:
        hdr.cmd = msg;
        hdr.msglen = qMin(payload.size(), CommandArea);
        return SendCommand(hdr, audioArea(payload));
    case CMD_UPDATE_SOFTKEYS:
        hdr.cmd = msg;
        hdr.msglen = qMin(payload.size(), CommandArea);
        return SendCommand(hdr, payload.left(128));
    case CMD_STICKY_TIMER: {
        // Text up to its first NUL, as applications send it with its C terminator.
        const int nul = payload.indexOf('\0');
        bool ok = false;
        // Anything that is not a whole number, empty text included, becomes 0 and is still sent,
        // unlike in execControlSession, which skips such an interval.
        int value = QString::fromLatin1(nul < 0 ? payload : payload.left(nul)).trimmed().toInt(&ok);
        if (!ok)
            value = 0;
        // Four bytes, most significant first: 300 is sent as 00 00 01 2C, which is what msglen 4
        // stands for.
        QByteArray area;
        appendBE32(area, quint32(value));
        hdr.cmd = msg;
        hdr.msglen = 4;
        return SendCommand(hdr, area);
    }
    case CMD_ACCEPT_COOKIES:
        // Gives the applications the number already on record, without waiting for the phone to
        // send its cookie.
        if (!primeDn.isEmpty()) {
            const QByteArray value = to8Bit(primeDn);
            COOKIE_DATA_HDR cookie;
            // Takes the public branch of forwardCookie, so the number is not limited to the
            // applications on the list.
            cookie.visibility = 1;
            cookie.origin = 0;
            // The length of "PrimeDN". Name and value are joined without a separator, so the
            // lengths alone divide them: with the value "4021" they are 7 and 4 in 11 bytes.
            cookie.nameLen = 7;
            cookie.valueLen = quint8(value.size());
            forwardCookie(cookie, QByteArray("PrimeDN") + value);
        }
        hdr.cmd = msg;
        return SendCommand(hdr);
    case MSG_RAWCONTROL:
        // Sent as it came, without a command header and outside the backlog check of SendCommand.
        return send(socket, payload);
    case MSG_STOPCONTROL:
        TRACE(1, sessionID) << "\"Stop control session\" command has been received";
        // Set before returning false, so that the loop takes this for a requested end and not for
        // a failed send.
        stopCommand = MSG_STOPCONTROL;
        return false;
    default:
        TRACE(3, sessionID) << "Unknown command" << msg;
        return true;
    }
}

// The cookie is passed on before the number is stored, so the applications do not wait for the
// database write.
void CControlSession::handleCookie(const QByteArray &payload)
{
    const Cookie cookie = parseCookie(payload);
    forwardCookie(cookie.hdr, cookie.data);
    if (cookie.name == "PrimeDN")
        UpdateDnInfo(from8Bit(cookie.value));
    TRACE(2, sessionID) << QByteArray("Recieved Cookie (") + ((cookie.hdr.visibility & 1) ? "Public" : "Private") + ","
            + (cookie.hdr.origin == 1 ? "APP" : "TPS") + ") "
                        << "Name: " << cookie.name << "Value: " << cookie.value;
}

// Acts on status reports and cookies; other commands from the phone are just traced. A frame
// longer than MaxPayload is still handled, with the part that was kept.
void CControlSession::handleFrame(const Frame &frame)
{
    const control_hdr_t &h = frame.hdr;
    TRACE(2, sessionID) << "Control channel (received): cmd = " << h.cmd << "msglen = " << h.msglen
                        << "status = " << h.status << "Cmd Requested =" << h.cmdRequested << "appId =" << h.appId;
    if (frame.declaredLength > MaxPayload)
        TRACE_W(1, sessionID) << "Control frame of" << frame.declaredLength << "bytes: only" << MaxPayload
                              << "kept, the rest dropped";
    if (h.cmd == CMD_STATUS) {
        eventPosted();
        emit sgn_ctrlStatusUpdate(sessionID, h);
    } else if (h.cmd == CMD_SET_COOKIE) {
        handleCookie(frame.payload);
    }
}

// Stops as soon as the input is held, even with whole frames left in the reader. They stay there
// until a later pass of the loop finds them through readyCount.
void CControlSession::handleFrames(FrameReader &reader)
{
    Frame frame;
    while (!inputHeld() && reader.next(frame))
        handleFrame(frame);
    releaseAfterHandling();
}

// One pass takes a queued command first, then new applications, then input from the phone. Returns
// false when a command or read fails on a lost connection or a frame stalls halfway; a stop, or a
// disconnection noticed while waiting, returns true.
bool CControlSession::execControlSession()
{
    TRACE(1, sessionID) << "New Control Session begins";
    control_hdr_t accept;
    accept.cmd = CMD_ACCEPT_COOKIES;
    // The result is not looked at here or for the timer below: a lost connection is found by the
    // loop.
    SendCommand(accept);
    bool ok = false;
    const int interval = stickyTimerInterval().trimmed().toInt(&ok);
    if (ok && interval > 0) {
        control_hdr_t sticky;
        sticky.cmd = CMD_STICKY_TIMER;
        sticky.msglen = 4;
        QByteArray area;
        appendBE32(area, quint32(interval));
        SendCommand(sticky, area);
    }

    // Counts down waits that end without activity, and incoming data does not reset it. If
    // IdlePasses were 3, the fourth quiet wait would send a status request, and after that every
    // third.
    int idle = IdlePasses;
    bool result = true;
    knownAppCount = -1;
    FrameReader reader;
    QElapsedTimer lastData;
    lastData.start();
    char buffer[4096];

    auto connected = [this] { return socket->state() == QAbstractSocket::ConnectedState; };

    while (!stopRequested()) {
        QCoreApplication::processEvents();
        // Must come before the queue is read. A wake that arrives later then stays pending and is
        // seen before the loop sleeps; cleared after the read, it could be lost and its command
        // would wait for the timeout.
        clearWake();
        if (!checkQueue()) {
            // A stop request ends the session before any command queued after it.
            if (stopCommand == MSG_STOPCONTROL)
                break;
            // A command that failed on a live connection does not end the session; the next pass
            // carries on with the queue.
            if (!connected()) {
                result = false;
                break;
            }
            continue;
        }
        if (stopCommand == MSG_STOPCONTROL)
            break;
        // knownAppCount holds the last generation seen, despite its name; signals are connected
        // again when the generation differs.
        const int generation = CAppManager::applicationGeneration();
        if (generation != knownAppCount) {
            knownAppCount = generation;
            CAppManager::connectControlSignals(this);
        }

        if (inputHeld()) {
            // The main thread is behind with this phone's reports: the
            // input waits in the socket until they are handled.
            waitForWake(passWaitMs.loadRelaxed());
            // Time spent holding the input is not the phone's delay, so it must not count towards
            // FrameStallMs.
            lastData.restart();
            continue;
        }
        // Frames left over from a hold come before new reading; otherwise they would lie there
        // until the phone sent more bytes.
        if (reader.readyCount() > 0) {
            handleFrames(reader);
            continue;
        }
        if (socket->bytesAvailable() <= 0) {
            if (wakePending())
                continue;
            if (!waitForActivity(passWaitMs.loadRelaxed())) {
                // Reached with nothing left to read, so what the phone sent before closing has
                // been taken first.
                if (!connected())
                    break;
                // Applies just inside a frame. A phone that is silent between frames may stay so;
                // it gets status requests instead.
                if (reader.inFrame() && lastData.elapsed() > FrameStallMs) {
                    // Reading on from the middle of a frame would lose the framing.
                    TRACE(2, sessionID) << (reader.inHeader() ? "Control channel: Error of reading header"
                                                              : "Control channel: Error of reading data");
                    result = false;
                    break;
                }
                if (idle == 0) {
                    idle = IdlePasses;
                    if (!sendStatusRequest()) {
                        if (!connected()) {
                            result = false;
                            break;
                        }
                        continue;
                    }
                }
                --idle;
                continue;
            }
            // The wait ended without bytes, as a wake does: start over to look at the queue.
            if (socket->bytesAvailable() <= 0)
                continue;
        }

        const qint64 got = socket->read(buffer, sizeof buffer);
        if (got < 0) {
            TRACE(2, sessionID) << "Control channel: Error of reading header";
            if (!connected()) {
                result = false;
                break;
            }
            continue;
        }
        if (got > 0) {
            lastData.restart();
            // A read may end inside a frame or hold several. The reader keeps the unfinished part
            // for the next read, and handleFrames takes the whole ones.
            reader.feed(buffer, int(got));
        }
        // An application may have registered while the loop waited: connect
        // it before the frames that just arrived are passed on.
        if (CAppManager::applicationGeneration() != knownAppCount) {
            knownAppCount = CAppManager::applicationGeneration();
            CAppManager::connectControlSignals(this);
        }
        handleFrames(reader);
    }

    // The phone's screen channels go first, as they depend on this session. The queue is closed
    // last, after the listener's slot has run within the emit.
    CTcpServer::closeRfbSessionsOfPhone(hwid);
    withdrawList();
    emit sgn_ControlSessionFinished(this, sessionID, hwid);
    closeQueue();
    TRACE(1, sessionID) << "exits";
    return result;
}
