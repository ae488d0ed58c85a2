/*
 * Drives the main window: it starts the two listeners, shows sessions, applications, groups and
 * phones, and hides to the tray when minimised. The constructor wires the form, restores the
 * window settings, loads the data, starts the servers, then fills the groups and builds the tray
 * icon. Slots shared by several actions or buttons tell them apart by the sender's object name.
 * Editing slots run a dialog and reload the view with a mode number that picks the row to select:
 * 1 after adding, 2 after editing, 3 after deleting. Queries issued directly here run under
 * dbMutex, and failed reloads travel as a thrown bool.
 */
#include "mainwindowimpl.h"

#include "cappmanager.h"
#include "confirmquestion.h"
#include "criticalbox.h"
#include "ctcpserver.h"
#include "database.h"
#include "editappimpl.h"
#include "editgroupimpl.h"
#include "editsetsimpl.h"
#include "helpwindowimpl.h"
#include "logwriter.h"
#include "posinwindow.h"
#include "senderdialogimpl.h"
#include "settingsimpl.h"
#include "sqlerrortext.h"
#include "startup.h"
#include "trace.h"
#include "trayactivation.h"
#include "ui_about.h"
#include "xmldomparsercfg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QRegExpValidator>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <memory>

namespace {
// QSettings cannot be copied, so returning one by value relies on C++17 building it directly in
// the caller's variable. helpWindowImpl opens the same store, so the key names used here and there
// must stay distinct.
QSettings windowSettings()
{
    return QSettings(QStringLiteral("Varnholt"), QStringLiteral("Lumeport"));
}
} // namespace

MainWindowImpl::MainWindowImpl(QWidget *parent, Qt::WindowFlags f)
    : QMainWindow(parent, f)
{
    // Registers the compiled-in resources, which a linker may otherwise leave out when they sit in
    // a static library. It comes before setupUi() so that the form can already load its icons.
    Q_INIT_RESOURCE(lumeport);
    setupUi(this);

    // Several of these slots serve more than one sender and compare objectName() with fixed
    // strings. Renaming such an action, button or check box in the form still compiles but makes
    // its slot do nothing or take another branch.
    connect(action_About, &QAction::triggered, this, &MainWindowImpl::slotAbout);
    connect(actionAbout_Qt, &QAction::triggered, this, &MainWindowImpl::slotAbout);
    connect(action_Settings, &QAction::triggered, this, &MainWindowImpl::slotSettings);
    connect(actionShow_Sessions, &QAction::triggered, this, &MainWindowImpl::slt_UpdateSessionView);
    connect(action_Help, &QAction::triggered, this, &MainWindowImpl::slt_Help);
    connect(ControlView, &QWidget::customContextMenuRequested, this, &MainWindowImpl::customContextMenuHandler);
    connect(AppView, &QWidget::customContextMenuRequested, this, &MainWindowImpl::customContextMenuHandler);
    connect(PhonesSqlView, &QWidget::customContextMenuRequested, this, &MainWindowImpl::customContextMenuHandler);
    connect(actionSend_ClntMsg, &QAction::triggered, this, &MainWindowImpl::slt_SendCustomMsg);
    connect(actionSend_CtrlMsg, &QAction::triggered, this, &MainWindowImpl::slt_SendCustomMsg);
    connect(actionClose_CtrlSession, &QAction::triggered, this, &MainWindowImpl::slt_SendCustomMsg);
    connect(EditButton, &QToolButton::clicked, this, &MainWindowImpl::slt_EditApplication);
    connect(EditButton_2, &QToolButton::clicked, this, &MainWindowImpl::slt_EditGroup);
    connect(AddButton, &QToolButton::clicked, this, &MainWindowImpl::slt_AddApplication);
    connect(AddButton_2, &QToolButton::clicked, this, &MainWindowImpl::slt_AddGroup);
    connect(DeleteButton, &QToolButton::clicked, this, &MainWindowImpl::slt_DeleteApplication);
    connect(DeleteButton_2, &QToolButton::clicked, this, &MainWindowImpl::slt_DeleteGroup);
    connect(DeleteButton_3, &QToolButton::clicked, this, &MainWindowImpl::slt_ContextMenu);
    connect(EditButton_3, &QToolButton::clicked, this, &MainWindowImpl::slt_ContextMenu);
    connect(AppSqlView, &QTableView::doubleClicked, this, &MainWindowImpl::slt_EditApplication);
    connect(GroupSqlView, &QTableView::doubleClicked, this, &MainWindowImpl::slt_EditGroup);
    connect(&m_StatusTimer, &QTimer::timeout, this, &MainWindowImpl::slt_timeout);
    connect(HwIdEdit, &QLineEdit::returnPressed, this, &MainWindowImpl::slt_FindPhones);
    connect(DnEdit, &QLineEdit::returnPressed, this, &MainWindowImpl::slt_FindPhones);
    connect(IpEdit, &QLineEdit::returnPressed, this, &MainWindowImpl::slt_FindPhones);
    connect(checkBox_1, &QCheckBox::toggled, this, &MainWindowImpl::slt_toggled);
    connect(checkBox_2, &QCheckBox::toggled, this, &MainWindowImpl::slt_toggled);
    connect(FindButton_1, &QPushButton::clicked, this, &MainWindowImpl::slt_FindPhones);
    connect(NextButton, &QToolButton::clicked, this, &MainWindowImpl::slt_Navigate);
    connect(PriorButton, &QToolButton::clicked, this, &MainWindowImpl::slt_Navigate);
    connect(actionDelete_record, &QAction::triggered, this, &MainWindowImpl::slt_DeleteIPset);
    connect(actionDelete_records, &QAction::triggered, this, &MainWindowImpl::slt_DeleteIPset);
    connect(actionEdit_all_records, &QAction::triggered, this, &MainWindowImpl::slt_EditIPSets);
    connect(actionEdit_record, &QAction::triggered, this, &MainWindowImpl::slt_EditIPSet);

    translateMenus();
    readWindowSettings();
    tabWidget->setCurrentIndex(0);

    // A port of 0 stands for a setting that is not a usable port; startTcpServers() reports it
    // instead of listening. Both values are read only here, so a changed setting takes effect at
    // the next start.
    m_SrvPort = portValue(SrvPort);
    m_AppPort = portValue(AppPort);
    // InitializeData() throws false when the application or phone list cannot be loaded, and the
    // program then ends. A port that cannot be opened is no exception: startTcpServers() returns
    // false and the window stays up with the reason in the status bar.
    try {
        InitializeData();
        if (startTcpServers())
            statusbar->showMessage(tr("Ready"), 30000);
        m_StatusTimer.setInterval(5000);
        m_StatusTimer.start();
    } catch (...) {
        showCriticalBox(tr("Database error..."), tr("file <b>%1</b> error").arg(QStringLiteral("lumeport.db")), nullptr,
                        QMessageBox::Ok);
        abortWithLinesWritten();
    }

    refreshGroup(0);

    // A double quote never reaches the phones filter.
    const QRegExp noQuote(QStringLiteral("[^\"]{1,}$"));
    // The pattern needs at least one character, so an empty field is not acceptable input and
    // QLineEdit does not emit returnPressed for it. After clearing a field the search is started
    // with FindButton_1.
    HwIdEdit->setValidator(new QRegExpValidator(noQuote, this));
    DnEdit->setValidator(new QRegExpValidator(noQuote, this));
    IpEdit->setValidator(new QRegExpValidator(noQuote, this));

    // Comes last, so show and state events that arrive earlier find no tray icon or tray actions;
    // setVisible() and changeEvent() test for that.
    createTrayIcon();
}

// Both servers are children of the window, so Qt would delete them by itself, but only in the
// QObject base destructor, after members such as the models are gone. Deleting them here ends them
// while the window is still whole, and a deleted child removes itself from its parent, so nothing
// is deleted twice.
MainWindowImpl::~MainWindowImpl()
{
    delete m_AppManager;
    m_AppManager = nullptr;
    // Stops listening and waits for the phone threads.
    delete m_TcpServer;
    m_TcpServer = nullptr;
}

// Empties the SessionsView table of rows left from an earlier run, then fills the views. A failed
// delete is only traced, while a failed application or phone list throws false to the constructor.
// The block around the delete releases dbMutex before slt_UpdateSessionView() takes it again.
void MainWindowImpl::InitializeData()
{
    {
        QMutexLocker lock(&dbMutex);
        QSqlQuery query(QSqlDatabase::database(QStringLiteral("sessions_db")));
        if (!query.exec(QStringLiteral("DELETE FROM SessionsView"))) {
            TRACE_W(1, "") << sqlErrorText(query.lastError());
            TRACE(1, "") << "Unable to delete data from \" SessionsView\" table";
        }
    }

    AppView->setModel(&m_AppModel);
    AppView->setColumnWidth(0, 132);
    AppView->setColumnWidth(1, 76);
    AppView->setColumnWidth(2, 96);
    AppView->setColumnWidth(3, 182);

    if (!m_AppSqlModel.refresh())
        throw false;
    AppSqlView->setModel(&m_AppSqlModel);
    AppSqlView->setColumnHidden(0, true);
    AppSqlView->resizeColumnsToContents();
    // The view has a selection model to connect to only once setModel() has run. The connection
    // precedes selectRow() so that selecting row 0 also loads that application's restrictions.
    connect(AppSqlView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &MainWindowImpl::slt_AppSqlViewChanged, Qt::UniqueConnection);
    selectRow(AppSqlView, 0);

    if (!findPhones())
        throw false;
    slt_UpdateSessionView();
}

// Replaces both listeners, deleting any earlier ones first so that their ports are free again. The
// result speaks for the phone server alone: an applications listener that fails is traced and the
// start goes on.
bool MainWindowImpl::startTcpServers()
{
    delete m_AppManager;
    m_AppManager = new CAppManager(this);
    if (m_AppPort == 0) {
        TRACE_W(1, "") << tr("Unable to start Applications manager: %1\n")
                              .arg(tr("the port \"%1\" is not between 1 and 65535").arg(AppPort));
    } else if (!m_AppManager->listen(QHostAddress::AnyIPv4, quint16(m_AppPort))) {
        TRACE_W(1, "") << tr("Unable to start Applications manager: %1\n").arg(m_AppManager->errorString());
    } else {
        TRACE(1, "") << tr("Applications manager is running ") << m_AppManager->serverAddress().toString()
                     << tr(" port: ") << m_AppManager->serverPort();
    }

    delete m_TcpServer;
    m_TcpServer = new CTcpServer(this);
    QString error;
    if (m_SrvPort == 0)
        error = tr("the port \"%1\" is not between 1 and 65535").arg(SrvPort);
    else if (!m_TcpServer->listen(QHostAddress::AnyIPv4, quint16(m_SrvPort)))
        error = m_TcpServer->errorString();
    if (!error.isEmpty()) {
        const QString msg = tr("Unable to start TCP server: %1.").arg(error);
        statusbar->showMessage(msg);
        TRACE_W(1, "") << msg;
        return false;
    }
    TRACE(1, "") << tr("TCP server is running ") << m_TcpServer->serverAddress().toString() << tr(" port: ")
                 << m_TcpServer->serverPort();
    return true;
}

void MainWindowImpl::translateMenus()
{
    menu_File->setTitle(tr("&File"));
    action_Settings->setText(tr("&Settings ..."));
    menu_Language->setTitle(tr("&Language"));
    action_English->setText(tr("&English"));
    action_Russian->setText(tr("&Russian"));
    action_Quit->setText(tr("&Quit"));
    menu_Actions->setTitle(tr("&Plug-ins"));
    menu_Help->setTitle(tr("&Help"));
}

void MainWindowImpl::readWindowSettings()
{
    QSettings settings = windowSettings();
    const QPoint pos = settings.value(QStringLiteral("winPos"), QPoint(20, 20)).toPoint();
    const QSize size = settings.value(QStringLiteral("winSize"), QSize(741, 570)).toSize();
    const bool showSessions = settings.value(QStringLiteral("ShowSessions"), true).toBool();
    move(pos);
    resize(size);
    // setChecked() emits toggled but not triggered, the signal wired to slt_UpdateSessionView(),
    // so no query runs before InitializeData() has prepared the table.
    actionShow_Sessions->setChecked(showSessions);
}

void MainWindowImpl::writeWindowSettings()
{
    QSettings settings = windowSettings();
    settings.setValue(QStringLiteral("winPos"), pos());
    settings.setValue(QStringLiteral("winSize"), size());
    settings.setValue(QStringLiteral("ShowSessions"), actionShow_Sessions->isChecked());
}

void MainWindowImpl::slotSettings()
{
    settingsImpl dialog(this, Qt::MSWindowsFixedSizeDialogHint);
    // The note is left out without a display, where nobody could close its modal box.
    if (dialog.exec() != QDialog::Accepted || isHeadless())
        return;
    QMessageBox box(QMessageBox::Information, tr("Information :"),
                    tr("You should restart the application to have an effect"), QMessageBox::Ok, this,
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.exec();
}

// The question is asked when there is a display or an installed answerer. With neither,
// confirmQuestion() would answer no and the window could never be closed, so it is skipped.
// Settings are written only once the quit is certain.
void MainWindowImpl::closeEvent(QCloseEvent *event)
{
    // Without a display no one can answer, and a quit asked for is a quit.
    if ((!isHeadless() || hasQuestionAnswerer()) && !confirmQuestion(this, tr("Do you want to quit"))) {
        event->ignore();
        return;
    }
    writeWindowSettings();
    event->accept();
    // Closing one widget may destroy others, for instance help windows that delete themselves or
    // children of a closed window. The QPointers turn null in that case, so the second loop skips
    // what is gone. This window is left out because it is already closing.
    QList<QPointer<QWidget>> widgets;
    for (QWidget *w : QApplication::allWidgets())
        if (w && w != this)
            widgets << w;
    for (const QPointer<QWidget> &w : qAsConst(widgets))
        if (w)
            w->close();
}

// ---- sessions monitor ----

void MainWindowImpl::slt_UpdateSessionView()
{
    // Row and column are kept because the reload drops the view's selection. They are restored by
    // position, not by session: if the session in row 2 ends while row 5 is selected, the
    // selection afterwards rests on the session that was in row 6.
    const QModelIndex current = ControlView->currentIndex();
    const int row = current.row();
    const int column = current.column();
    TRACE(2, "");
    if (actionShow_Sessions->isChecked()) {
        QMutexLocker lock(&dbMutex);
        m_SessionsModel.setQuery(QStringLiteral("SELECT * FROM SessionsView WHERE rType = 0 "),
                                 QSqlDatabase::database(QStringLiteral("sessions_db")));
        // QSqlQueryModel loads large results in portions. Fetching them all here keeps later
        // scrolling from reading the database outside the lock.
        while (m_SessionsModel.canFetchMore())
            m_SessionsModel.fetchMore();
        lock.unlock();
        if (m_SessionsModel.lastError().isValid()) {
            TRACE_W(1, "") << sqlErrorText(m_SessionsModel.lastError());
            TRACE_W(1, "") << "Error of getting data from \"SessionsView\" table";
        }
    } else {
        // With the monitor switched off the view is given an empty model, and the header and
        // column calls below have no effect.
        m_SessionsModel.clear();
    }
    m_SessionsModel.setHeaderData(2, Qt::Horizontal, tr("Start Time"), Qt::EditRole);
    m_SessionsModel.setHeaderData(3, Qt::Horizontal, tr("Session ID"), Qt::EditRole);
    m_SessionsModel.setHeaderData(4, Qt::Horizontal, tr("Hardware ID"), Qt::EditRole);
    m_SessionsModel.setHeaderData(5, Qt::Horizontal, tr("Application IDs"), Qt::EditRole);
    ControlView->setModel(&m_SessionsModel);
    ControlView->setColumnHidden(0, true);
    ControlView->setColumnHidden(1, true);
    ControlView->setColumnWidth(2, 132);
    ControlView->setColumnWidth(3, 128);
    ControlView->setColumnWidth(4, 128);
    ControlView->setColumnWidth(5, 182);
    if (current.isValid() && row < m_SessionsModel.rowCount()) {
        ControlView->setCurrentIndex(m_SessionsModel.index(row, column));
        ControlView->selectRow(row);
    }
}

void MainWindowImpl::slt_UpdateAppView()
{
    TRACE(2, "");
    QMap<int, CAppClient *> copy;
    {
        QMutexLocker lock(&CAppManager::appClientsMutex);
        copy = CAppManager::appClients;
    }
    m_AppModel.setAppMap(copy);
}

// Offers the actions that fit the view that was clicked. The session and application views have
// entries only in debug mode; otherwise their menu stays empty and is not shown. The position
// arrives in viewport coordinates, so it is mapped through viewport() and not through the view.
void MainWindowImpl::customContextMenuHandler(const QPoint &pos)
{
    auto *view = qobject_cast<QTableView *>(sender());
    if (!view)
        return;
    QMenu menu(view);
    if (debugMode) {
        if (view == ControlView) {
            menu.addAction(actionClose_CtrlSession);
            menu.addAction(actionSend_CtrlMsg);
            menu.addSeparator();
            menu.addAction(actionClose_ClntSession);
            menu.addAction(actionSend_ClntMsg);
        } else if (view == AppView) {
            menu.addAction(actionClose_App);
            menu.addAction(actionSend_AppMsg);
        }
    }
    if (view == PhonesSqlView) {
        menu.addAction(actionEdit_record);
        menu.addSeparator();
        menu.addAction(actionEdit_all_records);
    }
    if (!menu.actions().isEmpty() && !isHeadless())
        menu.exec(view->viewport()->mapToGlobal(pos));
}

void MainWindowImpl::slt_SendCustomMsg()
{
    QSettings settings = windowSettings();
    auto *action = qobject_cast<QAction *>(sender());
    if (!action) {
        TRACE_W(1, "") << "type cast error";
        return;
    }
    // Hand-made messages to phones are a debugging tool.
    if (!debugMode) {
        TRACE_W(1, "") << "Custom messages need the switch -d";
        return;
    }
    const QModelIndex current = ControlView->currentIndex();
    // A channel of -1 means that no message can be composed, because no session row is current or
    // the action is unknown. The pairs of channel and purpose are 1 and 0 for actionSend_ClntMsg,
    // 0 and 0 for actionSend_CtrlMsg, and 0 and 1 for actionClose_CtrlSession.
    int channel = -1;
    int purpose = 0;
    if (current.isValid()) {
        const QString name = action->objectName();
        if (name == QLatin1String("actionSend_ClntMsg"))
            channel = 1;
        else if (name == QLatin1String("actionSend_CtrlMsg"))
            channel = 0;
        else if (name == QLatin1String("actionClose_CtrlSession"))
            channel = 0, purpose = 1;
    }
    if (channel < 0) {
        TRACE_W(1, "") << "Unable to create Sender Dialog";
        return;
    }
    SenderDialogImpl dialog(this, Qt::WindowFlags(), channel, purpose);
    // Used until a position has been stored. For a window at x = 100 that is 800 wide and a dialog
    // 400 wide, x becomes 100 + (800 - 400) / 2 = 300.
    const QPoint centre(x() + (width() - dialog.width()) / 2, y() + (height() - dialog.height()) / 2);
    const QPoint pos = settings.value(QStringLiteral("SenderDialogPos"), centre).toPoint();
    const QSize size = settings.value(QStringLiteral("SenderDialogSize"), dialog.size()).toSize();
    dialog.lineEdit_1->setText(m_SessionsModel.record(current.row()).value(QStringLiteral("SessionId")).toString());
    dialog.move(pos);
    dialog.resize(size);
    dialog.exec();
    // Stored however the dialog was left, since the result of exec() is not looked at.
    settings.setValue(QStringLiteral("SenderDialogPos"), dialog.pos());
    settings.setValue(QStringLiteral("SenderDialogSize"), dialog.size());
}

// ---- applications register and groups ----

void MainWindowImpl::selectRow(QTableView *view, int row)
{
    // Rows outside the model are ignored, which callers rely on: they pass row - 1 or row + 1
    // without testing for the first or last row, and the selection then stays as it is.
    if (!view->model() || row < 0 || row >= view->model()->rowCount())
        return;
    view->selectRow(row);
}

void MainWindowImpl::slt_AppSqlViewChanged(const QModelIndex &current)
{
    // An invalid index arrives when the view loses its current row, for example while its model is
    // being reset. The id comes from column 0, which the view hides.
    if (!current.isValid())
        return;
    const int id = m_AppSqlModel.record(current.row()).value(0).toInt();
    if (m_RestrSqlModel.refresh(id)) {
        RestrSqlView->setModel(&m_RestrSqlModel);
        RestrSqlView->resizeColumnsToContents();
    }
}

// Runs the query again and throws false if it fails, so callers need a catch for bool. The slot is
// disconnected while the model is attached and connected again afterwards; choosing a row is left
// to the caller.
void MainWindowImpl::reloadApplications()
{
    if (!m_AppSqlModel.refresh())
        throw false;
    if (AppSqlView->selectionModel())
        disconnect(AppSqlView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                   &MainWindowImpl::slt_AppSqlViewChanged);
    AppSqlView->setModel(&m_AppSqlModel);
    AppSqlView->setColumnHidden(0, true);
    AppSqlView->resizeColumnsToContents();
    connect(AppSqlView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &MainWindowImpl::slt_AppSqlViewChanged, Qt::UniqueConnection);
}

// The current index is read before the reload, which would lose it. Mode 1 selects the last row,
// mode 2 the same cell, mode 3 the row above and any other mode none. Deleting row 4 selects row
// 3; deleting row 0 asks for row -1, which selectRow() ignores. Modes 2 and 3 return without
// reloading when no row is current.
void MainWindowImpl::reloadApplicationsView(int mode)
{
    const QModelIndex current = AppSqlView->currentIndex();
    switch (mode) {
    case 1:
        reloadApplications();
        selectRow(AppSqlView, m_AppSqlModel.rowCount() - 1);
        break;
    case 2:
        if (!current.isValid())
            return;
        reloadApplications();
        if (current.row() < m_AppSqlModel.rowCount()) {
            AppSqlView->setCurrentIndex(m_AppSqlModel.index(current.row(), current.column()));
            AppSqlView->selectRow(current.row());
        }
        break;
    case 3:
        if (!current.isValid())
            return;
        reloadApplications();
        selectRow(AppSqlView, current.row() - 1);
        break;
    default:
        reloadApplications();
        break;
    }
}

// Cancelling the dialog changes nothing. After an accepted one the running control sessions are
// stopped before the list is reloaded. The catch also receives the false that reloadApplications()
// throws, so its trace can stem from a failed reload too.
void MainWindowImpl::slt_AddApplication()
{
    try {
        std::unique_ptr<EditAppImpl> dialog(new EditAppImpl(this, Qt::WindowFlags(), nullptr));
        if (dialog->exec() == QDialog::Accepted) {
            CAppManager::stopApplications();
            CTcpServer::stopAllControlSessions();
            reloadApplicationsView(1);
        }
    } catch (bool) {
        TRACE_W(1, "") << "Unable to create EditAppImpl dialog";
    }
}

void MainWindowImpl::slt_EditApplication()
{
    const QModelIndex current = AppSqlView->currentIndex();
    if (!current.isValid())
        return;
    // The dialog gets a pointer to this copy. It is declared outside the try block, so it outlives
    // the dialog, and reloading the model cannot change it.
    const QSqlRecord record = m_AppSqlModel.record(current.row());
    try {
        std::unique_ptr<EditAppImpl> dialog(new EditAppImpl(this, Qt::WindowFlags(), &record));
        if (dialog->exec() == QDialog::Accepted) {
            CAppManager::stopApplications();
            CTcpServer::stopAllControlSessions();
            reloadApplicationsView(2);
        }
    } catch (bool) {
        TRACE_W(1, "") << "Unable to create EditAppImpl dialog";
    }
}

void MainWindowImpl::slt_DeleteApplication()
{
    const QModelIndex current = AppSqlView->currentIndex();
    if (!current.isValid())
        return;
    const QSqlRecord record = m_AppSqlModel.record(current.row());
    // When DeleteRecord() returns false, sessions keep running and the list is not reloaded.
    if (!EditAppImpl::DeleteRecord(&record))
        return;
    CAppManager::stopApplications();
    CTcpServer::stopAllControlSessions();
    try {
        reloadApplicationsView(3);
    } catch (bool) {
        // The model has traced the failed query.
    }
}

// Works like reloadApplicationsView(), but reloads in each mode even with no current row, and any
// mode other than 1 to 3 selects the first group. The slot is disconnected before the model is
// cleared so that it does not run for rows that are vanishing. It is connected again before the
// final selection, which then loads the applications of the chosen group.
void MainWindowImpl::refreshGroup(int mode)
{
    const QModelIndex current = GroupSqlView->currentIndex();
    const int row = current.row();
    const int column = current.column();
    if (GroupSqlView->selectionModel())
        disconnect(GroupSqlView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                   &MainWindowImpl::slt_GroupSqlViewChanged);
    m_GroupSqlModel.clear();
    {
        QMutexLocker lock(&dbMutex);
        m_GroupSqlModel.setQuery(QStringLiteral("SELECT * FROM AppGroups "),
                                 QSqlDatabase::database(QStringLiteral("local_db")));
        while (m_GroupSqlModel.canFetchMore())
            m_GroupSqlModel.fetchMore();
    }
    if (m_GroupSqlModel.lastError().isValid()) {
        TRACE_W(1, "") << sqlErrorText(m_GroupSqlModel.lastError());
        TRACE_W(1, "") << "Error of getting data from \"AppGroups\"";
        return;
    }
    m_GroupSqlModel.setHeaderData(1, Qt::Horizontal, tr("Group name"), Qt::EditRole);
    GroupSqlView->setModel(&m_GroupSqlModel);
    // The table and the combo box share one model, so a row number means the same group in both.
    // findPhones() depends on this when it turns the combo box's row into a group id.
    GroupsComboBox->setModel(&m_GroupSqlModel);
    GroupsComboBox->setModelColumn(1);
    GroupSqlView->setColumnHidden(0, true);
    GroupSqlView->setColumnHidden(2, true);
    GroupSqlView->setColumnWidth(1, 200);
    connect(GroupSqlView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &MainWindowImpl::slt_GroupSqlViewChanged, Qt::UniqueConnection);

    switch (mode) {
    case 1:
        selectRow(GroupSqlView, m_GroupSqlModel.rowCount() - 1);
        break;
    case 2:
        if (current.isValid() && row < m_GroupSqlModel.rowCount()) {
            GroupSqlView->setCurrentIndex(m_GroupSqlModel.index(row, column));
            GroupSqlView->selectRow(row);
        }
        break;
    case 3:
        if (current.isValid())
            selectRow(GroupSqlView, row - 1);
        break;
    default:
        selectRow(GroupSqlView, 0);
        break;
    }
}

void MainWindowImpl::slt_GroupSqlViewChanged(const QModelIndex &current)
{
    if (!current.isValid())
        return;
    const int id = m_GroupSqlModel.record(current.row()).value(QStringLiteral("Id")).toInt();
    m_GroupAppsModel.clear();
    {
        QMutexLocker lock(&dbMutex);
        QSqlQuery query(QSqlDatabase::database(QStringLiteral("local_db")));
        query.prepare(QStringLiteral("SELECT A.appName FROM PhoneRestrictions P JOIN Applications A "
                                     "ON (P.App_Id = A.Id) WHERE Group_Id = :Group_Id ORDER BY AppId "));
        query.bindValue(QStringLiteral(":Group_Id"), id);
        // The result is not tested here: setQuery() takes over the error of a failed query, and
        // lastError() reports it at the end of the method.
        query.exec();
        m_GroupAppsModel.setQuery(query);
        while (m_GroupAppsModel.canFetchMore())
            m_GroupAppsModel.fetchMore();
    }
    m_GroupAppsModel.setHeaderData(0, Qt::Horizontal, tr("Application name"), Qt::EditRole);
    AppSqlView_2->setModel(&m_GroupAppsModel);
    AppSqlView_2->setColumnWidth(0, 200);
    selectRow(AppSqlView_2, 0);
    if (m_GroupAppsModel.lastError().isValid()) {
        TRACE_W(1, "") << sqlErrorText(m_GroupAppsModel.lastError());
        TRACE_W(1, "") << "Error of getting data from \"AppRestriction\"";
    }
}

void MainWindowImpl::slt_AddGroup()
{
    try {
        std::unique_ptr<EditGroupImpl> dialog(new EditGroupImpl(this, Qt::WindowFlags(), nullptr));
        // Adding a group leaves running sessions alone, unlike editing or deleting one.
        if (dialog->exec() == QDialog::Accepted)
            refreshGroup(1);
    } catch (bool) {
        TRACE_W(1, "") << "Unable to create EditGroupImpl dialog";
    }
}

void MainWindowImpl::slt_EditGroup()
{
    const QModelIndex current = GroupSqlView->currentIndex();
    if (!current.isValid())
        return;
    const QSqlRecord record = m_GroupSqlModel.record(current.row());
    try {
        std::unique_ptr<EditGroupImpl> dialog(new EditGroupImpl(this, Qt::WindowFlags(), &record));
        if (dialog->exec() == QDialog::Accepted) {
            CTcpServer::stopAllControlSessions();
            refreshGroup(2);
        }
    } catch (bool) {
        TRACE_W(1, "") << "Unable to create EditGroupImpl dialog";
    }
}

void MainWindowImpl::slt_DeleteGroup()
{
    const QModelIndex current = GroupSqlView->currentIndex();
    if (!current.isValid())
        return;
    const QSqlRecord record = m_GroupSqlModel.record(current.row());
    // Sessions are stopped only after a successful delete, while the list is read again in either
    // case.
    if (EditGroupImpl::DeleteRecord(&record))
        CTcpServer::stopAllControlSessions();
    refreshGroup(3);
}

// ---- phones tab ----

bool MainWindowImpl::findPhones()
{
    // Each condition is set only when its field is filled or its box is ticked. Trimming serves
    // only to detect blank input; the text itself is passed on as typed.
    PhoneFilter filter;
    if (!HwIdEdit->text().trimmed().isEmpty()) {
        filter.hasHwid = true;
        filter.hwid = HwIdEdit->text();
    }
    if (checkBox_1->isChecked()) {
        // A ticked box with a blank number sets hasDn and leaves dn empty, which the model can
        // tell apart from an unticked box.
        filter.hasDn = true;
        if (!DnEdit->text().trimmed().isEmpty())
            filter.dn = DnEdit->text();
    }
    if (!IpEdit->text().trimmed().isEmpty()) {
        filter.hasIp = true;
        filter.ip = IpEdit->text();
    }
    if (checkBox_2->isChecked()) {
        filter.hasGroup = true;
        const int row = GroupsComboBox->currentIndex();
        // Column 0 holds the group's id. Without a chosen entry the row is -1 and the id falls
        // back to 0, as it does while the groups are not loaded yet.
        filter.groupId = row >= 0 ? m_GroupSqlModel.index(row, 0).data().toInt() : 0;
    }
    if (!m_PhoneSqlModel.refresh(filter))
        return false;
    PhonesSqlView->setModel(&m_PhoneSqlModel);
    PhonesSqlView->setColumnHidden(0, true);
    // Entry c - 1 belongs to column c, since column 0 is hidden. The loop's bound of 6 must match
    // the number of entries.
    const int widths[] = {132, 60, 60, 100, 100, 132};
    for (int c = 1; c <= 6; ++c)
        PhonesSqlView->setColumnWidth(c, widths[c - 1]);
    selectRow(PhonesSqlView, 0);
    return true;
}

void MainWindowImpl::slt_FindPhones()
{
    // A failed search leaves the list empty; the model has traced why.
    findPhones();
}

// The row is saved first because findPhones() selects row 0. Mode 3 then moves to the row above
// and other modes to the same row. If that row does not exist, selectRow() does nothing and the
// first row stays selected: after deleting row 0 the request for -1 is ignored. A failed search
// throws false.
void MainWindowImpl::reloadPhonesView(int mode)
{
    const QModelIndex current = PhonesSqlView->currentIndex();
    if (!current.isValid())
        return;
    const int row = current.row();
    if (!findPhones())
        throw false;
    selectRow(PhonesSqlView, mode == 3 ? row - 1 : row);
}

// The editor works on the phone model as it currently stands, so whatever findPhones() listed last
// decides which phones it is given.
bool MainWindowImpl::runSetsEditor()
{
    EditSetsImpl dialog(this, Qt::WindowFlags(), &m_PhoneSqlModel, &m_GroupSqlModel);
    return dialog.exec() == QDialog::Accepted;
}

void MainWindowImpl::slt_EditIPSets()
{
    if (!PhonesSqlView->currentIndex().isValid())
        return;
    try {
        if (runSetsEditor()) {
            CTcpServer::stopAllControlSessions();
            reloadPhonesView(2);
        }
    } catch (bool) {
        TRACE_W(1, "") << "Unable to create EditSetsImpl dialog";
    }
}

// Edits one phone with the editor meant for the whole list. It puts the phone's hardware id into
// the search field and searches, so that the list is narrowed to it, and runs the editor. Then it
// restores the old text, searches again and returns to the former row. The other filters stay in
// force throughout, and the list is restored even when the dialog is cancelled, but sessions are
// stopped only when it is accepted.
void MainWindowImpl::slt_EditIPSet()
{
    const QModelIndex current = PhonesSqlView->currentIndex();
    if (!current.isValid())
        return;
    const int row = current.row();
    const QString oldHwid = HwIdEdit->text();
    try {
        HwIdEdit->setText(m_PhoneSqlModel.record(row).value(QStringLiteral("hwid")).toString());
        if (!findPhones())
            throw false;
        if (runSetsEditor())
            CTcpServer::stopAllControlSessions();
        HwIdEdit->setText(oldHwid);
        if (!findPhones())
            throw false;
        selectRow(PhonesSqlView, row);
    } catch (bool) {
        TRACE_W(1, "") << "Unable to create EditSetsImpl dialog";
    }
}

void MainWindowImpl::slt_DeleteIPset()
{
    auto *action = qobject_cast<QAction *>(sender());
    const QModelIndex current = PhonesSqlView->currentIndex();
    if (!action || !current.isValid())
        return;
    const QSqlRecord record = m_PhoneSqlModel.record(current.row());
    bool deleted = false;
    // The object name decides between the current record and the model's own DelRecords(). Another
    // sender leaves deleted false, so nothing is reloaded.
    if (action->objectName() == QLatin1String("actionDelete_record"))
        deleted = PhoneSqlModel::DelRecord(record);
    else if (action->objectName() == QLatin1String("actionDelete_records"))
        deleted = m_PhoneSqlModel.DelRecords();
    if (!deleted)
        return;
    try {
        reloadPhonesView(3);
    } catch (bool) {
        // The model has traced the failed query; the list stays empty.
    }
}

// Only makes the matching input usable. findPhones() looks at the boxes themselves, so text left
// in a disabled field does not take part in the search.
void MainWindowImpl::slt_toggled(bool checked)
{
    const QString name = sender() ? sender()->objectName() : QString();
    if (name == QLatin1String("checkBox_1"))
        DnEdit->setEnabled(checked);
    else if (name == QLatin1String("checkBox_2"))
        GroupsComboBox->setEnabled(checked);
}

void MainWindowImpl::slt_ContextMenu()
{
    auto *button = qobject_cast<QToolButton *>(sender());
    if (!button)
        return;
    QMenu menu(button);
    if (button->objectName() == QLatin1String("DeleteButton_3")) {
        menu.addAction(actionDelete_record);
        menu.addSeparator();
        menu.addAction(actionDelete_records);
    } else if (button->objectName() == QLatin1String("EditButton_3")) {
        menu.addAction(actionEdit_record);
        menu.addSeparator();
        menu.addAction(actionEdit_all_records);
    }
    if (!menu.actions().isEmpty() && !isHeadless())
        menu.exec(mapToGlobal(posInWindow(this, button)));
}

// Without a current row, NextButton starts at row 0 and PriorButton does nothing. At either end
// the requested row lies outside the model and selectRow() keeps the selection, so there is no
// wrap-around.
void MainWindowImpl::slt_Navigate()
{
    const QString name = sender() ? sender()->objectName() : QString();
    const QModelIndex current = PhonesSqlView->currentIndex();
    if (name == QLatin1String("NextButton"))
        selectRow(PhonesSqlView, current.isValid() ? current.row() + 1 : 0);
    else if (name == QLatin1String("PriorButton") && current.isValid())
        selectRow(PhonesSqlView, current.row() - 1);
}

// ---- status line and tray ----

QString MainWindowImpl::statusText() const
{
    // Each arg() fills the lowest marker left, so the calls must follow the order %1 to %4. The
    // counters are read one after the other and may belong to slightly different moments.
    return tr("Control channels :%1  RFB channels :%2  Messages queue: c(%3) r(%4)")
        .arg(CTcpServer::controlSessionCount())
        .arg(CTcpServer::rfbSessionCount())
        .arg(CQueueManager::controlQueueCount())
        .arg(CQueueManager::rfbQueueCount());
}

// Shows the same four counters as statusText() under other labels; the applications amount is the
// number of RFB sessions.
QString MainWindowImpl::trayStatisticsText() const
{
    return tr("Sets connected :%1  Applications amount :%2  Messages queue: c-%3 r-%4")
        .arg(CTcpServer::controlSessionCount())
        .arg(CTcpServer::rfbSessionCount())
        .arg(CQueueManager::controlQueueCount())
        .arg(CQueueManager::rfbQueueCount());
}

void MainWindowImpl::slt_timeout()
{
    const QString text = statusText();
    statusbar->showMessage(text);
    TRACE(53, "") << text;
}

// show() and hide() both end up here, which keeps the tray menu in step with the window. A hidden
// window can be maximised or restored but not minimised; a visible maximised one can be minimised
// or restored. The three actions are created together, so testing one of them is enough.
void MainWindowImpl::setVisible(bool visible)
{
    if (m_MinimizeAction) {
        m_MinimizeAction->setEnabled(visible);
        m_MaximizeAction->setEnabled(!isMaximized() || !visible);
        m_RestoreAction->setEnabled(isMaximized() || !visible);
    }
    QMainWindow::setVisible(visible);
}

void MainWindowImpl::createTrayActions()
{
    m_MinimizeAction = new QAction(tr("Mi&nimize"), this);
    connect(m_MinimizeAction, &QAction::triggered, this, &QWidget::hide);
    m_MaximizeAction = new QAction(tr("Ma&ximize"), this);
    connect(m_MaximizeAction, &QAction::triggered, this, &QWidget::showMaximized);
    m_RestoreAction = new QAction(tr("&Restore"), this);
    connect(m_RestoreAction, &QAction::triggered, this, &QWidget::showNormal);
}

void MainWindowImpl::createTrayIcon()
{
    const QIcon icon(QStringLiteral(":/new/prefix1/img/winmain.png"));
    m_TrayIconMenu = new QMenu(this);
    createTrayActions();
    m_TrayIconMenu->addAction(m_MinimizeAction);
    m_TrayIconMenu->addAction(m_MaximizeAction);
    m_TrayIconMenu->addAction(m_RestoreAction);
    m_TrayIconMenu->addSeparator();
    m_TrayIconMenu->addAction(action_Quit);

    // The icon is prepared but not shown; slt_PlaceToTray() shows it when the window is hidden.
    m_TrayIcon = new QSystemTrayIcon(this);
    m_TrayIcon->setIcon(icon);
    m_TrayIcon->setToolTip(windowTitle());
    m_TrayIcon->setContextMenu(m_TrayIconMenu);

    // Queued, so that the window is hidden only after changeEvent() has returned and not in the
    // middle of its own change of state.
    connect(this, &MainWindowImpl::sgn_PlaceToTray, this, &MainWindowImpl::slt_PlaceToTray, Qt::QueuedConnection);
    connect(m_TrayIcon, &QSystemTrayIcon::activated, this, &MainWindowImpl::slt_iconActivated);
}

void MainWindowImpl::changeEvent(QEvent *event)
{
    if (event->type() != QEvent::WindowStateChange) {
        QMainWindow::changeEvent(event);
        return;
    }
    // Minimising is turned into a request to move to the tray and does not reach the base class.
    // Any other change of state, such as restoring or maximising, means the window is back in use,
    // so the tray icon is hidden.
    if (isMinimized()) {
        event->ignore();
        emit sgn_PlaceToTray();
        return;
    }
    if (m_TrayIcon)
        m_TrayIcon->hide();
    QMainWindow::changeEvent(event);
}

void MainWindowImpl::slt_PlaceToTray()
{
    // Without a tray the window stays minimised in the task bar rather than
    // vanishing where nothing can bring it back.
    if (!m_TrayIcon || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    // The icon appears before the window goes, so there is always something to bring the window
    // back with.
    m_TrayIcon->show();
    setVisible(false);
}

void MainWindowImpl::showTrayStatistics()
{
    if (m_TrayIcon)
        m_TrayIcon->showMessage(windowTitle(), trayStatisticsText(), QSystemTrayIcon::Information, 1000);
}

void MainWindowImpl::slt_iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    trayIconActivated(this, reason, [this] { showTrayStatistics(); });
}

// ---- help and about ----

void MainWindowImpl::slt_Help()
{
    // Each call opens another window. The pointer can be ignored because the window deletes itself
    // when closed, and closeEvent() closes those still open.
    helpWindowImpl::showHelp(QStringLiteral("index.htm"));
}

void MainWindowImpl::slotAbout()
{
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    if (action->objectName() == QLatin1String("action_About")) {
        // The dialog lives on the stack and owns the widgets that setupUi() creates, so all of
        // them go when the block ends. Any action other than action_About shows the Qt box below.
        QDialog dialog(this);
        Ui_About about;
        about.setupUi(&dialog);
        about.version->setText(tr("<b><font color='blue' size='4'>%1</font></b>").arg(windowTitle()));
        dialog.exec();
        return;
    }
    QMessageBox::aboutQt(this, windowTitle());
}
