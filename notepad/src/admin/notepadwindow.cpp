/*
 * Builds the desktop window with its number list and contact list and runs the commands on them.
 * Add, edit and delete all end as a tool button's click, and one slot per command asks the
 * sender's name which list is meant. Add and edit open a modal editor on copies of the current
 * rows' records; a list is read again only after the editor was accepted or a record was deleted.
 * The lists object serves both lists, so it has to exist before a reload or search runs.
 */
#include "notepadwindow.h"

#include "editcontractimpl.h"
#include "editdnimpl.h"
#include "importdlgimpl.h"
#include "modaldialog.h"
#include "trace.h"

#include <QRegularExpressionValidator>
#include <QScopedPointer>
#include <QSqlRecord>

namespace {
// The name must match the button's object name in the form. The slots test for the number list's
// button alone, so a button with another name is taken as the contact list's.
bool isDnSet(const QObject *button, const char *name)
{
    return button->objectName() == QLatin1String(name);
}
}

NotepadWindow::NotepadWindow(QWidget *parent, Qt::WindowFlags flags)
    : mainWdgtImpl(parent, flags)
{
    setupUi(this);
    startServerClient();
    // Describes the contact list: rows of Contacts whose Dn_Id holds the Id of a row in
    // DirNumbers.
    MasterDetailLists::Detail contacts;
    contacts.table = QStringLiteral("Contacts");
    contacts.key = QStringLiteral("Dn_Id");
    contacts.searched = QStringLiteral("Name");
    contacts.order = QStringLiteral("Name, Phone");
    contacts.headers = {{2, tr("Name")}, {3, tr("Phone")}};
    lists = new MasterDetailLists({DnView, &dnModel, lineEdit},
                                  [this](const QString &filter) { dnModel.refresh(filter); },
                                  {ContactsView, &contactsModel, lineEdit_2}, contacts, this);
    lists->masterList()->setColumns({0}, {{1, 128}});
    lists->detailList()->setColumns({0, 1}, {{2, 200}, {3, 150}});

    // Context actions and double clicks act as the clicks of the tool
    // buttons, so every command reaches its slot with a button as sender.
    connect(action_Add, SIGNAL(triggered()), AddButton, SIGNAL(clicked()));
    connect(action_Edit, SIGNAL(triggered()), EditButton, SIGNAL(clicked()));
    connect(action_Delete, SIGNAL(triggered()), DeleteButton, SIGNAL(clicked()));
    connect(DnView, SIGNAL(doubleClicked(QModelIndex)), EditButton, SIGNAL(clicked()));
    connect(ContactsView, SIGNAL(doubleClicked(QModelIndex)), EditButton_2, SIGNAL(clicked()));

    for (QToolButton *b : {EditButton, EditButton_2})
        connect(b, &QToolButton::clicked, this, &NotepadWindow::slt_Edit);
    for (QToolButton *b : {AddButton, AddButton_2})
        connect(b, &QToolButton::clicked, this, &NotepadWindow::slt_Add);
    for (QToolButton *b : {DeleteButton, DeleteButton_2})
        connect(b, &QToolButton::clicked, this, &NotepadWindow::slt_Delete);
    connect(FindButton_1, &QPushButton::clicked, this, &NotepadWindow::slt_FindDn);
    connect(FindButton_2, &QPushButton::clicked, this, &NotepadWindow::slt_FindContact);

    DnView->addAction(action_Add);
    DnView->addAction(action_Edit);
    DnView->addAction(action_Delete);

    try {
        // Whatever type init throws ends here, while the slots below catch a QString alone.
        lists->init();
    } catch (...) {
        failOnDatabase(QStringLiteral("notepad.db"));
    }
    tabWidget->setCurrentIndex(0);

    // Takes one or more digits, *, # or commas: 12# passes, 12a is refused as it is typed.
    lineEdit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9*#,]{1,}$")), this));
    lineEdit_2->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^\"]{1,}$")), this));

    // Menu, navigation, About/Settings/Import actions, geometry and tray.
    setupFramework();
    // Looked up by its page, so the tab's position does not matter; removeTab takes the page out
    // without deleting it.
    tabWidget->removeTab(tabWidget->indexOf(tab_1));
}

NotepadWindow::~NotepadWindow()
{
    TRACE(0, "") << "";
}

void NotepadWindow::slt_TerminalsViewChanged(const QModelIndex &index)
{
    lists->showDetailOf(index);
}

void NotepadWindow::slt_FindDn()
{
    lists->findMaster();
}

void NotepadWindow::slt_FindContact()
{
    lists->findDetail();
}

void NotepadWindow::reloadContactsView(int rowMode)
{
    lists->reloadDetail(rowMode);
}

void NotepadWindow::reloadDnView(int rowMode)
{
    lists->reloadMaster(rowMode);
}

// sender() is set only while a signal is being delivered, so a direct call finds no button and
// does nothing.
void NotepadWindow::slt_Add()
{
    auto *button = qobject_cast<QToolButton *>(sender());
    if (!button)
        return;
    try {
        if (isDnSet(button, "AddButton")) {
            QScopedPointer<EditDnImpl> editor(new EditDnImpl(this, Qt::WindowFlags(), nullptr));
            if (runModalDialog(editor.data()) == QDialog::Accepted)
                reloadDnView(0);
        } else {
            // A contact is filed under a number, so without a current number there is nothing to
            // add it to.
            const QModelIndex dnIndex = DnView->currentIndex();
            if (!dnIndex.isValid())
                return;
            // A copy of the row, declared before the editor so that it outlives the editor that is
            // given its address.
            const QSqlRecord dnRec = dnModel.record(dnIndex.row());
            QScopedPointer<EditContractImpl> editor(new EditContractImpl(this, Qt::WindowFlags(), &dnRec, nullptr));
            if (runModalDialog(editor.data()) == QDialog::Accepted)
                reloadContactsView(0);
        }
    } catch (const QString &text) {
        // A QString thrown by an editor or a reload ends the command with a trace line; other
        // types pass on to the caller.
        TRACE_W(1, "") << text;
    }
}

void NotepadWindow::slt_Edit()
{
    auto *button = qobject_cast<QToolButton *>(sender());
    if (!button)
        return;
    // Needed by both branches: as the row to edit, or as the number the edited contact belongs to.
    const QModelIndex dnIndex = DnView->currentIndex();
    try {
        if (isDnSet(button, "EditButton")) {
            if (!dnIndex.isValid())
                return;
            const QSqlRecord rec = dnModel.record(dnIndex.row());
            QScopedPointer<EditDnImpl> editor(new EditDnImpl(this, Qt::WindowFlags(), &rec));
            if (runModalDialog(editor.data()) == QDialog::Accepted)
                reloadDnView(1);
        } else {
            const QModelIndex contactIndex = ContactsView->currentIndex();
            // The contact is written back under the current number: without
            // one it would be filed under no number at all.
            if (!contactIndex.isValid() || !dnIndex.isValid())
                return;
            const QSqlRecord dnRec = dnModel.record(dnIndex.row());
            const QSqlRecord rec = contactsModel.record(contactIndex.row());
            QScopedPointer<EditContractImpl> editor(new EditContractImpl(this, Qt::WindowFlags(), &dnRec, &rec));
            if (runModalDialog(editor.data()) == QDialog::Accepted)
                reloadContactsView(1);
        }
    } catch (const QString &text) {
        TRACE_W(1, "") << text;
    }
}

// Works without an editor of its own: the current row's record goes straight to the delete
// function, and on false the list is not read again.
void NotepadWindow::slt_Delete()
{
    auto *button = qobject_cast<QToolButton *>(sender());
    if (!button)
        return;
    if (isDnSet(button, "DeleteButton")) {
        const QModelIndex index = DnView->currentIndex();
        if (!index.isValid())
            return;
        const QSqlRecord rec = dnModel.record(index.row());
        if (EditDnImpl::DeleteRecord(&rec))
            reloadDnView(2);
    } else {
        const QModelIndex index = ContactsView->currentIndex();
        if (!index.isValid())
            return;
        const QSqlRecord rec = contactsModel.record(index.row());
        if (EditContractImpl::DeleteRecord(&rec))
            reloadContactsView(2);
    }
}

void NotepadWindow::slt_Import()
{
    // The running import's dialog is modal; a command that reaches the
    // window anyway starts no second import.
    if (findChild<importDlgImpl *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    // The window is the parent, which lets the search above find a running import; the scoped
    // pointer deletes the dialog on return, so the next command finds none.
    QScopedPointer<importDlgImpl> dialog(new importDlgImpl(this, Qt::MSWindowsFixedSizeDialogHint));
    if (runModalDialog(dialog.data()) == QDialog::Accepted)
        reloadDnView(0);
}
