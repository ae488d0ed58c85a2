/*
 * Schedules the browser sessions from a timer that ticks once a second: waiting sessions are
 * started first, and sessions marked for a restart get their turn only on ticks that started none.
 * Work per tick is capped so that many sessions do not load at once. The connect timer drives a
 * separate path that closes the sessions.
 */
#include "strandviewwindow.h"

#include "browser.h"
#include "strandviewcfg.h"
#include "svsettingsimpl.h"
#include "trace.h"

#include <QNetworkProxy>

StrandviewWindow::StrandviewWindow(QWidget *parent, Qt::WindowFlags flags)
    : mainWdgtImpl(parent, flags)
{
    setupUi(this);
    // The pages' proxy is for the web; the server is reached directly.
    serverSocket.setProxy(QNetworkProxy::NoProxy);
    connect(&connectTimer, &QTimer::timeout, this, &StrandviewWindow::slt_timeout);
    connect(&requestsTimer, &QTimer::timeout, this, &StrandviewWindow::slt_RequestsTimeout);
    setupFramework();
    startServerClient();
    // The scheduler writes the status line; the periodic count does not run.
    infoTimer.stop();
    requestsTimer.start(1000);
    startedSessions = 0;
}

StrandviewWindow::~StrandviewWindow()
{
    requestsTimer.stop();
    // While the scheduler's count is still here to be lowered.
    qDeleteAll(browsers());
}

QList<browser *> StrandviewWindow::browsers() const
{
    return findChildren<browser *>();
}

void StrandviewWindow::slt_timeout()
{
    const QList<browser *> sessions = browsers();
    TRACE(1, "") << "The Browser widgets objects amounts are " << sessions.size();
    for (browser *b : sessions)
        b->close();
}

void StrandviewWindow::slt_RequestsTimeout()
{
    // Rebuilt from the child widgets at each tick. The QPointers turn null if a session is deleted
    // during the pass, hence the tests before each use.
    sessionList.clear();
    for (browser *b : browsers())
        sessionList.append(b);

    // With 25 sessions waiting in state 0, three ticks start 10, 10 and 5.
    int started = 0;
    for (const QPointer<browser> &b : qAsConst(sessionList)) {
        if (started >= SessionsPerTick)
            break;
        if (b && b->sessionState == 0) {
            ++startedSessions;
            b->startSession();
            ++started;
        }
    }

    // The counter moves only on ticks that started nothing, so restarts come at quiet ticks 0, 10,
    // 20 and so on. Clearing labelTickCount makes the label refresh in the same tick. The "-exit"
    // switch turns restarts off.
    if (!exitFlag && started == 0) {
        const int tick = restartTickCount++;
        if (tick % 10 == 0) {
            labelTickCount = 0;
            int restarted = 0;
            for (const QPointer<browser> &b : qAsConst(sessionList)) {
                if (restarted >= SessionsPerTick)
                    break;
                if (b && b->sessionState == 2) {
                    b->restart();
                    ++restarted;
                }
            }
        }
    }

    // A refresh leaves the counter at 1; the next four ticks see 1 to 4 and the fifth sees 5, so
    // the label is written every fifth tick.
    const int labelTick = labelTickCount++;
    if (labelTick % 5 == 0) {
        labelTickCount = 1;
        InfoLabel->setText(tr("Connections amount is %1 (started %2)").arg(sessionList.size()).arg(startedSessions));
    }
}

void StrandviewWindow::slt_SessionDeleted(const QString &sessionId)
{
    // Balances the increment made when the scheduler started the session.
    --startedSessions;
    mainWdgtImpl::slt_SessionDeleted(sessionId);
}

QDialog *StrandviewWindow::createSettingsDialog()
{
    return new svSettingsImpl(this, Qt::MSWindowsFixedSizeDialogHint);
}
