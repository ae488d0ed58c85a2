/*
 * Schedules the browser sessions and edits the tables that assign pages to phone numbers. A
 * one-second timer runs slt_RequestsTimeout, which starts waiting browsers, restarts others on
 * idle ticks and writes the status line; slt_SessionDeleted lowers the count it raises. Editing
 * commands reach slt_Add, slt_Edit or slt_Delete, which read the sender's name to choose between
 * URLs and numbers, run a dialog or question and re-read the list. A change of the current URL
 * ends in refreshDns, which reloads its numbers. That method cuts the selection signal while it
 * works, and its exits after that must restore it.
 */
#include "strandviewwindow.h"

#include "browser.h"
#include "database.h"
#include "editdnimpl.h"
#include "editurlimpl.h"
#include "modaldialog.h"
#include "sqltext.h"
#include "strandviewcfg.h"
#include "svsettingsimpl.h"
#include "trace.h"

#include <QNetworkProxy>
#include <QRegularExpressionValidator>
#include <QScopedPointer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {
// The slots treat a button that does not match as belonging to the numbers list, so renaming a URL
// button in the form would send its command there.
bool isNamed(const QObject *button, const char *name)
{
    return button->objectName() == QLatin1String(name);
}
}

StrandviewWindow::StrandviewWindow(QWidget *parent, Qt::WindowFlags flags)
    : mainWdgtImpl(parent, flags)
{
    setupUi(this);
    QVector<int> urlHidden{0};
    for (int column = 3; column < 16; ++column)
        urlHidden << column;
    urlList = new RecordList(IpAddressesView);
    urlList->setColumns(urlHidden, {{1, 100}, {2, 200}});
    dnsList = new RecordList(DnsView);
    dnsList->setColumns({0, 1, 3}, {{2, 100}, {4, 100}, {5, 100}});
    // The pages' proxy is for the web; the server is reached directly.
    serverSocket.setProxy(QNetworkProxy::NoProxy);
    connect(&connectTimer, &QTimer::timeout, this, &StrandviewWindow::slt_timeout);
    connect(&requestsTimer, &QTimer::timeout, this, &StrandviewWindow::slt_RequestsTimeout);

    // Context actions and double clicks act as the clicks of the tool
    // buttons, so every command reaches its slot with a button as sender.
    connect(action_AddUrl, SIGNAL(triggered()), AddButton, SIGNAL(clicked()));
    connect(action_EditUrl, SIGNAL(triggered()), EditButton, SIGNAL(clicked()));
    connect(action_DeleteUrl, SIGNAL(triggered()), DeleteButton, SIGNAL(clicked()));
    connect(IpAddressesView, SIGNAL(doubleClicked(QModelIndex)), EditButton, SIGNAL(clicked()));
    connect(DnsView, SIGNAL(doubleClicked(QModelIndex)), EditButton_2, SIGNAL(clicked()));
    for (QToolButton *b : {EditButton, EditButton_2})
        connect(b, &QToolButton::clicked, this, &StrandviewWindow::slt_Edit);
    for (QToolButton *b : {AddButton, AddButton_2})
        connect(b, &QToolButton::clicked, this, &StrandviewWindow::slt_Add);
    for (QToolButton *b : {DeleteButton, DeleteButton_2})
        connect(b, &QToolButton::clicked, this, &StrandviewWindow::slt_Delete);
    // Only the button searches; Return in the field does not.
    connect(FindButton_1, &QPushButton::clicked, this, &StrandviewWindow::slt_FindUrl);

    IpAddressesView->addAction(action_AddUrl);
    IpAddressesView->addAction(action_EditUrl);
    IpAddressesView->addAction(action_DeleteUrl);
    lineEdit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^\"]{1,}$")), this));

    try {
        initUrlView();
    } catch (...) {
        failOnDatabase(QStringLiteral("strandview.db"));
    }

    // Menu, navigation, About/Settings actions, geometry and tray.
    setupFramework();
    startServerClient();
    // The scheduler writes the status line; the periodic count does not run.
    infoTimer.stop();
    requestsTimer.start(1000);
    startedSessions = 0;
}

StrandviewWindow::~StrandviewWindow()
{
    TRACE(0, "") << "";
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
    // Rebuilt each tick from the live children. The QPointer entries turn null when a browser is
    // deleted, so a start or restart that removes one is caught by the null checks below.
    sessionList.clear();
    for (browser *b : browsers())
        sessionList.append(b);

    int started = 0;
    for (const QPointer<browser> &b : qAsConst(sessionList)) {
        if (started >= SessionsPerTick)
            break;
        if (b && b->sessionState == 0) {
            // Raised before the call, so a session that ends inside startSession lowers a count
            // that already includes it.
            ++startedSessions;
            b->startSession();
            ++started;
        }
    }

    // Restarts wait for ticks that started nothing. The counter advances on those ticks alone, so
    // a round comes at idle ticks 0, 10, 20, which can be more than ten seconds apart; browsers
    // beyond the limit wait for a later round.
    if (!exitFlag && started == 0) {
        const int tick = restartTickCount++;
        if (tick % 10 == 0) {
            // Zero makes the check below pass, so the status line is rewritten in this same tick.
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

    // After a rewrite the counter is 1 and the next ticks read 1, 2, 3, 4 and 5, so the line is
    // rewritten every fifth tick unless a restart round forces it sooner.
    const int labelTick = labelTickCount++;
    if (labelTick % 5 == 0) {
        labelTickCount = 1;
        InfoLabel->setText(tr("Connections amount is %1 (started %2)").arg(sessionList.size()).arg(startedSessions));
    }
}

void StrandviewWindow::slt_SessionDeleted(const QString &sessionId)
{
    --startedSessions;
    mainWdgtImpl::slt_SessionDeleted(sessionId);
}

QDialog *StrandviewWindow::createSettingsDialog()
{
    return new svSettingsImpl(this, Qt::MSWindowsFixedSizeDialogHint);
}

void StrandviewWindow::slt_InfoTimeout()
{
    // The base version is named explicitly, because slt_timeout of this class closes the browsers.
    mainWdgtImpl::slt_timeout();
}

// ---- URLs and their numbers ----

void StrandviewWindow::initUrlView()
{
    urlModel.refresh(QString());
    urlList->setModel(&urlModel);
    // After setModel, which replaces the selection model.
    connectUrlSelection();
    IpAddressesView->selectRow(0);
    IpAddressesView->setFocus(Qt::OtherFocusReason);
}

void StrandviewWindow::connectUrlSelection()
{
    // A view has no selection model before its first model. UniqueConnection lets refreshDns
    // reconnect freely; a doubled connection would load the numbers twice for one move.
    if (QItemSelectionModel *selection = IpAddressesView->selectionModel())
        connect(selection, &QItemSelectionModel::currentRowChanged, this,
                &StrandviewWindow::slt_IpAddressesViewChanged, Qt::UniqueConnection);
}

void StrandviewWindow::disconnectUrlSelection()
{
    if (QItemSelectionModel *selection = IpAddressesView->selectionModel())
        disconnect(selection, &QItemSelectionModel::currentRowChanged, this,
                   &StrandviewWindow::slt_IpAddressesViewChanged);
}

QString StrandviewWindow::urlFilter() const
{
    // Blank text means no filter; other text keeps its outer spaces, so " abc" is searched with
    // the space.
    const QString text = lineEdit->text();
    return text.trimmed().isEmpty() ? QString() : text;
}

void StrandviewWindow::followUrlSelection()
{
    // A re-read clears the current row without a signal: with no URL
    // picked, the numbers of the URL current before (perhaps just deleted)
    // must not stay listed.
    if (IpAddressesView->currentIndex().isValid())
        return;
    // After a failed query the model has no columns and refreshDns would return without touching
    // the old numbers, so they are cleared here. Otherwise row -1 empties the list through a query
    // with a NULL Id and keeps its headings.
    if (urlModel.record().isEmpty())
        dnModel.clear();
    else
        refreshDns(-1, -1);
}

void StrandviewWindow::slt_IpAddressesViewChanged(const QModelIndex &index)
{
    refreshDns(index.row(), 1);
}

// Reloads the numbers of the URL in the given row. Callers pass rowMode 0 after adding, 1 after
// editing or a change of URL, 2 after deleting and -1 when no URL is current; pickAfter gets it
// with the remembered index to choose the row.
void StrandviewWindow::refreshDns(int row, int rowMode)
{
    const QSqlRecord rec = urlModel.record(row);
    // A row out of range still gives the field names, so this catches a model without columns, not
    // row -1.
    if (rec.isEmpty())
        return;
    // Taken before the reset. It still tells the old row number afterwards, but must not be used
    // to read data.
    const QModelIndex remembered = DnsView->currentIndex();
    const bool urlRow = row >= 0 && row < urlModel.rowCount();
    // Without a URL the Id is NULL, which no row matches.
    const QVariant id = urlRow ? QVariant(rec.value(QStringLiteral("Id")).toInt()) : QVariant(QVariant::Int);

    // Stops selection changes from re-entering this method during the refill.
    disconnectUrlSelection();
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("local_db")));
    query.prepare(QStringLiteral("SELECT * FROM DNs WHERE Group_Id = :Group_Id ORDER BY DN, minDN, maxDN "));
    query.bindValue(QStringLiteral(":Group_Id"), id);
    dbMutex.lock();
    dnModel.clear();
    query.exec();
    dnModel.setQuery(query);
    dbMutex.unlock();

    dnModel.setHeaderData(2, Qt::Horizontal, tr("DNs"), Qt::EditRole);
    dnModel.setHeaderData(4, Qt::Horizontal, tr("Range from"), Qt::EditRole);
    dnModel.setHeaderData(5, Qt::Horizontal, tr("Range till"), Qt::EditRole);
    dnsList->setModel(&dnModel);
    dnsList->selectRow(0);

    if (dnModel.lastError().isValid()) {
        TRACE_W(1, "") << sqlFailureText(dnModel.lastError());
        TRACE_W(1, "") << "Error of getting data from \"Dns\" table";
        connectUrlSelection();
        return;
    }
    // A shorter list keeps its first row current.
    dnsList->pickAfter(rowMode, remembered);
    connectUrlSelection();
}

void StrandviewWindow::slt_FindUrl()
{
    urlModel.refresh(urlFilter());
    // A hit loads its numbers through the selection signal; with no match there is no current row,
    // and followUrlSelection empties the numbers list.
    urlList->selectRow(0);
    followUrlSelection();
}

void StrandviewWindow::reloadUrlView(int rowMode)
{
    const QModelIndex remembered = IpAddressesView->currentIndex();
    // An edit or deletion needs the row that was current; an addition does not, so the first URL
    // can be added to an empty list.
    if (rowMode < 0 || rowMode > 2 || (rowMode != 0 && !remembered.isValid()))
        return;
    urlModel.refresh(urlFilter());
    urlList->pickAfter(rowMode, remembered);
    followUrlSelection();
}

void StrandviewWindow::slt_Add()
{
    auto *button = qobject_cast<QToolButton *>(sender());
    if (!button)
        return;
    // EditDnImpl throws a QString; it is caught here because exceptions must not pass through Qt's
    // signal delivery.
    try {
        if (isNamed(button, "AddButton")) {
            QScopedPointer<EditUrlImpl> editor(new EditUrlImpl(this, Qt::WindowFlags(), nullptr));
            if (runModalDialog(editor.data()) == QDialog::Accepted)
                reloadUrlView(0);
        } else {
            const QModelIndex urlIndex = IpAddressesView->currentIndex();
            if (!urlIndex.isValid())
                return;
            const QSqlRecord urlRec = urlModel.record(urlIndex.row());
            QScopedPointer<EditDnImpl> editor(new EditDnImpl(this, Qt::WindowFlags(), &urlRec, nullptr));
            if (runModalDialog(editor.data()) == QDialog::Accepted)
                refreshDns(urlIndex.row(), 0);
        }
    } catch (const QString &text) {
        TRACE_W(1, "") << text;
    }
}

void StrandviewWindow::slt_Edit()
{
    auto *button = qobject_cast<QToolButton *>(sender());
    if (!button)
        return;
    const QModelIndex urlIndex = IpAddressesView->currentIndex();
    // Numbers are listed only for a current URL, and an editor needs one.
    if (!urlIndex.isValid())
        return;
    // A copy of the row, so the editor does not depend on the model while the dialog is open.
    const QSqlRecord urlRec = urlModel.record(urlIndex.row());
    try {
        if (isNamed(button, "EditButton")) {
            QScopedPointer<EditUrlImpl> editor(new EditUrlImpl(this, Qt::WindowFlags(), &urlRec));
            if (runModalDialog(editor.data()) == QDialog::Accepted)
                reloadUrlView(1);
        } else {
            const QModelIndex dnIndex = DnsView->currentIndex();
            if (!dnIndex.isValid())
                return;
            const QSqlRecord rec = dnModel.record(dnIndex.row());
            QScopedPointer<EditDnImpl> editor(new EditDnImpl(this, Qt::WindowFlags(), &urlRec, &rec));
            if (runModalDialog(editor.data()) == QDialog::Accepted)
                refreshDns(urlIndex.row(), 1);
        }
    } catch (const QString &text) {
        TRACE_W(1, "") << text;
    }
}

void StrandviewWindow::slt_Delete()
{
    auto *button = qobject_cast<QToolButton *>(sender());
    if (!button)
        return;
    const QModelIndex urlIndex = IpAddressesView->currentIndex();
    if (!urlIndex.isValid())
        return;
    if (isNamed(button, "DeleteButton")) {
        const QSqlRecord rec = urlModel.record(urlIndex.row());
        // True follows a Yes even when the statement failed, so the list is re-read either way and
        // shows what the table really holds.
        if (EditUrlImpl::DeleteRecord(&rec))
            reloadUrlView(2);
    } else {
        const QModelIndex dnIndex = DnsView->currentIndex();
        if (!dnIndex.isValid())
            return;
        const QSqlRecord rec = dnModel.record(dnIndex.row());
        if (EditDnImpl::DeleteRecord(&rec))
            refreshDns(urlIndex.row(), 2);
    }
}
