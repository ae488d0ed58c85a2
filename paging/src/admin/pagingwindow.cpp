/*
 * Runs the paging administration window: a group list, the directory numbers of the selected
 * group, and status messages from the server. Tool buttons, context actions and double clicks end
 * in three slots for add, edit and delete, which tell the two lists apart by the sender's object
 * name, open an editor or ask for deletion, and reload the affected list. MasterDetailLists does
 * the searching and reloading; a reload after a change is followed by sgn_dataUpdated(). Server
 * messages take a separate path through dispatchServerMessage().
 */
#include "pagingwindow.h"

#include "byteorder.h"
#include "editdnimpl.h"
#include "editgroupimpl.h"
#include "modaldialog.h"
#include "records.h"
#include "trace.h"

#include <QRegularExpressionValidator>
#include <QScopedPointer>
#include <QSqlRecord>

namespace {
// The names come from the form, set by setupUi(). Renaming a button there leaves the slots below
// without a matching branch, so its click does nothing.
bool isNamed(const QObject *button, const char *name)
{
    return button->objectName() == QLatin1String(name);
}
}

PagingWindow::PagingWindow(QWidget *parent, Qt::WindowFlags flags)
    : mainWdgtImpl(parent, flags)
{
    setupUi(this);
    startServerClient();
    MasterDetailLists::Detail numbers;
    numbers.table = QStringLiteral("DNs");
    numbers.key = QStringLiteral("Group_Id");
    numbers.searched = QStringLiteral("DN");
    numbers.order = QStringLiteral("DN");
    // Without a group the Id is NULL, which no row matches.
    numbers.noMasterIsNull = true;
    lists = new MasterDetailLists({GroupView, &groupsModel, lineEdit},
                                  [this](const QString &filter) { groupsModel.refresh(filter); },
                                  {DnsView, &dnModel, lineEdit_2}, numbers, this);
    // Column numbers follow the SELECT in GroupsModel::refresh(), where 0 is Id and 4 is
    // Def_Group; in the number list 0 is Id, 1 Group_Id, 2 DN and 3 Mode.
    lists->masterList()->setColumns({0, 4}, {{1, 128}, {3, 50}, {2, 50}, {5, 95}, {6, 65}});
    lists->detailList()->setColumns({0, 1}, {{2, 150}, {3, 120}});

    // Context actions and double clicks act as the clicks of the tool
    // buttons, so every command reaches its slot with a button as sender.
    connect(action_Add, SIGNAL(triggered()), AddButton, SIGNAL(clicked()));
    connect(action_Edit, SIGNAL(triggered()), EditButton, SIGNAL(clicked()));
    connect(action_Delete, SIGNAL(triggered()), DeleteButton, SIGNAL(clicked()));
    connect(GroupView, SIGNAL(doubleClicked(QModelIndex)), EditButton, SIGNAL(clicked()));
    connect(DnsView, SIGNAL(doubleClicked(QModelIndex)), EditButton_2, SIGNAL(clicked()));

    for (QToolButton *b : {EditButton, EditButton_2})
        connect(b, &QToolButton::clicked, this, &PagingWindow::slt_EditData);
    for (QToolButton *b : {AddButton, AddButton_2})
        connect(b, &QToolButton::clicked, this, &PagingWindow::slt_AddData);
    for (QToolButton *b : {DeleteButton, DeleteButton_2})
        connect(b, &QToolButton::clicked, this, &PagingWindow::slt_DeleteData);
    connect(FindButton_1, &QPushButton::clicked, this, &PagingWindow::slt_FindGroup);
    connect(FindButton_2, &QPushButton::clicked, this, &PagingWindow::slt_FindDns);
    connect(lineEdit, &QLineEdit::returnPressed, this, &PagingWindow::slt_FindGroup);
    connect(lineEdit_2, &QLineEdit::returnPressed, this, &PagingWindow::slt_FindDns);

    GroupView->addAction(action_Add);
    GroupView->addAction(action_Edit);
    GroupView->addAction(action_Delete);

    try {
        lists->init();
    } catch (...) {
        failOnDatabase(QStringLiteral("paging.db"));
    }

    // An empty box is not acceptable to these validators, and QLineEdit then withholds
    // returnPressed(), so Return does nothing there; the Find buttons still reach their slots.
    lineEdit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^\"]{1,}$")), this));
    lineEdit_2->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9*#,]{1,}$")), this));

    // Menu, navigation, About/Settings actions, geometry and tray. The
    // program has no import: actionImport stays disabled.
    setupFramework();
}

PagingWindow::~PagingWindow()
{
    TRACE(0, "") << "";
}

void PagingWindow::dispatchServerMessage()
{
    // Status reports on channel 0 are taken here; every other message must go on to the base class
    // or it would be lost.
    if (rxHeader.Channel == 0 && rxHeader.Msg == CMD_STATUS) {
        StatusUpdate();
        return;
    }
    mainWdgtImpl::dispatchServerMessage();
}

void PagingWindow::StatusUpdate()
{
    const QString session = rxSessionId();
    const QByteArray report = QMsg::payloadOf(rxHeader, rxBody);
    // This must precede the fixed-offset reads below, which reach byte 19, and it relies on
    // CONTROL_HDR_SIZE being at least 20.
    if (report.size() < CONTROL_HDR_SIZE) {
        TRACE_W(1, session) << "Error of reading data from input stream...";
        return;
    }
    // control_hdr_t: length, command, application, status, command requested.
    const qint32 status = qint32(readBE32(report.constData() + 12));
    // Fields are four bytes each, so the fourth starts at 3 * 4 = 12 and the fifth at 4 * 4 = 16.
    // The cast makes the value signed: FF FF FF FF becomes -1.
    const qint32 cmdRequested = qint32(readBE32(report.constData() + 16));
    // The command goes first, then the status: the reverse of their order in the message.
    emit sgn_StatusUpdate(int(rxHeader.appID), session, cmdRequested, status);
}

void PagingWindow::slt_GroupViewChanged(const QModelIndex &index)
{
    lists->showDetailOf(index);
}

void PagingWindow::slt_FindGroup()
{
    lists->findMaster();
}

void PagingWindow::slt_FindDns()
{
    lists->findDetail();
}

// The slots below pass rowMode 0 after adding, 1 after editing and 2 after deleting.
void PagingWindow::reloadDnsView(int rowMode)
{
    lists->reloadDetail(rowMode);
    emit sgn_dataUpdated();
}

void PagingWindow::reloadGroupView(int rowMode)
{
    lists->reloadMaster(rowMode);
    emit sgn_dataUpdated();
}

void PagingWindow::slt_AddData()
{
    // Without a QToolButton as sender the slot cannot know which list is meant, so it returns.
    auto *button = qobject_cast<QToolButton *>(sender());
    if (!button)
        return;
    try {
        if (isNamed(button, "AddButton")) {
            // The scoped pointer deletes the dialog on every way out; with the window as its
            // parent it would otherwise live as long as the window.
            QScopedPointer<EditGroupImpl> editor(new EditGroupImpl(this, Qt::WindowFlags(), nullptr));
            if (runModalDialog(editor.data()) == QDialog::Accepted)
                reloadGroupView(0);
        } else if (isNamed(button, "AddButton_2")) {
            // A new number needs a group to belong to, so nothing opens while no group is
            // selected.
            const QModelIndex groupIndex = GroupView->currentIndex();
            if (!groupIndex.isValid())
                return;
            const QSqlRecord groupRec = groupsModel.record(groupIndex.row());
            QScopedPointer<EditDnImpl> editor(new EditDnImpl(this, Qt::WindowFlags(), &groupRec, nullptr));
            if (runModalDialog(editor.data()) == QDialog::Accepted)
                reloadDnsView(0);
        }
    } catch (const QString &text) {
        TRACE_W(1, "") << text;
    }
}

void PagingWindow::slt_EditData()
{
    auto *button = qobject_cast<QToolButton *>(sender());
    if (!button)
        return;
    const QModelIndex groupIndex = GroupView->currentIndex();
    try {
        if (isNamed(button, "EditButton")) {
            if (!groupIndex.isValid())
                return;
            const QSqlRecord rec = groupsModel.record(groupIndex.row());
            QScopedPointer<EditGroupImpl> editor(new EditGroupImpl(this, Qt::WindowFlags(), &rec));
            if (runModalDialog(editor.data()) == QDialog::Accepted)
                reloadGroupView(1);
        } else if (isNamed(button, "EditButton_2")) {
            const QModelIndex dnIndex = DnsView->currentIndex();
            // EditDnImpl throws without a group record, so both lists need a current row, even
            // though editing leaves the number in its group.
            if (!dnIndex.isValid() || !groupIndex.isValid())
                return;
            const QSqlRecord groupRec = groupsModel.record(groupIndex.row());
            const QSqlRecord rec = dnModel.record(dnIndex.row());
            QScopedPointer<EditDnImpl> editor(new EditDnImpl(this, Qt::WindowFlags(), &groupRec, &rec));
            if (runModalDialog(editor.data()) == QDialog::Accepted)
                reloadDnsView(1);
        }
    } catch (const QString &text) {
        TRACE_W(1, "") << text;
    }
}

void PagingWindow::slt_DeleteData()
{
    auto *button = qobject_cast<QToolButton *>(sender());
    if (!button)
        return;
    if (isNamed(button, "DeleteButton")) {
        const QModelIndex index = GroupView->currentIndex();
        if (!index.isValid())
            return;
        const QSqlRecord rec = groupsModel.record(index.row());
        // True means the user said Yes, not that the row is gone; the reload then shows what the
        // table really holds.
        if (EditGroupImpl::DeleteRecord(&rec))
            reloadGroupView(2);
    } else if (isNamed(button, "DeleteButton_2")) {
        const QModelIndex index = DnsView->currentIndex();
        if (!index.isValid())
            return;
        const QSqlRecord rec = dnModel.record(index.row());
        if (EditDnImpl::DeleteRecord(&rec))
            reloadDnsView(2);
    }
}
